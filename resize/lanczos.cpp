#include "resize/lanczos.h"

#include <cfloat>
#include <cmath>

double KernelPi() { return 4.0 * std::atan(1.0); }

double Lanczos3(double x, double pi) {
    const double magnitude = std::fabs(x);
    if (magnitude < DBL_EPSILON) return 1.0;
    if (magnitude >= 3.0) return 0.0;
    const double t = pi * x;
    // Evaluated left to right as written: the product of the two sines over
    // t * t / 3.
    return std::sin(t) * std::sin(t / 3.0) / (t * t / 3.0);
}

double Lanczos3Estimate(double x, double pi) {
    const double magnitude = std::fabs(x);
    if (magnitude < DBL_EPSILON) return 1.0;
    if (magnitude >= 3.0) return 0.0;
    const DoublePair both = {x, x};
    const DoublePair t = {pi * x, pi * x};
    return Lanczos3EstimatePair(both, t)[0];
}
