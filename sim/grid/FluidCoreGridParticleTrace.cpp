// How the grid solver's secondary particles (foam, splashes) move through the cells: a unit-step walk that
// slides along the walls of solid cells, and the wall normal of a cell from its closed faces.
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridSolverParticleSysBase.h"

using LmUtils::Vector;

namespace {

// Above this many cells a displacement is refused as broken.
constexpr float kLongestTrace = 10000.0f;
// A step is slid at most this many times, so up to four end points are tested before the particle
// is left where it was.
constexpr int kMaxCorrections = 3;

float dot(const Vector& a, const Vector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

float& at(Vector& v, int axis) {
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Removes the part of v against n.
void slide(Vector& v, const Vector& n) {
  // n must have unit length. A step already leading away from the wall stays unchanged.
  const float d = dot(v, n);
  if (d < 0.0f) {
    v.x -= n.x * d;
    v.y -= n.y * d;
    v.z -= n.z * d;
  }
}

}  // namespace

// On false, normal is left unwritten. A single closed face isn't enough here.
bool FluidCoreGrid::cellWallNormal(int64_t cell, Vector* normal) {
  const uint32_t open = (voxelFlags(voxelGrid.voxels.data[cell]) & kOpenMask) >> kOpenShift;
  if (open == 0 || open == 0x3f) return false;
  Vector n = {0.0f, 0.0f, 0.0f};
  int closed = 0;
  for (int d = 0; d < 6; ++d) {
    if ((open >> d) & 1) continue;
    ++closed;
    // Directions 0 to 2 are the negative sides and 3 to 5 the positive ones, so a closed face
    // pushes the normal away from itself. Closed faces 0 and 1 sum to (1, 1, 0), which scales to
    // about (0.71, 0.71, 0).
    at(n, d % 3) += d < 3 ? 1.0f : -1.0f;
  }
  const float length = std::sqrt(dot(n, n));
  // Opposite closed faces cancel, so closing just 0 and 3 leaves length zero, which must not reach
  // the division.
  if (closed < 2 || length == 0.0f) return false;
  *normal = {n.x / length, n.y / length, n.z / length};
  return true;
}

// Returns 0 with the record untouched when the move is refused, 1 after a free move, 2 after
// meeting a wall, and kTraceOutside once the particle is off the grid. killOutside concerns only
// the starting position; a particle that leaves during the walk still gets kTraceOutside.
int FluidCoreGrid::traceSecondaryParticle(GridPartStorage& record, const Vector& displacement,
                                          bool killOutside) {
  const Grid3D& g = voxelGrid;
  const int size[3] = {g.nx, g.ny, g.nz};
  Vector pos = {record.pos[0], record.pos[1], record.pos[2]};
  const Vector target = {pos.x + displacement.x, pos.y + displacement.y, pos.z + displacement.z};
  if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z)) return 0;
  auto store = [&record](const Vector& p) {
    record.pos[0] = p.x;
    record.pos[1] = p.y;
    record.pos[2] = p.z;
  };
  // Truncated toward zero for the entry test, floored for the walk.
  auto insideTruncated = [&size](const Vector& p) {
    const float c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      // A coordinate of -0.5 truncates to 0 and passes here, while floorCell rejects it.
      const float t = std::trunc(c[a]);
      if (!(t >= 0.0f && t < float(size[a]))) return false;
    }
    return true;
  };
  auto floorCell = [&](const Vector& p, int64_t* index) {
    const float c[3] = {p.x, p.y, p.z};
    int64_t q[3];
    for (int a = 0; a < 3; ++a) {
      const float f = std::floor(c[a]);
      if (!(f >= 0.0f && f < float(size[a]))) return false;
      q[a] = int64_t(f);
    }
    *index = q[0] + q[1] * g.strideY + q[2] * g.strideZ;
    return true;
  };

  Vector d = displacement;
  if (!insideTruncated(pos)) {
    if (killOutside) return 0;
    if (!insideTruncated(target)) {
      store(target);
      return kTraceOutside;
    }
    float h = 0.0f;
    const float p[3] = {pos.x, pos.y, pos.z};
    const float q[3] = {target.x, target.y, target.z};
    const float dd[3] = {d.x, d.y, d.z};
    for (int a = 0; a < 3; ++a) {
      if (std::trunc(p[a]) == std::trunc(q[a]) || dd[a] == 0.0f) continue;
      float time = 0.0f;
      if (p[a] < 0.0f) {
        time = -p[a] / dd[a];
      } else if (p[a] >= float(size[a])) {
        // Aims half a cell inside the upper border: with size 10, position 12 and displacement -4
        // the time is 0.625, giving 9.5.
        time = (float(size[a]) - p[a] - 0.5f) / dd[a];
      }
      if (time > h) h = time;
    }
    pos = {pos.x + d.x * h, pos.y + d.y * h, pos.z + d.z * h};
    Vector rest = {target.x - pos.x, target.y - pos.y, target.z - pos.z};
    float remaining = std::sqrt(dot(rest, rest));
    if (remaining > 0.0f) {
      const Vector unit = {rest.x / remaining, rest.y / remaining, rest.z / remaining};
      while (!insideTruncated(pos)) {
        if (remaining <= 0.0f) {
          store(pos);
          return kTraceOutside;
        }
        pos = {pos.x + unit.x, pos.y + unit.y, pos.z + unit.z};
        remaining -= 1.0f;
      }
    } else if (!insideTruncated(pos)) {
      store(pos);
      return kTraceOutside;
    }
    // Only the stretch from the entry point to the target is left to walk.
    d = {target.x - pos.x, target.y - pos.y, target.z - pos.z};
  }

  const float L = std::sqrt(dot(d, d));
  if (L < 1e-12f) {
    store(pos);
    return 1;
  }
  if (L > kLongestTrace) {
    KYXUtils::logMessage(2, "reject inf trace %f %f %f / %f %f %f\n", d.x, d.y, d.z, pos.x, pos.y, pos.z);
    return 0;
  }
  const Vector e = {d.x / L, d.y / L, d.z / L};
  int result = 1;
  const BaseVoxel* voxels = g.voxels.data;
  for (int s = 1;; ++s) {
    const bool last = float(s) >= L;
    Vector step = e;
    if (float(s) > L) {
      // The last step covers the remainder: for L = 2.4 the third step is scaled by 1 - (3 - 2.4)
      // = 0.4.
      const float k = 1.0f - (float(s) - L);
      step = {e.x * k, e.y * k, e.z * k};
    }
    int64_t here;
    Vector n;
    // Each step restarts from e, so a slide here doesn't bend later steps, and the length it loses
    // is not made up.
    if (floorCell(pos, &here) && cellWallNormal(here, &n)) slide(step, n);

    Vector next = pos;
    int64_t examined = -1;
    for (int corrections = 0;; ++corrections) {
      next = {pos.x + step.x, pos.y + step.y, pos.z + step.z};
      int64_t cell;
      if (!floorCell(next, &cell)) {
        store(next);
        return kTraceOutside;
      }
      examined = cell;
      if (!isSolid(voxelFlags(voxels[cell])) || corrections >= kMaxCorrections) break;
      // The face of the solid cell nearest to the particle, or of its neighbour on that side.
      bool found = false;
      int64_t probe = cell;
      for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        const Vec3i c = getVoxelCoords(probe);
        // Measured from the cell centre to the particle before the step, so the largest component
        // picks the side it came from. From x = 4.2 into solid cell 5 the offset is -1.3,
        // direction 0, normal -1 along x.
        const float offset[3] = {pos.x - (float(c.x) + 0.5f), pos.y - (float(c.y) + 0.5f),
                                 pos.z - (float(c.z) + 0.5f)};
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
          if (std::fabs(offset[a]) > std::fabs(offset[axis])) axis = a;
        }
        const int direction = axis + (offset[axis] > 0.0f ? 3 : 0);
        if (voxelFlags(voxels[probe]) & (1u << (kOpenShift + direction))) {
          n = {0.0f, 0.0f, 0.0f};
          at(n, axis) = offset[axis] > 0.0f ? 1.0f : -1.0f;
          found = true;
        } else if (attempt == 0) {
          probe = neighbourOf(g, probe, direction);
        }
      }
      // probe is by now the neighbour on that side; without a normal there, no slide can help.
      if (!found && !cellWallNormal(probe, &n)) break;
      slide(step, n);
    }
    if (isSolid(voxelFlags(voxels[examined]))) {
      // The rest of the displacement is dropped.
      store(pos);
      return 2;
    }
    pos = next;
    // Once set, 2 stays, even if later cells are fully open.
    if (((voxelFlags(voxels[examined]) & kOpenMask) >> kOpenShift) != 0x3f) result = 2;
    if (last) break;
  }
  store(pos);
  return result;
}
