/*
 * Measures and samples a polyline held as a list of points. Positions by length take the total
 * from LengthOfCurve, then walk the segments until the wanted distance is used up. Curve 0 is the
 * one that exists; another index gives length zero or the origin.
 */
#include "platform/host/ShapeObject.h"

float LinearShape::LengthOfCurve(TimeValue, int curve) {
  if (curve != 0) return 0.0f;
  float length = 0.0f;
  for (size_t i = 1; i < points.size(); ++i) length += Length(points[i] - points[i - 1]);
  return length;
}

Point3 LinearShape::InterpCurve3D(TimeValue t, int curve, float param, int ptype) {
  if (curve != 0 || points.empty()) return Point3(0.0f, 0.0f, 0.0f);
  if (points.size() == 1) return points[0];
  const float u = param < 0.0f ? 0.0f : param > 1.0f ? 1.0f : param;
  const size_t segments = points.size() - 1;
  if (ptype != PARAM_NORMALIZED) {
    const float at = u * float(segments);
    size_t i = size_t(at);
    if (i >= segments) i = segments - 1;
    return points[i] + (points[i + 1] - points[i]) * (at - float(i));
  }
  const float total = LengthOfCurve(t, 0);
  // A curve without length: every parameter lies on its first point.
  if (total <= 0.0f) return points[0];
  float left = u * total;
  for (size_t i = 0; i < segments; ++i) {
    const float piece = Length(points[i + 1] - points[i]);
    // The last segment takes whatever rounding leaves over. With segments of length 1 and 3 and
    // param 0.5, left starts at 2, drops to 1, and the point lies a third along the second.
    if (left <= piece || i + 1 == segments)
      return piece > 0.0f ? points[i] + (points[i + 1] - points[i]) * (left / piece) : points[i];
    left -= piece;
  }
  return points.back();
}

void LinearShape::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL) {
  box.Init();
  for (const Point3& p : points) box += tm ? tm->PointTransform(p) : p;
}
