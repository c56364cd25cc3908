/*
 * Describes the filter to the host in one static record: sliders, callbacks and the key block to
 * persist. The record points at the range arrays instead of copying them, so limits written later
 * by ApplyHostLimits or the key edits show through it unchanged.
 */
#include "host/filter_table.h"

#include "keys/key_block.h"
#include "keys/key_editing.h"
#include "resize/process_frame.h"

namespace {

// Track names are the host's exact texts: the leading blanks line the
// hundredths sliders up under the slider they refine.
const char* const kTrackNames[kTrackCount] = {
    " SWITCH",      "k frame", "   frame",    "top",  "         dt",
    "bottom",       "         db", "left",    "         dl", "right",
    "         dr",  "DEL/ADD", "width",       "height",
};

// Indexed by TrackIndex, like the names and ranges: key 1 selected, no crop, 320 x 240 output.
int32_t g_trackDefault[kTrackCount] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 320, 240};

const char kFilterName[] = "Dravik";
const char kInformation[] = "Dravik ver 0.1.1 by Ostrel";

// Initialised by position, so the entries must keep FilterTable's member order.
FilterTable g_filterTable = {
    0x00046400u,                       // host flags
    0x30000000,                        // +4
    0x30000000,                        // +8
    kFilterName,
    kTrackCount,
    kTrackNames,
    g_trackDefault,
    g_trackMinimum,
    g_trackMaximum,
    0,                                 // +36
    nullptr,                           // +40
    nullptr,                           // +44
    ProcessFrame,
    nullptr,                           // +52
    nullptr,                           // +56
    OnTrackChanged,
    OnWindowMessage,
    nullptr,                           // +68 track values: the host's
    nullptr,                           // +72
    &g_keyBlock,
    static_cast<int32_t>(sizeof(KeyBlock)),
    kInformation,
    nullptr,                           // +88 onwards: zero
    nullptr,
    nullptr,                           // +96 services: the host's
    {},
};

}  // namespace

// DEL/ADD runs from -1 (delete) to 1 (insert) and rests at 0.
int32_t g_trackMinimum[kTrackCount] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 32, 32};
// Frame units stop at 999 because thousands carry the rest: 12 and 345 give frame 12345.
int32_t g_trackMaximum[kTrackCount] = {2,  1000, 999, 1024, 99,   1024, 99,
                                       1024, 99, 1024, 99, 1, 1920, 1080};

extern "C" FilterTable* DRAVIK_CDECL GetFilterTable(void) {
    return &g_filterTable;
}
