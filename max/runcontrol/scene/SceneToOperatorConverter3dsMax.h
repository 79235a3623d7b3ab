// Scene nodes as solver operators: a plug-in force or tuner answers with its own operator, a host space warp
// gets one wrapper per node for the whole simulation.
#pragma once

#include "max/runcontrol/scene/Operator3dsMaxForce.h"
#include "max/runcontrol/scene/SceneSimulation.h"

class SceneToOperatorConverter {
 public:
  virtual ~SceneToOperatorConverter() = default;
  // Null when the node yields no operator.
  virtual FluidCoreOperator* convert() = 0;
};

class SceneToOperatorConverter3dsMax : public SceneToOperatorConverter {
 public:
  SceneToOperatorConverter3dsMax(SceneSimulation* sim, INode* node, Object* base)
      : sim(sim), node(node), base(base) {}
  FluidCoreOperator* convert() override;

  SceneSimulation* sim;
  INode* node;
  Object* base;
};

// Puts the operator into the solver for this step and prepares it at t under its lock.
void applyForceOperator(SceneSimulation& sim, FluidCoreBase* core, FluidCoreOperator* op, INode* node,
                        Object* base, TimeValue t, SceneToOperatorConverter* converter);
