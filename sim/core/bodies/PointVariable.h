// The modulation variables of sources and bodies: the value at a point to which an entry's curve is applied
// (a per-cell random value, a position, a direction, a velocity or speed, or a value the caller passes),
// taken in one of three coordinate modes. Shared by both solvers and the scene conversion.
//
// Matrices are given by their rows, in the row-vector convention of the scene's transforms: col[i] of an
// LmUtils::Matrix holds row i, and a point p maps to p.x row 0 + p.y row 1 + p.z row 2 (+ the offset row of a
// Transform).
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/Vec3i.h"

// The leading fields of an entry of a modulation table; the entry's curve follows them in the table.
struct PointVariable {
  // 1 .. 13.
  int32_t variableId;
  // Read by the table's owner (the channel the curve drives).
  int32_t target;
  // 0, 1 or 2: which of the inputs of evalPointVariable the variable is taken from.
  int32_t coordinateMode;
};

// The random value in [0, 1] of an integer position; the same on every call and machine.
float pointRandomValue(const Vec3i& p);

// The value of the entry's variable. P0 .. P2 are integer positions, n a direction, q0 .. q2 positions, a and
// b scalars, box and size the extents that position variables are relative to, F and G matrices, H an affine
// transform, u, r, w vectors and o an offset. Unknown ids or modes give 0.
float evalPointVariable(const PointVariable& entry, const Vec3i& p0, const Vec3i& p1, const Vec3i& p2,
                        const LmUtils::Vector& n, const LmUtils::Vector& q0, const LmUtils::Vector& q1,
                        const LmUtils::Vector& q2, float a, float b, const LmUtils::Box& box,
                        const Vec3i& size, const LmUtils::Matrix& f, const LmUtils::Matrix& g,
                        const LmUtils::Transform& h, const LmUtils::Vector& u, const LmUtils::Vector& r,
                        const LmUtils::Vector& w, const LmUtils::Vector& o);
