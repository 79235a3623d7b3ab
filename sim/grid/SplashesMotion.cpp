// The splashes' flight, splitting, landing and removal. The channel-12 floats of the cells serve as one
// spin lock per cell while splashes and the grid liquid exchange momentum and volume.
#include <atomic>
#include <cmath>
#include <thread>

#include "kyxutils/RandomSeed.h"
#include "sim/core/frame/ParticleIds.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/Foam.h"
#include "sim/grid/ParticleSpinLocks.h"
#include "sim/grid/Splashes.h"

using LmUtils::Vector;
using Record = FluidCoreGrid::FoamBase::GridSecondaryPartStorage;
namespace Locks = GridParticleLocks;

namespace {

// Preallocated list of a thread's large splashes.
constexpr int kSelectionCapacity = 100000;

using Base = FluidCoreGrid::GridSolverParticleSysBase;

// Draws points in the cube from -1 to 1 until one lies in the unit ball. The ball fills about 52%
// of the cube, so this takes about two tries on average and a varying number of seed steps.
Vector inUnitBall(uint32_t& seed) {
  for (;;) {
    const float x = 2.0f * Base::nextUniform(seed) - 1.0f, y = 2.0f * Base::nextUniform(seed) - 1.0f,
                z = 2.0f * Base::nextUniform(seed) - 1.0f;
    if (x * x + y * y + z * z <= 1.0f) return {x, y, z};
  }
}

float length(const float* v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The cell of a point (floor), -1 outside the grid.
int64_t cellOf(FluidCoreGrid& s, const float* p) {
  const double x = std::floor(double(p[0])), y = std::floor(double(p[1])), z = std::floor(double(p[2]));
  const Grid3D& g = s.voxelGrid;
  // The test is made on doubles before the cast to int, so huge coordinates cannot overflow, and
  // its negated form sends NaN to -1 as well. floor puts -0.3 in cell -1, outside, where a plain
  // cast would give cell 0.
  if (!(x >= 0.0 && x < g.nx && y >= 0.0 && y < g.ny && z >= 0.0 && z < g.nz)) return -1;
  return s.getVoxelIndex(int(x), int(y), int(z));
}

// Air friction towards the velocity u.
void dragTowards(float* vel, const Vector& u, float k, float size) {
  const float d[3] = {vel[0] - u.x, vel[1] - u.y, vel[2] - u.z};
  // A droplet of no size keeps no velocity of its own, and one already moving with the air keeps it.
  const float drag = length(d) * k;
  // For k of 0 or more the factor lies between 0 and 1, so friction slows the relative motion but
  // cannot reverse it. With a relative speed of 2, k 0.01 and size 0.1, drag is 0.02 and c is 1 /
  // 1.2, about 0.83; smaller droplets are slowed more.
  const float c = drag > 0.0f ? 1.0f / (drag / size + 1.0f) : 1.0f;
  vel[0] = u.x + d[0] * c;
  vel[1] = u.y + d[1] * c;
  vel[2] = u.z + d[2] * c;
}

}  // namespace

void FluidCoreGrid::Splashes::traceParticle(int index, const Vector& d) {
  FluidCoreGrid& s = *solver;
  Record& r = secondary(uint32_t(index));
  const float timeout = s.params.splashTimeout;
  const int result = s.traceSecondaryParticle(r, d, timeout < 1e-12f);
  if (result == 0 || result == 2 ||
      (result == kTraceOutside && s.stats.simTime - double(r.birthTime) > double(timeout)))
    Locks::setFlags(r.flags, Record::kDead);
}

float FluidCoreGrid::Splashes::contactMass(const GridSecondaryPartStorage& record) {
  return record.size * record.size * record.size;
}

void FluidCoreGrid::Splashes::step(int thread) {
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  int64_t cellBegin, cellEnd;
  s.getThreadCells(thread, &cellBegin, &cellEnd);
  // The floats must be 0 before the first lockCell, which waits for 0; the sync makes every
  // thread's share ready before a droplet is coupled.
  for (int64_t i = cellBegin; i < cellEnd; ++i) g.floatB.data[i] = 0.0f;
  if (s.syncPhase() != 0) return;

  const FluidCoreParams& p = s.params;
  int64_t begin, end;
  s.getThreadShare(thread, particles.count, &begin, &end);
  // Velocities are in cells per time unit, so gravity is divided by the cell size: -9.81 with dt
  // 0.01 and cell size 0.02 adds -4.905 per step.
  const float toCells = s.dt / p.cellSize;
  const float gd[3] = {p.gravity.x * toCells, p.gravity.y * toCells, p.gravity.z * toCells};
  const float k = p.airFriction * 3.75e-4f * s.dt;
  const bool gravity = (s.loadFlags() & kGravity) != 0;
  const float coupling = p.splashAffectsLiquid;
  for (int64_t i = begin; i < end && s.stopFlag.load(std::memory_order_relaxed) == 0; ++i) {
    Record& r = particles[i];
    if (!(r.submersion < 0.5f)) continue;
    if (gravity) {
      for (int a = 0; a < 3; ++a) r.vel[a] += gd[a];
    }
    if (k != 0.0f) {
      if (coupling <= 1e-6f) {
        Vector u;
        if (!s.sampleVelocity({r.pos[0], r.pos[1], r.pos[2]}, &u)) u = frameVelocityAt(r.pos);
        dragTowards(r.vel, u, k, r.size);
      } else {
        const float centre[3] = {r.pos[0] + 0.5f, r.pos[1] + 0.5f, r.pos[2] + 0.5f};
        const int64_t c = cellOf(s, centre);
        if (c < 0) {
          dragTowards(r.vel, frameVelocityAt(r.pos), k, r.size);
        } else {
          // Droplets of other threads may sit in the same cell, and its velocity is read, used and
          // written back, so the lock must span the whole exchange.
          Locks::lockCell(g.floatB.data[c]);
          BaseVoxel& v = g.voxels.data[c];
          const float L = 4.0f * r.size * r.size * r.size * p.liquidDensity * coupling;
          // w is the mean of the cell's velocity with weight 1 and the droplet's with weight L.
          // The droplet is dragged towards it and the cell gets the opposite change times L, so v
          // + L * vel is kept. With L 0.5, the cell at 0 and the droplet at 3, w is 1; a drag
          // factor of 0.5 leaves the droplet at 2 and the cell at 0.5, and the sum is 1.5 before
          // and after.
          const Vector w{(v.vx + L * r.vel[0]) / (L + 1.0f), (v.vy + L * r.vel[1]) / (L + 1.0f),
                         (v.vz + L * r.vel[2]) / (L + 1.0f)};
          const float old[3] = {r.vel[0], r.vel[1], r.vel[2]};
          dragTowards(r.vel, w, k, r.size);
          v.vx -= (r.vel[0] - old[0]) * L;
          v.vy -= (r.vel[1] - old[1]) * L;
          v.vz -= (r.vel[2] - old[2]) * L;
          Locks::unlockCell(g.floatB.data[c]);
        }
      }
    }
    // Uses the same 0.9 limit as the selection below, so that with sticky splashes and splitting
    // on, each splash is either moved here or left to the contact solve.
    if (p.splashStickiness <= 0.0f || r.size <= 0.9f * p.splashSize)
      traceParticle(int(i), {r.vel[0] * s.dt, r.vel[1] * s.dt, r.vel[2] * s.dt});
  }
  if (thread <= 0) appendTurn = 0;
  if (s.syncPhase() != 0 || p.splashStickiness <= 0.0f) return;

  const int cycles = int(std::floor(p.splashStickiness * 1000.0f * s.dt + 0.5f));
  if (p.splashSplit <= 1e-6f) {
    solveContacts(this, thread, cycles, int(begin), int(end - begin), int(particles.count));
    return;
  }
  // While splitting, only the large splashes stick; the small ones have flown above.
  KYXUtils::KyxArray<int> large;
  bool ok = large.reserve(int(kSelectionCapacity), true);
  for (int64_t i = begin; i < end && ok; ++i) {
    if (particles[i].size > 0.9f * p.splashSize) ok = large.append(int(i));
  }
  const int turn = thread < 0 ? 0 : thread;
  std::atomic_ref<int32_t> turns(appendTurn);
  // Threads append one after another in thread order, so the order of the selection does not
  // depend on timing. The acquire load pairs with the release store below and makes the earlier
  // threads' appends visible. The turn is passed on even after a failed append, or the next thread
  // would be left waiting.
  while (turns.load(std::memory_order_acquire) != turn && s.stopFlag.load(std::memory_order_relaxed) == 0)
    std::this_thread::yield();
  if (s.stopFlag.load(std::memory_order_relaxed) == 0) {
    for (int k = 0; k < large.count && ok; ++k) ok = selection.append(large[k]);
    turns.store(turn + 1, std::memory_order_release);
  }
  if (!ok) s.reportParticleAllocationFailure();
  if (s.syncPhase() != 0) return;
  int64_t first, last;
  s.getThreadShare(thread, selection.count, &first, &last);
  if (s.syncPhase() != 0) return;
  solveContacts(this, thread, cycles, int(first), int(last - first), selection.count);
  if (s.syncPhase() != 0) return;
  // Cleared only after the sync, since the contact solve of other threads still reaches its
  // records through the selection. The last sync keeps threads from returning before the list is
  // empty and indices mean particles again.
  if (thread <= 0) selection.setSize(0);
  s.syncPhase();
}

void FluidCoreGrid::Splashes::splitSplash(Record& r, uint32_t* seed,
                                          KYXUtils::KyxArray<Record, int64_t>& out) {
  FluidCoreGrid& s = *solver;
  const FluidCoreParams& p = s.params;
  // Turns a percentage per unit of length into a chance per cell: 50 with 10 cells per unit gives
  // 1 - 0.5^0.1, about 0.067. A splash of size 0.2 (volume 0.008) that moves 3 cells then has a
  // budget of about 0.0016 to shed.
  const float chance = 1.0f - std::pow(1.0f - std::min(p.splashSplit * 0.01f, 1.0f), 1.0f / s.cellsPerUnit());
  float volume = r.size * r.size * r.size;
  const float step[3] = {r.vel[0] * s.dt, r.vel[1] * s.dt, r.vel[2] * s.dt};
  const float budget = volume * chance * length(step);
  if (!(budget >= 0.0f)) return;
  const float speed = length(r.vel);
  float taken = 0.0f;
  do {
    float radius = (0.25f * (nextUniform(*seed) + nextUniform(*seed)) + 0.01f) * p.splashSize;
    if (nextUniform(*seed) < 0.001f) radius = (0.9f * nextUniform(*seed) + 0.1f) * r.size;
    // A zero splash size (and a zero-sized splash) would give children of no volume for ever.
    if (!(radius > 0.0f)) break;
    const float child = radius * radius * radius;
    taken += child;
    // The sum taken is compared with the volume still left, which keeps the remainder from going
    // negative. From volume 1 with children of 0.3, two are taken; the third raises the sum to 0.9
    // against 0.4 left and ends the loop.
    if (taken > volume) break;
    volume -= child;
    Vector e = inUnitBall(*seed);
    const float el = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    if (el > 0.0f) e = {e.x / el, e.y / el, e.z / el};
    const float a = nextUniform(*seed);
    const float q[3] = {r.pos[0] + step[0] * a, r.pos[1] + step[1] * a, r.pos[2] + step[2] * a};
    const int64_t c = cellOf(s, q);
    // No child is made outside the grid or in a solid. continue goes to the budget test at the end
    // of the loop, so such children count towards the budget too.
    if (c < 0 || isSolid(s.voxelGrid.voxels.data[c].flags)) continue;
    Record n{};
    n.id = uint64_t(atomicNextId(*this));
    n.submersion = 0.0f;
    n.pos[0] = q[0], n.pos[1] = q[1], n.pos[2] = q[2];
    n.vel[0] = r.vel[0] + e.x * speed * 0.15f;
    n.vel[1] = r.vel[1] + e.y * speed * 0.15f;
    n.vel[2] = r.vel[2] + e.z * speed * 0.15f;
    n.birthTime = float(s.stats.simTime);
    n.size = radius;
    n.flags = Record::kTouchedParticle;
    if (!out.append(n)) {
      s.reportParticleAllocationFailure();
      break;
    }
  } while (taken <= budget);
  r.size = std::cbrt(volume);
}

void FluidCoreGrid::Splashes::finishStep(int thread) {
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  const FluidCoreParams& p = s.params;
  int64_t cellBegin, cellEnd;
  s.getThreadCells(thread, &cellBegin, &cellEnd);
  // Stores each cell's gradient with its squared length in t. births and computeSplashDirections
  // read these for neighbouring cells too, hence the sync before births. The cell locks are also
  // set free again here.
  for (int64_t i = cellBegin; i < cellEnd && s.stopFlag.load(std::memory_order_relaxed) == 0; ++i) {
    const Vector gr = s.temperatureGradient({&g, i});
    g.destinations.data[i] = {gr.x, gr.y, gr.z, gr.x * gr.x + gr.y * gr.y + gr.z * gr.z};
    g.floatB.data[i] = 0.0f;
  }
  if (s.syncPhase() != 0) return;
  uint32_t seed = mixSeed(uint32_t(s.stats.stepCount) * 256u + uint32_t(thread < 0 ? 0 : thread)) + 7u;

  if (p.splashBirth > 1e-6f) births(thread, seed);
  if (s.syncPhase() != 0) return;

  if (p.splashSplit > 0.0f) {
    KYXUtils::KyxArray<Record, int64_t> born;
    int64_t begin, end;
    s.getThreadShare(thread, particles.count, &begin, &end);
    for (int64_t i = begin; i < end && s.stopFlag.load(std::memory_order_relaxed) == 0; ++i) {
      if (particles[i].size >= p.splashSize) splitSplash(particles[i], &seed, born);
    }
    // No thread may grow the array while another still splits records in it, as growth can move
    // them. The children wait in the thread's own list until then.
    if (s.syncPhase() != 0) return;
    if (born.count > 0) {
      Locks::lock(addLock);
      const int64_t at = particles.count;
      if (particles.setSize(at + born.count)) {
        for (int64_t j = 0; j < born.count; ++j) particles[at + j] = born[j];
      } else {
        s.reportParticleAllocationFailure();
      }
      Locks::unlock(addLock);
    }
    if (s.syncPhase() != 0) return;
  }

  int64_t begin, end;
  s.getThreadShare(thread, particles.count, &begin, &end);
  for (int64_t i = begin; i < end && s.stopFlag.load(std::memory_order_relaxed) == 0; ++i) {
    Record& r = particles[i];
    if (r.flags & Record::kDead) continue;
    r.submersion = submersionAt(r.pos);
    if (r.submersion > 0.5f && s.stats.simTime - double(r.birthTime) > 0.0) r.flags |= Record::kDead;
  }
  if (s.syncPhase() != 0) return;
  // One thread compacts while the others wait in the sync below, since records are moved across
  // all shares.
  if (thread <= 0) compact(seed);
  s.syncPhase();
}

// Answers a mask of the directions in which the surface lies between this cell and its neighbour;
// strength and crossing are valid only where the bit is set. Directions 0 to 2 are the lower
// neighbours along x, y and z, 3 to 5 the upper ones. invert swaps the roles, so that cells less
// than half full are tested against fuller neighbours.
int FluidCoreGrid::computeSplashDirections(int64_t cell, bool invert, float strength[6], float crossing[6]) {
  Grid3D& g = voxelGrid;
  if (g.voxels.data[cell].flags & (0x3fu << kFaceShift)) return 0;
  const float* t = g.floatA.data;
  const VT* dest = g.destinations.data;
  // While splashes are born, the cells' own threads take liquid from them.
  const float own = Locks::loadShared(t[cell]);
  const float b = invert ? 1.0f - own : own;
  if (b < 0.5f) return 0;
  auto part = [](const VT& v, int axis) { return axis == 0 ? v.vx : axis == 1 ? v.vy : v.vz; };
  int mask = 0;
  for (int d = 0; d < 6; ++d) {
    const int64_t j = neighbourOf(g, cell, d);
    const float neighbour = Locks::loadShared(t[j]);
    const float h = invert ? 1.0f - neighbour : neighbour;
    if (!(h < 0.5f)) continue;
    const int axis = d % 3;
    // l is the component of the neighbour's gradient that points back to this cell, hence the
    // change of sign for the upper neighbours. A negative one means the fill does not rise towards
    // this cell, and the direction is dropped.
    float l = part(dest[j], axis);
    if (!invert) l /= std::sqrt(dest[j].t) + 1e-6f;
    if (d >= 3) l = -l;
    if (!(l >= 0.0f)) continue;
    strength[d] = 0.0f;
    // Linear interpolation finds where the fill passes 0.5 between the two centres: 0.8 here and
    // 0.2 there give 0.3 / 0.6 = 0.5, halfway. b is at least 0.5 and h below it, so the divisor is
    // above 0.
    crossing[d] = (b - 0.5f) / (b - h);
    if (!(crossing[d] >= 0.0f && crossing[d] <= 1.0f)) continue;
    // Sums over the two axes across d how the gradient changes between neighbours, a measure of
    // the bulge. The difference is one-sided, from the cell to the high neighbour, unless the low
    // neighbour's gradient is longer than the cell's own.
    for (int other = 0; other < 3; ++other) {
      if (other == axis) continue;
      const VT& c = dest[cell];
      const VT& low = dest[neighbourOf(g, cell, other)];
      const VT& high = dest[neighbourOf(g, cell, other + 3)];
      strength[d] +=
          low.t > c.t ? (part(low, other) - part(high, other)) * 0.5f : part(c, other) - part(high, other);
    }
    strength[d] = l * strength[d] * 0.5f;
    mask |= 1 << d;
  }
  return mask;
}

void FluidCoreGrid::Splashes::births(int thread, uint32_t& seed) {
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  const FluidCoreParams& p = s.params;
  const int64_t total = s.getVoxelCount();
  const int threads = thread < 0 ? 1 : s.getSimThreadCount();
  const bool anyWrap = g.wrapFaces != nullptr && (uint32_t(*g.wrapFaces) & 0x3f) != 0;
  const VT* dest = g.destinations.data;
  for (int64_t i = thread < 0 ? 0 : thread; i < total && s.stopFlag.load(std::memory_order_relaxed) == 0;
       i += threads) {
    const BaseVoxel& cellVoxel = g.voxels.data[i];
    const uint32_t fl = cellVoxel.flags;
    if (isSolid(fl)) continue;
    struct Candidate {
      float strength;
      Vector normal;
      int direction;  // -1: offset rule B (wall shear)
    } candidates[6];
    int count = 0;
    float strength[6], crossing[6];
    // Cells with all kOpenMask bits set use the bulge rule and give up to six candidates; the
    // others give at most one, by wall shear.
    if ((fl & kOpenMask) == kOpenMask) {
      const int mask = s.computeSplashDirections(i, false, strength, crossing);
      for (int d = 0; d < 6; ++d) {
        if (!(mask & (1 << d))) continue;
        const VT& other = dest[neighbourOf(g, i, d)];
        candidates[count++] = {
            strength[d], {dest[i].vx + other.vx, dest[i].vy + other.vy, dest[i].vz + other.vz}, d};
      }
    } else if (p.reynolds > 1e-6f && Locks::loadShared(g.floatA.data[i]) > 0.1f &&
               Locks::loadShared(g.floatA.data[i]) < 0.9f) {
      // A cell on a grid face whose side does not wrap is its own neighbour across that face, so the shear
      // against it means nothing: such cells make no wall-shear splashes (on every face alike, not only -x).
      bool onClosedFace = false;
      for (int f = 0; f < 6; ++f) {
        const bool wraps = anyWrap && (uint32_t(*g.wrapFaces) & (1u << f));
        if ((fl & (1u << (kFaceShift + f))) && !wraps) onClosedFace = true;
      }
      const float len = std::sqrt(dest[i].t);
      if (onClosedFace || !(len > 1e-12f)) continue;
      const Vector n{dest[i].vx / len, dest[i].vy / len, dest[i].vz / len};
      for (int f = 0; f < 6; ++f) {
        const int64_t j = neighbourOf(g, i, f);
        if (!isSolid(g.voxels.data[j].flags)) continue;
        const BaseVoxel& wall = g.voxels.data[j];
        const float w[3] = {cellVoxel.vx - wall.vx, cellVoxel.vy - wall.vy, cellVoxel.vz - wall.vz};
        const float nw = n.x * w[0] + n.y * w[1] + n.z * w[2];
        const float wt[3] = {w[0] - n.x * nw, w[1] - n.y * nw, w[2] - n.z * nw};
        // wt is the slip along the surface, with the part along the gradient taken out. Strength
        // grows linearly above 10000, so an R of 15000 gives 0.5. The loop ends at the first solid
        // neighbour, whatever its R.
        const float R = p.reynolds * 1e6f * length(wt) * p.cellSize * p.cellSize;
        if (R > 10000.0f) candidates[count++] = {(R - 10000.0f) * 1e-4f, n, -1};
        break;
      }
    }
    const Vec3i xyz = s.getVoxelCoords(i);
    bool drained = false;
    for (int k = 0; k < count && !drained; ++k) {
      const Candidate& c = candidates[k];
      if (!(c.strength > p.splashBirthThreshold)) continue;
      const float rate = std::min(c.strength, 1.0f) - p.splashBirthThreshold;
      const float nl = std::sqrt(c.normal.x * c.normal.x + c.normal.y * c.normal.y + c.normal.z * c.normal.z);
      if (!(nl > 1e-12f)) continue;
      const float n[3] = {c.normal.x / nl, c.normal.y / nl, c.normal.z / nl};
      const float v[3] = {cellVoxel.vx, cellVoxel.vy, cellVoxel.vz};
      const int births = KYXUtils::poissonRandom(&seed, rate * p.splashBirth, length(v) * s.dt);
      for (int b = 0; b < births && !drained; ++b) {
        float r[3];
        do {
          for (float& x : r) x = 2.0f * nextUniform(seed) - 1.0f;
        } while (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] > 1.0f);
        const float nr = n[0] * r[0] + n[1] * r[1] + n[2] * r[2];
        // Flattens the random point onto a disc across the normal, which is then shifted to the
        // surface: direction 4 with crossing 0.5 moves it by +0.5 in y. Wall-shear births are
        // shifted one cell against the gradient instead.
        for (int a = 0; a < 3; ++a) r[a] -= n[a] * nr;
        if (c.direction >= 0) {
          r[c.direction % 3] += c.direction < 3 ? -crossing[c.direction] : crossing[c.direction];
        } else {
          for (int a = 0; a < 3; ++a) r[a] -= n[a];
        }
        const float a = nextUniform(seed);
        const float q[3] = {float(xyz.x) + r[0] + v[0] * s.dt * a, float(xyz.y) + r[1] + v[1] * s.dt * a,
                            float(xyz.z) + r[2] + v[2] * s.dt * a};
        const int64_t at = cellOf(s, q);
        if (at < 0 || isSolid(g.voxels.data[at].flags)) continue;
        const float m = p.splashVelocityMultiplier * nextUniform(seed);
        // The lock also covers filling the record, since another thread's append could move the
        // array. Without a valid index size stays 0, so no liquid is taken from the cell.
        Locks::lock(addLock);
        const uint32_t index = addParticle(q, &seed, nullptr);
        float size = 0.0f;
        if (index < uint32_t(particles.count)) {
          Record& born = particles[int64_t(index)];
          born.vel[0] = v[0] * m, born.vel[1] = v[1] * m, born.vel[2] = v[2] * m;
          size = born.size;
        }
        Locks::unlock(addLock);
        if (p.splashAffectsLiquid > 1e-12f) {
          Locks::lockCell(g.floatB.data[i]);
          // Other threads read this fraction meanwhile, for the births of the neighbouring cells.
          float F = Locks::loadShared(g.floatA.data[i]) - 4.0f * size * size * size * p.splashAffectsLiquid;
          // A cell cannot give more than it holds: at 0.02 full, a splash of size 0.2 with
          // coupling 1 asks for 0.032, so the cell goes to 0 and its remaining births are dropped.
          if (F < 0.0f) {
            F = 0.0f;
            drained = true;
          }
          Locks::storeShared(g.floatA.data[i], F);
          Locks::unlockCell(g.floatB.data[i]);
        }
      }
    }
  }
}

void FluidCoreGrid::Splashes::compact(uint32_t& seed) {
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  const FluidCoreParams& p = s.params;
  Foam* foam = nullptr;
  for (SimParticleSystemBase* system : s.particleSystems) {
    if (auto* f = dynamic_cast<Foam*>(system)) foam = f;
  }
  int64_t count = particles.count;
  int64_t looked = 0;
  for (int64_t i = count - 1; i >= 0; --i) {
    ++looked;
    Record& r = particles[i];
    const float d2 = r.pos[0] * r.pos[0] + r.pos[1] * r.pos[1] + r.pos[2] * r.pos[2];
    // Keeps living splashes within 10000 cells of the origin (1e8 is the square); a NaN position
    // fails the comparison and is removed.
    if (!(r.flags & Record::kDead) && d2 < 1e8f) continue;
    const bool finite = std::isfinite(d2);
    if (p.splashAffectsLiquid > 1e-6f && finite) {
      const int c[3] = {int(r.pos[0] + 0.5f), int(r.pos[1] + 0.5f), int(r.pos[2] + 0.5f)};
      if (s.isInGrid(c[0], c[1], c[2])) {
        const int64_t ci = s.getVoxelIndex(c[0], c[1], c[2]);
        BaseVoxel& v = g.voxels.data[ci];
        if (!isSolid(v.flags) || (v.flags & kOpenMask)) {
          const float m = std::min(1.0f, p.splashAffectsLiquid * 4.0f * r.size * r.size * r.size);
          float& F = g.floatA.data[ci];
          // A splash of no size brings nothing, and an empty cell then has nothing to average with.
          const float total = F + m;
          // The cell's liquid and the splash mix by volume: 0.5 at speed 1 and 0.5 at speed 3 give
          // 2. The velocity must be set before F grows, as it needs the old F.
          if (total > 0.0f) {
            v.vx = (v.vx * F + r.vel[0] * m) / total;
            v.vy = (v.vy * F + r.vel[1] * m) / total;
            v.vz = (v.vz * F + r.vel[2] * m) / total;
          }
          F += m;
        }
      }
    }
    if (foam != nullptr && finite && p.splashToFoam > 1e-12f && r.submersion > 0.5f &&
        s.stats.simTime - double(r.birthTime) > double(p.foamOnSplashMinAge)) {
      // Seeded from the place in the walk and the step, so the number and places of the foam
      // particles do not depend on the thread's seed; that one goes to addParticle.
      uint32_t seed2 = mixSeed(uint32_t(looked) * 137u + uint32_t(s.stats.stepCount)) + 7u;
      const int n = KYXUtils::poissonRandom(&seed2, p.splashToFoam, 1.0f);
      const float step[3] = {r.vel[0] * s.dt, r.vel[1] * s.dt, r.vel[2] * s.dt};
      const float stepLength = length(step);
      for (int j = 0; j < n; ++j) {
        const float a = nextUniform(seed2);
        const Vector e = inUnitBall(seed2);
        // The spread shrinks along the step: the full step length at a = 0, half of it at a = 0.75
        // and none at a = 1.
        const float spread = std::sqrt(std::max(0.0f, 1.0f - a)) * stepLength;
        const float q[3] = {r.pos[0] + step[0] * a * p.foamDepth + e.x * spread,
                            r.pos[1] + step[1] * a * p.foamDepth + e.y * spread,
                            r.pos[2] + step[2] * a * p.foamDepth + e.z * spread};
        const int64_t c = cellOf(s, q);
        if (c < 0 || isSolid(g.voxels.data[c].flags)) continue;
        const uint32_t index = foam->addParticle(q, &seed, nullptr);
        if (index >= uint32_t(foam->particles.count)) continue;
        Foam::GridFoamPartStorage& f = foam->particles[int(index)];
        f.vel[0] = r.vel[0], f.vel[1] = r.vel[1], f.vel[2] = r.vel[2];
        f.submersion = 1.0f;
      }
    }
    --count;
    // The record moved into the gap comes from the end, which the backward walk has already looked
    // at, so none is missed.
    particles[i] = particles[count];
  }
  if (count != particles.count) setCount(int(count));
}
