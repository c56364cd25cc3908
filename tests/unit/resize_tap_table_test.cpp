#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "resize/lanczos.h"
#include "resize/process_frame.h"
#include "resize/tap_table.h"
#include "support/resize_support.h"

namespace {

using namespace resize_test;
using TapTableTest = ResizeTest;

uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// A plan for one axis, uncropped unless edges are given.
AxisPlan Plan(int32_t source, int32_t target, double nearEdge = 0.0, double farEdge = 0.0) {
    AxisPlan plan = {};
    PlanAxis(plan, source, target, nearEdge, farEdge, target, 1, source);
    return plan;
}

TEST(Lanczos3Kernel, PiIsFourTimesTheArcTangentOfOne) {
    EXPECT_EQ(Bits(KernelPi()), 0x400921FB54442D18ull);
}

TEST(Lanczos3Kernel, CentreLobesAndEnds) {
    const double pi = KernelPi();
    // Below the epsilon the quotient would be 0/0 once t * t underflows.
    for (double x : {0.0, -0.0, 1e-200, -1e-17, 2.2e-16}) EXPECT_EQ(Lanczos3(x, pi), 1.0) << x;
    // At and beyond 3 the kernel is exactly 0, not the 1e-33 the formula gives.
    for (double x : {3.0, -3.0, 3.5, 1e300, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(Lanczos3(x, pi), 0.0) << x;
    EXPECT_NE(Lanczos3(std::nextafter(3.0, 0.0), pi), 0.0);
    // 6 / pi^2, -4 / (3 pi^2) and 0.24 / pi^2: one point on each lobe.
    EXPECT_NEAR(Lanczos3(0.5, pi), 0.6079271018540267, 1e-15);
    EXPECT_NEAR(Lanczos3(-1.5, pi), -0.13509491152311703, 1e-15);
    EXPECT_NEAR(Lanczos3(2.5, pi), 0.024317084074161068, 1e-15);
    // Whole distances are zeros of the kernel, up to the rounding of pi.
    for (double x : {1.0, -2.0}) EXPECT_NEAR(Lanczos3(x, pi), 0.0, 1e-15) << x;
    for (int k = 1; k < 800; ++k) {
        const double x = k / 256.0;
        ASSERT_EQ(Bits(Lanczos3(x, pi)), Bits(Lanczos3(-x, pi))) << x;
    }
}

// The table builder trusts the estimate only within these bounds of the
// library's kernel; this build's library is held to them over a sweep of
// arguments: random ones, the neighbourhoods of the kernel's zeros and of
// its ends, and tiny ones.
TEST(Lanczos3Kernel, EstimateStaysWithinItsBoundsOfTheLibrary) {
    const double pi = KernelPi();
    XorShift rng(20240601u);
    double worst = 0.0;
    auto check = [&](double x) {
        const double estimate = Lanczos3Estimate(x, pi);
        const double bound = kKernelRelativeBound * std::fabs(estimate) +
                             (std::fabs(pi * x) >= 1.0 ? kKernelAbsoluteBound : 0.0);
        const double difference = std::fabs(Lanczos3(x, pi) - estimate);
        if (bound > 0.0 && difference / bound > worst) worst = difference / bound;
        return difference <= bound;
    };
    for (int k = 0; k < 1000000; ++k) {
        const uint64_t bits = (static_cast<uint64_t>(rng.Next()) << 21) ^ rng.Next();
        const double x = (static_cast<double>(bits & ((1ull << 53) - 1)) * 0x1p-52 - 1.0) * 3.0;
        ASSERT_TRUE(check(x)) << x;
    }
    for (int zero = -3; zero <= 3; ++zero)
        for (int k = -20000; k <= 20000; ++k) {
            ASSERT_TRUE(check(zero + k * 0x1p-51)) << zero << " " << k;
            ASSERT_TRUE(check(zero + k * 0x1p-33)) << zero << " " << k;
        }
    for (double x = DBL_EPSILON; x < 3.0; x *= 1.001) {
        ASSERT_TRUE(check(x)) << x;
        ASSERT_TRUE(check(-x)) << x;
    }
    // The bounds are meant to be wide: the differences stay far inside.
    EXPECT_LT(worst, 0.1);
}

TEST_F(TapTableTest, ScaleOneRowsCarryTheWholeWeightOnTheirOwnPixel) {
    AxisPlan plan = Plan(20, 20);
    ASSERT_EQ(plan.taps, 7);
    ScopedTable table(plan);
    ASSERT_TRUE(table.ok);
    BuildTapTable(plan);
    for (int32_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Row 0 and 1 start at pixel 0; later rows at i - 2, running past the
        // end of the axis on the last rows.
        const int32_t first = i < 2 ? 0 : i - 2;
        for (int32_t t = 0; t < 7; ++t) {
            EXPECT_EQ(table.Index(i, t), first + t);
            EXPECT_EQ(table.Weight(i, t), first + t == i ? 65536 : 0);
        }
        EXPECT_EQ(plan.table.runs[i].first, i);
        EXPECT_EQ(plan.table.runs[i].count, 1);
    }
}

TEST_F(TapTableTest, HalvingRowIsSymmetricAboutAPixelBorder) {
    AxisPlan plan = Plan(100, 50);
    ASSERT_EQ(plan.taps, 13);
    ASSERT_EQ(plan.support, 6.0);
    ScopedTable table(plan);
    ASSERT_TRUE(table.ok);
    BuildTapTable(plan);
    // Row 10 centres on 21, the border between pixels 20 and 21.
    for (int32_t t = 0; t < 13; ++t) EXPECT_EQ(table.Index(10, t), 15 + t);
    auto weightAt = [&](int32_t pixel) { return table.Weight(10, pixel - 15); };
    const int signs[6] = {+1, +1, -1, -1, +1, +1};  // lobe by lobe, outwards
    for (int32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(weightAt(20 - k), weightAt(21 + k));
        EXPECT_EQ(weightAt(21 + k) > 0 ? 1 : -1, signs[k]);
        if (k > 0) {
            EXPECT_LT(std::abs(weightAt(21 + k)), weightAt(21));
        }
    }
    EXPECT_EQ(weightAt(27), 0);  // |x| = 3.25
}

// Properties of every row of a spread of plans: cropped, enlarged, shrunk,
// down to one pixel.
TEST_F(TapTableTest, RowsAreNormalisedAndNeverWeighPixelsBeyondTheSource) {
    struct Case {
        int32_t source, target;
        double nearEdge, farEdge;
    };
    const Case cases[] = {{640, 320, 10.25, 0.0}, {480, 240, 0.0, 0.0}, {160, 320, 0.0, 0.0},
                          {100, 7, 3.5, 12.01}, {1, 1, 0.0, 0.0},     {1, 9, 0.0, 0.0},
                          {2, 1, 0.0, 0.0},     {37, 37, 0.5, 0.5},   {50, 1920, 20.99, 28.0},
                          {1920, 1, 0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target << " crop " << c.nearEdge
                                        << "/" << c.farEdge);
        AxisPlan plan = Plan(c.source, c.target, c.nearEdge, c.farEdge);
        ScopedTable table(plan);
        ASSERT_TRUE(table.ok);
        BuildTapTable(plan);
        for (int32_t i = 0; i < c.target; ++i) {
            int64_t sum = 0;
            int32_t weighted = 0;
            for (int32_t t = 0; t < plan.taps; ++t) {
                ASSERT_EQ(table.Index(i, t), table.Index(i, 0) + t);
                if (table.Index(i, t) >= c.source) {
                    ASSERT_EQ(table.Weight(i, t), 0);
                }
                sum += table.Weight(i, t);
                weighted += table.Weight(i, t) != 0;
            }
            ASSERT_GE(table.Index(i, 0), 0);
            // Each weight loses less than 1 to truncation.
            ASSERT_LT(std::llabs(sum - 65536), plan.taps) << "row " << i;
            // The run holds exactly the weighted taps, all within the source.
            const TapRun run = plan.table.runs[i];
            ASSERT_GE(run.count, weighted);
            ASSERT_NE(table.Weight(i, run.tap), 0);
            ASSERT_NE(table.Weight(i, run.tap + run.count - 1), 0);
            ASSERT_EQ(run.first, table.Index(i, run.tap));
            ASSERT_LE(run.first + run.count, c.source);
        }
    }
}

TEST_F(TapTableTest, RowWithEveryTapBeyondTheSourceWeighsNothing) {
    // Only a crop larger than the frame could place samples there.
    AxisPlan plan = {};
    plan.sourceLength = 10;
    plan.targetLength = 4;
    plan.offset = 50.0;
    plan.scale = 1.0;
    plan.filterScale = 1.0;
    plan.support = 3.0;
    plan.taps = 7;
    ScopedTable table(plan);
    ASSERT_TRUE(table.ok);
    BuildTapTable(plan);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table.Index(i, 0), 48 + i);
        for (int32_t t = 0; t < 7; ++t) EXPECT_EQ(table.Weight(i, t), 0);
        EXPECT_EQ(plan.table.runs[i].count, 0);
    }
}

// BuildTapTable copies rows of a repeated phase and estimates the rest; the
// tables must be those of the plain tap-by-tap evaluation, bit for bit, on
// plans that repeat phases and plans that do not, with rows clipped at either
// end, rows beyond the source, huge and tiny scales.
TEST_F(TapTableTest, BuildGivesTheDirectTables) {
    struct Case {
        int32_t source, target;
        double offset, kept;  // kept <= 0: the whole source
    };
    const Case cases[] = {
        {640, 320, 0.0, 0.0},      {1080, 720, 0.0, 0.0},    {720, 1920, 0.0, 0.0},
        {480, 1080, 0.0, 0.0},     {3840, 1920, 0.0, 0.0},   {1920, 1280, 45.255, 1819.745},
        {640, 320, 10.25, 629.75}, {7, 50, 0.0, 0.0},        {100, 7, 3.5, 84.49},
        {1, 9, 0.0, 0.0},          {1920, 1, 0.0, 0.0},      {2, 3, 0.4, 1.2},
        {1, 1, 1.5, 1.0},          // one pixel, on a negative lobe: the sum is negative
        {3, 5, 2.2, 3.0},          // rows whose few kept taps sum below 0
        {10, 12, 50.0, 10.0},      // every row beyond the source
        {10, 30, 4.0, 10.0},       // rows running off the far end, then beyond
        {64, 40, -2.5, 20.0},      // a negative edge: the first rows clip at 0
        {5, 19200, 1.0, 0.1},      // 7 taps at scale 192000
        {1920, 3, 0.0, 1e5},       // tiny scale: thousands of taps
        {10, 5, 3e9, 10.0},        // first taps past the int32 range: clamped, beyond the source
        {10, 5, -3e9, 10.0},       // first taps far below 0: clamped to 0
        {1000, 300, 0.0, 0.0},     // three phases in turn, the cycle broken by the clipped rows at each end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target << " offset " << c.offset
                                        << " kept " << c.kept);
        AxisPlan plan = {};
        const double kept = c.kept > 0.0 ? c.kept : c.source;
        plan.sourceLength = c.source;
        plan.targetLength = c.target;
        plan.offset = c.offset;
        plan.scale = c.target / kept;
        plan.filterScale = plan.scale < 1.0 ? plan.scale : 1.0;
        plan.support = 3.0 / plan.filterScale;
        plan.taps = static_cast<int32_t>(1.0 - std::trunc(-2.0 * plan.support));
        AxisPlan direct = plan;
        ScopedTable table(plan);
        ScopedTable directTable(direct);
        ASSERT_TRUE(table.ok && directTable.ok);
        BuildTapTable(plan);
        BuildTapTableDirect(direct);
        const size_t cells = static_cast<size_t>(c.target) * static_cast<size_t>(plan.taps);
        for (size_t k = 0; k < cells; ++k) ASSERT_EQ(plan.table.weights[k], direct.table.weights[k]) << "cell " << k;
        for (int32_t i = 0; i < c.target; ++i) ASSERT_EQ(plan.table.firsts[i], direct.table.firsts[i]) << "row " << i;
        EXPECT_EQ(std::memcmp(plan.table.runs, direct.table.runs, static_cast<size_t>(c.target) * sizeof(TapRun)), 0);
    }
}

// The default heap hands a frame's blocks out of the module's arena, on
// cache lines and without overlap, takes what does not fit from the C heap,
// and starts again from the arena's beginning once every block is back.
TEST_F(TapTableTest, DefaultHeapServesBlocksFromItsArenaAndHoldsNothing) {
    ASSERT_EQ(TableArenaBytesInUse(), 0u);
    unsigned char* a = static_cast<unsigned char*>(g_tableAllocate(100));
    unsigned char* b = static_cast<unsigned char*>(g_tableAllocate(5000));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    EXPECT_GE(b, a + 100);
    std::memset(a, 1, 100);
    std::memset(b, 2, 5000);
    const size_t inUse = TableArenaBytesInUse();
    EXPECT_GE(inUse, 5100u);
    // Far beyond the arena: the C heap's, the arena untouched.
    const size_t large = size_t{16} << 20;
    unsigned char* big = static_cast<unsigned char*>(g_tableAllocate(large));
    ASSERT_NE(big, nullptr);
    big[0] = 3;
    big[large - 1] = 4;
    EXPECT_EQ(TableArenaBytesInUse(), inUse);
    g_tableRelease(big);
    EXPECT_EQ(a[99], 1);
    g_tableRelease(a);
    EXPECT_EQ(TableArenaBytesInUse(), inUse);
    EXPECT_EQ(b[4999], 2);
    g_tableRelease(b);
    EXPECT_EQ(TableArenaBytesInUse(), 0u);
    unsigned char* again = static_cast<unsigned char*>(g_tableAllocate(100));
    EXPECT_EQ(again, a);
    g_tableRelease(again);
    EXPECT_EQ(TableArenaBytesInUse(), 0u);
}

TEST_F(TapTableTest, AllocationRefusesSizesThatDoNotFit) {
    struct Case {
        int32_t target, taps;
        bool fits;
    };
    const Case cases[] = {
        {1920, 7, true},        {1, 1, true},          {0, 7, false},
        {7, 0, false},          {-1, 7, false},        {7, INT32_MIN, false},
        {1 << 16, 1 << 16, false},  // 2^32 cells: wraps a 32-bit size
        {INT32_MAX, INT32_MAX, false},
        {1, INT32_MAX, false},  // the row of doubles alone is 16 GB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " x " << c.taps);
        LogAllocations();
        AxisPlan plan = {};
        plan.targetLength = c.target;
        plan.taps = c.taps;
        EXPECT_EQ(AllocateTapTable(plan), c.fits);
        EXPECT_EQ(g_allocationLog.allocations, c.fits ? 1 : 0);
        EXPECT_EQ(plan.table.block != nullptr, c.fits);
        FreeTapTable(plan);
        EXPECT_EQ(g_allocationLog.releases, c.fits ? 1 : 0);
        EXPECT_EQ(plan.table.block, nullptr);
    }
    // The heap saying no leaves the table empty.
    LogAllocations(1);
    AxisPlan plan = Plan(64, 32);
    EXPECT_FALSE(AllocateTapTable(plan));
    EXPECT_EQ(plan.table.block, nullptr);
    EXPECT_EQ(plan.table.weights, nullptr);
    FreeTapTable(plan);
    EXPECT_EQ(g_allocationLog.releases, 0);
}

// Weights and tap positions of many tables, pinned: the same bits on every build.
// The kernel's last bits come from the C library's sine, which differs between
// builds for a few arguments (the Windows runtime's is x87-based); these
// tables show that no difference reaches a 16.16 weight.
TEST_F(TapTableTest, GoldenTables) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](int32_t v) {
        for (int b = 0; b < 4; ++b) h = (h ^ ((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF)) * 1099511628211ull;
    };
    const int32_t sources[] = {1, 2, 7, 100, 640, 1081};
    const int32_t targets[] = {1, 3, 50, 320, 1920};
    const double crops[][2] = {{0.0, 0.0}, {10.25, 0.0}, {0.5, 0.5}, {3.37, 7.99}};
    for (int32_t source : sources)
        for (int32_t target : targets)
            for (const auto& crop : crops) {
                AxisPlan plan = Plan(source, target, crop[0], crop[1]);
                ScopedTable table(plan);
                ASSERT_TRUE(table.ok);
                BuildTapTable(plan);
                // A table stops at the source's length even where the
                // kernel is wider; the taps it leaves out would have held
                // index first + t and weight 0.  They are hashed as such, so
                // that the hash pins the tables of the kernel's full width.
                const int32_t fullWidth = static_cast<int32_t>(1.0 - std::trunc(-2.0 * plan.support));
                EXPECT_EQ(plan.taps, fullWidth < source ? fullWidth : source);
                mix(fullWidth);
                for (int32_t i = 0; i < target; ++i)
                    for (int32_t t = 0; t < fullWidth; ++t) {
                        mix(t < plan.taps ? table.Index(i, t) : table.Index(i, 0) + t);
                        mix(t < plan.taps ? table.Weight(i, t) : 0);
                    }
            }
    EXPECT_EQ(h, 14958244133448580999ull);
}

}  // namespace
