// The row pass with AVX2: blocks of 16 lines, as rows.inc describes, each
// 256-bit vector holding 8 lines in each 128-bit half (lines i and i + 8 in
// the same position), so that every shuffle stays within its half: half 0
// of the lines is [0-3 | 8-11], half 1 [4-7 | 12-15].
//
// Halvings run a kernel without transposes instead (rows_halving.inc).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resize/x86/high_count.h"
#include "resize/x86/kernels.h"
#include "resize/x86/row_layout.h"

namespace {

typedef __m256i Vec;
constexpr int32_t kLines = 16;
constexpr int32_t kHalves = 2;
// Pairs a chunk may read, where its groups allow: 18 KB of working memory,
// which stays in the first-level cache while the chunk's samples read it.
constexpr int32_t kPairBudget = 96;
// Gathering a pair against one step of a sample (one pair's multiply-adds),
// for the layout's choice of odd pairs: near 3 here, by the instructions.
constexpr double kGatherCost = 3.0;

// The sums of a sample: for component c, a(2c) and a(2c + 1), the two halves
// of the lines (a0 ([0-3 | 8-11]) and a1 ([4-7 | 12-15]) for component 0).
struct Sums {
    Vec a0, a1, a2, a3, a4, a5;
};

__attribute__((always_inline)) inline void Start(Sums& s) {
    const Vec half = _mm256_set1_epi32(32768);
    s.a0 = half;
    s.a1 = half;
    s.a2 = half;
    s.a3 = half;
    s.a4 = half;
    s.a5 = half;
}

__attribute__((always_inline)) inline void AddHighPair(Sums& s, const Vec* p, uint32_t high) {
    const Vec w = _mm256_set1_epi32(static_cast<int32_t>(high));
    s.a0 = _mm256_add_epi32(s.a0, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 0), w), 16));
    s.a1 = _mm256_add_epi32(s.a1, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 1), w), 16));
    s.a2 = _mm256_add_epi32(s.a2, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 2), w), 16));
    s.a3 = _mm256_add_epi32(s.a3, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 3), w), 16));
    s.a4 = _mm256_add_epi32(s.a4, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 4), w), 16));
    s.a5 = _mm256_add_epi32(s.a5, _mm256_slli_epi32(_mm256_madd_epi16(_mm256_load_si256(p + 5), w), 16));
}

// Start followed by AddHighPair: a sample's high entries come first.  The
// common entries, a high half of 1 on one pixel of the pair, need no
// products: 65536 * x is the unit shifted up (the even pixel) or its upper
// 16 bits (the odd one), and the 32768 fills the low 16 bits that leaves 0.
__attribute__((always_inline)) inline void StartHighPair(Sums& s, const Vec* p, uint32_t high) {
    const Vec half = _mm256_set1_epi32(32768);
    if (high == 0x10000u) {
        s.a0 = _mm256_blend_epi16(half, _mm256_load_si256(p + 0), 0xAA);
        s.a1 = _mm256_blend_epi16(half, _mm256_load_si256(p + 1), 0xAA);
        s.a2 = _mm256_blend_epi16(half, _mm256_load_si256(p + 2), 0xAA);
        s.a3 = _mm256_blend_epi16(half, _mm256_load_si256(p + 3), 0xAA);
        s.a4 = _mm256_blend_epi16(half, _mm256_load_si256(p + 4), 0xAA);
        s.a5 = _mm256_blend_epi16(half, _mm256_load_si256(p + 5), 0xAA);
    } else if (high == 1u) {
        s.a0 = _mm256_or_si256(_mm256_slli_epi32(_mm256_load_si256(p + 0), 16), half);
        s.a1 = _mm256_or_si256(_mm256_slli_epi32(_mm256_load_si256(p + 1), 16), half);
        s.a2 = _mm256_or_si256(_mm256_slli_epi32(_mm256_load_si256(p + 2), 16), half);
        s.a3 = _mm256_or_si256(_mm256_slli_epi32(_mm256_load_si256(p + 3), 16), half);
        s.a4 = _mm256_or_si256(_mm256_slli_epi32(_mm256_load_si256(p + 4), 16), half);
        s.a5 = _mm256_or_si256(_mm256_slli_epi32(_mm256_load_si256(p + 5), 16), half);
    } else {
        Start(s);
        AddHighPair(s, p, high);
    }
}

// One pair's step of the sums, written out: the compiler computes two
// products ahead and copies every sum to another register on every step,
// and in the 32-bit build, where the sums, the weight and one product take
// all 8 vector registers, spills sums on every step.
__attribute__((always_inline)) inline void AddPair(Sums& s, const Vec* p, const uint32_t* weight) {
    Vec w, t;
    __asm__(
            "vpbroadcastd %[weight], %[w]\n\t"
            "vpmaddwd 0(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a0], %[a0]\n\t"
            "vpmaddwd 32(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a1], %[a1]\n\t"
            "vpmaddwd 64(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a2], %[a2]\n\t"
            "vpmaddwd 96(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a3], %[a3]\n\t"
            "vpmaddwd 128(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a4], %[a4]\n\t"
            "vpmaddwd 160(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a5], %[a5]\n\t"
            : [a0] "+x"(s.a0), [a1] "+x"(s.a1), [a2] "+x"(s.a2), [a3] "+x"(s.a3), [a4] "+x"(s.a4),
              [a5] "+x"(s.a5), [w] "=&x"(w), [t] "=&x"(t)
            : [p] "r"(p), [weight] "m"(*weight), "m"(*reinterpret_cast<const Vec(*)[6]>(p)));
}

// The arithmetic shift of (sum + 32768) leaves a value within the 16-bit
// range, so the signed pack does not saturate: [0-3 | 8-11] and
// [4-7 | 12-15] pack to [0-7 | 8-15], element i being line i.
__attribute__((always_inline)) inline void Finish(const Sums& s, int16_t* result) {
    Vec* out = reinterpret_cast<Vec*>(result);
    _mm256_store_si256(out + 0, _mm256_packs_epi32(_mm256_srai_epi32(s.a0, 16), _mm256_srai_epi32(s.a1, 16)));
    _mm256_store_si256(out + 1, _mm256_packs_epi32(_mm256_srai_epi32(s.a2, 16), _mm256_srai_epi32(s.a3, 16)));
    _mm256_store_si256(out + 2, _mm256_packs_epi32(_mm256_srai_epi32(s.a4, 16), _mm256_srai_epi32(s.a5, 16)));
}

// Natively, two samples at a time: their sums take 12 of the 16 registers.
// In the 32-bit build, each sample's pairs written out too (5% off the
// 1.5:1 reduction's sums there).
#define DRAVIK_ROWS_TWO_SAMPLES
#define DRAVIK_ROWS_UNROLL_32
#include "resize/x86/rows.inc"

// Source bytes of every line asked for ahead of the gather.
constexpr size_t kPrefetchAhead = 768;

// In each half, one line's 6 values at p (pixel 0's three components, then
// pixel 1's) become three 32-bit units, one per component, the even pixel's
// value first.  The half of line i + 8 reads q.
__m256i Units(const unsigned char* p, const unsigned char* q, __m256i order) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), order);
}

// One pair of half h's 8 lines, a0..a3 its lines 4h .. 4h + 3 and b0..b3
// lines 4h + 8 .. 4h + 11 at the pair, into its vectors at o (2 apart): a
// 4 x 4 transpose of 32-bit units.
__attribute__((always_inline)) inline void HalfPair(const unsigned char* a0, const unsigned char* a1,
                                                    const unsigned char* a2, const unsigned char* a3,
                                                    const unsigned char* b0, const unsigned char* b1,
                                                    const unsigned char* b2, const unsigned char* b3, __m256i order,
                                                    __m256i* o) {
    const __m256i u0 = Units(a0, b0, order);
    const __m256i u1 = Units(a1, b1, order);
    const __m256i t0 = _mm256_unpacklo_epi32(u0, u1);
    const __m256i t2 = _mm256_unpackhi_epi32(u0, u1);
    const __m256i u2 = Units(a2, b2, order);
    const __m256i u3 = Units(a3, b3, order);
    const __m256i t1 = _mm256_unpacklo_epi32(u2, u3);
    const __m256i t3 = _mm256_unpackhi_epi32(u2, u3);
    _mm256_store_si256(o + 0, _mm256_unpacklo_epi64(t0, t1));
    _mm256_store_si256(o + 2, _mm256_unpackhi_epi64(t0, t1));
    _mm256_store_si256(o + 4, _mm256_unpacklo_epi64(t2, t3));
}

// Pairs of half h (lines 4h .. 4h + 3 and 4h + 8 .. 4h + 11) from byte
// `offset` of lines p[0..15], `count` of them, into o (the half's vectors of
// each pair, kVectorsPerPair apart).  The half's 8 lines are held in
// registers through the run; every fourth pair asks for one more cache line
// of each of them ahead of the reads: the requests are spread out, and they
// stay ahead, as four pairs take less than a cache line.
__attribute__((always_inline)) inline void GatherHalf(const unsigned char* const* p, int32_t h, size_t offset,
                                                      int32_t count, size_t prefetchEnd, __m256i order,
                                                      __m256i* o) {
    const unsigned char* const* q = p + 4 * h;
    const unsigned char* l0 = q[0];
    const unsigned char* l1 = q[1];
    const unsigned char* l2 = q[2];
    const unsigned char* l3 = q[3];
    const unsigned char* l8 = q[8];
    const unsigned char* l9 = q[9];
    const unsigned char* l10 = q[10];
    const unsigned char* l11 = q[11];
    size_t ahead = offset + kPrefetchAhead;
    for (int32_t k = 0; k < count; ++k, offset += kPairBytesInLine, o += kVectorsPerPair) {
        if ((k & 3) == 0 && ahead < prefetchEnd) {
            _mm_prefetch(reinterpret_cast<const char*>(l0 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l1 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l2 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l3 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l8 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l9 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l10 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l11 + ahead), _MM_HINT_T0);
            ahead += 64;
        }
        HalfPair(l0 + offset, l1 + offset, l2 + offset, l3 + offset, l8 + offset, l9 + offset, l10 + offset,
                 l11 + offset, order, o);
    }
}

#if !defined(__x86_64__)
// The same for lines `step` bytes apart from `base`, as a whole block's are:
// the 32-bit build has too few registers to hold 8 lines, and steps from two.
__attribute__((always_inline)) inline void GatherHalfStepped(const unsigned char* base, ptrdiff_t step, int32_t h,
                                                             size_t offset, int32_t count, size_t prefetchEnd,
                                                             __m256i order, __m256i* o) {
    const unsigned char* a = base + 4 * h * step + offset;
    const unsigned char* b = a + 8 * step;
    size_t ahead = offset + kPrefetchAhead;
    for (int32_t k = 0; k < count; ++k, a += kPairBytesInLine, b += kPairBytesInLine, o += kVectorsPerPair) {
        if ((k & 3) == 0 && ahead < prefetchEnd) {
            const unsigned char* r = base + 4 * h * step + ahead;
            for (int32_t i = 0; i < 4; ++i, r += step) {
                _mm_prefetch(reinterpret_cast<const char*>(r), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(r + 8 * step), _MM_HINT_T0);
            }
            ahead += 64;
        }
        HalfPair(a, a + step, a + 2 * step, a + 3 * step, b, b + step, b + 2 * step, b + 3 * step, order, o);
    }
}
#endif

// Half 0 holds lines 0-3 | 8-11, half 1 lines 4-7 | 12-15, gathered one
// after the other over the pairs before the last; the last from its copies.
void GatherPairs(const unsigned char* const* lines, const unsigned char* const* tails, int32_t lastPair,
                 int32_t first, int32_t count, __m256i* out) {
    const __m256i order = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1,  //
                                           0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    // Pairs before the last are read straight from the lines.
    const int32_t direct = Larger(0, Smaller(count, lastPair - first));
    const size_t offset = static_cast<size_t>(first) * kPairBytesInLine;
    const size_t prefetchEnd = static_cast<size_t>(lastPair) * kPairBytesInLine;
#if !defined(__x86_64__)
    const ptrdiff_t step = lines[1] - lines[0];
    if (lines[kLines - 1] - lines[0] == (kLines - 1) * step) {
        GatherHalfStepped(lines[0], step, 0, offset, direct, prefetchEnd, order, out);
        GatherHalfStepped(lines[0], step, 1, offset, direct, prefetchEnd, order, out + 1);
    } else
#endif
    {
        GatherHalf(lines, 0, offset, direct, prefetchEnd, order, out);
        GatherHalf(lines, 1, offset, direct, prefetchEnd, order, out + 1);
    }
    out += kVectorsPerPair * direct;
    for (int32_t k = direct; k < count; ++k, out += kVectorsPerPair) {
        GatherHalf(tails, 0, 0, 1, 0, order, out);
        GatherHalf(tails, 1, 0, 1, 0, order, out + 1);
    }
}

// Pieces 4H .. 4H + 3 of a run of 8 positions r (H 0: of the positions'
// low interleavings, 1: of the high ones), each c handed to store(c, m),
// all of a quarter's work done before the next's, so that no more than 6
// vectors are live: the 8 registers of the 32-bit build hold them, where
// the whole transpose at once kept half its vectors in memory (and with 16
// registers the quarters, stored as they come, measured faster too).
template <int H, typename Store>
__attribute__((always_inline)) inline void TransposeQuarter(const __m256i* r, Store store) {
    auto interleave = [](__m256i x, __m256i y) {
        return H == 0 ? _mm256_unpacklo_epi16(x, y) : _mm256_unpackhi_epi16(x, y);
    };
    const __m256i a0 = interleave(_mm256_load_si256(r + 0), _mm256_load_si256(r + 1));
    const __m256i a2 = interleave(_mm256_load_si256(r + 2), _mm256_load_si256(r + 3));
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
    const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i a4 = interleave(_mm256_load_si256(r + 4), _mm256_load_si256(r + 5));
    const __m256i a6 = interleave(_mm256_load_si256(r + 6), _mm256_load_si256(r + 7));
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
    const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
    store(_mm256_unpacklo_epi64(b0, b4), 4 * H + 0);
    store(_mm256_unpackhi_epi64(b0, b4), 4 * H + 1);
    store(_mm256_unpacklo_epi64(b1, b5), 4 * H + 2);
    store(_mm256_unpackhi_epi64(b1, b5), 4 * H + 3);
}

// Writes a whole group as below, a quarter of each run at a time: piece m's
// halves to lines m and m + 8.
void StoreWholeGroup(const __m256i* stage, unsigned char* const* lines, int32_t count, size_t offset) {
    if (count == kLines) {
        // A whole block, its lines `step` bytes apart: a pointer walks down
        // them, the upper 8 lines half a block further.
        const ptrdiff_t step = lines[1] - lines[0];
        const ptrdiff_t half = 8 * step;
        unsigned char* at = lines[0] + offset;
        for (int32_t m = 0; m < kLines; ++m)
            _mm_prefetch(reinterpret_cast<const char*>(at + m * step + kStoreAhead), _MM_HINT_T0);
        for (int32_t k = 0; k < 3; ++k, at += sizeof(__m128i)) {
            unsigned char* p = at;
            auto store = [&](__m256i c, int32_t) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(c));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + half), _mm256_extracti128_si256(c, 1));
                p += step;
            };
            TransposeQuarter<0>(stage + 8 * k, store);
            TransposeQuarter<1>(stage + 8 * k, store);
        }
        return;
    }
    for (int32_t k = 0; k < 3; ++k, offset += sizeof(__m128i)) {
        auto store = [&](__m256i c, int32_t m) {
            if (m < count)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m] + offset), _mm256_castsi256_si128(c));
            if (m + 8 < count)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m + 8] + offset), _mm256_extracti128_si256(c, 1));
        };
        TransposeQuarter<0>(stage + 8 * k, store);
        TransposeQuarter<1>(stage + 8 * k, store);
    }
}

// Writes a group of fewer than 8 samples, value by value.
void StorePartialGroup(const int16_t* values, unsigned char* const* lines, int32_t count, size_t offset,
                       int32_t samples) {
    for (int32_t m = 0; m < count; ++m) {
        int16_t* out = reinterpret_cast<int16_t*>(lines[m] + offset);
        for (int32_t v = 0; v < 3 * samples; ++v) out[v] = values[kLines * v + m];
    }
}

void StoreGroup(const int16_t* stage, unsigned char* const* lines, int32_t count, size_t offset,
                int32_t samples) {
    if (samples == kRowGroup)
        StoreWholeGroup(reinterpret_cast<const __m256i*>(stage), lines, count, offset);
    else
        StorePartialGroup(stage, lines, count, offset, samples);
}

#include "resize/x86/rows_halving.inc"
#include "resize/x86/rows_halving_avx2.inc"

}  // namespace

// Halvings run the kernel without transposes (rows_halving.inc), the other
// plans the transposing one.
bool PrepareRowsAvx2(const AxisPlan& plan, RowLayout& layout) {
    return PrepareHalving(plan, layout) || PrepareRowsShared(plan, layout);
}

void RunRowsAvx2(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                 int32_t begin, int32_t end) {
    if (layout.direct != nullptr)
        RunHalvingLayout<HalvingAvx2>(plan, layout, source, destination, begin, end);
    else
        RunRowsShared(plan, layout, source, destination, begin, end);
}

bool ResampleRowsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.lines < 1 || plan.columns < 1) return true;
    return ResampleHalving<HalvingAvx2>(plan, source, destination) || ResampleRowsShared(plan, source, destination);
}
