// The column pass with SSE2: 8 components per vector, the shape of
// columns_blocks.inc.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/columns_twin_run.h"

namespace {


struct Vec {
    typedef __m128i V;
    static constexpr size_t kLanes = 8;
    // An add's memory operand must lie on a vector boundary.
    static constexpr bool kAlignedOperands = true;
    static V Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Stream(int16_t* p, V v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Fence() { _mm_sfence(); }
    static V LoadAligned(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreAligned(int16_t* p, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static V MaddAdd(V acc, V a, V w) { return _mm_add_epi32(acc, _mm_madd_epi16(a, w)); }
    static V Zero() { return _mm_setzero_si128(); }
    static V Set32(int32_t x) { return _mm_set1_epi32(x); }
    static V Set16(int16_t x) { return _mm_set1_epi16(x); }
    static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V ShiftDown16(V a) { return _mm_srai_epi32(a, 16); }
    static V Pack(V a, V b) { return _mm_packs_epi32(a, b); }

    // The pair loop of a block of two vectors of one line, written out so
    // that a 32-bit build's 8 registers hold the sums and the data: GCC
    // keeps a sum in memory there.  s the sums as in LineBlock; pairs >= 1;
    // p is the first line of the pairs, step the bytes from a line to the
    // next, w one word of packed low halves per pair.
    static void LinePairs(const int16_t* p, size_t step, const uint32_t* w, int32_t pairs, V* s) {
        const uint32_t* end = w + static_cast<size_t>(pairs);
        V x, y, z, u;
        __asm__("1:\n\t"
                "movd (%[w]), %[u]\n\t"
                "pshufd $0, %[u], %[u]\n\t"
                "movdqu (%[p]), %[x]\n\t"
                "movdqu (%[p],%[step]), %[y]\n\t"
                "movdqa %[x], %[z]\n\t"
                "punpcklwd %[y], %[x]\n\t"
                "punpckhwd %[y], %[z]\n\t"
                "pmaddwd %[u], %[x]\n\t"
                "paddd %[x], %[s0]\n\t"
                "pmaddwd %[u], %[z]\n\t"
                "paddd %[z], %[s1]\n\t"
                "movdqu 16(%[p]), %[x]\n\t"
                "movdqu 16(%[p],%[step]), %[y]\n\t"
                "movdqa %[x], %[z]\n\t"
                "punpcklwd %[y], %[x]\n\t"
                "punpckhwd %[y], %[z]\n\t"
                "pmaddwd %[u], %[x]\n\t"
                "paddd %[x], %[s2]\n\t"
                "pmaddwd %[u], %[z]\n\t"
                "paddd %[z], %[s3]\n\t"
                "lea (%[p],%[step],2), %[p]\n\t"
                "add $4, %[w]\n\t"
                "cmp %[end], %[w]\n\t"
                "jne 1b"
                : [p] "+r"(p), [w] "+r"(w), [x] "=&x"(x), [y] "=&x"(y), [z] "=&x"(z), [u] "=&x"(u),
                  DRAVIK_TWIN_PAIRS_OPERANDS);
    }

    // The pair loop of a block of one vector of a twin's two lines, written
    // out for the same reason: s[0], s[1] the first line's sums, s[2], s[3]
    // the second's; pairs >= 1; w two 16-byte aligned vectors a pair, each
    // line's packed low halves on every element.
    static void TwinPairs(const int16_t* p, size_t step, const V* w, int32_t pairs, V* s) {
        const V* end = w + 2 * static_cast<size_t>(pairs);
        V x, y, z;
        __asm__("1:\n\t"
                "movdqu (%[p]), %[x]\n\t"
                "movdqu (%[p],%[step]), %[y]\n\t"
                "movdqa %[x], %[z]\n\t"
                "punpcklwd %[y], %[x]\n\t"
                "punpckhwd %[y], %[z]\n\t"
                "movdqa %[x], %[y]\n\t"
                "pmaddwd (%[w]), %[y]\n\t"
                "paddd %[y], %[s0]\n\t"
                "movdqa %[z], %[y]\n\t"
                "pmaddwd (%[w]), %[y]\n\t"
                "paddd %[y], %[s1]\n\t"
                "pmaddwd 16(%[w]), %[x]\n\t"
                "paddd %[x], %[s2]\n\t"
                "pmaddwd 16(%[w]), %[z]\n\t"
                "paddd %[z], %[s3]\n\t"
                "lea (%[p],%[step],2), %[p]\n\t"
                "add $32, %[w]\n\t"
                "cmp %[end], %[w]\n\t"
                "jne 1b"
                : [p] "+r"(p), [w] "+r"(w), [x] "=&x"(x), [y] "=&x"(y), [z] "=&x"(z),
                  DRAVIK_TWIN_PAIRS_OPERANDS);
    }

    // The whole blocks of a one-vector twin in one run, blocks >= 1 of them
    // from p on, with its window's n pairs written out: no loop counter,
    // the weights at fixed offsets from w (two vectors a pair, as for
    // TwinPairs), the last pair's second line `last` bytes after its first
    // (step, or 0 for an odd line read as a pair with itself: its partner's
    // weight is 0).  For twins without high halves; out1 is out0 + gap
    // bytes.  x, y, z, the four sums and nothing else in registers, the
    // rest of the run's state in memory.
    template <int N, bool Stream>
    static void TwinRun(const int16_t* p, size_t step, size_t last, const V* w, int16_t* out0, ptrdiff_t gap,
                        size_t blocks) {
        static_assert(N >= 1 && N <= kTwinRunPairs, "pairs");
        const int16_t* const stop = p + blocks * kLanes;
        const int16_t* q;
        V x, y, z, s0, s1, t0, t1;
#define DRAVIK_TWIN_PAIR                                       \
    "movdqa %[x], %[z]\n\t"                                    \
    "punpcklwd %[y], %[x]\n\t"                                 \
    "punpckhwd %[y], %[z]\n\t"                                 \
    "movdqa .Ldravik_v(%[w]), %[y]\n\t"                        \
    "pmaddwd %[x], %[y]\n\t"                                   \
    "paddd %[y], %[s0]\n\t"                                    \
    "movdqa .Ldravik_v(%[w]), %[y]\n\t"                        \
    "pmaddwd %[z], %[y]\n\t"                                   \
    "paddd %[y], %[s1]\n\t"                                    \
    "pmaddwd .Ldravik_v+16(%[w]), %[x]\n\t"                    \
    "paddd %[x], %[t0]\n\t"                                    \
    "pmaddwd .Ldravik_v+16(%[w]), %[z]\n\t"                    \
    "paddd %[z], %[t1]\n\t"
#define DRAVIK_TWIN_RUN(store)                                 \
    "2:\n\t"                                                   \
    "movdqa %[round], %[s0]\n\t"                               \
    "movdqa %[s0], %[s1]\n\t"                                  \
    "movdqa %[s0], %[t0]\n\t"                                  \
    "movdqa %[s0], %[t1]\n\t"                                  \
    "mov %[p], %[q]\n\t"                                       \
    ".set .Ldravik_v, 0\n\t"                                   \
    ".rept %c[N] - 1\n\t"                                      \
    "movdqu (%[q]), %[x]\n\t"                                  \
    "movdqu (%[q],%[step]), %[y]\n\t"                          \
    DRAVIK_TWIN_PAIR                                           \
    "lea (%[q],%[step],2), %[q]\n\t"                           \
    ".set .Ldravik_v, .Ldravik_v + 32\n\t"                     \
    ".endr\n\t"                                                \
    "movdqu (%[q]), %[x]\n\t"                                  \
    "add %[last], %[q]\n\t"                                    \
    "movdqu (%[q]), %[y]\n\t"                                  \
    DRAVIK_TWIN_PAIR                                           \
    "psrad $16, %[s0]\n\t"                                     \
    "psrad $16, %[s1]\n\t"                                     \
    "psrad $16, %[t0]\n\t"                                     \
    "psrad $16, %[t1]\n\t"                                     \
    "packssdw %[s1], %[s0]\n\t"                                \
    "packssdw %[t1], %[t0]\n\t"                                \
    "mov %[out], %[q]\n\t"                                     \
    store " %[s0], (%[q])\n\t"                                 \
    "add %[gap], %[q]\n\t"                                     \
    store " %[t0], (%[q])\n\t"                                 \
    "add $16, %[p]\n\t"                                        \
    DRAVIK_TWIN_ADD_OUT " $16, %[out]\n\t"                          \
    "cmp %[stop], %[p]\n\t"                                    \
    "jne 2b"
        if (Stream)
            __asm__ volatile(DRAVIK_TWIN_RUN("movntdq") DRAVIK_TWIN_RUN_OPERANDS);
        else
            __asm__ volatile(DRAVIK_TWIN_RUN("movdqu") DRAVIK_TWIN_RUN_OPERANDS);
#undef DRAVIK_TWIN_RUN
#undef DRAVIK_TWIN_PAIR
    }

    typedef void (*TwinRunFn)(const int16_t*, size_t, size_t, const V*, int16_t*, ptrdiff_t, size_t);

    // TwinRun for a window of n pairs (1 .. kTwinRunPairs), null for others.
    static TwinRunFn TwinRunFor(int32_t n, bool stream) { return TwinRunTable<Vec>(n, stream); }
};

// Vectors per block: a single line takes two (4 sums), which the pair loop
// written out keeps in the 8 registers of a 32-bit build; the 64-bit
// build's 16 registers also hold a twin of two.  Otherwise the 32-bit
// build computes its lines one at a time: its twins were no faster than
// single lines there, and up to a quarter slower, in the column pass of a
// 1080 -> 720 and a 480 -> 240 shrink, in every form tried with the pair
// loop written out: of one vector (four sums, the pair, a weight and a
// product fill the 8 registers), of two vectors one vector at a time, the
// weights broadcast in the loop or spread across vectors beforehand and
// read from memory; the whole run of one-vector blocks written out
// (TwinRun) was slower there too (7% on the 1080 -> 720 frame), as it was
// in place of the 64-bit build's twins of two (12%).  The twin's window is
// longer than either line's run, and a twin of one vector pays the work
// around the loop (the high halves, the stores) per vector.  A single
// line's weights spread beforehand gained nothing either.
//
// On large sources (LargeColumnSource), where the pass waits on memory,
// both builds take twins of one vector, the whole blocks in one run of
// TwinRun: each interleaved pair serves both lines (14 line loads for two
// lines of a halving, where single lines take 24), and the run leaves out
// the loop counters and the work around each block.  On the large halving
// that took the 32-bit frame from 9.0 to 7.7 ms (the pair loop in a loop
// of blocks had taken a tenth off single lines), and the 64-bit one from
// 7.5 to 7.1 ms against its twins of two.
constexpr int kLineVectors = 2;
#if defined(__x86_64__)
constexpr int kTwinVectors = 2;
#else
constexpr int kTwinVectors = 0;
#endif
constexpr int kLargeTwinVectors = 1;
constexpr bool kTwinRun = true;
// Lines one at a time go across whole lines: strips gained nothing here
// (RunRange).
constexpr size_t kLineStrip = 0;

}  // namespace

#include "resize/x86/columns_blocks.inc"

void RunColumnsSse2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                    Pixel* destination, int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleColumnsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
