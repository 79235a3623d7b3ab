/*
 * Measures how a plane divides a cube and scatters sample points over a plane inside a voxel.
 * cutUnitCube classifies the corners by signed distance, turns the edges that change sides into
 * crossing points and per-face open lengths, and sums pyramids over the faces and the cut polygon
 * to get the open volume. makeOrthoBasis supplies the in-plane axes, both for ordering that
 * polygon and for the lattice of planeSamplePoints. Nothing is kept between calls; results leave
 * through the return value and the caller's buffers.
 */
#include "sim/core/bodies/VoxelGeometry.h"

#include <cmath>
#include <utility>

#include "kyxutils/VectorOps.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace VoxelGeometry {

// Edge 5, for example, has axis 1, b1 = 1 and b2 = 0, so it starts at corner 4 and ends at corner
// 6.
int edgeStartCorner(int edge) {
  const int axis = edge >> 2;
  const int b1 = edge & 1;
  const int b2 = (edge >> 1) & 1;
  return (b1 << ((axis + 1) % 3)) | (b2 << ((axis + 2) % 3));
}

int edgeEndCorner(int edge) {
  return edgeStartCorner(edge) | (1 << (edge >> 2));
}

}  // namespace VoxelGeometry

namespace {

struct Point3 {
  double x, y, z;
};

Point3 operator-(const Point3& a, const Point3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(const Point3& a, const Point3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Point3 cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double component(const Point3& p, int axis) {
  return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

Point3 cornerPoint(int k) {
  return {double(k & 1), double((k >> 1) & 1), double((k >> 2) & 1)};
}

// Corners of face f (low faces 0-2, high faces 3-5) as a bit mask.
uint8_t faceCorners(int f) {
  const int axis = f % 3;
  const int side = f / 3;
  uint8_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    // Face 4 is the high y face: axis 1, side 1, so corners 2, 3, 6 and 7 give the mask 0xCC.
    if (((k >> axis) & 1) == side) mask = uint8_t(mask | (1 << k));
  }
  return mask;
}

int bitCount(unsigned v) {
  int n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

}  // namespace

float cutUnitCube(const Vector& p, const Vector& n, uint8_t* cornerMask, float* openFaces, float* polygon) {
  const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  const Point3 origin = {p.x, p.y, p.z};
  Point3 unit = {0.0, 0.0, 0.0};
  // For a zero or non-finite normal the unit vector stays zero. Every distance is then 0 or NaN,
  // no corner counts as open, and the uniform case below answers 0.
  if (length > 0.0 && std::isfinite(length)) unit = {n.x / length, n.y / length, n.z / length};

  // The sign of each corner's side is that of the given normal; the unit normal only measures.
  double s[8];
  uint8_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    s[k] = dot(cornerPoint(k) - origin, unit);
    // A corner exactly on the plane counts as closed. Every edge that changes sides therefore has
    // one positive and one non-positive distance, which keeps the division for t away from zero
    // and t within 0 to 1.
    if (s[k] > 0.0) mask = uint8_t(mask | (1 << k));
  }
  if (cornerMask) *cornerMask = mask;

  if (mask == 0 || mask == 0xff) {
    const float fill = mask ? 1.0f : 0.0f;
    if (openFaces) {
      for (int f = 0; f < 6; ++f) openFaces[f] = fill;
      openFaces[6] = 0.0f;
    }
    if (polygon) polygon[0] = -1.0f;
    return fill;
  }

  // A plane separates the corners so that at most six edges change sides.
  Point3 points[12];
  int pointCount = 0;
  double edgeFraction[6][2] = {};
  int edgeFractions[6] = {};
  for (int e = 0; e < 12; ++e) {
    const int a = VoxelGeometry::edgeStartCorner(e);
    const int b = VoxelGeometry::edgeEndCorner(e);
    const bool openA = (mask >> a) & 1;
    const bool openB = (mask >> b) & 1;
    if (openA == openB) continue;
    const double t = s[a] / (s[a] - s[b]);
    Point3 q = cornerPoint(a);
    const int axis = e >> 2;
    (axis == 0 ? q.x : (axis == 1 ? q.y : q.z)) += t;
    points[pointCount++] = q;
    // Length of the edge's open part: it runs from the start corner to the crossing if that corner
    // is open, otherwise from the crossing to the end corner.
    const double open = openA ? t : 1.0 - t;
    const int b1 = e & 1;
    const int b2 = (e >> 1) & 1;
    // An edge lies on one face of each of the two other axes, the high one where its bit is set.
    // Edge 5 touches faces 5 and 0.
    const int faces[2] = {(axis + 1) % 3 + 3 * b1, (axis + 2) % 3 + 3 * b2};
    for (int f : faces) {
      // A plane crosses the outline of a face at two edges at most, so two slots per face are
      // enough.
      if (edgeFractions[f] < 2) edgeFraction[f][edgeFractions[f]++] = open;
    }
  }

  // The reference point of the divergence sum: the mean of the open corners and the crossing points.
  Point3 c = {0.0, 0.0, 0.0};
  int used = 0;
  for (int k = 0; k < 8; ++k) {
    if ((mask >> k) & 1) {
      const Point3 q = cornerPoint(k);
      c = {c.x + q.x, c.y + q.y, c.z + q.z};
      ++used;
    }
  }
  for (int i = 0; i < pointCount; ++i) {
    c = {c.x + points[i].x, c.y + points[i].y, c.z + points[i].z};
    ++used;
  }
  // The mask is mixed here, so at least one open corner was counted and the divisor is not zero.
  c = {c.x / used, c.y / used, c.z / used};

  double faceOpen[6];
  double faceSum = 0.0;
  for (int f = 0; f < 6; ++f) {
    const double e1 = edgeFraction[f][0];
    const double e2 = edgeFraction[f][1];
    // The number of open corners tells the shape. With three, the closed corner cuts off a
    // triangle with legs 1 - e1 and 1 - e2; with two, the open part is a trapezoid; with one, a
    // triangle with legs e1 and e2. Open lengths of 0.5 give 0.875, 0.5 and 0.125.
    switch (bitCount(mask & faceCorners(f))) {
      case 4:
        faceOpen[f] = 1.0;
        break;
      case 3:
        faceOpen[f] = 1.0 - (1.0 - e1) * (1.0 - e2) / 2.0;
        break;
      case 2:
        faceOpen[f] = (e1 + e2) / 2.0;
        break;
      case 1:
        faceOpen[f] = e1 * e2 / 2.0;
        break;
      default:
        faceOpen[f] = 0.0;
        break;
    }
    const int axis = f % 3;
    // Height of the pyramid that has this face's open part as base and c as apex.
    const double distance = f < 3 ? component(c, axis) : 1.0 - component(c, axis);
    faceSum += faceOpen[f] * distance;
  }
  if (openFaces) {
    for (int f = 0; f < 6; ++f) openFaces[f] = float(faceOpen[f]);
    openFaces[6] = 0.0f;
  }
  if (polygon) polygon[0] = -1.0f;
  if (pointCount < 3) return 0.0f;

  // Order the crossing points by their angle around the normal.
  Point3 m = {0.0, 0.0, 0.0};
  for (int i = 0; i < pointCount; ++i) m = {m.x + points[i].x, m.y + points[i].y, m.z + points[i].z};
  m = {m.x / pointCount, m.y / pointCount, m.z / pointCount};
  Vector basis[3];
  makeOrthoBasis(Vector{float(unit.x), float(unit.y), float(unit.z)}, basis, true);
  const Point3 u = {basis[0].x, basis[0].y, basis[0].z};
  const Point3 v = {basis[1].x, basis[1].y, basis[1].z};
  double angle[12];
  for (int i = 0; i < pointCount; ++i) {
    const Point3 r = points[i] - m;
    // u, v and the normal form a right-handed basis, so ascending angles run counter-clockwise
    // seen from the open side.
    angle[i] = std::atan2(dot(r, v), dot(r, u));
  }
  for (int i = 1; i < pointCount; ++i) {
    // Angles and points must be swapped together, as the area sum and the polygon output both rely
    // on the sorted points.
    for (int j = i; j > 0 && angle[j] < angle[j - 1]; --j) {
      std::swap(angle[j], angle[j - 1]);
      std::swap(points[j], points[j - 1]);
    }
  }

  double twiceArea = 0.0;
  for (int i = 1; i + 1 < pointCount; ++i) {
    // Fan of triangles from the first point, which covers the polygon because the cut of a cube is
    // convex.
    twiceArea += dot(cross(points[i] - points[0], points[i + 1] - points[0]), unit);
  }
  const double area = std::fabs(twiceArea) / 2.0;
  if (openFaces) openFaces[6] = float(area);
  if (polygon && pointCount <= 6) {
    for (int i = 0; i < pointCount; ++i) {
      polygon[3 * i] = float(points[i].x);
      polygon[3 * i + 1] = float(points[i].y);
      polygon[3 * i + 2] = float(points[i].z);
    }
    // Coordinates lie between 0 and 1, so a negative value can't be mistaken for a point. Six
    // points put the mark at index 18, the last of the buffer.
    polygon[3 * pointCount] = -1.0f;
  }
  // Adds the pyramid over the cut polygon and applies the common factor of one third. For the
  // plane x = 0.5 with normal +x, c.x is 0.75, the faces sum to 1.25 and the polygon adds 0.25, so
  // the result is 1.5 / 3 = 0.5.
  return float((area * dot(c - origin, unit) + faceSum) / 3.0);
}

void makeOrthoBasis(const Vector& d, Vector basis[3], bool normalise) {
  int smallest = 0;
  for (int a = 1; a < 3; ++a) {
    // The axis of the smallest component is far from parallel to d, so the cross product can't
    // vanish unless d is zero; u and v then stay zero. For d = (0, 0, 1) the result is u = (1, 0,
    // 0), v = (0, 1, 0).
    if (std::fabs(V::at(d, a)) < std::fabs(V::at(d, smallest))) smallest = a;
  }
  Vector seed = {0.0f, 0.0f, 0.0f};
  V::at(seed, smallest) = 1.0f;
  Vector v = V::cross(d, seed);
  Vector u = V::cross(v, d);
  if (normalise) {
    const float lu = std::sqrt(V::dot(u, u));
    const float lv = std::sqrt(V::dot(v, v));
    if (lu > 0.0f) u = V::scale(u, 1.0f / lu);
    if (lv > 0.0f) v = V::scale(v, 1.0f / lv);
  }
  basis[0] = u;
  basis[1] = v;
  basis[2] = d;
}

int planeSamplePoints(KYXUtils::KyxArray<Vector>& out, const Vector& q, const Vector& n, const Vector& p0,
                      const Vec3i& voxel, float size) {
  out.setSize(0);
  const float length = std::sqrt(V::dot(n, n));
  // The negated comparison also rejects a NaN length.
  if (!(length > 0.0f) || !std::isfinite(length)) return 0;
  const Vector unit = V::scale(n, 1.0f / length);
  Vector basis[3];
  makeOrthoBasis(unit, basis, true);
  const Vector& u = basis[0];
  const Vector& v = basis[1];
  const Vector onPlane = V::sub(q, V::scale(unit, V::dot(V::sub(q, p0), unit)));

  const Vector low = {float(voxel.x) * size, float(voxel.y) * size, float(voxel.z) * size};
  const Vector high = {low.x + size, low.y + size, low.z + size};
  float umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
  for (int k = 0; k < 8; ++k) {
    // The voxel is convex, so its corners alone bound the lattice indices that can fall inside it.
    const Vector corner = {(k & 1) ? high.x : low.x, (k & 2) ? high.y : low.y, (k & 4) ? high.z : low.z};
    const Vector r = V::sub(corner, onPlane);
    const float cu = V::dot(r, u);
    const float cv = V::dot(r, v);
    umin = std::fmin(umin, cu);
    umax = std::fmax(umax, cu);
    vmin = std::fmin(vmin, cv);
    vmax = std::fmax(vmax, cv);
  }
  // Extents that are not finite must not reach the conversion to int below.
  if (!std::isfinite(umin + umax + vmin + vmax)) return 0;

  const Vector lift = V::scale(unit, 0.1f);
  for (int i = int(std::floor(umin)); float(i) <= umax; ++i) {
    for (int j = int(std::floor(vmin)); float(j) <= vmax; ++j) {
      const Vector point = V::add(onPlane, V::add(V::scale(u, float(i)), V::scale(v, float(j))));
      bool inside = true;
      for (int a = 0; a < 3 && inside; ++a) {
        // The test uses the point on the plane, before the lift, so a returned sample may lie
        // slightly outside the voxel it belongs to.
        inside = V::at(point, a) >= V::at(low, a) && V::at(point, a) < V::at(high, a);
      }
      if (inside && !out.append(V::add(point, lift))) return 0;
    }
  }
  return int(out.count);
}
