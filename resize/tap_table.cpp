#include "resize/tap_table.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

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

}  // namespace

void* (*g_tableAllocate)(size_t bytes) = DefaultAllocate;
void (*g_tableRelease)(void* block) = DefaultRelease;

bool AllocateTapTable(AxisPlan& plan) {
    plan.table = TapTable{};
    if (plan.targetLength < 1 || plan.taps < 1) return false;
    const uint64_t rows = static_cast<uint64_t>(plan.targetLength);
    const uint64_t taps = static_cast<uint64_t>(plan.taps);
    const uint64_t cells = rows * taps;  // both below 2^31: no wrap
    if (cells > kMaxTableBytes / (2 * sizeof(int32_t))) return false;
    // Doubles first, so that every array is aligned as malloc aligns.
    const uint64_t rawBytes = taps * sizeof(double);
    const uint64_t cellBytes = cells * sizeof(int32_t);
    const uint64_t bytes = rawBytes + 2 * cellBytes + rows * sizeof(TapRun);
    if (bytes > kMaxTableBytes || bytes > SIZE_MAX) return false;

    unsigned char* block = static_cast<unsigned char*>(g_tableAllocate(static_cast<size_t>(bytes)));
    if (block == nullptr) return false;
    plan.table.block = block;
    plan.table.raw = reinterpret_cast<double*>(block);
    plan.table.weights = reinterpret_cast<int32_t*>(block + rawBytes);
    plan.table.indices = reinterpret_cast<int32_t*>(block + rawBytes + cellBytes);
    plan.table.runs = reinterpret_cast<TapRun*>(block + rawBytes + 2 * cellBytes);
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
    const double pi = KernelPi();
    // The last tap of a row must still be a valid int32 position.
    const double lastFirst = static_cast<double>(INT32_MAX - (taps - 1));

    for (int32_t i = 0; i < plan.targetLength; ++i) {
        // Source pixel k covers [k, k+1): the sample's centre in source
        // coordinates, and the first pixel the kernel reaches, never below 0.
        const double centre = plan.offset + (static_cast<double>(i) + 0.5) / plan.scale;
        const double low = centre - plan.support + 0.5;
        double firstReal = low > 0.0 ? std::trunc(low) : 0.0;
        if (firstReal > lastFirst) firstReal = lastFirst;
        const int32_t first = static_cast<int32_t>(firstReal);

        int32_t* weights = table.weights + static_cast<size_t>(i) * static_cast<size_t>(taps);
        int32_t* indices = table.indices + static_cast<size_t>(i) * static_cast<size_t>(taps);
        double* raw = table.raw;

        // d: distance from the centre to the middle of pixel first + j, stepped
        // by one pixel per tap.
        double d = static_cast<double>(first) - centre + 0.5;
        double sum = 0.0;
        for (int32_t j = 0; j < taps; ++j) {
            const int32_t s = first + j;
            indices[j] = s;
            raw[j] = s < plan.sourceLength ? Lanczos3(d * plan.filterScale, pi) : 0.0;
            sum += raw[j];
            d += 1.0;
        }

        // A row with every tap beyond the source has nothing to normalise.
        for (int32_t j = 0; j < taps; ++j) weights[j] = sum == 0.0 ? 0 : ToFixed(raw[j], sum);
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
