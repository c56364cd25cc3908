#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "resize/process_frame.h"
#include "resize/resample.h"
#include "resize/tap_table.h"
#include "support/resize_support.h"

namespace {

using namespace resize_test;
using ResamplePassTest = ResizeTest;

AxisPlan& PlanOf(bool rows) { return rows ? g_horizontalPlan : g_verticalPlan; }

void RunPass(bool rows, const Pixel* source, Pixel* destination) {
    if (rows)
        ResampleRows(source, destination);
    else
        ResampleColumns(source, destination);
}

// Pixels a pass may touch, at most: `lines` rows of which the last is only
// `width` long.  A buffer of exactly this size makes any access beyond what
// the pass is allowed to read or write an overrun.
size_t Span(int32_t lines, int32_t width, int32_t stride) {
    return static_cast<size_t>(lines - 1) * static_cast<size_t>(stride) + static_cast<size_t>(width);
}

// Sums, rounding and wrap-around on hand-made two-tap rows: output sample i
// reads source pixels 2i and 2i + 1.
TEST_F(ResamplePassTest, RoundingAndWrapAround) {
    struct Case {
        int32_t w0;
        int16_t c0;
        int32_t w1;
        int16_t c1;
        int16_t expected;
    };
    const Case cases[] = {
        {32768, 1, 0, 0, 1},            // acc 32768: halves round up
        {32768, -1, 0, 0, 0},           // acc -32768 rounds up to 0
        {32767, 1, 0, 0, 0},
        {65535, -100, 0, 0, -100},
        {65536, 32767, 0, 0, 32767},
        {65536, -32768, 0, 0, -32768},
        {-65536, 5, 0, 0, -5},          // a negative weight
        {65536, 20000, 65536, 20000, -25536},   // 40000 keeps its low 16 bits
        {65536, -20000, 65536, -20000, 25536},  // so does -40000
        {131072, 30000, 0, 0, -5536},           // the product leaves int32: wraps
        {65536, 30000, 65536, 30000, -5536},    // the sum leaves int32: wraps
        {INT32_MIN, 1, 0, 0, -32768},
        {INT32_MAX, 2, 0, 0, 0},                // 2^32 - 2 wraps to -2
    };
    const int32_t n = static_cast<int32_t>(sizeof cases / sizeof cases[0]);
    for (bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        AxisPlan& plan = PlanOf(rows);
        plan = AxisPlan{};
        plan.sourceLength = 2 * n;
        plan.targetLength = n;
        plan.taps = 2;
        // Rows: one line of 2n pixels.  Columns: one column of 2n lines.
        plan.columns = rows ? n : 1;
        plan.lines = rows ? 1 : n;
        plan.stride = rows ? 2 * n : 1;
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        PixelBuffer source(static_cast<size_t>(2 * n));
        for (int32_t i = 0; i < n; ++i) {
            plan.table.firsts[i] = 2 * i;
            plan.table.weights[2 * i] = cases[i].w0;
            plan.table.weights[2 * i + 1] = cases[i].w1;
            source[2 * i] = Pixel{{cases[i].c0, cases[i].c0, cases[i].c0}};
            source[2 * i + 1] = Pixel{{cases[i].c1, cases[i].c1, cases[i].c1}};
        }
        FindTapRuns(plan);
        PixelBuffer destination(static_cast<size_t>(n));
        RunPass(rows, source.data(), destination.data());
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(destination[i].c[k], cases[i].expected) << "case " << i << " component " << k;
        EXPECT_TRUE(destination.Intact());
    }
}

// Both passes against the plain sum over every tap, on noise of the full
// 16-bit range and plans of every kind; the buffers are exactly as large as
// the pass may touch, so reading a tap beyond the source is an overrun.
TEST_F(ResamplePassTest, PassesMatchThePlainSumOverEveryTap) {
    XorShift rng(20240611u);
    for (int c = 0; c < 60; ++c) {
        const bool rows = c % 2 == 0;
        const int32_t source = rng.In(1, 90);
        const int32_t target = rng.In(1, 130);
        const double nearEdge = rng.In(0, source * 30) * 0.01;
        const double farEdge = rng.In(0, source * 30) * 0.01;
        // The column pass works in blocks of 64 pixels: lines below, at and
        // beyond one block, whole or not.
        const int32_t columns = rows ? target : (c % 6 == 1 ? 64 * rng.In(1, 3) : rng.In(1, 700));
        const int32_t lines = rows ? rng.In(1, 6) : target;
        const int32_t stride = std::max(rows ? std::max(source, target) : columns, 1) + rng.In(0, 3);
        SCOPED_TRACE(testing::Message() << (rows ? "rows " : "columns ") << source << " -> " << target
                                        << " crop " << nearEdge << "/" << farEdge << " columns "
                                        << columns << " lines " << lines << " stride " << stride);
        AxisPlan& plan = PlanOf(rows);
        PlanAxis(plan, source, target, nearEdge, farEdge, columns, lines, stride);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);

        PixelBuffer in(rows ? Span(lines, source, stride) : Span(source, columns, stride));
        in.Fill(rng);
        PixelBuffer out(Span(lines, columns, stride));
        PixelBuffer expected(out.size());
        out.Fill(rng);
        std::copy(out.data(), out.data() + out.size(), expected.data());
        RunPass(rows, in.data(), out.data());
        ReferencePass(plan, rows, in.data(), expected.data());
        ASSERT_TRUE(out.SameAs(expected));
        ASSERT_TRUE(out.Intact());
        ASSERT_TRUE(in.Intact());
    }
}

TEST_F(ResamplePassTest, OnlyTheFirstColumnsOfTheFirstLinesAreWritten) {
    const int32_t stride = 64;
    const int32_t bufferRows = 32;
    for (bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        AxisPlan& plan = PlanOf(rows);
        // Rows: 20 lines of 50 -> 37 pixels.  Columns: 37 columns, 20 -> 29 lines.
        if (rows)
            PlanAxis(plan, 50, 37, 1.5, 0.0, 37, 20, stride);
        else
            PlanAxis(plan, 20, 29, 0.0, 2.25, 37, 29, stride);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        XorShift rng(7u);
        PixelBuffer in(static_cast<size_t>(stride) * bufferRows);
        PixelBuffer out(in.size());
        PixelBuffer before(in.size());
        in.Fill(rng, 0x0FFF);
        out.Fill(rng);
        std::copy(out.data(), out.data() + out.size(), before.data());
        RunPass(rows, in.data(), out.data());
        int32_t written = 0;
        for (int32_t y = 0; y < bufferRows; ++y)
            for (int32_t x = 0; x < stride; ++x) {
                const size_t at = static_cast<size_t>(y) * stride + x;
                if (y < plan.lines && x < plan.columns)
                    written += !PixelBuffer::Same(out[at], before[at]);
                else
                    ASSERT_TRUE(PixelBuffer::Same(out[at], before[at])) << x << "," << y;
            }
        EXPECT_GT(written, plan.lines * plan.columns * 9 / 10);
    }
}

// Enlarging a step rings on both sides; nothing clamps the overshoot.
TEST_F(ResamplePassTest, SharpEdgeRingsBeyondTheSourceRange) {
    AxisPlan& plan = g_horizontalPlan;
    PlanAxis(plan, 20, 60, 0.0, 0.0, 60, 1, 60);
    ScopedTable table(plan);
    ASSERT_TRUE(table.ok);
    BuildTapTable(plan);
    PixelBuffer in(20);
    for (int32_t x = 0; x < 20; ++x) {
        const int16_t v = x < 10 ? 0 : 1000;
        in[x] = Pixel{{v, v, v}};
    }
    PixelBuffer out(60);
    ResampleRows(in.data(), out.data());
    int16_t low = 0, high = 0;
    for (int32_t x = 0; x < 60; ++x) {
        low = std::min(low, out[x].c[0]);
        high = std::max(high, out[x].c[0]);
    }
    EXPECT_LT(low, -10);
    EXPECT_GT(high, 1010);
}

}  // namespace
