/*
 * Evaluates and edits a piecewise cubic curve stored as one flat array of point triples, where an
 * index modulo 3 tells a point's role. Looking up y at x takes two steps: findSegment searches for
 * the segment and its parameter, and evalSegment evaluates there, with negative segment codes
 * standing for the straight ends. In function mode the edits hold each handle between its own key
 * and the neighbouring one in x. This makes x rise steadily along a segment, which the search by
 * halving relies on. Moving a handle also reads the smooth bit that updateCorners derives from the
 * geometry.
 */
#include "kyxutils/Bezier.h"

#include <cmath>

namespace KYXUtils {

namespace {

using Point = Bezier::Point;

inline float pick(const Point& p, int c) {
  return c == 0 ? p.x : p.y;
}

inline Point lerp(const Point& a, const Point& b, float t) {
  return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

// Both end tests include the key itself, so x exactly on the first key gives kBeforeFirst with t =
// 0, which still evaluates to that key. The 1e-6 floor avoids a division by zero when an end
// handle lies on its key.
void Bezier::findSegment(float x, int* segment, float* t) const {
  *t = 0.0f;
  if (!valid()) {
    *segment = kInvalidSegment;
    return;
  }
  const int n = points.count;
  const Point& in0 = points[0];
  const Point& key0 = points[1];
  if (x <= key0.x) {
    *segment = kBeforeFirst;
    *t = (key0.x - x) / std::fmax(key0.x - in0.x, 1e-6f);
    return;
  }
  const Point& keyL = points[n - 2];
  const Point& outL = points[n - 1];
  if (x >= keyL.x) {
    *segment = kAfterLast;
    *t = (x - keyL.x) / std::fmax(outL.x - keyL.x, 1e-6f);
    return;
  }
  // Keys low and high enclose x; halve until they are neighbours.
  int low = 0, high = n / 3 - 1;
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    if (x < points[3 * middle + 1].x) {
      high = middle;
    } else {
      low = middle;
    }
  }
  const int s = 3 * low + 1;
  float tLow = 0.0f, tHigh = 1.0f;
  // Bisects x(t), since the cubic is not solved directly. 24 halvings narrow t to about 6e-8,
  // roughly float precision near 1; the lower bound is the answer.
  for (int step = 0; step < 24 && tHigh - tLow > 1e-20f; ++step) {
    const float tMiddle = (tLow + tHigh) * 0.5f;
    if (x > evalSegment(s, tMiddle, 0)) {
      tLow = tMiddle;
    } else {
      tHigh = tMiddle;
    }
  }
  *segment = s;
  *t = tLow;
}

float Bezier::evalSegment(int segment, float t, int component) const {
  if (!valid()) return 0.0f;
  const int n = points.count;
  if (segment == kBeforeFirst) {
    return pick(lerp(points[1], points[0], t), component);
  }
  if (segment == kAfterLast) {
    return pick(lerp(points[n - 2], points[n - 1], t), component);
  }
  // Anything but a segment's first key (an invalid segment included) evaluates to 0.
  if (segment < 1 || segment + 3 >= n || segment % 3 != 1) return 0.0f;
  const Point* p = &points[segment];
  // De Casteljau's scheme: three rounds of interpolation between neighbouring points, which meets
  // the first key exactly at t = 0.
  const Point a = lerp(p[0], p[1], t), b = lerp(p[1], p[2], t), c = lerp(p[2], p[3], t);
  const Point d = lerp(a, b, t), e = lerp(b, c, t);
  return pick(lerp(d, e, t), component);
}

float Bezier::eval(float x) const {
  int segment;
  float t;
  findSegment(x, &segment, &t);
  return evalSegment(segment, t, 1);
}

// The whole part of u picks the segment and the fraction is t. With three keys, u = 1.25 gives
// segment 4 at t = 0.25, while u = 2.5 lies halfway along the last outgoing handle and u = -1 is
// the first incoming handle.
Point Bezier::evalPoint(float u) const {
  if (!valid()) return Point{0.0f, 0.0f};
  const int keys = points.count / 3;
  const Point& key0 = points[1];
  if (u < 0.0f) {
    const Point& in0 = points[0];
    return Point{key0.x - (in0.x - key0.x) * u, key0.y - (in0.y - key0.y) * u};
  }
  const float whole = std::floor(u);
  if (whole < float(keys - 1)) {
    const int s = 3 * int(whole) + 1;
    const float t = u - whole;
    return Point{evalSegment(s, t, 0), evalSegment(s, t, 1)};
  }
  const Point& keyL = points[points.count - 2];
  const Point& outL = points[points.count - 1];
  const float along = u - float(keys - 1);
  return Point{keyL.x + (outL.x - keyL.x) * along, keyL.y + (outL.y - keyL.y) * along};
}

Point Bezier::getSegmentTangent(int segment, float t) const {
  if (!valid()) return Point{0.0f, 0.0f};
  const int n = points.count;
  // Points from the handle to the key, towards rising x, although t in evalSegment runs the other
  // way on this end.
  if (segment == kBeforeFirst) return Point{points[1].x - points[0].x, points[1].y - points[0].y};
  if (segment == kAfterLast)
    return Point{points[n - 1].x - points[n - 2].x, points[n - 1].y - points[n - 2].y};
  if (segment < 1 || segment + 3 >= n || segment % 3 != 1) return Point{0.0f, 0.0f};
  const Point* p = &points[segment];
  const float s = 1.0f - t;
  // The weights of the cubic's derivative; at t = 0 only w0 = 3 remains, giving three times the
  // vector from the key to its outgoing handle.
  const float w0 = 3.0f * s * s, w1 = 6.0f * s * t, w2 = 3.0f * t * t;
  return Point{w0 * (p[1].x - p[0].x) + w1 * (p[2].x - p[1].x) + w2 * (p[3].x - p[2].x),
               w0 * (p[1].y - p[0].y) + w1 * (p[2].y - p[1].y) + w2 * (p[3].y - p[2].y)};
}

int Bezier::insertKey(const Point& point, bool takeYFromCurve) {
  if ((flags & kFunction) == 0) return 0;
  int segment;
  float t;
  findSegment(point.x, &segment, &t);
  if (segment == kInvalidSegment) return -1;
  const Point key{point.x, takeYFromCurve ? evalSegment(segment, t, 1) : point.y};
  // Places the handles symmetrically about the key, in line with it, which agrees with the smooth
  // bit new points carry by default.
  auto triple = [&key](float hx, float hy, int at, KyxArray<Point, int, 0, 1>& into) {
    return into.insert(at, Point{key.x - hx, key.y - hy}) && into.insert(at + 1, key) &&
           into.insert(at + 2, Point{key.x + hx, key.y + hy});
  };
  // Room is made in a new block before anything moves: a failure leaves the curve as it was.
  if (points.capacity - points.count < 3) {
    KyxArray<Point, int, 0, 1> grown;
    if (!grown.reserve(points.count + 3)) return -1;
    grown = points;
    if (grown.count != points.count) return -1;
    points = static_cast<KyxArray<Point, int, 0, 1>&&>(grown);
  }
  if (segment == kBeforeFirst) {
    const Point& key0 = points[1];
    // The handles reach a quarter of the way to the old first key: with that key at x = 4 and the
    // new one at 0, they stand at -1 and 1. The old incoming handle is now index 3 and may reach
    // past the new key, hence fixHandle(3).
    triple((key0.x - key.x) * 0.25f, (key0.y - key.y) * 0.25f, 0, points);
    fixHandle(3);
    return 1;
  }
  if (segment == kAfterLast) {
    const Point& keyL = points[points.count - 2];
    const int at = points.count;
    triple((key.x - keyL.x) * 0.25f, (key.y - keyL.y) * 0.25f, at, points);
    fixHandle(at - 1);
    return at + 1;
  }
  const Point tangent = getSegmentTangent(segment, t);
  // The triple goes between the segment's two handles, so the old incoming handle moves to segment
  // + 5. All four handles around the new key are then checked. The old ones are only shortened
  // where they cross it, so the curve between the neighbours can change shape.
  triple(0.1f * tangent.x, 0.1f * tangent.y, segment + 2, points);
  fixHandle(segment + 2);
  fixHandle(segment + 4);
  fixHandle(segment + 1);
  fixHandle(segment + 5);
  return segment + 3;
}

void Bezier::handleRange(int index, float* low, float* high) const {
  *low = -INFINITY;
  *high = INFINITY;
  if (index % 3 == 0) {
    if (index >= 3) *low = points[index - 2].x;
    *high = points[index + 1].x;
  } else {
    *low = points[index - 1].x;
    if (index + 2 < points.count) *high = points[index + 2].x;
  }
}

bool Bezier::clampMove(int index, float* xOffset) const {
  if ((flags & kFunction) == 0 || !valid() || index < 0 || index >= points.count) return false;
  const Point& p = points[index];
  const float proposed = *xOffset;
  float allowed = proposed;
  if (index % 3 == 1) {
    // The key's handles stay within the neighbouring keys, the key within their facing handles.
    const Point& in = points[index - 1];
    const Point& out = points[index + 1];
    float lowest = -INFINITY, highest = INFINITY;
    // Two limits apply, and the tighter one wins. With the previous key at 2 and its outgoing
    // handle at 5, a key at 10 whose incoming handle is at 8 may move by max(2 - 8, 5 - 10) = -5.
    if (index >= 4) lowest = std::fmax(points[index - 3].x - in.x, points[index - 2].x - p.x);
    if (index + 3 < points.count) highest = std::fmin(points[index + 3].x - out.x, points[index + 2].x - p.x);
    // The offset is only ever shortened, never turned round, even on a curve whose keys are out of order.
    if (allowed > 0.0f) allowed = std::fmin(allowed, std::fmax(highest, 0.0f));
    if (allowed < 0.0f) allowed = std::fmax(allowed, std::fmin(lowest, 0.0f));
  } else {
    float low, high;
    handleRange(index, &low, &high);
    const float x = p.x + proposed;
    if (x < low) allowed = low - p.x;
    if (x > high) allowed = high - p.x;
  }
  *xOffset = allowed;
  return allowed != proposed;
}

void Bezier::movePoint(int index, const Point& position) {
  if (index < 0 || index >= points.count) return;
  Point& p = points[index];
  if ((flags & kFunction) == 0 || !valid()) {
    p.x = position.x;
    p.y = position.y;
    return;
  }
  const int role = index % 3;
  if (role == 1) {
    float dx = position.x - p.x;
    clampMove(index, &dx);
    const float dy = position.y - p.y;
    // The triple shifts as a whole, so the handles keep their length and direction and the smooth
    // bit stays true.
    for (int i = index - 1; i <= index + 1; ++i) {
      points[i].x += dx;
      points[i].y += dy;
    }
    return;
  }
  // Clamped as positions, so that a handle stops exactly on the neighbouring key.
  float low, high;
  handleRange(index, &low, &high);
  p.x = std::fmin(std::fmax(position.x, low), high);
  p.y = position.y;
  const Point& key = points[role == 0 ? index + 1 : index - 1];
  if ((key.flags & kSmooth) != 0) {
    const int other = role == 0 ? index + 2 : index - 2;
    // Mirrors the moved handle through the key, so the opposite one takes its length as well as
    // its direction: key (5, 5) and handle (3, 4) put the other at (7, 6). That may overshoot the
    // next key, so it is shortened afterwards.
    points[other].x = 2.0f * key.x - p.x;
    points[other].y = 2.0f * key.y - p.y;
    fixHandle(other);
  }
}

bool Bezier::fixHandle(int index) {
  if ((flags & kFunction) == 0 || !valid() || index < 0 || index >= points.count) return false;
  const int role = index % 3;
  if (role == 1) return false;
  Point& handle = points[index];
  const Point& key = points[role == 0 ? index + 1 : index - 1];
  float limit;
  if (role == 2) {
    if (index + 2 >= points.count) return false;
    limit = points[index + 2].x;
    if (!(handle.x > limit)) return false;
  } else {
    if (index < 3) return false;
    limit = points[index - 2].x;
    if (!(handle.x < limit)) return false;
  }
  const float reach = handle.x - key.x;
  // A handle level with its key cannot be shortened onto the neighbour; such a curve has keys out of order.
  if (reach == 0.0f) return false;
  // Scaling y by the same factor keeps the handle's direction. Key (0, 0), handle (4, 8) and a
  // neighbour at x = 3 give l = 0.75 and the handle (3, 6).
  const float l = (limit - key.x) / reach;
  handle.x = limit;
  handle.y = key.y + (handle.y - key.y) * l;
  return true;
}

void Bezier::updateCorners() {
  if (!valid()) return;
  for (int k = 1; k < points.count; k += 3) {
    const Point& key = points[k];
    const float ux = points[k + 1].x - key.x, uy = points[k + 1].y - key.y;
    const float vx = points[k - 1].x - key.x, vy = points[k - 1].y - key.y;
    const float dot = ux * vx + uy * vy;
    const float cross = ux * vy - uy * vx;
    // A negative dot product means the handles point to opposite sides, and cross over dot is the
    // tangent of their deviation from a straight line, allowed up to 1e-4. A handle lying on its
    // key gives a dot product of 0 and so counts as a corner.
    if (dot < 0.0f && std::fabs(cross) < -dot * 1e-4f) {
      points[k].flags |= kSmooth;
    } else {
      points[k].flags &= ~kSmooth;
    }
  }
}

}  // namespace KYXUtils
