// The column pass with AVX2: 16 components per vector, the shape of
// columns_blocks.inc.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Vec {
    typedef __m256i V;
    static constexpr size_t kLanes = 16;
    static V Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Stream(int16_t* p, V v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Fence() { _mm_sfence(); }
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
};

// Vectors per block: a single line takes two (4 sums), which fits the 8
// registers of a 32-bit build; the 64-bit build's 16 registers also hold a
// twin of two.  The 32-bit build computes its lines one at a time: a twin
// of one vector there spills and was no faster.
constexpr int kLineVectors = 2;
#if defined(__x86_64__)
constexpr int kTwinVectors = 2;
#else
constexpr int kTwinVectors = 0;
#endif

}  // namespace

#include "resize/x86/columns_blocks.inc"

void RunColumnsAvx2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                    Pixel* destination, int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleColumnsAvx2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
