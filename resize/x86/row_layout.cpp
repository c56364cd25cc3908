#include "resize/x86/row_layout.h"

#include <cstddef>
#include <cstdint>

#include "resize/x86/high_count.h"

namespace {

// Far above any real frame's needs (a 1920-pixel line takes a few tens of
// kilobytes); keeps every size below clear of wrapping on a 32-bit build.
constexpr uint64_t kMaxBytes = 0x3FFFFFFFu;
constexpr uintptr_t kWorkAlignment = 64;

// A range of pairs of pixels, even or odd ones.
struct PairSpan {
    int32_t first;
    int32_t end;  // one past the last
};

// The even pairs a run reads: from the pair of its first tap to the pair of
// its last, both included.
PairSpan SpanOf(const TapRun& run) {
    return PairSpan{run.first >> 1, (run.first + run.count + 1) >> 1};
}

// The same in odd pairs, for a run starting at pixel 1 or later (pixel x
// lies in odd pair (x - 1) / 2).
PairSpan OddSpanOf(const TapRun& run) {
    return PairSpan{(run.first - 1) >> 1, (run.first + run.count) >> 1};
}

// The pairs the plan's samples are computed over: `pairs` of each, even
// ones, or odd ones for the runs whose even span is longer (`odd` set).
struct PairChoice {
    int32_t pairs;
    bool odd;
    int32_t lastPair;     // the line's last even pair
    int32_t lastOddPair;  // the line's last odd pair
};

// The window of a sample: `pairs` pairs starting at the run's first pair or,
// near the line's end, early enough to stay within the line.  They cover the
// run; its pixels outside weigh 0.  `odd` says which alignment, `pixel` the
// window's first pixel.
struct Window {
    int32_t first;
    bool odd;
    int32_t pixel;
};

Window WindowOf(const TapRun& run, const PairChoice& choice) {
    const PairSpan even = SpanOf(run);
    if (!choice.odd || even.end - even.first <= choice.pairs) {
        int32_t first = even.first;
        if (first > choice.lastPair + 1 - choice.pairs) first = choice.lastPair + 1 - choice.pairs;
        return Window{first, false, 2 * first};
    }
    int32_t first = OddSpanOf(run).first;
    if (first > choice.lastOddPair + 1 - choice.pairs) first = choice.lastOddPair + 1 - choice.pairs;
    return Window{first, true, 2 * first + 1};
}

// The pairs of one alignment a chunk reads so far.
struct PairRange {
    bool any;
    int32_t first;
    int32_t end;  // one past the last
    int32_t Count() const { return any ? end - first : 0; }
    void Include(int32_t windowFirst, int32_t pairs) {
        if (!any || windowFirst < first) first = windowFirst;
        if (!any || windowFirst + pairs > end) end = windowFirst + pairs;
        any = true;
    }
};

// The chunk starting at output sample `column`: whole groups for as long as
// their pairs together stay within the budget, and at least one group.
RowChunk NextChunk(const AxisPlan& plan, int32_t column, const PairChoice& choice, int32_t pairBudget) {
    const TapRun* runs = plan.table.runs;
    RowChunk chunk = {0, 0, column, 0, 0, 0};
    PairRange even = {false, 0, 0}, odd = {false, 0, 0};
    while (column < plan.columns) {
        const int32_t groupEnd =
            plan.columns - column > kRowGroup ? column + kRowGroup : plan.columns;
        PairRange groupEven = even, groupOdd = odd;
        for (int32_t j = column; j < groupEnd; ++j) {
            if (runs[j].count == 0) continue;
            const Window w = WindowOf(runs[j], choice);
            (w.odd ? groupOdd : groupEven).Include(w.first, choice.pairs);
        }
        if (chunk.columnCount > 0 && (groupEven.any || groupOdd.any) &&
            groupEven.Count() + groupOdd.Count() > pairBudget)
            break;
        even = groupEven;
        odd = groupOdd;
        chunk.columnCount += groupEnd - column;
        column = groupEnd;
    }
    if (even.any) {
        chunk.firstPair = even.first;
        chunk.pairCount = even.Count();
    }
    if (odd.any) {
        chunk.firstOddPair = odd.first;
        chunk.oddPairCount = odd.Count();
    }
    return chunk;
}

// The pairs gathered over all chunks and the widest chunk's, for a choice.
struct ChunkTotals {
    int32_t count;
    int64_t gathered;
    int32_t widest;
};

ChunkTotals CountChunks(const AxisPlan& plan, const PairChoice& choice, int32_t pairBudget) {
    ChunkTotals totals = {0, 0, 0};
    for (int32_t column = 0; column < plan.columns; ++totals.count) {
        const RowChunk chunk = NextChunk(plan, column, choice, pairBudget);
        const int32_t read = chunk.pairCount + chunk.oddPairCount;
        totals.gathered += read;
        if (read > totals.widest) totals.widest = read;
        column += chunk.columnCount;
    }
    return totals;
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
                    double gatherCost, RowLayout& layout) {
    layout = RowLayout{};
    if (plan.table.block == nullptr || plan.columns < 1 || plan.taps < 1 || plan.sourceLength < 1 ||
        pairBudget < 1)
        return false;
    const TapRun* runs = plan.table.runs;

    // Every run inside the source and inside its row of taps; the pairs the
    // longest needs in even pairs, and where odd pairs may stand in for
    // them.
    const int32_t lastPair = (plan.sourceLength + 1) / 2 - 1;
    const int32_t lastOddPair = plan.sourceLength >= 2 ? (plan.sourceLength - 2) / 2 : -1;
    const size_t taps = static_cast<size_t>(plan.taps);
    int32_t samplePairs = 0, fewestPairs = 0, busy = 0;
    for (int32_t j = 0; j < plan.columns; ++j) {
        const TapRun& run = runs[j];
        if (run.count < 0 || run.first < 0 || run.tap < 0) return false;
        if (run.count == 0) continue;
        if (static_cast<int64_t>(run.first) + run.count > plan.sourceLength ||
            static_cast<int64_t>(run.tap) + run.count > plan.taps)
            return false;
        const PairSpan span = SpanOf(run);
        int32_t pairs = span.end - span.first;
        if (pairs > samplePairs) samplePairs = pairs;
        if (run.first >= 1) {
            const PairSpan odd = OddSpanOf(run);
            if (odd.end - odd.first < pairs) pairs = odd.end - odd.first;
        }
        if (pairs > fewestPairs) fewestPairs = pairs;
        ++busy;
    }
    // Odd pairs where they shorten every sample by more than gathering them
    // costs.
    PairChoice choice = {samplePairs, false, lastPair, lastOddPair};
    ChunkTotals totals = CountChunks(plan, choice, pairBudget);
    if (fewestPairs < samplePairs && lastOddPair + 1 >= fewestPairs) {
        const PairChoice odd = {fewestPairs, true, lastPair, lastOddPair};
        const ChunkTotals oddTotals = CountChunks(plan, odd, pairBudget);
        const double evenCost =
            static_cast<double>(busy) * samplePairs + gatherCost * static_cast<double>(totals.gathered);
        const double oddCost =
            static_cast<double>(busy) * fewestPairs + gatherCost * static_cast<double>(oddTotals.gathered);
        if (oddCost < evenCost) {
            choice = odd;
            totals = oddTotals;
            samplePairs = fewestPairs;
        }
    }
    // Each tap with a high half gives at most one entry of highs (the pair
    // holding it), and taps outside the runs weigh 0: the taps with a high
    // half in the samples' rows bound the entries, counted in one sweep.
    const uint64_t highs = CountHighHalves(plan.table.weights, static_cast<size_t>(plan.columns) * taps);
    const uint64_t pairs = static_cast<uint64_t>(busy) * static_cast<uint64_t>(samplePairs);
    const int32_t chunkCount = totals.count, widest = totals.widest;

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
        const RowChunk chunk = NextChunk(plan, column, choice, pairBudget);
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
            const Window window = WindowOf(run, choice);
            sample.pair = window.odd ? chunk.pairCount + window.first - chunk.firstOddPair
                                     : window.first - chunk.firstPair;
            sample.pairs = samplePairs;
            // The run starts `lead` pixels into the window: whole pairs
            // before it and after it weigh 0; of the pairs between, only the
            // first and the last may hold a pixel outside it.
            const int32_t lead = run.first - window.pixel;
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
