// Read-only questions the FLIP stages ask the grids about a position: trilinear samples of the liquid at cell
// resolution, of the voxels' density ratios, velocities and the viscosity grid; the birth weight near a
// confining body; the particle-to-face kernel; whether a traced particle is lost outside the grid, whether a
// new particle may live where it is, and whether a splash lies in the liquid. Nothing here allocates or
// locks: every FLIP job may ask at once.
#include <algorithm>
#include <cmath>

#include "kyxutils/DistanceMeasurer.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/flip/FluidCoreFLIP.h"

using LmUtils::Vector;

namespace {

// Far outside any grid, yet safe to convert to an integer.
constexpr float kFar = 1.0e12f;

// Samplers test this before forCorners, because a NaN passes through the clamp in floorIndex and
// its conversion to an integer is undefined.
inline bool finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Floor rather than a plain cast, so -0.3 gives -1 and not 0, and positions just below the grid
// count as outside.
inline int64_t floorIndex(float x) {
  return int64_t(std::floor(std::clamp(x, -kFar, kFar)));
}

// The eight corners of a trilinear sample at g: corner k (bit 0 x, bit 1 y, bit 2 z) and its weight.
template <class Visit>
void forCorners(const float g[3], Visit visit) {
  // For g = 2.25 on one axis the base is 2 and the weights are 0.75 and 0.25. Corners of weight
  // zero are visited too, so on the last layer the visitor still gets an index past the grid and
  // must check it before reading.
  int64_t base[3];
  float t[3];
  for (int a = 0; a < 3; ++a) {
    base[a] = floorIndex(g[a]);
    t[a] = g[a] - float(base[a]);
  }
  for (int k = 0; k < 8; ++k) {
    // For k = 5 the corner is one step up in x and z and stays at the base in y.
    const int64_t c[3] = {base[0] + (k & 1), base[1] + ((k >> 1) & 1), base[2] + ((k >> 2) & 1)};
    const float w = ((k & 1) ? t[0] : 1.0f - t[0]) * ((k & 2) ? t[1] : 1.0f - t[1]) * ((k & 4) ? t[2] : 1.0f - t[2]);
    visit(c, w);
  }
}

inline bool inside(const int64_t c[3], const int32_t n[3]) {
  return c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < n[0] && c[1] < n[1] && c[2] < n[2];
}

}  // namespace

// Liquid share of the ocean fill at a cell position, zero without the fill. A fill level of 20
// gives level 20.5, so height 19 yields 1, height 20 yields 0.5 and height 21 yields 0. An axis
// out of range falls back to 2.
float FluidCoreFLIP::oceanValue(const float* q) const {
  if (!liquidFill()) return 0.0f;
  const int axis = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  const float level = std::floor(params.initialFillLevel + 0.5f) + 0.5f;
  return std::clamp(level - q[axis], 0.0f, 1.0f);
}

// Corners outside the grid or the stored box take the ocean value, which is worked out once at p
// and not at each corner. The box is three inclusive lower bounds followed by three exclusive
// upper ones.
float FluidCoreFLIP::sampleLiquid(const float* p) {
  if (!finite3(p)) return 0.0f;
  const float ocean = oceanValue(p);
  const bool held = fullResLiquid.allocated && fullResLiquid.data != nullptr;
  const int32_t* b = fullResLiquid.box;
  float sum = 0.0f;
  forCorners(p, [&](const int64_t c[3], float w) {
    float value = ocean;
    if (held && inside(c, cellCounts) && c[0] >= b[0] && c[1] >= b[1] && c[2] >= b[2] && c[0] < b[3] &&
        c[1] < b[4] && c[2] < b[5])
      value = fullResLiquid.getValueAt(int32_t(c[0]), int32_t(c[1]), int32_t(c[2]));
    sum += w * value;
  });
  return sum;
}

// The difference spans two cells and is not halved: a field rising by 0.1 per cell gives 0.2. The
// vector points towards more liquid.
Vector FluidCoreFLIP::liquidGradient(const float* p) {
  float g[3];
  for (int a = 0; a < 3; ++a) {
    float up[3] = {p[0], p[1], p[2]}, down[3] = {p[0], p[1], p[2]};
    up[a] += 1.0f;
    down[a] -= 1.0f;
    g[a] = sampleLiquid(up) - sampleLiquid(down);
  }
  return {g[0], g[1], g[2]};
}

float FluidCoreFLIP::sampleLiquidFraction(const float* p) {
  if (!finite3(p)) return 0.0f;
  // Voxel i spans cells 2i and 2i + 1, and its sample sits at 2i + 1. So p = 5 falls exactly on
  // voxel 2, and p = 6 lies halfway between voxels 2 and 3.
  const float q[3] = {p[0] - 1.0f, p[1] - 1.0f, p[2] - 1.0f};
  const float g[3] = {q[0] * 0.5f, q[1] * 0.5f, q[2] * 0.5f};
  // With reflection on, the last voxel layer of each axis is treated as outside the grid.
  const int32_t cut = (loadFlags() & kReflection) ? 1 : 0;
  const int32_t extent[3] = {voxelCounts[0] - cut, voxelCounts[1] - cut, voxelCounts[2] - cut};
  const float ocean = oceanValue(q);
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const float* ratio = flipGrid.floatA.data;
  float sum = 0.0f, weight = 0.0f;
  bool partial = false;
  // Beyond a closed side lies the wall, which holds no liquid and leaves none out, as a solid voxel; the
  // ocean fill counts its level's liquid there as beyond an open side.
  const uint32_t closed = liquidFill() ? 0u : params.wallMask;
  forCorners(g, [&](const int64_t c[3], float w) {
    if (!inside(c, extent)) {
      // Bits 0 to 2 of the mask close the lower sides of x, y and z, and bits 3 to 5 the upper
      // sides, hence the shift of 8u.
      bool wall = false;
      for (int a = 0; a < 3; ++a)
        wall = wall || (c[a] < 0 && (closed & (1u << a))) || (c[a] >= extent[a] && (closed & (8u << a)));
      if (wall) {
        partial = true;
        return;
      }
      sum += w * ocean;
      weight += w;
      return;
    }
    const int64_t i = c[0] + (c[1] + c[2] * int64_t(voxelCounts[1])) * voxelCounts[0];
    if (voxels[i].flags & kSolidCountMask) {
      partial = true;
      return;
    }
    sum += w * ratio[i];
    weight += w;
  });
  // With no corner left out the weights already add up to one. Otherwise the rest is rescaled: if
  // walls take half the weight and the other corners are full, 0.5 / 0.5 still gives 1. With
  // nearly all weight gone, the ocean value stands in.
  if (!partial) return sum;
  return weight >= 1e-6f ? sum / weight : ocean;
}

Vector FluidCoreFLIP::sampleVelocity(const float* p, bool weightByFraction) {
  if (!finite3(p)) return {0.0f, 0.0f, 0.0f};
  const float q[3] = {p[0] - 1.0f, p[1] - 1.0f, p[2] - 1.0f};
  const float g[3] = {q[0] * 0.5f, q[1] * 0.5f, q[2] * 0.5f};
  const bool frame = (loadFlags() & kExternalWind) != 0;
  const Vector outside = frame ? frameVelocityAt(q[0], q[1], q[2]) : Vector{0.0f, 0.0f, 0.0f};
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const float* ratio = flipGrid.floatA.data;
  Vector sum = {0.0f, 0.0f, 0.0f};
  float weight = 0.0f;
  forCorners(g, [&](const int64_t c[3], float w) {
    if (inside(c, voxelCounts)) {
      const int64_t i = c[0] + (c[1] + c[2] * int64_t(voxelCounts[1])) * voxelCounts[0];
      // Favours voxels that hold liquid: ratios 1 and 0 at equal weights of 0.5 give 0.5005 and
      // 0.0005. The small addend keeps a weight where all the ratios are zero, so the air's
      // velocity is still returned there.
      if (weightByFraction) w *= ratio[i] + 0.001f;
      sum.x += w * voxels[i].vx;
      sum.y += w * voxels[i].vy;
      sum.z += w * voxels[i].vz;
    } else if (frame) {
      sum.x += w * outside.x;
      sum.y += w * outside.y;
      sum.z += w * outside.z;
    }
    // Corners outside the grid count here even without external wind, so they act as fluid at rest
    // and slow the average.
    weight += w;
  });
  if (!(weight > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {sum.x / weight, sum.y / weight, sum.z / weight};
}

// Viscosity is stored per cell, so p is used without the voxel offset. The base viscosity is
// returned when the liquid has no viscosity channel or the array is too short, and it also fills
// corners outside the grid.
float FluidCoreFLIP::sampleViscosity(const float* p) {
  const float base = params.viscosity;
  const int64_t cells = int64_t(cellCounts[0]) * cellCounts[1] * cellCounts[2];
  if (!liquid.hasChannel(SimParticleSystemBase::ChViscosity) || viscosityArray.count < cells || cells == 0 ||
      !finite3(p))
    return base;
  const float* values = viscosityArray.data;
  float sum = 0.0f;
  forCorners(p, [&](const int64_t c[3], float w) {
    const float value =
        inside(c, cellCounts) ? values[c[0] + (c[1] + c[2] * int64_t(cellCounts[1])) * cellCounts[0]] : base;
    sum += w * value;
  });
  return sum;
}

// No body means no confinement and full weight, while a body without a distance query gives zero.
float FluidCoreFLIP::confinementFactor(const int32_t cell[3], CoreRigidBody* body, const MeshDistanceMeasurer* query,
                                       float fade) {
  if (body == nullptr) return 1.0f;
  if (query == nullptr) return 0.0f;
  const CoreRigidBody::VoxelBox& box = body->voxelBox;
  // The box is kept in voxels; the distance is asked in cells.
  const float extents[3] = {2.0f * float(box.maxX - box.minX), 2.0f * float(box.maxY - box.minY),
                            2.0f * float(box.maxZ - box.minZ)};
  // At least as long as the box's widest side, so the search is not cut short by a small fade when
  // the point lies deep within the body.
  const float radius = std::max({0.0f, fade, extents[0], extents[1], extents[2]});
  const float point[3] = {float(cell[0]), float(cell[1]), float(cell[2])};
  float distance = 0.0f;
  const int state = query->query(point, radius, MeshDistanceMeasurer::kClassify, nullptr, &distance);
  if (state == MeshDistanceMeasurer::kInside) return 1.0f;
  if (state == MeshDistanceMeasurer::kNothing || fade <= 0.0f) return 0.0f;
  // Outside the body the weight falls off linearly: with a fade of 4 cells, a distance of 1 gives
  // 0.75, and 4 or more gives 0.
  return std::clamp(1.0f - distance / fade, 0.0f, 1.0f);
}

bool SystemFLIPBase::isLostOutsideGrid(uint32_t result, float age, const float* velocity) {
  if (!(result & FluidCoreFLIP::kTraceOutside)) return false;
  const float speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
  // The product is the distance covered in one step. The negated test also counts a NaN speed as
  // lost.
  if (!(speed * solver->dt <= 500.0f)) return true;
  // Without ages the outside lifetime can't be measured, so the particle is lost at once.
  if (!holdsAges()) return true;
  return age > getOutsideLifetime();
}

bool SystemFLIPBase::holdsAges() {
  return (particleChannels & (1u << ChAge)) && slots[ChAge].count > 0;
}

// The trace works on the caller's own position and velocity, so whatever it writes there remains
// even when the answer is false. Age 0 lets a new particle start outside the grid if its system
// keeps ages and it isn't too fast.
bool SystemFLIPBase::checkNewPosition(float* position, float* velocity, float time) {
  const uint32_t r =
      solver->traceParticle(position, velocity, time, getName(), getKind(), nullptr, nullptr, nullptr);
  if (r & getRemovalMask()) return false;
  return !isLostOutsideGrid(r, 0.0f, velocity);
}

// Zero velocity and zero time test the spot itself. The trace works on the copy in out, so
// position stays as it was.
bool SystemLiquid::placementTest(const float* position, float* out) {
  float still[3] = {0.0f, 0.0f, 0.0f};
  for (int a = 0; a < 3; ++a) out[a] = position[a];
  return checkNewPosition(out, still, 0.0f);
}

bool SystemSplash::isInLiquid(const float* p) {
  FluidCoreFLIP& s = *solver;
  if (getKind() == kSplashes && s.params.surfaceDensity != 0.0f) return s.sampleLiquid(p) > 0.5f;
  if (!finite3(p)) return false;
  const int64_t v[3] = {floorIndex(p[0]), floorIndex(p[1]), floorIndex(p[2])};
  // Outside the grid only the ocean fill can hold liquid, and the height is compared with the
  // unrounded fill level, unlike in oceanValue.
  if (!inside(v, s.cellCounts)) {
    const int axis = s.gravityAxis >= 0 && s.gravityAxis < 3 ? s.gravityAxis : 2;
    return s.liquidFill() && s.params.initialFillLevel > p[axis];
  }
  GridChannelProxy<float>& liquidChannel = s.fullResLiquid;
  if (!liquidChannel.allocated || liquidChannel.data == nullptr) return false;
  const int32_t* b = liquidChannel.box;
  // Cells outside the stored box count as empty here, whereas sampleLiquid gives them the ocean
  // value.
  auto valueAt = [&](const int64_t c[3]) {
    if (c[0] < b[0] || c[1] < b[1] || c[2] < b[2] || c[0] >= b[3] || c[1] >= b[4] || c[2] >= b[5]) return 0.0f;
    return liquidChannel.getValueAt(int32_t(c[0]), int32_t(c[1]), int32_t(c[2]));
  };
  if (!(valueAt(v) > 0.9f)) return false;
  if (resimulating() || s.params.splashFreeFall == 0.0f) {
    // Directions 0 to 2 step down and 3 to 5 step up along x, y and z. Neighbours beyond the grid
    // are passed over, so a cell at the border can still qualify.
    for (int d = 0; d < 6; ++d) {
      int64_t n[3] = {v[0], v[1], v[2]};
      n[d % 3] += d < 3 ? -1 : 1;
      if (inside(n, s.cellCounts) && !(valueAt(n) >= 0.5f)) return false;
    }
    return true;
  }
  // This looks for the voxel that contains the point, not for sample centres, so one cell is not
  // subtracted first.
  const int64_t c[3] = {floorIndex(p[0] * 0.5f), floorIndex(p[1] * 0.5f), floorIndex(p[2] * 0.5f)};
  if (!inside(c, s.voxelCounts) || s.flipGrid.halfCells.count < s.flipGrid.getVoxelCount()) return false;
  const VoxelFLIP& cell = s.flipGrid.halfCells.data[c[0] + (c[1] + c[2] * int64_t(s.voxelCounts[1])) * s.voxelCounts[0]];
  if (cell.count < 1) return false;
  if (cell.first < 0) return true;
  SystemLiquid& liquidSystem = s.liquid;
  const int64_t n = liquidSystem.getCount();
  const bool flagged = liquidSystem.slots[ChFlag].count >= n;
  // The walk visits at most as many particles as the voxel counts, so it ends even if the links
  // form a loop.
  int32_t guard = cell.count;
  for (int32_t i = cell.first; i >= 0 && i < n && guard-- > 0; ) {
    if (flagged && (*liquidSystem.getFlags(i) & 0x400)) return false;
    // An index beyond the link array ends the walk as the end of the list does.
    i = i < s.flipGrid.particleLinks.count ? s.flipGrid.particleLinks.data[i] : -1;
  }
  return true;
}
