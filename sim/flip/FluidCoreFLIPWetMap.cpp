// The wet map's own pass (drying, re-wetting, the wet channel), the liquid given to wetting, and the wet-map
// particles that join the liquid as anchors of the viscosity.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/flip/FlipSpinLock.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/flip/FlipRandom.h"

using KYXUtils::logMessage;

namespace {

using Floats = KYXUtils::KyxArray<float, int64_t>;
using Words = SimParticleSystemBase;

// Grows an array to n elements keeping its contents whatever happens: a growth beyond the capacity goes
// through a new block, so that a failed allocation leaves the old one (an array that fails to grow in place
// is emptied).
bool growKeeping(Floats& array, int64_t n) {
  if (n <= array.capacity) return array.setSize(n);
  Floats bigger;
  if (!bigger.setSize(n, nullptr, true)) return false;
  if (array.count > 0) std::memcpy(bigger.data, array.data, sizeof(float) * size_t(array.count));
  array = std::move(bigger);
  return true;
}

}  // namespace

// Adds a copy of the wet particles behind the liquid's own, in wet-map order, with zero velocity
// and flags that prepareContacts fills in later. On failure the liquid is cut back to its own
// particles and false tells applyViscosity to give up; on success that caller must remove them
// again.
bool FluidCoreFLIP::appendWetParticlesToLiquid() {
  const int64_t own = liquid.getCount();
  // Must be set before an array grows, because removeWetParticlesFromLiquid cuts back to this
  // count.
  liquid.ownParticleCount = own;
  const int64_t wet = wetMap.getCount();
  const int64_t total = own + wet;
  Floats& positions = liquid.slots[Words::ChPosition];
  Floats& velocities = liquid.slots[Words::ChVelocity];
  Floats& viscosities = liquid.slots[Words::ChViscosity];
  Floats& flagWords = liquid.slots[Words::ChFlag];
  const bool viscous = liquid.hasChannel(Words::ChViscosity) && viscosities.count >= own;
  if (!growKeeping(positions, 3 * total) || !growKeeping(velocities, 3 * total) ||
      (viscous && !growKeeping(viscosities, total))) {
    logMessage(2, "Out of memory during viscosity calculation - wetmap allocation\n");
    removeWetParticlesFromLiquid();
    return false;
  }
  std::memset(velocities.data + 3 * own, 0, sizeof(float) * size_t(3 * wet));
  if (viscous) {
    // Without a usable viscosity channel in the wet map, its particles take params.wetDynamics
    // instead.
    const bool wetViscous =
        wetMap.hasChannel(Words::ChViscosity) && wetMap.slots[Words::ChViscosity].count >= wet;
    for (int64_t i = 0; i < wet; ++i)
      viscosities.data[own + i] = wetViscous ? wetMap.slots[Words::ChViscosity].data[i] : params.wetDynamics;
  }
  // The voxel lists no longer cover the liquid's particles.
  boundSystem.store(nullptr);
  if (wet > 0) std::memcpy(positions.data + 3 * own, wetMap.getPosition(0), sizeof(float) * size_t(3 * wet));
  // A short flag array would leave the appended particles in the liquid with no flags: they leave again.
  if (!growKeeping(flagWords, total)) {
    removeWetParticlesFromLiquid();
    return false;
  }
  std::memset(flagWords.data + own, 0, sizeof(float) * size_t(wet));
  return true;
}

// Cuts the four arrays back to ownParticleCount and never lengthens one, so it can also undo an
// append that failed halfway. With 100 own and 20 wet particles, positions shrink from 360 floats
// to 300 and flags from 120 to 100. Liquid particles created after the append would be lost too.
void FluidCoreFLIP::removeWetParticlesFromLiquid() {
  const int64_t own = liquid.ownParticleCount;
  const int channels[4] = {Words::ChPosition, Words::ChVelocity, Words::ChFlag, Words::ChViscosity};
  const int64_t arity[4] = {3, 3, 1, 1};
  for (int k = 0; k < 4; ++k) {
    Floats& array = liquid.slots[channels[k]];
    if (array.count > arity[k] * own) array.setSize(arity[k] * own);
  }
}

// Charges amount to a single particle: the nearest of at most 20 gathered that is not killed.
// ChDensity holds its running share, and at 1 the particle is killed; with an amount of 0.25 and a
// share starting at 0, the fourth call does it. False means nothing was taken, also when lockArray
// does not cover the liquid.
bool FluidCoreFLIP::absorbLiquid(const float* point, float amount) {
  constexpr int kCapacity = 20;
  int64_t found[kCapacity];
  const int64_t n = gatherParticlesNear(point, found, kCapacity, true, 1.0f);
  if (n <= 0) return false;
  float distance[kCapacity];
  int order[kCapacity];
  for (int64_t k = 0; k < n; ++k) {
    const float* q = liquid.getPosition(found[k]);
    const float dx = q[0] - point[0], dy = q[1] - point[1], dz = q[2] - point[2];
    distance[k] = dx * dx + dy * dy + dz * dz;
    order[k] = int(k);
  }
  // Equal distances keep the gathered order, so the choice does not depend on the sort.
  std::stable_sort(order, order + n, [&](int a, int b) { return distance[a] < distance[b]; });
  Floats& shares = liquid.slots[Words::ChDensity];
  const int64_t count = liquid.getCount();
  if (!liquid.hasChannel(Words::ChDensity) || shares.count < count || lockArray.count < count) return false;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = found[order[k]];
    // Several updateParticles jobs can reach the same particle at once, so the killed test and the
    // addition happen under its lock.
    FlipSpinLock lock(lockArray.data[i]);
    uint32_t* flags = liquid.getFlags(i);
    if (*flags & SystemFLIPBase::kKilled) continue;
    shares.data[i] += amount;
    if (shares.data[i] >= 1.0f) *flags |= SystemFLIPBase::kKilled;
    return true;
  }
  return false;
}

// All jobs run this together. Job 0 prepares the shared wet channel, locks and birth lists, then
// every job updates its particles, sums its slab and searches for births, and job 0 alone adds the
// new particles. The barriers keep these phases apart, so each job must reach them in the same
// order.
void SystemWetMap::step(KYXUtils::Job* job) {
  if (!isActive() || solver->dt == 0.0f) return;
  const bool absorbing = solver->params.liquidToWet > 1e-5f && !resimulating();
  if (job->index == 0) {
    // The box starts at 0 on each axis, and sumIntoWetChannel's cell index depends on that, as it
    // subtracts no origin.
    const int box[6] = {0, 0, 0, solver->cellCounts[0], solver->cellCounts[1], solver->cellCounts[2]};
    const float transform[12] = {};
    wetChannel.release();
    if (!wetChannel.allocate(box, transform)) {
      solver->outOfMemoryStop(false);
    } else {
      if (float* values = wetChannel.getDenseData())
        std::fill(values, values + wetChannel.getVoxelCount(), 0.0f);
      if (absorbing && solver->resizeParticleArray(solver->lockArray, solver->liquid.getCount()))
        std::fill(solver->lockArray.data, solver->lockArray.data + solver->lockArray.count, 0);
      const KYXUtils::JobSet* set = static_cast<KYXUtils::KyxParallel*>(solver)->jobSet;
      births.freeMem();
      solver->resizeParticleArray(births, set != nullptr && set->count > 0 ? set->count : 1);
    }
  }
  if (solver->barrier() || solver->stopped()) return;
  updateParticles(job);
  if (solver->barrier() || solver->stopped()) return;
  // Each job sums into its own slab of z layers, every cell in particle order, so the sums do not depend
  // on timing.
  const int32_t layers = solver->cellCounts[2];
  const KYXUtils::JobSet* set = static_cast<KYXUtils::KyxParallel*>(solver)->jobSet;
  const int jobs = set != nullptr && set->count > 0 ? set->count : 1;
  // The bounds meet without gap or overlap: 10 layers over 4 jobs give 0-2, 2-5, 5-7 and 7-10,
  // each upper bound excluded.
  sumIntoWetChannel(int64_t(layers) * job->index / jobs, int64_t(layers) * (job->index + 1) / jobs);
  if (solver->barrier() || solver->stopped()) return;
  if (job->index < births.count) findBirths(job, births.data[job->index]);
  if (solver->barrier() || solver->stopped()) return;
  if (job->index == 0) {
    makeBirths(absorbing);
    births.freeMem();
    wetChannel.release();
  }
}

void SystemWetMap::findBirths(KYXUtils::Job* job, KYXUtils::KyxArray<Birth, int64_t>& out) {
  FluidCoreFLIP& s = *solver;
  out.setSize(0);
  const KYXUtils::JobSet* set = static_cast<KYXUtils::KyxParallel&>(s).jobSet;
  const int64_t jobs = set != nullptr && set->count > 0 ? set->count : 1;
  const int64_t nx = s.voxelCounts[0], ny = s.voxelCounts[1];
  const int64_t voxels = std::min(s.flipGrid.getVoxelCount(), s.flipGrid.voxels.count);
  const GridChannelProxy<float>& liquidCells = s.fullResLiquid;
  const int32_t* box = liquidCells.box;
  const bool held = liquidCells.allocated && liquidCells.data != nullptr;
  const uint32_t step = uint32_t(s.stats.stepCount);
  // Striding by the job count keeps each list ascending by voxel, which makeBirths needs for its
  // merge.
  for (int64_t v = job->index; v < voxels && held; v += jobs) {
    if (s.stopped()) return;
    const uint32_t word = s.flipGrid.voxels.data[v].flags;
    if ((word & FluidCoreFLIP::kSolidCountMask) || !(word & FluidCoreFLIP::kBodySurfaceVoxel)) continue;
    uint32_t e = step + uint32_t(v);
    // Seeding from step and voxel makes the draws independent of which job handles the voxel.
    uint32_t seed = FlipRandom::hash(e);
    const int64_t x = v % nx, y = (v / nx) % ny, z = v / (nx * ny);
    for (int k = 0; k < 8; ++k) {
      int32_t cell[3] = {int32_t(2 * x + (k & 1)), int32_t(2 * y + ((k >> 1) & 1)), int32_t(2 * z + ((k >> 2) & 1))};
      bool inBox = true;
      for (int a = 0; a < 3; ++a) {
        // With an odd cell count the last voxel's second cell lies outside and is clamped onto the
        // first: at x = 3 and 7 cells, 6 and 7 both become 6.
        cell[a] = std::clamp(cell[a], 0, std::max(s.cellCounts[a] - 1, 0));
        inBox = inBox && cell[a] >= box[a] && cell[a] < box[a + 3];
      }
      if (!inBox || !(liquidCells.getValueAt(cell[0], cell[1], cell[2]) >= 0.01f)) continue;
      Birth b;
      b.voxel = v;
      if (!s.findWetPoint(cell, &seed, 0.5f, &wetChannel, b.point, &b.body, &b.face, &b.baryU, &b.baryV)) continue;
      b.viscosity = s.sampleViscosity(b.point);
      // A list that cannot grow loses the births of this pass.
      if (!out.append(b)) return;
    }
  }
}

void SystemWetMap::makeBirths(bool absorbing) {
  FluidCoreFLIP& s = *solver;
  const float amount = s.params.liquidToWet;
  KYXUtils::KyxArray<int64_t, int> cursor;
  if (!cursor.setSize(births.count)) return;
  std::fill(cursor.data, cursor.data + cursor.count, 0);
  // Each job's list is ascending by voxel: merged, the births come in voxel order whatever the job count.
  for (;;) {
    int from = -1;
    for (int j = 0; j < births.count; ++j) {
      if (cursor.data[j] >= births.data[j].count) continue;
      // With voxels 0 and 4 in one list and 1 and 3 in the other, the order is 0, 1, 3, 4.
      if (from < 0 || births.data[j].data[cursor.data[j]].voxel < births.data[from].data[cursor.data[from]].voxel)
        from = j;
    }
    if (from < 0 || s.stopped()) return;
    const Birth& b = births.data[from].data[cursor.data[from]++];
    // The liquid pays first, and a birth that finds no liquid to take is dropped.
    if (absorbing && !s.absorbLiquid(b.point, amount)) continue;
    if (addWetParticle(b.point, b.body, b.face, b.baryU, b.baryV, b.viscosity, nullptr) < 0) {
      s.outOfMemoryStop(true);
      return;
    }
  }
}

void SystemWetMap::updateParticles(KYXUtils::Job* job) {
  const float dt = solver->dt;
  if (dt == 0.0f) return;
  // Wetness lost per step: with params.drying = 2 and dt = 0.25 it is 0.125, so a full particle
  // out of the liquid is killed at the eighth step, the first to leave less than one step's loss.
  const float drying = dt / solver->params.drying;
  const bool absorbing = solver->params.liquidToWet > 1e-5f && !resimulating();
  const bool shared = solver->liquid.hasChannel(Words::ChDensity);
  const int64_t end = std::min<int64_t>(job->end, getCount());
  float* wetness = slots[Words::ChSize].data;
  if (slots[Words::ChSize].count < getCount()) return;
  for (int64_t i = job->begin; i < end && !solver->stopped(); ++i) {
    const float* p = getPosition(i);
    float& w = wetness[i];
    if (solver->sampleLiquid(p) <= 0.5f) {
      w -= drying;
      if (w < drying) {
        w = std::max(w, 0.0f);
        *getFlags(i) |= kKilled;
      }
    } else if (!shared) {
      w = 1.0f;
    } else if (w < 1.0f && absorbing && solver->absorbLiquid(p, (1.0f - w) * solver->params.liquidToWet)) {
      // Only the missing part was charged: at wetness 0.75 and liquidToWet 0.5 that is 0.125. If
      // no particle could pay, the wetness stays as it was.
      w = 1.0f;
    }
  }
}

// Each job walks all particles but writes only corners whose layer is in its slab, so no two jobs
// touch the same cell and no locks are needed.
void SystemWetMap::sumIntoWetChannel(int64_t zBegin, int64_t zEnd) {
  float* values = wetChannel.getDenseData();
  if (values == nullptr || wetChannel.data == nullptr) return;
  const int32_t* b = wetChannel.box;
  const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
  const int64_t base = wetChannel.data->baseOffset;
  const int64_t n = getCount();
  for (int64_t i = 0; i < n; ++i) {
    const float* p = getPosition(i);
    int64_t c0[3];
    float t[3];
    bool finite = true;
    for (int a = 0; a < 3; ++a) {
      finite = finite && std::isfinite(p[a]);
      const float f = std::floor(p[a]);
      // From -1 the upper corner is cell 0, and the clamp below moves the lower one there too, so
      // points before the grid still give their whole weight to its edge.
      c0[a] = finite ? int64_t(std::clamp(f, -1.0f, 1e9f)) : 0;
      t[a] = finite ? p[a] - f : 0.0f;
    }
    if (!finite) continue;
    for (int k = 0; k < 8; ++k) {
      int64_t c[3];
      float w = 1.0f;
      for (int a = 0; a < 3; ++a) {
        const int bit = (k >> a) & 1;
        c[a] = std::clamp<int64_t>(c0[a] + bit, b[a], b[a + 3] - 1);
        w *= bit ? t[a] : 1.0f - t[a];
      }
      if (c[2] >= zBegin && c[2] < zEnd) values[base + (c[2] * sy + c[1]) * sx + c[0]] += w;
    }
  }
}
