#include "keys/key_editing.h"

#include <cstdint>

#include "host/filter_table.h"
#include "keys/key_block.h"

// Track values come from the host and are not trusted to lie in their slider
// ranges (a host may not enforce them, and a project may have been saved with
// other ranges), and the key block may have been restored from any bytes.  So:
// sums and differences of int32 values are formed in int64 and brought back
// into int32 by saturation, every slot index stays in 0..11, and the list is
// edited only while its key count is 2..10.  A list with any other count (a
// fresh block before the set-up, or a damaged project) is left exactly as it
// is: moving a slider never rewrites a key the user cannot see.

namespace {

int32_t SaturateToInt32(int64_t v) {
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(v);
}

bool ListIsEditable() {
    return g_keyBlock.count >= kMinKeys && g_keyBlock.count <= kMaxKeys;
}

// Moves T[SelectedKey] to the nearest key of an editable list and answers the
// key's slot (1..count, so the neighbouring slots are 0..11 too).  True in
// *moved when the track value had to change.
int SelectedSlot(int32_t* tracks, bool* moved) {
    const int32_t n = g_keyBlock.count;
    int32_t s = tracks[SelectedKey];
    if (s < 1) s = 1;
    if (s > n) s = n;
    *moved = s != tracks[SelectedKey];
    tracks[SelectedKey] = s;
    return s;
}

// T[FrameThousands] and T[FrameUnits] from a frame number: truncating
// division, the remainder taking the frame's sign.
void ShowFrame(int32_t* tracks, int32_t frame) {
    tracks[FrameThousands] = frame / 1000;
    tracks[FrameUnits] = frame % 1000;
}

// The key field a crop slider edits.
int32_t& KeyField(CropKey& key, int track) {
    switch (track) {
        case Top: return key.top;
        case TopHundredths: return key.topHundredths;
        case Bottom: return key.bottom;
        case BottomHundredths: return key.bottomHundredths;
        case Left: return key.left;
        case LeftHundredths: return key.leftHundredths;
        case Right: return key.right;
        default: return key.rightHundredths;
    }
}

// One slider event.  A SelectedKey value corrected on the way must be shown,
// so a refresh is owed until the next one happens.
struct TrackEdit {
    FilterTable* record;
    int32_t* tracks;
    bool refreshOwed;
};

void Refresh(TrackEdit& e) {
    e.record->services->refreshSettingsWindow(e.record);
    e.refreshOwed = false;
}

int SelectKey(TrackEdit& e) {
    bool moved = false;
    const int s = SelectedSlot(e.tracks, &moved);
    if (moved) e.refreshOwed = true;
    return s;
}

// The selected key's frame from the two frame sliders, kept strictly between
// its neighbours (the sentinels at the ends).
void EditFrame(TrackEdit& e) {
    const int s = SelectKey(e);
    int32_t* t = e.tracks;
    int64_t frame = static_cast<int64_t>(t[FrameThousands]) * 1000 + t[FrameUnits];
    const int64_t next = g_keyBlock.slot[s + 1].frame;
    if (frame >= next) {
        frame = SaturateToInt32(next - 1);
        ShowFrame(t, static_cast<int32_t>(frame));
        Refresh(e);
    }
    const int64_t previous = g_keyBlock.slot[s - 1].frame;
    if (frame <= previous) {
        frame = SaturateToInt32(previous + 1);
        ShowFrame(t, static_cast<int32_t>(frame));
        Refresh(e);
    }
    g_keyBlock.slot[s].frame = SaturateToInt32(frame);
}

// A whole-pixel crop slider.  The two edges of an axis together may not
// exceed the moved edge's maximum; the moved edge gives way.  Hundredths take
// no part in the check.
void EditWholeEdge(TrackEdit& e, int track, int opposite) {
    const int s = SelectKey(e);
    int32_t* t = e.tracks;
    const int64_t maximum = g_trackMaximum[track];
    if (static_cast<int64_t>(t[track]) + t[opposite] > maximum) {
        t[track] = SaturateToInt32(maximum - t[opposite]);
        Refresh(e);
    }
    KeyField(g_keyBlock.slot[s], track) = t[track];
}

void EditHundredths(TrackEdit& e, int track) {
    const int s = SelectKey(e);
    KeyField(g_keyBlock.slot[s], track) = e.tracks[track];
}

// Deletes the selected key; the keys after it and the end sentinel move down
// one slot.  The list keeps at least two keys.
void DeleteKey(TrackEdit& e) {
    KeyBlock& block = g_keyBlock;
    if (ListIsEditable() && block.count > kMinKeys) {
        const int s = SelectKey(e);
        const int n = block.count;
        for (int k = s; k <= n; ++k) block.slot[k] = block.slot[k + 1];  // k + 1 <= 11
        if (s == n) e.tracks[SelectedKey] = n - 1;
        LoadKeyIntoTracks(e.record);
        block.count = n - 1;
        g_trackMaximum[SelectedKey] = n - 1;
    }
    e.tracks[DeleteAdd] = 0;
    Refresh(e);
}

// Inserts a copy of the selected key one frame after it, when the list has
// room and that frame is free; the keys after it and the end sentinel move up
// one slot, and the new key becomes the selected one.
void InsertKey(TrackEdit& e) {
    KeyBlock& block = g_keyBlock;
    if (ListIsEditable() && block.count < kMaxKeys) {
        const int s = SelectKey(e);
        const int64_t following = block.slot[s + 1].frame;
        if (static_cast<int64_t>(block.slot[s].frame) + 1 < following) {
            const int n = block.count + 1;
            block.count = n;
            for (int k = n + 1; k >= s + 1; --k) block.slot[k] = block.slot[k - 1];  // n + 1 <= 11
            g_trackMaximum[SelectedKey] = n;
            e.tracks[SelectedKey] = s + 1;
            block.slot[s + 1].frame += 1;  // below the following frame, so it fits
            LoadKeyIntoTracks(e.record);
        }
    }
    e.tracks[DeleteAdd] = 0;
    Refresh(e);
}

}  // namespace

void LoadKeyIntoTracks(FilterTable* record) {
    if (!ListIsEditable()) return;
    int32_t* t = record->trackValues;
    bool moved = false;
    const CropKey& key = g_keyBlock.slot[SelectedSlot(t, &moved)];
    ShowFrame(t, key.frame);
    t[Top] = key.top;
    t[Bottom] = key.bottom;
    t[Left] = key.left;
    t[Right] = key.right;
    t[TopHundredths] = key.topHundredths;
    t[BottomHundredths] = key.bottomHundredths;
    t[LeftHundredths] = key.leftHundredths;
    t[RightHundredths] = key.rightHundredths;
}

void ApplyHostLimits(void* edit, FilterTable* record) {
    HostServices* services = record->services;
    if (services->queryHostLimits == nullptr) return;
    // Zeroed so that a host filling only part of the record leaves zeros, not
    // stack contents, in the fields read below.
    HostLimits limits = {};
    services->queryHostLimits(edit, &limits);
    InitKeyBlock(limits.maxFrame);

    g_trackMaximum[SelectedKey] = g_keyBlock.count;
    g_trackMaximum[FrameThousands] = limits.maxFrame / 1000;
    // Three pixels of the image are always kept.
    const int32_t maxCropY = SaturateToInt32(static_cast<int64_t>(limits.maxImageHeight) - 3);
    const int32_t maxCropX = SaturateToInt32(static_cast<int64_t>(limits.maxImageWidth) - 3);
    g_trackMaximum[Top] = maxCropY;
    g_trackMaximum[Bottom] = maxCropY;
    g_trackMaximum[Left] = maxCropX;
    g_trackMaximum[Right] = maxCropX;
    g_trackMinimum[OutWidth] = limits.minImageWidth;
    g_trackMinimum[OutHeight] = limits.minImageHeight;
    g_trackMaximum[OutWidth] = limits.maxImageWidth;
    g_trackMaximum[OutHeight] = limits.maxImageHeight;

    services->refreshSettingsWindow(record);
}

int DRAVIK_CDECL OnWindowMessage(void*, uint32_t message, uintptr_t, intptr_t, void* edit,
                                 FilterTable* record) {
    if (message != kSetupMessage) return 0;
    ApplyHostLimits(edit, record);
    return 1;
}

int DRAVIK_CDECL OnTrackChanged(FilterTable* record, int32_t status) {
    TrackEdit e = {record, record->trackValues, false};

    // The SelectedKey range ends at the key count, also after the host has
    // restored a block with another count.
    if (g_trackMaximum[SelectedKey] != g_keyBlock.count) {
        g_trackMaximum[SelectedKey] = g_keyBlock.count;
        Refresh(e);
    }

    const uint32_t track = static_cast<uint32_t>(status) - static_cast<uint32_t>(kTrackChangedBase);
    if (track >= static_cast<uint32_t>(kTrackCount)) return 0;

    // The key sliders (everything before DeleteAdd) act only on an editable
    // list; DeleteAdd snaps back whatever the list holds.
    if (track < static_cast<uint32_t>(DeleteAdd) && !ListIsEditable()) return 1;

    switch (track) {
        case SelectedKey:
            SelectKey(e);
            LoadKeyIntoTracks(record);
            Refresh(e);
            break;
        case FrameThousands:
        case FrameUnits:
            EditFrame(e);
            break;
        case Top:
            EditWholeEdge(e, Top, Bottom);
            break;
        case Bottom:
            EditWholeEdge(e, Bottom, Top);
            break;
        case Left:
            EditWholeEdge(e, Left, Right);
            break;
        case Right:
            EditWholeEdge(e, Right, Left);
            break;
        case TopHundredths:
        case BottomHundredths:
        case LeftHundredths:
        case RightHundredths:
            EditHundredths(e, static_cast<int>(track));
            break;
        case DeleteAdd:
            if (e.tracks[DeleteAdd] == -1) DeleteKey(e);
            else if (e.tracks[DeleteAdd] == 1) InsertKey(e);
            break;
        default:  // OutWidth, OutHeight: read by the frame processing
            break;
    }
    if (e.refreshOwed) Refresh(e);
    return 1;
}
