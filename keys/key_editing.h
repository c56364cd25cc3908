// Slider callbacks: the settings window edits the key list through these.
//
// The host's window shows fourteen sliders.  SelectedKey picks the key being
// edited, the frame and crop sliders show and change it, DeleteAdd deletes or
// inserts keys, and the output size is read by the frame processing.  The
// host calls these one at a time from one thread.
#pragma once

#include "host/host_abi.h"

// Settings-update callback.  status is kTrackChangedBase + the index of the
// slider that moved; answers 1 for those fourteen statuses, 0 for any other.
// Before anything else it keeps max[SelectedKey] at the key count.
int DRAVIK_CDECL OnTrackChanged(FilterTable* record, int32_t status);

// Window-message callback.  The set-up message runs ApplyHostLimits and
// answers 1 (also when the host has no limits service); any other message is
// ignored and answered 0.
int DRAVIK_CDECL OnWindowMessage(void* window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam, void* edit, FilterTable* record);

// The set-up: asks the host for its image-size and frame limits, lays out a
// fresh key list, fits the slider ranges to the limits and refreshes the
// window.  Does nothing when the host has no limits service.  Track values
// are left alone.
void ApplyHostLimits(void* edit, FilterTable* record);

// Shows the selected key on the frame and crop sliders (tracks 1..10).  A
// SelectedKey value outside 1..count is first moved to the nearest key and
// written back.  Does nothing while the list cannot be edited (count outside
// 2..10).  Does not refresh: every caller refreshes afterwards.
void LoadKeyIntoTracks(FilterTable* record);
