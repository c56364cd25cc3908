// The row pass with SSE2: blocks of 8 lines, as rows.inc describes, each
// vector holding 4 lines (half 0: lines 0-3, half 1: lines 4-7).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/kernels.h"
#include "resize/x86/row_layout.h"

namespace {

typedef __m128i Vec;
constexpr int32_t kLines = 8;
constexpr int32_t kHalves = 2;
// Pairs a chunk may read, where its groups allow: 9 KB of working memory,
// which stays in the first-level cache while the chunk's samples read it.
constexpr int32_t kPairBudget = 96;
// Gathering a pair against one step of a sample (one pair's multiply-adds),
// for the layout's choice of odd pairs: near 2 here, by the instructions.
constexpr double kGatherCost = 2.0;
// Pairs GatherPairs reads at a time.
constexpr int32_t kGatherBatch = 32;

// The sums of a sample: for component c, a(2c) and a(2c + 1), the two halves
// of the lines (a0 (lines 0-3) and a1 (lines 4-7) for component 0).
struct Sums {
    Vec a0, a1, a2, a3, a4, a5;
};

__attribute__((always_inline)) inline void Start(Sums& s) {
    const Vec half = _mm_set1_epi32(32768);
    s.a0 = half;
    s.a1 = half;
    s.a2 = half;
    s.a3 = half;
    s.a4 = half;
    s.a5 = half;
}

__attribute__((always_inline)) inline void AddHighPair(Sums& s, const Vec* p, uint32_t high) {
    const Vec w = _mm_set1_epi32(static_cast<int32_t>(high));
    s.a0 = _mm_add_epi32(s.a0, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 0), w), 16));
    s.a1 = _mm_add_epi32(s.a1, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 1), w), 16));
    s.a2 = _mm_add_epi32(s.a2, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 2), w), 16));
    s.a3 = _mm_add_epi32(s.a3, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 3), w), 16));
    s.a4 = _mm_add_epi32(s.a4, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 4), w), 16));
    s.a5 = _mm_add_epi32(s.a5, _mm_slli_epi32(_mm_madd_epi16(_mm_load_si128(p + 5), w), 16));
}

// One pair's step of the sums, written out: the compiler computes two
// products ahead and copies every sum to another register on every step,
// and in the 32-bit build, where the sums, the weight and one product take
// all 8 vector registers, spills sums on every step.
__attribute__((always_inline)) inline void AddPair(Sums& s, const Vec* p, const uint32_t* weight) {
    Vec w, t;
    __asm__(
            "movd %[weight], %[w]\n\t"
            "pshufd $0, %[w], %[w]\n\t"
            "movdqa 0(%[p]), %[t]\n\t"
            "pmaddwd %[w], %[t]\n\t"
            "paddd %[t], %[a0]\n\t"
            "movdqa 16(%[p]), %[t]\n\t"
            "pmaddwd %[w], %[t]\n\t"
            "paddd %[t], %[a1]\n\t"
            "movdqa 32(%[p]), %[t]\n\t"
            "pmaddwd %[w], %[t]\n\t"
            "paddd %[t], %[a2]\n\t"
            "movdqa 48(%[p]), %[t]\n\t"
            "pmaddwd %[w], %[t]\n\t"
            "paddd %[t], %[a3]\n\t"
            "movdqa 64(%[p]), %[t]\n\t"
            "pmaddwd %[w], %[t]\n\t"
            "paddd %[t], %[a4]\n\t"
            "movdqa 80(%[p]), %[t]\n\t"
            "pmaddwd %[w], %[t]\n\t"
            "paddd %[t], %[a5]\n\t"
            : [a0] "+x"(s.a0), [a1] "+x"(s.a1), [a2] "+x"(s.a2), [a3] "+x"(s.a3), [a4] "+x"(s.a4),
              [a5] "+x"(s.a5), [w] "=&x"(w), [t] "=&x"(t)
            : [p] "r"(p), [weight] "m"(*weight), "m"(*reinterpret_cast<const Vec(*)[6]>(p)));
}

// The arithmetic shift of (sum + 32768) leaves a value within the 16-bit
// range, so the signed pack does not saturate: lines 0-3 and 4-7 pack to
// lines 0-7, element i being line i.
__attribute__((always_inline)) inline void Finish(const Sums& s, int16_t* result) {
    Vec* out = reinterpret_cast<Vec*>(result);
    _mm_store_si128(out + 0, _mm_packs_epi32(_mm_srai_epi32(s.a0, 16), _mm_srai_epi32(s.a1, 16)));
    _mm_store_si128(out + 1, _mm_packs_epi32(_mm_srai_epi32(s.a2, 16), _mm_srai_epi32(s.a3, 16)));
    _mm_store_si128(out + 2, _mm_packs_epi32(_mm_srai_epi32(s.a4, 16), _mm_srai_epi32(s.a5, 16)));
}

#include "resize/x86/rows.inc"

// Source bytes of a line read in advance of the gather: two batches ahead,
// a batch at a time.  The lines' streams are too many for the hardware to
// follow them all.
constexpr size_t kPrefetchAhead = 2 * kGatherBatch * kPairBytesInLine;

void PrefetchBatch(const unsigned char* line) {
    for (size_t b = 0; b < kGatherBatch * kPairBytesInLine; b += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line + b), _MM_HINT_T0);
}

// One line's 6 values at p (pixel 0's three components, then pixel 1's)
// become three 32-bit units, one per component, the even pixel's value
// first: the values interleaved with those three further on.  Two 8-byte
// loads rather than one load, a copy and a shift: the 32-bit build, short
// of registers, kept the copy on the stack.  Neither reads past p + 14.
__m128i Units(const unsigned char* p) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 6));
    return _mm_unpacklo_epi16(a, b);
}

// One pair of the 8 lines at p[i] + offset into its 6 vectors at o: two
// 4 x 4 transposes of 32-bit units, lines 0-3 and 4-7, in registers.
__attribute__((always_inline)) inline void TransposePair(const unsigned char* const* p, size_t offset, __m128i* o) {
    for (int32_t h = 0; h < 2; ++h) {
        const unsigned char* const* q = p + 4 * h;
        const __m128i u0 = Units(q[0] + offset);
        const __m128i u1 = Units(q[1] + offset);
        const __m128i t0 = _mm_unpacklo_epi32(u0, u1);
        const __m128i t2 = _mm_unpackhi_epi32(u0, u1);
        const __m128i u2 = Units(q[2] + offset);
        const __m128i u3 = Units(q[3] + offset);
        const __m128i t1 = _mm_unpacklo_epi32(u2, u3);
        const __m128i t3 = _mm_unpackhi_epi32(u2, u3);
        _mm_store_si128(o + 0 + h, _mm_unpacklo_epi64(t0, t1));
        _mm_store_si128(o + 2 + h, _mm_unpackhi_epi64(t0, t1));
        _mm_store_si128(o + 4 + h, _mm_unpacklo_epi64(t2, t3));
    }
}

// Half 0 holds lines 0-3, half 1 lines 4-7.  The pairs are read a batch at
// a time, each batch first asking for the lines two batches ahead.
void GatherPairs(const unsigned char* const* lines, const unsigned char* const* tails, int32_t lastPair,
                 int32_t first, int32_t count, __m128i* out) {
    for (int32_t done = 0; done < count; done += kGatherBatch) {
        const int32_t n = Smaller(kGatherBatch, count - done);
        const int32_t q = first + done;
        // Pairs before the last are read straight from the lines.
        const int32_t direct = Larger(0, Smaller(n, lastPair - q));
        size_t offset = static_cast<size_t>(q) * kPairBytesInLine;
        if (q + 3 * kGatherBatch <= lastPair)
            for (int32_t i = 0; i < kLines; ++i) PrefetchBatch(lines[i] + offset + kPrefetchAhead);
        int32_t k = 0;
        for (; k < direct; ++k, offset += kPairBytesInLine, out += kVectorsPerPair)
            TransposePair(lines, offset, out);
        for (; k < n; ++k, out += kVectorsPerPair) TransposePair(tails, 0, out);
    }
}

// Lines 0-3 (High false) or 4-7 (High true) of 8 stage vectors r, one per
// 16-bit position, as 4 line pieces of 8 positions: half of an 8 x 8
// transpose.  Done by halves so that the 32-bit build's 8 registers hold it
// (the whole transpose at once kept two of its vectors on the stack).
template <bool High>
__attribute__((always_inline)) inline void TransposeHalf(const __m128i* r, __m128i* c) {
    const auto unpack = [](const __m128i* x) {
        return High ? _mm_unpackhi_epi16(_mm_load_si128(x), _mm_load_si128(x + 1))
                    : _mm_unpacklo_epi16(_mm_load_si128(x), _mm_load_si128(x + 1));
    };
    const __m128i a0 = unpack(r + 0);
    const __m128i a2 = unpack(r + 2);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i a4 = unpack(r + 4);
    const __m128i a6 = unpack(r + 6);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    c[0] = _mm_unpacklo_epi64(b0, b4);
    c[1] = _mm_unpackhi_epi64(b0, b4);
    c[2] = _mm_unpacklo_epi64(b1, b5);
    c[3] = _mm_unpackhi_epi64(b1, b5);
}

// Writes a whole group: stage holds 24 vectors, one per 16-bit position of
// the group's 8 output pixels, element i belonging to line i.  Each run of 8
// positions is transposed into 8 line pieces, 4 lines at a time.
void StoreWholeGroup(const __m128i* stage, unsigned char* const* lines, int32_t count, size_t offset) {
    if (count == kLines) {
        // A whole block, the usual case: its lines follow one another
        // `step` bytes apart, every store in line.
        const ptrdiff_t step = lines[1] - lines[0];
        unsigned char* at = lines[0] + offset;
        // The destination lines a few groups ahead, so that their cache
        // lines are owned by the time the stores get there.
        for (int32_t m = 0; m < kLines; ++m)
            _mm_prefetch(reinterpret_cast<const char*>(at + m * step + kStoreAhead), _MM_HINT_T0);
        // The stores written out: as loops over c, GCC kept c on the stack.
        const auto store4 = [step](unsigned char* line, const __m128i* c) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line), c[0]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + step), c[1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * step), c[2]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 3 * step), c[3]);
        };
        for (int32_t k = 0; k < 3; ++k, at += sizeof(__m128i)) {
            __m128i c[4];
            TransposeHalf<false>(stage + 8 * k, c);
            store4(at, c);
            TransposeHalf<true>(stage + 8 * k, c);
            store4(at + 4 * step, c);
        }
        return;
    }
    for (int32_t k = 0; k < 3; ++k, offset += sizeof(__m128i)) {
        __m128i c[kLines];
        TransposeHalf<false>(stage + 8 * k, c);
        TransposeHalf<true>(stage + 8 * k, c + 4);
        for (int32_t m = 0; m < count; ++m) _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[m] + offset), c[m]);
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
        StoreWholeGroup(reinterpret_cast<const __m128i*>(stage), lines, count, offset);
    else
        StorePartialGroup(stage, lines, count, offset, samples);
}

}  // namespace

bool PrepareRowsSse2(const AxisPlan& plan, RowLayout& layout) { return PrepareRowsShared(plan, layout); }

void RunRowsSse2(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                 int32_t begin, int32_t end) {
    RunRowsShared(plan, layout, source, destination, begin, end);
}

bool ResampleRowsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleRowsShared(plan, source, destination);
}
