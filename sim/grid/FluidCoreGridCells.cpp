// The grid solver's per-cell services: solid marking of cells and faces, velocity changes by forces, the
// trilinear sample of the channels at a point and the injection of a source sample.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kyxutils/RandomSeed.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridSolverParticleSysBase.h"

using LmUtils::Vector;

namespace {

// Bits 0 to 25, one for each of the 26 channels; request and source masks are cut to these before
// a bit is used as a channel number.
constexpr uint32_t kChannelBits = 0x3ffffff;
// Request bits of values 26 .. 36 in a GridPointSample.
constexpr uint32_t kExtraValueBits = 0xfc000000u;
// Bits 7 to 9 and 23 to 25. injectCell blends these with a factor of their own, weighted by
// density, when the source also carries one of the channels in the next mask (bits 2 and 10).
constexpr uint32_t kColourAndTextureChannels = 0x3800380;
constexpr uint32_t kSmokeAndFuelChannels = 0x404;
constexpr uint32_t kParticleChannel = 0x800;
constexpr uint32_t kAnyVelocityChannel = 0x78;
constexpr int kChannelCount = 26;

// Directions 0 to 2 point to the low side of x, y and z, and 3 to 5 to the high side, so direction
// % 3 is the axis and a pair differs by 3: 1 and 4 are the two y sides.
inline int opposite(int direction) {
  return direction < 3 ? direction + 3 : direction - 3;
}

inline float clamp01(float v) {
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// The cell holding p (floor per axis) and p's offset in it; false when p (NaN included) lies outside the
// grid.
inline bool baseCell(const BaseGrid3D& g, const Vector& p, Vec3i* cell, float* f) {
  const double x = std::floor(double(p.x)), y = std::floor(double(p.y)), z = std::floor(double(p.z));
  // The test is written as a negated "inside" so that NaN, which fails each comparison, is
  // rejected too. It also has to come before the casts, since converting an out-of-range double to
  // int32_t is undefined.
  if (!(x >= 0.0 && x < g.nx && y >= 0.0 && y < g.ny && z >= 0.0 && z < g.nz)) return false;
  *cell = {int32_t(x), int32_t(y), int32_t(z)};
  f[0] = p.x - float(cell->x);
  f[1] = p.y - float(cell->y);
  f[2] = p.z - float(cell->z);
  return true;
}

// The eight corner cells of a trilinear stencil, corner i stepping +x for bit 0, then +y for bit 1, then +z
// for bit 2, each step by the neighbour rule; and their weights.
inline void cornerCells(const BaseGrid3D& g, int64_t base, const float* f, int64_t* cells, float* weights) {
  FluidCoreGrid::cornerIndices(g, base, cells);
  for (int i = 0; i < 8; ++i) {
    // The eight weights sum to one up to rounding. With f = (0.25, 0, 0) corner 0 gets 0.75,
    // corner 1 gets 0.25 and the other six get zero.
    weights[i] =
        ((i & 1) ? f[0] : 1.0f - f[0]) * ((i & 2) ? f[1] : 1.0f - f[1]) * ((i & 4) ? f[2] : 1.0f - f[2]);
  }
}

}  // namespace

// A direction outside 0 to 5 gives the cell itself back, the same answer that the callers in this
// file treat as "no separate neighbour".
int64_t FluidCoreGrid::getNeighbourIndex(int64_t index, int direction) {
  if (direction < 0 || direction > 5) return index;
  return neighbourOf(voxelGrid, index, direction);
}

// Solidity is a count in the low flag bits, so overlapping obstacles can each mark a cell. Only
// the step from zero to one touches the neighbours: each loses the open bit on the side facing
// this cell, and its interior bit. The flags from before the call are returned.
uint32_t FluidCoreGrid::markVoxelSolid(const GridVoxelRef& cell) {
  BaseGrid3D& g = *cell.grid;
  BaseVoxel* voxels = g.voxels.data;
  const int64_t i = cell.index;
  const uint32_t before = voxels[i].flags;
  if ((before & kSolidCountMask) == 0) {
    for (int d = 0; d < 6; ++d) {
      const int64_t m = neighbourOf(g, i, d);
      // When the neighbour rule yields the cell itself there is no cell across that side, so the
      // bit to change is the cell's own side d and not the opposite one.
      const int side = m != i ? opposite(d) : d;
      voxels[m].flags &= ~((1u << (kOpenShift + side)) | kInterior);
    }
  }
  // A full count stays full rather than wrap to a free cell.
  if ((voxels[i].flags & kSolidCountMask) != kSolidCountMask) voxels[i].flags += 1;
  return before;
}

// Takes one mark off and does the rest only when none is left: the values held for the solid are
// zeroed and the neighbours' sides open again. A count already at zero stays there, but the reset
// still runs. The reference must point into a Grid3D, because extraFloat and floatB are reached
// through an unchecked cast.
void FluidCoreGrid::unmarkVoxelSolid(const GridVoxelRef& cell) {
  Grid3D& g = *static_cast<Grid3D*>(cell.grid);
  BaseVoxel* voxels = g.voxels.data;
  const int64_t i = cell.index;
  if ((voxels[i].flags & kSolidCountMask) != 0) voxels[i].flags -= 1;
  if ((voxels[i].flags & kSolidCountMask) != 0) return;
  voxels[i].flags &= ~kExtraSolidMark;
  g.extraFloat.data[i] = 0.0f;
  g.floatB.data[i] = 0.0f;
  const int32_t n[3] = {g.nx, g.ny, g.nz};
  for (int d = 0; d < 6; ++d) {
    const int64_t m = neighbourOf(g, i, d);
    const int side = m != i ? opposite(d) : d;
    // Along an axis that is one cell thick the sides are not reopened, which keeps such a grid
    // closed in that direction.
    if (n[d % 3] != 1) voxels[m].flags |= 1u << (kOpenShift + side);
    voxels[m].flags &= ~kInterior;
  }
}

// Adds one solid mark, dropping the earlier flags that markVoxelSolid returns; releaseVoxel is the
// call that takes a mark off.
void FluidCoreGrid::unmarkVoxel(const GridVoxelRef& voxel) {
  markVoxelSolid(voxel);
}

void FluidCoreGrid::releaseVoxel(const GridVoxelRef& voxel) {
  unmarkVoxelSolid(voxel);
}

// Each call with solid set adds a mark, so a cell marked twice needs two calls with solid false
// before it is free. The extra mark is set for the whole cell and stays until the last of them
// goes. Returns false, changing nothing, for a cell outside the grid.
bool FluidCoreGrid::setCellSolid(const Vec3i& cell, bool solid, bool mark) {
  if (!isInGrid(cell)) return false;
  const GridVoxelRef ref = {&voxelGrid, getVoxelIndex(cell.x, cell.y, cell.z)};
  if (!solid) {
    unmarkVoxelSolid(ref);
    return true;
  }
  markVoxelSolid(ref);
  if (mark) voxelGrid.voxels.data[ref.index].flags |= kExtraSolidMark;
  return true;
}

bool FluidCoreGrid::occupyVoxel(const Vec3i& voxel, bool occupy, bool mark) {
  return setCellSolid(voxel, occupy, mark);
}

// Modes 0 and 2 only set or clear the face's bit in the wall mask. Mode 1 leaves that mask alone
// and writes the face bit into each cell of the boundary layer instead, so it needs the voxel
// storage to be allocated. Other modes and faces are ignored.
void FluidCoreGrid::setFaceState(int face, int mode) {
  if (face < 0 || face > 5) return;
  switch (mode) {
    case 0:
      params.wallMask |= 1u << face;
      return;
    case 2:
      params.wallMask &= ~(1u << face);
      return;
    case 1:
      break;
    default:
      return;
  }
  Grid3D& g = voxelGrid;
  if (g.voxels.count < g.getVoxelCount()) return;
  const int axis = face % 3;
  const int32_t n[3] = {g.nx, g.ny, g.nz};
  const int64_t stride[3] = {1, g.strideY, g.strideZ};
  const int32_t layer = face < 3 ? 0 : n[axis] - 1;
  // The two axes across the face.
  const int a = axis == 0 ? 1 : 0;
  // For face 4 the axis is 1 and the layer is ny - 1, so a is x and b is z: the outer loop steps
  // by strideZ and the inner one by 1 through the row at (ny - 1) * strideY.
  const int b = axis == 2 ? 1 : 2;
  uint32_t clear = kInterior;
  if (n[axis] == 1) clear |= 1u << (kOpenShift + face);
  const uint32_t set = 1u << (kFaceShift + face);
  BaseVoxel* voxels = g.voxels.data;
  for (int32_t v = 0; v < n[b]; ++v) {
    int64_t index = layer * stride[axis] + v * stride[b];
    for (int32_t u = 0; u < n[a]; ++u, index += stride[a]) {
      voxels[index].flags = (voxels[index].flags | set) & ~clear;
    }
  }
}

void FluidCoreGrid::setBoundarySide(int side, int kind) {
  setFaceState(side, kind);
}

// Modes 1 to 3 treat v as an acceleration and add v * dt, in full or scaled; mode 4 sets the
// velocity to v itself, with no time step. Solid cells, and all cells during a resimulation, keep
// their velocity.
void FluidCoreGrid::applyVoxelVelocity(int64_t index, const Vector& v, int mode, uint32_t mask) {
  if (flags & kGridResimulation) return;
  BaseVoxel& cell = voxelGrid.voxels.data[index];
  if (isSolid(cell.flags)) return;
  const Vector f = {v.x * dt, v.y * dt, v.z * dt};
  const float F = voxelGrid.floatA.data[index];
  const float* smoke = channels[2].count > 0 ? channels[2].data : nullptr;
  const float* fuel = channels[10].count > 0 ? channels[10].data : nullptr;
  switch (mode) {
    case 1:
      cell.vx += f.x;
      cell.vy += f.y;
      cell.vz += f.z;
      return;
    case 2: {
      // The factor is subtracted, so a positive one pushes against v. In gas mode, F = 1.5 with
      // v.z = -10 and dt = 0.1 gives a = 0.5 and f.z = -1, so vz rises by 0.5; F = 1 gives no
      // push. Smoke and fuel add their own terms when their channels exist.
      float a = liquidMode() ? 1.0f / (F * params.liquidDensity + 1.0f - F) - 1.0f : F - 1.0f;
      if (smoke != nullptr) a += smoke[index] * params.smokeBuoyancy;
      if (fuel != nullptr) a += fuel[index] * params.fuelBuoyancy;
      cell.vx -= f.x * a;
      cell.vy -= f.y * a;
      cell.vz -= f.z * a;
      return;
    }
    case 3: {
      // c is the part of the force the masked channels let through nowhere: every present channel takes its
      // share s_k away from it.
      float c = 1.0f;
      // Any velocity bit in the mask lets the whole force through. Otherwise the shares combine as
      // 1 - product(1 - s): smoke 0.02 gives 0.4 and fuel 0.01 gives 0.2, so c = 0.6 * 0.8 = 0.48
      // and 0.52 of the force is applied. If no masked channel takes part, c stays 1 and nothing
      // is applied.
      if (mask & 0x70) {
        c = 0.0f;
      } else {
        if (mask & 0x2) {
          c *= 1.0f - clamp01(liquidMode() ? 1.0f / (F * params.liquidDensity + 1.0f - F) - 1.0f
                                           : std::fabs(F - 1.0f) * 10.0f);
        }
        if ((mask & 0x4) && smoke != nullptr) c *= 1.0f - clamp01(smoke[index] * 20.0f);
        if ((mask & 0x400) && fuel != nullptr) c *= 1.0f - clamp01(fuel[index] * 20.0f);
      }
      const float share = 1.0f - c;
      cell.vx += f.x * share;
      cell.vy += f.y * share;
      cell.vz += f.z * share;
      return;
    }
    case 4:
      cell.vx = v.x;
      cell.vy = v.y;
      cell.vz = v.z;
      return;
    default:
      return;
  }
}

void FluidCoreGrid::applyVoxelForce(int64_t index, const Vector& value, int mode, uint32_t mask) {
  applyVoxelVelocity(index, value, mode, mask);
}

void FluidCoreGrid::applyParticleForce(SimParticleSystemBase*, int64_t, const Vector&, int) {}

// The record must be a GridPointSample, as the cast is unchecked; null returns 0.
int FluidCoreGrid::sampleAtPoint(const Vector& point, void* sampleRecord, bool skipSolid) {
  if (sampleRecord == nullptr) return 0;
  return sampleAtPoint(point, *static_cast<GridPointSample*>(sampleRecord), skipSolid);
}

// Returns the number of corner cells used: 0 outside the grid or when the usable corners carry no
// weight, 8 when solids are not skipped, otherwise the count of non-solid corners, including any
// of zero weight.
int FluidCoreGrid::sampleAtPoint(const Vector& point, GridPointSample& record, bool skipSolid) {
  const uint32_t request = uint32_t(record.requestMask);
  float* values = record.values;
  values[1] = 0.0f;
  values[4] = values[5] = values[6] = 0.0f;
  // Clearing comes before the grid test, so a point outside the grid leaves zeros here and not the
  // values of an earlier sample.
  if ((request & channelMask) || (request & kExtraValueBits)) std::fill(values, values + kChannelCount, 0.0f);

  const Grid3D& g = voxelGrid;
  Vec3i c;
  float f[3];
  if (g.voxels.count == 0 || !baseCell(g, point, &c, f)) return 0;

  // The channels read from channels[k]; the others come from their own storage below.
  const float* arrays[kChannelCount];
  int ids[kChannelCount];
  int arrayCount = 0;
  const uint32_t fromArrays = request & channelMask & kChannelBits & ~kOwnStorageChannels;
  for (int k = 0; k < kChannelCount; ++k) {
    if ((fromArrays & (1u << k)) && channels[k].count > 0) {
      arrays[arrayCount] = channels[k].data;
      ids[arrayCount++] = k;
    }
  }
  const bool wantVelocity = (request & 0x70) != 0;
  const bool wantBase = (request & 0x2) != 0;
  // Values 26 + j: j 0 .. 4 by bits 26 .. 30, j 5 .. 10 by bit 31.
  bool wantExtra[11];
  for (int j = 0; j < 5; ++j) wantExtra[j] = (request >> (26 + j)) & 1;
  // Bit 31 switches six values at once, 31 to 36, because the mask has no bits left to give each
  // its own.
  for (int j = 5; j < 11; ++j) wantExtra[j] = (request >> 31) & 1;
  const bool anyExtra = (request & kExtraValueBits) != 0;

  int64_t cells[8];
  float weights[8];
  cornerCells(g, getVoxelIndex(c.x, c.y, c.z), f, cells, weights);
  float weightSum = 0.0f;
  int used = 0;
  for (int i = 0; i < 8; ++i) {
    const int64_t k = cells[i];
    const BaseVoxel& cell = g.voxels.data[k];
    if (skipSolid && isSolid(cell.flags)) continue;
    const float w = weights[i];
    ++used;
    weightSum += w;
    if (wantVelocity) {
      values[4] += w * cell.vx;
      values[5] += w * cell.vy;
      values[6] += w * cell.vz;
    }
    if (wantBase) values[1] += w * g.floatA.data[k];
    for (int a = 0; a < arrayCount; ++a) values[ids[a]] += w * arrays[a][k];
    if (anyExtra) {
      const VT& vt = g.destinations.data[k];
      const float extra[11] = {
          cell.vx, cell.vy, cell.vz, g.floatA.data[k], 0.0f, g.floatB.data[k], g.extraFloat.data[k], vt.vx,
          vt.vy,   vt.vz,   vt.t};
      for (int j = 0; j < 11; ++j) {
        if (wantExtra[j]) values[26 + j] += w * extra[j];
      }
    }
  }
  if (!skipSolid) return 8;
  // With solid corners left out the weights no longer sum to one, so the sums are divided by what
  // remains. If f = (0.25, 0, 0) and the base cell is solid, a neighbour value v is summed as 0.25
  // * v and restored to v. The threshold avoids dividing by almost nothing.
  if (weightSum < 1e-12f) return 0;
  if (wantVelocity) {
    values[4] /= weightSum;
    values[5] /= weightSum;
    values[6] /= weightSum;
  }
  if (wantBase) values[1] /= weightSum;
  for (int a = 0; a < arrayCount; ++a) values[ids[a]] /= weightSum;
  if (anyExtra) {
    for (int j = 0; j < 11; ++j) {
      if (wantExtra[j]) values[26 + j] /= weightSum;
    }
  }
  return used;
}

// Unlike sampleAtPoint with skipSolid, this blends solid corners in as well, so the weights need
// no rescaling. On failure the output is zero.
bool FluidCoreGrid::sampleVelocity(const Vector& point, Vector* out) {
  *out = {0.0f, 0.0f, 0.0f};
  const Grid3D& g = voxelGrid;
  Vec3i c;
  float f[3];
  if (g.voxels.count == 0 || !baseCell(g, point, &c, f)) return false;
  int64_t cells[8];
  float weights[8];
  cornerCells(g, getVoxelIndex(c.x, c.y, c.z), f, cells, weights);
  for (int i = 0; i < 8; ++i) {
    const BaseVoxel& cell = g.voxels.data[cells[i]];
    out->x += weights[i] * cell.vx;
    out->y += weights[i] * cell.vy;
    out->z += weights[i] * cell.vz;
  }
  return true;
}

void FluidCoreGrid::injectAtPoint(const Vector& point, const void* sourceRecord, bool absolute) {
  if (sourceRecord == nullptr) return;
  injectAtPoint(point, *static_cast<const HitPoint*>(sourceRecord), absolute, nullptr);
}

// The source record's fields as a source sample: scalar is the strength, noise the direction-noise amount,
// sourceId the particle kind and secondId the particle export mask.
void FluidCoreGrid::injectAtPoint(const Vector& point, const HitPoint& source, bool absolute,
                                  const char* sourceName) {
  Grid3D& g = voxelGrid;
  Vec3i c;
  float f[3];
  // The cell below the point (floor, not truncation): a point outside the grid injects nothing rather than
  // extrapolate into the edge cells with negative or amplified weights.
  if (g.voxels.count == 0 || !baseCell(g, point, &c, f) || source.scalar == 0.0f) return;
  const int64_t base = getVoxelIndex(c.x, c.y, c.z);

  // Particles are created before the grid channels are touched, and whether or not the cell is
  // solid.
  if (uint32_t(source.channelMask) & kParticleChannel) {
    SimParticleSystemBase* system =
        getParticleSystemForKind(source.sourceId, sourceName != nullptr ? sourceName : "Unknown");
    if (system != nullptr) {
      if (auto* own = dynamic_cast<GridSolverParticleSysBase*>(system)) own->lifeLimited = 0;
      const uint32_t i = uint32_t(base);
      // The seed depends only on the cell index, so random draws repeat for the same cell and
      // inputs, whatever order the points are injected in. The unsigned arithmetic wraps by design
      // of the type.
      uint32_t seed = ((((i * 8u) ^ i) << 10) ^ ((((i >> 16) & 0xffffu) ^ i) >> 7) ^ i) + 7u;
      const float cellSize = params.cellSize;
      const int count =
          KYXUtils::poissonRandom(&seed, cellSize * cellSize * cellSize * source.values[11], dt);
      for (int n = 0; n < count; ++n) {
        float o[3];
        // Draws points in the cube from -1 to 1 and rejects those outside the unit ball, which
        // spreads the particles evenly around the point, up to one cell away. Normalising the
        // vector instead would put them all on the surface.
        do {
          for (float& component : o) {
            seed = seed * 1103515245u + 12345u;
            component = float(2.0 * (double(seed) / 4294967295.0) - 1.0);
          }
        } while (o[0] * o[0] + o[1] * o[1] + o[2] * o[2] > 1.0f);
        const float position[3] = {point.x + o[0], point.y + o[1], point.z + o[2]};
        system->addParticle(position, &seed, &source);
      }
      system->exportMask = uint32_t(source.secondId);
    }
  }

  float amount = source.scalar;
  if (!absolute) amount *= params.gridScale * params.gridScale;
  // An absolute strength above 99.99 gives each non-solid corner the full 100 and ignores its
  // weight. At a cell's middle a strength of 50 is split into 6.25 per corner, while 100 reaches
  // all eight undivided.
  const bool saturate = absolute && source.scalar > 99.99f;
  // A point on a cell's origin goes to that cell alone. Without this case a saturated source would
  // also fill the seven other corners, although their weights are practically zero.
  if (f[0] <= 1e-6f && f[1] <= 1e-6f && f[2] <= 1e-6f) {
    if (!isSolid(g.voxels.data[base].flags))
      injectCell({&g, base}, source, saturate ? 100.0f : amount, absolute);
    return;
  }
  int64_t cells[8];
  float weights[8];
  cornerCells(g, base, f, cells, weights);
  for (int i = 0; i < 8; ++i) {
    if (isSolid(g.voxels.data[cells[i]].flags)) continue;
    injectCell({&g, cells[i]}, source, saturate ? 100.0f : amount * weights[i], absolute);
  }
}

// Turns the weight into a blend factor b and moves the cell's values towards the source's by that
// fraction. In relative mode the weight is first added to floatB, so a negative one changes floatB
// and nothing else.
void FluidCoreGrid::injectCell(const GridVoxelRef& cell, const HitPoint& source, float weight,
                               bool absolute) {
  if (weight == 0.0f) return;
  Grid3D& g = *static_cast<Grid3D*>(cell.grid);
  const int64_t i = cell.index;
  float b;
  if (!absolute) {
    g.floatB.data[i] += weight;
    if (weight <= 0.0f) return;
    const float step = weight * dt;
    // Keeps b below one for any finite step, so a strong source approaches its target without
    // overshooting: a step of 1 gives 0.5 and a step of 3 gives 0.75.
    b = step / (std::fabs(step) + 1.0f);
  } else {
    b = percentToStepFactor(weight, dt);
  }
  if (!(b > 0.0f)) return;

  const uint32_t mask = uint32_t(source.channelMask);
  const bool liquid = liquidMode();
  if (mask & 0x2) {
    const float target = liquid ? source.values[1] : source.values[1] / kTemperatureScale;
    float& F = g.floatA.data[i];
    F += (target - F) * b;
  }
  markMotionActive();
  if (mask & kAnyVelocityChannel) {
    Vector target = {source.values[4], source.values[5], source.values[6]};
    randomizeDirection(source.noise, i, &target);
    BaseVoxel& v = g.voxels.data[i];
    v.vx += (target.x - v.vx) * b;
    v.vy += (target.y - v.vy) * b;
    v.vz += (target.z - v.vz) * b;
  }

  const uint32_t shared = mask & channelMask & kChannelBits;
  float colourFactor = b;
  if (!liquid && (shared & kColourAndTextureChannels) && (shared & kSmokeAndFuelChannels)) {
    // Colour and texture coordinates blend by the share of density the source brings into the cell.
    const float cellSmoke = channels[2].count > 0 ? channels[2].data[i] : 0.0f;
    const float cellFuel = channels[10].count > 0 ? channels[10].data[i] : 0.0f;
    const float C = std::max(cellSmoke, cellFuel);
    const uint32_t exportBits = uint32_t(source.secondId);
    const float S = std::max((exportBits & 0x4) ? source.values[2] : 0.0f,
                             (exportBits & 0x400) ? source.values[10] : 0.0f);
    // With b = 0.5, C = 3 and S = 1 the share is 0.5 / 2 = 0.25, so dense smoke keeps most of its
    // colour; an empty cell (C = 0) takes the source's colour outright. When there is hardly any
    // density on either side, the factor stays at b.
    const float denominator = (1.0f - b) * C + S * b;
    if (denominator > 1e-5f) colourFactor = S * b / denominator;
  }
  const uint32_t blended = shared & ~kOwnStorageChannels;
  for (int k = 0; k < kChannelCount; ++k) {
    if (!(blended & (1u << k)) || channels[k].count == 0) continue;
    const float factor = (kColourAndTextureChannels & (1u << k)) ? colourFactor : b;
    float& value = channels[k].data[i];
    value += (source.values[k] - value) * factor;
  }
}

void FluidCoreGrid::reportParticleAllocationFailure() {
  // The atomic fetch_or returns the earlier flags, so when several threads fail together only the
  // one that first sets the bit reports it. The stop flag is raised on each call.
  const uint32_t before = std::atomic_ref<uint32_t>(flags).fetch_or(kOutOfMemory);
  stopFlag.store(1);
  if (!(before & kOutOfMemory) && synchronizer != nullptr) synchronizer->reportParticleOutOfMemory();
}
