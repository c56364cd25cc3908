// The module's static filter table and its export.
#pragma once

#include "host/host_abi.h"

// The slider ranges the host reads from the table.  The module rewrites some
// cells at set-up and when the key count changes, then asks the host to
// refresh the settings window.
extern int32_t g_trackMinimum[kTrackCount];
extern int32_t g_trackMaximum[kTrackCount];

// The module's only export: the address of the static filter table, the same
// on every call.
extern "C" FilterTable* DRAVIK_CDECL GetFilterTable(void);
