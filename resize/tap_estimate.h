// The table builder's estimate of several rows at once, one row per lane of
// a vector of doubles, shared by tap_table.cpp (two lanes, SSE2) and the
// wider versions under x86/ (built with their own instruction sets).
//
// Only templates live here: every instance is made in one file, for the
// lanes and the conversion of that file (an anonymous-namespace type, which
// keeps the instance to that file), so no code built with wider flags can
// stand in for the baseline's.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "resize/lanczos.h"
#include "resize/tap_table.h"

// Where the first tap of a row lies: its source position and its distance
// from the sample's centre; and how many of its taps lie within the source.
struct TapRowStart {
    int32_t first;
    double d;
    int32_t kept;
};

// The most rows any version estimates at once; the table's `raw` holds this
// many rows of doubles.
constexpr int32_t kMaxEstimateLanes = 8;

// Estimates rows starts[0 .. lanes - 1] into weights[0 .. lanes - 1] (a row
// may appear in more than one lane, with the same weights row) and answers
// the lanes, bit k for lane k, whose weights the estimate leaves in doubt:
// those rows must be built by BuildTapTableDirect's rule instead.  raw holds
// lanes * taps doubles.
typedef uint32_t (*TapRowEstimator)(const AxisPlan& plan, const TapRowStart* starts, double pi,
                                    double* raw, int32_t* const* weights);

#if defined(__i386__) || defined(__x86_64__)
// Four rows at once with AVX2 (x86/tap_estimate_avx2.cpp), eight with
// AVX-512 (x86/tap_estimate_avx512.cpp).
uint32_t EstimateTapRowsAvx2(const AxisPlan& plan, const TapRowStart* starts, double pi, double* raw,
                             int32_t* const* weights);
uint32_t EstimateTapRowsAvx512(const AxisPlan& plan, const TapRowStart* starts, double pi, double* raw,
                               int32_t* const* weights);
#endif

namespace tap_estimate {

// u, the unit roundoff of a double.
constexpr double kUnit = 0x1p-53;

// The weights of `Lanes` rows from the kernel estimate, where they are
// certain: row starts[k] in lane k of every operation, so that each lane does
// exactly what one row alone would.  The raw values, their sum and each
// quotient are formed as the direct build forms them, with the estimate in
// place of the library's kernel; from the bounds in lanczos.h follows an
// interval around each estimated quotient that holds the library's.  Where
// every interval of a row lies within one step of truncation, the weights
// are the library's; a row where one does not (or with a sum near 0, a NaN
// or a saturating weight) is answered in the returned mask.
//
// D and I are vectors of Lanes doubles and Lanes int64.  Truncate::Doubt(lo,
// hi, out) writes the truncations of lo's lanes to out[0 .. Lanes - 1] and
// answers the lanes where lo or hi lies outside +-2e9 (or is NaN) or where
// the two truncate differently.
template <typename D, typename I, int Lanes, typename Truncate>
inline uint32_t EstimateRows(const AxisPlan& plan, const TapRowStart* starts, double pi, double* raw,
                             int32_t* const* weights) {
    const int32_t taps = plan.taps;
    D one, d, sum, magnitude, peak, kept;
    I unordered;
    for (int k = 0; k < Lanes; ++k) {
        one[k] = 1.0;
        d[k] = starts[k].d;
        sum[k] = 0.0;
        magnitude[k] = 0.0;
        peak[k] = 0.0;
        kept[k] = static_cast<double>(starts[k].kept);
        unordered[k] = 0;
    }
    D column = one - one;  // j as a double
    for (int32_t j = 0; j < taps; ++j) {
        // Lanczos3: 1 below the epsilon, 0 from 3 on and beyond the source,
        // the quotient in between.  Lanes that take no quotient compute it
        // at x = 1 instead, which keeps every lane finite.
        const D x = d * plan.filterScale;
        d += 1.0;
        unordered |= x != x;
        const I within = column < kept;
        column += 1.0;
        const D m = (D)((I)x & INT64_MAX);
        const I centre = (m < DBL_EPSILON) & within;
        const I lobes = (m >= DBL_EPSILON) & (m < 3.0) & within;
        const D inLobes = (D)(((I)x & lobes) | ((I)one & ~lobes));
        const D t = pi * inLobes;
        const D quotient = Lanczos3EstimateLanes<D, I>(inLobes, t);
        const D r = (D)(((I)quotient & lobes) | ((I)one & centre));
        std::memcpy(raw + Lanes * j, &r, sizeof r);
        sum += r;
        const D size = (D)((I)r & INT64_MAX);
        magnitude += size;
        peak = peak > size ? peak : size;
    }

    // Bound on the difference of the two sums: the raw values' bounds, and
    // each sum's own rounding (at most n u times the sum of magnitudes).
    const double n = static_cast<double>(taps);
    const D spread = kKernelRelativeBound * magnitude + n * kKernelAbsoluteBound;
    const D sumError = spread + 2.01 * n * kUnit * (magnitude + spread);
    const D size = (D)((I)sum & INT64_MAX);
    uint32_t unsure = 0;
    I usable;
    for (int k = 0; k < Lanes; ++k) {
        const bool sure = unordered[k] == 0 && size[k] > 4.0 * sumError[k];
        usable[k] = sure ? -1 : 0;
        if (!sure) unsure |= 1u << k;
    }
    // Per weight, with q = 65536 r / sum formed as r * (65536 / sum) here and
    // as r / sum * 65536 by the direct build, |q - q'| <= 65536 * (delta +
    // |r| * sumError / size + 3u (|r| + delta)) / (size - sumError) for raw
    // value r with bound delta; taken twice, plus a margin for the rounding
    // of the bound itself.  That bound grows with |r|, and so does every
    // rounded step of its evaluation: the row's largest |r| gives one bound
    // for all its weights.  Lanes already given up get sum 1 and no error,
    // which keeps them finite.
    const D divisor = (D)(((I)sum & usable) | ((I)one & ~usable));
    const D safeSize = (D)(((I)size & usable) | ((I)one & ~usable));
    const D safeError = (D)((I)sumError & usable);
    const D reach = 2.0 * 65536.0 / (safeSize - safeError);
    const D share = safeError / safeSize;
    const D toFixed = 65536.0 / divisor;
    const D delta = kKernelRelativeBound * peak + kKernelAbsoluteBound;
    const D e = reach * (delta + peak * share + 3.02 * kUnit * (peak + delta)) + 0x1p-30;
    for (int32_t j = 0; j < taps; ++j) {
        D rawLanes;
        std::memcpy(&rawLanes, raw + Lanes * j, sizeof rawLanes);
        const D q = rawLanes * toFixed;
        int32_t low[Lanes];
        unsure |= Truncate::Doubt(q - e, q + e, low);
        for (int k = 0; k < Lanes; ++k) weights[k][j] = low[k];
    }
    return unsure;
}

}  // namespace tap_estimate
