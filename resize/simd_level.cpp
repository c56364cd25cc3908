#include "resize/simd_level.h"

#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define DRAVIK_X86 1
#else
#define DRAVIK_X86 0
#endif

SimdLevel g_lastRowPassLevel = kSimdPlain;
SimdLevel g_lastColumnPassLevel = kSimdPlain;

namespace {

// -1 until the first question.
int32_t g_highest = -1;
int32_t g_active = -1;

#if DRAVIK_X86
// XCR0: which register state the operating system saves on a task switch.
// Spelled as bytes so that no compiler flag is needed for the instruction.
uint32_t SavedStateMask() {
    uint32_t low, high;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}
#endif

SimdLevel Detect() {
#if DRAVIK_X86
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return kSimdPlain;
    if ((edx & bit_SSE2) == 0) return kSimdPlain;
    // AVX2 needs the instructions (leaf 7), AVX itself, and a system that
    // saves the XMM and YMM halves (XCR0 bits 1 and 2), told by OSXSAVE.
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx || (SavedStateMask() & 6u) != 6u) return kSimdSse2;
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 7) return kSimdSse2;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if ((ebx & bit_AVX2) == 0) return kSimdSse2;
    // AVX-512: foundation, byte and word, and vector length (the 256- and
    // 128-bit forms), and a system that saves the mask registers and both
    // parts of the ZMM state (XCR0 bits 5, 6 and 7).
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    if ((ebx & avx512) != avx512 || (SavedStateMask() & 0xE6u) != 0xE6u) return kSimdAvx2;
    // VNNI: leaf 7, ECX bit 11 (no new register state).
    if ((ecx & bit_AVX512VNNI) == 0) return kSimdAvx512;
    return kSimdAvx512Vnni;
#else
    return kSimdPlain;
#endif
}

// DRAVIK_SIMD, when it names a level; -1 otherwise.
int32_t RequestedLevel() {
    const char* value = std::getenv("DRAVIK_SIMD");
    if (value == nullptr) return -1;
    for (int32_t level = 0; level < kSimdLevelCount; ++level)
        if (std::strcmp(value, SimdLevelName(static_cast<SimdLevel>(level))) == 0) return level;
    return -1;
}

}  // namespace

const char* SimdLevelName(SimdLevel level) {
    switch (level) {
        case kSimdPlain: return "plain";
        case kSimdSse2: return "sse2";
        case kSimdAvx2: return "avx2";
        case kSimdAvx512: return "avx512";
        case kSimdAvx512Vnni: return "avx512vnni";
    }
    return "unknown";
}

SimdLevel HighestSimdLevel() {
    if (g_highest < 0) g_highest = Detect();
    return static_cast<SimdLevel>(g_highest);
}

bool SimdLevelSupported(SimdLevel level) { return level >= kSimdPlain && level <= HighestSimdLevel(); }

SimdLevel ActiveSimdLevel() {
    if (g_active < 0) {
        const int32_t requested = RequestedLevel();
        g_active = requested >= 0 && requested <= HighestSimdLevel() ? requested : HighestSimdLevel();
    }
    return static_cast<SimdLevel>(g_active);
}

bool ForceSimdLevel(SimdLevel level) {
    if (!SimdLevelSupported(level)) return false;
    g_active = level;
    return true;
}
