// The column pass with AVX2: 16 components per vector, the shape of
// columns_blocks.inc.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "resize/x86/columns_twin_run.h"

namespace {


struct Vec {
    typedef __m256i V;
    static constexpr size_t kLanes = 16;
    // An add takes any memory operand.
    static constexpr bool kAlignedOperands = false;
    static V Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Stream(int16_t* p, V v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Fence() { _mm_sfence(); }
    static V LoadAligned(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreAligned(int16_t* p, V v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static V MaddAdd(V acc, V a, V w) { return _mm256_add_epi32(acc, _mm256_madd_epi16(a, w)); }
    static V Zero() { return _mm256_setzero_si256(); }
    static V Set32(int32_t x) { return _mm256_set1_epi32(x); }
    static V Set16(int16_t x) { return _mm256_set1_epi16(x); }
    static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V ShiftDown16(V a) { return _mm256_srai_epi32(a, 16); }
    static V Pack(V a, V b) { return _mm256_packs_epi32(a, b); }

    // The pair loop of a block of two vectors of one line, written out so
    // that a 32-bit build's 8 registers hold the sums and the data: GCC
    // keeps a sum in memory there.  s the sums as in LineBlock; pairs >= 1;
    // p is the first line of the pairs, step the bytes from a line to the
    // next, w one word of packed low halves per pair.
    static void LinePairs(const int16_t* p, size_t step, const uint32_t* w, int32_t pairs, V* s) {
        const uint32_t* end = w + static_cast<size_t>(pairs);
        V x, y, z, u;
        __asm__("1:\n\t"
                "vpbroadcastd (%[w]), %[u]\n\t"
                "vmovdqu (%[p]), %[x]\n\t"
                "vmovdqu (%[p],%[step]), %[y]\n\t"
                "vpunpckhwd %[y], %[x], %[z]\n\t"
                "vpunpcklwd %[y], %[x], %[x]\n\t"
                "vpmaddwd %[u], %[x], %[x]\n\t"
                "vpaddd %[x], %[s0], %[s0]\n\t"
                "vpmaddwd %[u], %[z], %[z]\n\t"
                "vpaddd %[z], %[s1], %[s1]\n\t"
                "vmovdqu 32(%[p]), %[x]\n\t"
                "vmovdqu 32(%[p],%[step]), %[y]\n\t"
                "vpunpckhwd %[y], %[x], %[z]\n\t"
                "vpunpcklwd %[y], %[x], %[x]\n\t"
                "vpmaddwd %[u], %[x], %[x]\n\t"
                "vpaddd %[x], %[s2], %[s2]\n\t"
                "vpmaddwd %[u], %[z], %[z]\n\t"
                "vpaddd %[z], %[s3], %[s3]\n\t"
                "lea (%[p],%[step],2), %[p]\n\t"
                "add $4, %[w]\n\t"
                "cmp %[end], %[w]\n\t"
                "jne 1b"
                : [p] "+r"(p), [w] "+r"(w), [x] "=&x"(x), [y] "=&x"(y), [z] "=&x"(z), [u] "=&x"(u),
                  DRAVIK_TWIN_PAIRS_OPERANDS);
    }

    // The pair loop of a block of one vector of a twin's two lines (as the
    // SSE2 one): s[0], s[1] the first line's sums, s[2], s[3] the second's;
    // pairs >= 1; w two 32-byte aligned vectors a pair, each line's packed
    // low halves on every element.
    static void TwinPairs(const int16_t* p, size_t step, const V* w, int32_t pairs, V* s) {
        const V* end = w + 2 * static_cast<size_t>(pairs);
        V x, y, z;
        __asm__("1:\n\t"
                "vmovdqu (%[p]), %[x]\n\t"
                "vmovdqu (%[p],%[step]), %[y]\n\t"
                "vpunpckhwd %[y], %[x], %[z]\n\t"
                "vpunpcklwd %[y], %[x], %[x]\n\t"
                "vpmaddwd (%[w]), %[x], %[y]\n\t"
                "vpaddd %[y], %[s0], %[s0]\n\t"
                "vpmaddwd (%[w]), %[z], %[y]\n\t"
                "vpaddd %[y], %[s1], %[s1]\n\t"
                "vpmaddwd 32(%[w]), %[x], %[x]\n\t"
                "vpaddd %[x], %[s2], %[s2]\n\t"
                "vpmaddwd 32(%[w]), %[z], %[z]\n\t"
                "vpaddd %[z], %[s3], %[s3]\n\t"
                "lea (%[p],%[step],2), %[p]\n\t"
                "add $64, %[w]\n\t"
                "cmp %[end], %[w]\n\t"
                "jne 1b"
                : [p] "+r"(p), [w] "+r"(w), [x] "=&x"(x), [y] "=&x"(y), [z] "=&x"(z),
                  DRAVIK_TWIN_PAIRS_OPERANDS);
    }

    // The whole blocks of a one-vector twin in one run, as the SSE2 one.
    template <int N, bool Stream>
    static void TwinRun(const int16_t* p, size_t step, size_t last, const V* w, int16_t* out0, ptrdiff_t gap,
                        size_t blocks) {
        static_assert(N >= 1 && N <= kTwinRunPairs, "pairs");
        const int16_t* const stop = p + blocks * kLanes;
        const int16_t* q;
        V x, y, z, s0, s1, t0, t1;
#define DRAVIK_TWIN_PAIR                                       \
    "vpunpckhwd %[y], %[x], %[z]\n\t"                          \
    "vpunpcklwd %[y], %[x], %[x]\n\t"                          \
    "vpmaddwd .Ldravik_v(%[w]), %[x], %[y]\n\t"                \
    "vpaddd %[y], %[s0], %[s0]\n\t"                            \
    "vpmaddwd .Ldravik_v(%[w]), %[z], %[y]\n\t"                \
    "vpaddd %[y], %[s1], %[s1]\n\t"                            \
    "vpmaddwd .Ldravik_v+32(%[w]), %[x], %[x]\n\t"             \
    "vpaddd %[x], %[t0], %[t0]\n\t"                            \
    "vpmaddwd .Ldravik_v+32(%[w]), %[z], %[z]\n\t"             \
    "vpaddd %[z], %[t1], %[t1]\n\t"
#define DRAVIK_TWIN_RUN(store)                                 \
    "2:\n\t"                                                   \
    "vmovdqa %[round], %[s0]\n\t"                              \
    "vmovdqa %[s0], %[s1]\n\t"                                 \
    "vmovdqa %[s0], %[t0]\n\t"                                 \
    "vmovdqa %[s0], %[t1]\n\t"                                 \
    "mov %[p], %[q]\n\t"                                       \
    ".set .Ldravik_v, 0\n\t"                                   \
    ".rept %c[N] - 1\n\t"                                      \
    "vmovdqu (%[q]), %[x]\n\t"                                 \
    "vmovdqu (%[q],%[step]), %[y]\n\t"                         \
    DRAVIK_TWIN_PAIR                                           \
    "lea (%[q],%[step],2), %[q]\n\t"                           \
    ".set .Ldravik_v, .Ldravik_v + 64\n\t"                     \
    ".endr\n\t"                                                \
    "vmovdqu (%[q]), %[x]\n\t"                                 \
    "add %[last], %[q]\n\t"                                    \
    "vmovdqu (%[q]), %[y]\n\t"                                 \
    DRAVIK_TWIN_PAIR                                           \
    "vpsrad $16, %[s0], %[s0]\n\t"                             \
    "vpsrad $16, %[s1], %[s1]\n\t"                             \
    "vpsrad $16, %[t0], %[t0]\n\t"                             \
    "vpsrad $16, %[t1], %[t1]\n\t"                             \
    "vpackssdw %[s1], %[s0], %[s0]\n\t"                        \
    "vpackssdw %[t1], %[t0], %[t0]\n\t"                        \
    "mov %[out], %[q]\n\t"                                     \
    store " %[s0], (%[q])\n\t"                                 \
    "add %[gap], %[q]\n\t"                                     \
    store " %[t0], (%[q])\n\t"                                 \
    "add $32, %[p]\n\t"                                        \
    DRAVIK_TWIN_ADD_OUT " $32, %[out]\n\t"                               \
    "cmp %[stop], %[p]\n\t"                                    \
    "jne 2b"
        if (Stream)
            __asm__ volatile(DRAVIK_TWIN_RUN("vmovntdq") DRAVIK_TWIN_RUN_OPERANDS);
        else
            __asm__ volatile(DRAVIK_TWIN_RUN("vmovdqu") DRAVIK_TWIN_RUN_OPERANDS);
#undef DRAVIK_TWIN_RUN
#undef DRAVIK_TWIN_PAIR
    }

    typedef void (*TwinRunFn)(const int16_t*, size_t, size_t, const V*, int16_t*, ptrdiff_t, size_t);

    // TwinRun for a window of n pairs (1 .. kTwinRunPairs), null for others.
    static TwinRunFn TwinRunFor(int32_t n, bool stream) { return TwinRunTable<Vec>(n, stream); }
};

// Vectors per block: a single line takes two (4 sums), which the pair loop
// written out keeps in the 8 registers of a 32-bit build; the 64-bit
// build's 16 registers also hold a twin of two.  The 32-bit build computes
// its lines one at a time: its twins were no faster than single lines
// there, and up to a quarter slower, in the column pass of a 1080 -> 720
// and a 480 -> 240 shrink, in every form tried with the pair loop written
// out: of one vector (four sums, the pair, a weight and a product fill the
// 8 registers), of two vectors one vector at a time, the weights broadcast
// in the loop or spread across vectors beforehand and read from memory.
// The twin's window is longer than either line's run, and a twin of one
// vector pays the work around the loop (the high halves, the stores) per
// vector.  A single line's weights spread beforehand gained nothing either.
// On large sources both builds take twins of one vector, their whole blocks
// in one run of TwinRun, as the SSE2 pass does: on the large halving that
// took the 32-bit frame from 6.35 to 5.7 ms, and the 64-bit one from 5.85
// to 5.75 against its twins of two.
constexpr int kLineVectors = 2;
#if defined(__x86_64__)
constexpr int kTwinVectors = 2;
#else
constexpr int kTwinVectors = 0;
#endif
constexpr int kLargeTwinVectors = 1;
constexpr bool kTwinRun = true;
// Lines one at a time go in strips of this many components (RunRange).
constexpr size_t kLineStrip = 768;

}  // namespace

#include "resize/x86/columns_blocks.inc"

void RunColumnsAvx2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                    Pixel* destination, int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleColumnsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
