/*
 * Tests the crop-key editor through a simulated host. A test restores a key block or lets the
 * set-up lay one out, moves sliders with SimHostMoveSlider, then checks the module's globals
 * g_keyBlock, g_trackMinimum and g_trackMaximum against the host's tracks, its refresh count and
 * the values its window last showed. The module state outlives a loop pass, so loops that need a
 * fresh start call ResetModuleState before opening the next case. A block has to be restored
 * before the set-up runs, because the set-up lays out a new list when the count is zero. The last
 * tests replace fixed cases with random bytes and random slider moves and check the list's rules
 * after the moves.
 */
#include <climits>
#include <cstring>
#include <initializer_list>
#include <random>

#include <gtest/gtest.h>

#include "host/filter_table.h"
#include "keys/key_block.h"
#include "keys/key_editing.h"
#include "simhost/sim_host.h"
#include "support/module_state.h"

namespace {

// A key whose crop fields all differ, so that a field read or written in the
// wrong place shows.
CropKey PatternKey(int32_t frame, int32_t seed) {
    // The hundredths stay distinct between keys as well for seeds 1 to 10: they fill 11..20,
    // 21..30, 31..40 and 41..50. Seed 2, for example, gives top 201, bottom 202, topHundredths 12
    // and bottomHundredths 22.
    CropKey k;
    k.frame = frame;
    k.top = 100 * seed + 1;
    k.bottom = 100 * seed + 2;
    k.left = 100 * seed + 3;
    k.right = 100 * seed + 4;
    k.topHundredths = 10 + seed;
    k.bottomHundredths = 20 + seed;
    k.leftHundredths = 30 + seed;
    k.rightHundredths = 40 + seed;
    return k;
}

// Bytes of a saved project: keys 1..n at the given frames between the two
// sentinels, leftover slots carrying a pattern of their own.
KeyBlock SavedBlock(std::initializer_list<int32_t> frames, int32_t endFrame) {
    // SavedBlock({0, 10}, 11) gives count 2 and frames -1, 0, 10, 11 in slots 0 to 3, then 7004
    // onwards. The list may hold at most kKeySlots - 2 frames, since the end sentinel needs a slot
    // after the last key.
    KeyBlock b;
    // Every slot is filled first; the sentinels then get just their frame replaced and keep the
    // crop values of seed 70 + s. A sentinel that is moved without its crop fields therefore shows
    // in a byte comparison.
    for (int s = 0; s < kKeySlots; ++s) b.slot[s] = PatternKey(7000 + s, 70 + s);
    b.count = static_cast<int32_t>(frames.size());
    b.slot[0].frame = -1;
    int s = 1;
    for (int32_t f : frames) {
        b.slot[s] = PatternKey(f, s);
        ++s;
    }
    b.slot[s].frame = endFrame;
    return b;
}

// Compares raw bytes, so the count, both sentinels and the leftover slots must match too, not just
// the keys in use.
bool SameBlock(const KeyBlock& a, const KeyBlock& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Fixture that gives each test a newly initialised host on top of ModuleTest's own set-up. Tests
// that loop over cases mostly repeat both resets themselves, because SetUp runs once per test and
// not once per case.
class KeyEditingTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        SimHostInit(host);
    }

    // The editor opens a saved project and its settings window; counters
    // start from zero afterwards.
    void Open(const KeyBlock& saved) {
        // The restore comes first so that the set-up finds a nonzero count and keeps the block. A
        // failed assertion below leaves this helper but not the calling test.
        SimHostRestoreBlock(host, &saved);
        ASSERT_EQ(SimHostSetup(host), 1);
        // The set-up itself queries the limits and refreshes the window, which would otherwise be
        // added to the counts a test expects for its own slider moves.
        ClearCounters();
    }
    void Open(std::initializer_list<int32_t> frames, int32_t endFrame) {
        Open(SavedBlock(frames, endFrame));
    }
    void ClearCounters() {
        host.refreshCount = 0;
        host.limitsQueries = 0;
    }

    // The sliders show key `slot`, and the window showed the current values.
    void ExpectTracksShow(int slot) {
        // Reads the live block and not the saved one, so it also holds after an edit. Frame 12345
        // is expected as 12 on the thousands slider and 345 on the units slider.
        const CropKey& k = g_keyBlock.slot[slot];
        EXPECT_EQ(host.tracks[FrameThousands], k.frame / 1000);
        EXPECT_EQ(host.tracks[FrameUnits], k.frame % 1000);
        EXPECT_EQ(host.tracks[Top], k.top);
        EXPECT_EQ(host.tracks[TopHundredths], k.topHundredths);
        EXPECT_EQ(host.tracks[Bottom], k.bottom);
        EXPECT_EQ(host.tracks[BottomHundredths], k.bottomHundredths);
        EXPECT_EQ(host.tracks[Left], k.left);
        EXPECT_EQ(host.tracks[LeftHundredths], k.leftHundredths);
        EXPECT_EQ(host.tracks[Right], k.right);
        EXPECT_EQ(host.tracks[RightHundredths], k.rightHundredths);
        ExpectShown();
    }
    void ExpectShown() {
        // Compares the copies from the last refresh with the current values. A track or maximum
        // changed after that refresh would make them differ, so this also checks that corrections
        // are written before the window is refreshed.
        EXPECT_EQ(std::memcmp(host.shownTracks, host.tracks, sizeof host.tracks), 0);
        EXPECT_EQ(std::memcmp(host.shownMaximum, g_trackMaximum, sizeof host.shownMaximum), 0);
    }

    SimHost host;
};

// --- set-up --------------------------------------------------------------

TEST_F(KeyEditingTest, OnlyTheSetUpMessageIsHandled) {
    // The list has both neighbours of 1127 and a value whose low 16 bits are 1127, and 1127 is
    // also passed in the two parameters after the message. A handler that cut the message to 16
    // bits or tested the wrong argument for 1127 would answer here.
    for (uint32_t message : {0u, 1u, 0x400u, 1126u, 1128u, 0x10000u + 1127u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(host.record.onWindowMessage(nullptr, message, 1127, 1127, &host, &host.record), 0);
    }
    // The refused messages must leave no trace either: no limits query, no refresh and a block
    // that is still fresh.
    EXPECT_EQ(host.limitsQueries, 0);
    EXPECT_EQ(host.refreshCount, 0);
    EXPECT_EQ(g_keyBlock.count, 0);
    EXPECT_EQ(host.record.onWindowMessage(nullptr, kSetupMessage, 0, 0, &host, &host.record), 1);
    EXPECT_EQ(host.limitsQueries, 1);  // the edit handle reached the host's query
    EXPECT_EQ(g_keyBlock.count, 2);
}

TEST_F(KeyEditingTest, SetUpLaysOutAFreshListAndRewritesExactlyTheListedRanges) {
    SimHostSetLimits(host, 40, 30, 1280, 720, 100000);
    host.tracks[Top] = 55;  // track values are the host's and stay as they are
    int32_t tracksBefore[kTrackCount];
    std::memcpy(tracksBefore, host.tracks, sizeof tracksBefore);
    // Copies of both range tables are taken before the set-up, and the entries expected to change
    // are patched below. Comparing whole tables then also catches a write to a range that is not
    // listed.
    int32_t minimum[kTrackCount], maximum[kTrackCount];
    std::memcpy(minimum, g_trackMinimum, sizeof minimum);
    std::memcpy(maximum, g_trackMaximum, sizeof maximum);

    EXPECT_EQ(SimHostSetup(host), 1);

    // A fresh list has two keys, at frame 0 and at the maximum frame 100000, with the end sentinel
    // one frame later.
    EXPECT_EQ(g_keyBlock.count, 2);
    EXPECT_EQ(g_keyBlock.slot[1].frame, 0);
    EXPECT_EQ(g_keyBlock.slot[2].frame, 100000);
    EXPECT_EQ(g_keyBlock.slot[3].frame, 100001);
    // The thousands slider ends at 100000 / 1000 = 100. The crop maxima are the size limits less
    // 3: 720 - 3 = 717 for top and bottom, 1280 - 3 = 1277 for left and right.
    maximum[SelectedKey] = 2;
    maximum[FrameThousands] = 100;
    maximum[Top] = maximum[Bottom] = 717;
    maximum[Left] = maximum[Right] = 1277;
    minimum[OutWidth] = 40;
    minimum[OutHeight] = 30;
    maximum[OutWidth] = 1280;
    maximum[OutHeight] = 720;
    for (int t = 0; t < kTrackCount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(g_trackMinimum[t], minimum[t]);
        EXPECT_EQ(g_trackMaximum[t], maximum[t]);
    }
    EXPECT_EQ(std::memcmp(host.tracks, tracksBefore, sizeof tracksBefore), 0);
    EXPECT_EQ(host.refreshCount, 1);
    EXPECT_EQ(std::memcmp(host.shownMinimum, g_trackMinimum, sizeof host.shownMinimum), 0);
    ExpectShown();
}

TEST_F(KeyEditingTest, SetUpKeepsEveryRestoredBlockAndRereadsItsCount) {
    KeyBlock damaged = SavedBlock({10, 5, 5}, 3);  // frames going back
    // Neither block has a zero count, so the set-up must not lay out or repair anything, even
    // where frames go backwards. The SelectedKey maximum becomes 5 for the first block and 3 for
    // the second.
    const KeyBlock cases[] = {SavedBlock({0, 40, 90, 300, 301}, 5000), damaged};
    for (const KeyBlock& saved : cases) {
        ResetModuleState();
        Open(saved);
        EXPECT_TRUE(SameBlock(g_keyBlock, saved));
        EXPECT_EQ(g_trackMaximum[SelectedKey], saved.count);
    }
}

TEST_F(KeyEditingTest, SetUpWithoutTheLimitsServiceDoesNothingButAnswers) {
    // Replaces the fixture's host with one that lacks the limits service. The set-up still answers
    // 1, but it lays out no list, changes no range and does not refresh.
    SimHostInit(host, false);
    int32_t minimum[kTrackCount], maximum[kTrackCount];
    std::memcpy(minimum, g_trackMinimum, sizeof minimum);
    std::memcpy(maximum, g_trackMaximum, sizeof maximum);
    EXPECT_EQ(SimHostSetup(host), 1);
    EXPECT_EQ(g_keyBlock.count, 0);
    EXPECT_EQ(std::memcmp(g_trackMinimum, minimum, sizeof minimum), 0);
    EXPECT_EQ(std::memcmp(g_trackMaximum, maximum, sizeof maximum), 0);
    EXPECT_EQ(host.refreshCount, 0);
}

TEST_F(KeyEditingTest, SetUpSaturatesRangesFromExtremeLimits) {
    struct Case {
        int32_t maxWidth, maxHeight, maxFrame;
        int32_t cropX, cropY, thousands;
    };
    // The crop maxima are the size less 3, held within int32: INT32_MIN + 2 - 3 would fall below
    // the range and stays at INT32_MIN, while 2 - 3 gives -1. The thousands are divided with
    // truncation, so a maximum frame of -1 gives 0.
    const Case cases[] = {
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN / 1000},
        {INT32_MIN + 2, 2, -1, INT32_MIN, -1, 0},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX - 3, INT32_MAX - 3, INT32_MAX / 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxFrame);
        ResetModuleState();
        SimHostInit(host);
        SimHostSetLimits(host, INT32_MIN, INT32_MAX, c.maxWidth, c.maxHeight, c.maxFrame);
        EXPECT_EQ(SimHostSetup(host), 1);
        EXPECT_EQ(g_trackMaximum[Left], c.cropX);
        EXPECT_EQ(g_trackMaximum[Right], c.cropX);
        EXPECT_EQ(g_trackMaximum[Top], c.cropY);
        EXPECT_EQ(g_trackMaximum[Bottom], c.cropY);
        EXPECT_EQ(g_trackMaximum[FrameThousands], c.thousands);
        // The minimum output sizes are passed on as they are, even when the minimum height is
        // INT32_MAX.
        EXPECT_EQ(g_trackMinimum[OutWidth], INT32_MIN);
        EXPECT_EQ(g_trackMinimum[OutHeight], INT32_MAX);
        // One frame after INT32_MAX does not fit in int32, and a maximum frame below 1 leaves no
        // place for a second key after frame 0. The list laid out must be well formed in these
        // cases too.
        EXPECT_TRUE(KeyListIsWellFormed(g_keyBlock));
    }
}

// --- statuses and the range sync ----------------------------------------

TEST_F(KeyEditingTest, RangeSyncRunsFirstAndOnlySliderStatusesAnswerOne) {
    struct Case {
        int32_t status;
        int answer;
    };
    // Slider statuses are 0x10000 plus a track number from 0 to 13. The table holds both ends,
    // 0x10000 and 0x1000D, and the values just outside them, 0xFFFF and 0x1000E.
    const Case cases[] = {{0, 0},         {0x20000, 0}, {0xFFFF, 0},     {0x1000E, 0},
                          {-1, 0},        {INT32_MIN, 0}, {INT32_MAX, 0}, {0x10000, 1},
                          {0x10000 + OutWidth, 1},       {0x1000D, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ResetModuleState();  // fresh block: N = 0, max[SelectedKey] still 2
        SimHostInit(host);
        // The range sync does not depend on the status: even one answered with 0 brings the
        // SelectedKey maximum from 2 down to the count of 0 and causes the single refresh.
        EXPECT_EQ(SimHostNotify(host, c.status), c.answer);
        EXPECT_EQ(g_trackMaximum[SelectedKey], 0);
        EXPECT_EQ(host.refreshCount, 1);
        EXPECT_EQ(host.shownMaximum[SelectedKey], 0);
        EXPECT_EQ(SimHostNotify(host, c.status), c.answer);
        EXPECT_EQ(host.refreshCount, 1);  // in step already: no refresh
    }
}

TEST_F(KeyEditingTest, RangeSyncFollowsABlockRestoredWithAnotherCount) {
    Open({0, 1000}, 1001);
    const KeyBlock saved = SavedBlock({0, 10, 20, 30, 40}, 41);
    // Restoring after the set-up leaves the SelectedKey maximum at 2 while the block now holds
    // five keys. OutWidth edits no key, so the one refresh expected below comes from the sync
    // alone.
    SimHostRestoreBlock(host, &saved);
    EXPECT_EQ(SimHostMoveSlider(host, OutWidth, 640), 1);
    EXPECT_EQ(g_trackMaximum[SelectedKey], 5);
    EXPECT_EQ(host.refreshCount, 1);
    ExpectShown();
}

// --- selecting and editing one key ---------------------------------------

TEST_F(KeyEditingTest, SelectingAKeyShowsItOnTheSliders) {
    Open({0, 12345, 200000}, 200001);
    // Key 1 is selected at the start, so the order 2, 3, 1 makes each move change the key that is
    // shown.
    for (int s : {2, 3, 1}) {
        SCOPED_TRACE(s);
        ClearCounters();
        EXPECT_EQ(SimHostMoveSlider(host, SelectedKey, s), 1);
        ExpectTracksShow(s);
        EXPECT_EQ(host.refreshCount, 1);
    }
    SimHostMoveSlider(host, SelectedKey, 2);
    EXPECT_EQ(host.tracks[FrameThousands], 12);
    EXPECT_EQ(host.tracks[FrameUnits], 345);
}

// The requested frame is thousands * 1000 + units, held between the previous frame + 1 and the
// next frame - 1. For key 2, between 0 and 100, a request of 120 or 1020 becomes 99 and a request
// of 0 becomes 1. Key 1 can go down to 0 because the start sentinel is at -1. A frame accepted as
// requested causes no refresh, a corrected one exactly one.
TEST_F(KeyEditingTest, FrameStaysStrictlyBetweenItsNeighbours) {
    struct Case {
        const char* what;
        int selected;
        int32_t thousands, units;
        int32_t frame;
        int refreshes;
    };
    // Keys at 0, 50, 100 and the end sentinel at 1001.
    const Case cases[] = {
        {"inside", 2, 0, 70, 70, 0},
        {"onto the next key", 2, 0, 120, 99, 1},
        {"thousands past the next key", 2, 1, 20, 99, 1},
        {"onto the previous key", 2, 0, 0, 1, 1},
        {"first key below the start", 1, 0, -5, 0, 1},
        {"last key onto the end", 3, 1, 1, 1000, 1},
        {"unclamped thousands and units", 1, INT32_MAX, INT32_MAX, 49, 1},
        {"unclamped negative", 3, INT32_MIN, INT32_MIN, 51, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetModuleState();
        SimHostInit(host);
        Open({0, 50, 100}, 1001);
        SimHostMoveSlider(host, SelectedKey, c.selected);
        // Written straight into the track so that the editor first sees the new thousands together
        // with the new units. Moving this slider would have an intermediate frame clamped and the
        // tracks rewritten. With INT32_MAX in both, the sum must not wrap in int32, or the frame
        // would be clamped towards the wrong neighbour.
        host.tracks[FrameThousands] = c.thousands;
        ClearCounters();
        EXPECT_EQ(SimHostMoveSlider(host, FrameUnits, c.units), 1);
        EXPECT_EQ(g_keyBlock.slot[c.selected].frame, c.frame);
        EXPECT_EQ(host.refreshCount, c.refreshes);
        if (c.refreshes > 0) {
            EXPECT_EQ(host.tracks[FrameThousands], c.frame / 1000);
            EXPECT_EQ(host.tracks[FrameUnits], c.frame % 1000);
            ExpectShown();
        }
    }
}

TEST_F(KeyEditingTest, FrameCorrectionsAreShownWithTruncatedThousands) {
    // A damaged project: the start sentinel at -3000.  The corrected frame
    // -2999 shows as -2 thousands and -999 units.
    KeyBlock saved = SavedBlock({-2500, 10}, 11);
    saved.slot[0].frame = -3000;
    Open(saved);
    // Asks for frame -5 * 1000 + 0 = -5000, which is below the start sentinel and is raised to
    // -3000 + 1 = -2999.
    host.tracks[FrameThousands] = -5;
    EXPECT_EQ(SimHostMoveSlider(host, FrameUnits, 0), 1);
    EXPECT_EQ(g_keyBlock.slot[1].frame, -2999);
    // Truncation towards zero gives -2 and -999, which add up to -2999 again. Rounding down would
    // give -3 and 1 instead.
    EXPECT_EQ(host.tracks[FrameThousands], -2);
    EXPECT_EQ(host.tracks[FrameUnits], -999);
    ExpectShown();
}

TEST_F(KeyEditingTest, FrameClampsSaturateAtTheInt32Limits) {
    // Damaged neighbours at the far ends of int32: both clamps fire, each
    // bringing its result back into int32, and each is shown.
    KeyBlock saved = SavedBlock({5, INT32_MIN}, INT32_MIN);
    saved.slot[0].frame = INT32_MAX;
    Open(saved);
    // The upper clamp wants INT32_MIN - 1 and stops at INT32_MIN; the lower clamp then wants
    // INT32_MAX + 1 and stops at INT32_MAX. The result shows that the lower clamp has the last
    // word, since the opposite order would end at INT32_MIN.
    EXPECT_EQ(SimHostMoveSlider(host, FrameUnits, 0), 1);
    EXPECT_EQ(g_keyBlock.slot[1].frame, INT32_MAX);
    EXPECT_EQ(host.tracks[FrameThousands], INT32_MAX / 1000);
    EXPECT_EQ(host.tracks[FrameUnits], INT32_MAX % 1000);
    EXPECT_EQ(host.refreshCount, 2);
}

TEST_F(KeyEditingTest, TwoEdgesOfAnAxisStayWithinTheMovedEdgesMaximum) {
    struct Case {
        int track, opposite;
        int32_t opposite_value, moved_to;
        int32_t stored;
        int refreshes;
    };
    // max[Top] 1077 and max[Bottom] 500 differ on purpose: the moved edge's
    // own maximum is the one that counts.
    const Case cases[] = {
        {Top, Bottom, 100, 1000, 977, 1},  {Top, Bottom, 100, 977, 977, 0},
        {Bottom, Top, 100, 450, 400, 1},   {Bottom, Top, 100, 400, 400, 0},
        {Left, Right, 0, 5000, 1917, 1},   {Right, Left, 17, 1917, 1900, 1},
        {Right, Left, 17, 1900, 1900, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        SCOPED_TRACE(c.moved_to);
        ResetModuleState();
        SimHostInit(host);
        Open({0, 100}, 101);
        // Set after Open, because the set-up gives Top and Bottom the same maximum and would
        // overwrite these.
        g_trackMaximum[Top] = 1077;
        g_trackMaximum[Bottom] = 500;
        // The opposite edge counts as its slider shows it, not as the key stores it. Key 1 holds
        // bottom 102, which would give 1077 - 102 = 975, while the slider's 100 gives the expected
        // 977. A value exactly at the limit is kept without a refresh.
        host.tracks[c.opposite] = c.opposite_value;
        host.tracks[TopHundredths] = host.tracks[BottomHundredths] = 99;  // take no part
        EXPECT_EQ(SimHostMoveSlider(host, c.track, c.moved_to), 1);
        EXPECT_EQ(host.tracks[c.track], c.stored);
        const CropKey& k = g_keyBlock.slot[1];
        // Laid out by track number, with Top at 3, Bottom at 5, Left at 7 and Right at 9, so that
        // c.track picks the key field belonging to the moved slider.
        const int32_t field[kTrackCount] = {0, 0, 0, k.top, 0, k.bottom, 0, k.left, 0, k.right};
        EXPECT_EQ(field[c.track], c.stored);
        EXPECT_EQ(host.refreshCount, c.refreshes);
        if (c.refreshes) ExpectShown();
    }
}

TEST_F(KeyEditingTest, EdgeChecksSaturateUnclampedValuesAndExtremeMaxima) {
    struct Case {
        int32_t maximum, opposite, moved;
        int32_t stored;
    };
    // An edge whose sum with the opposite edge exceeds the maximum becomes maximum - opposite,
    // held within int32. In the last case the sum is INT32_MAX + INT32_MIN = -1, which is above
    // -2, so the result is -2 - INT32_MIN = INT32_MAX - 1. In the third the same sum of -1 is
    // below the maximum and the value stays.
    const Case cases[] = {
        {INT32_MIN, INT32_MAX, 0, INT32_MIN},           // max - T[5] below int32
        {INT32_MAX - 3, INT32_MAX, INT32_MAX, -3},      // the sum above int32
        {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX},   // no excess at all
        {-2, INT32_MIN, INT32_MAX, INT32_MAX - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        ResetModuleState();
        SimHostInit(host);
        Open({0, 100}, 101);
        g_trackMaximum[Top] = c.maximum;
        host.tracks[Bottom] = c.opposite;
        SimHostMoveSlider(host, Top, c.moved);
        EXPECT_EQ(host.tracks[Top], c.stored);
        EXPECT_EQ(g_keyBlock.slot[1].top, c.stored);
    }
}

TEST_F(KeyEditingTest, HundredthsAreStoredUncheckedWithoutRefresh) {
    Open({0, 50, 100}, 101);
    // Key 2 is used instead of the initially selected key 1, so that an edit which ignored the
    // selection would be noticed.
    SimHostMoveSlider(host, SelectedKey, 2);
    ClearCounters();
    const CropKey before = g_keyBlock.slot[2];
    SimHostMoveSlider(host, TopHundredths, 250);
    SimHostMoveSlider(host, BottomHundredths, -7);
    SimHostMoveSlider(host, LeftHundredths, 0);
    SimHostMoveSlider(host, RightHundredths, INT32_MIN);
    const CropKey& k = g_keyBlock.slot[2];
    EXPECT_EQ(k.topHundredths, 250);
    EXPECT_EQ(k.bottomHundredths, -7);
    EXPECT_EQ(k.leftHundredths, 0);
    EXPECT_EQ(k.rightHundredths, INT32_MIN);
    EXPECT_EQ(k.top, before.top);
    EXPECT_EQ(k.right, before.right);
    EXPECT_EQ(host.refreshCount, 0);
}

TEST_F(KeyEditingTest, OutputSizeSlidersChangeNothing) {
    Open({0, 100}, 101);
    const KeyBlock before = g_keyBlock;
    // The move is still answered with 1, as for the other sliders, although no key field belongs
    // to it.
    EXPECT_EQ(SimHostMoveSlider(host, OutWidth, 17), 1);
    EXPECT_EQ(SimHostMoveSlider(host, OutHeight, 5000), 1);
    EXPECT_TRUE(SameBlock(g_keyBlock, before));
    EXPECT_EQ(host.refreshCount, 0);
}

// --- deleting and inserting ---------------------------------------------

TEST_F(KeyEditingTest, DeletingAKeyMovesTheLaterKeysAndTheEndDown) {
    struct Case {
        int selected;
        int selectedAfter;
    };
    // Deleting the last key selects the new last key; any other keeps S,
    // which then shows the key that followed.
    for (const Case c : {Case{4, 3}, Case{2, 2}, Case{1, 1}}) {
        SCOPED_TRACE(c.selected);
        ResetModuleState();
        SimHostInit(host);
        // With four keys the end sentinel sits in slot 5 and has to arrive in slot 4 after the
        // deletion.
        const KeyBlock saved = SavedBlock({0, 10, 20, 30}, 5001);
        Open(saved);
        SimHostMoveSlider(host, SelectedKey, c.selected);
        ClearCounters();
        EXPECT_EQ(SimHostMoveSlider(host, DeleteAdd, -1), 1);
        EXPECT_EQ(g_keyBlock.count, 3);
        for (int s = 1; s < c.selected; ++s)
            EXPECT_EQ(std::memcmp(&g_keyBlock.slot[s], &saved.slot[s], sizeof(CropKey)), 0);
        // The range runs to slot 4 to include the moved end sentinel. Deleting key 2 must put the
        // old slots 3, 4 and 5 into 2, 3 and 4, crop fields included.
        for (int s = c.selected; s <= 4; ++s)
            EXPECT_EQ(std::memcmp(&g_keyBlock.slot[s], &saved.slot[s + 1], sizeof(CropKey)), 0);
        EXPECT_EQ(g_keyBlock.slot[4].frame, 5001);
        EXPECT_EQ(g_trackMaximum[SelectedKey], 3);
        EXPECT_EQ(host.tracks[SelectedKey], c.selectedAfter);
        EXPECT_EQ(host.tracks[DeleteAdd], 0);
        ExpectTracksShow(c.selectedAfter);
        // The new maximum, the selection, the slider snapping back and the key shown all reach the
        // window in one refresh.
        EXPECT_EQ(host.refreshCount, 1);
    }
}

TEST_F(KeyEditingTest, InsertingCopiesTheKeyOneFrameLaterAndSelectsIt) {
    const KeyBlock saved = SavedBlock({0, 10, 20}, 5001);
    Open(saved);
    SimHostMoveSlider(host, SelectedKey, 2);
    ClearCounters();
    EXPECT_EQ(SimHostMoveSlider(host, DeleteAdd, 1), 1);
    EXPECT_EQ(g_keyBlock.count, 4);
    // The new key repeats the crop of key 2 at frame 10 + 1 = 11 and takes slot 3. The old key 3
    // moves to slot 4 and the end sentinel to slot 5.
    CropKey inserted = saved.slot[2];
    inserted.frame = 11;
    EXPECT_EQ(std::memcmp(&g_keyBlock.slot[3], &inserted, sizeof inserted), 0);
    EXPECT_EQ(std::memcmp(&g_keyBlock.slot[4], &saved.slot[3], sizeof(CropKey)), 0);
    EXPECT_EQ(g_keyBlock.slot[5].frame, 5001);
    // Two keys are compared at once, slots 1 and 2: the source of the copy and the key before it
    // stay as they were.
    EXPECT_EQ(std::memcmp(&g_keyBlock.slot[1], &saved.slot[1], 2 * sizeof(CropKey)), 0);
    EXPECT_EQ(g_trackMaximum[SelectedKey], 4);
    EXPECT_EQ(host.tracks[SelectedKey], 3);
    EXPECT_EQ(host.tracks[DeleteAdd], 0);
    ExpectTracksShow(3);
    EXPECT_EQ(host.refreshCount, 1);
}

TEST_F(KeyEditingTest, RefusedDeleteOrInsertStillSnapsTheSliderBack) {
    struct Case {
        const char* what;
        KeyBlock saved;
        int selected;
        int32_t action;
    };
    // A list keeps 2 to 10 keys, and an insertion needs the frame after the selected key to be
    // free. At frame 10 the copy would land on the key at 11, and at frame 50 on the end sentinel
    // at 51.
    const Case cases[] = {
        {"delete with two keys", SavedBlock({0, 100}, 101), 1, -1},
        {"insert with ten keys", SavedBlock({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100), 3, 1},
        {"insert before the next key's frame", SavedBlock({0, 10, 11, 50}, 51), 2, 1},
        {"insert before the end", SavedBlock({0, 10, 50}, 51), 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetModuleState();
        SimHostInit(host);
        Open(c.saved);
        SimHostMoveSlider(host, SelectedKey, c.selected);
        // Taken after the selection, so that the tracks already show the selected key. The refused
        // action may then change no track apart from DeleteAdd, which goes back to 0.
        int32_t tracks[kTrackCount];
        std::memcpy(tracks, host.tracks, sizeof tracks);
        ClearCounters();
        EXPECT_EQ(SimHostMoveSlider(host, DeleteAdd, c.action), 1);
        EXPECT_TRUE(SameBlock(g_keyBlock, c.saved));
        EXPECT_EQ(host.tracks[DeleteAdd], 0);
        tracks[DeleteAdd] = 0;
        EXPECT_EQ(std::memcmp(host.tracks, tracks, sizeof tracks), 0);
        EXPECT_EQ(host.refreshCount, 1);
        ExpectShown();
    }
}

TEST_F(KeyEditingTest, OtherDeleteAddValuesAreIgnored) {
    Open({0, 10, 20}, 21);
    const KeyBlock before = g_keyBlock;
    // Just 1 and -1 are actions. Any other value here stays on the slider, with no snap back and
    // no refresh.
    for (int32_t v : {0, 2, -2, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(SimHostMoveSlider(host, DeleteAdd, v), 1);
        EXPECT_EQ(host.tracks[DeleteAdd], v);
    }
    EXPECT_TRUE(SameBlock(g_keyBlock, before));
    EXPECT_EQ(host.refreshCount, 0);
}

// --- values and blocks the sliders' ranges do not guarantee -------------

TEST_F(KeyEditingTest, SelectedKeyOutsideTheListActsOnTheNearestKey) {
    struct Case {
        int32_t selected;
        int nearest;
    };
    // 0 and 4 are the slots of the start and end sentinels in this list of three keys, which must
    // not be treated as keys. Values further out must not be used as slot numbers at all.
    const Case cases[] = {{0, 1}, {-1, 1}, {INT32_MIN, 1}, {4, 3}, {12, 3}, {INT32_MAX, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        // Showing a key.
        ResetModuleState();
        SimHostInit(host);
        Open({0, 10, 20}, 21);
        EXPECT_EQ(SimHostMoveSlider(host, SelectedKey, c.selected), 1);
        EXPECT_EQ(host.tracks[SelectedKey], c.nearest);
        ExpectTracksShow(c.nearest);
        EXPECT_EQ(host.refreshCount, 1);

        // Editing without a refresh of its own: the corrected slider is still
        // shown.
        host.tracks[SelectedKey] = c.selected;
        ClearCounters();
        SimHostMoveSlider(host, LeftHundredths, 77);
        EXPECT_EQ(g_keyBlock.slot[c.nearest].leftHundredths, 77);
        EXPECT_EQ(host.tracks[SelectedKey], c.nearest);
        EXPECT_EQ(host.refreshCount, 1);
        ExpectShown();

        // Deleting: the nearest key goes.
        host.tracks[SelectedKey] = c.selected;
        // Read before the deletion, which moves the following slot into the deleted key's place.
        // For key 3 that slot is the end sentinel, with frame 21.
        const int32_t frameAfter = g_keyBlock.slot[c.nearest + 1].frame;
        SimHostMoveSlider(host, DeleteAdd, -1);
        EXPECT_EQ(g_keyBlock.count, 2);
        EXPECT_EQ(g_keyBlock.slot[c.nearest].frame, frameAfter);
        EXPECT_TRUE(KeyListIsWellFormed(g_keyBlock));
    }
}

TEST_F(KeyEditingTest, SlidersBeforeTheSetUpLeaveTheFreshBlockUsable) {
    for (int32_t maxFrame : {5, 1, 0}) {
        SCOPED_TRACE(maxFrame);
        ResetModuleState();
        SimHostInit(host);
        // No set-up has run, so the count is 0 and there is no key to edit. Each move is still
        // answered with 1, but the block must stay all zero, or the later set-up would not find it
        // fresh.
        for (int track = 0; track < kTrackCount; ++track) {
            for (int32_t v : {1, -1, 0, 2, 1000, INT32_MIN, INT32_MAX}) {
                // Gives the frame extreme values in both halves at once, not just in the units.
                if (track == FrameUnits) host.tracks[FrameThousands] = v;
                EXPECT_EQ(SimHostMoveSlider(host, track, v), 1);
            }
        }
        const KeyBlock zero = {};
        EXPECT_TRUE(SameBlock(g_keyBlock, zero));

        ClearCounters();
        SimHostMoveSlider(host, DeleteAdd, 1);
        EXPECT_EQ(host.tracks[DeleteAdd], 0);  // snaps back all the same
        EXPECT_EQ(host.refreshCount, 1);

        // With a maximum frame of 0, a second key at that frame would fall on the first one. The
        // list has to be well formed even then, with key 1 at frame 0.
        SimHostSetLimits(host, 32, 32, 1920, 1080, maxFrame);
        SimHostSetup(host);
        EXPECT_TRUE(KeyListIsWellFormed(g_keyBlock));
        EXPECT_EQ(g_keyBlock.slot[1].frame, 0);
    }
}

TEST_F(KeyEditingTest, ABlockWithAnImpossibleCountIsNeverRewritten) {
    // 1 and 11 lie just outside the editable range of 2 to 10 keys; the others would lead far
    // outside the block if used to find the end sentinel.
    for (int32_t count : {1, 11, 12, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(count);
        ResetModuleState();
        SimHostInit(host);
        KeyBlock saved = SavedBlock({0, 10, 20}, 21);
        saved.count = count;
        Open(saved);
        // The maximum takes the count as it is, even a negative one; the count is not corrected in
        // either place.
        EXPECT_EQ(g_trackMaximum[SelectedKey], count);
        for (int track = 0; track < kTrackCount; ++track) {
            for (int32_t v : {1, -1, 0, 2, 11, INT32_MIN, INT32_MAX}) {
                EXPECT_EQ(SimHostMoveSlider(host, track, v), 1);
                // Deleting and inserting are refused for such a block, but the slider still
                // returns to 0.
                if (track == DeleteAdd && (v == 1 || v == -1)) {
                    EXPECT_EQ(host.tracks[DeleteAdd], 0);
                }
            }
        }
        // A second set-up must not lay out a new list either, because the count is not zero.
        SimHostSetup(host);
        EXPECT_TRUE(SameBlock(g_keyBlock, saved));
    }
}

TEST_F(KeyEditingTest, ViewingADamagedListLeavesItAsItIs) {
    KeyBlock saved = SavedBlock({50, 20, 20, INT32_MIN}, INT32_MIN);
    saved.slot[0].frame = INT32_MAX;
    Open(saved);
    // The count of 4 is within the editable range, so it is not the count that protects this
    // block: showing a key simply must not write to it. Selections 0 and 9 are corrected on the
    // slider, not in the list.
    for (int32_t s : {1, 2, 3, 4, 0, 9}) SimHostMoveSlider(host, SelectedKey, s);
    SimHostMoveSlider(host, OutWidth, 100);
    SimHostMoveSlider(host, DeleteAdd, 0);
    SimHostSetup(host);
    EXPECT_TRUE(SameBlock(g_keyBlock, saved));
}

// Any bytes restored and any track values a host might send: every access
// stays inside the block (the sanitizer build checks), a list that cannot be
// edited keeps its bytes, and an editable one keeps 2..10 keys.
TEST_F(KeyEditingTest, AnyRestoredBytesAndTrackValuesStayInsideTheBlock) {
    // A fixed seed makes each run produce the same blocks and moves, so a failure can be repeated.
    std::mt19937 gen(20240611u);
    for (int round = 0; round < 200; ++round) {
        ResetModuleState();
        SimHostInit(host);
        KeyBlock saved;
        uint32_t* words = reinterpret_cast<uint32_t*>(&saved);
        for (size_t w = 0; w < sizeof saved / 4; ++w) {
            // The two low bits send about one word in four to a full random value. The rest become
            // -32 to 31 through unsigned wrap-around: 5u - 32u is read back as -27.
            const uint32_t r = gen();
            // Mostly small numbers, so that neighbouring frames meet; some
            // anything at all.
            words[w] = (r & 3u) == 0 ? gen() : (r >> 2) % 64u - 32u;
        }
        // Random words seldom give a usable count, so every other round forces one from 2 to 10.
        // The remaining rounds mostly exercise blocks that must not be edited.
        if (round % 2 == 0) saved.count = static_cast<int32_t>(2 + gen() % 9u);
        if (saved.count == 0) saved.count = -1;  // zero is a fresh block: the set-up lays it out
        Open(saved);
        const bool editable = saved.count >= kMinKeys && saved.count <= kMaxKeys;
        for (int step = 0; step < 200; ++step) {
            const uint32_t r = gen();
            const int track = static_cast<int>(r % kTrackCount);
            // About one move in four takes any 32-bit value; the others stay within -12 to 12,
            // where they often hit delete, insert and selections near the ends of the list.
            const int32_t v = (r >> 8) % 4u == 0 ? static_cast<int32_t>(gen())
                                                 : static_cast<int32_t>(gen() % 25u) - 12;
            ASSERT_EQ(SimHostMoveSlider(host, track, v), 1);
            if (editable) {
                ASSERT_GE(g_keyBlock.count, kMinKeys);
                ASSERT_LE(g_keyBlock.count, kMaxKeys);
            }
        }
        if (!editable) {
            EXPECT_TRUE(SameBlock(g_keyBlock, saved));
        }
    }
}

// --- the list as a host that enforces the ranges sees it ------------------

TEST_F(KeyEditingTest, RandomSliderMovesKeepTheListWellFormed) {
    // A maximum frame of 40 crowds the keys, so that clamps and refused insertions are frequent,
    // while 2000000 gives the thousands slider a wide range.
    for (int32_t maxFrame : {40, 3000, 2000000}) {
        SCOPED_TRACE(maxFrame);
        ResetModuleState();
        SimHostInit(host);
        SimHostSetLimits(host, 32, 32, 720, 576, maxFrame);
        SimHostSetup(host);
        // Insertions and deletions move the end sentinel to another slot, but its frame must stay
        // the same throughout.
        const int32_t end = g_keyBlock.slot[g_keyBlock.count + 1].frame;
        std::mt19937 gen(static_cast<uint32_t>(maxFrame));
        int inserts = 0, deletes = 0;
        for (int step = 0; step < 20000; ++step) {
            const uint32_t r = gen();
            // DeleteAdd often, so that the count wanders over 2..10.
            const int track = (r & 7u) < 3u ? DeleteAdd : static_cast<int>((r >> 3) % kTrackCount);
            // Read again at each step because the SelectedKey maximum follows the count. The
            // 64-bit type keeps hi - lo + 1 from overflowing; with lo = -1 and hi = 1 the span is
            // 3 and v is -1, 0 or 1.
            const int64_t lo = g_trackMinimum[track];
            const int64_t hi = g_trackMaximum[track];
            const int32_t v = static_cast<int32_t>(lo + static_cast<int64_t>(gen() % static_cast<uint64_t>(hi - lo + 1)));
            const int32_t countBefore = g_keyBlock.count;
            ASSERT_EQ(SimHostMoveSliderInRange(host, track, v), 1);
            // The comparison adds 1 when the count grew. A refused insertion or deletion leaves
            // the count alone and is not counted.
            inserts += g_keyBlock.count > countBefore;
            deletes += g_keyBlock.count < countBefore;

            const int32_t n = g_keyBlock.count;
            ASSERT_GE(n, kMinKeys);
            ASSERT_LE(n, kMaxKeys);
            // Goes from slot 0 to slot n + 1, so the first key must lie after the start sentinel
            // and the last key before the end sentinel.
            for (int s = 1; s <= n + 1; ++s)
                ASSERT_LT(g_keyBlock.slot[s - 1].frame, g_keyBlock.slot[s].frame) << "step " << step;
            ASSERT_EQ(g_keyBlock.slot[n + 1].frame, end);
            ASSERT_EQ(g_trackMaximum[SelectedKey], n);
            ASSERT_GE(host.tracks[SelectedKey], 1);
            ASSERT_LE(host.tracks[SelectedKey], n);
        }
        // Makes sure the run really changed the list; if all edits were refused, the checks above
        // would pass without testing much.
        EXPECT_GT(inserts, 50);
        EXPECT_GT(deletes, 50);
    }
}

}  // namespace
