/*
 * Fits the scene body's widened box into a cell budget by coarsening the scale, then runs the
 * core's shared voxelizator over that box and returns the scale.
 */
#include "sim/core/bodies/CoreRigidBodyFLIP.h"

#include <climits>
#include <cmath>

#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/bodies/SceneRigidBody.h"

float CoreRigidBodyFLIP::voxelizeCoarse(int64_t cellLimit) {
  LmUtils::Box box = {{1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f}};
  if (sceneBody != nullptr) sceneBody->getBoundingBox(&box, 0);
  const double low[3] = {double(box.pmin.x) - kCoarseMargin, double(box.pmin.y) - kCoarseMargin,
                         double(box.pmin.z) - kCoarseMargin};
  const double high[3] = {double(box.pmax.x) + kCoarseMargin, double(box.pmax.y) + kCoarseMargin,
                          double(box.pmax.z) + kCoarseMargin};
  const bool unset = box.pmin.x == 1e20f && box.pmin.y == 1e20f && box.pmin.z == 1e20f &&
                     box.pmax.x == -1e20f && box.pmax.y == -1e20f && box.pmax.z == -1e20f;
  // One sum tests all six bounds: an infinite or NaN bound leaves it non-finite.
  const double extentSum = (high[0] - low[0]) + (high[1] - low[1]) + (high[2] - low[2]);
  if (unset || !std::isfinite(extentSum) || solver == nullptr) {
    coarseBox = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    return 0.0f;
  }
  const double volume = (high[0] - low[0]) * (high[1] - low[1]) * (high[2] - low[2]);
  const double limit = cellLimit > 0 ? double(cellLimit) : 1.0;
  // The cube root spreads the shrink over three axes: 8000 cells against a limit of 1000 give
  // scale 2, halving each side.
  const float scale = volume > limit ? float(std::cbrt(volume / limit)) : 1.0f;

  // Cell bounds far beyond an int are clamped; such a box is refused by the voxelizer for its size anyway.
  auto cell = [](double v) { return int32_t(std::fmax(std::fmin(v, double(INT32_MAX)), double(INT32_MIN))); };
  // Rounding outward keeps the whole widened box covered: at scale 2, -2.501 to 7.501 becomes
  // cells -2 to 4, max exclusive.
  coarseBox = {cell(std::floor(low[0] / scale)), cell(std::floor(low[1] / scale)),
               cell(std::floor(low[2] / scale)), cell(std::ceil(high[0] / scale)),
               cell(std::ceil(high[1] / scale)), cell(std::ceil(high[2] / scale))};

  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  vz.cellScale = scale;
  // Without geometry the ray pass flags voxels but links no surface records into the grid and
  // skips finishVoxels.
  vz.buildGeometry = false;
  const int32_t passBox[6] = {coarseBox.minX, coarseBox.minY, coarseBox.minZ,
                              coarseBox.maxX, coarseBox.maxY, coarseBox.maxZ};
  vz.voxelize(this, passBox);
  return scale;
}
