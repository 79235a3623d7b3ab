// Stage 15 of the FLIP step: every simulated system's particles moved through one time step by the particle
// trace, the liquid's homogenisation after its move, the air's velocities advected by themselves, and the
// splat through which splash and mist particles hand their momentum back to the voxel faces.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/flip/FlipSpinLock.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// A voxel whose six faces are all open.
constexpr uint32_t kAllFacesOpen = 0x400000;

using SpinLock = FlipSpinLock;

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

  // Interleaved in blocks, so that every job gets its share of the deep and of the busy parts of the liquid
  // while no two jobs write into the same cache lines of the channels.
  const int64_t jobs = jobCountOf(s);
  constexpr int64_t kBlock = 256;
  auto following = [jobs](int64_t i) { return (i + 1) % kBlock != 0 ? i + 1 : i + 1 + (jobs - 1) * kBlock; };
  const float dt = s.dt;
  const bool ages = holdsAges() && slots[ChAge].count >= n;
  const bool flagged = slots[ChFlag].count >= n;
  const bool velocities = slots[ChVelocity].count >= 3 * n;
  const char* name = getName();
  const int kind = getKind();
  float still[3];
  for (int64_t i = job->index * kBlock; i < n && !s.stopped(); i = following(i)) {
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
  if (job->index == 0) s.distributeRange(getCount());
  if (s.barrier() || s.stopped()) return;
  const float coupling = s.params.mistToAir;
  if (!(coupling >= 1e-12f)) return;
  const int64_t n = getCount();
  Grid3DFLIP& grid = s.flipGrid;
  const int64_t voxelCount = grid.getVoxelCount();
  if (grid.voxels.count < voxelCount || grid.halfCells.count < voxelCount || grid.vectors.count < voxelCount) return;
  if (slots[ChVelocity].count < 3 * n) return;
  const bool sized = slots[ChSize].count >= n;
  BaseVoxel* voxels = grid.voxels.data;
  Vector* weights = grid.vectors.data;
  VoxelFLIP* cells = grid.halfCells.data;
  const int64_t end = std::min(job->end, n);
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    const float* p = getPosition(i);
    bool inside = true;
    for (int a = 0; a < 3 && inside; ++a) {
      // Also false for a coordinate that is not a number.
      inside = p[a] >= 0.0f && p[a] < float(s.cellCounts[a]);
    }
    if (!inside) continue;
    int64_t c[3];
    for (int a = 0; a < 3; ++a) c[a] = std::min<int64_t>(int64_t(p[a] * 0.5f), s.voxelCounts[a] - 1);
    const int64_t o = c[0] + (c[1] + c[2] * int64_t(s.voxelCounts[1])) * s.voxelCounts[0];
    if (!(voxels[o].flags & kAllFacesOpen)) continue;
    const float size = sized ? slots[ChSize].data[i] : 1.0f;
    const float m = size * size * size * coupling;
    const float* v = slots[ChVelocity].data + 3 * i;
    float f[3];
    for (int a = 0; a < 3; ++a) f[a] = p[a] * 0.5f - float(c[a]);
    for (int a = 0; a < 3; ++a) {
      const int64_t up = s.voxelNeighbour(o, 3 + a);
      if (!(voxels[up].flags & kAllFacesOpen)) continue;
      SpinLock hold(cells[up].lock);
      (&voxels[up].vx)[a] += v[a] * f[a] * m;
      (&weights[up].x)[a] += f[a] * m;
    }
    SpinLock hold(cells[o].lock);
    for (int a = 0; a < 3; ++a) {
      (&voxels[o].vx)[a] += v[a] * (1.0f - f[a]) * m;
      (&weights[o].x)[a] += (1.0f - f[a]) * m;
    }
  }
}
