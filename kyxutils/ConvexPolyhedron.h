// A convex polyhedron as a list of faces, each a list of vertices in order. It starts as a box and is cut by
// planes, keeping the part on each plane's positive side (used to cut a grid's box by a camera frustum).
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/Plane.h"
#include "lmutils/base/MathTypes.h"

namespace KYXUtils {

class ConvexPolyhedron {
 public:
  // The vertices of one face, in order. Clipping may leave a face with no vertices in the list.
  typedef KyxArray<LmUtils::Vector, int, 0, 1> PolyhedronFace;

  ConvexPolyhedron() = default;
  // The box (x0, y0, z0)-(x1, y1, z1) as six quadrilaterals in the order z = z0, y = y0, x = x0, z = z1,
  // y = y1, x = x1. The first four are wound so that their right-hand normals point into the box, the last
  // two out of it; clipping does not depend on the winding.
  ConvexPolyhedron(float x0, float y0, float z0, float x1, float y1, float z1);

  // Appends a copy of the vertex list as a new face; false when the face list cannot grow.
  bool addFace(const PolyhedronFace& vertices);
  // Minimum and maximum over every vertex; the inverted box (1e20 .. -1e20) when there is none.
  LmUtils::Box getBoundBox() const;
  // Keeps the part on the plane's positive side; the cut is closed by a new cap face.
  void clip(const Plane& plane);

  KyxArray<PolyhedronFace, int, 0, 1> faces;
};

}  // namespace KYXUtils
