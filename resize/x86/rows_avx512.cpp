// The row pass with AVX-512 (F, BW, VL): blocks of 16 lines, as rows.inc
// describes, each 512-bit vector holding one 32-bit sum of all 16 lines,
// element i for line i: a sample is one multiply-add per pair and
// component, half the instructions of the 256-bit kernel for the same
// lines.  The rounded results are the high 16 bits of the sums, picked out
// by word permutes.
//
// 16 lines, not 32: the frame is run by bands of 16 lines (ResampleFrame),
// and a wider block would compute as many lines again in every band that
// are never written.
//
// Plans that shrink a line to half or less and whose samples read few taps
// run a second kernel instead, without transposes (rows_direct.inc).  The
// other plans (shrinks above one half, enlargements) run a third where each
// vector's window of the line fits it (rows_permute.inc).
//
// In the 32-bit build rows_avx512vnni.cpp compiles this file again with
// DRAVIK_ROWS_VNNI set, for the VNNI level: the hand-written loops of the
// last two kernels (rows_direct_i386.inc, rows_permute_i386.inc) then fuse
// each multiply-add and its sum into vpdpwssd.
#ifndef DRAVIK_ROWS_VNNI
#define DRAVIK_ROWS_VNNI 0
#endif
#include <immintrin.h>

// GCC 12's AVX-512 headers fill the unused operand of the unmasked forms
// with a self-initialised value, which -Wuninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resize/x86/kernels.h"
#include "resize/x86/row_layout.h"

namespace {

typedef __m512i Vec;
constexpr int32_t kLines = 16;
constexpr int32_t kHalves = 1;
// Pairs a chunk may read, where its groups allow: 18 KB of working memory,
// which stays in the first-level cache while the chunk's samples read it.
constexpr int32_t kPairBudget = 96;
// Gathering a pair against one step of a sample (one pair's multiply-adds),
// for the layout's choice of odd pairs.  Put high enough that only
// halvings take odd pairs: 720 -> 1920 was no faster with them.
constexpr double kGatherCost = 6.0;

// The sums of a sample: a0, a1, a2 for the three components, all 16 lines
// in each.
struct Sums {
    Vec a0, a1, a2;
};

__attribute__((always_inline)) inline void Start(Sums& s) {
    const Vec half = _mm512_set1_epi32(32768);
    s.a0 = half;
    s.a1 = half;
    s.a2 = half;
}

__attribute__((always_inline)) inline void AddHighPair(Sums& s, const Vec* p, uint32_t high) {
    const Vec w = _mm512_set1_epi32(static_cast<int32_t>(high));
    s.a0 = _mm512_add_epi32(s.a0, _mm512_slli_epi32(_mm512_madd_epi16(_mm512_load_si512(p + 0), w), 16));
    s.a1 = _mm512_add_epi32(s.a1, _mm512_slli_epi32(_mm512_madd_epi16(_mm512_load_si512(p + 1), w), 16));
    s.a2 = _mm512_add_epi32(s.a2, _mm512_slli_epi32(_mm512_madd_epi16(_mm512_load_si512(p + 2), w), 16));
}

// Start followed by AddHighPair: a sample's high entries come first.
__attribute__((always_inline)) inline void StartHighPair(Sums& s, const Vec* p, uint32_t high) {
    Start(s);
    AddHighPair(s, p, high);
}

// One pair's step of the sums, written out: the compiler copies every sum to
// another register on every step.
__attribute__((always_inline)) inline void AddPair(Sums& s, const Vec* p, const uint32_t* weight) {
    Vec w, t;
    __asm__(
            "vpbroadcastd %[weight], %[w]\n\t"
            "vpmaddwd 0(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a0], %[a0]\n\t"
            "vpmaddwd 64(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a1], %[a1]\n\t"
            "vpmaddwd 128(%[p]), %[w], %[t]\n\t"
            "vpaddd %[t], %[a2], %[a2]\n\t"
            : [a0] "+v"(s.a0), [a1] "+v"(s.a1), [a2] "+v"(s.a2), [w] "=&v"(w), [t] "=&v"(t)
            : [p] "r"(p), [weight] "m"(*weight), "m"(*reinterpret_cast<const Vec(*)[3]>(p)));
}

// Word indices of the high halves of the 32 32-bit elements of two vectors.
alignas(64) const uint16_t kHighWords[32] = {1,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21,
                                             23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43,
                                             45, 47, 49, 51, 53, 55, 57, 59, 61, 63};

// The rounded results are the high 16 bits of the sums, picked out by word
// permutes.
__attribute__((always_inline)) inline void Finish(const Sums& s, int16_t* result) {
    const __m512i high = _mm512_load_si512(kHighWords);
    _mm512_storeu_si512(result, _mm512_permutex2var_epi16(s.a0, high, s.a1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + 2 * kLines),
                        _mm512_castsi512_si256(_mm512_permutexvar_epi16(high, s.a2)));
}

#include "resize/x86/rows.inc"

// Source bytes of every line asked for ahead of the gather.
constexpr size_t kPrefetchAhead = 768;

__m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// In each 128-bit quarter, one line's 6 values (pixel 0's three components,
// then pixel 1's) become three 32-bit units, one per component, the even
// pixel's value first.  Quarter h reads line h of the four.
// The quarters are put in place by masked broadcasts from memory, which
// take a load and a blend, not a shuffle.
__m512i Units(const unsigned char* p0, const unsigned char* p1, const unsigned char* p2,
              const unsigned char* p3, __m512i order) {
    __m512i v = _mm512_castsi128_si512(Load16(p0));
    v = _mm512_mask_broadcast_i32x4(v, 0x00F0, Load16(p1));
    v = _mm512_mask_broadcast_i32x4(v, 0x0F00, Load16(p2));
    v = _mm512_mask_broadcast_i32x4(v, 0xF000, Load16(p3));
    return _mm512_shuffle_epi8(v, order);
}

// One pair of the 16 lines at p[i] + offset into its 3 vectors at o: a
// 4 x 4 transpose of 32-bit units in each quarter, quarter h holding lines
// 4h .. 4h + 3.
__attribute__((always_inline)) inline void TransposePair(const unsigned char* const* p, size_t offset, __m512i order, __m512i* o) {
    const __m512i u0 = Units(p[0] + offset, p[4] + offset, p[8] + offset, p[12] + offset, order);
    const __m512i u1 = Units(p[1] + offset, p[5] + offset, p[9] + offset, p[13] + offset, order);
    const __m512i t0 = _mm512_unpacklo_epi32(u0, u1);
    const __m512i t2 = _mm512_unpackhi_epi32(u0, u1);
    const __m512i u2 = Units(p[2] + offset, p[6] + offset, p[10] + offset, p[14] + offset, order);
    const __m512i u3 = Units(p[3] + offset, p[7] + offset, p[11] + offset, p[15] + offset, order);
    const __m512i t1 = _mm512_unpacklo_epi32(u2, u3);
    const __m512i t3 = _mm512_unpackhi_epi32(u2, u3);
    _mm512_store_si512(o + 0, _mm512_unpacklo_epi64(t0, t1));
    _mm512_store_si512(o + 1, _mm512_unpackhi_epi64(t0, t1));
    _mm512_store_si512(o + 2, _mm512_unpacklo_epi64(t2, t3));
}

// One half: all 16 lines in each vector.  Every pair is
// transposed in registers as it is read, and every fourth pair asks for one
// more cache line of each line ahead of the reads: the requests are spread
// out, and they stay ahead, as four pairs take less than a cache line.
void GatherPairs(const unsigned char* const* lines, const unsigned char* const* tails, int32_t lastPair,
                 int32_t first, int32_t count, __m512i* out) {
    const __m512i order = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1));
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

// The 8 x 8 transposes of 16-bit values in every 128-bit lane of r[0..7]:
// lane l of c[m] holds element m of lane l of every r[k], k = 0..7.
template <typename V, V (*Lo16)(V, V), V (*Hi16)(V, V), V (*Lo32)(V, V), V (*Hi32)(V, V), V (*Lo64)(V, V),
          V (*Hi64)(V, V)>
void Transpose8x8(const V* r, V* c) {
    const V a0 = Lo16(r[0], r[1]), a1 = Hi16(r[0], r[1]);
    const V a2 = Lo16(r[2], r[3]), a3 = Hi16(r[2], r[3]);
    const V a4 = Lo16(r[4], r[5]), a5 = Hi16(r[4], r[5]);
    const V a6 = Lo16(r[6], r[7]), a7 = Hi16(r[6], r[7]);
    const V b0 = Lo32(a0, a2), b1 = Hi32(a0, a2), b2 = Lo32(a1, a3), b3 = Hi32(a1, a3);
    const V b4 = Lo32(a4, a6), b5 = Hi32(a4, a6), b6 = Lo32(a5, a7), b7 = Hi32(a5, a7);
    c[0] = Lo64(b0, b4);
    c[1] = Hi64(b0, b4);
    c[2] = Lo64(b1, b5);
    c[3] = Hi64(b1, b5);
    c[4] = Lo64(b2, b6);
    c[5] = Hi64(b2, b6);
    c[6] = Lo64(b3, b7);
    c[7] = Hi64(b3, b7);
}

// Wrappers with plain function types for the template above (the
// intrinsics may be macros or builtins).
__m512i Lo16x512(__m512i a, __m512i b) { return _mm512_unpacklo_epi16(a, b); }
__m512i Hi16x512(__m512i a, __m512i b) { return _mm512_unpackhi_epi16(a, b); }
__m512i Lo32x512(__m512i a, __m512i b) { return _mm512_unpacklo_epi32(a, b); }
__m512i Hi32x512(__m512i a, __m512i b) { return _mm512_unpackhi_epi32(a, b); }
__m512i Lo64x512(__m512i a, __m512i b) { return _mm512_unpacklo_epi64(a, b); }
__m512i Hi64x512(__m512i a, __m512i b) { return _mm512_unpackhi_epi64(a, b); }
__m256i Lo16x256(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
__m256i Hi16x256(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
__m256i Lo32x256(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
__m256i Hi32x256(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
__m256i Lo64x256(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
__m256i Hi64x256(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }

// Writes a group of `samples` samples (8, or fewer in a line's last group):
// stage holds 24 runs of 16 values, one per 16-bit position of the group's
// 8 output pixels, element i belonging to line i.  Positions 0-15 go through
// one set of 512-bit transposes, each vector holding positions q and 8 + q
// (lanes: lines 0-7, 8-15 of each); positions 16-23 through 256-bit ones.
// Two-source permutes then gather each line's 24 values into one vector,
// stored under a mask of the samples' values.
void StoreGroup(const int16_t* stage, unsigned char* const* lines, int32_t count, size_t offset,
                int32_t samples) {
    if (count == kLines)
        // The destination lines a few groups ahead, so that their cache
        // lines are owned by the time the stores get there.
        for (int32_t m = 0; m < kLines; ++m)
            _mm_prefetch(reinterpret_cast<const char*>(lines[m] + offset + kStoreAhead), _MM_HINT_T0);
    __m256i tail[8];
    {
        __m256i r[8];
        for (int32_t q = 0; q < 8; ++q)
            r[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(stage + kLines * (16 + q)));
        Transpose8x8<__m256i, Lo16x256, Hi16x256, Lo32x256, Hi32x256, Lo64x256, Hi64x256>(r, tail);
    }
    __m512i r[8], c[8];
    for (int32_t q = 0; q < 8; ++q) {
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(stage + kLines * q));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(stage + kLines * (8 + q)));
        r[q] = _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
    }
    Transpose8x8<__m512i, Lo16x512, Hi16x512, Lo32x512, Hi32x512, Lo64x512, Hi64x512>(r, c);
    // Lanes of c[m]: line m's positions 0-7, line m + 8's, line m's 8-15,
    // line m + 8's; of tail[m]: line m's 16-23, line m + 8's.
    const __m512i first = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 8, 9);
    const __m512i second = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 10, 11);
    const __mmask32 mask = samples == kRowGroup ? 0x00FFFFFFu : (1u << (3 * samples)) - 1u;
    for (int32_t m = 0; m < 8; ++m) {
        const __m512i t = _mm512_castsi256_si512(tail[m]);
        if (m < count)
            _mm512_mask_storeu_epi16(lines[m] + offset, mask, _mm512_permutex2var_epi64(c[m], first, t));
        if (m + 8 < count)
            _mm512_mask_storeu_epi16(lines[m + 8] + offset, mask, _mm512_permutex2var_epi64(c[m], second, t));
    }
}


#include "resize/x86/rows_direct.inc"
#include "resize/x86/rows_permute.inc"

bool PrepareRowsAvx512Any(const AxisPlan& plan, RowLayout& layout) {
    if (PrepareDirect(plan, layout)) return true;
    if (PreparePermute(plan, layout)) return true;
    return PrepareRowsShared(plan, layout);
}

void RunRowsAvx512Any(const AxisPlan& plan, const RowLayout& layout, const Pixel* source, Pixel* destination,
                      int32_t begin, int32_t end) {
    if (layout.direct != nullptr && layout.permute) {
        RunPermuteLayout(plan, layout, source, destination, begin, end);
        return;
    }
    if (layout.direct != nullptr) {
        RunDirectLayout(plan, layout, source, destination, begin, end);
    } else {
        RunRowsShared(plan, layout, source, destination, begin, end);
    }
}

bool ResampleRowsAvx512Any(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    if (plan.lines < 1 || plan.columns < 1) return true;
    if (ResampleDirect(plan, source, destination)) return true;
    if (ResamplePermute(plan, source, destination)) return true;
    return ResampleRowsShared(plan, source, destination);
}

}  // namespace

#if DRAVIK_ROWS_VNNI
#define DRAVIK_ROWS_NAME(name) name##Avx512Vnni
#else
#define DRAVIK_ROWS_NAME(name) name##Avx512
#endif

bool DRAVIK_ROWS_NAME(PrepareRows)(const AxisPlan& plan, RowLayout& layout) {
    return PrepareRowsAvx512Any(plan, layout);
}

void DRAVIK_ROWS_NAME(RunRows)(const AxisPlan& plan, const RowLayout& layout, const Pixel* source,
                               Pixel* destination, int32_t begin, int32_t end) {
    RunRowsAvx512Any(plan, layout, source, destination, begin, end);
}

bool DRAVIK_ROWS_NAME(ResampleRows)(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleRowsAvx512Any(plan, source, destination);
}

#undef DRAVIK_ROWS_NAME
