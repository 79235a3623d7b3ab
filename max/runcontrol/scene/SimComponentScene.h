// The scene set-up's view of a simulator's simulation component: the simulator's node, its parameters, its
// kind and the running core, as the scene bodies ask for them.
#pragma once

#include "max/runcontrol/scene/SceneSimulation.h"

class SimComponentMax;

class SimComponentScene : public SceneSimulation {
 public:
  SimComponentScene(SimComponentMax* component, INode* simNode);

  FluidCoreBase* getCore() override;
  INode* getSimNode() override { return simNode; }
  // The simulator object that owns the component.
  ReferenceTarget* getComponentTarget() override;
  KestrixParams* getSimParams() override;
  bool isLiquidSimulator() override;
  bool isExcludedNode(INode* node, Object* object) override;
  // A source affects the simulation when the component's scene membership says so.
  bool sourceAffects(INode* sourceNode) override;
  bool isFirstStep() override { return getStepCounter() == 0; }
  TimeValue getStepTime() override;
  void messageBoxDontShow(const char* text, int bit, int kind) override;
  // The running grid's world-to-cell transform that the component keeps.
  LmUtils::Transform getWorldToGrid() override;
  LmUtils::Transform getGridToWorld() override;
  Vec3i getGridSize() override;
  const void* getIdentity() override { return component ? static_cast<const void*>(component) : this; }
  // The component's view that lasts the run, so that its bodies may ask it between steps; made on first use.
  static SimComponentScene& viewOf(SimComponentMax* component, INode* simNode);
  // Deletes the component's lasting view and its wrappers when it releases its lists at the end of a run.
  static void releaseView(SimComponentMax* component);
  // The component's wrapper list, kept from step to step while this view is made for each step.
  KYXUtils::KyxArray<Operator3dsMaxForce*>& getForceOperators() override;
  // The run's parameter log, while the run keeps one.
  CBaseComponent::ParamLogMax* getParamLog() override;
  // The component's Active Bodies object, its pending clones and its hand-over to a clone.
  ActiveBodiesObject* getActiveBodySolver() override;
  void addPendingClone(INode* node, Object* object, SceneRigidBody3dsMax* body) override;
  void copyBodyToClone(INode* node, SceneRigidBody3dsMax* original, SceneRigidBody3dsMax* clone,
                       TimeValue t) override;
  // Deletes the component's wrappers when it releases its lists at the end of a run.
  static void releaseForceOperators(SimComponentMax* component);

  SimComponentMax* component;
  INode* simNode;
};
