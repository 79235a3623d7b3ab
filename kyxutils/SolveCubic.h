// Closed-form roots of cubic equations, used by the solvers.
#pragma once

#include <complex>

namespace KYXUtils {

// The three roots of a x^3 + b x^2 + c x + d = 0, complex, in no particular order. With |a| < 1e-6 the
// equation is solved as a quadratic (the third root 0), with |a| and |b| below 1e-6 as a linear one (one
// root -d / c, 0 when c is 0, the others 0).
void solveCubic(float a, float b, float c, float d, std::complex<float> roots[3]);
// The same in double precision, for coefficients as large as cell counts.
void solveCubic(double a, double b, double c, double d, std::complex<double> roots[3]);

}  // namespace KYXUtils
