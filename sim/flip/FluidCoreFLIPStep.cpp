// The FLIP solver's thread body, its step and the stages of the step that belong to the solver itself, and
// the job procedure of its parallel part.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/flip/FlipRandom.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// Scene-body flag: moved by the active-body solver.
constexpr uint32_t kMovedByActiveBodies = 0x40000;
// Faces of the boundary-contact code: 0 .. 5, 15 none or served.
constexpr uint32_t kServedFace = 0xF;
// What the user is told when the particles' values turned infinite or not a number.
constexpr const char* kNumericalErrors =
    "The simulation stopped because of numerical errors: the particles' positions or velocities are no "
    "longer numbers. The frame was not saved.";

// simThread, step and resimStep all take the step count from here, so dt and the frame-start test
// rest on the same clamped number.
int stepsPerFrame(const FluidCoreParams& params) {
  return std::clamp(params.stepsPerFrame, FluidCoreParams::kMinStepsPerFrame,
                    FluidCoreParams::kMaxStepsPerFrame);
}

// p x rows 0 .. 2 + row 3 of a 3 x 4 block in the host's row layout.
Vector motionAt(const float* m, float x, float y, float z) {
  return {x * m[0] + y * m[3] + z * m[6] + m[9], x * m[1] + y * m[4] + z * m[7] + m[10],
          x * m[2] + y * m[5] + z * m[8] + m[11]};
}

}  // namespace

Vector FluidCoreFLIP::gridMotionVelocityAt(float x, float y, float z) const {
  return motionAt(gridMotion[1], x, y, z);
}

// Reads the other motion block than gridMotionVelocityAt and scales the result by the inertia
// multiplier; refillOceanJob gives it to new particles as their velocity.
Vector FluidCoreFLIP::frameVelocityAt(float x, float y, float z) const {
  const Vector v = motionAt(gridMotion[0], x, y, z);
  const float s = params.inertiaMultiplier;
  return {v.x * s, v.y * s, v.z * s};
}

// In a resimulation an active system takes part only if it is marked as resimulated; otherwise
// being active is enough. A null system counts as not simulated, so callers may cast after this
// test.
bool FluidCoreFLIP::isSimulated(SimParticleSystemBase* system) {
  if (system == nullptr || !system->isActive()) return false;
  return !(loadFlags() & kGridResimulation) || system->isResimulated();
}

// Only thread 0 runs the solver and the others return at once; the parallel work goes through the
// jobs made here. The set-up comes first, then steps run until a stop is raised.
void FluidCoreFLIP::simThread(int t) {
  if (t != 0) return;
  // The synchroniser's thread routine counts this body in and out.
  logMessage(0, "sim thread %d started\n", t);

  if (gravityAxis < 0) {
    const float g[3] = {std::fabs(params.gravity.x), std::fabs(params.gravity.y),
                        std::fabs(params.gravity.z)};
    // Picks the axis with the largest gravity component by size: (0, 0, -9.8) gives 2. The
    // comparisons are strict, so a tie goes to the lower axis and zero gravity gives 0.
    int axis = g[1] > g[0] ? 1 : 0;
    if (g[2] > g[axis]) axis = 2;
    gravityAxis = axis;
  }
  stepFlags &= ~(kMissingChannelShown | kCascadeSamplesShown);
  createJobs(nullptr, simulationThreads(), synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
             synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
  // step() sets dt only after its emission, so the first step's emission needs this value.
  dt = params.frameDuration / float(stepsPerFrame(params));

  if (containerWalls != nullptr) {
    LmUtils::Transform identity = {};
    identity.matrix.col[0].x = identity.matrix.col[1].y = identity.matrix.col[2].z = 1.0f;
    addRigidBody(containerWalls, &identity, &identity);
  }

  // A restored state already stands at the end of a frame. The clock is set there, the main thread
  // gets its turn, and only then does the frame end move on by one frame. kRestored stays set,
  // because the first step still has to see it.
  if (loadFlags() & kRestored) {
    stats.simTime = stats.frameEndTime;
    sceneInteraction();
    if (synchronizer != nullptr) synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewFrame);
    stats.frameEndTime += params.frameDuration;
    for (CoreRigidBody* body : rigidBodies) {
      if (body != nullptr && body->sceneBody != nullptr && (body->sceneBody->flags & kMovedByActiveBodies))
        body->estimateVelocitiesFromKeys();
    }
  }

  // Previous positions start equal to the present ones, so the first velocities worked out in
  // endFrame measure movement from here. The counts are in floats, not particles, so the copy
  // needs no factor of 3.
  if (wetMap.hasChannel(SimParticleSystemBase::ChPreviousPos) &&
      wetMap.slots[SimParticleSystemBase::ChPreviousPos].count == wetMap.slots[0].count)
    memcpy(wetMap.slots[SimParticleSystemBase::ChPreviousPos].data, wetMap.slots[0].data,
           sizeof(float) * size_t(wetMap.slots[0].count));

  if (loadFlags() & kGridResimulation) {
    if (synchronizer != nullptr) {
      const bool splashes = (loadFlags() & kSplashes) != 0;
      if (params.resimulateSplashes && splashes && params.splashAffectsLiquid > 0.0f)
        synchronizer->reportMessage(
            "Splashes cannot affect the liquid in resimulation mode: the option to affect the liquid is "
            "ignored.",
            SimThreadSynchronizer::kMessageWarning, nullptr, nullptr, nullptr);
      if (params.resimulateSplashes && splashes && params.splashFreeFall > 0.0f)
        synchronizer->reportMessage(
            "Splashes cannot be born by free fall in resimulation mode: the free-fall birth is ignored.",
            SimThreadSynchronizer::kMessageWarning, nullptr, nullptr, nullptr);
      if (params.resimulateWetMap && (loadFlags() & kWetting) && params.liquidToWet > 1e-6f)
        synchronizer->reportMessage(
            "Wetting cannot change the liquid in resimulation mode: the option to consume the liquid is "
            "ignored.",
            SimThreadSynchronizer::kMessageWarning, nullptr, nullptr, nullptr);
    }
    // resimStep leaves this flag as it is on a restored step, so it has to be set before the loop.
    stepFlags |= kFrameStartStep;
    while (!stopped()) resimStep();
  } else {
    while (!stopped()) step();
  }
  logMessage(0, "exit sim thread %d\n", t);
}

// Returns true when the run has to end. The steps then return at once, which leaves the rest of
// the step undone and the simulation time where it was.
bool FluidCoreFLIP::closeStage(int stage) {
  endPhase(stage);
  logMessage(0, "Simulation stage (%02d)\n", stage);
  return stopped();
}

// Runs one time step on the solver thread, handing the parallel parts to jobs. The stage order
// matters: marked particles are removed before the operators and the solve, endFrame saves before
// the particles move, and the grid is fitted after they have moved. The first step after a restore
// skips from the emission straight to the advection.
void FluidCoreFLIP::step() {
  logMessage(0, "Sim step %d box:%d x %d x %d --------------------- cycle start---------------\n",
             stats.stepCount, cellCounts[0], cellCounts[1], cellCounts[2]);
  logMessage(0, "t:%f, lastFrameDuration %f \n", stats.simTime, stats.lastFrameDuration);
  for (SimParticleSystemBase* system : particleSystems) {
    if (system->isActive())
      logMessage(0, "system %s particles: %d\n", system->getName(), int(system->getCount()));
  }
  if (KyxParallel::jobSet == nullptr) createJobs(nullptr, simulationThreads(), nullptr, nullptr);
  preparePassScratch();

  // Stage 1: the scene, the initial fill and the emission.
  const int substeps = stepsPerFrame(params);
  // With 4 steps per frame the flag is set on steps 0, 4, 8 and so on. clearParticleFlagsJob and
  // endFrame depend on it, so it has to be right before either runs.
  stepFlags &= ~kFrameStartStep;
  if (stats.stepCount % substeps == 0) stepFlags |= kFrameStartStep;
  sceneInteraction();
  // A run that goes on from a stored state starts at step 0 too (a restored start frame was written during
  // step 0, a loaded file keeps no step count), but its liquid is all there already.
  const bool firstFill =
      stats.stepCount == 0 && !startedFromFrame && (params.initialFillLevel > 0.0f || bodyFillRequest > 0);
  if (firstFill) {
    runMTJobProc(this, &FluidCoreFLIP::initialFillJob, nullptr);
    // The fill adds particles, so the record of the bound system is reset before any later call of
    // bindCellTable.
    boundSystem.store(nullptr);
  }
  const bool restored = (loadFlags() & kRestored) != 0;
  if (!restored) emitFromSources();
  // Worked out again because the parameters can change between steps; a frame of 0.04 with 2 steps
  // gives 0.02.
  dt = params.frameDuration / float(substeps);
  if (stopped()) return;

  if (restored) {
    // Clears this one bit and no other, atomically, since jobs can set bits in the same word, as
    // raiseNaN does. The next step then runs in full.
    std::atomic_ref<uint32_t>(flags).fetch_and(~kRestored);
  } else {
    if (closeStage(1)) return;
    clearParticleFlags();
    if (closeStage(2)) return;
    if (firstFill) applyOperatorsToParticles(1);
    if (closeStage(3)) return;
    applyOperatorsToParticles(2);
    if (closeStage(4)) return;
    applyGridMotionVelocity();
    if (closeStage(5)) return;
    fillUpBoundary();
    relaxTexUVW();
    if (closeStage(6)) return;
    computeViscosityAndWetMap();
    if (closeStage(7)) return;
    preConservation();
    applyOperatorsInDomains();
    if (closeStage(8)) return;
    conservation();
    if (closeStage(9)) return;
    coupleActiveBodies();
    buildViscosityGrid();
    if (closeStage(10)) return;
    runSystemSteps();
    if (closeStage(11)) return;
    runDynamics();
    if (closeStage(12)) return;
    applyOperatorsToParticles(4);
    if (closeStage(13)) return;
    endFrame();
    if (closeStage(14)) return;
  }
  advectParticles();
  if (closeStage(15)) return;
  // Runs after the advection, so the bounds come from the moved particles. The ocean refill
  // follows, because it checks its wall cells against the new cell counts.
  adaptGrid();
  if (closeStage(16)) return;
  if (liquid.slots[SimParticleSystemBase::ChWallCell].count > 0) {
    distributeRange(liquid.getCount());
    runMTJobProc(this, &FluidCoreFLIP::refillOceanJob, nullptr);
  }
  if (closeStage(17)) return;
  endStepTiming();
  stats.simTime += double(dt);
}

// The shorter step of a resimulation: its input is loaded, and it calls neither the initial fill,
// the conservation, the grid fitting nor the ocean refill. It does not set dt itself; simThread
// has done that.
void FluidCoreFLIP::resimStep() {
  if (KyxParallel::jobSet == nullptr) createJobs(nullptr, simulationThreads(), nullptr, nullptr);
  preparePassScratch();
  const bool restored = (loadFlags() & kRestored) != 0;
  if (!restored) {
    loadResimInput();
    stepFlags &= ~kFrameStartStep;
    if (stats.stepCount % stepsPerFrame(params) == 0) stepFlags |= kFrameStartStep;
  }
  if (closeStage(1)) return;
  sceneInteraction();
  if (!restored) emitFromSources();
  // Splashes never act on the liquid of a resimulation; the run control copies the setting again each step.
  params.splashAffectsLiquid = 0.0f;
  if (stopped()) return;
  if (restored) {
    std::atomic_ref<uint32_t>(flags).fetch_and(~kRestored);
  } else {
    if (closeStage(2)) return;
    clearParticleFlags();
    if (closeStage(3)) return;
    buildViscosityGrid();
    runSystemSteps();
    if (closeStage(4)) return;
    runDynamics();
    if (closeStage(5)) return;
    endFrame();
    if (closeStage(6)) return;
  }
  advectParticles();
  if (closeStage(7)) return;
  endStepTiming();
  stats.simTime += double(dt);
}

void FluidCoreFLIP::clearParticleFlags() {
  for (SimParticleSystemBase* face : particleSystems) {
    if (stopped()) return;
    if (!isSimulated(face)) continue;
    auto* system = static_cast<SystemFLIPBase*>(face);
    const int64_t n = system->getCount();
    // A flag channel shorter than the particle count would make the job read past its end, so such
    // a system is passed over.
    if (n == 0 || system->slots[SimParticleSystemBase::ChFlag].count < n) continue;
    // The jobs clear the flags; the removals, which move particles, follow on this thread from the last
    // particle to the first, and only when some particle is marked.
    currentSystem = system;
    // Reset before the jobs start; any job that sees a marked particle sets it, and the removal
    // loop below is skipped when none did.
    removalsPending.store(false);
    distributeRange(n);
    runMTJobProc(this, &FluidCoreFLIP::clearParticleFlagsJob, nullptr);
    currentSystem = nullptr;
    if (!removalsPending.load()) continue;
    const uint32_t mask = system->getRemovalMask();
    // Going down is what makes one pass enough. With particles 0 to 4 and marks on 1 and 4, 4 goes
    // first, then 3 moves into place 1, and 3 has already been checked. Going up, a moved particle
    // could land in a place already passed.
    for (int64_t i = n - 1; i >= 0 && !stopped(); --i) {
      if (*system->getFlags(i) & mask) system->removeParticle(i);
    }
  }
}

// Called by endFrame before the save, so that particles killed by operators are not in the saved
// frame. The operatorKills mark is read and cleared in one exchange, so a system with no new kills
// is not scanned again.
void FluidCoreFLIP::removeKilledParticles() {
  for (SimParticleSystemBase* face : particleSystems) {
    if (stopped()) return;
    if (!isSimulated(face)) continue;
    auto* system = static_cast<SystemFLIPBase*>(face);
    // Without an operator's kill the run keeps its particles in the order stage 2 leaves them.
    if (!system->operatorKills.exchange(false)) continue;
    const int64_t n = system->getCount();
    if (n == 0 || system->slots[SimParticleSystemBase::ChFlag].count < n) continue;
    // From the last to the first: a removal moves the last particle into the freed place.
    for (int64_t i = n - 1; i >= 0; --i)
      if (*system->getFlags(i) & SystemFLIPBase::kKilled) system->removeParticle(i);
  }
}

// Each job writes only the flag words of its own range. It gathers its finding in a local value
// and touches the shared atomic at most once, at the end.
void FluidCoreFLIP::clearParticleFlagsJob(Job* job) {
  SystemFLIPBase* system = currentSystem;
  const bool frameStart = (stepFlags & kFrameStartStep) != 0;
  const uint32_t mask = system->getRemovalMask();
  bool marked = false;
  const int64_t end = std::min(job->end, system->getCount());
  for (int64_t i = job->begin; i < end; ++i) {
    uint32_t* word = system->getFlags(i);
    uint32_t w = *word;
    // The order of these two tests matters. A word with both bits loses kHeldOverFrame on a
    // frame's first step and so keeps kTraceHit; on a later step it keeps kHeldOverFrame and loses
    // kTraceHit.
    if (frameStart) w &= ~SystemFLIPBase::kHeldOverFrame;
    if (w & SystemFLIPBase::kHeldOverFrame) w &= ~SystemFLIPBase::kTraceHit;
    w &= ~SystemFLIPBase::kStepMark;
    *word = w;
    // Tests the cleaned word, so a bit cleared above can no longer cause a removal.
    marked = marked || (w & mask) != 0;
  }
  if (marked) removalsPending.store(true);
}

// Adds the velocity of the moving grid to the simulated particle systems and, when air is
// simulated, to the voxels. Both flags are needed, and a motion block that is nearly zero is
// skipped: a single element of 0.0005 gives a sum of 0.00000025, below the limit.
void FluidCoreFLIP::applyGridMotionVelocity() {
  const uint32_t f = loadFlags();
  if (!(f & kExternalWind) || !(f & kPlacementSet)) return;
  float sum = 0.0f;
  for (float m : gridMotion[1]) sum += m * m;
  if (sum < 1e-6f) return;
  for (SimParticleSystemBase* face : particleSystems) {
    if (!isSimulated(face)) continue;
    currentSystem = static_cast<SystemFLIPBase*>(face);
    distributeRange(face->getCount());
    run(kJobGridMotion, nullptr);
    if (stopped()) break;
  }
  if (params.simulateAir && !stopped()) {
    // A null system is the signal by which doParallelJob takes the voxels instead of particles.
    currentSystem = nullptr;
    distributeRange(flipGrid.getVoxelCount());
    run(kJobGridMotion, nullptr);
  }
  currentSystem = nullptr;
}

// Pulls the liquid's texture coordinates towards the particles' present place in the grid box, at
// the first step of every period-th frame. A zero dt, an absent channel or one too short for the
// particles leaves everything as it was.
void FluidCoreFLIP::relaxTexUVW() {
  const KYXUtils::KyxArray<float, int64_t>& uvw = liquid.slots[SimParticleSystemBase::ChTexUVW];
  const int64_t n = liquid.getCount();
  if (dt == 0.0f || uvw.count == 0 || uvw.count < 3 * n) return;
  const float b = params.textureInterpolationInfluence;
  const int32_t period = params.textureInterpolationStep;
  const float s = stats.frameRatio;
  const int64_t step = stats.stepCount;
  // With a ratio of 4 and a period of 2 the work is done on steps 0, 8 and 16: step 4 starts a
  // frame, but frame 1 is not a multiple of 2. A ratio below 0.5 rounds to 0, which the test below
  // catches before it would divide by it.
  const int64_t stepsRounded = int64_t(std::floor(s + 0.5f));
  const bool frameStart = s > 0.0f && stepsRounded > 0 && step % stepsRounded == 0;
  const bool nthFrame = s > 0.0f && period > 0 && int64_t(std::floor(float(step) / s + 0.5f)) % period == 0;
  if (!(b > 0.0f && frameStart && nthFrame)) return;
  // An influence of 0.3 keeps 0.7 of the old value: 0.2 with a box ratio of 0.6 becomes 0.6 x 0.3
  // + 0.2 x 0.7 = 0.32. An influence of 1 or more replaces the old value.
  relaxKeep = std::clamp(1.0f - b, 0.0f, 1.0f);
  distributeRange(n);
  runMTJobProc(this, &FluidCoreFLIP::relaxTexUVWJob, nullptr);
}

void FluidCoreFLIP::relaxTexUVWJob(Job* job) {
  const float keep = relaxKeep;
  const Vector size = {float(cellCounts[0]), float(cellCounts[1]), float(cellCounts[2])};
  float* t = liquid.slots[SimParticleSystemBase::ChTexUVW].data;
  const int64_t end = std::min(job->end, liquid.getCount());
  for (int64_t i = job->begin; i < end; ++i) {
    const float* p = liquid.getPosition(i);
    Vector r;
    gridBoxRatio(&r, {p[0], p[1], p[2]}, size);
    t[3 * i] = r.x * (1.0f - keep) + t[3 * i] * keep;
    t[3 * i + 1] = r.y * (1.0f - keep) + t[3 * i + 1] * keep;
    t[3 * i + 2] = r.z * (1.0f - keep) + t[3 * i + 2] * keep;
  }
}

// Spreads one liquid channel onto the cells, into vectors or scalars depending on the mode. The
// caller sizes and clears the output for the present cell counts. False means that the output must
// not be used: memory ran out or the run was stopped.
bool FluidCoreFLIP::splatLiquidChannel(int mode, float* vectors, float* scalars) {
  // The first factor is widened, so the whole product is worked out in 64 bits.
  const int64_t cells = int64_t(cellCounts[0]) * cellCounts[1] * cellCounts[2];
  KYXUtils::KyxArray<uint8_t, int64_t> marks;
  if (!resizeGridArray(marks, cells)) return false;
  memset(marks.data, 0, size_t(cells));
  bindCellTable(&liquid);
  if (stopped()) return false;
  ParticlesToGrid::ThreadArgs threads;
  threads.jobs = FluidCoreBase::jobSet;
  threads.threads = simulationThreads();
  const int32_t status = ParticlesToGrid::particleChannelToGrid(
      FluidCoreBase::stopFlag, mode, marks.data, voxelCounts, cellCounts, liquid, flipGrid.halfCells,
      flipGrid.particleLinks, vectors, scalars, threads);
  if (status == ParticlesToGrid::kSplatOutOfMemory) {
    outOfMemoryStop(true);
    return false;
  }
  return !stopped();
}

// Without a viscosity value for every particle the grid is left untouched. Otherwise it is cleared
// first, so cells the splat does not reach hold 0.
void FluidCoreFLIP::buildViscosityGrid() {
  if (!liquid.hasChannel(SimParticleSystemBase::ChViscosity) ||
      liquid.slots[SimParticleSystemBase::ChViscosity].count < liquid.getCount())
    return;
  const int64_t cells = int64_t(cellCounts[0]) * cellCounts[1] * cellCounts[2];
  if (!resizeGridArray(viscosityArray, cells)) return;
  memset(viscosityArray.data, 0, sizeof(float) * size_t(cells));
  splatLiquidChannel(ParticlesToGrid::kSplatViscosity, nullptr, viscosityArray.data);
}

// Steps the systems one after another, each over all jobs. Outside a resimulation the liquid's
// cell table and its full-resolution grid are prepared first, on the solver thread, and only if an
// active system calls for them.
void FluidCoreFLIP::runSystemSteps() {
  if (!(loadFlags() & kGridResimulation)) {
    if (splash.isActive() || (wetMap.isActive() && params.liquidToWet > 1e-6f)) bindCellTable(&liquid);
    if (splash.isActive() || foam.isActive() || wetMap.isActive()) buildFullResLiquid();
  }
  for (SimParticleSystemBase* face : particleSystems) {
    if (stopped()) break;
    if (!isSimulated(face)) continue;
    // The jobs learn which system to step from this shared pointer, so it has to be set before run
    // and stay until run returns.
    currentSystem = static_cast<SystemFLIPBase*>(face);
    distributeRange(face->getCount());
    run(kJobSystemStep, nullptr);
  }
  currentSystem = nullptr;
}

void FluidCoreFLIP::runDynamics() {
  resimulateAirCoupling();
  for (SimParticleSystemBase* face : particleSystems) {
    if (stopped()) break;
    if (!isSimulated(face)) continue;
    logMessage(0, "dynamics %s\n", face->getName());
    static_cast<SystemFLIPBase*>(face)->dynamics();
  }
}

void FluidCoreFLIP::buildFullResLiquid() {
  const int box[6] = {0, 0, 0, cellCounts[0], cellCounts[1], cellCounts[2]};
  const float transform[12] = {};
  // The voxel lists must be the liquid's, whichever stage asks.
  bindCellTable(&liquid);
  if (stopped()) return;
  // The old grid goes first, so the two need not fit in memory together; it is made anew because
  // adaptGrid may have changed the cell counts.
  fullResLiquid.release();
  if (!fullResLiquid.allocate(box, transform)) {
    outOfMemoryStop(false);
    return;
  }
  ParticlesToGrid::ThreadArgs threads;
  threads.jobs = FluidCoreBase::jobSet;
  threads.threads = simulationThreads();
  // The voxel records carry the surface bit of the voxels (the first word of each record).
  ParticlesToGrid::particlesAndHalfGridToFullGrid(
      liquid, flipGrid.halfCells, reinterpret_cast<uint32_t*>(flipGrid.voxels.data), voxelCounts, cellCounts,
      fullResLiquid, flipGrid.particleLinks, FluidCoreBase::stopFlag, threads);
  adjustForOcean(fullResLiquid);
}

// May be called from several threads: fetch_or returns the word as it was before, so only the
// caller that first sets the bit writes the message.
void FluidCoreFLIP::raiseNaN() {
  const uint32_t before = std::atomic_ref<uint32_t>(flags).fetch_or(kNaNFound, std::memory_order_relaxed);
  if (!(before & kNaNFound)) logMessage(2, "NaN!!!\n");
}

// Checks every system in the list, simulated or not, and ends at the first one with a bad value.
// The run's NaN flag is raised here on the solver thread, after the jobs have reported through
// nonFiniteFound.
bool FluidCoreFLIP::findNonFiniteParticles() {
  nonFiniteFound.store(false);
  for (SimParticleSystemBase* face : particleSystems) {
    if (stopped() || nonFiniteFound.load()) break;
    const int64_t n = face->getCount();
    if (n == 0) continue;
    currentSystem = static_cast<SystemFLIPBase*>(face);
    distributeRange(n);
    runMTJobProc(this, &FluidCoreFLIP::findNonFiniteJob, nullptr);
  }
  currentSystem = nullptr;
  if (!nonFiniteFound.load()) return false;
  raiseNaN();
  return true;
}

void FluidCoreFLIP::findNonFiniteJob(Job* job) {
  SystemFLIPBase* system = currentSystem;
  const int64_t n = system->getCount();
  const int64_t end = std::min(job->end, n);
  for (int channel : {SimParticleSystemBase::ChPosition, SimParticleSystemBase::ChVelocity}) {
    const KYXUtils::KyxArray<float, int64_t>& slot = system->slots[channel];
    if (!((system->particleChannels >> channel) & 1u) || slot.count < 3 * n) continue;
    // Positions and velocities are checked float by float: particles 100 to 199 are floats 300 to
    // 599. One bad value is enough, so the job returns at once.
    for (int64_t k = 3 * job->begin; k < 3 * end; ++k) {
      if (std::isfinite(slot.data[k])) continue;
      nonFiniteFound.store(true);
      return;
    }
  }
}

// Called on every step, but it saves only on a frame's first step; on the others it just frees the
// pressure. A save goes in a fixed order: check the numbers, drop killed particles, work out
// wet-map velocities, fill the cell channels, write the frame, then move the frame clock on.
void FluidCoreFLIP::endFrame() {
  // A frame whose particles took values that are not numbers (now, or in a step since the last frame) is not
  // saved: the run stops with the error.
  if ((stepFlags & kFrameStartStep) && ((loadFlags() & kNaNFound) || findNonFiniteParticles())) {
    logMessage(2, "%s\n", kNumericalErrors);
    if (synchronizer != nullptr) {
      // The text has to be in place before the main thread gets control.
      synchronizer->message = kNumericalErrors;
      synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etError);
    }
    setStop();
    pressureArray.freeMem();
    return;
  }
  if (stepFlags & kFrameStartStep) {
    removeKilledParticles();
    const double now = getTimeSeconds();
    stats.lastFrameDuration = now - lastFrameMark;
    lastFrameMark = now;

    const int64_t wet = wetMap.getCount();
    const int previous = SimParticleSystemBase::ChPreviousPos;
    if (wet > 0 && (wetMap.particleChannels & 0x2) && wetMap.slots[1].count >= 3 * wet &&
        wetMap.slots[previous].count >= 3 * wet) {
      const bool ages = (wetMap.particleChannels & 0x8) && wetMap.slots[3].count >= wet;
      for (int64_t i = 0; i < wet; ++i) {
        // Velocity is the way moved since the last frame over the time taken. From 10 to 12 with a
        // grid displacement of 1 over 0.04 gives 25; the displacement is taken off so that a shift
        // of the grid does not count as movement. A particle younger than the frame is divided by
        // its age instead, and a zero duration gives 0.
        float duration = params.frameDuration;
        if (ages && wetMap.slots[3].data[i] < duration) duration = wetMap.slots[3].data[i];
        const float* p = wetMap.getPosition(i);
        const float* q = wetMap.slots[previous].data + 3 * i;
        float* v = wetMap.getVelocity(i);
        for (int a = 0; a < 3; ++a)
          v[a] = duration != 0.0f ? ((p[a] - q[a]) - float(gridDisplacement[a])) / duration : 0.0f;
      }
    }

    bindCellTable(&liquid);
    const int64_t cells = int64_t(cellCounts[0]) * cellCounts[1] * cellCounts[2];
    const int64_t particles = liquid.getCount();
    if (liquid.hasChannel(SimParticleSystemBase::ChTexUVW) &&
        liquid.slots[SimParticleSystemBase::ChTexUVW].count >= 3 * particles) {
      if (!resizeGridArray(cellTexUVW, cells)) return;
      memset(static_cast<void*>(cellTexUVW.data), 0, sizeof(Vector) * size_t(cells));
      // A failed splat has freed the grid and the particles: there is no frame left to save.
      if (!splatLiquidChannel(ParticlesToGrid::kSplatTexUVW, &cellTexUVW.data[0].x, nullptr)) return;
    }
    if (liquid.hasChannel(SimParticleSystemBase::ChColor) &&
        liquid.slots[SimParticleSystemBase::ChColor].count >= 3 * particles) {
      if (!resizeGridArray(cellColour, cells)) return;
      memset(static_cast<void*>(cellColour.data), 0, sizeof(Vector) * size_t(cells));
      if (!splatLiquidChannel(ParticlesToGrid::kSplatColour, &cellColour.data[0].x, nullptr)) return;
    }

    // Sets the clock to the exact frame end, so rounding in the per-step sums does not build up
    // from frame to frame.
    stats.simTime = stats.frameEndTime;
    const bool resim = (loadFlags() & kGridResimulation) != 0;
    if (saveFrame(false, resim ? &resimFrame : nullptr) != 0) setStop();
    if (synchronizer != nullptr) synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewFrame);
    cellColour.freeMem();
    // Moved on only after the save and the hand-over, which therefore still see the time and
    // number of the frame just finished.
    stats.frameEndTime += params.frameDuration;
    ++frameNumber;

    // Cleared after the save, so the frame is written with these values still in the voxels.
    if (resim && flipGrid.isAllocated()) {
      const int64_t n = flipGrid.getVoxelCount();
      for (int64_t i = 0; i < n; ++i) {
        flipGrid.floatA.data[i] = 0.0f;
        flipGrid.voxels.data[i].flags &= ~kPartialLiquid;
      }
    }
    // The present positions become the starting points for the next frame's velocities. The count
    // is compared again because the main thread has had control since it was taken.
    if (wetMap.hasChannel(previous) && wet > 0 && wetMap.getCount() == wet &&
        wetMap.slots[previous].count >= 3 * wet)
      memcpy(wetMap.slots[previous].data, wetMap.slots[0].data, sizeof(float) * size_t(3 * wet));
  }
  pressureArray.freeMem();
}

// Each job measures its own range into a local box, and the jobs then merge into the shared box
// one at a time, in turn. The box covers the particles and, if they have velocities, the places
// they are heading for.
void FluidCoreFLIP::particleBoundsJob(Job* job) {
  auto* box = static_cast<float*>(currentArgument);
  SystemFLIPBase* system = currentSystem;
  if (box == nullptr || system == nullptr) return;
  // An empty box has its minimum above its maximum, so the first point sets both; adaptGrid
  // recognises an untouched box by this.
  float local[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  const bool moving = system->hasChannel(SimParticleSystemBase::ChVelocity);
  // Two steps ahead: a particle at 60 with velocity 100 and a dt of 0.02 also counts at 64, so the
  // grid has grown before it gets there.
  const float ahead = 2.0f * dt;
  // A particle whose position is not finite is on its way out (the trace killed it): it measures nothing.
  auto grow = [&local](const float* q) {
    if (!finiteVector(q)) return;
    for (int a = 0; a < 3; ++a) {
      local[a] = std::min(local[a], q[a]);
      local[a + 3] = std::max(local[a + 3], q[a]);
    }
  };
  // The ocean fills the whole grid up to its level: the box is the grid, and only what lies above the level
  // (two cells of waves over it) grows it.
  const bool ocean = liquidFill();
  const int up = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  // A fill level of 20.4 rounds to 20 and gives a top of 22; particles at or below it do not
  // change the box.
  const float top = ocean ? std::floor(params.initialFillLevel + 0.5f) + 2.0f : 0.0f;
  if (ocean)
    for (int a = 0; a < 3; ++a) {
      local[a] = 0.0f;
      local[a + 3] = float(cellCounts[a]);
    }
  for (int64_t i = job->begin; i < job->end && !stopped(); ++i) {
    const float* p = system->getPosition(i);
    if (ocean && !(p[up] > top)) continue;
    grow(p);
    if (!moving) continue;
    const float* v = system->getVelocity(i);
    const float q[3] = {p[0] + ahead * v[0], p[1] + ahead * v[1], p[2] + ahead * v[2]};
    if (!ocean || q[up] > top) grow(q);
  }
  // A true result ends the job without merging its box.
  if (job->waitTurn()) return;
  for (int a = 0; a < 3; ++a) {
    box[a] = std::min(box[a], local[a]);
    box[a + 3] = std::max(box[a + 3], local[a + 3]);
  }
  job->passTurn();
}

// Fits the grid to the chosen particle systems. Sides 0 to 2 are the low ends of the axes and 3 to
// 5 the high ends; a positive amount adds cells at a side and a negative one takes them away.
void FluidCoreFLIP::adaptGrid() {
  if (params.adaptive == 0) return;
  float box[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  bool measured = false;
  for (int32_t code : adaptByChannels) {
    SystemFLIPBase* system = nullptr;
    switch (code) {
      case SimParticleSystemBase::kFoam:
        system = &foam;
        break;
      case SimParticleSystemBase::kSplashes:
        system = &splash;
        break;
      case SimParticleSystemBase::kLiquid:
        system = &liquid;
        break;
      case SimParticleSystemBase::kWetMap:
        system = &wetMap;
        break;
      case SimParticleSystemBase::kMist:
        system = &mist;
        break;
      default:
        break;
    }
    if (system == nullptr || system->getCount() == 0) continue;
    currentSystem = system;
    currentArgument = box;
    distributeRange(system->getCount());
    runMTJobProc(this, &FluidCoreFLIP::particleBoundsJob, nullptr);
    measured = true;
  }
  // The box lives on this call's stack, so the shared pointer to it must not outlast the pass.
  currentSystem = nullptr;
  currentArgument = nullptr;
  if (stopped()) return;
  // Systems whose particles all measured nothing (none finite) leave the box empty: nothing was measured.
  measured = measured && box[0] <= box[3];

  int64_t ibox[6] = {0, 0, 0, cellCounts[0], cellCounts[1], cellCounts[2]};
  if (measured) {
    // The 0.01 keeps a particle just past a cell face from claiming another cell: a maximum of
    // 64.005 becomes 63.995 and rounds up to 64, not 65, and a minimum of 2.995 rounds down to 3,
    // not 2.
    for (int a = 0; a < 3; ++a) {
      // Held far beyond any grid before the conversion; the amounts are held to int32 below anyway.
      ibox[a] = int64_t(std::floor(std::clamp(double(box[a]) + 0.01, -1e15, 1e15)));
      ibox[a + 3] = int64_t(std::ceil(std::clamp(double(box[a + 3]) - 0.01, -1e15, 1e15)));
    }
  }
  int32_t amounts[6];
  const uint32_t f = loadFlags();
  for (int side = 0; side < 6; ++side) {
    // A side closed by a wall stays where it is.
    if (params.wallMask & (1u << side)) {
      amounts[side] = 0;
      continue;
    }
    // Cells needed beyond the side; negative means room to spare. With 100 cells, a box reaching
    // 104 and a margin of 5, a high side needs 9.
    int64_t g = side < 3 ? -ibox[side] : ibox[side] - cellCounts[side - 3];
    g += params.adaptiveMargin;
    const int64_t v = expansion[side];
    const int64_t limit = params.expansionLimits[side];
    int64_t amount;
    if (measured && limit < g + v) {
      // The limit holds for the total expansion: with 90 cells already added and a limit of 95, a
      // need of 9 is cut to 5. It is tested first, so a limit below the present expansion shrinks
      // the side even under kOnlyExpand.
      amount = limit - v;
    } else if ((f & kOnlyExpand) && g < 0) {
      amount = 0;
    } else if (((f & kNeverBelowStartGrid) && g + v < 0) || !measured) {
      // Takes back the whole expansion, to the starting grid and no further: with 8 cells added
      // and a need of -10, the side gives up 8.
      amount = -v;
    } else {
      amount = g;
    }
    amounts[side] = int32_t(std::clamp<int64_t>(amount, INT32_MIN, INT32_MAX));
  }
  expandGrid(amounts);
}

// For each liquid particle that carries a wall-cell code, fills the line from the particle to that
// cell on the grid's side with new particles, about one cell apart. New particles go to the job's
// buffer, because the other jobs are still reading the liquid.
void FluidCoreFLIP::refillOceanJob(Job* job) {
  if (!liquidFill()) return;
  MTParticleBuffer buffer(&liquid, kBufferCapacity);
  const int64_t jobs =
      KyxParallel::jobSet != nullptr && KyxParallel::jobSet->count > 0 ? KyxParallel::jobSet->count : 1;
  const int64_t n = liquid.getCount();
  // Tested in the loop condition rather than by an early return, so that every job still reaches
  // the barrier below.
  const bool haveCodes = liquid.slots[SimParticleSystemBase::ChWallCell].count >= n;
  auto* codes = reinterpret_cast<uint32_t*>(liquid.slots[SimParticleSystemBase::ChWallCell].data);
  const bool wind = (loadFlags() & kExternalWind) != 0;
  const uint32_t stepIndex = uint32_t(stats.stepCount);
  // Jobs take every jobs-th particle, so each code is read and rewritten by one job only.
  for (int64_t i = job->index; haveCodes && i < n && !stopped(); i += jobs) {
    const uint32_t c = codes[i];
    const uint32_t d = c & 0xF;
    if (d > 5) continue;
    // The low 4 bits hold the face, the next 14 the cell along axis b and the top 14 the cell
    // along axis e. Face 4 with cells 7 and 9 means the high end of axis 1, at 7.5 on axis 2 and
    // 9.5 on axis 0.
    const int a = int(d % 3), b = (a + 1) % 3, e = (a + 2) % 3;
    const uint32_t across = (c >> 4) & 0x3FFF;
    const uint32_t along = c >> 18;
    // A code that names a cell outside the grid (an older grid, a damaged cache) is left alone.
    if (across >= uint32_t(cellCounts[b]) || along >= uint32_t(cellCounts[e])) continue;
    float P[3];
    P[a] = d < 3 ? 0.0f : float(cellCounts[a]);
    P[b] = float(across) + 0.5f;
    P[e] = float(along) + 0.5f;
    Vector u = {0.0f, 0.0f, 0.0f};
    if (wind) u = frameVelocityAt(P[0], P[1], P[2]);
    const float* r = liquid.getPosition(i);
    float s[3] = {P[0] - r[0], P[1] - r[1], P[2] - r[2]};
    // Dividing by the distance along the wall's axis makes s advance one cell along it per unit of
    // t. From 2.6 cells to a low wall there are 2 new particles, at 1.601 and 0.601. A distance
    // below 1 gives none, and 0 is not divided by.
    const float L = std::fabs(s[a]);
    if (L != 0.0f)
      for (float& x : s) x /= L;
    // Depends on the particle and the step, not on the job, so the job count does not change the
    // seeds.
    const uint32_t o = 571u * uint32_t(i) + stepIndex;
    uint32_t seed = FlipRandom::hash(o);
    const float start[3] = {r[0], r[1], r[2]};
    const int64_t steps = int64_t(L);
    for (int64_t k = 0; k < steps && !stopped(); ++k) {
      const float t = float(k) + 0.999f;
      const float point[3] = {start[0] + s[0] * t, start[1] + s[1] * t, start[2] + s[2] * t};
      bool inside = true;
      for (int x = 0; x < 3 && inside; ++x) {
        // Voxels are 2 cells wide, so 5.2 falls in voxel 2. The range is checked in floats, before
        // any conversion, and a value that is not a number fails it.
        const float voxel = std::floor(point[x] * 0.5f);
        inside = voxel >= 0.0f && voxel < float(voxelCounts[x]);
      }
      if (inside) liquid.createParticle(point, &u.x, &seed, &buffer);
    }
    // Marks the code as served, even when no particle was added, so that later steps pass over it;
    // the cell bits stay as they were.
    codes[i] = (c & ~kServedFace) | kServedFace;
  }
  // Every job has read the liquid before any job appends to it.
  if (barrier()) return;
  if (!stopped()) buffer.flush(job);
}

// Runs on each job's thread and picks the work by the job's argument. What it works on comes from
// currentSystem, which the solver thread sets before starting the jobs; an unknown argument does
// nothing.
void FluidCoreFLIP::doParallelJob(Job* job) {
  switch (job->arg) {
    case kJobAdvect:
      if (currentSystem != nullptr) currentSystem->advect(job);
      break;
    case kJobGridMotion:
      if (currentSystem != nullptr) {
        if (!currentSystem->hasChannel(SimParticleSystemBase::ChVelocity)) return;
        const int64_t end = std::min(job->end, currentSystem->getCount());
        for (int64_t i = job->begin; i < end && !stopped(); ++i) {
          const float* p = currentSystem->getPosition(i);
          float* v = currentSystem->getVelocity(i);
          const Vector add = gridMotionVelocityAt(p[0], p[1], p[2]);
          v[0] += add.x;
          v[1] += add.y;
          v[2] += add.z;
        }
      } else {
        const int64_t jobs =
            KyxParallel::jobSet != nullptr && KyxParallel::jobSet->count > 0 ? KyxParallel::jobSet->count : 1;
        const int64_t n = std::min(flipGrid.getVoxelCount(), flipGrid.voxels.count);
        const int64_t nx = voxelCounts[0], ny = voxelCounts[1];
        for (int64_t i = job->index; i < n && !stopped(); i += jobs) {
          // Turns the index back into voxel coordinates, x running fastest: with nx 8 and ny 4,
          // index 45 is (5, 1, 1). Doubling gives cell coordinates, the unit the particle
          // positions use, so that voxel takes the motion at (10, 2, 2).
          const int64_t x = i % nx, y = (i / nx) % ny, z = i / (nx * ny);
          const Vector add = gridMotionVelocityAt(float(2 * x), float(2 * y), float(2 * z));
          BaseVoxel& voxel = flipGrid.voxels.data[i];
          voxel.vx += add.x;
          voxel.vy += add.y;
          voxel.vz += add.z;
        }
      }
      break;
    case kJobSystemStep:
      if (currentSystem != nullptr) currentSystem->step(job);
      break;
    case kJobCollectGroups:
      collectGroupsJob(job);
      break;
    default:
      break;
  }
}
