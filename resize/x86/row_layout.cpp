#include "resize/x86/row_layout.h"

#include <cstddef>
#include <cstdint>

#include "resize/x86/high_count.h"

namespace {

// Far above any real frame's needs (a 1920-pixel line takes a few tens of
// kilobytes); keeps every size below clear of wrapping on a 32-bit build.
constexpr uint64_t kMaxBytes = 0x3FFFFFFFu;
constexpr uintptr_t kWorkAlignment = 64;

// A range of pairs of pixels.
struct PairSpan {
    int32_t first;
    int32_t end;  // one past the last
};

// The pairs a run reads: from the pair of its first tap to the pair of its
// last, both included.
PairSpan SpanOf(const TapRun& run) {
    return PairSpan{run.first >> 1, (run.first + run.count + 1) >> 1};
}

// The pairs a sample is computed over: `pairs` of them (the most any run of
// the plan needs, so that every sample takes the same number of steps),
// starting at the run's first pair or, near the line's end, early enough to
// stay within the line.  They cover the run; its pixels outside weigh 0.
PairSpan WindowOf(const TapRun& run, int32_t pairs, int32_t lastPair) {
    int32_t first = run.first >> 1;
    if (first > lastPair + 1 - pairs) first = lastPair + 1 - pairs;
    return PairSpan{first, first + pairs};
}

// The chunk starting at output sample `column`: whole groups for as long as
// their pairs together stay within the budget, and at least one group.
RowChunk NextChunk(const AxisPlan& plan, int32_t column, int32_t pairs, int32_t lastPair,
                   int32_t pairBudget) {
    const TapRun* runs = plan.table.runs;
    RowChunk chunk = {0, 0, column, 0};
    bool any = false;
    int32_t first = 0, end = 0;
    while (column < plan.columns) {
        const int32_t groupEnd =
            plan.columns - column > kRowGroup ? column + kRowGroup : plan.columns;
        bool groupAny = any;
        int32_t groupFirst = first, groupLast = end;
        for (int32_t j = column; j < groupEnd; ++j) {
            if (runs[j].count == 0) continue;
            const PairSpan span = WindowOf(runs[j], pairs, lastPair);
            if (!groupAny || span.first < groupFirst) groupFirst = span.first;
            if (!groupAny || span.end > groupLast) groupLast = span.end;
            groupAny = true;
        }
        if (chunk.columnCount > 0 && groupAny && groupLast - groupFirst > pairBudget) break;
        any = groupAny;
        first = groupFirst;
        end = groupLast;
        chunk.columnCount += groupEnd - column;
        column = groupEnd;
    }
    if (any) {
        chunk.firstPair = first;
        chunk.pairCount = end - first;
    }
    return chunk;
}

// The split of a weight modulo 2^32 into 16-bit halves: low as its low 16
// bits (read as signed by the multiply-add), high = (w - low) / 65536.
uint32_t LowHalf(uint32_t w) { return w & 0xFFFFu; }
uint32_t HighHalf(uint32_t w) {
    const uint32_t low = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu)));
    return ((w - low) >> 16) & 0xFFFFu;
}

uint64_t RoundUp(uint64_t bytes, uint64_t to) { return (bytes + to - 1) / to * to; }

}  // namespace

bool BuildRowLayout(const AxisPlan& plan, int32_t pairBudget, size_t pairBytes, size_t extraBytes,
                    RowLayout& layout) {
    layout = RowLayout{};
    if (plan.table.block == nullptr || plan.columns < 1 || plan.taps < 1 || plan.sourceLength < 1 ||
        pairBudget < 1)
        return false;
    const TapRun* runs = plan.table.runs;

    // Every run inside the source and inside its row of taps; the pairs the
    // longest needs.
    const int32_t lastPair = (plan.sourceLength + 1) / 2 - 1;
    const size_t taps = static_cast<size_t>(plan.taps);
    int32_t samplePairs = 0, busy = 0;
    for (int32_t j = 0; j < plan.columns; ++j) {
        const TapRun& run = runs[j];
        if (run.count < 0 || run.first < 0 || run.tap < 0) return false;
        if (run.count == 0) continue;
        if (static_cast<int64_t>(run.first) + run.count > plan.sourceLength ||
            static_cast<int64_t>(run.tap) + run.count > plan.taps)
            return false;
        const PairSpan span = SpanOf(run);
        if (span.end - span.first > samplePairs) samplePairs = span.end - span.first;
        ++busy;
    }
    // Each tap with a high half gives at most one entry of highs (the pair
    // holding it), and taps outside the runs weigh 0: the taps with a high
    // half in the samples' rows bound the entries, counted in one sweep.
    const uint64_t highs = CountHighHalves(plan.table.weights, static_cast<size_t>(plan.columns) * taps);
    const uint64_t pairs = static_cast<uint64_t>(busy) * static_cast<uint64_t>(samplePairs);
    int32_t chunkCount = 0, widest = 0;
    for (int32_t column = 0; column < plan.columns; ++chunkCount) {
        const RowChunk chunk = NextChunk(plan, column, samplePairs, lastPair, pairBudget);
        if (chunk.pairCount > widest) widest = chunk.pairCount;
        column += chunk.columnCount;
    }

    const uint64_t workBytes =
        RoundUp(static_cast<uint64_t>(widest) * pairBytes + extraBytes, kWorkAlignment);
    const uint64_t sampleBytes = static_cast<uint64_t>(plan.columns) * sizeof(RowSample);
    const uint64_t weightBytes = pairs * sizeof(uint32_t);
    const uint64_t highBytes = highs * 2 * sizeof(uint32_t);
    const uint64_t chunkBytes = static_cast<uint64_t>(chunkCount) * sizeof(RowChunk);
    if (pairBytes > kMaxBytes || extraBytes > kMaxBytes || workBytes > kMaxBytes ||
        sampleBytes + weightBytes + highBytes + chunkBytes > kMaxBytes)
        return false;
    const uint64_t bytes =
        kWorkAlignment + workBytes + sampleBytes + weightBytes + highBytes + chunkBytes;
    if (bytes > kMaxBytes) return false;
    void* block = g_tableAllocate(static_cast<size_t>(bytes));
    if (block == nullptr) return false;

    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    unsigned char* at = static_cast<unsigned char*>(block) +
                        ((kWorkAlignment - start % kWorkAlignment) % kWorkAlignment);
    unsigned char* work = at;
    at += workBytes;
    RowSample* samples = reinterpret_cast<RowSample*>(at);
    at += sampleBytes;
    uint32_t* weights = reinterpret_cast<uint32_t*>(at);
    at += weightBytes;
    uint32_t* high = reinterpret_cast<uint32_t*>(at);
    at += highBytes;
    RowChunk* chunks = reinterpret_cast<RowChunk*>(at);
    layout.weights = weights;
    layout.highs = high;

    int32_t c = 0;
    for (int32_t column = 0; column < plan.columns; ++c) {
        const RowChunk chunk = NextChunk(plan, column, samplePairs, lastPair, pairBudget);
        chunks[c] = chunk;
        for (int32_t j = column; j < column + chunk.columnCount; ++j) {
            // Filled in a local and stored once: the stores through
            // `weights` and `high` could otherwise alias its fields.
            RowSample sample = {0, 0, 0};
            const TapRun run = runs[j];
            if (run.count == 0) {
                samples[j] = sample;
                continue;
            }
            const int32_t* taken =
                plan.table.weights + static_cast<size_t>(j) * taps + static_cast<size_t>(run.tap);
            const PairSpan span = WindowOf(run, samplePairs, lastPair);
            sample.pair = span.first - chunk.firstPair;
            sample.pairs = span.end - span.first;
            // The run starts `lead` pixels into the window: whole pairs
            // before it and after it weigh 0; of the pairs between, only the
            // first and the last may hold a pixel outside it.
            const int32_t lead = run.first - 2 * span.first;
            const int32_t before = lead >> 1;
            const int32_t through = (lead + run.count + 1) >> 1;
            int32_t q = 0;
            int32_t highCount = 0;
            for (; q < before; ++q) *weights++ = 0;
            for (; q < through; ++q) {
                const int32_t tap = 2 * q - lead;
                const uint32_t even = tap >= 0 ? static_cast<uint32_t>(taken[tap]) : 0u;
                const uint32_t odd = tap + 1 < run.count ? static_cast<uint32_t>(taken[tap + 1]) : 0u;
                *weights++ = LowHalf(even) | LowHalf(odd) << 16;
                if (HasHighHalf(static_cast<int32_t>(even)) || HasHighHalf(static_cast<int32_t>(odd))) {
                    *high++ = static_cast<uint32_t>(q);
                    *high++ = HighHalf(even) | HighHalf(odd) << 16;
                    ++highCount;
                }
            }
            for (; q < sample.pairs; ++q) *weights++ = 0;
            sample.highs = highCount;
            samples[j] = sample;
        }
        column += chunk.columnCount;
    }

    layout.chunks = chunks;
    layout.chunkCount = chunkCount;
    layout.lastPair = lastPair;
    layout.samplePairs = samplePairs;
    layout.samples = samples;
    layout.work = work;
    layout.block = block;
    return true;
}

void ReleaseRowLayout(RowLayout& layout) {
    if (layout.block != nullptr) g_tableRelease(layout.block);
    layout = RowLayout{};
}
