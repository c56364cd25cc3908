// The Lanczos-3 kernel.
//
// This file and its .cpp are the only place the module calls sine and arc
// tangent, so that the weights depend on one small, pinned piece of the C
// library: the tests hold its values to golden bits on every build.
#pragma once

// pi as 4 * atan(1), the constant the kernel is defined with.
double KernelPi();

// Lanczos with three lobes at distance x (in filter units), for pi as given
// by KernelPi(): 1 when |x| is below the double epsilon, 0 when |x| >= 3,
// otherwise sin(t) * sin(t / 3) / (t * t / 3) with t = pi * x.
double Lanczos3(double x, double pi);
