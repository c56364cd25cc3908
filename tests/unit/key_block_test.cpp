/*
 * Tests InitKeyBlock and InterpolateCrop, which share the global g_keyBlock. Its keys sit in slots
 * 1 to count with a sentinel on either side, and the fixture zeroes the block before each test. A
 * test then lays out a list, through InitKeyBlock, SetKeys or raw bytes, and reads crops back by
 * frame. The cases run from set-up through interpolation to malformed lists and extreme values.
 */
#include <climits>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "keys/key_block.h"
#include "support/module_state.h"

namespace {

using KeyBlockTest = ModuleTest;

// Fields not named here stay zero, so only the left edge moves. An edge is its whole part plus its
// hundredths times 0.01: left 10 with 50 hundredths is 10.5.
CropKey Key(int32_t frame, int32_t left = 0, int32_t leftHundredths = 0) {
    CropKey k = {};
    k.frame = frame;
    k.left = left;
    k.leftHundredths = leftHundredths;
    return k;
}

// Lays the given keys into slots 1..n between sentinels.
void SetKeys(std::initializer_list<CropKey> keys, int32_t endFrame) {
    g_keyBlock.count = static_cast<int32_t>(keys.size());
    g_keyBlock.slot[0].frame = -1;
    int s = 1;
    for (const CropKey& k : keys) g_keyBlock.slot[s++] = k;
    // After the loop s is count + 1, so the end sentinel directly follows the last key: slot 3 for
    // two keys.
    g_keyBlock.slot[s].frame = endFrame;
}

// The comparison is exact: a tiny rounding remainder counts as a crop.
void ExpectNoCrop(const CropRect& c) {
    EXPECT_EQ(c.top, 0.0);
    EXPECT_EQ(c.bottom, 0.0);
    EXPECT_EQ(c.left, 0.0);
    EXPECT_EQ(c.right, 0.0);
}

// Slot 1 needs no line of its own: key 1 belongs on frame 0, which the zeroed block already holds.
// Comparing the whole block also shows that the unused slots stay zero.
TEST_F(KeyBlockTest, InitLaysOutTwoKeysOnAFreshBlock) {
    InitKeyBlock(100000);
    KeyBlock expected = {};
    expected.count = 2;
    expected.slot[0].frame = -1;
    expected.slot[2].frame = 100000;
    expected.slot[3].frame = 100001;
    EXPECT_EQ(std::memcmp(&g_keyBlock, &expected, sizeof expected), 0);
}

TEST_F(KeyBlockTest, InitKeepsTheMaximumFrameWhereTheListStaysUsable) {
    struct Case {
        int32_t reported;
        int32_t lastKey;
    };
    // A single-frame clip (0) or no frame at all still gets two distinct
    // keys; the largest maximum leaves room for the end sentinel.
    const Case cases[] = {{1, 1}, {0, 1}, {-7, 1}, {INT32_MIN, 1}, {INT32_MAX, INT32_MAX - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        // InitKeyBlock leaves a block with a nonzero count alone, so without this reset each later
        // case would see the keys of the first.
        ResetModuleState();
        InitKeyBlock(c.reported);
        EXPECT_EQ(g_keyBlock.count, 2);
        EXPECT_EQ(g_keyBlock.slot[1].frame, 0);
        EXPECT_EQ(g_keyBlock.slot[2].frame, c.lastKey);
        EXPECT_EQ(g_keyBlock.slot[3].frame, c.lastKey + 1);
        EXPECT_TRUE(KeyListIsWellFormed(g_keyBlock));
    }
}

TEST_F(KeyBlockTest, InitLeavesABlockWithKeysByteForByte) {
    // Counts outside the usable range are here too: InitKeyBlock must not replace even a malformed
    // list.
    for (int32_t count : {5, 1, -3, 11, INT32_MIN}) {
        SCOPED_TRACE(count);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&g_keyBlock);
        for (size_t i = 0; i < sizeof g_keyBlock; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        // Set after the pattern, which overwrites the count along with everything else.
        g_keyBlock.count = count;
        KeyBlock before;
        std::memcpy(&before, &g_keyBlock, sizeof before);
        InitKeyBlock(500);
        EXPECT_EQ(std::memcmp(&g_keyBlock, &before, sizeof before), 0);
    }
}

TEST_F(KeyBlockTest, FreshListCropsNoFrame) {
    InitKeyBlock(1000);
    for (int32_t f : {INT32_MIN, -1, 0, 1, 500, 999, 1000, 1001, INT32_MAX}) {
        SCOPED_TRACE(f);
        ExpectNoCrop(InterpolateCrop(f));
    }
}

TEST_F(KeyBlockTest, EdgesMoveLinearlyBetweenKeys) {
    SetKeys({Key(0), Key(100, 10, 50)}, 1001);
    // Halfway between 0 and 10.5: (0 * 50 + 10.5 * 50) / 100 = 5.25.
    EXPECT_EQ(InterpolateCrop(50).left, 5.25);
    EXPECT_EQ(InterpolateCrop(100).left, 10.5);
    EXPECT_EQ(InterpolateCrop(0).left, 0.0);
    ExpectNoCrop(InterpolateCrop(101));  // beyond the last key
    ExpectNoCrop(InterpolateCrop(-1));
}

TEST_F(KeyBlockTest, EveryEdgeReadsItsOwnFields) {
    // The order is frame, top, bottom, left, right, then the hundredths in the same edge order.
    // All edge values differ, so a mixed-up field shows. Top at frame 5 is (1.1 * 5 + 11.5 * 5) /
    // 10 = 6.3.
    CropKey a = {0, 1, 2, 3, 4, 10, 20, 30, 40};
    CropKey b = {10, 11, 12, 13, 14, 50, 60, 70, 80};
    SetKeys({a, b}, 11);
    const CropRect c = InterpolateCrop(5);
    auto mid = [](double x, double y) { return (x * 5 + y * 5) / 10; };
    EXPECT_EQ(c.top, mid(1 + 10 * 0.01, 11 + 50 * 0.01));
    EXPECT_EQ(c.bottom, mid(2 + 20 * 0.01, 12 + 60 * 0.01));
    EXPECT_EQ(c.left, mid(3 + 30 * 0.01, 13 + 70 * 0.01));
    EXPECT_EQ(c.right, mid(4 + 40 * 0.01, 14 + 80 * 0.01));
}

TEST_F(KeyBlockTest, HundredthsAreScaledByTheConstantNotDividedBy100) {
    SetKeys({Key(0, 0, 35), Key(2, 0, 35)}, 3);
    const double scaled = 35 * 0.01;
    ASSERT_NE(scaled, 35 / 100.0);  // the case where the two differ
    // Each key is weighted by the distance to the other key, then the sum is divided by the span.
    // With keys on 0 and 2, frame 1 gives weights 1 and 1, frame 0 gives 2 and 0.
    EXPECT_EQ(InterpolateCrop(1).left, (scaled * 1 + scaled * 1) / 2);
    EXPECT_EQ(InterpolateCrop(0).left, (scaled * 2 + scaled * 0) / 2);
}

TEST_F(KeyBlockTest, SegmentIsTheFirstKeyNotBelowTheFrame) {
    SetKeys({Key(0, 0), Key(10, 10), Key(20, 30)}, 21);
    // Frame 10 ends one segment and starts the next; the first key not below it is the second, so
    // the weights are 0 and 10.
    EXPECT_EQ(InterpolateCrop(10).left, 10.0);  // end of the first segment
    EXPECT_EQ(InterpolateCrop(15).left, 20.0);
    EXPECT_EQ(InterpolateCrop(20).left, 30.0);
}

TEST_F(KeyBlockTest, FramesOutsideTheKeysAreNotCroppedEvenIfTheKeysAre) {
    // Both keys crop by 7.03, so a zero result can only come from the frame lying outside 10 to
    // 20.
    SetKeys({Key(10, 7, 3), Key(20, 7, 3)}, 21);
    ExpectNoCrop(InterpolateCrop(9));
    ExpectNoCrop(InterpolateCrop(21));
    EXPECT_GT(InterpolateCrop(10).left, 7.0);
}

TEST_F(KeyBlockTest, IllFormedRestoredListsCropNothingAndStayUntouched) {
    struct Case {
        const char* what;
        int32_t count;
        int32_t frames[4];
    };
    // The frames go into slots 1 to 4. Two keys on one frame would make the span, which is the
    // divisor, zero.
    const Case cases[] = {
        {"not set up", 0, {0, 0, 0, 0}},
        {"one key", 1, {0, 10, 20, 30}},
        {"more than ten keys", 11, {0, 10, 20, 30}},
        {"negative count", -1, {0, 10, 20, 30}},
        {"lowest count", INT32_MIN, {0, 10, 20, 30}},
        {"two keys on one frame", 2, {0, 0, 1, 2}},
        {"frames going back", 3, {0, 50, 20, 60}},
        {"repeated frame", 4, {0, 10, 10, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetModuleState();
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&g_keyBlock);
        for (size_t i = 0; i < sizeof g_keyBlock; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 5);
        g_keyBlock.count = c.count;
        for (int s = 0; s < 4; ++s) {
            g_keyBlock.slot[s + 1].frame = c.frames[s];
            // A nonzero edge in these slots tells a refused list from one that was interpolated to
            // zero.
            g_keyBlock.slot[s + 1].left = 40;
        }
        KeyBlock before;
        std::memcpy(&before, &g_keyBlock, sizeof before);
        for (int32_t f : {INT32_MIN, -1, 0, 5, 10, 20, 25, 30, INT32_MAX}) ExpectNoCrop(InterpolateCrop(f));
        // Looking up a crop must not repair or otherwise write to the block.
        EXPECT_EQ(std::memcmp(&g_keyBlock, &before, sizeof before), 0);
    }
}

TEST_F(KeyBlockTest, ExtremeFramesAndEdgesStayFinite) {
    // The span between these keys is 4294967295, which does not fit in 32 signed bits, so the
    // frame differences need a wider type.
    CropKey a = {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 99, 99};
    CropKey b = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 99, 99};
    SetKeys({a, b}, INT32_MAX);
    for (int32_t f : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX}) {
        SCOPED_TRACE(f);
        const CropRect c = InterpolateCrop(f);
        EXPECT_TRUE(std::isfinite(c.top) && std::isfinite(c.bottom) && std::isfinite(c.left) &&
                    std::isfinite(c.right));
    }
    // On the first key's frame that key has all the weight, giving 2147483647.99. The tolerance is
    // there because the products, near 9.2e18, exceed what a double holds exactly.
    EXPECT_NEAR(InterpolateCrop(INT32_MIN).left, INT32_MAX + 0.99, 1e-3);
    EXPECT_NEAR(InterpolateCrop(INT32_MAX).left, INT32_MIN + 0.99, 1e-3);
}

}  // namespace
