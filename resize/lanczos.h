// The Lanczos-3 kernel.
//
// This file and its .cpp are the only place the module calls sine and arc
// tangent, so that the weights depend on one small, pinned piece of the C
// library: the tests hold its values to golden bits on every build.
#pragma once

#include <cstdint>

// pi as 4 * atan(1), the constant the kernel is defined with.
double KernelPi();

// Lanczos with three lobes at distance x (in filter units), for pi as given
// by KernelPi(): 1 when |x| is below the double epsilon, 0 when |x| >= 3,
// otherwise sin(t) * sin(t / 3) / (t * t / 3) with t = pi * x.
double Lanczos3(double x, double pi);

// A sine of the module's own, sin(pi v) for |v| <= 10 (the kernel needs
// |v| < 1): v less the nearest integer k, exactly, times pi, then an odd
// polynomial of degree 17 on [-pi/2, pi/2].  It is within a few units in the
// last place of sin(pi v), including next to the integers.
//
// Lanczos3Estimate(x, pi) is Lanczos3 without the library and without
// division but one: sin(t/3) from this sine at x * (1/3), sin t from that by
// sin 3a = sin a (3 - 4 sin^2 a), and the quotient as ... * 3 / (t * t).
// Estimates never decide a weight on their own.  The table builder takes
// them for a first guess at each weight and keeps a guess only where no
// kernel value within these bounds of the estimate could give another 16.16
// value; for that it assumes
//   |Lanczos3(x) - estimate| <= kKernelRelativeBound * |estimate|
//                               + kKernelAbsoluteBound   where |pi x| >= 1,
// and the relative part alone below.  The bounds are about 100 times the
// largest differences that sweeps find between the library's kernel and the
// estimate (a few units in the last place, and below 1e-15 next to the
// kernel's zeros, where sin(t/3) and sin t are taken at arguments that differ
// from the library's by their rounding); the tests sweep millions of
// arguments against them on every build, with the build's own library.
constexpr double kKernelRelativeBound = 0x1p-36;
constexpr double kKernelAbsoluteBound = 0x1p-44;

// Two doubles or two 64-bit integers in one SSE2 register (GCC and clang
// vector extensions); arithmetic on them works lane by lane.
typedef double DoublePair __attribute__((vector_size(16)));
typedef int64_t IntPair __attribute__((vector_size(16)));

// sin(pi v) in every lane of D (a vector of doubles; I the vector of int64
// of the same width); every operation is the one the scalar form would do,
// so every lane gets the bits SinePi gives, whatever the width.  Wider
// instances are made only in files built for the instruction set they need,
// and only there.
template <typename D, typename I>
inline D SinePiLanes(D v) {
    // Adding 1.5 * 2^52 rounds v to the nearest integer k, which then sits
    // in the low bits of the sum's significand.  v - k is exact (k is 0, or
    // within a factor of 2 of v), and r = (v - k) pi lies in [-pi/2, pi/2]
    // with one rounding and that of pi: near the integers, an error of a
    // few units in the last place of r, not of v.
    constexpr double kPi = 0x1.921fb54442d18p+1;
    constexpr double kRounder = 0x1.8p52;
    const D shifted = v + kRounder;
    const D k = shifted - kRounder;
    const D r = (v - k) * kPi;
    // sin r = r + r z (c3 + c5 z + ... + c17 z^7) with z = r^2, c fitted to
    // (sin r - r) / r^3 as a polynomial in z on [0, (pi/2)^2] (Chebyshev
    // interpolation at 50 digits, then rounded): the fit itself is within
    // 3.4e-19 of that function, below the rounding of the evaluation, and
    // Taylor's coefficients would need terms up to c21 for the same.
    // Evaluated by Estrin's scheme (pairs of terms, then pairs of pairs),
    // which keeps the chain of dependent operations short.
    const D z = r * r;
    const D z2 = z * z;
    const D z4 = z2 * z2;
    const D a0 = z * 0x1.1111111111107p-7 + -0x1.5555555555555p-3;    // c3 + c5 z
    const D a1 = z * 0x1.71de3a5456716p-19 + -0x1.a01a01a018aadp-13;  // c7 + c9 z
    const D a2 = z * 0x1.6124015b5ee3ap-33 + -0x1.ae6455a1d7087p-26;  // c11 + c13 z
    const D a3 = z * 0x1.89a4866f527ebp-49 + -0x1.ae5138c1216b3p-41;  // c15 + c17 z
    const D p = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
    const D s = r + r * (z * p);
    // sin(r + k pi) = (-1)^k sin r: k's parity moved to the sign bit.
    const I sign = ((I)shifted & 1) << 63;
    const I bits = (I)s ^ sign;
    return (D)bits;
}

// The estimate of Lanczos3 at x with |x| between the epsilon and 3, and t =
// pi * x, in every lane.  Every operation works lane by lane, so each lane
// gets the bits Lanczos3Estimate gives.
template <typename D, typename I>
inline D Lanczos3EstimateLanes(D x, D t) {
    const D third = SinePiLanes<D, I>(x * (1.0 / 3.0));
    const D whole = third * (3.0 - 4.0 * (third * third));
    return whole * third * 3.0 / (t * t);
}

inline double SinePi(double v) {
    const DoublePair both = {v, v};
    return SinePiLanes<DoublePair, IntPair>(both)[0];
}

inline DoublePair Lanczos3EstimatePair(DoublePair x, DoublePair t) {
    return Lanczos3EstimateLanes<DoublePair, IntPair>(x, t);
}

// Lanczos3 with the estimate in place of the library's sines.
double Lanczos3Estimate(double x, double pi);
