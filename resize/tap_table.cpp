#include "resize/tap_table.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "resize/lanczos.h"

namespace {

void* DefaultAllocate(size_t bytes) { return std::malloc(bytes); }
void DefaultRelease(void* block) { std::free(block); }

// Tables for real frames stay far below this (a 1920-pixel axis shrunk to a
// single sample takes under 200 kB); the cap keeps every size computation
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

// One row's weights from the polynomial sine, where they are certain.  The
// raw values, their sum and each quotient are formed exactly as
// BuildRowDirect forms them, with the library's sines replaced by estimates;
// from the bounds above follows an interval around each estimated quotient
// that holds the library's.  When every interval lies within one step of
// truncation, the weights are the library's and the row is done; otherwise
// (or for a sum near 0, a NaN or a saturating weight) nothing is decided and
// the answer is false.
bool BuildRowEstimated(const AxisPlan& plan, RowStart start, double pi, double* raw, int32_t* weights) {
    const int32_t taps = plan.taps;
    // The kernel's arguments first, stepped exactly as BuildRowDirect steps
    // them; a NaN among them is left to the library's path.
    double d = start.d;
    for (int32_t j = 0; j < taps; ++j) {
        raw[j] = d * plan.filterScale;
        if (raw[j] != raw[j]) return false;
        d += 1.0;
    }
    // Then Lanczos3 on two taps at a time: 1 below the epsilon, 0 from 3 on
    // and beyond the source, the quotient in between.  Lanes that take no
    // quotient compute it on t = 1 instead, which keeps every lane finite.
    const DoublePair one = {1.0, 1.0};
    for (int32_t j = 0; j < taps; j += 2) {
        const bool pair = j + 1 < taps;
        const DoublePair x = {raw[j], pair ? raw[j + 1] : 0.0};
        const IntPair within = {j < start.kept ? -1 : 0, j + 1 < start.kept ? -1 : 0};
        const IntPair magnitudeBits = (IntPair)x & INT64_MAX;
        const DoublePair m = (DoublePair)magnitudeBits;
        const IntPair centre = (m < DBL_EPSILON) & within;
        const IntPair lobes = (m >= DBL_EPSILON) & (m < 3.0) & within;
        const DoublePair t = (DoublePair)(((IntPair)(pi * x) & lobes) | ((IntPair)one & ~lobes));
        const DoublePair quotient = Lanczos3EstimatePair(t);
        const DoublePair r = (DoublePair)(((IntPair)quotient & lobes) | ((IntPair)one & centre));
        raw[j] = r[0];
        if (pair) raw[j + 1] = r[1];
    }
    double sum = 0.0;
    double magnitude = 0.0;
    for (int32_t j = 0; j < taps; ++j) {
        sum += raw[j];
        magnitude += std::fabs(raw[j]);
    }

    // Bound on the difference of the two sums: the raw values' bounds, and
    // each sum's own rounding (at most n u times the sum of magnitudes).
    const double n = static_cast<double>(taps);
    const double spread = kKernelRelativeBound * magnitude + n * kKernelAbsoluteBound;
    const double sumError = spread + 2.01 * n * kUnit * (magnitude + spread);
    const double size = std::fabs(sum);
    if (!(size > 4.0 * sumError)) return false;
    // Per weight, |q - q'| <= 65536 * (delta + |r| * sumError / size + 2u (|r| + delta))
    // / (size - sumError) for raw value r with bound delta; taken twice, plus
    // a margin for the rounding of the bound itself.
    const double reach = 2.0 * 65536.0 / (size - sumError);
    const double share = sumError / size;
    for (int32_t j = 0; j < taps; ++j) {
        const double q = raw[j] / sum * 65536.0;
        const double r = std::fabs(raw[j]);
        const double delta = kKernelRelativeBound * r + kKernelAbsoluteBound;
        const double e = reach * (delta + r * share + 2.01 * kUnit * (r + delta)) + 0x1p-30;
        const double lo = q - e;
        const double hi = q + e;
        if (!(lo > -2e9 && hi < 2e9)) return false;
        const int32_t w = static_cast<int32_t>(lo);
        if (w != static_cast<int32_t>(hi)) return false;
        weights[j] = w;
    }
    return true;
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
    const uint64_t rawBytes = taps * sizeof(double);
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

    for (int32_t i = 0; i < plan.targetLength; ++i) {
        const RowStart start = PlaceRow(plan, i);
        int32_t* weights = table.weights + static_cast<size_t>(i) * rowCells;
        int32_t* indices = table.indices + static_cast<size_t>(i) * rowCells;
        for (int32_t j = 0; j < taps; ++j) indices[j] = start.first + j;

        const int32_t kept = start.kept;
        uint64_t bits;
        std::memcpy(&bits, &start.d, sizeof bits);
        uint64_t h = (bits ^ (bits >> 29) ^ static_cast<uint64_t>(kept)) * 0x9E3779B97F4A7C15ull;
        uint32_t slot = static_cast<uint32_t>(h >> 40) & mask;
        while (table.phases[slot].row != 0 &&
               (table.phases[slot].start != bits || table.phases[slot].kept != kept))
            slot = (slot + 1) & mask;
        TapPhase& phase = table.phases[slot];
        if (phase.row != 0) {
            const int32_t* same = table.weights + static_cast<size_t>(phase.row - 1) * rowCells;
            std::memcpy(weights, same, rowCells * sizeof(int32_t));
            continue;
        }

        if (!BuildRowEstimated(plan, start, pi, table.raw, weights))
            BuildRowDirect(plan, start, pi, table.raw, weights);
        if (phasesHeld < table.phaseSlots / 2) {
            phase.start = bits;
            phase.kept = kept;
            phase.row = i + 1;
            ++phasesHeld;
        }
    }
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
