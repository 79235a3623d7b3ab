// Curves of older scenes, stored as plain points, become the Bezier triples the curve editors work on: each
// point gets two handles along the slope of a spline through the points, in the editor's own axes.
#include "gui/win32/CDiagramControl.h"
#include "kyxutils/Bezier.h"
#include "kyxutils/KyxSpline.h"
#include "max/viewport/RendComponentMaxGUI.h"

// Replaces the n stored points of the named parameter by 3n: incoming handle, key and outgoing
// handle for each old point. An empty curve is left untouched.
void RendComponentMaxGUI::convertCurveToBezier(const char* name, int flags) {
  const int n = getCount(name);
  if (n <= 0) return;
  KYXUtils::CDiagramControl axes;
  axes.setStyle(static_cast<uint32_t>(flags));
  KYXUtils::KyxSpline xs, ys;
  if (flags & kCurveMonotone)
    xs.flags = ys.flags = KYXUtils::KyxSpline::kMonotone | KYXUtils::KyxSpline::kClamp;
  KYXUtils::Bezier curve;
  curve.flags = KYXUtils::Bezier::kFunction;
  for (int j = 0; j < n; ++j) {
    const LmUtils::Vector p = getPoint3(name, 0, j);
    const KYXUtils::Bezier::Point key{axes.normalizedFromValue(p.x, 0), axes.normalizedFromValue(p.y, 1)};
    xs.addPoint(key.x, false);
    ys.addPoint(key.y, false);
    // All three points start on the key; the middle one stays there, while the loop below moves
    // its neighbours apart.
    for (int k = 0; k < 3; ++k) curve.points.append(key);
  }
  xs.computeCoefficients();
  ys.computeCoefficients();

  for (int b = 0; b < n; ++b) {
    float tx = 0.0f, ty = 0.0f;
    const float at = static_cast<float>(b);
    if (flags & kCurveSampledTangents) {
      for (int s = 0; s <= 10; ++s) {
        const float d = 0.1f * static_cast<float>(s);
        tx += xs.eval(at + d) - xs.eval(at - d);
        ty += ys.eval(at + d) - ys.eval(at - d);
      }
      // The factor is 1/44. The spans 2d for d = 0 to 1 add up to 11, so a straight run of slope 1
      // gives a handle offset of 11/44 = 0.25.
      tx *= 0.022727273f;
      ty *= 0.022727273f;
    } else {
      tx = xs.evalDerivative(at) * 0.4f;
      ty = ys.evalDerivative(at) * 0.4f;
    }
    KYXUtils::Bezier::Point& in = curve.points[3 * b];
    KYXUtils::Bezier::Point& out = curve.points[3 * b + 2];
    out.x += tx;
    out.y += ty;
    in.x -= tx;
    in.y -= ty;
  }
  if (flags & kCurveFlatEnds) {
    // Only the outermost two handles are levelled with their keys.
    curve.points[0].y = curve.points[1].y;
    curve.points[3 * n - 1].y = curve.points[3 * n - 2].y;
  }
  for (int i = 0; i < 3 * n; ++i) curve.fixHandle(i);

  // Emptying the parameter first leaves none of the old points among the new ones; their values
  // were already read into the curve.
  setCount(name, 0);
  setCount(name, 3 * n);
  for (int i = 0; i < 3 * n; ++i) {
    const KYXUtils::Bezier::Point& p = curve.points[i];
    setPoint3(name, 0,
              LmUtils::Vector{axes.valueFromNormalized(p.x, 0), axes.valueFromNormalized(p.y, 1), 0.0f}, i);
  }
}
