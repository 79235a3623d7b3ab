// Drag particles: passive points carried by the grid velocity in sub-steps of at most half a cell, lost when
// they leave the grid (or, in liquid mode, the liquid) and removed of age.
#include <cmath>

#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/FluidCoreGrid.h"

// Works on a local copy of the position, a cell index plus the fraction f inside that cell, and
// writes record.pos only once the path is complete. An early false leaves the position as it was,
// and step then marks the particle dead.
bool FluidCoreGrid::advectDragParticle(GridPartStorage& record, float time) {
  Grid3D& g = voxelGrid;
  if (g.voxels.count == 0) return false;
  const int n[3] = {g.nx, g.ny, g.nz};
  int c[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    const double fl = std::floor(double(record.pos[a]));
    // The negated range test also rejects a NaN position, which would otherwise reach the cast to
    // int.
    if (!(fl >= 0.0 && fl < n[a])) return false;
    c[a] = int(fl);
    // The stencil needs a high neighbour.
    if (n[a] > 1 && c[a] == n[a] - 1) return false;
    f[a] = record.pos[a] - float(c[a]);
  }
  int64_t cell = getVoxelIndex(c[0], c[1], c[2]);
  const bool liquid = liquidMode();
  const float* fraction = g.floatA.data;
  const float t0 = time;
  float t = time;
  float s = 0.0f;
  for (bool last = false; !last;) {
    int64_t corners[8];
    cornerIndices(g, cell, corners);
    float v[3] = {0.0f, 0.0f, 0.0f};
    float grad[3] = {0.0f, 0.0f, 0.0f};
    int free = 0;
    s = 0.0f;
    for (int i = 0; i < 8; ++i) {
      const float w =
          ((i & 1) ? f[0] : 1.0f - f[0]) * ((i & 2) ? f[1] : 1.0f - f[1]) * ((i & 4) ? f[2] : 1.0f - f[2]);
      const BaseVoxel& voxel = g.voxels.data[corners[i]];
      v[0] += w * voxel.vx;
      v[1] += w * voxel.vy;
      v[2] += w * voxel.vz;
      if (!isSolid(voxel.flags)) ++free;
      if (liquid) {
        s += w * fraction[corners[i]];
        for (int a = 0; a < 3; ++a) {
          if (i & (1 << a)) grad[a] += fraction[corners[i]] - fraction[cell];
        }
      }
    }
    if (free == 0) return false;
    // Tested after the stencil, so that in liquid mode s is known even when no time is left to
    // move.
    if (std::fabs(t) < 1e-6f) break;
    // Out of the liquid, the particle is pulled back towards it.
    if (liquid && s < 0.5f) {
      // Dividing by the whole step t0 makes the pull a distance per step, whatever the step's
      // length. t0 cannot be zero here, as the test on t has already left the loop.
      for (int a = 0; a < 3; ++a) v[a] += grad[a] * (1.0f - s) * 0.25f / t0;
    }
    float d[3] = {v[0] * t, v[1] * t, v[2] * t};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length < 1e-5f) break;
    if (length > 0.5f) {
      // A move of 2 cells is cut to a quarter of itself, and three quarters of the time remain for
      // the next rounds.
      for (float& x : d) x *= 0.5f / length;
      t *= 1.0f - 0.5f / length;
    } else {
      last = true;
    }
    for (int a = 0; a < 3; ++a) {
      f[a] += d[a];
      if (n[a] == 1) {
        f[a] = 0.0f;
        continue;
      }
      // As d is at most half a cell long, one neighbour per axis is enough.
      const bool high = f[a] > 1.0f;
      if (!high && f[a] > 0.0f) continue;
      const int64_t next = neighbourOf(g, cell, high ? a + 3 : a);
      if (isSolid(g.voxels.data[next].flags)) {
        f[a] = 0.0f;
      } else if (next == cell) {
        return false;
      } else {
        cell = next;
        f[a] += high ? -1.0f : 1.0f;
      }
    }
  }
  const Vec3i final = getVoxelCoords(cell);
  record.pos[0] = float(final.x) + f[0];
  record.pos[1] = float(final.y) + f[1];
  record.pos[2] = float(final.z) + f[2];
  return !(liquid && s < 0.1f);
}

void FluidCoreGrid::DragParticles::step(int thread) {
  FluidCoreGrid& s = *solver;
  int64_t begin, end;
  s.getThreadShare(thread, particles.count, &begin, &end);
  for (int64_t i = begin; i < end && s.stopFlag.load(std::memory_order_relaxed) == 0; ++i) {
    // Lost particles are only marked here, because other threads are still working on the array;
    // removal waits for syncPhase.
    if (!s.advectDragParticle(particles[int(i)], s.dt)) particles[int(i)].birthTime = GridPartStorage::kDead;
  }
  if (s.syncPhase() != 0 || thread > 0) return;
  const uint32_t f = s.loadFlags();
  if ((f & kGridResimulation) && (f & (kResimGridOnly | kResimTimeBend))) return;
  const bool coloured = colors.count > 0;
  int count = particles.count;
  // Going downwards, the last record that fills a gap has already been examined, so none is
  // skipped.
  for (int i = count - 1; i >= 0; --i) {
    const GridPartStorage& p = particles[i];
    bool remove = p.birthTime < -0.1f;
    if (!remove && lifeLimited) {
      const float age = float(s.stats.simTime - double(p.birthTime));
      // Both tests must pass: with life 2, lifeSpread 8 and 0.5 drawn from the id, the particle
      // goes once its age exceeds 4.
      remove =
          age >= life && age > GridSolverParticleSysBase::uniformOf(mixSeed(uint32_t(p.id))) * lifeSpread;
    }
    if (!remove) continue;
    --count;
    particles[i] = particles[count];
    if (coloured && colors.count > count) colors[i] = colors[count];
  }
  if (count != particles.count) setCount(count);
}
