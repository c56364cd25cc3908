// Where the runner gets the filter from.  Natively it is linked in; the
// Windows program loads video_filter.dll from its own folder, as the host
// editor loads a plug-in, and reaches it only through GetFilterTable and the
// table's callback slots.
#pragma once

#include "host/host_abi.h"

// The filter's table.  Throws RunError (exit code 1) when the plug-in cannot
// be loaded or is not this filter's.
FilterTable* LoadFilterTable();
