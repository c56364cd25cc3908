// The row pass with SSE2: blocks of 8 lines.
//
// For each chunk of output samples (row_layout.h), the chunk's pairs of
// pixels are rearranged into working memory: per pair and component two
// vectors, lines 0-3 and lines 4-7, each line contributing its two 16-bit
// values side by side.  A sample is then one multiply-add per pair,
// component and vector against the pair's weights, and its results are
// packed back into 8 lines of 16-bit values, staged for a group of 8 samples
// and transposed into the destination lines.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/kernels.h"
#include "resize/x86/row_layout.h"

namespace {

constexpr int32_t kLines = 8;
constexpr int32_t kVectorsPerPair = 6;  // 3 components x 2 vectors of 4 lines
constexpr size_t kPairBytes = kVectorsPerPair * sizeof(__m128i);
// Pairs a chunk may read, where its groups allow: 9 KB of working memory,
// which stays in the first-level cache while the chunk's samples read it.
constexpr int32_t kPairBudget = 96;
// Working memory ahead of the pairs: the results of one group (3 components
// of 8 samples), then a 16-byte copy of every line's last pair, zero after
// the line's end.
constexpr size_t kStageBytes = 3 * kRowGroup * sizeof(__m128i);
constexpr size_t kTailBytes = kLines * 16;
// Then the 32-bit units of a batch of pairs (GatherPairs).
constexpr int32_t kGatherBatch = 32;
constexpr size_t kUnitBytes = kGatherBatch * 8 * sizeof(__m128i);
constexpr size_t kPairBytesInLine = 2 * 3 * sizeof(int16_t);

// Source bytes of a line read in advance of the gather: two batches ahead,
// a batch at a time.  The lines' streams are too many for the hardware to
// follow them all.
constexpr size_t kPrefetchAhead = 2 * kGatherBatch * kPairBytesInLine;
// Destination bytes asked for ahead of the stores: 8 groups of 8 pixels.
constexpr size_t kStoreAhead = 8 * kRowGroup * sizeof(Pixel);

void PrefetchBatch(const unsigned char* line) {
    for (size_t b = 0; b < kGatherBatch * kPairBytesInLine; b += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line + b), _MM_HINT_T0);
}

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }

// One line's 6 values at p (pixel 0's three components, then pixel 1's)
// become three 32-bit units, one per component, the even pixel's value
// first: the values interleaved with themselves moved down by three.
__m128i Units(const unsigned char* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi16(a, _mm_srli_si128(a, 6));
}

// Pairs first .. first + count - 1 of the block's lines, rearranged into
// out, 6 vectors a pair: component c's values of lines 0-3 at out[2c], of
// lines 4-7 at out[2c + 1].  The line's last pair is read from its copy in
// tails.  units holds 8 vectors per pair of a batch.
void GatherPairs(const unsigned char* const* lines, const unsigned char* const* tails, int32_t lastPair,
                 int32_t first, int32_t count, __m128i* units, __m128i* out) {
    for (int32_t done = 0; done < count; done += kGatherBatch, out += kVectorsPerPair * kGatherBatch) {
        const int32_t n = Smaller(kGatherBatch, count - done);
        const int32_t q = first + done;
        // Pairs before the last are read straight from the lines.
        const int32_t direct = Larger(0, Smaller(n, lastPair - q));
        const size_t offset = static_cast<size_t>(q) * kPairBytesInLine;
        for (int32_t i = 0; i < 8; ++i) {
            const unsigned char* line = lines[i] + offset;
            if (q + 3 * kGatherBatch <= lastPair) PrefetchBatch(line + kPrefetchAhead);
            int32_t k = 0;
            for (; k < direct; ++k, line += kPairBytesInLine) _mm_store_si128(units + 8 * k + i, Units(line));
            for (; k < n; ++k) _mm_store_si128(units + 8 * k + i, Units(tails[i]));
        }
        // Two 4 x 4 transposes of 32-bit units a pair: lines 0-3 and 4-7.
        for (int32_t k = 0; k < n; ++k) {
            const __m128i* a = units + 8 * k;
            __m128i* o = out + kVectorsPerPair * k;
            for (int32_t h = 0; h < 2; ++h, a += 4) {
                const __m128i t0 = _mm_unpacklo_epi32(_mm_load_si128(a + 0), _mm_load_si128(a + 1));
                const __m128i t1 = _mm_unpacklo_epi32(_mm_load_si128(a + 2), _mm_load_si128(a + 3));
                const __m128i t2 = _mm_unpackhi_epi32(_mm_load_si128(a + 0), _mm_load_si128(a + 1));
                const __m128i t3 = _mm_unpackhi_epi32(_mm_load_si128(a + 2), _mm_load_si128(a + 3));
                _mm_store_si128(o + 0 + h, _mm_unpacklo_epi64(t0, t1));
                _mm_store_si128(o + 2 + h, _mm_unpackhi_epi64(t0, t1));
                _mm_store_si128(o + 4 + h, _mm_unpacklo_epi64(t2, t3));
            }
        }
    }
}

// One output sample for the block's 8 lines: its pairs start at x, N of
// them (or `pairs` when N is negative).  The high halves are added as
// 65536 * product, then the low halves; the arithmetic shift of
// (sum + 32768) leaves a value within the 16-bit range, so the signed pack
// does not saturate.
template <int32_t N>
void ComputeSample(const __m128i* x, int32_t pairs, const uint32_t* weights, const uint32_t* highs,
                   int32_t highCount, __m128i* result) {
    const int32_t count = N >= 0 ? N : pairs;
    const __m128i half = _mm_set1_epi32(32768);
    __m128i a0 = half, a1 = half, a2 = half, a3 = half, a4 = half, a5 = half;
    for (int32_t e = 0; e < highCount; ++e) {
        const __m128i w = _mm_set1_epi32(static_cast<int32_t>(highs[2 * e + 1]));
        const __m128i* p = x + kVectorsPerPair * highs[2 * e];
        a0 = _mm_add_epi32(a0, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 0), w), 16));
        a1 = _mm_add_epi32(a1, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 1), w), 16));
        a2 = _mm_add_epi32(a2, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 2), w), 16));
        a3 = _mm_add_epi32(a3, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 3), w), 16));
        a4 = _mm_add_epi32(a4, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 4), w), 16));
        a5 = _mm_add_epi32(a5, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 5), w), 16));
    }
    const __m128i* p = x;
    // Kept as a loop: unrolled, the sums would be regrouped into more
    // vectors than the 32-bit build has registers.
#pragma GCC unroll 1
    for (int32_t k = 0; k < count; ++k, p += kVectorsPerPair) {
        const __m128i w = _mm_set1_epi32(static_cast<int32_t>(weights[k]));
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_load_si128(p + 0), w));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_load_si128(p + 1), w));
        a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_load_si128(p + 2), w));
        a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_load_si128(p + 3), w));
        a4 = _mm_add_epi32(a4, _mm_madd_epi16(_mm_load_si128(p + 4), w));
        a5 = _mm_add_epi32(a5, _mm_madd_epi16(_mm_load_si128(p + 5), w));
    }
    // Lines 0-3 and 4-7 pack to lines 0-7: element i is line i.
    _mm_store_si128(result + 0, _mm_packs_epi32(_mm_srai_epi32(a0, 16), _mm_srai_epi32(a1, 16)));
    _mm_store_si128(result + 1, _mm_packs_epi32(_mm_srai_epi32(a2, 16), _mm_srai_epi32(a3, 16)));
    _mm_store_si128(result + 2, _mm_packs_epi32(_mm_srai_epi32(a4, 16), _mm_srai_epi32(a5, 16)));
}

// Where a sample's weights and high entries are: both walk forward sample
// after sample.
struct WeightCursor {
    const uint32_t* weights;
    const uint32_t* highs;
};

// The group of samples from j0 into stage, 3 vectors a sample, with every
// sample that has taps taking N pairs (samplePairs when N is negative).
template <int32_t N>
void ComputeGroup(const RowLayout& layout, const __m128i* pairs, int32_t j0, int32_t samples,
                  WeightCursor& cursor, __m128i* stage) {
    for (int32_t s = 0; s < samples; ++s) {
        const RowSample& sample = layout.samples[j0 + s];
        const __m128i* x = pairs + kVectorsPerPair * sample.pair;
        if (sample.pairs == 0)
            ComputeSample<0>(x, 0, cursor.weights, cursor.highs, sample.highs, stage + 3 * s);
        else
            ComputeSample<N>(x, sample.pairs, cursor.weights, cursor.highs, sample.highs, stage + 3 * s);
        cursor.weights += sample.pairs;
        cursor.highs += 2 * sample.highs;
    }
}

typedef void (*GroupKernel)(const RowLayout&, const __m128i*, int32_t, int32_t, WeightCursor&, __m128i*);

// A fixed count for the common numbers of pairs (up to 16 taps a sample).
GroupKernel GroupKernelFor(int32_t pairs) {
    switch (pairs) {
        case 1: return ComputeGroup<1>;
        case 2: return ComputeGroup<2>;
        case 3: return ComputeGroup<3>;
        case 4: return ComputeGroup<4>;
        case 5: return ComputeGroup<5>;
        case 6: return ComputeGroup<6>;
        case 7: return ComputeGroup<7>;
        case 8: return ComputeGroup<8>;
        default: return ComputeGroup<-1>;
    }
}

// Writes a whole group: stage holds 24 vectors, one per 16-bit position of
// the group's 8 output pixels, element i belonging to line i.  Each run of 8
// positions is transposed into 8 line pieces.
void StoreGroup(const __m128i* stage, unsigned char* const* lines, int32_t count, size_t offset) {
    for (int32_t k = 0; k < 3; ++k, offset += sizeof(__m128i)) {
        const __m128i* r = stage + 8 * k;
        const __m128i a0 = _mm_unpacklo_epi16(_mm_load_si128(r + 0), _mm_load_si128(r + 1));
        const __m128i a1 = _mm_unpackhi_epi16(_mm_load_si128(r + 0), _mm_load_si128(r + 1));
        const __m128i a2 = _mm_unpacklo_epi16(_mm_load_si128(r + 2), _mm_load_si128(r + 3));
        const __m128i a3 = _mm_unpackhi_epi16(_mm_load_si128(r + 2), _mm_load_si128(r + 3));
        const __m128i a4 = _mm_unpacklo_epi16(_mm_load_si128(r + 4), _mm_load_si128(r + 5));
        const __m128i a5 = _mm_unpackhi_epi16(_mm_load_si128(r + 4), _mm_load_si128(r + 5));
        const __m128i a6 = _mm_unpacklo_epi16(_mm_load_si128(r + 6), _mm_load_si128(r + 7));
        const __m128i a7 = _mm_unpackhi_epi16(_mm_load_si128(r + 6), _mm_load_si128(r + 7));
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
        const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
        const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
        const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
        const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
        __m128i c[8];
        c[0] = _mm_unpacklo_epi64(b0, b4);
        c[1] = _mm_unpackhi_epi64(b0, b4);
        c[2] = _mm_unpacklo_epi64(b1, b5);
        c[3] = _mm_unpackhi_epi64(b1, b5);
        c[4] = _mm_unpacklo_epi64(b2, b6);
        c[5] = _mm_unpackhi_epi64(b2, b6);
        c[6] = _mm_unpacklo_epi64(b3, b7);
        c[7] = _mm_unpackhi_epi64(b3, b7);
        if (count == kLines) {
            // The destination lines a few groups ahead, so that their
            // cache lines are owned by the time the stores get there.
            if (k == 0)
                for (int32_t m = 0; m < kLines; ++m)
                    _mm_prefetch(reinterpret_cast<const char*>(lines[m] + offset + kStoreAhead), _MM_HINT_T0);
            // A whole block, the usual case: every store in line.
            for (int32_t m = 0; m < kLines; ++m) _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m] + offset), c[m]);
            continue;
        }
        for (int32_t m = 0; m < count; ++m) _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m] + offset), c[m]);
    }
}

// Writes a group of fewer than 8 samples, value by value.
void StorePartialGroup(const __m128i* stage, unsigned char* const* lines, int32_t count, size_t offset,
                       int32_t samples) {
    const int16_t* values = reinterpret_cast<const int16_t*>(stage);
    for (int32_t m = 0; m < count; ++m) {
        int16_t* out = reinterpret_cast<int16_t*>(lines[m] + offset);
        for (int32_t v = 0; v < 3 * samples; ++v) out[v] = values[kLines * v + m];
    }
}

}  // namespace

bool PrepareRowsSse2(const AxisPlan& plan, RowLayout& layout) {
    return BuildRowLayout(plan, kPairBudget, kPairBytes, kStageBytes + kTailBytes + kUnitBytes, layout);
}

void RunRowsSse2(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                  int32_t begin, int32_t end) {
    __m128i* stage = reinterpret_cast<__m128i*>(layout.work);
    unsigned char* tailCopies = layout.work + kStageBytes;
    __m128i* units = reinterpret_cast<__m128i*>(layout.work + kStageBytes + kTailBytes);
    __m128i* pairs = reinterpret_cast<__m128i*>(layout.work + kStageBytes + kTailBytes + kUnitBytes);
    const GroupKernel computeGroup = GroupKernelFor(layout.samplePairs);

    const size_t rowBytes = static_cast<size_t>(plan.stride) * sizeof(Pixel);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
    unsigned char* outBase = reinterpret_cast<unsigned char*>(destination);
    const int32_t lastPair = layout.lastPair;
    const size_t lastPairOffset = static_cast<size_t>(lastPair) * kPairBytesInLine;
    const int32_t lastValues = 3 * (plan.sourceLength - 2 * lastPair);  // 3 or 6

    for (int32_t top = begin; top < end; top += kLines) {
        // A block below the range's last line repeats it: the extra lines
        // are read and computed but never written.
        const int32_t count = Smaller(kLines, end - top);
        const unsigned char* lines[kLines];
        const unsigned char* tails[kLines];
        unsigned char* outs[kLines];
        for (int32_t i = 0; i < kLines; ++i) {
            const size_t row = static_cast<size_t>(top + Smaller(i, count - 1));
            lines[i] = in + row * rowBytes;
            outs[i] = outBase + row * rowBytes;
            int16_t* tail = reinterpret_cast<int16_t*>(tailCopies + 16 * i);
            const int16_t* last = reinterpret_cast<const int16_t*>(lines[i] + lastPairOffset);
            for (int32_t v = 0; v < 8; ++v) tail[v] = v < lastValues ? last[v] : 0;
            tails[i] = tailCopies + 16 * i;
        }

        WeightCursor cursor = {layout.weights, layout.highs};
        for (int32_t c = 0; c < layout.chunkCount; ++c) {
            const RowChunk& chunk = layout.chunks[c];
            GatherPairs(lines, tails, lastPair, chunk.firstPair, chunk.pairCount, units, pairs);
            const int32_t end = chunk.firstColumn + chunk.columnCount;
            for (int32_t j0 = chunk.firstColumn; j0 < end; j0 += kRowGroup) {
                const int32_t samples = Smaller(kRowGroup, end - j0);
                computeGroup(layout, pairs, j0, samples, cursor, stage);
                const size_t offset = static_cast<size_t>(j0) * sizeof(Pixel);
                if (samples == kRowGroup)
                    StoreGroup(stage, outs, count, offset);
                else
                    StorePartialGroup(stage, outs, count, offset, samples);
            }
        }
    }
}

bool ResampleRowsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.lines < 1 || plan.columns < 1) return true;
    RowLayout layout;
    if (!PrepareRowsSse2(plan, layout)) return false;
    RunRowsSse2(plan, layout, source, destination, 0, plan.lines);
    ReleaseRowLayout(layout);
    return true;
}
