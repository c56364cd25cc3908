#include "support/module_state.h"

#include <cstring>

#include "host/filter_table.h"
#include "keys/key_block.h"

namespace {

// Taken during static initialisation, before any test runs: the range arrays
// are constant-initialised, so they already hold the table's own values.
struct Snapshot {
    int32_t minimum[kTrackCount];
    int32_t maximum[kTrackCount];
    Snapshot() {
        std::memcpy(minimum, g_trackMinimum, sizeof minimum);
        std::memcpy(maximum, g_trackMaximum, sizeof maximum);
    }
};
const Snapshot kLoaded;

}  // namespace

void ResetModuleState() {
    std::memset(&g_keyBlock, 0, sizeof g_keyBlock);
    std::memcpy(g_trackMinimum, kLoaded.minimum, sizeof kLoaded.minimum);
    std::memcpy(g_trackMaximum, kLoaded.maximum, sizeof kLoaded.maximum);
}
