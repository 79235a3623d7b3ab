/*
 * Drops to a quadratic or linear equation when the leading coefficients are negligible; a true
 * cubic loses its square term, is solved by a closed form chosen from p, q and the sign of D, and
 * has its roots shifted back. Both overloads run the same template in their own precision.
 */
#include "kyxutils/SolveCubic.h"

#include <cmath>

namespace KYXUtils {

namespace {

constexpr float kSmallValue = 1e-6f;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

template <class T>
void solveCubicOf(T a, T b, T c, T d, std::complex<T> roots[3]) {
  const T kSmall = T(kSmallValue);
  // Branches that leave a root unwritten rely on this zero.
  for (int i = 0; i < 3; ++i) roots[i] = 0;
  if (std::fabs(a) < kSmall) {
    if (std::fabs(b) < kSmall) {
      roots[0] = c != 0 ? -d / c : T(0);
      return;
    }
    const T re = -c / (2 * b);
    const T disc = c * c - 4 * b * d;
    if (std::fabs(disc) < kSmall) {
      roots[0] = roots[1] = re;
    } else if (disc > 0) {
      const T half = std::sqrt(disc) / (2 * b);
      roots[0] = re + half;
      roots[1] = re - half;
    } else {
      const T half = std::sqrt(-disc) / (2 * b);
      roots[0] = {re, half};
      roots[1] = {re, -half};
    }
    return;
  }

  // t^3 + p t + q = 0 with x = t - b / (3a).
  const T p = c / a - b * b / (3 * a * a);
  const T q = 2 * b * b * b / (27 * a * a * a) - b * c / (3 * a * a) + d / a;
  const T shift = b / (3 * a);
  if (std::fabs(p) >= kSmall && std::fabs(q) >= kSmall) {
    // Positive D gives one real root and a conjugate pair, negative D three real roots.
    const double D = 4.0 * double(p) * p * p + 27.0 * double(q) * q;
    if (std::fabs(D) <= 1e-15) {
      // A double root: p = -3, q = 2 gives 1 twice and then -2.
      const T twice = T(-1.5 * q / p);
      roots[0] = roots[1] = twice;
      roots[2] = 3 * q / p;
    } else if (D > 0) {
      const double r = std::sqrt(D) / std::sqrt(108.0);
      const double u = std::cbrt(-q / 2.0 - r);
      const double v = std::cbrt(-q / 2.0 + r);
      const double im = (u - v) * std::sqrt(3.0) / 2;
      roots[0] = T(u + v);
      roots[1] = {T(-(u + v) / 2), T(im)};
      roots[2] = {T(-(u + v) / 2), T(-im)};
    } else {
      // D < 0 implies p < 0, so both square roots take positive values; p = -7, q = 6 gives 2, -3
      // and 1.
      const double theta = std::acos(-q / 2.0 / std::sqrt(-double(p) * p * p / 27.0)) / 3;
      const double g = 2 * std::sqrt(-p / 3.0);
      roots[0] = T(g * std::cos(theta));
      roots[1] = T(g * std::cos(theta + 2 * kPi / 3));
      roots[2] = T(g * std::cos(theta - 2 * kPi / 3));
    }
  } else if (std::fabs(p) >= kSmall) {
    // With q negligible, t (t^2 + p) = 0, and roots[0] stays 0.
    const T s = std::sqrt(std::fabs(p));
    if (p > 0) {
      roots[1] = {0, s};
      roots[2] = {0, -s};
    } else {
      roots[1] = s;
      roots[2] = -s;
    }
  } else if (std::fabs(q) >= kSmall) {
    const T first = -std::copysign(std::cbrt(std::fabs(q)), q);
    roots[0] = first;
    roots[1] = first * std::complex<T>(T(-0.5), std::sqrt(T(3)) / 2);
    roots[2] = first * std::complex<T>(T(-0.5), -std::sqrt(T(3)) / 2);
  }
  // When p and q are both negligible, this alone yields the triple root -b / (3a).
  for (int i = 0; i < 3; ++i) roots[i] -= shift;
}

void solveCubic(float a, float b, float c, float d, std::complex<float> roots[3]) {
  solveCubicOf(a, b, c, d, roots);
}

void solveCubic(double a, double b, double c, double d, std::complex<double> roots[3]) {
  solveCubicOf(a, b, c, d, roots);
}

}  // namespace KYXUtils
