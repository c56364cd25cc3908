// Fuzz target: a restored block, host limits and a sequence of host events
// -> the set-up message and the slider callbacks.
//
// Input (little-endian, zero past the end):
//   436 bytes  the block of the project the host opens
//   5 x int32  the limits the host reports: minimum width, minimum height,
//              maximum width, maximum height, maximum frame number
//   1 byte     bit 0: open the project (otherwise the block stays fresh);
//              bit 1: the host has no limits service
//   then events of 6 bytes: an operation byte, an argument byte, an int32 v
//     0  move slider (arg % 14) to v, unclamped
//     1  move slider (arg % 14) to v clamped into its current range
//     2  notify a status without moving: v (arg odd), or 0x10000 + (arg/2) % 16
//     3  window message 1127 (arg odd) or message v
//     4  the host's limit (arg % 5) becomes v
//     5  the host's limits service is there (arg odd) or not
//     6  the host opens the project again, int32 number (arg % 110) of its
//        block replaced by v (109: unchanged)
//     7  the frame sliders show slot (arg % 12)'s frame plus (int8) v and
//        the host notifies a move of slider 1 or 2 (arg bit 4)
//
// Invariants after every event:
// - outside the block, the range tables and the host's track values nothing
//   is read or written (AddressSanitizer: the block and the ranges are
//   globals, the track values an allocation of exactly fourteen);
// - the window shows what the module holds: every track value and range the
//   module changed was followed by a refresh;
// - only the rewritable range cells ever change; max[SelectedKey] = N after
//   every settings-update call; answers are 1 exactly for the set-up message
//   and the fourteen slider statuses;
// - a restored block keeps its bytes through every event that is not the
//   user's own key edit (the set-up included, once N is not 0); the set-up
//   of a block with N = 0 writes N and the frames of slots 0, 2 and 3 only,
//   whatever the other slots hold;
// - a key edit changes what the slider names and nothing else, stores what
//   the sliders then show, and deletes and inserts as the key list defines;
// - a well-formed list (2 <= N <= 10, frames of slots 0..N+1 strictly
//   increasing) stays well-formed and keeps both sentinels' frames, whatever
//   values the host sends.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/filter_table.h"
#include "keys/key_block.h"
#include "keys/key_editing.h"
#include "simhost/sim_host.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/fuzz_state.h"

namespace {

constexpr int kMaxEvents = 256;

int32_t Saturate(int64_t v) {
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(v);
}

bool StrictlyWellFormed(const KeyBlock& b) {
    if (b.count < kMinKeys || b.count > kMaxKeys) return false;
    for (int s = 1; s <= b.count + 1; ++s)
        if (b.slot[s].frame <= b.slot[s - 1].frame) return false;
    return true;
}

bool Editable(const KeyBlock& b) { return b.count >= kMinKeys && b.count <= kMaxKeys; }

bool Same(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

bool AllZero(const KeyBlock& b) {
    const KeyBlock zero = {};
    return Same(&b, &zero, sizeof b);
}

int32_t& Field(CropKey& key, int track) {
    switch (track) {
        case FrameThousands:
        case FrameUnits: return key.frame;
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

int Opposite(int track) {
    switch (track) {
        case Top: return Bottom;
        case Bottom: return Top;
        case Left: return Right;
        default: return Left;
    }
}

// Everything the module may change; also what the settings window shows.
struct State {
    KeyBlock block;
    int32_t tracks[kTrackCount];
    int32_t minimum[kTrackCount];
    int32_t maximum[kTrackCount];
};

struct Harness {
    SimHost* host;
    int32_t* tracks;           // the record's track values, exactly fourteen
    QueryHostLimitsFn query;   // the host's limits service while it is there
    KeyBlock project;          // the bytes the host restores
    State shown;               // what the settings window shows
};

State Capture(const Harness& h) {
    State s;
    s.block = g_keyBlock;
    std::memcpy(s.tracks, h.tracks, sizeof s.tracks);
    std::memcpy(s.minimum, g_trackMinimum, sizeof s.minimum);
    std::memcpy(s.maximum, g_trackMaximum, sizeof s.maximum);
    return s;
}

void CheckShowsKey(const int32_t* t, const CropKey& k) {
    FUZZ_CHECK(t[FrameThousands] == k.frame / 1000 && t[FrameUnits] == k.frame % 1000);
    FUZZ_CHECK(t[Top] == k.top && t[Bottom] == k.bottom && t[Left] == k.left && t[Right] == k.right);
    FUZZ_CHECK(t[TopHundredths] == k.topHundredths && t[BottomHundredths] == k.bottomHundredths &&
               t[LeftHundredths] == k.leftHundredths && t[RightHundredths] == k.rightHundredths);
}

void CheckTables(const State& now) {
    for (int t = 0; t < kTrackCount; ++t) {
        const bool minimumRewritable = t == OutWidth || t == OutHeight;
        const bool maximumRewritable = t == SelectedKey || t == FrameThousands || t == Top ||
                                       t == Bottom || t == Left || t == Right || t == OutWidth ||
                                       t == OutHeight;
        if (!minimumRewritable) FUZZ_CHECK(now.minimum[t] == kLoadedTrackMinimum[t]);
        if (!maximumRewritable) FUZZ_CHECK(now.maximum[t] == kLoadedTrackMaximum[t]);
        FUZZ_CHECK(GetFilterTable()->trackDefaults[t] == kLoadedTrackDefaults[t]);
    }
}

// Sentinels and order of a list that was well formed before the event.
void CheckStaysWellFormed(const KeyBlock& before, const KeyBlock& after) {
    if (!StrictlyWellFormed(before)) return;
    FUZZ_CHECK(StrictlyWellFormed(after));
    FUZZ_CHECK(after.slot[0].frame == before.slot[0].frame);
    FUZZ_CHECK(after.slot[after.count + 1].frame == before.slot[before.count + 1].frame);
}

// A key slider (1..10) on an editable list: one field of slot S changes, and
// holds what the sliders show.
void CheckKeySlider(int track, const State& before, const int32_t* moved, const State& after) {
    const int n = before.block.count;
    const int s = after.tracks[SelectedKey];
    FUZZ_CHECK(s >= 1 && s <= n);
    KeyBlock got = after.block;
    const int32_t stored = Field(got.slot[s], track);
    KeyBlock expected = before.block;
    Field(expected.slot[s], track) = stored;
    FUZZ_CHECK(Same(&expected, &after.block, sizeof expected));
    const int32_t* t = after.tracks;

    if (track == FrameThousands || track == FrameUnits) {
        FUZZ_CHECK(stored == Saturate(int64_t{t[FrameThousands]} * 1000 + t[FrameUnits]));
        const int32_t wanted = Saturate(int64_t{moved[FrameThousands]} * 1000 + moved[FrameUnits]);
        const int32_t previous = before.block.slot[s - 1].frame;
        const int32_t next = before.block.slot[s + 1].frame;
        if (previous < wanted && wanted < next) {
            FUZZ_CHECK(stored == wanted);
            FUZZ_CHECK(t[FrameThousands] == moved[FrameThousands] && t[FrameUnits] == moved[FrameUnits]);
        } else {
            FUZZ_CHECK(t[FrameThousands] == stored / 1000 && t[FrameUnits] == stored % 1000);
        }
    } else if (track == Top || track == Bottom || track == Left || track == Right) {
        const int opposite = Opposite(track);
        const int64_t maximum = before.maximum[track];
        FUZZ_CHECK(t[opposite] == moved[opposite]);
        if (int64_t{moved[track]} + moved[opposite] <= maximum) FUZZ_CHECK(t[track] == moved[track]);
        else FUZZ_CHECK(t[track] == Saturate(maximum - moved[opposite]));
        FUZZ_CHECK(stored == t[track]);
    } else {
        FUZZ_CHECK(stored == t[track]);
    }
    for (int other = FrameThousands; other < DeleteAdd; ++other) {
        const bool written = other == track || ((track == FrameThousands || track == FrameUnits) &&
                                                (other == FrameThousands || other == FrameUnits));
        if (!written) FUZZ_CHECK(t[other] == moved[other]);
    }
}

// DeleteAdd moved to -1 or +1 on an editable list.
void CheckDeleteAdd(int32_t v, const State& before, const int32_t* moved, const State& after) {
    const KeyBlock& b = before.block;
    const int n = b.count;
    int s = moved[SelectedKey];
    if (s < 1) s = 1;
    if (s > n) s = n;
    KeyBlock expected = b;
    bool acts = false;
    int selected = s;
    if (v == -1 && n > kMinKeys) {
        for (int k = s; k <= n; ++k) expected.slot[k] = b.slot[k + 1];
        expected.count = n - 1;
        selected = s == n ? n - 1 : s;
        acts = true;
    } else if (v == 1 && n < kMaxKeys && int64_t{b.slot[s].frame} + 1 < b.slot[s + 1].frame) {
        for (int k = n + 2; k >= s + 1; --k) expected.slot[k] = b.slot[k - 1];
        expected.slot[s + 1].frame += 1;
        expected.count = n + 1;
        selected = s + 1;
        acts = true;
    }
    FUZZ_CHECK(Same(&expected, &after.block, sizeof expected));
    if (acts) {
        FUZZ_CHECK(after.tracks[SelectedKey] == selected);
        CheckShowsKey(after.tracks, after.block.slot[selected]);
    }
}

void CheckSettingsUpdate(int32_t status, const State& before, const int32_t* moved,
                         const State& after, int answer) {
    const uint32_t track = static_cast<uint32_t>(status) - static_cast<uint32_t>(kTrackChangedBase);
    FUZZ_CHECK(answer == (track < static_cast<uint32_t>(kTrackCount) ? 1 : 0));
    FUZZ_CHECK(after.maximum[SelectedKey] == after.block.count);
    CheckStaysWellFormed(before.block, after.block);

    const bool keyEdit = track >= FrameThousands && track <= RightHundredths;
    const int32_t v = moved[DeleteAdd];
    const bool deleteAdd = track == DeleteAdd && (v == -1 || v == 1);
    if (deleteAdd) FUZZ_CHECK(after.tracks[DeleteAdd] == 0);
    if (!Editable(before.block) || (!keyEdit && !deleteAdd)) {
        // Not the user's own key edit, or a list that cannot be edited: the
        // block keeps every byte.
        FUZZ_CHECK(Same(&before.block, &after.block, sizeof before.block));
        if (track != SelectedKey && !deleteAdd)
            FUZZ_CHECK(Same(moved, after.tracks, sizeof after.tracks));
        if (track == SelectedKey && Editable(before.block)) {
            const int s = after.tracks[SelectedKey];
            FUZZ_CHECK(s >= 1 && s <= before.block.count);
            CheckShowsKey(after.tracks, after.block.slot[s]);
        }
        return;
    }
    if (keyEdit) CheckKeySlider(static_cast<int>(track), before, moved, after);
    else CheckDeleteAdd(v, before, moved, after);
}

void CheckSetUp(const Harness& h, const State& before, const State& after) {
    FUZZ_CHECK(Same(before.tracks, after.tracks, sizeof after.tracks));
    if (h.host->services.queryHostLimits == nullptr) {
        FUZZ_CHECK(Same(&before, &after, sizeof after));
        return;
    }
    const HostLimits& l = h.host->limits;
    if (before.block.count != 0) {
        FUZZ_CHECK(Same(&before.block, &after.block, sizeof after.block));
    } else {
        // An empty list gets its count and three frames, and nothing else:
        // key 1's frame and the edges of keys 1 and 2 stay as the block had
        // them (zero in a fresh block, anything in a restored one).
        const int32_t last = l.maxFrame < 1 ? 1 : l.maxFrame > INT32_MAX - 1 ? INT32_MAX - 1 : l.maxFrame;
        KeyBlock expected = before.block;
        expected.count = 2;
        expected.slot[0].frame = -1;
        expected.slot[2].frame = last;
        expected.slot[3].frame = last + 1;
        FUZZ_CHECK(Same(&expected, &after.block, sizeof expected));
        if (AllZero(before.block)) FUZZ_CHECK(StrictlyWellFormed(after.block));
    }
    CheckStaysWellFormed(before.block, after.block);
    const int32_t cropY = Saturate(int64_t{l.maxImageHeight} - 3);
    const int32_t cropX = Saturate(int64_t{l.maxImageWidth} - 3);
    FUZZ_CHECK(after.maximum[SelectedKey] == after.block.count);
    FUZZ_CHECK(after.maximum[FrameThousands] == l.maxFrame / 1000);
    FUZZ_CHECK(after.maximum[Top] == cropY && after.maximum[Bottom] == cropY);
    FUZZ_CHECK(after.maximum[Left] == cropX && after.maximum[Right] == cropX);
    FUZZ_CHECK(after.minimum[OutWidth] == l.minImageWidth && after.minimum[OutHeight] == l.minImageHeight);
    FUZZ_CHECK(after.maximum[OutWidth] == l.maxImageWidth && after.maximum[OutHeight] == l.maxImageHeight);
}

void SetHostLimitField(HostLimits& l, int which, int32_t v) {
    switch (which) {
        case 0: l.minImageWidth = v; break;
        case 1: l.minImageHeight = v; break;
        case 2: l.maxImageWidth = v; break;
        case 3: l.maxImageHeight = v; break;
        default: l.maxFrame = v; break;
    }
}

void OpenProject(Harness& h) { SimHostRestoreBlock(*h.host, &h.project); }

// The window shows what the module holds: after a refresh, what it showed
// then; otherwise what it showed before with the host's own move applied.
void CheckWindowIsCurrent(Harness& h, int refreshesBefore, const State& now) {
    const SimHost& host = *h.host;
    if (host.refreshCount != refreshesBefore) {
        std::memcpy(h.shown.tracks, host.shownTracks, sizeof h.shown.tracks);
        std::memcpy(h.shown.minimum, host.shownMinimum, sizeof h.shown.minimum);
        std::memcpy(h.shown.maximum, host.shownMaximum, sizeof h.shown.maximum);
    }
    FUZZ_CHECK(Same(h.shown.tracks, now.tracks, sizeof now.tracks));
    FUZZ_CHECK(Same(h.shown.minimum, now.minimum, sizeof now.minimum));
    FUZZ_CHECK(Same(h.shown.maximum, now.maximum, sizeof now.maximum));
}

// A settings-update call: the host may first move one slider itself.
void SettingsUpdate(Harness& h, int track, int32_t value, int32_t status) {
    const State before = Capture(h);
    if (track >= 0) {
        h.tracks[track] = value;
        h.shown.tracks[track] = value;
    }
    int32_t moved[kTrackCount];
    std::memcpy(moved, h.tracks, sizeof moved);
    const int refreshes = h.host->refreshCount;
    const int answer = SimHostNotify(*h.host, status);
    const State after = Capture(h);
    CheckSettingsUpdate(status, before, moved, after, answer);
    CheckTables(after);
    CheckWindowIsCurrent(h, refreshes, after);
}

void WindowMessage(Harness& h, uint32_t message) {
    const State before = Capture(h);
    const int refreshes = h.host->refreshCount;
    SimHost& host = *h.host;
    const int answer = host.record.onWindowMessage(nullptr, message, 0, 0, &host, &host.record);
    const State after = Capture(h);
    FUZZ_CHECK(answer == (message == kSetupMessage ? 1 : 0));
    if (message == kSetupMessage) CheckSetUp(h, before, after);
    else FUZZ_CHECK(Same(&before, &after, sizeof after));
    CheckTables(after);
    CheckWindowIsCurrent(h, refreshes, after);
}

int32_t ClampedIntoRange(int track, int32_t value) {
    // As the host's slider does: the minimum wins when the range is empty.
    if (value > g_trackMaximum[track]) value = g_trackMaximum[track];
    if (value < g_trackMinimum[track]) value = g_trackMinimum[track];
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetFuzzModuleState();
    FuzzInput in = MakeFuzzInput(data, size);

    Harness h;
    SimHost host;
    SimHostInit(host);
    h.host = &host;
    h.query = host.services.queryHostLimits;
    // Track values in an allocation of their own, sized exactly, so that an
    // access beyond the fourteen is caught.
    h.tracks = new int32_t[kTrackCount];
    std::memcpy(h.tracks, host.tracks, sizeof host.tracks);
    host.record.trackValues = h.tracks;
    h.shown = Capture(h);  // the window as first built from the table

    FuzzReadBytes(in, &h.project, sizeof h.project);
    for (int i = 0; i < 5; ++i) SetHostLimitField(host.limits, i, FuzzReadI32(in));
    const uint8_t flags = FuzzReadU8(in);
    if (flags & 1) OpenProject(h);
    if (flags & 2) host.services.queryHostLimits = nullptr;

    for (int events = 0; FuzzInputLeft(in) && events < kMaxEvents; ++events) {
        const uint8_t op = FuzzReadU8(in);
        const uint8_t arg = FuzzReadU8(in);
        const int32_t v = FuzzReadI32(in);
        switch (op % 8) {
            case 0:
                SettingsUpdate(h, arg % kTrackCount, v, kTrackChangedBase + arg % kTrackCount);
                break;
            case 1: {
                const int track = arg % kTrackCount;
                SettingsUpdate(h, track, ClampedIntoRange(track, v), kTrackChangedBase + track);
                break;
            }
            case 2:
                SettingsUpdate(h, -1, 0, (arg & 1) ? v : kTrackChangedBase + (arg >> 1) % 16);
                break;
            case 3:
                WindowMessage(h, (arg & 1) ? kSetupMessage : static_cast<uint32_t>(v));
                break;
            case 4:
                SetHostLimitField(host.limits, arg % 5, v);
                break;
            case 5:
                host.services.queryHostLimits = (arg & 1) ? h.query : nullptr;
                break;
            case 6: {
                const int word = arg % 110;
                if (word < 109) std::memcpy(reinterpret_cast<uint8_t*>(&h.project) + 4 * word, &v, 4);
                OpenProject(h);
                break;
            }
            default: {
                const int64_t f = int64_t{g_keyBlock.slot[arg % kKeySlots].frame} + static_cast<int8_t>(v);
                const int32_t frame = Saturate(f);
                h.tracks[FrameThousands] = frame / 1000;
                h.tracks[FrameUnits] = frame % 1000;
                h.shown.tracks[FrameThousands] = h.tracks[FrameThousands];
                h.shown.tracks[FrameUnits] = h.tracks[FrameUnits];
                const int track = (arg & 16) ? FrameUnits : FrameThousands;
                SettingsUpdate(h, -1, 0, kTrackChangedBase + track);
                break;
            }
        }
    }
    delete[] h.tracks;
    return 0;
}
