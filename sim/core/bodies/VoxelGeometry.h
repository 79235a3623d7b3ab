// Geometry of a plane inside a voxel: how a plane cuts the unit cube, an orthonormal basis around a
// direction, and a lattice of sample points of a plane within one voxel. The rigid-body surface records use
// them to turn the crossings of a body's surface with a voxel's edges into open fractions and emission
// points.
//
// Corner k of a cube has the coordinates (k & 1, (k >> 1) & 1, (k >> 2) & 1). Edge e = 4 * axis + 2 * b2 + b1
// runs along the axis from the corner whose coordinate on axis (axis + 1) % 3 is b1 and on (axis + 2) % 3 is
// b2. Faces 0, 1, 2 are the low x, y, z faces, 3, 4, 5 the high ones.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/Vec3i.h"

namespace VoxelGeometry {

// Room for the polygon cutUnitCube writes: at most six points of three floats, then the end mark -1.
constexpr int kPolygonFloats = 19;

// The start corner of edge e and the corner one step along its axis.
int edgeStartCorner(int edge);
int edgeEndCorner(int edge);

}  // namespace VoxelGeometry

// The open fraction of the unit cube: the part on the side of the plane (p, n) that n points to. Corners with
// (corner - p) . n > 0 are open and set their bit in *cornerMask. openFaces (when given, 7 floats) receives
// the open fraction of each face, then the area of the cut polygon; polygon (when given, kPolygonFloats
// floats) receives the cut polygon's points in order around n, ended by -1. n need not be unit length.
float cutUnitCube(const LmUtils::Vector& p, const LmUtils::Vector& n, uint8_t* cornerMask, float* openFaces,
                  float* polygon);

// basis = u, v, d: seeded with the unit axis of d's smallest component (ties to the lower axis), v = d x seed
// and u = v x d. With normalise u and v are made unit length; d is kept as given.
void makeOrthoBasis(const LmUtils::Vector& d, LmUtils::Vector basis[3], bool normalise);

// Points of the plane through p0 with normal n on a unit lattice around q's projection q' onto that plane
// (q' + i u + j v), those lying in the voxel [voxel * size, (voxel + 1) * size) (low faces included, high
// faces not, so neighbouring voxels never share a point), each moved by 0.1 along the unit normal. Replaces
// out's contents; answers the count (0 for a zero normal, or when out cannot grow).
int planeSamplePoints(KYXUtils::KyxArray<LmUtils::Vector>& out, const LmUtils::Vector& q,
                      const LmUtils::Vector& n, const LmUtils::Vector& p0, const Vec3i& voxel, float size);
