// Which instruction set the resampling passes use.
//
// Every pass has a plain portable version and, on x86, vector versions that
// give the same bytes.  The level is chosen once, from what the processor and
// the operating system support; DRAVIK_SIMD (plain, sse2, avx2, avx512 or avx512vnni) in the
// environment lowers it for diagnosis and timing, and tests force each level
// in turn.  No level changes a single output bit, only the speed.
#pragma once

#include <cstdint>

enum SimdLevel : int32_t {
    kSimdPlain = 0,  // portable C++, the reference
    kSimdSse2 = 1,   // the 32-bit plug-in's baseline
    kSimdAvx2 = 2,   // with the operating system saving the YMM state
    kSimdAvx512 = 3, // AVX-512 F, BW and VL, with the system saving the ZMM and mask state
    kSimdAvx512Vnni = 4, // the same with VNNI (vpdpwssd: multiply-add and accumulate in one)
};
constexpr int32_t kSimdLevelCount = 5;

// "plain", "sse2", "avx2", "avx512", "avx512vnni".
const char* SimdLevelName(SimdLevel level);

// The highest level this processor and operating system support, detected
// once (CPUID, and XGETBV for the vector state the system saves).
SimdLevel HighestSimdLevel();

bool SimdLevelSupported(SimdLevel level);

// The level the passes use: the highest supported, or lower when DRAVIK_SIMD
// asks for it (read once; an unknown name or an unsupported level is
// ignored), or what ForceSimdLevel set last.
SimdLevel ActiveSimdLevel();

// Makes the passes use `level` from now on; false, changing nothing, when the
// processor lacks it.  For tests and benchmarks.
bool ForceSimdLevel(SimdLevel level);

// The level whose code ran in the last row pass and the last column pass
// (plain as well when a vector pass could not get its working memory).
extern SimdLevel g_lastRowPassLevel;
extern SimdLevel g_lastColumnPassLevel;
