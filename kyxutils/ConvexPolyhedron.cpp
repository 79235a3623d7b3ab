#include "kyxutils/ConvexPolyhedron.h"

#include "kyxutils/VectorOps.h"

namespace KYXUtils {

using LmUtils::Box;
using LmUtils::Vector;
using namespace VectorOps;

namespace {

// Cut points closer than this (squared) are the same corner of the cap.
constexpr float kCapMatchSq = 1e-6f;

// The crossing of edge p0-p1, whose ends lie on different sides. Rounding can put the crossing a hair outside
// the segment; the line's crossing is then taken.
Vector crossing(const Plane& plane, const Vector& p0, const Vector& p1) {
  Vector out;
  if (!plane.intersectSegment(p0, p1, out, false)) plane.intersectSegment(p0, p1, out, true);
  return out;
}

}  // namespace

ConvexPolyhedron::ConvexPolyhedron(float x0, float y0, float z0, float x1, float y1, float z1) {
  const Vector corners[6][4] = {
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},
      {{x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {x0, y0, z0}},
      {{x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {x0, y0, z0}},
      {{x1, y0, z1}, {x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}},
      {{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}},
      {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}},
  };
  for (const auto& face : corners) {
    PolyhedronFace vertices;
    for (const Vector& v : face) vertices.append(v);
    addFace(vertices);
  }
}

bool ConvexPolyhedron::addFace(const PolyhedronFace& vertices) {
  return faces.append(vertices);
}

Box ConvexPolyhedron::getBoundBox() const {
  Box box;
  setEmpty(box);
  for (const PolyhedronFace& face : faces) {
    for (const Vector& v : face) grow(box, v);
  }
  return box;
}

void ConvexPolyhedron::clip(const Plane& plane) {
  // Each cut face adds the two points where its outline crosses the plane, one pair per face.
  PolyhedronFace cuts;
  for (PolyhedronFace& face : faces) {
    const int n = face.count;
    PolyhedronFace kept;
    bool previousInside = false;
    for (int i = 0; i < n; ++i) {
      const bool inside = plane.signedDistance(face[i]) >= 0;
      if (i > 0 && inside != previousInside) {
        const Vector p = crossing(plane, face[i - 1], face[i]);
        kept.append(p);
        cuts.append(p);
      }
      if (inside) kept.append(face[i]);
      previousInside = inside;
    }
    if (n > 0 && previousInside != (plane.signedDistance(face[0]) >= 0)) {
      const Vector p = crossing(plane, face[0], face[n - 1]);
      kept.append(p);
      cuts.append(p);
    }
    face = std::move(kept);
  }
  if (cuts.count < 2) return;

  // Chain the pairs into a loop: from the last point of the cap, find the remaining pair that has a point
  // there and go on to its other point. The last remaining pair closes the loop.
  PolyhedronFace cap;
  cap.append(cuts[0]);
  cap.append(cuts[1]);
  KyxArray<int, int, 0, 1> remaining;
  for (int pair = 1; pair < cuts.count / 2; ++pair) remaining.append(pair);
  while (remaining.count > 1) {
    const Vector last = cap[cap.count - 1];
    int match = -1;
    int slot = 0;
    for (; slot < remaining.count && match < 0; ++slot) {
      for (int end = 0; end < 2 && match < 0; ++end) {
        const Vector d = sub(cuts[2 * remaining[slot] + end], last);
        if (dot(d, d) < kCapMatchSq) match = 2 * remaining[slot] + end;
      }
    }
    if (match < 0) break;
    cap.append(cuts[match ^ 1]);
    for (int k = slot; k < remaining.count; ++k) remaining[k - 1] = remaining[k];
    remaining.setSize(remaining.count - 1);
  }
  addFace(cap);
}

}  // namespace KYXUtils
