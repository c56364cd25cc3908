// The per-frame callback: crop and scale one frame in place.
#pragma once

#include "host/host_abi.h"

int DRAVIK_CDECL ProcessFrame(FilterTable* record, FrameContext* frame);
