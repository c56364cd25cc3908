// What the column pass's twin runs and pair loops (Vec::TwinRun,
// LinePairs and TwinPairs in columns_sse2.cpp and columns_avx2.cpp) share: each
// instruction set writes its own asm text over the same operands, and the
// runs' kernels for each number of pairs are picked from one table.
#pragma once

#include <cstddef>
#include <cstdint>

// The most pairs of a twin's window that a run writes out.
constexpr int32_t kTwinRunPairs = 8;

// The runs' rounding term, 32768 in every element of a vector of up to 32
// bytes.
alignas(32) constexpr int32_t kTwinRound[8] = {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768};

// The run's output pointer may be in memory: its add names its width.
#if defined(__x86_64__)
#define DRAVIK_TWIN_ADD_OUT "addq"
#else
#define DRAVIK_TWIN_ADD_OUT "addl"
#endif

// The run's operands: the block pointer p, the outputs, the scratch pointer
// q, three data vectors and the four sums in registers, with the line step
// and the weights; the rest of the run's state in memory (the rounding
// read as the including file's vector type V).
#define DRAVIK_TWIN_RUN_OPERANDS                                                                              \
    : [p] "+r"(p), [out] "+rm"(out0), [q] "=&r"(q), [x] "=&x"(x), [y] "=&x"(y), [z] "=&x"(z), [s0] "=&x"(s0), \
      [s1] "=&x"(s1), [t0] "=&x"(t0), [t1] "=&x"(t1)                                                           \
    : [step] "r"(step), [w] "r"(w), [last] "m"(last), [stop] "m"(stop), [gap] "m"(gap),                        \
      [round] "m"(*reinterpret_cast<const V*>(kTwinRound)), [N] "i"(N)                                        \
    : "cc", "memory"

// The pair loops' operands after their block pointer, weights and
// temporaries: the four sums, the line step and the weights' end.
#define DRAVIK_TWIN_PAIRS_OPERANDS                                    \
    [s0] "+x"(s[0]), [s1] "+x"(s[1]), [s2] "+x"(s[2]), [s3] "+x"(s[3]) \
    : [step] "r"(step), [end] "r"(end)                                \
    : "cc", "memory"

// W::TwinRun<n, stream> for a window of n pairs (1 .. kTwinRunPairs), null
// for others.
template <typename W>
typename W::TwinRunFn TwinRunTable(int32_t n, bool stream) {
#define DRAVIK_TWIN_RUNS(S)                                                                       \
    {W::template TwinRun<1, S>, W::template TwinRun<2, S>, W::template TwinRun<3, S>,             \
     W::template TwinRun<4, S>, W::template TwinRun<5, S>, W::template TwinRun<6, S>,             \
     W::template TwinRun<7, S>, W::template TwinRun<8, S>}
    static const typename W::TwinRunFn table[2][kTwinRunPairs] = {DRAVIK_TWIN_RUNS(false), DRAVIK_TWIN_RUNS(true)};
#undef DRAVIK_TWIN_RUNS
    static_assert(kTwinRunPairs == 8, "the table covers every window");
    return n >= 1 && n <= kTwinRunPairs ? table[stream ? 1 : 0][n - 1] : nullptr;
}
