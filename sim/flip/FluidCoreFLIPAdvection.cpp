// Stage 15 of the FLIP step: every simulated system's particles moved through one time step by the particle
// trace, the liquid's homogenisation after its move, the air's velocities advected by themselves, and the
// splat through which splash and mist particles hand their momentum back to the voxel faces.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "kyxutils/Log.h"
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
  if (first) s.resizeParticleArray(positionBackup, n);
  if (s.barrier() || s.stopped()) return;
  if (positionBackup.count < n) return;

  const int64_t end = std::min(job->end, n);
  for (int64_t i = job->begin; i < end; ++i) {
    const float* p = getPosition(i);
    positionBackup.data[i] = {p[0], p[1], p[2]};
  }
  if (s.barrier() || s.stopped()) return;
  if (first) lap("adv 1: %f\n");

  // Interleaved, so that every job gets its share of the deep and of the busy parts of the liquid.
  const int64_t jobs = jobCountOf(s);
  const float dt = s.dt;
  const bool ages = holdsAges() && slots[ChAge].count >= n;
  const bool flagged = slots[ChFlag].count >= n;
  const bool velocities = slots[ChVelocity].count >= 3 * n;
  const char* name = getName();
  const int kind = getKind();
  float still[3];
  for (int64_t i = job->index; i < n && !s.stopped(); i += jobs) {
    uint32_t* word = flagged ? getFlags(i) : nullptr;
    if (word != nullptr) *word &= ~(kTraceHit | kCollided);
    float* v = still;
    if (velocities) {
      v = getVelocity(i);
    } else {
      still[0] = still[1] = still[2] = 0.0f;
    }
    const uint32_t r = s.traceParticle(slots[ChPosition].data + 3 * i, v, dt, name, kind, nullptr, nullptr, nullptr);
    if (word != nullptr) *word |= r;
    if (ages) slots[ChAge].data[i] += dt;
  }
  if (s.barrier() || s.stopped()) return;
  if (first) lap("adv 2: %f\n");
  s.homogenize(job);
  if (s.barrier() || s.stopped()) return;
  if (first) {
    lap("adv 3: %f\n");
    positionBackup.freeMem();
  }
}

void SystemFLIPBase::splatVelocityToFaces(Job* job) {
  FluidCoreFLIP& s = *solver;
  const int64_t n = getCount();
  const float coupling = s.params.mistToAir;
  const bool coupled = coupling >= 1e-12f && n < INT32_MAX;
  if (job->index == 0) {
    s.distributeRange(n);
    if (coupled) s.resizeParticleArray(s.splatLinks, n);
  }
  if (s.barrier() || s.stopped() || !coupled) return;
  Grid3DFLIP& grid = s.flipGrid;
  const int64_t voxelCount = grid.getVoxelCount();
  if (grid.voxels.count < voxelCount || grid.halfCells.count < voxelCount || grid.vectors.count < voxelCount) return;
  if (slots[ChVelocity].count < 3 * n || s.splatLinks.count < n) return;
  const bool sized = slots[ChSize].count >= n;
  BaseVoxel* voxels = grid.voxels.data;
  Vector* weights = grid.vectors.data;
  VoxelFLIP* cells = grid.halfCells.data;
  int32_t* links = s.splatLinks.data;
  const int64_t nx = s.voxelCounts[0], ny = s.voxelCounts[1];
  // The voxel of particle i, or -1 when it lies outside the grid or in a voxel with a closed face.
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

  // The particles are listed per voxel (the heads in the voxels' lock words, which are free while no job
  // splats with locks) and each voxel's list is put in index order, so that every face sums its shares in an
  // order that neither the job count nor the timing changes.
  const int64_t end = std::min(job->end, n);
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    int64_t c[3];
    const int64_t o = voxelOf(i, c);
    if (o < 0) continue;
    links[i] = std::atomic_ref<int32_t>(cells[o].lock).exchange(int32_t(i + 1), std::memory_order_relaxed);
  }
  if (s.barrier() || s.stopped()) return;
  const int64_t jobs = jobCountOf(s);
  const int64_t vBegin = voxelCount * job->index / jobs, vEnd = voxelCount * (job->index + 1) / jobs;
  for (int64_t v = vBegin; v < vEnd; ++v) {
    // Insertion into a list in descending index order.
    int32_t sorted = 0;
    for (int32_t h = cells[v].lock; h != 0;) {
      const int32_t next = links[h - 1];
      int32_t* at = &sorted;
      while (*at != 0 && *at > h) at = &links[*at - 1];
      links[h - 1] = *at;
      *at = h;
      h = next;
    }
    cells[v].lock = sorted;
  }
  if (s.barrier() || s.stopped()) return;

  // Each open voxel gathers, per axis, the lower shares (1 - f) of its own particles and the upper shares f of
  // the particles of the voxel whose +axis neighbour it is.
  for (int64_t u = vBegin; u < vEnd && !s.stopped(); ++u) {
    if (!(voxels[u].flags & kAllFacesOpen)) continue;
    for (int a = 0; a < 3; ++a) {
      float& velocity = (&voxels[u].vx)[a];
      float& weight = (&weights[u].x)[a];
      auto add = [&](int64_t from, bool upper) {
        for (int32_t h = cells[from].lock; h != 0; h = links[h - 1]) {
          const int64_t i = h - 1;
          int64_t c[3];
          voxelOf(i, c);
          const float f = getPosition(i)[a] * 0.5f - float(c[a]);
          const float share = upper ? f : 1.0f - f;
          const float size = sized ? slots[ChSize].data[i] : 1.0f;
          const float m = size * size * size * coupling;
          velocity += slots[ChVelocity].data[3 * i + a] * share * m;
          weight += share * m;
        }
      };
      add(u, false);
      const int64_t below = s.voxelNeighbour(u, a);
      if (s.voxelNeighbour(below, 3 + a) == u && (voxels[below].flags & kAllFacesOpen)) add(below, true);
      if (below != u && s.voxelNeighbour(u, 3 + a) == u) add(u, true);
    }
  }
  if (s.barrier()) return;
  for (int64_t v = vBegin; v < vEnd; ++v) cells[v].lock = 0;
}
