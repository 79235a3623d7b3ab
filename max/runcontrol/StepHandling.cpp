// The main thread's handling of a simulation step: the simulation thread that posted the step's event waits
// until the handler releases it, so the core's data may be changed freely here.
#include "max/runcontrol/StepHandling.h"

#include "kyxutils/Log.h"
#include "lmutils/base/PerfTimer.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/runcontrol/ScriptHooks.h"
#include "max/runcontrol/StepSceneSetUp.h"
#include "max/runcontrol/scene/NodeProperties.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "max/simulator/SceneMath.h"
#include "max/simulator/SceneQueries.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

namespace {

// Grids of at least this many cells log every step: their steps are long enough for the lines not to matter.
constexpr double kQuietLoggingCells = 10000000.0;
// The step counter is tested against multiples of this, so steps 0, 20 and 40 log and steps 1 to
// 19 do not.
constexpr int kLoggedStepInterval = 20;

}  // namespace

// Each call moves the mark forward, so a lap covers only the time since the previous call, not the
// whole handler. With the mark at 1,500,000 microseconds and the timer at 1,750,000 it returns
// 0.25. Adding a call between two others therefore shortens the time the later one reports.
double HandlerClock::lap() {
  const int64_t now = timer.elapsed(LmUtils::PerfTimer::kMicroseconds);
  const double seconds = double(now - last) * 1e-6;
  last = now;
  return seconds;
}

// Comparing the component found through the node also catches a node that still exists but now
// carries another simulator. Handlers call this before they use runningNode.
bool runningNodeVanished(SimComponentMax& sim) {
  INode* node = SimComponentMax::runningNode;
  return node == nullptr || getSimComponent(node) != &sim;
}

// The waiting thread resumes as soon as this is called, so a handler must have finished its
// changes to the core by then. Without a synchronizer it does nothing.
void releaseSimThread(SimComponentMax& sim) {
  if (sim.synchronizer != nullptr) sim.synchronizer->returnCtrlToSimThread();
}

// The twelve floats are three triples followed by the offset. Triple r becomes col[r], so elements
// 3 to 5 fill col[1], and elements 9 to 11 are the offset.
LmUtils::Transform worldToGridTransform(const SimComponentMax& sim) {
  LmUtils::Transform tm;
  for (int r = 0; r < 3; ++r) {
    tm.matrix.col[r] = {sim.worldToGrid[r * 3], sim.worldToGrid[r * 3 + 1], sim.worldToGrid[r * 3 + 2]};
  }
  tm.offset = {sim.worldToGrid[9], sim.worldToGrid[10], sim.worldToGrid[11]};
  return tm;
}

void setStepInfoLogging(double cellCount, int stepCounter) {
  if (cellCount >= kQuietLoggingCells) return;
  // Switched on first, since an earlier step may have left it off. The line about skipping is
  // logged before the switch goes off again.
  KYXUtils::verboseLogging = 1;
  if (stepCounter % kLoggedStepInterval == 0) return;
  KYXUtils::logMessage(0, "Info logging skipped for this simulation step.\n");
  KYXUtils::verboseLogging = 0;
}

// Moves the grid to its node's place before the step proper. With no core there is nothing to
// update, and the thread is still released.
void SimComponentMax::notifyPreNewStep() {
  HandlerClock clock;
  KYXUtils::logMessage(0, "etPreNewStep\n");
  KYXUtils::logMessage(0, "notifyPreNewStep 0  %f\n", clock.lap());
  if (solver != nullptr) {
    if (runningNodeVanished(*this)) {
      // The stop itself releases the simulation thread and deletes the core, so the handler
      // returns without a release of its own and must not touch solver afterwards.
      stopSim();
      return;
    }
    const TimeValue t = getSimTime();
    if (solver->flags & FluidCoreBase::kNaNFound) {
      // The stop for numerical errors comes with the next frame; the grid keeps its place until then.
      KYXUtils::logMessage(2, "NaN! %f\n", clock.lap());
    } else {
      KYXUtils::logMessage(0, "notifyPreNewStep 1  %f\n", clock.lap());
      updateGridFromNode(runningNode, t);
    }
  }
  releaseSimThread(*this);
}

// Brings the core up to date with the scene for one step while the simulation thread waits. The
// order matters: grid first, then solver parameters, bodies and scene nodes, geometry, the script
// hook, and the release last.
void SimComponentMax::onNewStep() {
  HandlerClock clock;
  KYXUtils::logMessage(0, "onNewStep 0  %f\n", clock.lap());
  if (solver == nullptr) return;
  if (runningNodeVanished(*this)) {
    stopSim();
    return;
  }
  const TimeValue t = getSimTime();
  ResimSettings resim;
  getResimSettings(resim, t);
  int scaled[3];
  float scaledCellSize = 1.0f;
  getScaledGridCells(t, scaled, scaledCellSize, resim.scale);
  // The scaled counts serve only this logging decision; the grid update below reads the unscaled
  // ones. They are multiplied as doubles because a grid of 2000 cells a side has 8,000,000,000
  // cells, more than a 32-bit integer holds.
  setStepInfoLogging(double(scaled[0]) * double(scaled[1]) * double(scaled[2]), solver->stats.stepCount);

  // In a resimulation the grid is first fitted to the input frame's size and transform, at the
  // resimulation's scale. The FLIP solver is left out of this.
  if (resim.resimulating && solver->solverKind != FluidCoreBase::kFlipSolver) {
    solver->matchGridToFrame(solver->inputFrameSize, solver->inputFrameTransform, resim.scale);
  }
  const Vec3i cells{getGridCells(0, t), getGridCells(1, t), getGridCells(2, t)};
  solver->updateGridTransform(cells, worldToGridTransform(*this));
  KYXUtils::logMessage(0, "onNewStep 1  %f\n", clock.lap());
  // Has to follow updateGridTransform, so that a resimulated step goes on with the flag clear
  // whatever that call left in it.
  if (resim.resimulating) solver->flags &= ~FluidCoreBase::kGridMoved;

  setSolverParams(false);
  KYXUtils::logMessage(0, "onNewStep 2  %f\n", clock.lap());

  updateActiveBodiesForStep(t);

  KYXUtils::logMessage(0, "begin proc nodes  %f\n", clock.lap());
  // Emptied before the scene is walked, so that the validity loop below visits the maps gathered
  // for this step and not those of the step before.
  stepTexmaps.setSize(0);
  setUpSceneNodes(*this, runningNode, t);
  processActiveBodyClones(t);
  KYXUtils::logMessage(0, "end proc nodes  %f\n", clock.lap());

  showForceNotice(*this, runningNode);

  setSolverGeometry(t);
  for (Texmap* map : stepTexmaps) getTexmapTreeValidity(map, t, false);

  KYXUtils::KyxString messages;
  solver->updateBodies(&messages);
  KYXUtils::logMessage(0, "end update bodies  %f\n", clock.lap());
  lastStepTime = t;

  // The hook runs when the bodies are updated and lastStepTime is set, but before the release, so
  // a script sees the prepared step while the simulation thread still waits.
  runScriptHook(runningNode, ScriptHooks::kStep, false);
  // The hook may have stopped the run (A_StopSim): the stop released the thread and deleted the core.
  if (solver == nullptr) return;

  if (ownerCommunicator != nullptr) ownerCommunicator->update(0, t);
  // Last use of the core's state in this handler: from here on the simulation thread runs again,
  // and only the timing line follows.
  releaseSimThread(*this);
  KYXUtils::logMessage(0, "onNewStep() end  %f\n", clock.lap());
}

// Makes the clone take over the original's part in the simulation. The settings are copied twice,
// into the body for the current step and into the clone node's properties for later conversions,
// so a setting added to one half usually needs adding to the other.
void SimComponentMax::copyBodyToClone(INode* node, SceneRigidBody3dsMax* original,
                                      SceneRigidBody3dsMax* clone, TimeValue t) {
  using Body = SceneRigidBody3dsMax;
  if (original == nullptr || clone == nullptr) return;
  // The clone is the body the solver moves; the original only guides it.
  original->flags &= ~SceneRigidBody::kSolid;
  clone->flags |= SceneRigidBody::kSolid;
  // Taken after the solid bit is cleared, so the clone's solidity is passed below as a constant 1
  // and not read from here.
  const uint32_t f = original->flags;
  auto on = [f](uint32_t bit) { return (f & bit) != 0 ? 1u : 0u; };
  clone->setInteractionFlags(on(Body::kInitialFill), on(Body::kWetting), on(Body::kClearInside), 1u,
                             on(Body::kGravity), on(Body::kOverrideCentre), original->interactionWord,
                             &original->particleSystemNames, &original->particleKinds, original->isStatic,
                             original->massGiven, original->densityGiven, original->interactionInt,
                             original->interactionInt2);
  clone->channelMask = original->channelMask;
  clone->mass = original->mass;
  clone->density = original->density;
  clone->friction = original->friction;
  clone->dragFactor = original->dragFactor;
  clone->elasticity = original->elasticity;
  clone->guideInfluence = original->guideInfluence;
  // A centre given by the user goes from the original to the clone. Otherwise it travels back from
  // the clone to the original, so the direction of this copy depends on the flag.
  if (f & Body::kOverrideCentre) {
    clone->centreOfMass = original->centreOfMass;
  } else {
    // The original's helper shows where the solver found the centre of mass.
    original->centreOfMass = clone->centreOfMass;
    placeBodyCenterOfMass(node, toPoint3(original->centreOfMass));
  }

  IParamBlock2* block = getNodePropertyBlock(clone->getNode(), true);
  if (block != nullptr) {
    // Written as 0 although the body above received the original's initial fill bit, so a later
    // conversion of the clone does not ask for the fill again.
    block->SetValue(kyxfdObjInitialFillup, t, 0);
    block->SetValue(kyxfdObjSolid, t, 1);
    block->SetValue(kyxfdObjWetting, t, int(on(Body::kWetting)));
    block->SetValue(kyxfdClearInside, t, int(on(Body::kClearInside)));
    const MCHAR* channels = getNodePropertyString(node, kyxfdClearChannels, t);
    block->SetValue(kyxfdClearChannels, t, channels ? channels : u"");
    block->SetValue(kyxfdObjMass, t, original->mass);
    block->SetValue(kyxfdObjSpecifyMass, t, original->massGiven ? 1 : 0);
    block->SetValue(kyxfdObjDens, t, original->density);
    // The names differ between the two sides: dragFactor is the friction against the fluid, and
    // friction is the one against other bodies.
    block->SetValue(kyxfdObjToFluidFriction, t, original->dragFactor);
    block->SetValue(kyxfdObjToBodyFriction, t, original->friction);
    block->SetValue(kyxfdObjElasticity, t, original->elasticity);
    block->SetValue(kyxfdApplyGravityAndBuoyancy, t, int(on(Body::kGravity)));
    block->SetValue(kyxfdObjOverrideCenterOfMass, t, int(on(Body::kOverrideCentre)));
    block->SetValue(kyxfdObjOriginalInfluence, t, original->guideInfluence);
    // The clone's own properties are what its next conversion reads: a static original's clone stays static.
    block->SetValue(kyxfdObjStaticAB, t, original->isStatic ? 1 : 0);
  }
  // Only the clone keeps the clearing. This must stay after the snapshot in f, or the clone would
  // lose the bit as well.
  original->flags &= ~Body::kClearInside;
}
