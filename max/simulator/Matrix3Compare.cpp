/*
 * Compares axis rows relative to their length, so uniform scale does not change their share, while
 * translation counts in absolute units.
 */
#include "max/simulator/Matrix3Compare.h"

bool matrix3AlmostEqual(const Matrix3& a, const Matrix3& b, float tolerance) {
  double total = (a.GetRow(3) - b.GetRow(3)).LengthSquared();
  for (int i = 0; i < 3; ++i) {
    const double lengths = a.GetRow(i).LengthSquared() + b.GetRow(i).LengthSquared();
    if (lengths != 0.0) total += (a.GetRow(i) - b.GetRow(i)).LengthSquared() / lengths;
  }
  return total < static_cast<double>(tolerance) * tolerance;
}
