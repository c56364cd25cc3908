#include "resize/tap_table.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "resize/lanczos.h"

namespace {

void* DefaultAllocate(size_t bytes) { return std::malloc(bytes); }
void DefaultRelease(void* block) { std::free(block); }

// Tables for real frames stay far below this (a 1920-pixel axis shrunk to a
// single sample takes under 300 kB); the cap keeps every size computation
// clear of wrapping on a 32-bit build and makes nonsense plans fail the same
// way on every build.
constexpr uint64_t kMaxTableBytes = 0x7FFFFFFFu;

// raw / sum * 65536 truncated toward zero.  A quotient beyond the int32 range
// (only a plan whose kernel sum nearly cancels could give one) saturates
// instead of being undefined; NaN gives 0.
int32_t ToFixed(double raw, double sum) {
    const double q = raw / sum * 65536.0;
    if (!(q == q)) return 0;
    if (q >= 2147483647.0) return INT32_MAX;
    if (q <= -2147483647.0) return -INT32_MAX;
    return static_cast<int32_t>(q);
}

// The rows that repeat an earlier row are found through a small open hash of
// row phases.  A row is fixed by its first tap's distance d (the kernel's
// arguments are d, d + 1, ... times the filter scale, each step rounded the
// same way) and by how many of its taps lie within the source; two rows that
// agree in both have the same raw values, sum and weights.  Exact scale
// ratios repeat a handful of phases; other ratios rarely repeat one, and
// then the hash stops taking new phases once half full.
constexpr int32_t kMaxPhaseSlots = 256;

int32_t PhaseSlots(int32_t rows) {
    int32_t slots = 2;
    while (slots < kMaxPhaseSlots && slots / 2 < rows) slots *= 2;
    return slots;
}

// u, the unit roundoff of a double.
constexpr double kUnit = 0x1p-53;

// Where the first tap of row i lies: its source position and its distance
// from the sample's centre; and how many of its taps lie within the source.
struct RowStart {
    int32_t first;
    double d;
    int32_t kept;
};

RowStart PlaceRow(const AxisPlan& plan, int32_t i) {
    // The last tap of a row must still be a valid int32 position.
    const double lastFirst = static_cast<double>(INT32_MAX - (plan.taps - 1));
    // Source pixel k covers [k, k+1): the sample's centre in source
    // coordinates, and the first pixel the kernel reaches, never below 0.
    const double centre = plan.offset + (static_cast<double>(i) + 0.5) / plan.scale;
    const double low = centre - plan.support + 0.5;
    double firstReal = low > 0.0 ? std::trunc(low) : 0.0;
    if (firstReal > lastFirst) firstReal = lastFirst;
    RowStart start;
    start.first = static_cast<int32_t>(firstReal);
    // d: distance from the centre to the middle of pixel first, stepped by
    // one pixel per tap.
    start.d = static_cast<double>(start.first) - centre + 0.5;
    const int64_t kept = static_cast<int64_t>(plan.sourceLength) - start.first;
    start.kept = static_cast<int32_t>(kept < 0 ? 0 : kept > plan.taps ? plan.taps : kept);
    return start;
}

// One row's weights with the library's kernel, tap by tap.
void BuildRowDirect(const AxisPlan& plan, RowStart start, double pi, double* raw, int32_t* weights) {
    double d = start.d;
    double sum = 0.0;
    for (int32_t j = 0; j < plan.taps; ++j) {
        raw[j] = start.first + j < plan.sourceLength ? Lanczos3(d * plan.filterScale, pi) : 0.0;
        sum += raw[j];
        d += 1.0;
    }
    // A row with every tap beyond the source has nothing to normalise.
    for (int32_t j = 0; j < plan.taps; ++j) weights[j] = sum == 0.0 ? 0 : ToFixed(raw[j], sum);
}

// Two rows' weights from the kernel estimate, where they are certain: row
// starts[k] in lane k of every operation, so that each lane does exactly
// what one row alone would.  The raw values, their sum and each quotient are
// formed as BuildRowDirect forms them, with the estimate in place of the
// library's kernel; from the bounds in lanczos.h follows an interval around
// each estimated quotient that holds the library's.  Where every interval of
// a row lies within one step of truncation, the weights are the library's;
// a row where one does not (or with a sum near 0, a NaN or a saturating
// weight) is built by BuildRowDirect instead.  raw holds 2 * taps doubles.
// Both starts may be the same row, with the same weights row.
void BuildRowsEstimated(const AxisPlan& plan, const RowStart (&starts)[2], double pi, double* raw,
                        int32_t* const (&weights)[2]) {
    const int32_t taps = plan.taps;
    const DoublePair one = {1.0, 1.0};
    DoublePair d = {starts[0].d, starts[1].d};
    DoublePair sum = {0.0, 0.0};
    DoublePair magnitude = {0.0, 0.0};
    IntPair unordered = {0, 0};
    for (int32_t j = 0; j < taps; ++j) {
        // Lanczos3: 1 below the epsilon, 0 from 3 on and beyond the source,
        // the quotient in between.  Lanes that take no quotient compute it
        // at x = 1 instead, which keeps every lane finite.
        const DoublePair x = d * plan.filterScale;
        d += 1.0;
        unordered |= x != x;
        const IntPair within = {j < starts[0].kept ? -1 : 0, j < starts[1].kept ? -1 : 0};
        const DoublePair m = (DoublePair)((IntPair)x & INT64_MAX);
        const IntPair centre = (m < DBL_EPSILON) & within;
        const IntPair lobes = (m >= DBL_EPSILON) & (m < 3.0) & within;
        const DoublePair inLobes = (DoublePair)(((IntPair)x & lobes) | ((IntPair)one & ~lobes));
        const DoublePair t = pi * inLobes;
        const DoublePair quotient = Lanczos3EstimatePair(t);
        const DoublePair r = (DoublePair)(((IntPair)quotient & lobes) | ((IntPair)one & centre));
        std::memcpy(raw + 2 * j, &r, sizeof r);
        sum += r;
        magnitude += (DoublePair)((IntPair)r & INT64_MAX);
    }

    // Bound on the difference of the two sums: the raw values' bounds, and
    // each sum's own rounding (at most n u times the sum of magnitudes).
    const double n = static_cast<double>(taps);
    const DoublePair spread = kKernelRelativeBound * magnitude + n * kKernelAbsoluteBound;
    const DoublePair sumError = spread + 2.01 * n * kUnit * (magnitude + spread);
    const DoublePair size = (DoublePair)((IntPair)sum & INT64_MAX);
    bool sure[2];
    for (int k = 0; k < 2; ++k) sure[k] = unordered[k] == 0 && size[k] > 4.0 * sumError[k];
    // Per weight, with q = 65536 r / sum formed as r * (65536 / sum) here and
    // as in ToFixed there, |q - q'| <= 65536 * (delta + |r| * sumError / size
    // + 3u (|r| + delta)) / (size - sumError) for raw value r with bound
    // delta; taken twice, plus a margin for the rounding of the bound itself.
    // Lanes already given up get sum 1 and no error, which keeps them finite.
    const IntPair usable = {sure[0] ? -1 : 0, sure[1] ? -1 : 0};
    const DoublePair divisor = (DoublePair)(((IntPair)sum & usable) | ((IntPair)one & ~usable));
    const DoublePair safeSize = (DoublePair)(((IntPair)size & usable) | ((IntPair)one & ~usable));
    const DoublePair safeError = (DoublePair)((IntPair)sumError & usable);
    const DoublePair reach = 2.0 * 65536.0 / (safeSize - safeError);
    const DoublePair share = safeError / safeSize;
    const DoublePair toFixed = 65536.0 / divisor;
    // Weights of both lanes, truncated by SSE2 (a quotient out of the int32
    // range gives 0x80000000 there, and such a lane is given up anyway).
    bool doubtful[2] = {false, false};
    for (int32_t j = 0; j < taps; ++j) {
        DoublePair rawPair;
        std::memcpy(&rawPair, raw + 2 * j, sizeof rawPair);
        const DoublePair q = rawPair * toFixed;
        const DoublePair r = (DoublePair)((IntPair)rawPair & INT64_MAX);
        const DoublePair delta = kKernelRelativeBound * r + kKernelAbsoluteBound;
        const DoublePair e = reach * (delta + r * share + 3.02 * kUnit * (r + delta)) + 0x1p-30;
        const DoublePair lo = q - e;
        const DoublePair hi = q + e;
        const IntPair inRange = (lo > -2e9) & (hi < 2e9);
        const __m128i low = _mm_cvttpd_epi32((__m128d)lo);
        const __m128i high = _mm_cvttpd_epi32((__m128d)hi);
        const int32_t low0 = _mm_cvtsi128_si32(low);
        const int32_t low1 = _mm_cvtsi128_si32(_mm_srli_si128(low, 4));
        doubtful[0] |= inRange[0] == 0 || low0 != _mm_cvtsi128_si32(high);
        doubtful[1] |= inRange[1] == 0 || low1 != _mm_cvtsi128_si32(_mm_srli_si128(high, 4));
        weights[0][j] = low0;
        weights[1][j] = low1;
    }
    sure[0] = sure[0] && !doubtful[0];
    sure[1] = sure[1] && !doubtful[1];
    if (!sure[0]) BuildRowDirect(plan, starts[0], pi, raw, weights[0]);
    if (!sure[1] && weights[1] != weights[0]) BuildRowDirect(plan, starts[1], pi, raw, weights[1]);
}

}  // namespace

void* (*g_tableAllocate)(size_t bytes) = DefaultAllocate;
void (*g_tableRelease)(void* block) = DefaultRelease;

// One phase seen while building: the first tap's distance as bits, the taps
// within the source, and the row (counted from 1; 0 marks a free slot).
struct TapPhase {
    uint64_t start;
    int32_t kept;
    int32_t row;
};

bool AllocateTapTable(AxisPlan& plan) {
    plan.table = TapTable{};
    if (plan.targetLength < 1 || plan.taps < 1) return false;
    const uint64_t rows = static_cast<uint64_t>(plan.targetLength);
    const uint64_t taps = static_cast<uint64_t>(plan.taps);
    const uint64_t cells = rows * taps;  // both below 2^31: no wrap
    if (cells > kMaxTableBytes / (2 * sizeof(int32_t))) return false;
    // Doubles and phases first, so that every array is aligned as malloc
    // aligns.
    const int32_t slots = PhaseSlots(plan.targetLength);
    const uint64_t rawBytes = 2 * taps * sizeof(double);
    const uint64_t phaseBytes = static_cast<uint64_t>(slots) * sizeof(TapPhase);
    const uint64_t cellBytes = cells * sizeof(int32_t);
    const uint64_t bytes = rawBytes + phaseBytes + 2 * cellBytes + rows * sizeof(TapRun);
    if (bytes > kMaxTableBytes || bytes > SIZE_MAX) return false;

    unsigned char* block = static_cast<unsigned char*>(g_tableAllocate(static_cast<size_t>(bytes)));
    if (block == nullptr) return false;
    plan.table.block = block;
    plan.table.raw = reinterpret_cast<double*>(block);
    plan.table.phases = reinterpret_cast<TapPhase*>(block + rawBytes);
    plan.table.phaseSlots = slots;
    unsigned char* cellStart = block + rawBytes + phaseBytes;
    plan.table.weights = reinterpret_cast<int32_t*>(cellStart);
    plan.table.indices = reinterpret_cast<int32_t*>(cellStart + cellBytes);
    plan.table.runs = reinterpret_cast<TapRun*>(cellStart + 2 * cellBytes);
    return true;
}

void FreeTapTable(AxisPlan& plan) {
    if (plan.table.block != nullptr) g_tableRelease(plan.table.block);
    plan.table = TapTable{};
}

void BuildTapTable(AxisPlan& plan) {
    TapTable& table = plan.table;
    if (table.block == nullptr) return;
    const int32_t taps = plan.taps;
    const size_t rowCells = static_cast<size_t>(taps);
    const uint32_t mask = static_cast<uint32_t>(table.phaseSlots - 1);
    std::memset(table.phases, 0, static_cast<size_t>(table.phaseSlots) * sizeof(TapPhase));
    int32_t phasesHeld = 0;
    const double pi = KernelPi();
    // Rows to estimate are taken two at a time; one may wait here for a
    // partner (row -1: none waits).
    RowStart waiting = {};
    int32_t waitingRow = -1;
    auto rowWeights = [&](int32_t row) { return table.weights + static_cast<size_t>(row) * rowCells; };
    auto buildWaiting = [&]() {
        const RowStart starts[2] = {waiting, waiting};
        int32_t* const weights[2] = {rowWeights(waitingRow), rowWeights(waitingRow)};
        BuildRowsEstimated(plan, starts, pi, table.raw, weights);
        waitingRow = -1;
    };

    for (int32_t i = 0; i < plan.targetLength; ++i) {
        const RowStart start = PlaceRow(plan, i);
        int32_t* indices = table.indices + static_cast<size_t>(i) * rowCells;
        for (int32_t j = 0; j < taps; ++j) indices[j] = start.first + j;

        uint64_t bits;
        std::memcpy(&bits, &start.d, sizeof bits);
        uint64_t h = (bits ^ (bits >> 29) ^ static_cast<uint64_t>(start.kept)) * 0x9E3779B97F4A7C15ull;
        uint32_t slot = static_cast<uint32_t>(h >> 40) & mask;
        while (table.phases[slot].row != 0 &&
               (table.phases[slot].start != bits || table.phases[slot].kept != start.kept))
            slot = (slot + 1) & mask;
        TapPhase& phase = table.phases[slot];
        if (phase.row != 0) {
            if (phase.row - 1 == waitingRow) buildWaiting();
            std::memcpy(rowWeights(i), rowWeights(phase.row - 1), rowCells * sizeof(int32_t));
            continue;
        }
        if (phasesHeld < table.phaseSlots / 2) {
            phase.start = bits;
            phase.kept = start.kept;
            phase.row = i + 1;
            ++phasesHeld;
        }
        if (waitingRow < 0) {
            waiting = start;
            waitingRow = i;
            continue;
        }
        const RowStart starts[2] = {waiting, start};
        int32_t* const weights[2] = {rowWeights(waitingRow), rowWeights(i)};
        BuildRowsEstimated(plan, starts, pi, table.raw, weights);
        waitingRow = -1;
    }
    if (waitingRow >= 0) buildWaiting();
    FindTapRuns(plan);
}

void BuildTapTableDirect(AxisPlan& plan) {
    TapTable& table = plan.table;
    if (table.block == nullptr) return;
    const size_t rowCells = static_cast<size_t>(plan.taps);
    const double pi = KernelPi();
    for (int32_t i = 0; i < plan.targetLength; ++i) {
        const RowStart start = PlaceRow(plan, i);
        int32_t* indices = table.indices + static_cast<size_t>(i) * rowCells;
        for (int32_t j = 0; j < plan.taps; ++j) indices[j] = start.first + j;
        BuildRowDirect(plan, start, pi, table.raw, table.weights + static_cast<size_t>(i) * rowCells);
    }
    FindTapRuns(plan);
}

void FindTapRuns(AxisPlan& plan) {
    TapTable& table = plan.table;
    if (table.block == nullptr) return;
    const size_t taps = static_cast<size_t>(plan.taps);
    for (int32_t i = 0; i < plan.targetLength; ++i) {
        const int32_t* weights = table.weights + static_cast<size_t>(i) * taps;
        const int32_t* indices = table.indices + static_cast<size_t>(i) * taps;
        size_t begin = 0;
        while (begin < taps && weights[begin] == 0) ++begin;
        size_t end = taps;
        while (end > begin && weights[end - 1] == 0) --end;
        TapRun& run = table.runs[i];
        run.first = begin < end ? indices[begin] : 0;
        run.tap = begin < end ? static_cast<int32_t>(begin) : 0;
        run.count = static_cast<int32_t>(end - begin);
    }
}
