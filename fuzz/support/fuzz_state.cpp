#include "support/fuzz_state.h"

#include <cstring>

#include "host/filter_table.h"
#include "keys/key_block.h"

namespace {

// Taken during dynamic initialisation, before any input runs: the table
// is constant-initialised, so its arrays already hold their loaded values.
struct LoadedTable {
    int32_t minimum[kTrackCount];
    int32_t maximum[kTrackCount];
    int32_t defaults[kTrackCount];
    LoadedTable() {
        std::memcpy(minimum, g_trackMinimum, sizeof minimum);
        std::memcpy(maximum, g_trackMaximum, sizeof maximum);
        std::memcpy(defaults, GetFilterTable()->trackDefaults, sizeof defaults);
    }
};
const LoadedTable kLoaded;

}  // namespace

const int32_t* const kLoadedTrackMinimum = kLoaded.minimum;
const int32_t* const kLoadedTrackMaximum = kLoaded.maximum;
const int32_t* const kLoadedTrackDefaults = kLoaded.defaults;

void ResetFuzzModuleState() {
    std::memset(&g_keyBlock, 0, sizeof g_keyBlock);
    std::memcpy(g_trackMinimum, kLoaded.minimum, sizeof kLoaded.minimum);
    std::memcpy(g_trackMaximum, kLoaded.maximum, sizeof kLoaded.maximum);
}
