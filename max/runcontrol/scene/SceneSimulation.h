// What the scene bodies and the per-step scene set-up ask of the simulation they belong to: the simulator's
// node and parameters, the kind of simulator, the step being set up, and the running solver core. The
// simulation component answers it; the solver values have defaults read from the core itself.
#pragma once

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"
#include "max/simulator/CBaseComponent.h"
#include "platform/host/INode.h"
#include "platform/host/Texmap.h"
#include "sim/core/grid/Vec3i.h"

class ActiveBodiesObject;
class FluidCoreBase;
class KestrixParams;
class Operator3dsMaxForce;
class SceneRigidBody3dsMax;

class SceneSimulation {
 public:
  // Deletes the space-warp wrappers of its own list.
  virtual ~SceneSimulation();

  // What the bodies of this simulation are known by: the simulation itself, or the component behind a view of
  // it that is made anew.
  virtual const void* getIdentity() { return this; }
  // The running core; null between runs.
  virtual FluidCoreBase* getCore() = 0;
  virtual INode* getSimNode() = 0;
  // The simulation component as a host reference target (the body's reference 2); null when it is none.
  virtual ReferenceTarget* getComponentTarget() { return nullptr; }
  // The simulator's parameters by internal name.
  virtual KestrixParams* getSimParams() = 0;
  // A liquid simulator (sources in liquid mode count only for it).
  virtual bool isLiquidSimulator() = 0;
  // The simulator kind's own node test (a liquid simulator leaves out fire/smoke simulators on request).
  virtual bool isExcludedNode(INode* node, Object* object) {
    (void)node, (void)object;
    return false;
  }
  // Whether the source in the node affects this simulation; every source does unless the simulator says.
  virtual bool sourceAffects(INode* sourceNode) {
    (void)sourceNode;
    return true;
  }
  // The first step of the run.
  virtual bool isFirstStep() = 0;
  // The time of the step being set up, in ticks.
  virtual TimeValue getStepTime() = 0;
  // The time of the step before it: one step (at least a tick) earlier unless the simulation knows better.
  virtual TimeValue getPreviousStepTime();
  // A message of a kind (0 information, 1 warning) with its mute bit in the simulator's `dontshow` table.
  virtual void messageBoxDontShow(const char* text, int bit, int kind) = 0;
  // The run's parameter log; null while no log is open.
  virtual CBaseComponent::ParamLogMax* getParamLog() { return nullptr; }

  // Active Bodies: the object whose bodies the run moves (null without one), an active body that still needs
  // its clone (made once the step has seen every node), and a body's settings handed to its clone.
  virtual ActiveBodiesObject* getActiveBodySolver() { return nullptr; }
  virtual void addPendingClone(INode* node, Object* object, SceneRigidBody3dsMax* body) {
    (void)node, (void)object, (void)body;
  }
  virtual void copyBodyToClone(INode* node, SceneRigidBody3dsMax* original, SceneRigidBody3dsMax* clone,
                               TimeValue t) {
    (void)node, (void)original, (void)clone, (void)t;
  }

  // The space-warp wrappers made for this simulation, one per node for the whole run. A simulation that is
  // set up anew at every step answers a list that outlives it.
  virtual KYXUtils::KyxArray<Operator3dsMaxForce*>& getForceOperators() { return forceOperators; }
  // Deletes the wrappers of a list and empties it; the solver must no longer hold them.
  static void releaseForceOperators(KYXUtils::KyxArray<Operator3dsMaxForce*>& list);
  KYXUtils::KyxArray<Operator3dsMaxForce*> forceOperators;

  // Texture maps that the sources use in this step, brought to the step's time before it runs.
  void addMapToUpdate(Texmap* map);
  KYXUtils::KyxArray<Texmap*> mapsToUpdate;

  // The core's values, 0 or identity without a core.
  virtual float getStepLength();
  virtual int getStepsPerFrame();
  virtual int getStepCounter();
  virtual bool getLiquidFlag();
  virtual uint32_t getChannelMask();
  virtual Vec3i getGridSize();
  virtual LmUtils::Transform getWorldToGrid();
  virtual LmUtils::Transform getGridToWorld();
  // The grid's motion over a step: a rate matrix (rows) and a velocity, in grid space.
  virtual void getGridMotion(LmUtils::Matrix& rate, LmUtils::Vector& velocity);
  // A grid point in the texture box (0 .. 1 across the grid).
  virtual LmUtils::Vector toTextureBox(const LmUtils::Vector& gridPoint);
};
