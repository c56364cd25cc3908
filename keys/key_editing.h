// Slider callbacks: the settings window edits the key list through these.
#pragma once

#include "host/host_abi.h"

int DRAVIK_CDECL OnTrackChanged(FilterTable* record, int32_t status);
int DRAVIK_CDECL OnWindowMessage(void* window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam, void* edit, FilterTable* record);
