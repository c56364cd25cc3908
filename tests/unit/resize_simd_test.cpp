// Every vector level against the plain passes, byte for byte.
//
// The cases are random but reproducible: geometry from a fixed xorshift
// sequence, components over the whole int16 range so that sums wrap, tables
// both as the builder makes them and with arbitrary int32 weights.  Buffers
// are exactly as large as a pass may touch, so an overrun is caught by
// AddressSanitizer natively and by the guard zones under Wine.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resize/process_frame.h"
#include "resize/resample.h"
#include "resize/simd_level.h"
#include "resize/tap_table.h"
#include "resize/x86/kernels.h"
#include "simhost/sim_host.h"
#include "host/filter_table.h"
#include "support/resize_support.h"

namespace {

using namespace resize_test;

// Whether this build has a kernel of its own for the level; the checks that
// a level really ran apply to those.
bool HasRowKernel(SimdLevel level) {
    const PassKernel kernels[kSimdLevelCount] = DRAVIK_ROW_KERNELS;
    return kernels[level] != nullptr;
}
bool HasColumnKernel(SimdLevel level) {
    const PassKernel kernels[kSimdLevelCount] = DRAVIK_COLUMN_KERNELS;
    return kernels[level] != nullptr;
}

// Runs each case at the level under test and puts the default back after.
class SimdLevelTest : public ResizeTest, public ::testing::WithParamInterface<SimdLevel> {
protected:
    void SetUp() override {
        ResizeTest::SetUp();
        saved_ = ActiveSimdLevel();
        if (!SimdLevelSupported(GetParam()))
            GTEST_SKIP() << "this processor lacks " << SimdLevelName(GetParam());
        ASSERT_TRUE(ForceSimdLevel(GetParam()));
    }
    void TearDown() override {
        ForceSimdLevel(saved_);
        ResizeTest::TearDown();
    }
    SimdLevel saved_ = kSimdPlain;
};

// Pixels a pass may touch at most: `lines` rows of which the last is only
// `width` long.
size_t Span(int32_t lines, int32_t width, int32_t stride) {
    return static_cast<size_t>(lines - 1) * static_cast<size_t>(stride) + static_cast<size_t>(width);
}

// One pass of `plan` (its table built) through the dispatcher and through the
// plain code, on the same random source; the destinations must agree in every
// byte, including what neither may write.  The source and the destination
// start sourceSkew and destinationSkew pixels into their buffers.
void ExpectSameAsPlain(AxisPlan& plan, bool rows, XorShift& rng, int32_t sourceSkew = 0,
                       int32_t destinationSkew = 0) {
    const int32_t sourceLines = rows ? plan.lines : plan.sourceLength;
    const int32_t sourceWidth = rows ? plan.sourceLength : plan.columns;
    PixelBuffer source(sourceSkew + Span(sourceLines, sourceWidth, plan.stride));
    source.Fill(rng);
    PixelBuffer fast(destinationSkew + Span(plan.lines, plan.columns, plan.stride));
    fast.Fill(rng);
    PixelBuffer plain = fast;
    const Pixel* in = source.data() + sourceSkew;

    AxisPlan& slot = rows ? g_horizontalPlan : g_verticalPlan;
    slot = plan;
    if (rows) {
        ResampleRows(in, fast.data() + destinationSkew);
        ResampleRowsPlain(plan, in, plain.data() + destinationSkew);
    } else {
        ResampleColumns(in, fast.data() + destinationSkew);
        ResampleColumnsPlain(plan, in, plain.data() + destinationSkew);
    }
    slot.table = TapTable{};

    const SimdLevel ran = rows ? g_lastRowPassLevel : g_lastColumnPassLevel;
    const bool own = rows ? HasRowKernel(ActiveSimdLevel()) : HasColumnKernel(ActiveSimdLevel());
    // A kernel refused its working memory leaves the pass to the plain code.
    const bool refused = g_allocationLog.failAt != 0 && g_allocationLog.allocations >= g_allocationLog.failAt;
    if (own) {
        EXPECT_EQ(ran, refused ? kSimdPlain : ActiveSimdLevel()) << "the level asked for did not run";
    }
    EXPECT_TRUE(fast.SameAs(plain));
    EXPECT_TRUE(fast.Intact() && source.Intact());
}

// A plan as the frame planner makes it, for a random axis: lengths up to a
// few hundred, crops anywhere from slightly negative edges to a kept length
// of a hundredth of a pixel, and strides above the width.
AxisPlan RandomPlan(XorShift& rng, bool rows) {
    const int32_t source = rng.In(1, 300);
    const int32_t target = rng.In(1, 300);
    double nearEdge = 0.0, farEdge = 0.0;
    switch (rng.In(0, 4)) {
        case 0: break;  // no crop
        case 1:         // a sub-pixel crop somewhere inside
            nearEdge = rng.In(0, source * 50) / 100.0;
            farEdge = rng.In(0, source * 40) / 100.0;
            break;
        case 2:  // kept length below a pixel
            nearEdge = rng.In(0, (source - 1) * 100) / 100.0;
            farEdge = source - nearEdge - rng.In(1, 99) / 100.0;
            break;
        case 3:  // against both edges, a little beyond
            nearEdge = -rng.In(0, 150) / 100.0;
            farEdge = -rng.In(0, 150) / 100.0;
            break;
        default:  // against the far edge only
            nearEdge = rng.In(0, source * 90) / 100.0;
            farEdge = 0.0;
            break;
    }
    const int32_t columns = rows ? target : rng.In(1, 200);
    const int32_t lines = rows ? rng.In(1, 40) : target;
    const int32_t width = rows ? (source > target ? source : target) : columns;
    const int32_t stride = width + (rng.In(0, 3) == 0 ? rng.In(1, 9) : 0);
    AxisPlan plan = {};
    PlanAxis(plan, source, target, nearEdge, farEdge, columns, lines, stride);
    return plan;
}

TEST_P(SimdLevelTest, PassesMatchPlainOnRandomPlans) {
    XorShift rng(0xC0FFEE ^ static_cast<uint32_t>(GetParam()));
    for (int i = 0; i < 400; ++i) {
        const bool rows = (i & 1) == 0;
        AxisPlan plan = RandomPlan(rng, rows);
        SCOPED_TRACE(std::string(rows ? "rows" : "columns") + " case " + std::to_string(i) +
                     ": source " + std::to_string(plan.sourceLength) + " target " +
                     std::to_string(plan.targetLength) + " taps " + std::to_string(plan.taps) +
                     " stride " + std::to_string(plan.stride));
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        ExpectSameAsPlain(plan, rows, rng);
        if (HasFatalFailure() || HasFailure()) return;
    }
}

// Tables no builder would make: any tap count from 1 to a few hundred, any
// int32 weight (the 16-bit halves of the vector code see every pattern,
// including 0x8000 and the extremes), runs starting anywhere.  The passes
// rely only on what the builder guarantees: taps at or beyond the source
// length weigh nothing.
TEST_P(SimdLevelTest, PassesMatchPlainOnArbitraryWeights) {
    XorShift rng(0xBADC0DE ^ static_cast<uint32_t>(GetParam()));
    const int32_t specials[] = {0, 1, -1, 32767, 32768, -32768, -32769, 65535, 65536, -65536,
                                98303, 98304, -98304, INT32_MAX, INT32_MIN, 0x7FFF8000, 0x00018000};
    for (int i = 0; i < 300; ++i) {
        const bool rows = (i & 1) == 0;
        AxisPlan plan = {};
        plan.sourceLength = rng.In(1, 320);
        plan.targetLength = rng.In(1, 120);
        plan.taps = i < 40 ? 1 + i : rng.In(1, 320);
        plan.columns = rows ? plan.targetLength : rng.In(1, 150);
        plan.lines = rows ? rng.In(1, 20) : plan.targetLength;
        const int32_t width = rows ? (plan.sourceLength > plan.columns ? plan.sourceLength : plan.columns)
                                   : plan.columns;
        plan.stride = width + rng.In(0, 2) * rng.In(1, 7);
        SCOPED_TRACE(std::string(rows ? "rows" : "columns") + " case " + std::to_string(i) +
                     ": taps " + std::to_string(plan.taps));
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        for (int32_t row = 0; row < plan.targetLength; ++row) {
            const int32_t first = rng.In(0, plan.sourceLength - 1);
            plan.table.firsts[row] = first;
            for (int32_t t = 0; t < plan.taps; ++t) {
                const size_t at = static_cast<size_t>(row) * plan.taps + t;
                const int32_t s = first + t;
                int32_t w = 0;
                switch (rng.In(0, 3)) {
                    case 0: w = static_cast<int32_t>(rng.Next()); break;
                    case 1: w = specials[rng.In(0, sizeof specials / sizeof specials[0] - 1)]; break;
                    case 2: w = rng.In(-70000, 70000); break;
                    default: w = 0; break;
                }
                plan.table.weights[at] = s < plan.sourceLength ? w : 0;
            }
        }
        FindTapRuns(plan);
        ExpectSameAsPlain(plan, rows, rng);
        if (HasFatalFailure() || HasFailure()) return;
    }
}

// Shrinking row tables of few taps, every weight without a high half: the
// AVX-512 kernel for halvings runs these with windows of one vector and of
// two, 1 to 4 pairs, over line counts either side of its pairs of lines and
// widths either side of its vectors of 5 pixels, the source and the
// destination at skews of 0 to 31 pixels from a 64-byte boundary.
TEST_P(SimdLevelTest, RowPassOnFewTapsWithoutHighHalves) {
    XorShift rng(0xF3A7 ^ static_cast<uint32_t>(GetParam()));
    struct Case {
        int32_t taps, step, columns, lines;  // step: source pixels between outputs' runs
    };
    const Case cases[] = {{1, 2, 5, 2},  {2, 2, 11, 3}, {3, 1, 6, 16},  {4, 2, 23, 17}, {5, 3, 16, 1},
                          {6, 2, 4, 5},  {7, 2, 31, 2}, {8, 2, 10, 33}, {2, 5, 9, 4},   {4, 4, 26, 7}};
    for (const Case& c : cases) {
        AxisPlan plan = {};
        plan.columns = plan.targetLength = c.columns;
        plan.sourceLength = c.step * c.columns + c.taps;
        plan.taps = c.taps;
        plan.lines = c.lines;
        plan.stride = plan.sourceLength + rng.In(0, 3);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        for (int32_t j = 0; j < plan.targetLength; ++j) {
            plan.table.firsts[j] = c.step * j;
            for (int32_t t = 0; t < plan.taps; ++t)
                plan.table.weights[static_cast<size_t>(j) * plan.taps + t] = rng.In(-32768, 32767);
        }
        FindTapRuns(plan);
        for (int32_t sourceSkew : {0, 1, 5, 13, 31}) {
            const int32_t destinationSkew = (sourceSkew * 7) % 32;
            SCOPED_TRACE("taps " + std::to_string(c.taps) + ", columns " + std::to_string(c.columns) + ", lines " +
                         std::to_string(c.lines) + ", skews " + std::to_string(sourceSkew) + " / " +
                         std::to_string(destinationSkew));
            ExpectSameAsPlain(plan, true, rng, sourceSkew, destinationSkew);
            if (HasFailure()) break;
        }
        if (HasFailure()) return;
    }
}

// The column pass at every line length up to a few vector blocks and around
// the larger block sizes (3 * columns components: whole blocks, an
// overlapping or masked last block, a line shorter than one vector; up to
// 32 pixels every remainder of a 32-component vector occurs), with runs of
// every length from 0 to 7 (odd and even pair counts), weights with and
// without a high half, and lines from the first to the last source line.
TEST_P(SimdLevelTest, ColumnPassAtLineLengthsAroundTheBlocks) {
    XorShift rng(0x5EED ^ static_cast<uint32_t>(GetParam()));
    std::vector<int32_t> widths;
    for (int32_t c = 1; c <= 33; ++c) widths.push_back(c);
    for (int32_t c : {42, 43, 64, 65, 85, 86, 107}) widths.push_back(c);
    const int32_t weights[] = {65536, -65536, 32767, -32768, 32768, 98304, -1, 40000, -70000, 12345};
    for (int32_t columns : widths) {
        SCOPED_TRACE("columns " + std::to_string(columns));
        AxisPlan plan = {};
        plan.sourceLength = 9;
        plan.targetLength = 16;
        plan.taps = 7;
        plan.columns = columns;
        plan.lines = plan.targetLength;
        plan.stride = columns + columns % 3;
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        for (int32_t row = 0; row < plan.targetLength; ++row) {
            const int32_t count = row % 8;  // 0 .. 7 taps carry weight
            const int32_t first = rng.In(0, plan.sourceLength - (count > 0 ? count : 1));
            const int32_t skip = rng.In(0, plan.taps - count);  // zero taps before the run
            plan.table.firsts[row] = first - skip;
            for (int32_t t = 0; t < plan.taps; ++t) {
                const size_t at = static_cast<size_t>(row) * plan.taps + t;
                const bool inRun = t >= skip && t < skip + count;
                plan.table.weights[at] = inRun ? weights[rng.In(0, 9)] : 0;
            }
        }
        FindTapRuns(plan);
        ExpectSameAsPlain(plan, false, rng);
        if (HasFailure()) return;
    }
}

// Pairs of output lines over one window of source lines, of every shape the
// column kernels tell apart: windows of 2 to 16 lines (1 to 8 pairs, an odd
// line or not), a few of 33 to 40 (more pairs than the 32-bit build's
// written-out twin loop takes), with no weight with a high half, with high
// halves of 1 on one line or two on each, and with one high half of another
// value.  Each
// pair of lines shares the window, each line with weights of its own.  A
// short output, and one of a few megabytes on a stride of a multiple of 32
// pixels (both lines of a pair stored past the cache).
TEST_P(SimdLevelTest, ColumnPassOnTwinsOfEveryWindowShape) {
    XorShift rng(0x7F1D ^ static_cast<uint32_t>(GetParam()));
    struct Case {
        int32_t columns, stride, lines;
    };
    for (const Case c : {Case{45, 47, 120}, Case{512, 512, 704}}) {
        SCOPED_TRACE("columns " + std::to_string(c.columns) + ", lines " + std::to_string(c.lines));
        AxisPlan plan = {};
        plan.sourceLength = 40;
        plan.targetLength = c.lines;
        plan.taps = 40;
        plan.columns = c.columns;
        plan.lines = c.lines;
        plan.stride = c.stride;
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        for (int32_t m = 0; 2 * m < plan.targetLength; ++m) {
            const int32_t window = m % 16 < 15 ? 2 + m % 16 : 33 + (m / 16) % 8;  // 2 .. 16 lines, or 33 .. 40
            const int32_t highs = (m / 15) % 4;  // none, 1 on one line, 1 twice on each, another value
            const int32_t first = rng.In(0, plan.sourceLength - window);
            for (int32_t row = 2 * m; row < 2 * m + 2 && row < plan.targetLength; ++row) {
                plan.table.firsts[row] = first;
                for (int32_t t = 0; t < plan.taps; ++t) {
                    // No weight of the window is 0: each line's run covers it whole.
                    int32_t w = t < window ? rng.In(-32768, 32767) : 0;
                    if (w == 0 && t < window) w = 1;
                    const bool second = row == 2 * m + 1;
                    if (t == window / 2 && (highs == 2 || (highs == 1 && !second))) w = rng.In(32768, 98303);
                    if (t == (window / 2 + 1) % window && highs == 2) w = 65536;
                    if (t == window / 2 && highs == 3 && second) w = rng.In(0, 1) != 0 ? 98304 : -70000;
                    plan.table.weights[static_cast<size_t>(row) * plan.taps + t] = w;
                }
            }
        }
        FindTapRuns(plan);
        ExpectSameAsPlain(plan, false, rng);
        if (HasFailure()) return;
    }
}

// An output frame of a few megabytes, which the column kernels store past
// the cache: with a stride of an odd number of pixels the lines start at
// every even offset from a vector boundary, and a line holds a head before
// its first boundary, aligned blocks and an overlapping tail.  A stride of
// a multiple of 32 pixels puts every line at the same offset, the one case
// where the kernels also stream two lines computed together.  Lines of
// over 2048 components are computed in strips across (AVX-512), the last
// one short or long.  Enlarged from 500 lines (6 taps); reduced 1.5- and
// 1.8-fold (9 to 13 taps: lines and twins of 4 to 7 pairs, odd or not); and
// reduced by three, with no weight with a high half: there a twin's blocks
// run in one loop (32-bit AVX-512).  Sources of over 12 MB, where the SSE2
// build takes twins of one vector: reduced 3- to 6-fold (windows of up to
// 16 pairs in the written-out pair loop, and longer), and reduced 1.25-
// to 2.3-fold (windows of 5 to 8 pairs, odd or not, each a kernel of its
// own in the run of a twin's whole blocks, streamed or not).
TEST_P(SimdLevelTest, LargeColumnPassMatchesPlain) {
    XorShift rng(0xB16F);
    struct Case {
        int32_t columns, stride, sourceLines;  // 0: three times the lines
        int32_t lines = 0;                     // 0: 5 million values
    };
    for (const Case c : {Case{503, 505, 500}, Case{48, 51, 500}, Case{500, 512, 500}, Case{704, 704, 500},
                         Case{1001, 1004, 500}, Case{500, 512, 2500}, Case{1001, 1004, 1500}, Case{500, 512, 0},
                         Case{501, 503, 0}, Case{1400, 1403, 2000}, Case{1500, 1504, 0}, Case{1200, 1200, 4000},
                         Case{640, 643, 3300, 2640}, Case{640, 640, 3300, 2062}, Case{640, 643, 3300, 1850},
                         Case{640, 640, 3300, 1650}, Case{641, 643, 3300, 1435}}) {
        SCOPED_TRACE("columns " + std::to_string(c.columns) + ", stride " + std::to_string(c.stride) +
                     ", source lines " + std::to_string(c.sourceLines) + ", lines " + std::to_string(c.lines));
        AxisPlan plan = {};
        const int32_t lines = c.lines != 0 ? c.lines : 5000000 / (6 * c.columns);
        const int32_t sourceLines = c.sourceLines != 0 ? c.sourceLines : 3 * lines;
        PlanAxis(plan, sourceLines, lines, 0.3, 0.2, c.columns, lines, c.stride);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        ExpectSameAsPlain(plan, false, rng);
    }
}

// The column kernels place a line's blocks by where its source line sits
// against the vector boundaries, and stream the output only where it is on
// a boundary there too.  Here the source and the destination start at skews
// of 0 .. 31 pixels (a pixel is 6 bytes: every even offset from a 64-byte
// boundary), for short outputs and for outputs of a few megabytes (stored
// past the cache), with strides that keep every line at one offset and
// strides that do not; reduced, and enlarged (which the SSE2 and AVX2
// kernels compute from source lines interleaved into their working memory,
// their vectors placed by the output's offset).
TEST_P(SimdLevelTest, ColumnPassAtEveryBufferAlignment) {
    XorShift rng(0xA11C);
    struct Case {
        int32_t columns, stride, lines, sourceLines;
        std::vector<int32_t> skews;
    };
    std::vector<int32_t> every;
    for (int32_t s = 0; s < 32; ++s) every.push_back(s);
    const Case cases[] = {{45, 64, 30, 45, every},           {45, 47, 30, 45, every},
                          {6, 9, 12, 18, every},             {512, 512, 700, 1050, {0, 5, 11}},
                          {509, 515, 700, 1050, {0, 5, 11}}, {45, 47, 30, 13, every},
                          {6, 9, 12, 5, every},              {512, 512, 700, 311, {0, 5, 11}},
                          {509, 515, 700, 311, {0, 5, 11}}};
    for (const Case& c : cases) {
        AxisPlan plan = {};
        PlanAxis(plan, c.sourceLines, c.lines, 0.3, 0.2, c.columns, c.lines, c.stride);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        for (int32_t sourceSkew : c.skews) {
            for (int32_t destinationSkew : {0, 1, 16}) {
                SCOPED_TRACE("columns " + std::to_string(c.columns) + ", stride " + std::to_string(c.stride) +
                             ", skews " + std::to_string(sourceSkew) + " / " + std::to_string(destinationSkew));
                ExpectSameAsPlain(plan, false, rng, sourceSkew, destinationSkew);
                if (HasFailure()) break;
            }
        }
        if (HasFailure()) return;
    }
}

// The row pass around its blocking: line counts either side of the 8- and
// 16-line blocks, output widths either side of the 8-sample groups, the
// shortest lines (whose last pair is read from a copy), and lines long
// enough to be cut into several chunks, shrunk and enlarged; and exact
// halvings, whose samples repeat the same weights every few pixels (the
// AVX-512 kernel for halvings shares its tables between them), with output
// widths either side of its vectors of 5 pixels.  The AVX-512 kernel for
// other scales works on vectors of 16 values (5 1/3 pixels), two at a time,
// and shares tables 16 pixels apart: 1.4- and 1.5-fold shrinks and 8/3 and
// 2-fold enlargements whose lines end inside a vector, inside a pair of
// them, and on a pair's end (64 outputs: 12 vectors).  And shapes whose runs
// take odd pairs in the transposing kernels (halvings; enlargements by 8/3,
// with 6-tap runs from odd pixels), with lines of both parities, so that the
// last odd pair holds one pixel or two.
TEST_P(SimdLevelTest, RowPassMatchesPlainAroundBlockEdges) {
    struct Case {
        int32_t source, target, lines;
    };
    const Case cases[] = {
        {1, 1, 1},     {1, 9, 17},     {2, 7, 8},      {3, 8, 9},      {4, 16, 15},   {5, 17, 16},
        {6, 3, 33},    {7, 24, 7},     {16, 15, 31},   {17, 9, 32},    {1000, 999, 3},
        {1001, 333, 18}, {2000, 77, 2}, {301, 1200, 17}, {1999, 1999, 1},
        {200, 100, 17}, {101, 50, 5},   {62, 31, 16},   {22, 11, 3},    {642, 321, 9},
        {300, 200, 17}, {91, 64, 16},   {97, 69, 3},    {24, 64, 16},   {45, 120, 9},   {36, 96, 17},
        {11, 21, 5},    {32, 85, 2},    {8, 11, 1},
        {90, 240, 16},  {91, 243, 17},  {201, 100, 16}, {720, 1920, 3},
    };
    XorShift rng(0x5EED);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target) + ", " +
                     std::to_string(c.lines) + " lines");
        const int32_t width = c.source > c.target ? c.source : c.target;
        for (int32_t extra : {0, 3}) {
            AxisPlan plan = {};
            PlanAxis(plan, c.source, c.target, extra * 0.37, extra * 0.11, c.target, c.lines, width + extra);
            ScopedTable table(plan);
            ASSERT_TRUE(table.ok);
            BuildTapTable(plan);
            ExpectSameAsPlain(plan, true, rng);
        }
    }
}

// Exact halvings, whose pixels away from the line's ends all weigh alike
// (the SSE2 and AVX2 kernel for halvings holds those weights in registers
// and reads the ends' from a table): lines of one chunk of 16 values and of
// segments of 512 pixels, one or several, ending inside a chunk or on its
// end; whole-pixel crops, which move the runs' first pixels to the other
// parity; lines as short as the ends alone (the transposing kernel takes
// those); line counts on and off the 16-line bands; the source and the
// destination at skews from a 64-byte boundary.
TEST_P(SimdLevelTest, RowPassOnExactHalvings) {
    struct Case {
        int32_t source, target, lines;
        double nearEdge, farEdge;
    };
    const Case cases[] = {{32, 16, 3, 0, 0},     {38, 16, 2, 3, 3},        {64, 32, 17, 0, 0},
                          {202, 100, 5, 1, 1},   {203, 100, 16, 2, 1},     {1030, 512, 2, 3, 3},
                          {1920, 960, 1, 0, 0},  {1545, 771, 3, 1, 2},     {18, 9, 4, 0, 0}};
    XorShift rng(0x4A1F);
    for (const Case& c : cases) {
        AxisPlan plan = {};
        PlanAxis(plan, c.source, c.target, c.nearEdge, c.farEdge, c.target, c.lines, c.source + 1);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        for (int32_t sourceSkew : {0, 1, 7}) {
            SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target) + ", " +
                         std::to_string(c.lines) + " lines, skew " + std::to_string(sourceSkew));
            ExpectSameAsPlain(plan, true, rng, sourceSkew, (sourceSkew * 5) % 11);
            if (HasFailure()) return;
        }
    }
}

// Halvings of hand-made tables whose every pixel weighs alike, for windows
// of 1 to 16 taps (the SSE2 and AVX2 kernel for halvings takes 1 to 8
// steps of a pair, the first 5 steps' weights in registers and the later
// ones' from memory), from even and from odd pixels, the lines ending
// inside a chunk of 16 values and on its end.
TEST_P(SimdLevelTest, RowPassOnHalvingsOfEveryWindow) {
    XorShift rng(0x2A1F ^ static_cast<uint32_t>(GetParam()));
    for (int32_t taps = 1; taps <= 16; ++taps) {
        for (int32_t shift : {0, 1}) {
            for (int32_t columns : {40, 48}) {
                SCOPED_TRACE("taps " + std::to_string(taps) + ", from pixel 2x + " + std::to_string(shift) +
                             ", columns " + std::to_string(columns));
                AxisPlan plan = {};
                plan.columns = plan.targetLength = columns;
                plan.sourceLength = 2 * columns + taps + shift;
                plan.taps = taps;
                plan.lines = 3;
                plan.stride = plan.sourceLength + 2;
                ScopedTable table(plan);
                ASSERT_TRUE(table.ok);
                std::vector<int32_t> row(static_cast<size_t>(taps));
                for (int32_t& w : row) w = rng.In(-32768, 32767);
                for (int32_t j = 0; j < plan.targetLength; ++j) {
                    plan.table.firsts[j] = 2 * j + shift;
                    for (int32_t t = 0; t < plan.taps; ++t)
                        plan.table.weights[static_cast<size_t>(j) * plan.taps + t] = row[static_cast<size_t>(t)];
                }
                FindTapRuns(plan);
                ExpectSameAsPlain(plan, true, rng, shift, 3 * shift);
                if (HasFailure()) return;
            }
        }
    }
}

// Builder-made runs (neighbouring samples reading neighbouring pixels, as
// the vector kernels that keep a window of the line need) with weights no
// builder makes: the halves and extremes of the vector code's 16-bit split,
// weights of 2 to 4 parts' worth and far beyond, so that some samples split
// their wide weights across slots and others need high halves, with and
// without room to spare.
TEST_P(SimdLevelTest, RowPassMatchesPlainWithWideWeightsOnBuilderRuns) {
    struct Case {
        int32_t source, target, lines;
        int32_t wideEvery;  // one tap in this many is wide
    };
    const Case cases[] = {{90, 64, 17, 9}, {90, 64, 5, 3}, {30, 80, 16, 6}, {30, 80, 3, 2}, {40, 40, 9, 1}};
    const int32_t wide[] = {32767, 32768, -32768, -32769, 65534, 65535, -65536, -65537, 98301, 98302,
                            131068, -131072, 200000, INT32_MAX, INT32_MIN, 0};
    XorShift rng(0x3A1DE);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target) + ", one in " +
                     std::to_string(c.wideEvery));
        const int32_t width = c.source > c.target ? c.source : c.target;
        AxisPlan plan = {};
        PlanAxis(plan, c.source, c.target, 0.3, 0.2, c.target, c.lines, width + 1);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        for (int32_t j = 0; j < plan.targetLength; ++j) {
            const TapRun& run = plan.table.runs[j];
            for (int32_t t = 0; t < run.count; ++t)
                if (rng.In(1, c.wideEvery) == 1)
                    plan.table.weights[static_cast<size_t>(j) * plan.taps + run.tap + t] =
                        wide[rng.In(0, sizeof wide / sizeof wide[0] - 1)];
        }
        ExpectSameAsPlain(plan, true, rng);
        if (HasFailure()) return;
    }
}

// A pass whose kernel cannot have its working memory still gives the same
// bytes, through the plain code, and holds nothing afterwards.
TEST_P(SimdLevelTest, PassWithoutWorkingMemoryFallsBackToPlain) {
    XorShift rng(0xFA11);
    for (bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        AxisPlan plan = {};
        PlanAxis(plan, 90, 41, 1.25, 0.5, rows ? 41 : 60, rows ? 23 : 41, 95);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        LogAllocations(1);
        ExpectSameAsPlain(plan, rows, rng);
        EXPECT_EQ(g_allocationLog.releases, 0);
        LogAllocations();
        ExpectSameAsPlain(plan, rows, rng);
        EXPECT_EQ(g_allocationLog.releases, g_allocationLog.allocations);
    }
}

// Whole frames through the callback: the level under test against the plain
// level, with and without a moving sub-pixel crop, odd sizes, a row capacity
// above the width, a crop keeping less than a pixel, and frames tall enough
// for many bands of the interleaved passes.
TEST_P(SimdLevelTest, FramesMatchPlain) {
    struct Case {
        int32_t width, height, capacity, outWidth, outHeight;
        CropKey second;  // key 2 at frame 20; frame 10 is half-way
    };
    CropKey sub = Key(20, 7, 3, 11, 5);
    sub.topHundredths = 37;
    sub.leftHundredths = 51;
    sub.rightHundredths = 99;
    CropKey tiny = Key(20, 20, 29, 30, 38);  // keeps 1.99 x 1.8 at frame 20
    tiny.bottomHundredths = 20;
    tiny.rightHundredths = 1;
    const Case cases[] = {
        {97, 61, 97, 64, 40, sub},    {64, 48, 70, 131, 77, sub}, {33, 17, 40, 33, 17, Key(20)},
        {5, 3, 9, 17, 11, sub},       {70, 50, 80, 45, 33, tiny}, {1, 1, 3, 3, 2, Key(20)},
        {150, 90, 151, 149, 89, sub},
        // Many bands of the interleaved passes: an output a little shorter
        // than the frame (its lines wait for the row pass to pass them), a
        // tall enlargement (lines below the frame go early), a strong
        // reduction.
        {40, 200, 41, 37, 190, sub},  {30, 70, 30, 29, 230, sub}, {50, 300, 50, 48, 97, Key(20)},
        // Halvings across, exact at frame 20 (a whole pixel cut off each
        // side, and none), by bands of the interleaved passes.
        {130, 70, 131, 64, 35, Key(20, 2, 0, 1, 1)}, {256, 40, 256, 128, 20, Key(20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " +
                     std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight));
        SetTwoKeys(Key(0), c.second);
        SimHost host;
        SimHostInit(host);
        host.tracks[OutWidth] = c.outWidth;
        host.tracks[OutHeight] = c.outHeight;
        const int32_t rows = c.height > c.outHeight ? c.height : c.outHeight;
        g_trackMaximum[OutHeight] = rows;
        const int32_t capacity = c.capacity > c.outWidth ? c.capacity : c.outWidth;
        TestFrame fast(c.width, c.height, capacity, rows, 77, 0xFFFF);
        TestFrame plain(c.width, c.height, capacity, rows, 77, 0xFFFF);
        for (int32_t frame : {10, 20}) {
            fast.ctx.frame = plain.ctx.frame = frame;
            fast.ctx.width = plain.ctx.width = c.width;
            fast.ctx.height = plain.ctx.height = c.height;
            ASSERT_EQ(host.record.processFrame(&host.record, &fast.ctx), 1);
            if (HasRowKernel(GetParam())) {
                EXPECT_EQ(g_lastRowPassLevel, GetParam());
            }
            if (HasColumnKernel(GetParam())) {
                EXPECT_EQ(g_lastColumnPassLevel, GetParam());
            }
            ASSERT_TRUE(ForceSimdLevel(kSimdPlain));
            ASSERT_EQ(host.record.processFrame(&host.record, &plain.ctx), 1);
            ASSERT_TRUE(ForceSimdLevel(GetParam()));
            EXPECT_TRUE(fast.edit.SameAs(plain.edit));
            EXPECT_TRUE(fast.scratch.SameAs(plain.scratch));
            EXPECT_TRUE(fast.edit.Intact() && fast.scratch.Intact());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SimdLevelTest,
                         ::testing::Values(kSimdSse2, kSimdAvx2, kSimdAvx512, kSimdAvx512Vnni),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                             return std::string(SimdLevelName(info.param));
                         });

// The level chosen by default is the highest the processor offers, and a
// level it lacks cannot be forced.
TEST(SimdLevel, DetectionAndForcing) {
    const SimdLevel saved = ActiveSimdLevel();
    // The run held to a level by the environment really runs at it (every
    // level test puts the level it found back); an unknown name or a level
    // the processor lacks is ignored, and the run is at the highest it has.
    if (const char* requested = std::getenv("DRAVIK_SIMD")) {
        int32_t named = -1;
        for (int32_t level = 0; level < kSimdLevelCount; ++level)
            if (std::string(requested) == SimdLevelName(static_cast<SimdLevel>(level))) named = level;
        if (named >= 0 && SimdLevelSupported(static_cast<SimdLevel>(named))) {
            EXPECT_STREQ(SimdLevelName(saved), requested);
        } else {
            EXPECT_EQ(saved, HighestSimdLevel()) << requested << " is ignored here";
        }
    }
    EXPECT_TRUE(SimdLevelSupported(kSimdPlain));
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_GE(HighestSimdLevel(), kSimdSse2);  // every build here assumes SSE2
    // The same answer as the compiler's own detection, which also asks the
    // system what register state it saves.
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl");
    const SimdLevel expected = !__builtin_cpu_supports("avx2")         ? kSimdSse2
                               : !avx512                               ? kSimdAvx2
                               : !__builtin_cpu_supports("avx512vnni") ? kSimdAvx512
                                                                       : kSimdAvx512Vnni;
    EXPECT_EQ(HighestSimdLevel(), expected);
#endif
    for (int32_t level = 0; level < kSimdLevelCount; ++level) {
        const SimdLevel l = static_cast<SimdLevel>(level);
        EXPECT_EQ(ForceSimdLevel(l), level <= HighestSimdLevel()) << SimdLevelName(l);
        EXPECT_EQ(ActiveSimdLevel(), level <= HighestSimdLevel() ? l : HighestSimdLevel());
        ForceSimdLevel(HighestSimdLevel());
    }
    ForceSimdLevel(saved);
}

}  // namespace
