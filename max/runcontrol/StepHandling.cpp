// The main thread's handling of a simulation step: the simulation thread that posted the step's event waits
// until the handler releases it, so the core's data may be changed freely here.
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "max/simulator/SimComponentMax.h"

void SimComponentMax::notifyPreNewStep() {}

void SimComponentMax::onNewStep() {}

void SimComponentMax::processActiveBodyClones(TimeValue t) { (void)t; }

void SimComponentMax::copyBodyToClone(INode* node, SceneRigidBody3dsMax* original, SceneRigidBody3dsMax* clone,
                                      TimeValue t) {
  (void)node, (void)original, (void)clone, (void)t;
}
