// The table builder's estimate four rows at a time, in AVX2 registers: the
// same operations lane by lane as the baseline's two-lane version, so every
// row gets the same estimate and the same verdict.
#include <immintrin.h>

#include "resize/tap_estimate.h"

namespace {

typedef double DoubleQuad __attribute__((vector_size(32)));
typedef int64_t IntQuad __attribute__((vector_size(32)));

struct TruncateQuad {
    static uint32_t Doubt(DoubleQuad lo, DoubleQuad hi, int32_t (&out)[4]) {
        const __m256d l = (__m256d)lo;
        const __m256d h = (__m256d)hi;
        const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(l, _mm256_set1_pd(-2e9), _CMP_GT_OQ),
                                              _mm256_cmp_pd(h, _mm256_set1_pd(2e9), _CMP_LT_OQ));
        const __m128i low = _mm256_cvttpd_epi32(l);
        const __m128i high = _mm256_cvttpd_epi32(h);
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, high)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
        return ~static_cast<uint32_t>(same & _mm256_movemask_pd(inRange)) & 15u;
    }
};

}  // namespace

uint32_t EstimateTapRowsAvx2(const AxisPlan& plan, const TapRowStart* starts, double pi, double* raw,
                             int32_t* const* weights) {
    return tap_estimate::EstimateRows<DoubleQuad, IntQuad, 4, TruncateQuad>(plan, starts, pi, raw,
                                                                            weights);
}
