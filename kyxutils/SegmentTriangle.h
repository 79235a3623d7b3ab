// The watertight test of a ray segment against a triangle, shared by the mesh trees of scene nodes, the
// mesher's smoothing and the motion-blur self-intersection tree.
#pragma once

#include "kyxutils/KyxKDTree.h"
#include "lmutils/base/MathTypes.h"

namespace KYXUtils {

// Ray segment against a triangle (corners P0, P1, P2): 0 no hit, 1 front face (the ray runs against
// (P1 - P0) x (P2 - P0)), 2 back face; a hit lowers the ray's tmax to it. Bit k of flags evaluates edge k
// (P0-P1, P1-P2, P2-P0) from its second corner; set it where that corner has the lower vertex index, and two
// triangles sharing an edge compute bit-identical terms for it, so no ray slips between them.
int segmentTriangleOrientation(const LmUtils::Vector* triangle, KyxKDTree::Ray& ray, int flags);

}  // namespace KYXUtils
