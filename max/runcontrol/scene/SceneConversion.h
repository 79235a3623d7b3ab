// The per-step scene set-up: for every node of the scene, at the step's time, whether it takes part in the
// simulation and as what, and for a body the update of its transforms, node properties, interaction flags,
// change bits, geometry and emission. The simulation component runs it on the host's main thread while the
// simulation threads wait.
#pragma once

#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"

// One node on its way from the node test to the body update.
struct BodyConversionContext {
  SceneSimulation* sim;
  TimeValue t;
  INode* node;
  Object* base;
  // The node's object transform one step back.
  Matrix3 previous;

  // The previous transform in grid space, corrected for the grid's own motion over the step, then the body
  // update.
  void convert();
};

// The per-node step; see the rules in the implementation.
void processSceneNode(SceneSimulation& sim, INode* node, TimeValue t);
// Creates or updates the node's scene body.
void updateBodyFromNode(SceneSimulation& sim, TimeValue t, INode* node, Object* base,
                        const Matrix3& previous);
// The node's body of this simulation with the key (-1: any key); null when none.
SceneRigidBody3dsMax* findSceneBody(SceneSimulation& sim, INode* node, int key);
// The common per-step update of a body of any kind; sourceTime is SceneRigidBody3dsMax::kNoSourceTime for a
// body without a particle age.
void updateSceneBody(SceneSimulation& sim, SceneRigidBody3dsMax* body, TimeValue t,
                     const LmUtils::Box& objectBox, const LmUtils::Box& gridBox, int sourceTime);
// tm followed by the solver's world-to-grid transform.
Matrix3 toGridSpace(SceneSimulation& sim, const Matrix3& tm);
// The node's object transform one solver step before t: at t minus the step's whole ticks, or, for a step
// shorter than a tick, interpolated between t - 1 and t (stepBackTransform).
Matrix3 previousStepTransform(SceneSimulation& sim, INode* node, TimeValue t);
Matrix3 stepBackTransform(const Matrix3& now, const Matrix3& oneTickBefore, int stepsPerFrame);
