#include "resize/x86/column_layout.h"

#include <cstddef>
#include <cstdint>

#include "resize/x86/high_count.h"

namespace {

// The same cap as the tables': every size below stays clear of wrapping on a
// 32-bit build.
constexpr uint64_t kMaxLayoutBytes = 0x7FFFFFFFu;

// The low half of a weight as the signed 16-bit value pmaddwd sees, and the
// high half that makes up the rest modulo 2^32, both as 16-bit patterns.
uint32_t LowHalf(int32_t weight) { return static_cast<uint32_t>(weight) & 0xFFFFu; }
uint32_t HighHalf(int32_t weight) {
    const uint32_t w = static_cast<uint32_t>(weight);
    const uint32_t low = w & 0xFFFFu;
    // wl = low - 65536 when bit 15 is set; w - wl = w - low (+ 65536).
    const uint32_t rest = (w - low) + ((low & 0x8000u) != 0 ? 0x10000u : 0u);
    return (rest >> 16) & 0xFFFFu;
}

int32_t SignExtend16(uint32_t half) { return static_cast<int32_t>(static_cast<int16_t>(half)); }

// The window of two runs: from the first line of either to the last of
// either.  Empty when either run is.
struct Window {
    int32_t first;
    int32_t count;
};

Window TwinWindow(const TapRun& a, const TapRun& b) {
    if (a.count == 0 || b.count == 0) return Window{0, 0};
    const int32_t first = a.first < b.first ? a.first : b.first;
    const int32_t endA = a.first + a.count, endB = b.first + b.count;
    return Window{first, (endA > endB ? endA : endB) - first};
}

// Whether two lines gain from sharing their window: it is at most one pair
// (two lines) longer than the longer run, rounded up to pairs.
bool TwinPays(const TapRun& a, const TapRun& b) {
    const Window w = TwinWindow(a, b);
    if (w.count == 0) return false;
    const int32_t longer = a.count > b.count ? a.count : b.count;
    return (w.count + 1) / 2 <= (longer + 1) / 2 + 1;
}

// The low half of the weight source line `at` has in a run whose taps from
// its first on are at `weights`, 0 outside the run.
inline uint32_t LowInRun(const TapRun& run, const int32_t* weights, int32_t at) {
    const uint32_t tap = static_cast<uint32_t>(at - run.first);
    return tap < static_cast<uint32_t>(run.count) ? LowHalf(weights[tap]) : 0u;
}

}  // namespace

bool BuildColumnLayout(const AxisPlan& plan, ColumnLayout& layout, bool interleaved) {
    layout = ColumnLayout{};
    const size_t taps = static_cast<size_t>(plan.taps);
    const size_t lines = plan.lines > 0 ? static_cast<size_t>(plan.lines) : 0;
    const TapRun* runs = plan.table.runs;

    // First the sizes: one packed value per pair of taps (and the odd one),
    // one entry per tap with a high half.
    uint64_t pairValues = 0;
    uint64_t highTaps = 0;
    int32_t longest = 0;
    for (size_t i = 0; i < lines; ++i) {
        const TapRun run = runs[i];
        pairValues += static_cast<uint64_t>((run.count + 1) / 2);
        if (run.count > longest) longest = run.count;
        // Only the run's taps: a row's others weigh 0.  (A sweep over the
        // whole rows with SSE2 was slower, most of all in the 32-bit build.)
        const int32_t* weights = plan.table.weights + i * taps + static_cast<size_t>(run.tap);
        uint32_t high = 0;
        for (int32_t t = 0; t < run.count; ++t) high += HasHighHalf(weights[t]) ? 1u : 0u;
        highTaps += high;
    }
    const size_t twins = lines / 2;
    for (size_t m = 0; m < twins; ++m) {
        const TapRun a = runs[2 * m], b = runs[2 * m + 1];
        if (TwinPays(a, b)) pairValues += 2 * static_cast<uint64_t>((TwinWindow(a, b).count + 1) / 2);
    }
    // ColumnLine and ColumnTwin first: they hold pointers, so they come at
    // malloc's alignment; the 4-byte arrays follow.
    const uint64_t lineBytes =
        static_cast<uint64_t>(lines) * sizeof(ColumnLine) + static_cast<uint64_t>(twins) * sizeof(ColumnTwin);
    const uint64_t pairBytes = pairValues * sizeof(uint32_t);
    const uint64_t highBytes = highTaps * sizeof(ColumnHighTap);
    // The interleaved pairs last, with room to move them to a 64-byte
    // boundary.
    constexpr uint64_t kAlign = 64;
    int32_t interleavedLines = plan.sourceLength < kColumnPairLines ? plan.sourceLength : kColumnPairLines;
    // None where the path cannot run: a shrink, a run longer than the
    // buffer, or a line shorter than the narrowest vector it works in (8
    // components, SSE2's).
    if (!interleaved || plan.targetLength <= plan.sourceLength || longest > interleavedLines ||
        3 * static_cast<int64_t>(plan.columns) < 8)
        interleavedLines = 0;
    const uint64_t interleavedBytes =
        interleavedLines == 0
            ? 0
            : static_cast<uint64_t>(interleavedLines) * kColumnPairRow * sizeof(int16_t) + kAlign;
    const uint64_t bytes = lineBytes + pairBytes + highBytes + interleavedBytes;
    if (bytes == 0 || bytes > kMaxLayoutBytes || bytes > SIZE_MAX) return false;

    unsigned char* block = static_cast<unsigned char*>(g_tableAllocate(static_cast<size_t>(bytes)));
    if (block == nullptr) return false;
    layout.block = block;
    layout.lines = reinterpret_cast<ColumnLine*>(block);
    layout.twins = reinterpret_cast<ColumnTwin*>(block + static_cast<size_t>(lines) * sizeof(ColumnLine));
    uint32_t* pairs = reinterpret_cast<uint32_t*>(block + lineBytes);
    ColumnHighTap* high = reinterpret_cast<ColumnHighTap*>(block + lineBytes + pairBytes);
    if (interleavedLines > 0) {
        const uintptr_t rest = reinterpret_cast<uintptr_t>(block + lineBytes + pairBytes + highBytes);
        layout.interleaved =
            reinterpret_cast<int16_t*>((rest + (kAlign - 1)) & ~static_cast<uintptr_t>(kAlign - 1));
        layout.interleavedLines = interleavedLines;
    }

    for (size_t i = 0; i < lines; ++i) {
        const TapRun run = runs[i];
        const int32_t* weights = plan.table.weights + i * taps + static_cast<size_t>(run.tap);
        // Filled in locals and stored once: the stores through `pairs` and
        // `high` could otherwise alias the line's fields.
        ColumnLine line;
        line.first = run.first;
        line.pairs = run.count / 2;
        line.odd = run.count % 2;
        line.lowPairs = pairs;
        line.high = high;
        for (int32_t t = 0; t + 1 < run.count; t += 2)
            *pairs++ = LowHalf(weights[t]) | (LowHalf(weights[t + 1]) << 16);
        if (line.odd != 0) *pairs++ = LowHalf(weights[run.count - 1]);
        int32_t highCount = 0;
        for (int32_t t = 0; highTaps != 0 && t < run.count; ++t) {
            if (!HasHighHalf(weights[t])) continue;
            high->tap = t;
            high->weight = SignExtend16(HighHalf(weights[t]));
            ++high;
            ++highCount;
        }
        line.highCount = highCount;
        layout.lines[i] = line;
    }
    for (size_t m = 0; m < twins; ++m) {
        const TapRun a = runs[2 * m], b = runs[2 * m + 1];
        ColumnTwin twin = {0, -1, 0, nullptr};
        if (TwinPays(a, b)) {
            const Window w = TwinWindow(a, b);
            twin.first = w.first;
            twin.pairs = w.count / 2;
            twin.odd = w.count % 2;
            twin.lowPairs = pairs;
            const int32_t* weightsA = plan.table.weights + 2 * m * taps + static_cast<size_t>(a.tap);
            const int32_t* weightsB = plan.table.weights + (2 * m + 1) * taps + static_cast<size_t>(b.tap);
            for (int32_t t = 0; t < w.count; t += 2) {
                const int32_t at = w.first + t;
                // The window's odd last line has no partner: a line beyond it
                // weighs 0 in both runs, which end with the window.
                *pairs++ = LowInRun(a, weightsA, at) | LowInRun(a, weightsA, at + 1) << 16;
                *pairs++ = LowInRun(b, weightsB, at) | LowInRun(b, weightsB, at + 1) << 16;
            }
        }
        layout.twins[m] = twin;
    }
    return true;
}

void FreeColumnLayout(ColumnLayout& layout) {
    if (layout.block != nullptr) g_tableRelease(layout.block);
    layout = ColumnLayout{};
}

void ResampleColumnSpan(const AxisPlan& plan, const Pixel* source, Pixel* destination, int32_t i,
                        size_t begin, size_t end) {
    const size_t lineStep = 3 * static_cast<size_t>(plan.stride);
    const TapRun run = plan.table.runs[i];
    const int32_t* weights =
        plan.table.weights + static_cast<size_t>(i) * static_cast<size_t>(plan.taps) + run.tap;
    const int16_t* in =
        reinterpret_cast<const int16_t*>(source) + static_cast<size_t>(run.first) * lineStep;
    int16_t* out = reinterpret_cast<int16_t*>(destination + static_cast<size_t>(i) * static_cast<size_t>(plan.stride));
    for (size_t k = begin; k < end; ++k) {
        uint32_t acc = 0;
        for (int32_t t = 0; t < run.count; ++t) {
            const int16_t x = in[static_cast<size_t>(t) * lineStep + k];
            acc += static_cast<uint32_t>(weights[t]) * static_cast<uint32_t>(static_cast<int32_t>(x));
        }
        out[k] = static_cast<int16_t>(static_cast<int32_t>(acc + 32768u) >> 16);
    }
}
