// Stage 15 of the FLIP step: every simulated system's particles moved through one time step by the particle
// trace, the liquid's homogenisation after its move, the air's velocities advected by themselves, and the
// splat through which splash and mist particles hand their momentum back to the voxel faces.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/flip/FlipQuickTrace.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// A voxel whose six faces are all open.
constexpr uint32_t kAllFacesOpen = 0x400000;

int jobCountOf(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

}  // namespace

void FluidCoreFLIP::advectParticles() {
  double mark = getTimeSeconds();
  auto lap = [&mark](const char* format) {
    const double now = getTimeSeconds();
    logMessage(0, format, now - mark);
    mark = now;
  };
  bindCellTable(&liquid);
  if (stopped()) return;
  const int64_t voxels = std::min(flipGrid.getVoxelCount(), flipGrid.floatB.count);
  for (int64_t i = 0; i < voxels; ++i) flipGrid.floatB.data[i] = 0.0f;
  lap("Advection 1: %f\n");

  lockArray.setSize(0);
  if (!resizeParticleArray(lockArray, liquid.getCount())) return;
  lap("Advection 2: %f\n");
  if ((!fullResLiquid.allocated || fullResLiquid.data == nullptr) && (loadFlags() & kWetting)) buildFullResLiquid();
  if (stopped()) return;
  lap("Advection 3: %f\n");

  for (SimParticleSystemBase* face : particleSystems) {
    if (stopped()) break;
    if (!isSimulated(face)) continue;
    const double start = getTimeSeconds();
    currentSystem = static_cast<SystemFLIPBase*>(face);
    distributeRange(face->getCount());
    run(kJobAdvect, nullptr);
    logMessage(0, "JOB_ADVECT %s: %f\n", face->getName(), getTimeSeconds() - start);
  }
  currentSystem = nullptr;
  // The particles moved: the voxel lists no longer describe them.
  boundSystem.store(nullptr);
  if (!(loadFlags() & kGridResimulation)) fullResLiquid.release();
  lap("Advection 4: %f\n");
  if (stopped()) return;

  if (params.simulateAir) {
    const int64_t n = flipGrid.getVoxelCount();
    if (!resizeGridArray(cellColour, n)) return;
    distributeRange(n);
    runMTJobProc(this, &FluidCoreFLIP::advectGridVelocityJob, nullptr);
    cellColour.freeMem();
    lap("Advection 5: %f\n");
  }
}

void FluidCoreFLIP::advectGridVelocityJob(Job* job) {
  const int64_t n = std::min({flipGrid.getVoxelCount(), flipGrid.voxels.count, cellColour.count});
  const int64_t begin = std::min(job->begin, n), end = std::min(job->end, n);
  const int64_t nx = voxelCounts[0], ny = voxelCounts[1];
  BaseVoxel* voxels = flipGrid.voxels.data;
  for (int64_t i = begin; i < end && !stopped(); ++i) {
    const int64_t x = i % nx, y = (i / nx) % ny, z = i / (nx * ny);
    float p[3] = {float(2 * x + 1), float(2 * y + 1), float(2 * z + 1)};
    float v[3] = {-voxels[i].vx, -voxels[i].vy, -voxels[i].vz};
    traceParticle(p, v, dt, liquid.getName(), liquid.getKind(), nullptr, nullptr, nullptr);
    cellColour.data[i] = sampleVelocity(p, false);
  }
  // Every job has read the old velocities before any job writes its own.
  if (barrier() || stopped()) return;
  for (int64_t i = begin; i < end; ++i) {
    voxels[i].vx = cellColour.data[i].x;
    voxels[i].vy = cellColour.data[i].y;
    voxels[i].vz = cellColour.data[i].z;
  }
}

void SystemFLIPBase::advect(Job* job) {
  FluidCoreFLIP& s = *solver;
  const float dt = s.dt;
  const int64_t n = getCount();
  const int64_t end = std::min(job->end, n);
  const bool ages = holdsAges() && slots[ChAge].count >= n;
  const bool velocities =
      (particleChannels & (1u << ChVelocity)) && slots[ChVelocity].count >= 3 * n && getKind() != kWetMap;
  const bool flagged = slots[ChFlag].count >= n;
  const char* name = getName();
  const int kind = getKind();
  float* positions = slots[ChPosition].data;
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    float age = 0.0f;
    if (ages) age = slots[ChAge].data[i] += dt;
    uint32_t* word = flagged ? getFlags(i) : nullptr;
    if (word != nullptr) *word &= ~(kTraceHit | kCollided);
    float v[3] = {0.0f, 0.0f, 0.0f};
    if (velocities) {
      const float* stored = slots[ChVelocity].data + 3 * i;
      v[0] = stored[0], v[1] = stored[1], v[2] = stored[2];
    }
    // The trace takes a particle whose values are not finite out; the step reports them.
    if (!FluidCoreFLIP::finiteVector(positions + 3 * i) || !FluidCoreFLIP::finiteVector(v)) s.raiseNaN();
    const uint32_t r = s.traceParticle(positions + 3 * i, v, dt, name, kind, nullptr, nullptr, nullptr);
    if (word != nullptr) {
      *word |= r;
      if ((r & kTraceHit) && isLostOutsideGrid(r, age, v)) *word |= kKilled;
    }
    if (velocities) {
      float* stored = slots[ChVelocity].data + 3 * i;
      stored[0] = v[0], stored[1] = v[1], stored[2] = v[2];
    }
  }
}

void SystemLiquid::advect(Job* job) {
  FluidCoreFLIP& s = *solver;
  if (resimulating() && !isResimulated()) return;
  const bool first = job->index == 0;
  double mark = FluidCoreBase::getTimeSeconds();
  auto lap = [&mark](const char* format) {
    const double now = FluidCoreBase::getTimeSeconds();
    logMessage(0, format, now - mark);
    mark = now;
  };
  const int64_t n = getCount();
  const bool velocities = slots[ChVelocity].count >= 3 * n;
  if (first) {
    s.resizeParticleArray(positionBackup, n);
    // The homogenisation that follows the move (not in a step of no time) starts from a snapshot of the moved
    // particles: each particle's entry is written as its move ends, while its values are at hand.
    s.homogenizeSnapshotTaken = s.dt != 0.0f && velocities && s.resizeParticleArray(s.homogenizeData, n) &&
                                s.resizeParticleArray(s.homogenizeDone, n);
  }
  if (s.barrier() || s.stopped()) return;
  if (positionBackup.count < n) return;
  if (first) lap("adv 1: %f\n");
  const bool snapshot = s.homogenizeSnapshotTaken;
  FluidCoreFLIP::HomogenizeData* const taken = snapshot ? s.homogenizeData.data : nullptr;
  uint8_t* const undone = snapshot ? s.homogenizeDone.data : nullptr;

  // Each particle's previous position is kept as its move starts (nothing reads the backup before the pair
  // passes): one pass over the particles instead of two.
  // Interleaved in blocks, so that every job gets its share of the deep and of the busy parts of the liquid
  // while no two jobs write into the same cache lines of the channels.
  const int64_t jobs = jobCountOf(s);
  constexpr int64_t kBlock = 256;
  auto following = [jobs](int64_t i) { return (i + 1) % kBlock != 0 ? i + 1 : i + 1 + (jobs - 1) * kBlock; };
  const float dt = s.dt;
  const bool ages = holdsAges() && slots[ChAge].count >= n;
  const bool flagged = slots[ChFlag].count >= n;
  const char* name = getName();
  const int kind = getKind();
  float still[3];
  const FlipQuickTrace quick(s);
  for (int64_t i = job->index * kBlock; i < n && !s.stopped(); i = following(i)) {
    uint32_t* word = flagged ? getFlags(i) : nullptr;
    if (word != nullptr) *word &= ~(kTraceHit | kCollided);
    float* v = still;
    if (velocities) {
      v = getVelocity(i);
    } else {
      still[0] = still[1] = still[2] = 0.0f;
    }
    float* p = slots[ChPosition].data + 3 * i;
    positionBackup.data[i] = {p[0], p[1], p[2]};
    uint32_t r = 0;
    if (!quick.move(p, v, dt)) {
      // The trace takes a particle whose values are not finite out; the step reports them.
      if (!FluidCoreFLIP::finiteVector(p) || !FluidCoreFLIP::finiteVector(v)) s.raiseNaN();
      r = s.traceParticle(p, v, dt, name, kind, nullptr, nullptr, nullptr);
    }
    if (word != nullptr) *word |= r;
    if (ages) slots[ChAge].data[i] += dt;
    if (snapshot) {
      FluidCoreFLIP::HomogenizeData& d = taken[i];
      for (int a = 0; a < 3; ++a) {
        d.position[a] = p[a];
        d.velocity[a] = v[a];
      }
      undone[i] = 0;
    }
  }
  if (s.barrier() || s.stopped()) return;
  if (first) lap("adv 2: %f\n");
  s.homogenize(job);
  if (s.barrier() || s.stopped()) return;
  if (first) {
    lap("adv 3: %f\n");
    // Emptied, not freed: the next step's backup reuses the block.
    positionBackup.setSize(0);
  }
}

void SystemFLIPBase::splatVelocityToFaces(Job* job) {
  FluidCoreFLIP& s = *solver;
  const int64_t n = getCount();
  const float coupling = s.params.mistToAir;
  const bool coupled = coupling >= 1e-12f && n < INT32_MAX;
  if (job->index == 0) {
    s.distributeRange(n);
    if (coupled) s.resizeParticleArray(s.splatEntries, n);
  }
  if (s.barrier() || s.stopped() || !coupled) return;
  Grid3DFLIP& grid = s.flipGrid;
  const int64_t voxelCount = grid.getVoxelCount();
  if (grid.voxels.count < voxelCount || grid.halfCells.count < voxelCount || grid.vectors.count < voxelCount)
    return;
  if (slots[ChVelocity].count < 3 * n || s.splatEntries.count < n) return;
  const bool sized = slots[ChSize].count >= n;
  BaseVoxel* voxels = grid.voxels.data;
  Vector* weights = grid.vectors.data;
  VoxelFLIP* cells = grid.halfCells.data;
  FluidCoreFLIP::SplatEntry* entries = s.splatEntries.data;
  const int64_t nx = s.voxelCounts[0], ny = s.voxelCounts[1];
  const int64_t jobs = jobCountOf(s);
  const int64_t vBegin = voxelCount * job->index / jobs, vEnd = voxelCount * (job->index + 1) / jobs;
  const int64_t end = std::min(job->end, n);
  // The voxel of particle i; -1 outside the grid or in a voxel with a closed face.
  auto voxelOf = [&](int64_t i, int64_t c[3]) -> int64_t {
    const float* p = getPosition(i);
    for (int a = 0; a < 3; ++a) {
      // Also false for a coordinate that is not a number.
      if (!(p[a] >= 0.0f && p[a] < float(s.cellCounts[a]))) return -1;
      c[a] = std::min<int64_t>(int64_t(p[a] * 0.5f), s.voxelCounts[a] - 1);
    }
    const int64_t o = c[0] + (c[1] + c[2] * ny) * nx;
    return (voxels[o].flags & kAllFacesOpen) ? o : -1;
  };

  // The particles are sorted by voxel, and by index within a voxel, through the voxels' lock words (free
  // while no job splats with locks): counts, their running sum, and the particles' places. Every face then
  // sums its shares in an order that neither the job count nor the timing changes, reading its particles in a
  // row.
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    int64_t c[3];
    const int64_t o = voxelOf(i, c);
    if (o >= 0) std::atomic_ref<int32_t>(cells[o].lock).fetch_add(1, std::memory_order_relaxed);
  }
  if (s.barrier() || s.stopped()) return;
  if (job->index == 0) {
    int32_t sum = 0;
    for (int64_t v = 0; v < voxelCount; ++v) {
      const int32_t count = cells[v].lock;
      cells[v].lock = sum;
      sum += count;
    }
  }
  if (s.barrier() || s.stopped()) return;
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    int64_t c[3];
    const int64_t o = voxelOf(i, c);
    if (o < 0) continue;
    const int32_t at = std::atomic_ref<int32_t>(cells[o].lock).fetch_add(1, std::memory_order_relaxed);
    FluidCoreFLIP::SplatEntry& e = entries[at];
    const float size = sized ? slots[ChSize].data[i] : 1.0f;
    e.mass = size * size * size * coupling;
    for (int a = 0; a < 3; ++a) {
      e.fraction[a] = getPosition(i)[a] * 0.5f - float(c[a]);
      e.momentum[a] = slots[ChVelocity].data[3 * i + a] * e.mass;
    }
    e.index = int32_t(i);
  }
  if (s.barrier() || s.stopped()) return;
  // Each voxel's lock word now holds the end of its particles, the start of the next voxel's.
  auto first = [&](int64_t v) { return v == 0 ? 0 : cells[v - 1].lock; };
  for (int64_t v = vBegin; v < vEnd; ++v)
    std::sort(entries + first(v), entries + cells[v].lock,
              [](const FluidCoreFLIP::SplatEntry& a, const FluidCoreFLIP::SplatEntry& b) {
                return a.index < b.index;
              });
  if (s.barrier() || s.stopped()) return;

  // Each open voxel gathers, per axis, the lower shares (1 - f) of its own particles and the upper shares f
  // of the particles of the voxel whose +axis neighbour it is.
  for (int64_t u = vBegin; u < vEnd && !s.stopped(); ++u) {
    if (!(voxels[u].flags & kAllFacesOpen)) continue;
    float* velocity = &voxels[u].vx;
    float* weight = &weights[u].x;
    for (int32_t k = first(u); k < cells[u].lock; ++k) {
      const FluidCoreFLIP::SplatEntry& e = entries[k];
      for (int a = 0; a < 3; ++a) {
        velocity[a] += e.momentum[a] * (1.0f - e.fraction[a]);
        weight[a] += e.mass * (1.0f - e.fraction[a]);
      }
    }
    for (int a = 0; a < 3; ++a) {
      const int64_t below = s.voxelNeighbour(u, a);
      const bool fromBelow = s.voxelNeighbour(below, 3 + a) == u && (voxels[below].flags & kAllFacesOpen);
      const bool fromSelf = (!fromBelow || below != u) && s.voxelNeighbour(u, 3 + a) == u;
      for (int64_t from : {fromBelow ? below : int64_t(-1), fromSelf ? u : int64_t(-1)}) {
        if (from < 0) continue;
        for (int32_t k = first(from); k < cells[from].lock; ++k) {
          const FluidCoreFLIP::SplatEntry& e = entries[k];
          velocity[a] += e.momentum[a] * e.fraction[a];
          weight[a] += e.mass * e.fraction[a];
        }
      }
    }
  }
  if (s.barrier()) return;
  for (int64_t v = vBegin; v < vEnd; ++v) cells[v].lock = 0;
}
