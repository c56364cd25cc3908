// The row pass with SSE2: blocks of lines, as rows.inc describes, each
// vector holding 4 lines.  The x86-64 build takes 16 lines a block (4
// halves: lines 0-3, 4-7, 8-11, 12-15), its 16 registers holding the 12
// sums, the weight and a product: every weight then serves 12 multiply-adds
// rather than 6, and a block's fixed costs are spread over twice the lines.
// The 32-bit build, with 8 registers, takes 8 lines (2 halves).
//
// Halvings run a kernel without transposes instead (rows_halving.inc).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resize/x86/high_count.h"
#include "resize/x86/kernels.h"
#include "resize/x86/row_layout.h"

namespace {

typedef __m128i Vec;
#if defined(__x86_64__)
constexpr int32_t kHalves = 4;
#else
constexpr int32_t kHalves = 2;
#endif
constexpr int32_t kLines = 4 * kHalves;
// Pairs a chunk may read, where its groups allow: 9 KB of working memory
// for 8 lines, 18 KB for 16, which stays in the first-level cache while the
// chunk's samples read it.
constexpr int32_t kPairBudget = 96;
// Gathering a pair against one step of a sample (one pair's multiply-adds),
// for the layout's choice of odd pairs: near 2 here, by the instructions.
constexpr double kGatherCost = 2.0;
// Pairs GatherPairs reads at a time.
constexpr int32_t kGatherBatch = 32;

// The sums of a sample: component c's at a[kHalves * c + h], half h of the
// lines (a[0] lines 0-3 of component 0, a[1] lines 4-7, ...).
struct Sums {
    Vec a[3 * kHalves];
};

__attribute__((always_inline)) inline void Start(Sums& s) {
    const Vec half = _mm_set1_epi32(32768);
#pragma GCC unroll 12
    for (int32_t k = 0; k < 3 * kHalves; ++k) s.a[k] = half;
}

// The steps below are written out: the compiler computes products ahead and
// copies every sum to another register on every step, and in the 32-bit
// build, where the sums, the weight and one product take all 8 vector
// registers, spills sums on every step; the high entries' three forms,
// left to it, kept the sums in memory.
#define DRAVIK_ROW_STEP(offset, sum)      \
    "movdqa " #offset "(%[p]), %[t]\n\t" \
    "pmaddwd %[w], %[t]\n\t"             \
    "paddd %[t], %[" #sum "]\n\t"
#define DRAVIK_ROW_HIGH_STEP(offset, sum) \
    "movdqa " #offset "(%[p]), %[t]\n\t" \
    "pmaddwd %[w], %[t]\n\t"             \
    "pslld $16, %[t]\n\t"                \
    "paddd %[t], %[" #sum "]\n\t"
#define DRAVIK_ROW_EVEN_STEP(offset, sum) \
    "movdqa " #offset "(%[p]), %[t]\n\t" \
    "pslld $16, %[t]\n\t"                \
    "paddd %[t], %[" #sum "]\n\t"
#define DRAVIK_ROW_ODD_STEP(offset, sum)  \
    "movdqa " #offset "(%[p]), %[t]\n\t" \
    "pand %[w], %[t]\n\t"                \
    "paddd %[t], %[" #sum "]\n\t"
#if defined(__x86_64__)
#define DRAVIK_ROW_STEPS(step)                                                                             \
    step(0, a0) step(16, a1) step(32, a2) step(48, a3) step(64, a4) step(80, a5) step(96, a6) step(112, a7) \
        step(128, a8) step(144, a9) step(160, a10) step(176, a11)
// The sums as operands with constraint c.
#define DRAVIK_ROW_SUMS_AS(c)                                                                            \
    [a0] c(s.a[0]), [a1] c(s.a[1]), [a2] c(s.a[2]), [a3] c(s.a[3]), [a4] c(s.a[4]), [a5] c(s.a[5]),     \
        [a6] c(s.a[6]), [a7] c(s.a[7]), [a8] c(s.a[8]), [a9] c(s.a[9]), [a10] c(s.a[10]), [a11] c(s.a[11])
#else
#define DRAVIK_ROW_STEPS(step) step(0, a0) step(16, a1) step(32, a2) step(48, a3) step(64, a4) step(80, a5)
#define DRAVIK_ROW_SUMS_AS(c) \
    [a0] c(s.a[0]), [a1] c(s.a[1]), [a2] c(s.a[2]), [a3] c(s.a[3]), [a4] c(s.a[4]), [a5] c(s.a[5])
#endif
// Sums added to, and sums a sample's first step makes.
#define DRAVIK_ROW_SUMS DRAVIK_ROW_SUMS_AS("+x")
#define DRAVIK_ROW_FIRST_SUMS DRAVIK_ROW_SUMS_AS("=&x")
#define DRAVIK_ROW_PAIR "m"(*reinterpret_cast<const Vec(*)[3 * kHalves]>(p))
// The same steps as a sample's first: each sum made from the product and the
// 32768 of Start (or'ed in: the product's low 16 bits are 0), with no copy of
// the 32768 before it.
#define DRAVIK_ROW_FIRST_HIGH_STEP(offset, sum) \
    "movdqa " #offset "(%[p]), %[" #sum "]\n\t"  \
    "pmaddwd %[w], %[" #sum "]\n\t"              \
    "pslld $16, %[" #sum "]\n\t"                 \
    "por %[half], %[" #sum "]\n\t"
#define DRAVIK_ROW_FIRST_EVEN_STEP(offset, sum) \
    "movdqa " #offset "(%[p]), %[" #sum "]\n\t"  \
    "pslld $16, %[" #sum "]\n\t"                 \
    "por %[half], %[" #sum "]\n\t"
#define DRAVIK_ROW_FIRST_ODD_STEP(offset, sum)  \
    "movdqa " #offset "(%[p]), %[" #sum "]\n\t"  \
    "pand %[w], %[" #sum "]\n\t"                 \
    "por %[half], %[" #sum "]\n\t"

// A pixel's high half of 1 (a weight from 0.5 up to 1.5), the usual entry,
// adds 65536 times its value: the even pixel's value shifted up, or the odd
// one's as it stands in the high half of each unit, masked; no multiply.
__attribute__((always_inline)) inline void AddHighPair(Sums& s, const Vec* p, uint32_t high) {
    Vec w, t;
    if (high == 1) {
        __asm__(DRAVIK_ROW_STEPS(DRAVIK_ROW_EVEN_STEP) : DRAVIK_ROW_SUMS, [t] "=&x"(t) : [p] "r"(p), DRAVIK_ROW_PAIR);
    } else if (high == 0x10000) {
        w = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
        __asm__(DRAVIK_ROW_STEPS(DRAVIK_ROW_ODD_STEP)
                : DRAVIK_ROW_SUMS, [t] "=&x"(t)
                : [p] "r"(p), [w] "x"(w), DRAVIK_ROW_PAIR);
    } else {
        w = _mm_set1_epi32(static_cast<int32_t>(high));
        __asm__(DRAVIK_ROW_STEPS(DRAVIK_ROW_HIGH_STEP)
                : DRAVIK_ROW_SUMS, [t] "=&x"(t)
                : [p] "r"(p), [w] "x"(w), DRAVIK_ROW_PAIR);
    }
}

// Start followed by AddHighPair, in one: a sample's high entries come first.
__attribute__((always_inline)) inline void StartHighPair(Sums& s, const Vec* p, uint32_t high) {
    const Vec half = _mm_set1_epi32(32768);
    Vec w;
    if (high == 1) {
        __asm__(DRAVIK_ROW_STEPS(DRAVIK_ROW_FIRST_EVEN_STEP)
                : DRAVIK_ROW_FIRST_SUMS
                : [p] "r"(p), [half] "x"(half), DRAVIK_ROW_PAIR);
    } else if (high == 0x10000) {
        w = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
        __asm__(DRAVIK_ROW_STEPS(DRAVIK_ROW_FIRST_ODD_STEP)
                : DRAVIK_ROW_FIRST_SUMS
                : [p] "r"(p), [w] "x"(w), [half] "x"(half), DRAVIK_ROW_PAIR);
    } else {
        w = _mm_set1_epi32(static_cast<int32_t>(high));
        __asm__(DRAVIK_ROW_STEPS(DRAVIK_ROW_FIRST_HIGH_STEP)
                : DRAVIK_ROW_FIRST_SUMS
                : [p] "r"(p), [w] "x"(w), [half] "x"(half), DRAVIK_ROW_PAIR);
    }
}

// One pair's step of the sums.
__attribute__((always_inline)) inline void AddPair(Sums& s, const Vec* p, const uint32_t* weight) {
    Vec w, t;
    __asm__("movd %[weight], %[w]\n\t"
            "pshufd $0, %[w], %[w]\n\t" DRAVIK_ROW_STEPS(DRAVIK_ROW_STEP)
            : DRAVIK_ROW_SUMS, [w] "=&x"(w), [t] "=&x"(t)
            : [p] "r"(p), [weight] "m"(*weight), DRAVIK_ROW_PAIR);
}
#undef DRAVIK_ROW_FIRST_ODD_STEP
#undef DRAVIK_ROW_FIRST_EVEN_STEP
#undef DRAVIK_ROW_FIRST_HIGH_STEP
#undef DRAVIK_ROW_PAIR
#undef DRAVIK_ROW_FIRST_SUMS
#undef DRAVIK_ROW_SUMS
#undef DRAVIK_ROW_SUMS_AS
#undef DRAVIK_ROW_STEPS
#undef DRAVIK_ROW_ODD_STEP
#undef DRAVIK_ROW_EVEN_STEP
#undef DRAVIK_ROW_HIGH_STEP
#undef DRAVIK_ROW_STEP

// The arithmetic shift of (sum + 32768) leaves a value within the 16-bit
// range, so the signed pack does not saturate: two halves of 4 lines pack
// to 8 lines, element i being line i of the 8.
__attribute__((always_inline)) inline void Finish(const Sums& s, int16_t* result) {
    Vec* out = reinterpret_cast<Vec*>(result);
#pragma GCC unroll 6
    for (int32_t k = 0; k < 3 * kHalves; k += 2)
        _mm_store_si128(out + k / 2, _mm_packs_epi32(_mm_srai_epi32(s.a[k], 16), _mm_srai_epi32(s.a[k + 1], 16)));
}

// The 32-bit build's sample loop unrolled too: its pair steps are written
// out in full above, and the loop's own moves of the sums cost more than
// the longer code.
#define DRAVIK_ROWS_UNROLL_32
#include "resize/x86/rows.inc"
#undef DRAVIK_ROWS_UNROLL_32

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

// One pair of the block's lines at p[i] + offset into its kVectorsPerPair
// vectors at o: a 4 x 4 transpose of 32-bit units for each 4 lines, in
// registers.
__attribute__((always_inline)) inline void TransposePair(const unsigned char* const* p, size_t offset, __m128i* o) {
#pragma GCC unroll 4
    for (int32_t h = 0; h < kHalves; ++h) {
        const unsigned char* const* q = p + 4 * h;
        const __m128i u0 = Units(q[0] + offset);
        const __m128i u1 = Units(q[1] + offset);
        const __m128i t0 = _mm_unpacklo_epi32(u0, u1);
        const __m128i t2 = _mm_unpackhi_epi32(u0, u1);
        const __m128i u2 = Units(q[2] + offset);
        const __m128i u3 = Units(q[3] + offset);
        const __m128i t1 = _mm_unpacklo_epi32(u2, u3);
        const __m128i t3 = _mm_unpackhi_epi32(u2, u3);
        _mm_store_si128(o + h, _mm_unpacklo_epi64(t0, t1));
        _mm_store_si128(o + kHalves + h, _mm_unpackhi_epi64(t0, t1));
        _mm_store_si128(o + 2 * kHalves + h, _mm_unpacklo_epi64(t2, t3));
    }
}

// Half h holds lines 4h .. 4h + 3.  The pairs are read a batch at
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

// Stage vectors per 16-bit position: each holds 8 lines.
constexpr int32_t kLineGroups = kLines / 8;

// Lines 0-3 (High false) or 4-7 (High true) of 8 lines' stage vectors r,
// one per 16-bit position, kLineGroups apart, as 4 line pieces of 8
// positions: half of an 8 x 8 transpose.  Done by halves so that the 32-bit
// build's 8 registers hold it (the whole transpose at once kept two of its
// vectors on the stack).
template <bool High>
__attribute__((always_inline)) inline void TransposeHalf(const __m128i* r, __m128i* c) {
    const auto unpack = [](const __m128i* x) {
        return High ? _mm_unpackhi_epi16(_mm_load_si128(x), _mm_load_si128(x + kLineGroups))
                    : _mm_unpacklo_epi16(_mm_load_si128(x), _mm_load_si128(x + kLineGroups));
    };
    const __m128i a0 = unpack(r + 0 * kLineGroups);
    const __m128i a2 = unpack(r + 2 * kLineGroups);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i a4 = unpack(r + 4 * kLineGroups);
    const __m128i a6 = unpack(r + 6 * kLineGroups);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    c[0] = _mm_unpacklo_epi64(b0, b4);
    c[1] = _mm_unpackhi_epi64(b0, b4);
    c[2] = _mm_unpacklo_epi64(b1, b5);
    c[3] = _mm_unpackhi_epi64(b1, b5);
}

// Writes a whole group: stage holds 24 positions (the 16-bit values of the
// group's 8 output pixels), kLineGroups vectors each, element i of vector g
// belonging to line 8g + i.  Each run of 8 positions is transposed into line
// pieces of 8 positions, 4 lines at a time.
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
            for (int32_t g = 0; g < kLineGroups; ++g) {
                const __m128i* r = stage + kLineGroups * 8 * k + g;
                __m128i c[4];
                TransposeHalf<false>(r, c);
                store4(at + 8 * g * step, c);
                TransposeHalf<true>(r, c);
                store4(at + (8 * g + 4) * step, c);
            }
        }
        return;
    }
    for (int32_t k = 0; k < 3; ++k, offset += sizeof(__m128i)) {
        __m128i c[kLines];
        for (int32_t g = 0; g < kLineGroups; ++g) {
            TransposeHalf<false>(stage + kLineGroups * 8 * k + g, c + 8 * g);
            TransposeHalf<true>(stage + kLineGroups * 8 * k + g, c + 8 * g + 4);
        }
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

#include "resize/x86/rows_halving.inc"
#include "resize/x86/rows_halving_sse2.inc"

}  // namespace

// Halvings run the kernel without transposes (rows_halving.inc), the other
// plans the transposing one.
bool PrepareRowsSse2(const AxisPlan& plan, RowLayout& layout) {
    return PrepareHalving(plan, layout) || PrepareRowsShared(plan, layout);
}

void RunRowsSse2(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                 int32_t begin, int32_t end) {
    if (layout.direct != nullptr)
        RunHalvingLayout<HalvingSse2>(plan, layout, source, destination, begin, end);
    else
        RunRowsShared(plan, layout, source, destination, begin, end);
}

bool ResampleRowsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.lines < 1 || plan.columns < 1) return true;
    return ResampleHalving<HalvingSse2>(plan, source, destination) || ResampleRowsShared(plan, source, destination);
}
