// The grid solver's foam: bubbles born where the liquid surface folds over a thin pocket of air, floating in
// and on the liquid (rising when submerged, falling in the air), gathering into cellular patterns on the
// surface, held near walls, kept apart by the contact solver and dying with a half-life.
#include <algorithm>
#include <cmath>

#include "kyxutils/RandomSeed.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/Foam.h"
#include "sim/grid/ParticleSpinLocks.h"

using LmUtils::Vector;
using FoamRecord = FluidCoreGrid::Foam::GridFoamPartStorage;
using Record = FluidCoreGrid::FoamBase::GridSecondaryPartStorage;
namespace Locks = GridParticleLocks;

namespace {

// Preallocated pattern lists of a thread.
constexpr int kCoreCapacity = 10000;
constexpr int kUndecidedCapacity = 100000;
// Pattern timers: below this the particle is undecided; above 0 a core.
constexpr float kUndecided = -90.0f;
// Nearest cores that steer a pattern member, and undecided neighbours that decide a particle.
constexpr int kCoreNeighbours = 8;
constexpr int kUndecidedNeighbours = 6;
// Squared distance beyond which a particle is removed.
constexpr float kFarSq = 1e8f;

float length3(const float* v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The surface band of the birth potential.
float surfaceBand(const FluidCoreParams& p) {
  return p.strongSurface != 0 ? 0.3f : 0.09f;
}

// Brings a coordinate across a wrapping axis back into [0, size].
float wrapCoordinate(float v, int size) {
  // Only one period is added or taken away, so the value must lie less than one size outside the
  // range. A value of exactly size is left as it is.
  if (v < 0.0f) return v + float(size);
  if (v > float(size)) return v - float(size);
  return v;
}

}  // namespace

bool FluidCoreGrid::Foam::GTreeFoamGrid::checkAbort(int) {
  return solver->stopFlag.load(std::memory_order_relaxed) != 0;
}

void FluidCoreGrid::Foam::GTreeFoamGrid::release() {
  clear();
  points.freeMem();
}

// ---------------------------------------------------------------------------------------------------------
// The operations of the contact solver

void FluidCoreGrid::Foam::traceParticle(int index, const Vector& d) {
  // The wall flag is cleared before the move, so afterwards it tells of this move alone. Result 0
  // kills the particle at once, while a particle outside the grid dies only when its age exceeds
  // foamOutsideLife.
  FluidCoreGrid& s = *solver;
  Record& r = secondary(uint32_t(index));
  const float outsideLife = s.params.foamOutsideLife;
  Locks::clearFlags(r.flags, Record::kTouchedWall);
  const int result = s.traceSecondaryParticle(r, d, outsideLife < 1e-12f);
  if (result == 0 ||
      (result == kTraceOutside && s.stats.simTime - double(r.birthTime) > double(outsideLife))) {
    Locks::setFlags(r.flags, Record::kDead);
  } else if (result == 2) {
    Locks::setFlags(r.flags, Record::kTouchedWall);
  }
}

// Lowers the pressure by half the share of the old velocity that v keeps beyond 90 percent. An
// unchanged velocity lowers it by about 0.05, and a particle stopped dead gains about 0.45. The
// 0.001 guards the division for a particle at rest. The cap of 0.9 leaves at least a tenth of the
// pulls that step() scales by 1 - pressure.
void FluidCoreGrid::Foam::updatePressure(int index, const Vector& v) {
  FoamRecord& r = particles[index];
  const float* old = r.vel;
  const float push =
      (v.x - 0.9f * old[0]) * old[0] + (v.y - 0.9f * old[1]) * old[1] + (v.z - 0.9f * old[2]) * old[2];
  const float pressure =
      r.pressure - 0.5f * push / (old[0] * old[0] + old[1] * old[1] + old[2] * old[2] + 0.001f);
  r.pressure = pressure >= 0.0f ? std::min(pressure, 0.9f) : 0.0f;
}

// Grows with the square of the size and with submersion. The 0.01 keeps a dry particle's mass
// above zero; a fully submerged one of equal size weighs 101 times as much.
float FluidCoreGrid::Foam::contactMass(const GridSecondaryPartStorage& record) {
  return (record.submersion + 0.01f) * record.size * record.size;
}

void FluidCoreGrid::Foam::applyHalfLife(int index) {
  FluidCoreGrid& s = *solver;
  const FluidCoreParams& p = s.params;
  FoamRecord& r = particles[index];
  // Active pattern cores and well submerged bubbles do not age.
  if ((p.foamPattern > 0.0f && r.patternTimer > 0.0f) || r.submersion >= 0.6f) return;
  float B = p.foamHalfLife, C = s.dt;
  // The chance of dying in a step is C / B, plainly dt / foamHalfLife. With variation, contacts
  // prolong life: at the usual size (r2 = 1) and with 2 contacts it becomes 2 / 4, half of the
  // plain chance.
  if (p.halfLifeVariation) {
    // Without a foam size every particle counts as of the usual size.
    const float ratio = p.foamSize > 0.0f ? r.size / p.foamSize : 1.0f;
    const float r2 = ratio * ratio;
    // The contact list may be shorter than the particle list; a particle beyond its end counts as
    // having no contacts.
    const int32_t degree = contacts.count > index ? contacts[index].degree : 0;
    B *= float(degree) + r2 + 1.0f;
    C *= r2 + 1.0f;
  }
  // Seeding from index and step gives the same draw whichever thread handles the particle.
  const uint32_t h = mixSeed(uint32_t(index) + uint32_t(s.stats.stepCount) * 1000000u);
  if (uniformOf(h) * B < C) Locks::setFlags(r.flags, Record::kDead);
}

float FluidCoreGrid::Foam::getPressure(int index) {
  return particles[index].pressure;
}

// Offers at most one contact, which holds a nearly dry particle back near a wall. The return value
// is the number of contacts, and the outputs are written only when it is 1.
int FluidCoreGrid::Foam::addWallContacts(int index, Vector* anchors, float* masses, float* distanceFactors) {
  FluidCoreGrid& s = *solver;
  const Grid3D& g = s.voxelGrid;
  const float B = s.params.foamStickiness;
  FoamRecord& r = particles[index];
  if (B < 1e-6f || r.submersion > 0.001f) return 0;
  const int c[3] = {int(std::floor(r.pos[0])), int(std::floor(r.pos[1])), int(std::floor(r.pos[2]))};
  if (!s.isInGrid(c[0], c[1], c[2])) return 0;
  const int64_t cell = s.getVoxelIndex(c[0], c[1], c[2]);
  const VT& w = g.destinations.data[cell];
  // This vector is the wall direction that step() stored for the cell. It is zero out of reach of
  // any wall, and the negated test also turns away NaN.
  if (!(w.vx * w.vx + w.vy * w.vy + w.vz * w.vz > 1e-24f)) return 0;
  const uint32_t fl = g.voxels.data[cell].flags;
  float J = 2.1f;
  // Finds the distance J to the nearest closed face. Directions 0 to 2 are the low faces and 3 to
  // 5 the high ones. A closed face of this cell counts at its own distance, a neighbour with some
  // closed face counts one cell further, and a fully open neighbour gives 3, which is out of
  // range.
  for (int d = 0; d < 6; ++d) {
    const int a = d % 3;
    const float f = r.pos[a] - float(c[a]);
    const float toFace = d < 3 ? f : 1.0f - f;
    float term;
    if (!(fl & (1u << (kOpenShift + d)))) {
      term = toFace;
    } else {
      const uint32_t beyond = g.voxels.data[neighbourOf(g, cell, d)].flags;
      term = (beyond & kOpenMask) == kOpenMask ? 3.0f : toFace + 1.0f;
    }
    J = std::min(J, term);
  }
  if (J > 2.0f) return 0;
  // The hold fades linearly from the full stickiness at the wall to nothing two cells away: J =
  // 0.25 on a dry particle gives 0.875 of foamStickiness. A particle almost at rest gets no
  // contact.
  const float b = (1.0f - r.submersion) * B * (2.0f - J) * 0.5f;
  if (b < 0.001f || r.vel[0] * r.vel[0] + r.vel[1] * r.vel[1] + r.vel[2] * r.vel[2] < 1e-6f) return 0;
  // The anchor lies where the particle would have been one time step ago at its present velocity,
  // so the contact resists its motion. A full hold gives the anchor 100 times the particle's
  // contact mass and a distance factor of 1; weak holds approach a factor of 2.
  const float hold = std::min(b, 1.0f);
  *anchors = {r.pos[0] - r.vel[0] * s.dt, r.pos[1] - r.vel[1] * s.dt, r.pos[2] - r.vel[2] * s.dt};
  *masses = contactMass(r) * hold * 100.0f;
  *distanceFactors = 2.0f - hold;
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Births

bool FluidCoreGrid::traceToSurface(const Vector& step, Vector& point) {
  // Walks from point until the air share drops below the band, for at most ten steps, then bisects
  // the last step to place the crossing. On failure point stays wherever the walk ended, so the
  // caller must discard it.
  const Grid3D& g = voxelGrid;
  const int size[3] = {g.nx, g.ny, g.nz};
  const uint32_t wraps = g.wrapFaces != nullptr ? uint32_t(*g.wrapFaces) : 0u;
  const float band = surfaceBand(params);
  GridPointSample sample{};
  // Bit 1 of the mask requests the quantity read back as values[1].
  sample.requestMask = 2;
  // The air of a point; 1 where no corner is sampled.
  auto air = [&](const Vector& p, bool* sampled) {
    const bool any = sampleAtPoint(p, sample, true) > 0;
    if (sampled != nullptr) *sampled = any;
    return any ? 1.0f - sample.values[1] : 1.0f;
  };
  Vector airEnd = point;
  bool inside = false;
  for (int k = 0; k < 10 && !inside; ++k) {
    airEnd = point;
    float* p = &point.x;
    const float* s = &step.x;
    for (int a = 0; a < 3; ++a) {
      p[a] += s[a];
      if (wraps & (1u << a)) p[a] = wrapCoordinate(p[a], size[a]);
    }
    bool sampled;
    const float a = air(point, &sampled);
    // Nothing left to sample means the walk has gone past the usable cells without meeting liquid.
    if (!sampled) return false;
    inside = a < band;
  }
  if (!inside) return false;
  Vector liquidEnd = point;
  // Four halvings shrink the bracket from one step to a sixteenth of it, and the final midpoint is
  // then within a thirty-second of a step of the crossing.
  for (int k = 0; k < 4; ++k) {
    const Vector mid{(airEnd.x + liquidEnd.x) * 0.5f, (airEnd.y + liquidEnd.y) * 0.5f,
                     (airEnd.z + liquidEnd.z) * 0.5f};
    if (air(mid, nullptr) > band) {
      airEnd = mid;
    } else {
      liquidEnd = mid;
    }
  }
  point = {(airEnd.x + liquidEnd.x) * 0.5f, (airEnd.y + liquidEnd.y) * 0.5f, (airEnd.z + liquidEnd.z) * 0.5f};
  return true;
}

void FluidCoreGrid::computeFoamBirthPotential(int thread) {
  Grid3D& g = voxelGrid;
  VT* w = g.destinations.data;
  const float* F = g.floatA.data;
  int64_t begin, end;
  getThreadCells(thread, &begin, &end);
  // All cells must be cleared before any thread goes on, because the raising below writes into
  // cells of other threads' ranges.
  for (int64_t i = begin; i < end; ++i) w[i].t = 0.0f;
  if (syncPhase() != 0) return;

  const float band = surfaceBand(params);
  const int size[3] = {g.nx, g.ny, g.nz};
  const uint32_t wraps = g.wrapFaces != nullptr ? uint32_t(*g.wrapFaces) : 0u;
  const int64_t total = getVoxelCount();
  // Threads take interleaved cells, which spreads the few surface cells evenly among them. A
  // negative thread number means a single caller that does them all.
  const int threads = thread < 0 ? 1 : getSimThreadCount();
  for (int64_t i = thread < 0 ? 0 : thread; i < total && stopFlag.load(std::memory_order_relaxed) == 0;
       i += threads) {
    // Only cells in the transition between liquid and air start a search: air shares of 0.09 to
    // 0.91, or 0.3 to 0.7 with strongSurface.
    const float a = 1.0f - F[i];
    if (!(a >= band && a <= 1.0f - band)) continue;
    Vector n = temperatureGradient({&g, i});
    const float nl = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(nl > 1e-12f)) continue;
    n = {n.x / nl, n.y / nl, n.z / nl};
    const Vec3i c = getVoxelCoords(i);
    Vector p1{float(c.x), float(c.y), float(c.z)}, p2 = p1;
    // Liquid must be met in both directions along the normal, which is what makes the air between
    // a thin pocket.
    if (!traceToSurface(n, p1) || !traceToSurface({-n.x, -n.y, -n.z}, p2)) continue;
    const float d[3] = {p1.x - p2.x, p1.y - p2.y, p1.z - p2.z};
    const float E = length3(d);
    if (!(E > 0.0f)) continue;
    // Thinner pockets count more: a gap of 4 cells gives 0.6, and from 10 cells on nothing is
    // left.
    const float K = 1.0f - 0.1f * E;
    float P[3] = {p1.x, p1.y, p1.z};
    const float step[3] = {n.x, n.y, n.z};
    // Walks in unit steps from p1 back towards p2 and raises the eight cells around each point.
    // Where pockets overlap, the largest value stands; they do not add up.
    for (int k = 0; float(k) < E; ++k) {
      const int base[3] = {int(P[0]), int(P[1]), int(P[2])};
      for (int corner = 0; corner < 8; ++corner) {
        const int x = base[0] + (corner & 1), y = base[1] + ((corner >> 1) & 1),
                  z = base[2] + ((corner >> 2) & 1);
        if (isInGrid(x, y, z)) Locks::raiseTo(w[getVoxelIndex(x, y, z)].t, K);
      }
      bool outside = false;
      for (int axis = 0; axis < 3; ++axis) {
        P[axis] -= step[axis];
        if (wraps & (1u << axis)) {
          P[axis] = wrapCoordinate(P[axis], size[axis]);
        } else if (!(P[axis] >= 0.0f && P[axis] < float(size[axis]))) {
          outside = true;
        }
      }
      if (outside) break;
    }
  }
  if (syncPhase() != 0) return;
  // Weighting by the air share removes the potential inside full liquid. The result can slightly
  // exceed 1, so finishStep() caps it.
  for (int64_t i = begin; i < end; ++i) w[i].t *= (1.0f - F[i]) * 1.16f;
}

// ---------------------------------------------------------------------------------------------------------
// The two passes

void FluidCoreGrid::Foam::step(int thread) {
  // All threads run this together, each on its own range [S, stop) of particles. The conditions
  // around the syncPhase() calls depend on shared parameters only, so that all threads meet at the
  // same calls; a nonzero result means leaving at once.
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  const FluidCoreParams& p = s.params;
  auto stopped = [&s] { return s.stopFlag.load(std::memory_order_relaxed) != 0; };
  if (g.voxels.count == 0) return;
  int64_t S, stop;
  s.getThreadShare(thread, particles.count, &S, &stop);
  const int axis = std::clamp(s.gravityAxis, 0, 2);
  const int n[3] = {g.nx, g.ny, g.nz};
  // A particle counts as on the surface within M cells of it, 2 percent of the grid's extent along
  // gravity. The search reaches b cells to either side: an extent of 100 gives M = 2 and b = 4.
  const float M = 0.02f * float(n[axis]);
  const int b = int(std::floor(M + 0.5f)) + 2;
  const float* F = g.floatA.data;

  const bool pattern = p.foamPattern > 0.0f;
  if (pattern) {
    KYXUtils::KyxArray<Vector> cores, undecided;
    cores.reserve(int(kCoreCapacity), true);
    undecided.reserve(int(kUndecidedCapacity), true);
    int onSurface = 0;
    bool failed = false;
    for (int64_t i = S; i < stop && !stopped(); ++i) {
      FoamRecord& r = particles[int(i)];
      r.flags &= ~Record::kOnSurface;
      int c[3] = {int(std::floor(r.pos[0] + 0.5f)), int(std::floor(r.pos[1] + 0.5f)),
                  int(std::floor(r.pos[2] + 0.5f))};
      // The search starts b cells towards the low end of the gravity axis and must begin in nearly
      // full liquid. Where that start is outside the grid, the particle is not on the surface.
      c[axis] -= b;
      if (!s.isInGrid(c[0], c[1], c[2])) continue;
      int64_t cell = s.getVoxelIndex(c[0], c[1], c[2]);
      if (!(F[cell] > 0.9f)) continue;
      for (int k = 0; k < 2 * b; ++k) {
        const int64_t next = neighbourOf(g, cell, axis + 3);
        // At the end of the grid the neighbour is the cell itself, and the scan would otherwise
        // stand still.
        if (next == cell) break;
        const float F0 = F[cell], F1 = F[next];
        if (F1 < 0.5f) {
          // Interpolates where the fill crosses 0.5, as an offset from the particle's rounded
          // cell. With k = b, F0 = 0.9 and F1 = 0.1 the surface is 0.5 cells above it. F0 is at
          // least 0.5 here and F1 below it, so the divisor is positive.
          const float d = std::fabs((F0 - 0.5f) / (F0 - F1) + float(k - b));
          if (d < M) {
            r.flags |= Record::kOnSurface;
            ++onSurface;
            const Vector at{r.pos[0], r.pos[1], r.pos[2]};
            // A timer from -90 up to 0 belongs to a particle already decided as a member, which
            // enters neither list.
            if (r.patternTimer < kUndecided) {
              failed |= !undecided.append(at);
            } else if (r.patternTimer > 0.0f) {
              failed |= !cores.append(at);
            }
          }
          break;
        }
        cell = next;
      }
    }
    if (failed) s.reportParticleAllocationFailure();
    if (s.synchronizer != nullptr && thread >= 0 && thread < s.synchronizer->threadData.count)
      s.synchronizer->threadData[thread].sums[0] = double(onSurface);
    if (s.syncPhase() != 0) return;
    // One thread empties the shared trees between two barriers, while no other thread touches
    // them.
    if (thread <= 0) {
      coreTree.release();
      undecidedTree.release();
      appendTurn = 0;
    }
    if (s.syncPhase() != 0) return;
    const int turn = thread < 0 ? 0 : thread;
    std::atomic_ref<int32_t> turns(appendTurn);
    // Threads append in the order of their numbers, so the points come out in the same order on
    // each run with the same thread count. The acquire and release pair makes the previous
    // thread's appends visible to the next. A stop request ends the wait, since the turn may then
    // never come.
    while (turns.load(std::memory_order_acquire) != turn) {
      if (stopped()) break;
      std::this_thread::yield();
    }
    if (!stopped()) {
      bool ok = true;
      for (const Vector& v : cores) ok = ok && coreTree.points.append(v);
      for (const Vector& v : undecided) ok = ok && undecidedTree.points.append(v);
      if (!ok) s.reportParticleAllocationFailure();
      turns.store(turn + 1, std::memory_order_release);
    }
    if (s.syncPhase() != 0) return;
    // One thread builds the trees while the others wait at the barrier below; the queries later on
    // need them finished.
    if (thread <= 0) {
      if (s.synchronizer != nullptr) FluidCoreBase::sumThreadAccumulators(s.synchronizer);
      bool ok = true;
      if (coreTree.points.count > 0) ok = coreTree.build(coreTree.points.count, false, true, true);
      if (ok && undecidedTree.points.count > 0)
        ok = undecidedTree.build(undecidedTree.points.count, false, true, true);
      if (!ok) s.reportParticleAllocationFailure();
    }
    if (s.syncPhase() != 0) return;
  }

  if (p.foamStickiness > 1e-6f || p.foamStickyDistance > 1e-6f) {
    int64_t begin, end;
    s.getThreadCells(thread, &begin, &end);
    VT* w = g.destinations.data;
    // Marks solids with 1, and the smoothing spreads that into the cells around them. The field t
    // is only scratch space here; computeFoamBirthPotential() clears it before its own use.
    for (int64_t i = begin; i < end; ++i) w[i].t = isSolid(g.voxels.data[i].flags) ? 1.0f : 0.0f;
    if (s.syncPhase() != 0) return;
    s.smoothScalarField(thread, 3);
    if (s.syncPhase() != 0) return;
    for (int64_t i = begin; i < end; ++i) {
      // The difference of opposite neighbours points towards the wall. Neighbours may belong to
      // other threads, hence the barrier after the smoothing.
      w[i].vx = w[neighbourOf(g, i, 3)].t - w[neighbourOf(g, i, 0)].t;
      w[i].vy = w[neighbourOf(g, i, 4)].t - w[neighbourOf(g, i, 1)].t;
      w[i].vz = w[neighbourOf(g, i, 5)].t - w[neighbourOf(g, i, 2)].t;
    }
    if (s.syncPhase() != 0) return;
  }

  const float dt = s.dt;
  const float toCells = dt / p.cellSize;
  // The velocity that gravity adds in one step, in cells per second.
  const float gd[3] = {p.gravity.x * toCells, p.gravity.y * toCells, p.gravity.z * toCells};
  const float m = length3(gd);
  const float e[3] = {m > 1e-12f ? gd[0] / m : gd[0], m > 1e-12f ? gd[1] / m : gd[1],
                      m > 1e-12f ? gd[2] / m : gd[2]};
  // Drag chosen so that a freely falling dry particle settles near foamFall: the balance is v * (v
  // + m) = foamFall squared, so foamFall = 10 and m = 0.1 give about 9.95. The rise formula
  // balances at exactly foamRise. A speed of 0 switches its drag off.
  const float fallDrag = p.foamFall > 0.0f ? m / (p.foamFall * p.foamFall) : 0.0f;
  const float riseDrag = p.foamRise > 0.0f ? m / ((p.foamRise + m) * p.foamRise) : 0.0f;
  const float rise[3] = {e[0] * p.foamRise, e[1] * p.foamRise, e[2] * p.foamRise};
  const bool gravity = (s.loadFlags() & kGravity) != 0;
  const bool contactsOn = p.foamCycles != 0;
  const float patternPush = p.foamPatternSize * 0.1f * p.foamPattern * dt * 30.0f;
  KYXUtils::KyxKDTree::PT near[kCoreNeighbours];
  for (int64_t i = S; i < stop && !stopped(); ++i) {
    FoamRecord& r = particles[int(i)];
    if (!(r.size >= 0.0f)) continue;
    // The seed depends on step and index alone, so the draws do not change with the number of
    // threads.
    uint32_t W = mixSeed(uint32_t(s.stats.stepCount) * 235346546u + uint32_t(i)) + 7u;
    Vector u;
    if (!s.sampleVelocity({r.pos[0], r.pos[1], r.pos[2]}, &u)) u = frameVelocityAt(r.pos);

    if (pattern && (r.flags & Record::kOnSurface)) {
      const Vector at{r.pos[0], r.pos[1], r.pos[2]};
      // Pushes members and undecided particles away from the cores nearby. Unit vectors are
      // summed, so cores on opposite sides cancel and the particle settles between them.
      if (coreTree.points.count > 0 && r.patternTimer < 0.0f) {
        const int found = coreTree.findNearest(at, near, kCoreNeighbours, p.foamPatternSize, nullptr);
        Vector R{0.0f, 0.0f, 0.0f};
        for (int k = 0; k < found; ++k) {
          // A core at practically the same place gives no direction and would divide by zero.
          if (!(near[k].distSq > 1e-6f)) continue;
          const Vector& core = coreTree.points[near[k].index];
          const float d[3] = {at.x - core.x, at.y - core.y, at.z - core.z};
          const float dl = length3(d);
          R = {R.x + d[0] / dl, R.y + d[1] / dl, R.z + d[2] / dl};
        }
        u = {u.x + R.x * patternPush, u.y + R.y * patternPush, u.z + R.z * patternPush};
      }
      if (r.patternTimer < kUndecided) {
        int G = 0;
        float D = 0.0f;
        if (undecidedTree.points.count > 0) {
          G = undecidedTree.findNearest(at, near, kUndecidedNeighbours, 3.0e38f, nullptr);
          for (int k = 0; k < G; ++k) D += near[k].distSq;
        }
        // Crowding makes cores rarer. With foamPatternSize = 2, six neighbours and D = 30, rho is
        // 43.2, so the particle becomes a member when the draw is at least 0.556. Below 24, as for
        // a lone particle with rho = 0, it becomes a core.
        const float rho = D > 0.0f ? p.foamPatternSize * p.foamPatternSize * 9.0f * float(G * G) / D : 0.0f;
        r.patternTimer = rho * nextUniform(W) >= 24.0f ? -1.0f : 1.0f / p.foamPattern;
      } else if (r.patternTimer > 0.0f) {
        // A core lasts 1 / foamPattern of simulated time. Once its timer is below 0 it is treated
        // as a member, since it stays far above the undecided mark.
        r.patternTimer -= dt;
      }
    }

    const float t = std::clamp(r.submersion, 0.0f, 1.0f);
    if (t >= 0.5f || (r.flags & Record::kOnSurface)) {
      // Submerged and surface particles take the liquid's velocity outright, without inertia of
      // their own.
      r.vel[0] = u.x, r.vel[1] = u.y, r.vel[2] = u.z;
      if (gravity) {
        // Full rise when submerged, none at half, and a sinking pull for a dry particle on the
        // surface. Bubbles below the usual size rise in proportion to it; the comparison also
        // ensures that foamSize is above zero in the division.
        float L = 2.0f * t - 1.0f;
        if (r.size < p.foamSize) L *= r.size / p.foamSize;
        for (int a = 0; a < 3; ++a) r.vel[a] -= rise[a] * L;
      }
    } else {
      if (gravity) {
        // Gravity fades to nothing at half submersion, where the other branch takes over with zero
        // rise. Pressure from contacts weakens it further, so that piled foam does not press down
        // at full weight.
        float f = 1.0f - 2.0f * t;
        if (contactsOn) f *= 1.0f - r.pressure;
        for (int a = 0; a < 3; ++a) r.vel[a] += gd[a] * f;
      }
      const float d[3] = {r.vel[0] - u.x, r.vel[1] - u.y, r.vel[2] - u.z};
      const float t2 = (1.0f - t) * (1.0f - t);
      // The implicit form keeps k between 0 and 1, so drag shrinks the velocity relative to the
      // surroundings but cannot reverse it, however long the step. A dry particle gets pure fall
      // drag; near half submersion it is a quarter fall and three quarters rise.
      const float k = 1.0f / (length3(d) * ((1.0f - t2) * riseDrag + t2 * fallDrag) + 1.0f);
      r.vel[0] = u.x + d[0] * k, r.vel[1] = u.y + d[1] * k, r.vel[2] = u.z + d[2] * k;
    }

    const int c[3] = {int(r.pos[0]), int(r.pos[1]), int(r.pos[2])};
    const bool inGrid = s.isInGrid(c[0], c[1], c[2]);
    const int64_t cell = inGrid ? s.getVoxelIndex(c[0], c[1], c[2]) : -1;
    if (p.foamStickyDistance > 1e-6f && r.submersion > 0.1f && inGrid) {
      const VT& w = g.destinations.data[cell];
      const float wl = std::sqrt(w.vx * w.vx + w.vy * w.vy + w.vz * w.vz);
      if (wl > 1e-12f) {
        // Dividing by wl leaves only the direction, so the pull does not depend on how steep the
        // wall field is.
        const float k = (1.0f - r.pressure) * 2.0f * dt * p.foamStickyDistance / wl;
        r.vel[0] += w.vx * k, r.vel[1] += w.vy * k, r.vel[2] += w.vz * k;
      }
    }

    // With contacts on, this loop sets velocities only and leaves the positions to
    // solveContacts().
    if (contactsOn) {
      if (inGrid) {
        if ((g.voxels.data[cell].flags & kOpenMask) != kOpenMask) {
          r.flags |= Record::kTouchedWall;
        } else {
          r.flags &= ~Record::kTouchedWall;
        }
      }
    } else {
      const float old[3] = {r.pos[0], r.pos[1], r.pos[2]};
      traceParticle(int(i), {r.vel[0] * dt, r.vel[1] * dt, r.vel[2] * dt});
      if (dt > 0.0f) {
        // The velocity is taken from the distance really covered, so a particle stopped by a wall
        // does not keep pushing into it.
        for (int a = 0; a < 3; ++a) r.vel[a] = (r.pos[a] - old[a]) / dt;
      }
      if (r.submersion < 0.6f && nextUniform(W) * p.foamHalfLife < dt) r.flags |= Record::kDead;
    }
  }
  if (s.syncPhase() != 0) return;
  // Released only after the barrier, as other threads may still be querying the trees.
  if (thread <= 0) {
    coreTree.release();
    undecidedTree.release();
  }
  // foamCycles is a rate: 500 with dt = 0.01 gives 5 cycles, rounded to the nearest whole number.
  if (contactsOn)
    solveContacts(this, thread, int(std::floor(float(p.foamCycles) * dt + 0.5f)), int(S), int(stop - S),
                  particles.count);
}

void FluidCoreGrid::Foam::finishStep(int thread) {
  FluidCoreGrid& s = *solver;
  Grid3D& g = s.voxelGrid;
  const FluidCoreParams& p = s.params;
  auto stopped = [&s] { return s.stopFlag.load(std::memory_order_relaxed) != 0; };
  if (g.voxels.count == 0) return;
  // The potential must be complete in all cells before births read it, hence the barrier that
  // follows.
  s.computeFoamBirthPotential(thread);
  if (s.syncPhase() != 0) return;

  if (p.foamBirth > 1e-6f) {
    int64_t begin, end;
    s.getThreadCells(thread, &begin, &end);
    // Maps 0 to 99 onto 0 to 1. At 99 even a capped potential of 1 leaves no strength, so nothing
    // is born.
    const float threshold = p.foamBirthThreshold / 99.0f;
    const VT* w = g.destinations.data;
    const float* F = g.floatA.data;
    for (int64_t i = begin; i < end && !stopped(); ++i) {
      if (isSolid(g.voxels.data[i].flags) || !(F[i] > 0.001f && F[i] < 0.9f)) continue;
      const float strength = std::min(w[i].t, 1.0f) - threshold;
      if (!(strength > 0.0f)) continue;
      const Vec3i c = s.getVoxelCoords(i);
      // Seeded by step and cell, so the number of births in a cell does not depend on how cells
      // are shared among threads. The offsets keep the product from vanishing at coordinate 0.
      uint32_t seed = mixSeed(uint32_t(s.stats.stepCount) +
                              uint32_t(c.y + 537) * uint32_t(c.z + 331) * uint32_t(c.x + 123)) +
                      7u;
      const int births = KYXUtils::poissonRandom(&seed, p.foamBirth * 1000.0f * strength, s.dt);
      for (int k = 0; k < births; ++k) {
        // Threads append to one shared particle list, so additions go one at a time.
        Locks::lock(addLock);
        const float u1 = nextUniform(seed), u2 = nextUniform(seed), u3 = nextUniform(seed);
        const float at[3] = {float(c.x) + u3, float(c.y) + u2, float(c.z) + u1};
        const int x = int(std::floor(at[0])), y = int(std::floor(at[1])), z = int(std::floor(at[2]));
        // Rounding can carry a coordinate up into the next cell, so the cell is tested again at
        // the final position.
        if (s.isInGrid(x, y, z) && !isSolid(g.voxels.data[s.getVoxelIndex(x, y, z)].flags))
          addParticle(at, &seed, nullptr);
        Locks::unlock(addLock);
      }
    }
  }
  if (s.syncPhase() != 0) return;

  int64_t begin, end;
  // The shares are computed anew because births have changed the count; new particles get their
  // submersion here too.
  s.getThreadShare(thread, particles.count, &begin, &end);
  for (int64_t i = begin; i < end && !stopped(); ++i) {
    FoamRecord& r = particles[int(i)];
    if (!(r.flags & Record::kDead)) r.submersion = submersionAt(r.pos);
  }
  if (s.syncPhase() != 0) return;
  // Compaction moves records between the threads' shares, so one thread does it after all have
  // finished.
  if (thread <= 0) compact();
}

void FluidCoreGrid::Foam::compact() {
  int count = particles.count;
  // Going backwards means that the last record, moved into the gap, has already been checked.
  // Removing 1 and 3 from five particles leaves 0, 4, 2, so order and indices are not kept.
  for (int i = count - 1; i >= 0; --i) {
    const FoamRecord& r = particles[i];
    const float d2 = r.pos[0] * r.pos[0] + r.pos[1] * r.pos[1] + r.pos[2] * r.pos[2];
    // Written so that a NaN position fails the comparison and is removed as well.
    if (!(r.flags & Record::kDead) && d2 < kFarSq) continue;
    --count;
    particles[i] = particles[count];
  }
  if (count != particles.count) setCount(count);
}
