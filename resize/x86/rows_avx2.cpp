// The row pass with AVX2: blocks of 16 lines, each 256-bit vector holding 8
// lines in each 128-bit half (lines i and i + 8 in the same position), so
// that every shuffle stays within its half.
//
// For each chunk of output samples (row_layout.h), the chunk's pairs of
// pixels are rearranged into working memory: per pair and component two
// vectors, [lines 0-3 | lines 8-11] and [lines 4-7 | lines 12-15], each line
// contributing its two 16-bit values side by side.  A sample is then one
// multiply-add per pair, component and vector against the pair's weights,
// and its results are packed back into 16 lines of 16-bit values, staged for
// a group of 8 samples and transposed into the destination lines.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/kernels.h"
#include "resize/x86/row_layout.h"

namespace {

constexpr int32_t kLines = 16;
constexpr int32_t kVectorsPerPair = 6;  // 3 components x 2 vectors of 8 lines
constexpr size_t kPairBytes = kVectorsPerPair * sizeof(__m256i);
// Pairs a chunk may read, where its groups allow: 18 KB of working memory,
// which stays in the first-level cache while the chunk's samples read it.
constexpr int32_t kPairBudget = 96;
// Working memory ahead of the pairs: the results of one group (3 components
// of 8 samples), then a 16-byte copy of every line's last pair, zero after
// the line's end.
constexpr size_t kStageBytes = 3 * kRowGroup * sizeof(__m256i);
constexpr size_t kTailBytes = kLines * 16;
constexpr size_t kPairBytesInLine = 2 * 3 * sizeof(int16_t);

// Source bytes of every line asked for ahead of the gather.
constexpr size_t kPrefetchAhead = 768;
// Destination bytes asked for ahead of the stores: 8 groups of 8 pixels.
constexpr size_t kStoreAhead = 8 * kRowGroup * sizeof(Pixel);

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }

// In each half, one line's 6 values at p (pixel 0's three components, then
// pixel 1's) become three 32-bit units, one per component, the even pixel's
// value first.  The half of line i + 8 reads q.
__m256i Units(const unsigned char* p, const unsigned char* q, __m256i order) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), order);
}

// One pair of the 16 lines at p[i] + offset into its 6 vectors at o: two
// 4 x 4 transposes of 32-bit units, lines 0-3 | 8-11 and 4-7 | 12-15.
void TransposePair(const unsigned char* const* p, size_t offset, __m256i order, __m256i* o) {
    for (int32_t h = 0; h < 2; ++h) {
        const unsigned char* const* q = p + 4 * h;
        const __m256i u0 = Units(q[0] + offset, q[8] + offset, order);
        const __m256i u1 = Units(q[1] + offset, q[9] + offset, order);
        const __m256i t0 = _mm256_unpacklo_epi32(u0, u1);
        const __m256i t2 = _mm256_unpackhi_epi32(u0, u1);
        const __m256i u2 = Units(q[2] + offset, q[10] + offset, order);
        const __m256i u3 = Units(q[3] + offset, q[11] + offset, order);
        const __m256i t1 = _mm256_unpacklo_epi32(u2, u3);
        const __m256i t3 = _mm256_unpackhi_epi32(u2, u3);
        _mm256_store_si256(o + 0 + h, _mm256_unpacklo_epi64(t0, t1));
        _mm256_store_si256(o + 2 + h, _mm256_unpackhi_epi64(t0, t1));
        _mm256_store_si256(o + 4 + h, _mm256_unpacklo_epi64(t2, t3));
    }
}

// Pairs first .. first + count - 1 of the block's lines, rearranged into
// out, 6 vectors a pair: component c's values of lines 0-3 | 8-11 at
// out[2c], of lines 4-7 | 12-15 at out[2c + 1].  The line's last pair is
// read from its copy in tails.  Every pair is transposed in registers as it
// is read, and every fourth pair asks for one more cache line of each line
// ahead of the reads: the requests are spread out, and they stay ahead, as
// four pairs take less than a cache line.
void GatherPairs(const unsigned char* const* lines, const unsigned char* const* tails, int32_t lastPair,
                 int32_t first, int32_t count, __m256i* out) {
    const __m256i order = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1,  //
                                           0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    // Pairs before the last are read straight from the lines.
    const int32_t direct = Larger(0, Smaller(count, lastPair - first));
    size_t offset = static_cast<size_t>(first) * kPairBytesInLine;
    const size_t prefetchEnd = static_cast<size_t>(lastPair) * kPairBytesInLine;
    size_t ahead = offset + kPrefetchAhead;
    int32_t k = 0;
    for (; k < direct; ++k, offset += kPairBytesInLine, out += kVectorsPerPair) {
        if ((k & 3) == 0 && ahead < prefetchEnd) {
            for (int32_t i = 0; i < kLines; ++i)
                _mm_prefetch(reinterpret_cast<const char*>(lines[i] + ahead), _MM_HINT_T0);
            ahead += 64;
        }
        TransposePair(lines, offset, order, out);
    }
    for (; k < count; ++k, out += kVectorsPerPair) TransposePair(tails, 0, order, out);
}

// One output sample for the block's 16 lines: its pairs start at x, N of
// them (or `pairs` when N is negative).  The high halves are added as
// 65536 * product, then the low halves; the arithmetic shift of
// (sum + 32768) leaves a value within the 16-bit range, so the signed pack
// does not saturate.
template <int32_t N>
void ComputeSample(const __m256i* x, int32_t pairs, const uint32_t* weights, const uint32_t* highs,
                   int32_t highCount, __m256i* result) {
    const int32_t count = N >= 0 ? N : pairs;
    const __m256i half = _mm256_set1_epi32(32768);
    __m256i a0 = half, a1 = half, a2 = half, a3 = half, a4 = half, a5 = half;
    for (int32_t e = 0; e < highCount; ++e) {
        const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(highs[2 * e + 1]));
        const __m256i* p = x + kVectorsPerPair * highs[2 * e];
        a0 = _mm256_add_epi32(a0, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 0), w), 16));
        a1 = _mm256_add_epi32(a1, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 1), w), 16));
        a2 = _mm256_add_epi32(a2, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 2), w), 16));
        a3 = _mm256_add_epi32(a3, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 3), w), 16));
        a4 = _mm256_add_epi32(a4, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 4), w), 16));
        a5 = _mm256_add_epi32(a5, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 5), w), 16));
    }
    const __m256i* p = x;
    // Kept as a loop: unrolled, the sums would be regrouped into more
    // vectors than the 32-bit build has registers.
#pragma GCC unroll 1
    for (int32_t k = 0; k < count; ++k, p += kVectorsPerPair) {
        const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(weights[k]));
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_load_si256(p + 0), w));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_load_si256(p + 1), w));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_load_si256(p + 2), w));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_load_si256(p + 3), w));
        a4 = _mm256_add_epi32(a4, _mm256_madd_epi16(_mm256_load_si256(p + 4), w));
        a5 = _mm256_add_epi32(a5, _mm256_madd_epi16(_mm256_load_si256(p + 5), w));
    }
    // [0-3 | 8-11] and [4-7 | 12-15] pack to [0-7 | 8-15]: element i is line i.
    _mm256_store_si256(result + 0, _mm256_packs_epi32(_mm256_srai_epi32(a0, 16), _mm256_srai_epi32(a1, 16)));
    _mm256_store_si256(result + 1, _mm256_packs_epi32(_mm256_srai_epi32(a2, 16), _mm256_srai_epi32(a3, 16)));
    _mm256_store_si256(result + 2, _mm256_packs_epi32(_mm256_srai_epi32(a4, 16), _mm256_srai_epi32(a5, 16)));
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
void ComputeGroup(const RowLayout& layout, const __m256i* pairs, int32_t j0, int32_t samples,
                  WeightCursor& cursor, __m256i* stage) {
    for (int32_t s = 0; s < samples; ++s) {
        const RowSample& sample = layout.samples[j0 + s];
        const __m256i* x = pairs + kVectorsPerPair * sample.pair;
        if (sample.pairs == 0)
            ComputeSample<0>(x, 0, cursor.weights, cursor.highs, sample.highs, stage + 3 * s);
        else
            ComputeSample<N>(x, sample.pairs, cursor.weights, cursor.highs, sample.highs, stage + 3 * s);
        cursor.weights += sample.pairs;
        cursor.highs += 2 * sample.highs;
    }
}

typedef void (*GroupKernel)(const RowLayout&, const __m256i*, int32_t, int32_t, WeightCursor&, __m256i*);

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
// positions is transposed (in both halves at once) into 8 + 8 line pieces.
void StoreGroup(const __m256i* stage, unsigned char* const* lines, int32_t count, size_t offset) {
    for (int32_t k = 0; k < 3; ++k, offset += sizeof(__m128i)) {
        const __m256i* r = stage + 8 * k;
        const __m256i a0 = _mm256_unpacklo_epi16(_mm256_load_si256(r + 0), _mm256_load_si256(r + 1));
        const __m256i a1 = _mm256_unpackhi_epi16(_mm256_load_si256(r + 0), _mm256_load_si256(r + 1));
        const __m256i a2 = _mm256_unpacklo_epi16(_mm256_load_si256(r + 2), _mm256_load_si256(r + 3));
        const __m256i a3 = _mm256_unpackhi_epi16(_mm256_load_si256(r + 2), _mm256_load_si256(r + 3));
        const __m256i a4 = _mm256_unpacklo_epi16(_mm256_load_si256(r + 4), _mm256_load_si256(r + 5));
        const __m256i a5 = _mm256_unpackhi_epi16(_mm256_load_si256(r + 4), _mm256_load_si256(r + 5));
        const __m256i a6 = _mm256_unpacklo_epi16(_mm256_load_si256(r + 6), _mm256_load_si256(r + 7));
        const __m256i a7 = _mm256_unpackhi_epi16(_mm256_load_si256(r + 6), _mm256_load_si256(r + 7));
        const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
        const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
        const __m256i b2 = _mm256_unpacklo_epi32(a1, a3);
        const __m256i b3 = _mm256_unpackhi_epi32(a1, a3);
        const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
        const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
        const __m256i b6 = _mm256_unpacklo_epi32(a5, a7);
        const __m256i b7 = _mm256_unpackhi_epi32(a5, a7);
        __m256i c[8];
        c[0] = _mm256_unpacklo_epi64(b0, b4);
        c[1] = _mm256_unpackhi_epi64(b0, b4);
        c[2] = _mm256_unpacklo_epi64(b1, b5);
        c[3] = _mm256_unpackhi_epi64(b1, b5);
        c[4] = _mm256_unpacklo_epi64(b2, b6);
        c[5] = _mm256_unpackhi_epi64(b2, b6);
        c[6] = _mm256_unpacklo_epi64(b3, b7);
        c[7] = _mm256_unpackhi_epi64(b3, b7);
        if (count == kLines) {
            // The destination lines a few groups ahead, so that their
            // cache lines are owned by the time the stores get there.
            if (k == 0)
                for (int32_t m = 0; m < kLines; ++m)
                    _mm_prefetch(reinterpret_cast<const char*>(lines[m] + offset + kStoreAhead), _MM_HINT_T0);
            // A whole block, the usual case: every store in line.
            for (int32_t m = 0; m < 8; ++m) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m] + offset), _mm256_castsi256_si128(c[m]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m + 8] + offset),
                                 _mm256_extracti128_si256(c[m], 1));
            }
            continue;
        }
        for (int32_t m = 0; m < 8 && m < count; ++m)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m] + offset), _mm256_castsi256_si128(c[m]));
        for (int32_t m = 8; m < count; ++m)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m] + offset),
                             _mm256_extracti128_si256(c[m - 8], 1));
    }
}

// Writes a group of fewer than 8 samples, value by value.
void StorePartialGroup(const __m256i* stage, unsigned char* const* lines, int32_t count, size_t offset,
                       int32_t samples) {
    const int16_t* values = reinterpret_cast<const int16_t*>(stage);
    for (int32_t m = 0; m < count; ++m) {
        int16_t* out = reinterpret_cast<int16_t*>(lines[m] + offset);
        for (int32_t v = 0; v < 3 * samples; ++v) out[v] = values[kLines * v + m];
    }
}

}  // namespace

bool PrepareRowsAvx2(const AxisPlan& plan, RowLayout& layout) {
    return BuildRowLayout(plan, kPairBudget, kPairBytes, kStageBytes + kTailBytes, layout);
}

void RunRowsAvx2(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                  int32_t begin, int32_t end) {
    __m256i* stage = reinterpret_cast<__m256i*>(layout.work);
    unsigned char* tailCopies = layout.work + kStageBytes;
    __m256i* pairs = reinterpret_cast<__m256i*>(layout.work + kStageBytes + kTailBytes);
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
            GatherPairs(lines, tails, lastPair, chunk.firstPair, chunk.pairCount, pairs);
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

bool ResampleRowsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.lines < 1 || plan.columns < 1) return true;
    RowLayout layout;
    if (!PrepareRowsAvx2(plan, layout)) return false;
    RunRowsAvx2(plan, layout, source, destination, 0, plan.lines);
    ReleaseRowLayout(layout);
    return true;
}
