/*
 * Edits and evaluates a curve of typed points, held in four parallel lists, and a colour gradient,
 * held in four splines with matching knots. Adding, deleting, moving and retyping curve points
 * work on a snapshot: change the lists, ask isValid, restore on refusal. Curve evaluation finds
 * the keys on either side of the input and blends what their types give; Linear and Spline keys
 * read a cache, so updateSplines has to run after an edit and before evaluate. Gradient edits
 * recompute their splines themselves.
 */
#include "kyxutils/ramps/EkvRamps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "kyxutils/Bezier.h"

namespace EkvRamps {

using KYXUtils::KyxSpline;

namespace {

template <class T>
void insertAt(KYXUtils::KyxArray<T>& a, int index, const T& value) {
  if (!a.setSize(a.count + 1)) return;
  for (int i = a.count - 1; i > index; --i) a[i] = a[i - 1];
  a[index] = value;
}

float clamp01(float v) {
  // Written as a negated test so that NaN becomes 0 instead of passing through.
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

template <class T>
void removeAt(KYXUtils::KyxArray<T>& a, int index) {
  // An index outside the list is ignored, so callers may pass the -1 of a failed search.
  if (index < 0 || index >= a.count) return;
  for (int i = index; i + 1 < a.count; ++i) a[i] = a[i + 1];
  a.setSize(a.count - 1);
}

float knot(const KyxSpline& s, int i) {
  return s.segments[i].d;
}

// The point list alone, kept while an edit runs so that a refused edit can be undone.
struct PointList {
  explicit PointList(const MultiCurve& c) : types(c.types), x(c.x), y(c.y), selected(c.selected) {}
  void restore(MultiCurve& c) const {
    c.types = types;
    c.x = x;
    c.y = y;
    c.selected = selected;
  }
  KYXUtils::KyxArray<MultiCurvePointType> types;
  KYXUtils::KyxArray<float> x;
  KYXUtils::KyxArray<float> y;
  KYXUtils::KyxArray<bool> selected;
};

bool isBezierType(int t) {
  return t == BezierFree || t == BezierSmooth;
}

bool isHandleType(int t) {
  return t == BezierInHandle || t == BezierOutHandle;
}

// NaN compares equal to anything.
bool sameOrdered(float a, float b) {
  return !(a < b) && !(a > b);
}

}  // namespace

MultiCurve::MultiCurve() : bounds{-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX} {}

MultiCurve& MultiCurve::operator=(const MultiCurve& other) {
  if (this == &other) return *this;
  types = other.types;
  x = other.x;
  y = other.y;
  selected = other.selected;
  return *this;
}

void MultiCurve::insertPoint(int index, MultiCurvePointType type, float px, float py, bool isSelected) {
  if (index < 0 || index > x.count) return;
  if (type == 0 || type == 2) type = Spline;
  insertAt(types, index, type);
  insertAt(x, index, px);
  insertAt(y, index, py);
  insertAt(selected, index, isSelected);
}

// At equal x the new point goes last: with x 0, 1, 1, 2 a point at 1 gets index 3. If those
// neighbours are Splines, isValid lets another Spline stay there and refuses a Linear point.
int MultiCurve::addPoint(float px, float py, MultiCurvePointType type) {
  int index = 0;
  for (int i = 0; i < x.count; ++i)
    if (x[i] <= px) index = i + 1;
  const PointList before(*this);
  insertPoint(index, type, px, py);
  if (!isValid()) {
    before.restore(*this);
    return -1;
  }
  return index;
}

void MultiCurve::removePoint(int index) {
  if (index < 0 || index >= x.count) return;
  removeAt(types, index);
  removeAt(x, index);
  removeAt(y, index);
  removeAt(selected, index);
}

void MultiCurve::setSize(int n, float px, float py, MultiCurvePointType type, bool isSelected) {
  if (n < 0) return;
  types.setSize(n, &type);
  x.setSize(n, &px);
  y.setSize(n, &py);
  selected.setSize(n, &isSelected);
}

int MultiCurve::findType(int from, int step, MultiCurvePointType type) const {
  for (int i = from; i >= 0 && i < x.count; i += step)
    if (types[i] == type) return i;
  return -1;
}

// Handles of neighbouring keys may interleave, as in key A, in-handle of B, out-handle of A, key
// B, so the search steps over whatever is not a Bezier key.
int MultiCurve::getHandleOwner(int i) const {
  if (i < 0 || i >= x.count) return -1;
  const int step = types[i] == BezierInHandle ? 1 : types[i] == BezierOutHandle ? -1 : 0;
  if (step == 0) return -1;
  for (int j = i + step; j >= 0 && j < x.count; j += step)
    if (isBezierKey(j)) return j;
  return -1;
}

int MultiCurve::getInHandle(int i) const {
  if (i < 0 || i >= x.count || !isBezierKey(i)) return -1;
  return findType(i - 1, -1, BezierInHandle);
}

int MultiCurve::getOutHandle(int i) const {
  if (i < 0 || i >= x.count || !isBezierKey(i)) return -1;
  return findType(i + 1, 1, BezierOutHandle);
}

void MultiCurve::clearSelection() {
  for (int i = 0; i < selected.count; ++i) selected[i] = false;
}

bool MultiCurve::hasSelection() const {
  return countSelected() > 0;
}

int MultiCurve::countSelected() const {
  int n = 0;
  for (int i = 0; i < selected.count; ++i) n += selected[i] ? 1 : 0;
  return n;
}

// With nothing selected the box stays inverted, min at FLT_MAX and max at -FLT_MAX, so check the
// count before using it.
int MultiCurve::getSelectionBounds(float min[2], float max[2]) const {
  min[0] = min[1] = FLT_MAX;
  max[0] = max[1] = -FLT_MAX;
  int n = 0;
  for (int i = 0; i < x.count; ++i) {
    if (!selected[i]) continue;
    ++n;
    min[0] = std::min(min[0], x[i]);
    min[1] = std::min(min[1], y[i]);
    max[0] = std::max(max[0], x[i]);
    max[1] = std::max(max[1], y[i]);
  }
  return n;
}

// The x values must rise strictly, except that two adjacent handles or two adjacent Spline keys
// may share one. In a valid curve a handle therefore has a different x from its key, which
// sideValue needs for its division. The comparisons are phrased so that a NaN x fails.
bool MultiCurve::isValid() const {
  float previous = -FLT_MAX;
  for (int i = 0; i < x.count; ++i) {
    const int t = types[i];
    if (!isHandleType(t) && !(x[i] >= bounds[0] && x[i] <= bounds[2] && y[i] >= bounds[1] && y[i] <= bounds[3]))
      return false;
    const bool mayShare =
        i > 0 && ((isHandleType(t) && isHandleType(types[i - 1])) || (t == Spline && types[i - 1] == Spline));
    if (mayShare ? !(x[i] >= previous) : !(x[i] > previous)) return false;
    previous = x[i];
    if (t == BezierInHandle) {
      int j = i + 1;
      while (j < x.count && types[j] == BezierOutHandle) ++j;
      if (j >= x.count || !isBezierType(types[j])) return false;
    } else if (t == BezierOutHandle) {
      int j = i - 1;
      while (j >= 0 && types[j] == BezierInHandle) --j;
      if (j < 0 || !isBezierType(types[j])) return false;
    } else if (isBezierType(t)) {
      if (findType(i - 1, -1, BezierInHandle) < 0 || findType(i + 1, 1, BezierOutHandle) < 0) return false;
    }
  }
  return true;
}

bool MultiCurve::equals(const MultiCurve& other) const {
  if (x.count != other.x.count) return false;
  for (int i = 0; i < x.count; ++i)
    if (types[i] != other.types[i] || !sameOrdered(x[i], other.x[i]) || !sameOrdered(y[i], other.y[i]))
      return false;
  return true;
}

void MultiCurve::deleteSelected() {
  // A key whose removal is refused stays, and the scan goes on after it.
  int from = 0;
  for (;;) {
    int key = -1;
    for (int i = from; i < x.count && key < 0; ++i)
      if (selected[i] && isKey(i)) key = i;
    if (key < 0) return;
    const PointList before(*this);
    if (isBezierKey(key)) {
      const int out = getOutHandle(key);
      const int in = getInHandle(key);
      // Highest index first, so that the indices found for the key and the in-handle still hold. A
      // missing handle is -1, which removePoint ignores.
      removePoint(out);
      removePoint(key);
      removePoint(in);
    } else {
      removePoint(key);
    }
    if (isValid()) {
      // Start over: the indices have shifted, and a key refused earlier may be removable now. The
      // loop ends because a success shortens the list and a refusal moves the start forward.
      from = 0;
    } else {
      before.restore(*this);
      from = key + 1;
    }
  }
}

// A change to a Bezier type places two new handles symmetrically about the key, on the slope the
// curve had before. The backup serves both as the curve to measure and as the state to return to
// on refusal.
bool MultiCurve::setPointType(int index, MultiCurvePointType newType, float viewWidth, int evalMode) {
  if (index < 0 || index >= x.count) return false;
  MultiCurve backup;
  backup = *this;
  std::copy(bounds, bounds + 4, backup.bounds);
  if (isHandleType(newType) || isHandle(index)) return false;
  const MultiCurvePointType old = types[index];
  if (old == BezierSmooth && newType == BezierFree) {
    types[index] = BezierFree;
    return false;
  }
  if (old == newType) return false;
  auto refuse = [&] {
    *this = backup;
    return false;
  };
  if (isBezierType(old)) {
    const int out = getOutHandle(index), in = getInHandle(index);
    if (out < 0 || in < 0) return refuse();
    types[index] = newType;
    // Removing the out-handle first keeps the in-handle's index valid; removing the in-handle,
    // which lies before the key, then shifts the key down by one.
    removePoint(out);
    removePoint(in);
    --index;
  }
  if (!isBezierType(newType)) {
    types[index] = newType;
    return isValid() ? true : refuse();
  }
  int before = index - 1, after = index + 1;
  while (before >= 0 && isHandle(before)) --before;
  while (after < x.count && isHandle(after)) ++after;
  if (after >= x.count) after = -1;
  float e, d;
  if (before >= 0 && after >= 0) {
    e = x[after] - x[index];
    d = x[index] - x[before];
  } else if (before >= 0) {
    e = d = x[index] - x[before];
  } else if (after >= 0) {
    e = d = x[after] - x[index];
  } else {
    e = d = viewWidth * 0.2f;
  }
  // Handles reach 45 percent of the way to the nearer key. With keys at 0, 2 and 6 the middle one
  // gets g = min(4, 2) * 0.45 = 0.9, so its handles go to 1.1 and 2.9.
  const float g = std::min(e, d) * 0.45f;
  const float h = x[index] + g, i = x[index] - g;
  backup.updateSplines();
  const float j = backup.evaluate(h, evalMode), k = backup.evaluate(i, evalMode);
  // Half the rise and half the run between the two samples: if the curve reads 3 at i and 5 at h,
  // lh is 1, and the out-handle goes 1 above the key and the in-handle 1 below.
  const float lh = (j - k) * 0.5f, m = (h - i) * 0.5f;
  float outX = h, outY = y[index], inX = i, inY = y[index];
  if (h - i > 1e-6f) {
    outX = x[index] + m;
    outY = y[index] + lh;
    inX = x[index] - m;
    inY = y[index] - lh;
  }
  types[index] = newType;
  // The out-handle goes in behind the key, so index still names the key when the in-handle is put
  // in front of it. The sort then settles overlaps with neighbouring handles.
  insertPoint(index + 1, BezierOutHandle, outX, outY);
  insertPoint(index, BezierInHandle, inX, inY);
  sortByX();
  return isValid() ? true : refuse();
}

// Shifts are gathered per point and then applied together; mask must hold one flag for each point,
// in the order before the move. With Linear keys at 0, 1 and 2, moving the first by 1.5 swaps it
// with the second, so a tracked index 0 becomes 1.
int MultiCurve::moveSelected(float dx, float dy, int tracked, const bool* mask, int mode) {
  const float mx = mode == 1 ? 0.0f : dx, my = mode == 2 ? 0.0f : dy;
  const int n = x.count;
  KYXUtils::KyxArray<float> moveX, moveY;
  const float zero = 0.0f;
  if (!moveX.setSize(n, &zero) || !moveY.setSize(n, &zero)) return tracked;
  auto add = [&](int i, float sx, float sy) {
    moveX[i] += sx;
    moveY[i] += sy;
  };
  for (int i = 0; i < n; ++i) {
    if (isHandle(i)) {
      const int owner = getHandleOwner(i);
      if (owner < 0) return tracked;
      if (types[owner] == BezierFree && (mask[owner] || mask[i])) add(i, mx, my);
      continue;
    }
    const int in = types[i] == BezierSmooth ? getInHandle(i) : -1;
    const int out = types[i] == BezierSmooth ? getOutHandle(i) : -1;
    if (in < 0 || out < 0) {
      if (mask[i]) add(i, mx, my);
    } else if (mask[i] || (mask[in] && mask[out])) {
      add(i, mx, my);
      add(in, mx, my);
      add(out, mx, my);
    } else if (mask[in]) {
      // One handle alone takes the other along in mirror image: a move of (0.1, 0.2) gives the
      // opposite handle (-0.1, -0.2), so a symmetrical pair stays symmetrical.
      add(in, mx, my);
      add(out, -mx, -my);
    } else if (mask[out]) {
      add(out, mx, my);
      add(in, -mx, -my);
    }
  }
  const PointList before(*this);
  for (int i = 0; i < n; ++i) {
    x[i] += moveX[i];
    y[i] += moveY[i];
  }
  int result = tracked;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (!(x[j] >= x[i])) {
        std::swap(types[i], types[j]);
        std::swap(x[i], x[j]);
        std::swap(y[i], y[j]);
        std::swap(selected[i], selected[j]);
        if (result == i)
          result = j;
        else if (result == j)
          result = i;
      }
  if (isValid()) return result;
  before.restore(*this);
  // The points are back in their old order here, so mask and the original tracked index still fit.
  // Mode 0 tries 1 and mode 1 tries 2, so at most two retries follow.
  if (mode == 0) return moveSelected(dx, dy, tracked, mask, 1);
  if (mode == 1) return moveSelected(dx, dy, tracked, mask, 2);
  return tracked;
}

int MultiCurve::moveSelectedPoints(float dx, float dy, int tracked, int mode) {
  // A copy, because moveSelected sorts and restores the selected list while a retry still needs
  // the mask.
  const KYXUtils::KyxArray<bool> mask(selected);
  if (mask.count != x.count) return tracked;
  return moveSelected(dx, dy, tracked, mask.data, mode);
}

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

// Both splines get one knot for each key in the same order, so a parameter found on xSpline can be
// used on ySpline. Later edits leave this cache as it is.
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

float MultiCurve::linearValue(float at) const {
  const int m = cache.xs.count;
  if (m == 0) return 0.0f;
  if (m == 1) return cache.ys[0];
  // a becomes the last key left of the input, or stays 0 if there is none; past the last key the
  // final segment is used, so both ends are extended. With keys (0,0), (1,2) and (3,4), an input
  // of 4 gives t = 1.5 and the value 5.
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

// Finds the curve parameter by halving, which needs x to rise from p0 through p1 to p2. For x 0,
// 0.5, 1 and y 0, 1, 1, an input of 0.25 is met at t = 0.25, giving 0.4375.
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

// The argument other is the key across the segment, or -1 beyond the curve's ends. A missing
// handle clears found, and evaluate then answers 0.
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
      if (h < 0 || h >= x.count || types[h] != (left ? BezierOutHandle : BezierInHandle)) {
        found = false;
        return 0.0f;
      }
      // Extends the line from key to handle: with the key at (2, 1) and its out-handle at (2.5,
      // 1.5), an input of 3 gives t = 2 and the value 2.
      const float t = (at - x[key]) / (x[h] - x[key]);
      return (1.0f - t) * y[key] + t * y[h];
    }
    default:
      return 0.0f;
  }
}

float MultiCurve::evaluate(float at, int mode) const {
  const int n = x.count;
  if (n == 0) return 0.0f;
  // The strict test below makes a key lying exactly on the input the right key, so on sorted
  // points the blend's divisor x[r] - x[l] is positive.
  int c = -1;
  for (int i = 0; i < n; ++i)
    if (x[i] < at) c = i;
  int l = c;
  while (l >= 0 && !isKey(l)) --l;
  int r = c + 1;
  while (r < n && !isKey(r)) ++r;
  if (r >= n) r = -1;
  if (mode == 2) {
    // The outermost point may be a handle, and then the handle's y is the value held.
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
    // With keys at 0 and 4, an input of 1 takes 0.75 of vl and 0.25 of vr. Where the key types
    // differ, this carries one shape over into the other.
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

// Index i names the same key in all four splines and in selected, so one index serves every
// insertion. With positions 0, 0.5 and 1, a new 0.5 gets index 2.
int ColorRamp::addKey(float position, const float rgb[3]) {
  int index = 0;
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

void ColorRamp::deleteSelected() {
  for (int i = 0; i < positions.count;) {
    if (i < selected.count && selected[i]) {
      for (KyxSpline* s : {&positions, &red, &green, &blue}) s->removePoint(i, false);
      removeAt(selected, i);
    } else {
      ++i;
    }
  }
  if (positions.count > 0) recompute();
}

void ColorRamp::clearSelection() {
  for (int i = 0; i < selected.count; ++i) selected[i] = false;
}

bool ColorRamp::hasSelection() const {
  for (int i = 0; i < selected.count; ++i)
    if (selected[i]) return true;
  return false;
}

int ColorRamp::moveSelected(float dx, int tracked) {
  const int n = positions.count;
  for (int i = 0; i < n && i < selected.count; ++i)
    if (selected[i]) positions.segments[i].d += dx;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (knot(positions, i) > knot(positions, j)) {
        for (KyxSpline* s : {&positions, &red, &green, &blue}) std::swap(s->segments[i].d, s->segments[j].d);
        if (i < selected.count && j < selected.count) std::swap(selected[i], selected[j]);
        if (tracked == i)
          tracked = j;
        else if (tracked == j)
          tracked = i;
      }
  if (n > 0) recompute();
  return tracked;
}

// A NaN fails the tolerance test, so here it makes two ramps differ, unlike in MultiCurve::equals.
bool ColorRamp::equals(const ColorRamp& other) const {
  if (count() != other.count()) return false;
  const KyxSpline* mine[4] = {&positions, &red, &green, &blue};
  const KyxSpline* theirs[4] = {&other.positions, &other.red, &other.green, &other.blue};
  for (int i = 0; i < count(); ++i)
    for (int s = 0; s < 4; ++s)
      if (!(std::fabs(knot(*mine[s], i) - knot(*theirs[s], i)) <= 1e-4f)) return false;
  return true;
}

void ColorRamp::sortKeys() {
  const int n = positions.count;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (knot(positions, i) > knot(positions, j)) {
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
    // lo and hi close in on the nearest keys around the input, starting from 0 and 1. With no key
    // on a side the starting limit stays, and its colour comes from the splines.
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
    a = {clamp01(a.r), clamp01(a.g), clamp01(a.b)};
    b = {clamp01(b.r), clamp01(b.g), clamp01(b.b)};
    if (mode == 0) return a;
    const float span = std::fabs(hi - lo);
    const float inv = span < std::max(span * 1e-6f, 1e-6f) ? 1.0f : 1.0f / (hi - lo);
    // bw is the share of the way from lo to hi. For lo 0.2, hi 0.6 and an input of 0.3 it is 0.25;
    // the weight w of b is then 0.25 in mode 1, 0.0625 in mode 2, 0.4375 in mode 3 and about 0.146
    // in mode 4.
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
        const float s = ((hi - at) * inv) * ((hi - at) * inv);
        w = 1.0f - s;
        break;
      }
      case 4:
        w = (std::cos((bw + 1.0f) * float(M_PI)) + 1.0f) * 0.5f;
        break;
      case 5:
      case 6: {
        const float u = (a.r + a.g + a.b) * 0.33333334f, v = (b.r + b.g + b.b) * 0.33333334f;
        // Compares the mean of the channels. At bw = 0.25 the slow weight is about 0.08 and the
        // other about 0.38, so mode 5 lets the brighter end prevail and mode 6 the darker one.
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
