// The column pass with SSE2: 8 components per vector, the shape of
// columns_blocks.inc.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Vec {
    typedef __m128i V;
    static constexpr size_t kLanes = 8;
    static V Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Stream(int16_t* p, V v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Fence() { _mm_sfence(); }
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

void RunColumnsSse2(const AxisPlan& plan, const ColumnLayout& layout, const Pixel* source,
                    Pixel* destination, int32_t begin, int32_t end) {
    RunRange(plan, layout, source, destination, begin, end);
}

bool ResampleColumnsSse2(const AxisPlan& plan, const Pixel* source, Pixel* destination) {
    return ResampleWhole(plan, source, destination);
}
