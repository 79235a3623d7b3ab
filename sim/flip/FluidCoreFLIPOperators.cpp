// The operator passes of the FLIP solver: forces, turbulence and the other operators on the particles of the
// simulated systems, on the air's voxel velocities, and on the voxels of their domain boxes. They run on
// simulation thread 0, which holds every selected operator's lock while the jobs call it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kyxutils/Log.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using LmUtils::Vector;

namespace {

// Each pass picks the enabled operators whose pass mask fits, packs them with the channels or box
// they need into an OperatorRun, publishes it through currentArgument and runs a job over an index
// range. The particle pass makes one run per system and then a single run for the air, while the
// domain pass makes one run per operator because each has its own box. Jobs only read the run,
// which lives on the caller's stack together with the lock guard, so both must outlast
// runMTJobProc. The order is select, lock, publish, set the range, run, clear the pointer.
constexpr int kParticleChannelCount = 18;
constexpr int kGridChannelCount = 26;
// Channel k starts at values[4 * k], and the same stride is passed to applyToParticle, so the two
// must change together.
constexpr int kSlotFloats = 4;

// The work of one run of an operator job, handed over through currentArgument.
struct OperatorRun {
  std::vector<FluidCoreOperator*> ops;
  // Null in the air and domain passes, whose jobs work on voxels and never read it.
  SimParticleSystemBase* system = nullptr;
  bool gravity = false;
  // Bit k asks for channel k. The job fills only the requested channels, and the others stay zero.
  uint32_t channels = 0;
  // The domain pass: the box's lower corner (FLIP voxels) and its width, height and depth.
  int32_t lower[3] = {0, 0, 0};
  int32_t extent[3] = {0, 0, 0};
};

bool usable(FluidCoreOperator* op) {
  return op != nullptr && op->isEnabled() && op->active;
}

// Holds the locks of the selected operators; leaves exactly what it entered.
class OperatorLocks {
 public:
  // The list is kept by reference, so it must not change while the guard lives, or the destructor
  // would leave other locks than were entered.
  explicit OperatorLocks(const std::vector<FluidCoreOperator*>& opsArg) : ops(opsArg) {
    for (FluidCoreOperator* op : ops) op->lock.enter();
  }
  ~OperatorLocks() {
    for (FluidCoreOperator* op : ops) op->lock.leave();
  }
  OperatorLocks(const OperatorLocks&) = delete;
  OperatorLocks& operator=(const OperatorLocks&) = delete;

 private:
  const std::vector<FluidCoreOperator*>& ops;
};

}  // namespace

// The mode is a bit tested against each operator's pass mask. Only the force pass can add gravity,
// and during a grid resimulation the air part is skipped.
void FluidCoreFLIP::applyOperatorsToParticles(int mode) {
  clearOperatorFlags();
  const bool resimulating = (loadFlags() & kGridResimulation) != 0;
  OperatorRun work;
  for (SimParticleSystemBase* system : particleSystems) {
    if (stopped()) return;
    if (system == nullptr || !system->isActive() || (resimulating && !system->isResimulated())) continue;
    work.ops.clear();
    for (FluidCoreOperator* op : operators) {
      if (op != nullptr && (op->getPassMask() & mode) && usable(op) && op->affectsParticleSystem(system))
        work.ops.push_back(op);
    }
    work.system = system;
    // Gravity goes to the liquid alone, so the liquid gets a run even when no operator is selected
    // for it.
    work.gravity = mode == FluidCoreOperator::kForcePass && (loadFlags() & kGravity) != 0 &&
                   system == static_cast<SimParticleSystemBase*>(&liquid);
    if (!work.gravity && work.ops.empty()) continue;
    work.channels = 0;
    for (FluidCoreOperator* op : work.ops) work.channels |= uint32_t(op->getParticleChannelMask());
    // Keeps bits 0 to 17, the channels that have a slot in the job's value array.
    work.channels &= (1u << kParticleChannelCount) - 1;
    // Declared inside the loop body, so the locks are left before the next system clears work.ops.
    OperatorLocks locks(work.ops);
    currentArgument = &work;
    distributeRange(system->getCount());
    runMTJobProc(this, &FluidCoreFLIP::operatorParticleJob, nullptr);
    currentArgument = nullptr;
  }
  if (stopped() || !params.simulateAir || resimulating || !flipGrid.isAllocated()) return;

  work.ops.clear();
  for (FluidCoreOperator* op : operators) {
    if (op == nullptr || !(op->getPassMask() & mode) || !usable(op)) continue;
    // The air has no particle system to ask about, so an operator opts in by listing the name
    // "air". The break keeps a repeated name from applying it twice.
    for (const KYXUtils::KyxString& name : op->particleSystemNames) {
      if (strcmp(name.c_str(), "air") == 0) {
        work.ops.push_back(op);
        break;
      }
    }
  }
  if (work.ops.empty()) return;
  work.system = nullptr;
  work.gravity = false;
  work.channels = 0;
  for (FluidCoreOperator* op : work.ops) work.channels |= uint32_t(op->getGridChannelMask());
  // Only velocity channels are read for the air. An operator that asks for another channel finds
  // zero there.
  work.channels &= kVelocityChannels;
  OperatorLocks locks(work.ops);
  currentArgument = &work;
  distributeRange(flipGrid.getVoxelCount());
  runMTJobProc(this, &FluidCoreFLIP::operatorAirJob, nullptr);
  currentArgument = nullptr;
}

void FluidCoreFLIP::operatorParticleJob(Job* job) {
  const OperatorRun& work = *static_cast<const OperatorRun*>(currentArgument);
  SimParticleSystemBase* system = work.system;
  const int64_t end = std::min<int64_t>(job->end, system->getCount());
  float* velocities = nullptr;
  // The slot must hold three floats for every particle up to end. If it is shorter, this job adds
  // no gravity.
  if (work.gravity && liquid.slots[SimParticleSystemBase::ChVelocity].count >= 3 * end)
    velocities = liquid.slots[SimParticleSystemBase::ChVelocity].data;
  // Cells per second gained in one step.
  const float scale = params.cellSize > 0.0f ? dt / params.cellSize : 0.0f;
  // With dt 0.01 and cellSize 0.1 the scale is 0.1, so a gravity of -9.81 adds -0.981 cells per
  // second each step.
  const Vector g = {params.gravity.x * scale, params.gravity.y * scale, params.gravity.z * scale};
  uint32_t read = 0;
  for (int k = 0; k < kParticleChannelCount; ++k) {
    // Settled once per job, so the particle loop never asks for a channel the system doesn't have.
    if ((work.channels & (1u << k)) && system->hasChannel(k)) read |= 1u << k;
  }
  alignas(16) float values[kParticleChannelCount * kSlotFloats] = {};
  for (int64_t j = job->begin; j < end && !stopped(); ++j) {
    if (velocities != nullptr) {
      velocities[3 * j] += g.x;
      velocities[3 * j + 1] += g.y;
      velocities[3 * j + 2] += g.z;
    }
    // A run made for gravity alone has no operators and needs no channel values.
    if (work.ops.empty()) continue;
    for (int k = 0; k < kParticleChannelCount; ++k) {
      if (read & (1u << k)) system->getChannelValue(uint32_t(j), k, &values[k * kSlotFloats]);
    }
    for (FluidCoreOperator* op : work.ops)
      op->applyToParticle(this, system, uint32_t(j), values, kSlotFloats, 1.0f, job->index);
  }
}

void FluidCoreFLIP::operatorAirJob(Job* job) {
  const OperatorRun& work = *static_cast<const OperatorRun*>(currentArgument);
  const int64_t end = std::min<int64_t>(job->end, flipGrid.getVoxelCount());
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const int64_t nx = voxelCounts[0], ny = voxelCounts[1];
  float values[kGridChannelCount] = {};
  for (int64_t i = job->begin; i < end && !stopped(); ++i) {
    if (voxels[i].flags & kSolidCountMask) continue;
    // Turns the voxel index into the voxel's lowest cell, at two cells per voxel side. With nx 10
    // and ny 5, index 73 is voxel (3, 2, 1) and cell (6, 4, 2).
    const int32_t c[3] = {int32_t(2 * (i % nx)), int32_t(2 * ((i / nx) % ny)), int32_t(2 * (i / (nx * ny)))};
    if (c[0] >= cellCounts[0] || c[1] >= cellCounts[1] || c[2] >= cellCounts[2]) continue;
    const int64_t cell = getVoxelIndex(c[0], c[1], c[2]);
    for (int k = 0; k < kGridChannelCount; ++k) {
      if (work.channels & (1u << k)) getVoxelChannel(cell, k, &values[k]);
    }
    const Vector position = {float(c[0]), float(c[1]), float(c[2])};
    for (FluidCoreOperator* op : work.ops) op->applyToVoxel(this, position, cell, values, 1.0f, job->index);
  }
}

// Locks all selected operators for the whole pass, although they run one after another, each over
// its own box.
void FluidCoreFLIP::applyOperatorsInDomains() {
  clearOperatorFlags();
  if (!flipGrid.isAllocated()) return;
  std::vector<FluidCoreOperator*> selected;
  for (FluidCoreOperator* op : operators) {
    if (op != nullptr && (op->getPassMask() & FluidCoreOperator::kCellPass) && usable(op)) selected.push_back(op);
  }
  OperatorLocks locks(selected);
  OperatorRun work;
  for (FluidCoreOperator* op : selected) {
    if (stopped()) return;
    const VoxelBox box = op->getDomainBox();
    const int32_t lo[3] = {box.pmin.x, box.pmin.y, box.pmin.z};
    const int32_t hi[3] = {box.pmax.x, box.pmax.y, box.pmax.z};
    bool empty = false;
    int64_t voxels = 1;
    for (int a = 0; a < 3; ++a) {
      if (lo[a] >= hi[a]) empty = true;
      // The box is in cells; the last voxel layer stays outside, as the upper bound is exclusive.
      const int32_t top = voxelCounts[a] - 1;
      // Halving turns cells into voxels. With 50 voxels, a box from cell 10 to 31 becomes voxels 5
      // to 14, an extent of 10. A box wholly beyond the grid clamps to 49 at both ends and gets
      // extent 0.
      const int32_t l = std::clamp(lo[a] / 2, 0, top);
      const int32_t h = std::clamp(hi[a] / 2, 0, top);
      work.lower[a] = l;
      work.extent[a] = std::max(h - l, 0);
      voxels *= work.extent[a];
    }
    if (empty || voxels == 0) {
      KYXUtils::logMessage(0, "Operator domain is outside of the grid\n");
      continue;
    }
    // The domain job takes only the front operator, so the list must hold exactly this one.
    work.ops.assign(1, op);
    currentArgument = &work;
    distributeRange(voxels);
    runMTJobProc(this, &FluidCoreFLIP::operatorDomainJob, nullptr);
    currentArgument = nullptr;
  }
}

void FluidCoreFLIP::operatorDomainJob(Job* job) {
  const OperatorRun& work = *static_cast<const OperatorRun*>(currentArgument);
  FluidCoreOperator* op = work.ops.front();
  const int64_t w = work.extent[0], h = work.extent[1];
  const int64_t end = std::min<int64_t>(job->end, w * h * work.extent[2]);
  const BaseVoxel* voxels = flipGrid.voxels.data;
  for (int64_t i = job->begin; i < end && !stopped(); ++i) {
    // The index counts through the box, x fastest, and so wraps at the box's own width and height.
    // The voxel index below uses the grid's counts instead.
    const int32_t x = work.lower[0] + int32_t(i % w);
    const int32_t y = work.lower[1] + int32_t((i / w) % h);
    const int32_t z = work.lower[2] + int32_t(i / (w * h));
    const int64_t v = x + (y + int64_t(z) * voxelCounts[1]) * voxelCounts[0];
    if (voxels[v].flags & kSolidCountMask) continue;
    const int64_t cell = getVoxelIndex(2 * x, 2 * y, 2 * z);
    op->applyToCell(this, dt, cell, Vector{float(2 * x), float(2 * y), float(2 * z)}, job->index);
  }
}
