// One particle of a scene particle system as a solid body of its own: the particle's shape mesh placed by the
// particle's transform. Its key is the particle's born index.
#pragma once

#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "platform/host/ParticleObjects.h"

class SceneRigidBody3dsmaxPrtSystemShape : public SceneRigidBody3dsMax {
 public:
  // Named "<node>_body_<key>".
  SceneRigidBody3dsmaxPrtSystemShape(SceneSimulation* sim, INode* node, int key, Object* particleObject,
                                     IParticleObjectExt* extended);

  // Rebuilds the tree from the particle's shape when it is invalid, empty or t lies outside its validity.
  bool updateGeomPerStep(TimeValue t) override;

  Object* particleObject;
  IParticleObjectExt* extended;
};
