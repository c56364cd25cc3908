#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "host/filter_table.h"
#include "keys/key_block.h"
#include "resize/process_frame.h"
#include "resize/simd_level.h"
#include "resize/tap_table.h"
#include "simhost/sim_host.h"
#include "support/resize_support.h"

namespace {

using namespace resize_test;
using ProcessFrameTest = ResizeTest;

struct Host {
    SimHost sim;
    Host(int32_t outWidth, int32_t outHeight) {
        SimHostInit(sim);
        sim.tracks[OutWidth] = outWidth;
        sim.tracks[OutHeight] = outHeight;
    }
    int Process(FrameContext& ctx) { return sim.record.processFrame(&sim.record, &ctx); }
};

// Processes the frame and holds the outcome against the plain sums: the row
// pass of the input into the scratch buffer, the column pass of that back
// into the edit buffer, everything else as it was, and the record's pointers
// as they came with the output size.
void ExpectReferencePasses(const AxisPlan& rows, const AxisPlan& columns, const TestFrame& frame) {
    PixelBuffer edit = frame.editBefore;
    PixelBuffer scratch = frame.scratchBefore;
    ReferencePass(rows, true, edit.data(), scratch.data());
    ReferencePass(columns, false, scratch.data(), edit.data());
    EXPECT_TRUE(frame.scratch.SameAs(scratch));
    EXPECT_TRUE(frame.edit.SameAs(edit));
}

void ProcessAndCompare(TestFrame& frame, Host& host) {
    const FrameContext original = frame.ctx;
    ASSERT_EQ(host.Process(frame.ctx), 1);
    EXPECT_EQ(frame.ctx.edit, original.edit);
    EXPECT_EQ(frame.ctx.scratch, original.scratch);
    EXPECT_EQ(frame.ctx.width, host.sim.tracks[OutWidth]);
    EXPECT_EQ(frame.ctx.height, host.sim.tracks[OutHeight]);
    EXPECT_EQ(frame.ctx.rowCapacity, original.rowCapacity);
    EXPECT_EQ(frame.ctx.frame, original.frame);
    EXPECT_EQ(g_horizontalPlan.table.block, nullptr);
    EXPECT_EQ(g_verticalPlan.table.block, nullptr);

    FrameContext ctx = original;
    PlanAxes(ctx.frame, &host.sim.record, &ctx);
    ScopedTable rows(g_horizontalPlan);
    ScopedTable columns(g_verticalPlan);
    ASSERT_TRUE(rows.ok && columns.ok);
    BuildTapTable(g_horizontalPlan);
    BuildTapTable(g_verticalPlan);
    ExpectReferencePasses(g_horizontalPlan, g_verticalPlan, frame);
    EXPECT_TRUE(frame.edit.Intact());
    EXPECT_TRUE(frame.scratch.Intact());
}

// Key 1 at frame 0 uncropped, key 2 at frame 200 with left 20.50: frame 100
// of a 640 x 480 video scaled to 320 x 240.
TEST_F(ProcessFrameTest, OneFrameFromEndToEnd) {
    CropKey second = Key(200, 0, 0, 20);
    second.leftHundredths = 50;
    SetTwoKeys(Key(0), second);
    TestFrame frame(640, 480, 640, 480, 1u);
    frame.ctx.frame = 100;
    Host host(320, 240);
    ProcessAndCompare(frame, host);

    const AxisPlan& h = g_horizontalPlan;
    EXPECT_EQ(h.sourceLength, 640);
    EXPECT_EQ(h.targetLength, 320);
    EXPECT_EQ(h.offset, 10.25);
    EXPECT_EQ(h.columns, 320);
    EXPECT_EQ(h.lines, 480);
    EXPECT_EQ(h.stride, 640);
    EXPECT_EQ(h.scale, 320.0 / 629.75);
    EXPECT_EQ(h.filterScale, h.scale);
    EXPECT_DOUBLE_EQ(h.support, 5.90390625);
    EXPECT_EQ(h.taps, 12);
    const AxisPlan& v = g_verticalPlan;
    EXPECT_EQ(v.sourceLength, 480);
    EXPECT_EQ(v.targetLength, 240);
    EXPECT_EQ(v.offset, 0.0);
    EXPECT_EQ(v.columns, 320);
    EXPECT_EQ(v.lines, 240);
    EXPECT_EQ(v.scale, 0.5);
    EXPECT_EQ(v.support, 6.0);
    EXPECT_EQ(v.taps, 13);
}

TEST_F(ProcessFrameTest, TapCountsFollowTheScale) {
    struct Case {
        int32_t width, height;
        bool cropped;
        int32_t horizontalTaps, verticalTaps;
    };
    const Case cases[] = {{640, 480, false, 13, 13}, {160, 120, false, 7, 7}, {640, 480, true, 12, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.cropped ? " cropped" : ""));
        ResetModuleState();
        CropKey second = Key(200, 0, 0, c.cropped ? 20 : 0);
        second.leftHundredths = c.cropped ? 50 : 0;
        SetTwoKeys(Key(0), second);
        Host host(320, 240);
        FrameContext ctx = {};
        ctx.width = c.width;
        ctx.height = c.height;
        ctx.rowCapacity = c.width;
        ctx.frame = 100;
        PlanAxes(ctx.frame, &host.sim.record, &ctx);
        EXPECT_EQ(g_horizontalPlan.taps, c.horizontalTaps);
        EXPECT_EQ(g_verticalPlan.taps, c.verticalTaps);
    }
}

TEST_F(ProcessFrameTest, UncroppedFrameOfTheOutputSizeComesOutUnchanged) {
    // No keys at all crops nothing; full-range noise survives to the bit.
    TestFrame frame(37, 23, 40, 23, 2u, 0xFFFF);
    Host host(37, 23);
    ProcessAndCompare(frame, host);
    for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x)
            ASSERT_TRUE(PixelBuffer::Same(frame.At(frame.edit, x, y), frame.At(frame.editBefore, x, y)))
                << x << "," << y;
}

TEST_F(ProcessFrameTest, WholePixelCropAtItsOwnSizeIsTheRectangle) {
    const CropKey crop = Key(0, 3, 5, 7, 2);
    CropKey later = crop;
    later.frame = 10;
    SetTwoKeys(crop, later);
    TestFrame frame(64, 48, 64, 48, 3u, 0xFFFF);
    Host host(55, 40);
    ProcessAndCompare(frame, host);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 55; ++x)
            ASSERT_TRUE(PixelBuffer::Same(frame.At(frame.edit, x, y), frame.At(frame.editBefore, x + 7, y + 3)))
                << x << "," << y;
}

TEST_F(ProcessFrameTest, HalfPixelCropSamplesHalfWayBetweenNeighbours) {
    CropKey crop = Key(0);
    crop.leftHundredths = 50;
    crop.rightHundredths = 50;
    CropKey later = crop;
    later.frame = 10;
    SetTwoKeys(crop, later);
    TestFrame frame(41, 9, 41, 9, 4u);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 41; ++x) {
            const int16_t v = static_cast<int16_t>(100 * x + y);
            frame.edit[static_cast<size_t>(y) * 41 + x] = Pixel{{v, v, v}};
            frame.editBefore[static_cast<size_t>(y) * 41 + x] = Pixel{{v, v, v}};
        }
    Host host(40, 9);
    ProcessAndCompare(frame, host);
    ASSERT_EQ(g_horizontalPlan.scale, 1.0);
    ASSERT_EQ(g_horizontalPlan.offset, 0.5);

    // In every row of the table the two heaviest equal weights sit on the
    // neighbours i and i + 1.
    ScopedTable table(g_horizontalPlan);
    ASSERT_TRUE(table.ok);
    BuildTapTable(g_horizontalPlan);
    for (int32_t i = 0; i < 40; ++i) {
        int32_t heaviest = 0;
        for (int32_t t = 1; t < g_horizontalPlan.taps; ++t)
            if (table.Weight(i, t) > table.Weight(i, heaviest)) heaviest = t;
        EXPECT_EQ(table.Index(i, heaviest), i) << i;
        EXPECT_EQ(table.Weight(i, heaviest + 1), table.Weight(i, heaviest)) << i;
    }
    // Away from the ends, where the kernel is whole, a ramp lands half-way.
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 3; x < 37; ++x)
            EXPECT_NEAR(frame.At(frame.edit, x, y).c[0], 100 * x + 50 + y, 1) << x << "," << y;
}

TEST_F(ProcessFrameTest, CropThatKeepsNothingIsNotApplied) {
    struct Case {
        double nearEdge, farEdge;
        bool applied;
        int32_t taps;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 640 pixels to 320: 13 taps uncropped, 12 when 629.75 are kept, 7 for
    // any enlargement, down to a fraction of a pixel; edges beyond the frame
    // widen the kept length.
    const Case cases[] = {
        {10.25, 0.0, true, 12},  {320.0, 319.0, true, 7},  {320.0, 319.5, true, 7},
        {639.99, 0.0, true, 7},  {-5.0, 0.0, true, 13},    {0.0, -0.01, true, 13},
        {-700.0, 0.0, true, 26}, {600.0, 50.0, false, 13}, {640.0, 0.0, false, 13},
        {1e308, 1e308, false, 13}, {nan, 0.0, false, 13},  {inf, 0.0, false, 13},
        {0.0, -inf, false, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nearEdge << " / " << c.farEdge);
        AxisPlan plan = {};
        PlanAxis(plan, 640, 320, c.nearEdge, c.farEdge, 320, 480, 640);
        const double kept = c.applied ? 640.0 - (c.farEdge + c.nearEdge) : 640.0;
        EXPECT_EQ(plan.offset, c.applied ? c.nearEdge : 0.0);
        EXPECT_EQ(plan.scale, 320.0 / kept);
        EXPECT_EQ(plan.taps, c.taps);
    }
    // A kernel wider than the source gets as many taps as the source has
    // pixels, even where its own width would not fit an int32 (the table's
    // size cap then refuses it); a count that does not fit is refused rather
    // than wrapped.
    AxisPlan plan = {};
    PlanAxis(plan, INT32_MAX, 1, 0.0, 0.0, 1, 1, INT32_MAX);
    EXPECT_EQ(plan.taps, INT32_MAX);
    EXPECT_FALSE(AllocateTapTable(plan));
    PlanAxis(plan, 640, 0, 0.0, 0.0, 0, 1, 640);
    EXPECT_EQ(plan.taps, 0);
}

// A restored project can hold edges far beyond the frame.  No row of such a
// crop has weight past the source's last pixel, so the tables get no more
// taps than the frame has pixels along the axis, and the frame comes out as
// the full kernel width gives it: here against tables of all 1012 (and 1512)
// taps the width asks for.  Far enough out (2,500,000 pixels, where the full
// width would be 5 million taps a sample), what the frame asks of the heap
// still follows the frame's size.
TEST_F(ProcessFrameTest, CropFarBeyondTheFrameNeedsNoMoreTapsThanTheFrameHas) {
    const auto fullWidth = [](AxisPlan plan) {
        plan.taps = static_cast<int32_t>(1.0 - std::trunc(-2.0 * plan.support));
        return plan;
    };
    {
        CropKey far = Key(0, -1000, -1000, -1000, -1000);
        far.topHundredths = 25;
        far.rightHundredths = 75;
        CropKey later = far;
        later.frame = 10;
        SetTwoKeys(far, later);
        TestFrame frame(24, 16, 24, 16, 12u);
        frame.ctx.frame = 4;
        Host host(12, 8);
        ProcessAndCompare(frame, host);
        EXPECT_EQ(g_horizontalPlan.taps, 24);
        EXPECT_EQ(g_verticalPlan.taps, 16);

        AxisPlan rows = fullWidth(g_horizontalPlan), columns = fullWidth(g_verticalPlan);
        EXPECT_EQ(rows.taps, 1012);
        EXPECT_EQ(columns.taps, 1512);
        ScopedTable rowTable(rows), columnTable(columns);
        ASSERT_TRUE(rowTable.ok && columnTable.ok);
        BuildTapTableDirect(rows);
        BuildTapTableDirect(columns);
        ExpectReferencePasses(rows, columns, frame);
    }
    {
        const CropKey far = Key(0, -2500000, -2500000, -2500000, -2500000);
        CropKey later = far;
        later.frame = 10;
        SetTwoKeys(far, later);
        TestFrame frame(64, 36, 64, 36, 13u);
        Host host(32, 18);
        LogAllocations();
        ProcessAndCompare(frame, host);
        EXPECT_EQ(g_horizontalPlan.taps, 64);
        EXPECT_EQ(g_verticalPlan.taps, 36);
        // Two tables of 32 x 64 and 18 x 36 taps, with their working memory.
        EXPECT_LT(g_allocationLog.bytesAsked, size_t{128} << 10);
    }
}

// Crops the sliders allow but that keep nothing of the frame give the
// uncropped result on that axis.
TEST_F(ProcessFrameTest, FrameWithAnImpossibleCropIsScaledWhole) {
    TestFrame plain(40, 30, 40, 35, 5u);
    Host host(25, 35);
    ASSERT_EQ(host.Process(plain.ctx), 1);

    const CropKey crops[] = {Key(0, 0, 0, 30, 11), Key(0, 0, 0, 41, 0), Key(0, 0, 0, 20, 20)};
    for (const CropKey& crop : crops) {
        SCOPED_TRACE(crop.left);
        CropKey later = crop;
        later.frame = 10;
        SetTwoKeys(crop, later);
        TestFrame frame(40, 30, 40, 35, 5u);
        ProcessAndCompare(frame, host);
        EXPECT_EQ(g_horizontalPlan.offset, 0.0);
        EXPECT_TRUE(frame.edit.SameAs(plain.edit));
    }
}

// Crops keeping less than a pixel, or reaching beyond the frame, are planned
// as given.  A one-line frame of eight pixels holding a ramp (pixel k is
// 1000 k, its centre at k + 0.5) is cut and scaled along the row; the column
// pass copies its one line.  The expected samples were worked out by hand
// from the kernel's formula:
// - keeping 3.3 .. 3.7 (0.4 px) on 4 samples: scale 10, 7 taps from pixel 0,
//   centres 3.35 .. 3.65 inside pixel 3: a tenth of the ramp's step apart,
//   around pixel 3's 3000;
// - keeping 3.49 .. 3.50 (0.01 px): scale 400, centres 3.49125 .. 3.49875,
//   just below pixel 3's centre, a fortieth of a step apart;
// - edges of -0.5 on both sides (9 px kept, 9 samples): scale 1, sample i
//   centred on the border between pixels i-1 and i, so that inside the
//   frame it is their mean; the samples outside the frame's first and last
//   centre come from the taps the frame has, renormalised.
TEST_F(ProcessFrameTest, SubPixelAndNegativeCropsArePlannedAsGiven) {
    struct Case {
        CropKey key;
        int32_t outWidth;
        double offset, scale;
        std::vector<int16_t> expected;
    };
    CropKey fraction = Key(0, 0, 0, 3, 4);
    fraction.leftHundredths = 30;
    fraction.rightHundredths = 30;
    CropKey hundredth = Key(0, 0, 0, 3, 4);
    hundredth.leftHundredths = 49;
    hundredth.rightHundredths = 50;
    CropKey beyond = Key(0, 0, 0, -1, -1);
    beyond.leftHundredths = 50;
    beyond.rightHundredths = 50;
    const Case cases[] = {
        {fraction, 4, 3.3, 4 / (8 - (4.3 + 3.3)), {2868, 2958, 3042, 3132}},
        {hundredth, 4, 3.49, 4 / (8 - (4.5 + 3.49)), {2993, 2995, 2997, 2999}},
        {beyond, 9, -0.5, 1.0, {-174, 372, 1563, 2500, 3500, 4500, 5437, 6628, 7174}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        CropKey later = c.key;
        later.frame = 10;
        SetTwoKeys(c.key, later);
        TestFrame frame(8, 1, 9, 1, 3u);
        for (int32_t x = 0; x < 8; ++x)
            frame.edit[x] = Pixel{{static_cast<int16_t>(1000 * x), 0, static_cast<int16_t>(-1000 * x)}};
        std::memcpy(frame.editBefore.data(), frame.edit.data(), frame.edit.size() * sizeof(Pixel));
        Host host(c.outWidth, 1);
        ProcessAndCompare(frame, host);
        // The interpolation between the two equal keys may move the last bit.
        EXPECT_NEAR(g_horizontalPlan.offset, c.offset, 1e-12);
        EXPECT_NEAR(g_horizontalPlan.scale, c.scale, 1e-9 * c.scale);
        EXPECT_EQ(g_horizontalPlan.taps, 7);
        for (int32_t x = 0; x < c.outWidth; ++x) {
            EXPECT_EQ(frame.edit[x].c[0], c.expected[x]) << x;
            EXPECT_EQ(frame.edit[x].c[2], -c.expected[x]) << x;
        }
    }
}

// An output the buffers cannot hold, or no output at all, leaves the frame as
// it came and answers 0.  The buffers hold the frame's rows or the host's
// maximum image height (the top of the height slider), whichever is more.
TEST_F(ProcessFrameTest, OutputSizeMustFitTheBuffers) {
    struct Case {
        int32_t outWidth, outHeight, maxHeight;
        bool processed;
    };
    const Case cases[] = {
        {52, 30, 1080, true},  {53, 30, 1080, false}, {0, 30, 1080, false},
        {-4, 30, 1080, false}, {20, 0, 1080, false},  {20, -1, 1080, false},
        {20, 40, 40, true},    {20, 41, 40, false},   {20, 30, 20, true},
        {20, 31, 20, false},   {INT32_MAX, 30, 1080, false}, {20, INT32_MAX, 1080, false},
        {INT32_MIN, INT32_MIN, 1080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outWidth << "x" << c.outHeight << " max " << c.maxHeight);
        ResetModuleState();
        g_trackMaximum[OutHeight] = c.maxHeight;
        const int32_t rows = c.processed ? (c.maxHeight > 30 ? c.maxHeight : 30) : 30;
        TestFrame frame(48, 30, 52, rows, 6u);
        const FrameContext original = frame.ctx;
        Host host(c.outWidth, c.outHeight);
        if (c.processed) {
            ProcessAndCompare(frame, host);
        } else {
            EXPECT_EQ(host.Process(frame.ctx), 0);
            EXPECT_TRUE(frame.Untouched(original));
        }
    }
}

TEST_F(ProcessFrameTest, UnusableFrameIsNotTouched) {
    struct Case {
        int32_t width, height, capacity;
        bool noEdit, noScratch;
    };
    const Case cases[] = {
        {0, 30, 52, false, false},  {48, 0, 52, false, false}, {-1, 30, 52, false, false},
        {48, -7, 52, false, false}, {53, 30, 52, false, false}, {48, 30, 0, false, false},
        {48, 30, -52, false, false}, {48, 30, 52, true, false},  {48, 30, 52, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " capacity " << c.capacity
                                        << (c.noEdit ? " no edit" : "") << (c.noScratch ? " no scratch" : ""));
        TestFrame frame(48, 30, 52, 30, 7u);
        frame.ctx.width = c.width;
        frame.ctx.height = c.height;
        frame.ctx.rowCapacity = c.capacity;
        if (c.noEdit) frame.ctx.edit = nullptr;
        if (c.noScratch) frame.ctx.scratch = nullptr;
        const FrameContext original = frame.ctx;
        Host host(20, 20);
        EXPECT_EQ(host.Process(frame.ctx), 0);
        EXPECT_TRUE(frame.Untouched(original));
    }
}

// Both tables are taken before the first pass: when either cannot be had the
// frame, its pointers and its size stay as they came, and nothing leaks.
// A frame gives back every block of the default heap before it returns: its
// arena is empty between frames, at every level.
TEST_F(ProcessFrameTest, FrameHoldsNoMemoryBetweenCalls) {
    const SimdLevel saved = ActiveSimdLevel();
    for (int32_t level = kSimdPlain; level < kSimdLevelCount; ++level) {
        if (!ForceSimdLevel(static_cast<SimdLevel>(level))) continue;
        SCOPED_TRACE(level);
        TestFrame frame(300, 200, 300, 200, 5u);
        Host host(200, 150);
        EXPECT_EQ(host.Process(frame.ctx), 1);
        EXPECT_EQ(TableArenaBytesInUse(), 0u);
    }
    ForceSimdLevel(saved);
}

TEST_F(ProcessFrameTest, FrameWithoutMemoryIsHandedBackUntouched) {
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        TestFrame frame(64, 48, 64, 48, 8u);
        const FrameContext original = frame.ctx;
        Host host(32, 24);
        LogAllocations(failAt);
        EXPECT_EQ(host.Process(frame.ctx), 0);
        EXPECT_TRUE(frame.Untouched(original));
        EXPECT_EQ(g_allocationLog.allocations, failAt);
        EXPECT_EQ(g_allocationLog.releases, failAt - 1);
        EXPECT_EQ(g_horizontalPlan.table.block, nullptr);
        EXPECT_EQ(g_verticalPlan.table.block, nullptr);
    }
    // Past the two tables, the vector passes may take working memory of
    // their own; without it the plain pass runs and the frame comes out the
    // same.  Every allocation is given back.
    TestFrame reference(64, 48, 64, 48, 8u);
    Host host(32, 24);
    LogAllocations();
    EXPECT_EQ(host.Process(reference.ctx), 1);
    const int allocations = g_allocationLog.allocations;
    EXPECT_GE(allocations, 2);
    EXPECT_EQ(g_allocationLog.releases, allocations);
    for (int failAt = 3; failAt <= allocations; ++failAt) {
        SCOPED_TRACE(failAt);
        TestFrame frame(64, 48, 64, 48, 8u);
        LogAllocations(failAt);
        EXPECT_EQ(host.Process(frame.ctx), 1);
        EXPECT_EQ(g_allocationLog.releases, g_allocationLog.allocations - 1);
        EXPECT_TRUE(frame.edit.SameAs(reference.edit));
        EXPECT_TRUE(frame.scratch.SameAs(reference.scratch));
    }
}

// Whole frames on noise, pinned by hash: the same output natively, 32-bit
// and under Wine.
TEST_F(ProcessFrameTest, GoldenFrames) {
    struct Case {
        int32_t width, height, outWidth, outHeight, frameNumber;
        bool keyed;
        uint64_t hash;
    };
    const Case cases[] = {
        {97, 61, 45, 80, 17, true, 13846840821079113549ull},
        {64, 40, 150, 33, 0, false, 8496348751566370333ull},
        {700, 20, 600, 30, 30, true, 16743465816335423216ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " -> " << c.outWidth << "x"
                                        << c.outHeight);
        ResetModuleState();
        if (c.keyed) {
            CropKey first = Key(0, 2, 0, 3, 0);
            first.leftHundredths = 37;
            CropKey second = Key(50, 0, 7, 0, 11);
            second.bottomHundredths = 50;
            second.rightHundredths = 99;
            SetTwoKeys(first, second);
        }
        const int32_t capacity = c.width > c.outWidth ? c.width : c.outWidth;
        const int32_t rows = c.height > c.outHeight ? c.height : c.outHeight;
        TestFrame frame(c.width, c.height, capacity, rows, 0xC0FFEEu + c.width);
        frame.ctx.frame = c.frameNumber;
        Host host(c.outWidth, c.outHeight);
        ProcessAndCompare(frame, host);
        EXPECT_EQ(HashArea(frame.edit.data(), c.outWidth, c.outHeight, capacity), c.hash);
    }
}

// The horizontal table's weights, hashed when the frame gives it back.
uint64_t g_rowWeightsHash = 0;
void HashRowWeightsAndRelease(void* block) {
    if (block == g_horizontalPlan.table.block) {
        const AxisPlan& p = g_horizontalPlan;
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < static_cast<size_t>(p.taps) * p.targetLength; ++i)
            h = (h ^ static_cast<uint32_t>(p.table.weights[i])) * 1099511628211ull;
        g_rowWeightsHash = h;
    }
    std::free(block);
}

// A host running in other floating-point modes gets the same frame: the
// plan and the kernel are computed in the module's own modes, and the host's
// are back on return.  (Planned in round-toward-zero, this crop's scale and
// 20 of its weights come out otherwise.)
TEST_F(ProcessFrameTest, HostRoundingModesDoNotReachTheFrame) {
    CropKey crop = Key(0, 0, 0, 7, 10);
    crop.leftHundredths = 42;
    crop.rightHundredths = 58;
    CropKey later = crop;
    later.frame = 10;
    SetTwoKeys(crop, later);
    g_tableAllocate = std::malloc;
    g_tableRelease = HashRowWeightsAndRelease;
    Host host(150, 9);
    TestFrame nearest(250, 9, 250, 9, 12u);
    ASSERT_EQ(host.Process(nearest.ctx), 1);
    const uint64_t nearestWeights = g_rowWeightsHash;
    for (int mode : {FE_TOWARDZERO, FE_DOWNWARD, FE_UPWARD}) {
        SCOPED_TRACE(mode);
        TestFrame frame(250, 9, 250, 9, 12u);
        ASSERT_EQ(std::fesetround(mode), 0);
        const int result = host.Process(frame.ctx);
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        ASSERT_EQ(result, 1);
        EXPECT_EQ(after, mode);
        EXPECT_EQ(g_rowWeightsHash, nearestWeights);
        EXPECT_TRUE(frame.edit.SameAs(nearest.edit));
    }
}

}  // namespace
