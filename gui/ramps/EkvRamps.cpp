/*
 * Evaluates two kinds of ramp: a curve made of typed points, and a colour gradient held as four
 * splines that share key indices. For the curve, updateSplines sorts the points and builds a cache
 * of the keys; linear and spline keys are read from that cache, Bezier keys from the point arrays
 * themselves, so the cache must be rebuilt after an edit and before evaluate. For the gradient, a
 * position is first turned into a spline parameter, and that one parameter is then read in the
 * red, green and blue splines.
 */
#include "gui/ramps/EkvRamps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "kyxutils/Bezier.h"

namespace EkvRamps {

using KYXUtils::KyxSpline;

namespace {

// Shifts the tail up from its end so that no element is overwritten before it is copied. The index
// must lie in 0..count; when the array can't grow, it keeps its contents.
template <class T>
void insertAt(KYXUtils::KyxArray<T>& a, int index, const T& value) {
  if (!a.setSize(a.count + 1)) return;
  for (int i = a.count - 1; i > index; --i) a[i] = a[i - 1];
  a[index] = value;
}

float clamp01(float v) {
  // The negated test also sends a NaN to 0.
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

float knot(const KyxSpline& s, int i) {
  return s.segments[i].d;
}

}  // namespace

MultiCurve::MultiCurve() : bounds{-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX} {}

// The cache still describes the former points afterwards, so updateSplines has to run before
// linear or spline keys are evaluated.
MultiCurve& MultiCurve::operator=(const MultiCurve& other) {
  if (this == &other) return *this;
  types = other.types;
  x = other.x;
  y = other.y;
  selected = other.selected;
  return *this;
}

// An index equal to the count appends, and one outside 0..count does nothing. All four arrays take
// the entry at the same index, because a point is addressed by one index across them.
void MultiCurve::insertPoint(int index, MultiCurvePointType type, float px, float py, bool isSelected) {
  if (index < 0 || index > x.count) return;
  if (type == 0 || type == 2) type = Spline;
  insertAt(types, index, type);
  insertAt(x, index, px);
  insertAt(y, index, py);
  insertAt(selected, index, isSelected);
}

// Points with equal x are not swapped with each other, but a third point can still change their
// order: 2a, 2b, 1 becomes 1, 2b, 2a.
void MultiCurve::sortByX() {
  const int n = x.count;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (!(x[j] >= x[i])) {
        std::swap(types[i], types[j]);
        std::swap(x[i], x[j]);
        std::swap(y[i], y[j]);
        std::swap(selected[i], selected[j]);
      }
}

// x and y become two splines over the key number, which lets splineValue find the parameter for an
// x and read y at it. The old lists are freed first because the keys are appended.
void MultiCurve::updateSplines() {
  sortByX();
  cache.xs.freeMem();
  cache.ys.freeMem();
  cache.xSpline.freeMem();
  cache.ySpline.freeMem();
  for (int i = 0; i < x.count; ++i) {
    if (!isKey(i)) continue;
    cache.xs.append(x[i]);
    cache.ys.append(y[i]);
    cache.xSpline.addPoint(x[i], false);
    cache.ySpline.addPoint(y[i], false);
  }
  cache.xSpline.flags = KyxSpline::kMonotone;
  cache.ySpline.flags = KyxSpline::kMonotone;
  if (cache.xSpline.count > 0) cache.xSpline.computeCoefficients();
  if (cache.ySpline.count > 0) cache.ySpline.computeCoefficients();
}

// Uses the segment that starts at the last key left of the position. With keys at 0, 1 and 3,
// position 2 gives t = 0.5 between the last two; position 5 gives t = 2 on the same segment, which
// extends it in a straight line.
float MultiCurve::linearValue(float at) const {
  const int m = cache.xs.count;
  if (m == 0) return 0.0f;
  if (m == 1) return cache.ys[0];
  int a = 0;
  for (int i = 0; i < m; ++i)
    if (at > cache.xs[i]) a = i;
  int j0 = a, j1 = a + 1;
  if (a + 1 >= m) {
    j0 = a - 1;
    j1 = a;
  }
  const float t = (at - cache.xs[j0]) / (cache.xs[j1] - cache.xs[j0]);
  return (1.0f - t) * cache.ys[j0] + t * cache.ys[j1];
}

float MultiCurve::splineValue(float at) const {
  if (cache.xSpline.count == 0) return 0.0f;
  return cache.ySpline.eval(cache.xSpline.findParameter(at));
}

// Solves x(t) = at by bisection, which needs x to rise with t, and then reads y at that t. The
// interval halves each round, so 20 rounds bring it below 1e-6 and end the loop even without an
// exact hit.
float MultiCurve::quadraticValue(float at, int p0, int p1, int p2) const {
  if (at <= x[p0]) return y[p0];
  if (at >= x[p2]) return y[p2];
  float lo = 0.0f, hi = 1.0f, t = 0.5f;
  for (;;) {
    t = (lo + hi) * 0.5f;
    const float xt = ((1.0f - t) * x[p1] + t * x[p2]) * t + ((1.0f - t) * x[p0] + t * x[p1]) * (1.0f - t);
    const float d = at - xt;
    if (std::fabs(d) < 1e-6f) break;
    if (d > 0.0f)
      lo = t;
    else
      hi = t;
    if (hi - lo <= 1e-6f) break;
  }
  return (t * y[p2] + (1.0f - t) * y[p1]) * t + ((1.0f - t) * y[p0] + t * y[p1]) * (1.0f - t);
}

// A negative `other` means there is no key on the far side, so the value runs on past the end.
// `found` is only ever cleared here; the caller sets it first.
float MultiCurve::sideValue(float at, int key, int other, bool left, bool& found) const {
  switch (types[key]) {
    case Linear:
      return linearValue(at);
    case Spline:
      return splineValue(at);
    case BezierFree:
    case BezierSmooth: {
      if (other >= 0) {
        // The quadratic through L, the first handle of the wanted side after L, and R.
        const int l = left ? key : other, r = left ? other : key;
        const MultiCurvePointType want = left ? BezierOutHandle : BezierInHandle;
        for (int h = l + 1; h < x.count; ++h)
          if (types[h] == want) return quadraticValue(at, l, h, r);
        found = false;
        return 0.0f;
      }
      // Past the end: along the key's own handle.
      const int h = left ? key + 1 : key - 1;
      // Without a neighbouring handle the curve stays level at the key's value.
      if (h < 0 || h >= x.count) return y[key];
      const float t = (at - x[key]) / (x[h] - x[key]);
      return (1.0f - t) * y[key] + t * y[h];
    }
    default:
      return 0.0f;
  }
}

// Finds the nearest key on each side. Two Bezier keys are solved as one cubic; any other pair is
// evaluated by each key's own kind and blended by position, so at a quarter of the way the left
// kind weighs 0.75. The points must already be sorted.
float MultiCurve::evaluate(float at, int mode) const {
  const int n = x.count;
  if (n == 0) return 0.0f;
  int c = -1;
  for (int i = 0; i < n; ++i)
    if (x[i] < at) c = i;
  int l = c;
  while (l >= 0 && !isKey(l)) --l;
  int r = c + 1;
  while (r < n && !isKey(r)) ++r;
  if (r >= n) r = -1;
  if (mode == 2) {
    if (at <= x[0]) return y[0];
    if (at >= x[n - 1]) return y[n - 1];
  }
  if (l >= 0 && r >= 0 && isBezierKey(l) && isBezierKey(r)) {
    int inL = -1, outL = -1, inR = -1, outR = -1;
    for (int i = l - 1; i >= 0 && inL < 0; --i)
      if (types[i] == BezierInHandle) inL = i;
    for (int i = l + 1; i < n && outL < 0; ++i)
      if (types[i] == BezierOutHandle) outL = i;
    for (int i = r - 1; i >= 0 && inR < 0; --i)
      if (types[i] == BezierInHandle) inR = i;
    for (int i = r + 1; i < n && outR < 0; ++i)
      if (types[i] == BezierOutHandle) outR = i;
    if (inL < 0 || outL < 0 || inR < 0 || outR < 0) return 0.0f;
    KYXUtils::Bezier bezier;
    // The points go in as two whole triples (in-handle, key, out-handle), so all four handles must
    // exist or the result is 0.
    for (int i : {inL, l, outL, inR, r, outR}) {
      KYXUtils::Bezier::Point p;
      p.x = x[i];
      p.y = y[i];
      bezier.points.append(p);
    }
    return bezier.eval(at);
  }
  bool found = true;
  float vl = 0.0f, vr = 0.0f;
  if (l >= 0) vl = sideValue(at, l, r, true, found);
  if (!found) return 0.0f;
  if (r >= 0) vr = sideValue(at, r, l, false, found);
  if (!found) return 0.0f;
  if (l >= 0 && r >= 0) {
    const float t = (at - x[l]) / (x[r] - x[l]);
    return (1.0f - t) * vl + t * vr;
  }
  if (l >= 0) return vl;
  if (r >= 0) return vr;
  return 0.0f;
}

ColorRamp::ColorRamp() : mode(7) {
  positions.flags = KyxSpline::kMonotone | KyxSpline::kClampInverse;
  red.flags = green.flags = blue.flags = KyxSpline::kMonotone | KyxSpline::kClamp;
}

// Copies knot values only and lets recompute derive the coefficients. The target keeps its own
// spline flags.
ColorRamp& ColorRamp::operator=(const ColorRamp& other) {
  if (this == &other) return *this;
  KyxSpline* mine[4] = {&positions, &red, &green, &blue};
  const KyxSpline* theirs[4] = {&other.positions, &other.red, &other.green, &other.blue};
  for (int s = 0; s < 4; ++s) {
    mine[s]->freeMem();
    for (int i = 0; i < theirs[s]->count; ++i) mine[s]->addPoint(knot(*theirs[s], i), false);
  }
  selected = other.selected;
  mode = other.mode;
  recompute();
  return *this;
}

void ColorRamp::recompute() {
  for (KyxSpline* s : {&positions, &red, &green, &blue})
    if (s->count > 0) s->computeCoefficients();
}

int ColorRamp::addKey(float position, const float rgb[3]) {
  int index = 0;
  // Scanning from the end puts a new key after its equals: 0.5 added to 0, 0.5, 0.5, 1 gets index
  // 3. A position below all others gets index 0.
  for (int i = positions.count - 1; i >= 0; --i)
    if (knot(positions, i) <= position) {
      index = i + 1;
      break;
    }
  positions.insertPoint(index, position, false);
  red.insertPoint(index, rgb[0], false);
  green.insertPoint(index, rgb[1], false);
  blue.insertPoint(index, rgb[2], false);
  insertAt(selected, index, false);
  recompute();
  return index;
}

void ColorRamp::sortKeys() {
  const int n = positions.count;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (knot(positions, i) > knot(positions, j)) {
        // Only the knot values move, so the coefficients are stale until the recompute below.
        for (KyxSpline* s : {&positions, &red, &green, &blue}) std::swap(s->segments[i].d, s->segments[j].d);
        if (i < selected.count && j < selected.count) std::swap(selected[i], selected[j]);
      }
  recompute();
}

LmUtils::Color ColorRamp::colourAt(float position) const {
  const float p = positions.findParameter(position);
  return {red.eval(p), green.eval(p), blue.eval(p)};
}

LmUtils::Color ColorRamp::evaluate(float at) const {
  const int n = positions.count;
  if (n == 0) return {0.0f, 0.0f, 0.0f};
  LmUtils::Color c;
  if (mode == 7) {
    c = colourAt(at);
  } else {
    // 0 and 1 stand in for a missing neighbour: with keys at 0.2 and 0.6, position 0.1 blends
    // between the colours at 0 and 0.2.
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < n; ++i) {
      const float p = knot(positions, i);
      const float d = std::fabs(at - p);
      if (d < std::max(d * 1e-6f, 1e-6f)) {
        const LmUtils::Color k = {knot(red, i), knot(green, i), knot(blue, i)};
        return {clamp01(k.r), clamp01(k.g), clamp01(k.b)};
      }
      if (p < at && p > lo) lo = p;
      if (p > at && p < hi) hi = p;
    }
    LmUtils::Color a = colourAt(lo), b = colourAt(hi);
    // A spline can overshoot between its keys, so both ends are clamped before they are blended.
    a = {clamp01(a.r), clamp01(a.g), clamp01(a.b)};
    b = {clamp01(b.r), clamp01(b.g), clamp01(b.b)};
    if (mode == 0) return a;
    const float span = std::fabs(hi - lo);
    const float inv = span < std::max(span * 1e-6f, 1e-6f) ? 1.0f : 1.0f / (hi - lo);
    const float bw = (at - lo) * inv;
    float w;
    switch (mode) {
      case 1:
        w = bw;
        break;
      case 2:
        w = bw * bw;
        break;
      case 3: {
        // The mirror of mode 2: halfway, mode 2 gives b a weight of 0.25 and this one 0.75.
        const float s = ((hi - at) * inv) * ((hi - at) * inv);
        w = 1.0f - s;
        break;
      }
      case 4:
        // A smooth start and end: bw 0, 0.5 and 1 give 0, 0.5 and 1.
        w = (std::cos((bw + 1.0f) * float(M_PI)) + 1.0f) * 0.5f;
        break;
      case 5:
      case 6: {
        const float u = (a.r + a.g + a.b) * 0.33333334f, v = (b.r + b.g + b.b) * 0.33333334f;
        // Mode 5 lingers at the brighter end and mode 6 at the darker one. Halfway, the slow form
        // gives b a weight of about 0.29 and the fast form about 0.71.
        const bool slowUpper = mode == 5 ? u >= v : !(u > v);
        w = slowUpper ? std::sin((bw - 1.0f) * float(M_PI) * 0.5f) + 1.0f : std::sin(bw * float(M_PI) * 0.5f);
        break;
      }
      default:
        return {0.0f, 0.0f, 0.0f};
    }
    if (mode == 1)
      c = {a.r * (hi - at) * inv + b.r * w, a.g * (hi - at) * inv + b.g * w, a.b * (hi - at) * inv + b.b * w};
    else
      c = {a.r * (1.0f - w) + b.r * w, a.g * (1.0f - w) + b.g * w, a.b * (1.0f - w) + b.b * w};
  }
  return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}

}  // namespace EkvRamps
