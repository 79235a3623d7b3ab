/*
 * Turns a host space warp into forces on solver voxels and particles. prepareStep must run first
 * in a step: it evaluates the warp once per cell, in world space and host units, and stores the
 * results scaled for the solver. The apply methods then only look up the nearest cell and rotate
 * its force into grid space, so they never call the host's field. The stored grid, its size and
 * the rotation belong together and are read as one set.
 */
#include "max/runcontrol/scene/Operator3dsMaxForce.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "max/simulator/SceneMath.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"

namespace V = KYXUtils::VectorOps;
using LmUtils::Vector;

namespace {

// The fluid velocity query of a cell: three floats.
constexpr int kCellVelocity = 100;

// A transform's matrix alone, applied to a direction.
Vector rotate(const LmUtils::Matrix& m, const Vector& v) {
  // With a zero offset the point transform only rotates and scales, as a direction needs.
  LmUtils::Transform t;
  t.matrix = m;
  t.offset = {0.0f, 0.0f, 0.0f};
  return V::transformVector(t, v);
}

}  // namespace

Operator3dsMaxForce::Operator3dsMaxForce(INode* node, Object* spaceWarp, float forceMult, float velocityMult)
    : forceMult(forceMult),
      velocityMult(velocityMult),
      spaceWarp(spaceWarp),
      mode(1),
      node(node),
      preparedSize{0, 0, 0} {
  channelMask = kChannels;
  // Emptied first, so the list holds exactly the four systems appended below.
  particleSystemIds.setSize(0);
  for (int id : {SimParticleSystemBase::kLiquid, SimParticleSystemBase::kFoam,
                 SimParticleSystemBase::kSplashes, SimParticleSystemBase::kMist})
    particleSystemIds.append(id);
  for (Vector& c : gridRotation.col) c = {0.0f, 0.0f, 0.0f};
}

Operator3dsMaxForce::~Operator3dsMaxForce() {
  forceGrid.freeMem();
}

float Operator3dsMaxForce::forceFactor(float dt) const {
  // Converts from per tick squared to per second squared: a multiplier of 1 gives 4800 x 4800 =
  // 2.304e7.
  float k = forceMult * kTicksPerSecondSquared;
  // This warp class also has its factor divided by the step length. A multiplier of exactly 1/480
  // has its own rule: at dt = 0.04 it gives 1600 / 0.04 = 40000. A zero dt keeps the plain factor
  // and avoids the division.
  if (spaceWarp && spaceWarp->ClassID() == kPerStepWarpClassId && dt != 0.0f)
    k = forceMult == 1.0f / 480.0f ? 1600.0f / dt : k / (3.0f * dt);
  return k;
}

bool Operator3dsMaxForce::prepareStep(FluidCoreBase* core, double time, float dt, int, float,
                                      const int* gridSize, const LmUtils::Transform& worldToGrid,
                                      const LmUtils::Transform&, const LmUtils::Transform&, INode*) {
  auto* warp = dynamic_cast<WSMObject*>(spaceWarp);
  // The field is owned here, so every return after this point must delete it.
  ForceField* field = warp ? warp->GetForceField(node) : nullptr;
  if (!field) return false;
  mode = spaceWarp->ClassID() == kModeTwoWarpClassId ? 2 : 1;
  gridRotation = worldToGrid.matrix;
  LmUtils::Transform toWorld = worldToGrid;
  toWorld.makeInverse();

  const int nx = gridSize ? gridSize[0] : 0, ny = gridSize ? gridSize[1] : 0, nz = gridSize ? gridSize[2] : 0;
  // Multiplied in 64 bits, so a large grid cannot overflow before the limit check below.
  const int64_t n = nx > 0 && ny > 0 && nz > 0 ? int64_t(nx) * ny * nz : 0;
  if (n < 1) {
    forceGrid.freeMem();
    preparedSize = {0, 0, 0};
    field->DeleteThis();
    return false;
  }
  if (n > INT32_MAX || !forceGrid.setSize(int(n), nullptr, true)) {
    // Without its grid the warp sits this step out rather than answering from a grid of another size.
    KYXUtils::logMessage(2, "Space warp force grid of %lld cells could not be allocated\n", (long long)n);
    forceGrid.freeMem();
    preparedSize = {0, 0, 0};
    field->DeleteThis();
    return false;
  }
  preparedSize = {nx, ny, nz};
  const float k = forceFactor(dt);
  const TimeValue t = TimeValue(time);
  for (int64_t i = 0; i < n; ++i) {
    // Undoes the x-fastest cell order that forceAtGridPoint indexes with. In a grid 4 wide and 3
    // high, cell 17 is x = 1, y = 1, z = 1, and 1 + 4 * (1 + 3 * 1) is 17 again.
    const int x = int(i % nx), y = int((i / nx) % ny), z = int(i / (int64_t(nx) * ny));
    float cell[3] = {0.0f, 0.0f, 0.0f};
    if (core) core->getVoxelChannel(i, kCellVelocity, cell);
    // The field expects world-space velocity per tick: 4800 units per second with a multiplier of
    // 1 becomes 1 unit per tick. Without a core the velocity stays zero.
    const Vector velocity =
        V::scale(rotate(toWorld.matrix, {cell[0], cell[1], cell[2]}), velocityMult / kTicksPerSecond);
    const Vector position = V::transformPoint(toWorld, {float(x), float(y), float(z)});
    const Point3 f = field->Force(t, toPoint3(position), toPoint3(velocity), 0);
    forceGrid[int(i)] = V::scale(toVector(f), k);
  }
  field->DeleteThis();
  return true;
}

Vector Operator3dsMaxForce::forceAtGridPoint(const Vector& p, float scale) const {
  // Rejects a grid whose cell count does not match the prepared size, since the index below would
  // not fit it.
  const Vec3i& s = preparedSize;
  if (s.x < 1 || s.y < 1 || s.z < 1 || int64_t(forceGrid.count) != int64_t(s.x) * s.y * s.z) return {0, 0, 0};
  // Rounds to the nearest cell and clamps to the grid. With size 4, 2.4 gives 2, 2.5 gives 3, -2
  // gives 0 and 7.2 gives 3; a NaN fails the first comparison and gives 0.
  auto nearest = [](float v, int size) {
    const float c = std::floor(v + 0.5f);
    // Compared as floats first so that a position far outside the grid cannot overflow the conversion.
    if (!(c > 0.0f)) return 0;
    if (c >= float(size - 1)) return size - 1;
    return int(c);
  };
  const int x = nearest(p.x, s.x), y = nearest(p.y, s.y), z = nearest(p.z, s.z);
  const Vector& f = forceGrid[int(x + int64_t(s.x) * (y + int64_t(s.y) * z))];
  // Rotated at lookup, because the grid stores world-space forces.
  return V::scale(rotate(gridRotation, f), scale);
}

void Operator3dsMaxForce::applyToVoxel(FluidCoreBase* core, const Vector& voxelPosition, int64_t cell,
                                       const float*, float weight, int) {
  core->applyVoxelForce(cell, forceAtGridPoint(voxelPosition, weight), mode, uint32_t(channelMask));
}

void Operator3dsMaxForce::applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                                          const float*, int, float weight, int) {
  if (!system || !system->isActive()) return;
  float p[3];
  // A particle whose position cannot be read takes no force. The position is used directly as grid
  // coordinates, like a voxel's.
  if (system->getChannelValue(index, SimParticleSystemBase::ChPosition, p) == 0) return;
  core->applyParticleForce(system, index, forceAtGridPoint({p[0], p[1], p[2]}, weight), mode);
}
