// The queries over a finished KyxKDTree. They change nothing in the tree, only the caller's records.
#include <cmath>

#include "kyxutils/KyxKDTree.h"
#include "kyxutils/VectorOps.h"

namespace KYXUtils {

using LmUtils::Box;
using LmUtils::Vector;
using namespace VectorOps;

namespace {

// The ray-box test accepts a far parameter this little short of the near one (1 + 2^-20).
constexpr double kRayBoxTolerance = 1.0000009536743164;
constexpr float kRayBoxPadding = 1e-6f;
constexpr float kInverseLimit = 1e18f;

// Collects the indices of a sphere query into the caller's array.
class SphereCollector : public KyxKDTree::TraverseControl {
 public:
  explicit SphereCollector(KyxArray<int, int, 0, 1>& out_) : out(out_) {}
  bool found(int index, float /*value*/, int /*hitType*/) override {
    out.append(index);
    // False keeps traverseSphere going; true would end the query at the first index.
    return false;
  }
  KyxArray<int, int, 0, 1>& out;
};

// Whether p lies on the upper side of an inner node.
inline bool isUpper(const KyxKDTree::KDNode& node, const Vector& p) {
  // Axis 3 marks an oblique plane, and only then may the node be cast to MBNode. A point exactly
  // on either kind of plane counts as lower.
  if (node.axis == 3) {
    const KyxKDTree::MBNode& mb = static_cast<const KyxKDTree::MBNode&>(node);
    return dot(sub(p, mb.planePoint), mb.planeNormal) > 0;
  }
  return at(p, node.axis) > node.split;
}

inline Vector pointAt(const KyxKDTree::Ray& ray, float t) {
  return add(ray.origin, scale(ray.direction, t));
}

}  // namespace

// invDirection has to match direction before any ray or cone query, since the box test and the
// axis splits multiply by it. A zero component becomes 1e18 with the sign of the zero; a tiny one
// is clamped to the same range.
void KyxKDTree::Ray::computeInverseDirection() {
  for (int a = 0; a < 3; ++a) {
    const float d = at(direction, a);
    float inv = d != 0 ? 1.0f / d : (std::signbit(d) ? -kInverseLimit : kInverseLimit);
    if (inv > kInverseLimit) inv = kInverseLimit;
    if (inv < -kInverseLimit) inv = -kInverseLimit;
    at(invDirection, a) = inv;
  }
}

// Clips tmin..tmax against the three pairs of faces; what remains is the part inside the box.
// Origin 0, direction 0.5 (inverse 2) and faces at 2 and 4 give, padding aside, 4 to 8.
bool KyxKDTree::rayIntersectsBox(const Box& box, const Ray& ray) {
  double tnear = ray.tmin;
  double tfar = ray.tmax;
  for (int a = 0; a < 3; ++a) {
    const double lo = at(box.pmin, a) - kRayBoxPadding;
    const double hi = at(box.pmax, a) + kRayBoxPadding;
    const double origin = at(ray.origin, a);
    const double inv = at(ray.invDirection, a);
    const double t0 = ((inv >= 0 ? lo : hi) - origin) * inv;
    const double t1 = ((inv >= 0 ? hi : lo) - origin) * inv;
    if (t0 > tnear) tnear = t0;
    if (t1 < tfar) tfar = t1;
  }
  return tfar * kRayBoxTolerance >= tnear;
}

// Tries three proofs in turn: the axis hits the box, a corner lies inside the cone, or one of the
// twelve edges crosses the cone's surface within the range. The first one reads invDirection, so a
// cone needs it filled in too.
bool KyxKDTree::coneIntersectsBox(const Box& box, const Cone& cone) {
  if (rayIntersectsBox(box, cone)) return true;

  // Corners by bit: x from bit 0, y from bit 1, z from bit 2.
  Vector corners[8];
  float params[8];
  int rangeClass[8];  // 0: t <= tmin, 1: in range, 2: t > tmax
  for (int c = 0; c < 8; ++c) {
    corners[c] = {(c & 1) ? box.pmax.x : box.pmin.x, (c & 2) ? box.pmax.y : box.pmin.y,
                  (c & 4) ? box.pmax.z : box.pmin.z};
    const Vector rel = sub(corners[c], cone.origin);
    // The foot of the perpendicular from the corner to the axis, which requires paramScale to be 1
    // / |direction|^2.
    const float t = dot(rel, cone.direction) * cone.paramScale;
    params[c] = t;
    rangeClass[c] = t <= cone.tmin ? 0 : (t <= cone.tmax ? 1 : 2);
    if (rangeClass[c] == 1) {
      const Vector off = sub(rel, scale(cone.direction, t));
      const float radius = cone.radius0 + cone.radiusSlope * t;
      if (dot(off, off) < radius * radius) return true;
    }
  }

  for (int a = 0; a < 3; ++a) {
    const int bit = 1 << a;
    for (int c = 0; c < 8; ++c) {
      // Starting only from corners with the bit clear visits each edge once: for y the pairs are
      // 0-2, 1-3, 4-6 and 5-7.
      if (c & bit) continue;
      const int d = c | bit;
      // t is linear along an edge, so two corners before the range, or two beyond it, rule out the
      // points between them. Two corners in range do not: the middle of the edge may still pass
      // through the cone.
      if (rangeClass[c] == rangeClass[d] && rangeClass[c] != 1) continue;
      // Along the edge corner_c + u * edge: perpendicular offset q(u) = qa + u * qe and radius
      // r(u) = ra + u * re; the surface is where |q(u)|^2 = r(u)^2.
      const Vector edge = sub(corners[d], corners[c]);
      const float ta = params[c];
      const float te = params[d] - params[c];
      const Vector qa = sub(sub(corners[c], cone.origin), scale(cone.direction, ta));
      const Vector qe = sub(edge, scale(cone.direction, te));
      const float ra = cone.radius0 + cone.radiusSlope * ta;
      const float re = cone.radiusSlope * te;
      // Coefficients of A * u^2 + 2 * B * u + C = 0. For A = 1, B = -0.5, C = 0.1875, D is 0.0625
      // and the roots are 0.75 and 0.25.
      const float A = dot(qe, qe) - re * re;
      const float B = dot(qa, qe) - ra * re;
      const float C = dot(qa, qa) - ra * ra;
      float roots[2];
      int rootCount = 0;
      if (std::fabs(A) >= 1e-6f) {
        const float D = B * B - A * C;
        if (D >= 0) {
          const float sq = std::sqrt(D);
          roots[rootCount++] = (sq - B) / A;
          roots[rootCount++] = (-sq - B) / A;
        }
      } else if (std::fabs(B) >= 1e-8f) {
        // With A near zero only 2 * B * u + C = 0 is left; dividing by A would blow the roots up.
        roots[rootCount++] = -0.5f * C / B;
      }
      for (int r = 0; r < rootCount; ++r) {
        const float u = roots[r];
        if (!(u > 0 && u < 1)) continue;
        const float t = ta + u * te;
        if (cone.tmin <= t && t < cone.tmax) return true;
      }
    }
  }
  return false;
}

// Returns true once the control has ended the query, and each level passes that on at once. The
// radius is exclusive, and found receives the squared distance.
bool KyxKDTree::KDNode::traverseSphere(KyxKDTree& tree, const Vector& centre, float radius,
                                       TraverseControl& control) {
  for (int a = 0; a < 3; ++a) {
    if (at(centre, a) + radius < at(box.pmin, a) || at(centre, a) - radius > at(box.pmax, a)) return false;
  }
  if (isLeaf()) {
    control.enterLeaf();
    const float limit = radius * radius;
    const int32_t* list = indices();
    for (int i = 0; i < count; ++i) {
      const int index = list[i];
      if (control.skip(index)) continue;
      const Vector d = sub(tree.getObjectCenter(index), centre);
      const float distSq = dot(d, d);
      if (distSq < limit && control.found(index, distSq, 0)) return true;
    }
    return false;
  }
  if (axis == 3) {
    // An oblique split gives no bound along an axis.
    return child(0)->traverseSphere(tree, centre, radius, control) ||
           child(1)->traverseSphere(tree, centre, radius, control);
  }
  const float v = at(centre, axis);
  if (v > split) {
    if (child(1)->traverseSphere(tree, centre, radius, control)) return true;
    // The other side is visited only if the sphere reaches over the plane: with split 5 and centre
    // 6, radius 2 reaches 4 and goes in, radius 0.5 stops at 5.5.
    return v - radius < split && child(0)->traverseSphere(tree, centre, radius, control);
  }
  if (child(0)->traverseSphere(tree, centre, radius, control)) return true;
  return v + radius >= split && child(1)->traverseSphere(tree, centre, radius, control);
}

// Keeps the best k candidates in s.out, unsorted, with s.worst as the slot of the farthest.
// s.limit is a squared distance that stays at the caller's maximum until k are found, then follows
// the worst one kept.
void KyxKDTree::KDNode::findNearest(KyxKDTree& tree, NearestSearch& s) {
  if (isLeaf()) {
    const int32_t* list = indices();
    for (int i = 0; i < count; ++i) {
      const int index = list[i];
      if (s.skip != nullptr && s.skip->skip(index)) continue;
      const float d = tree.getDistanceSq(index, s.p);
      if (!(d <= s.limit)) continue;
      if (s.found < s.k) {
        if (s.worst == -1 || d > s.out[s.worst].distSq) s.worst = s.found;
        s.out[s.found] = {index, d};
        if (++s.found == s.k) s.limit = s.out[s.worst].distSq;
      } else {
        // For k = 2 and squared distances 9, 4, 1: the first two set the limit to 9, then 1
        // replaces 9 in slot 0, the rescan picks 4 in slot 1 and the limit drops to 4.
        s.out[s.worst] = {index, d};
        int worst = 0;
        for (int j = 1; j < s.k; ++j) {
          if (s.out[j].distSq > s.out[worst].distSq) worst = j;
        }
        s.worst = worst;
        s.limit = s.out[worst].distSq;
      }
    }
    return;
  }
  KDNode* lower = child(0);
  KDNode* upper = child(1);
  const float dl = distanceSq(lower->box, s.p);
  const float du = distanceSq(upper->box, s.p);
  if (s.limit < dl && s.limit < du) return;
  KDNode* nearer = dl <= du ? lower : upper;
  KDNode* farther = dl <= du ? upper : lower;
  const float farDistance = dl <= du ? du : dl;
  nearer->findNearest(tree, s);
  if (s.found == s.k) s.limit = s.out[s.worst].distSq;
  // Compared only now, because the nearer child may have lowered the limit below the farther box.
  if (farDistance <= s.limit) farther->findNearest(tree, s);
}

// Each accepted hit is meant to shorten ray.tmax, so a later one replaces an earlier one without
// comparing them. This relies on intersectObject moving tmax and reporting only nearer hits; the
// caller's ray stays changed.
int KyxKDTree::KDNode::intersectRay(KyxKDTree& tree, Ray& ray, TraverseControl* control, float param,
                                    int* hitType) {
  if (!rayIntersectsBox(box, ray)) return -1;
  if (isLeaf()) {
    if (control != nullptr) control->enterLeaf();
    int result = -1;
    const int32_t* list = indices();
    for (int i = 0; i < count; ++i) {
      const int index = list[i];
      const float kept = ray.tmax;
      if (control != nullptr && control->skip(index)) continue;
      const int hit = tree.intersectObject(index, ray, param);
      if (hit == 0) continue;
      // Here true rejects the hit and the search goes on, unlike in traverseSphere. The old tmax
      // is put back so that the rejected hit does not hide objects behind it.
      if (control != nullptr && control->found(index, ray.tmax, hit)) {
        ray.tmax = kept;
        continue;
      }
      if (hitType != nullptr) *hitType = hit;
      result = index;
    }
    return result;
  }
  // With both ends of the remaining interval on one side, the ray does not cross the plane and one
  // child is enough.
  const bool nearSide = isUpper(*this, pointAt(ray, ray.tmin));
  const bool farSide = isUpper(*this, pointAt(ray, ray.tmax));
  if (nearSide == farSide) return child(nearSide ? 1 : 0)->intersectRay(tree, ray, control, param, hitType);

  float tSplit;
  if (axis == 3) {
    const MBNode& mb = static_cast<const MBNode&>(*this);
    tSplit = -dot(sub(ray.origin, mb.planePoint), mb.planeNormal) / dot(ray.direction, mb.planeNormal);
  } else {
    tSplit = (split - at(ray.origin, axis)) * at(ray.invDirection, axis);
  }
  int result = child(nearSide ? 1 : 0)->intersectRay(tree, ray, control, param, hitType);
  // With split 5, origin 1 and direction 2, tSplit is 2: a hit at 1.5 makes the second child
  // needless, while one at 3 lies beyond the plane and may have a nearer rival there.
  if (tSplit < ray.tmax) {
    const int second = child(farSide ? 1 : 0)->intersectRay(tree, ray, control, param, hitType);
    if (second != -1) result = second;
  }
  return result;
}

// Finds the centre with the smallest t inside the cone by lowering cone.tmax to each accepted t;
// the caller's cone keeps that value. On equal t the later centre wins.
int KyxKDTree::KDNode::intersectCone(KyxKDTree& tree, Cone& cone, TraverseControl* control) {
  if (!coneIntersectsBox(box, cone)) return -1;
  if (isLeaf()) {
    if (control != nullptr) control->enterLeaf();
    int result = -1;
    const int32_t* list = indices();
    for (int i = 0; i < count; ++i) {
      const int index = list[i];
      if (control != nullptr && control->skip(index)) continue;
      const Vector rel = sub(tree.getObjectCenter(index), cone.origin);
      const float t = dot(rel, cone.direction) * cone.paramScale;
      const float radius = cone.radius0 + cone.radiusSlope * t;
      const Vector off = sub(rel, scale(cone.direction, t));
      if (!(dot(off, off) <= radius * radius)) continue;
      // Asked before the range test, so the control also sees centres whose t lies outside the
      // range.
      if (control != nullptr && control->found(index, t, -1)) continue;
      if (cone.tmin < t && t <= cone.tmax) {
        cone.tmax = t;
        result = index;
      }
    }
    return result;
  }
  // Starting on the origin's side lets a find there lower tmax before the other child's box is
  // tested.
  const bool originUpper = axis != 3 && split < at(cone.origin, axis);
  int result = child(originUpper ? 1 : 0)->intersectCone(tree, cone, control);
  const int second = child(originUpper ? 0 : 1)->intersectCone(tree, cone, control);
  if (second != -1) result = second;
  return result;
}

// Earlier contents of out are dropped; the indices come in traversal order, not by distance.
void KyxKDTree::collectSphere(const Vector& centre, float radius, KyxArray<int, int, 0, 1>& out) {
  out.setSize(0);
  SphereCollector collector(out);
  root.traverseSphere(*this, centre, radius, collector);
}

// out needs room for k entries, and the result says how many were filled. maxDistance is
// inclusive, and the control is asked only through skip.
int KyxKDTree::findNearest(const Vector& p, PT* out, int k, float maxDistance, TraverseControl* control) {
  if (k <= 0) return 0;
  NearestSearch search{p, out, k, 0, -1, maxDistance * maxDistance, control};
  root.findNearest(*this, search);
  return search.found;
}

// Follows the planes alone and tests no box, so a point outside the tree gets a leaf too.
KyxKDTree::KDNode* KyxKDTree::findLeaf(const Vector& p) {
  KDNode* node = &root;
  while (!node->isLeaf()) node = node->child(isUpper(*node, p) ? 1 : 0);
  return node;
}

// Judges by the nearest hit along +z alone: its type has to be 2, and no hit means outside.
bool KyxKDTree::isPointInside(const Vector& p, float param) {
  Ray ray;
  ray.tmin = 0;
  // Finite on purpose: intersectRay computes the point at tmax, and a zero component times
  // infinity would be NaN.
  ray.tmax = 1e18f;
  ray.origin = p;
  ray.direction = {0, 0, 1};
  ray.invDirection = {kInverseLimit, kInverseLimit, 1};
  int hitType = 0;
  return root.intersectRay(*this, ray, nullptr, param, &hitType) != -1 && hitType == 2;
}

}  // namespace KYXUtils
