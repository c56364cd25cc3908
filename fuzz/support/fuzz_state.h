// The module keeps its state in static storage, as a loaded plug-in does, and
// a fuzzer runs every input in one process: each input starts from the state
// of a freshly loaded module.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

// Zeroes the key block and puts the slider ranges back as the table has them
// when the module is loaded.
void ResetFuzzModuleState();

// The table's ranges and defaults as loaded.
extern const int32_t* const kLoadedTrackMinimum;
extern const int32_t* const kLoadedTrackMaximum;
extern const int32_t* const kLoadedTrackDefaults;
