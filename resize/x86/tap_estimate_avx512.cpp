// The table builder's estimate eight rows at a time, in AVX-512 registers:
// the same operations lane by lane as the baseline's two-lane version, so
// every row gets the same estimate and the same verdict.
#include <immintrin.h>

#include "resize/tap_estimate.h"

namespace {

typedef double DoubleOctet __attribute__((vector_size(64)));
typedef int64_t IntOctet __attribute__((vector_size(64)));

struct TruncateOctet {
    static uint32_t Doubt(DoubleOctet lo, DoubleOctet hi, int32_t (&out)[8]) {
        const __m512d l = (__m512d)lo;
        const __m512d h = (__m512d)hi;
        const __mmask8 inRange = _mm512_cmp_pd_mask(l, _mm512_set1_pd(-2e9), _CMP_GT_OQ) &
                                 _mm512_cmp_pd_mask(h, _mm512_set1_pd(2e9), _CMP_LT_OQ);
        // Out of range, the conversion gives 0x80000000 in that lane, and
        // the lane is in doubt anyway.  (The zero-masked form with every lane
        // kept is the plain conversion, without the unset source operand
        // GCC 12 warns about.)
        const __m256i low = _mm512_maskz_cvttpd_epi32(0xFF, l);
        const __m256i high = _mm512_maskz_cvttpd_epi32(0xFF, h);
        const __mmask8 same = _mm256_cmpeq_epi32_mask(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
        return ~static_cast<uint32_t>(same & inRange) & 0xFFu;
    }
};

}  // namespace

uint32_t EstimateTapRowsAvx512(const AxisPlan& plan, const TapRowStart* starts, double pi, double* raw,
                               int32_t* const* weights) {
    return tap_estimate::EstimateRows<DoubleOctet, IntOctet, 8, TruncateOctet>(plan, starts, pi, raw,
                                                                               weights);
}
