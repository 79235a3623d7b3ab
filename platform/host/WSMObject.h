// The least space warp: a scene object of the space-warp super class that may hand out a force field for a
// node. The caller owns the field and releases it with DeleteThis. Left out: deformers and collision objects.
#pragma once

#include "platform/host/Object.h"

class INode;

class ForceField {
 public:
  virtual ~ForceField() = default;
  // The force at a position and velocity at time t on particle index.
  virtual Point3 Force(TimeValue t, const Point3& pos, const Point3& vel, int index) {
    (void)t, (void)pos, (void)vel, (void)index;
    return Point3(0.0f, 0.0f, 0.0f);
  }
  virtual void DeleteThis() { delete this; }
};

class WSMObject : public Object {
 public:
  SClass_ID SuperClassID() override { return WSM_OBJECT_CLASS_ID; }
  // Null when this space warp exerts no force.
  virtual ForceField* GetForceField(INode* node) {
    (void)node;
    return nullptr;
  }
};
