// What a particle reader asks of the gatherer that finds a node's particles: the particles behind the node at
// a time, and how fast a simulator carries its particles over the shutter.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/ParticleObjects.h"

class IParticleGather3dsMax {
 public:
  virtual ~IParticleGather3dsMax() = default;
  // The particle count at t (the index-list count when the list is used: an empty list with a positive count
  // stands for particles 0 to count - 1). Every out pointer may be null and is then skipped.
  virtual int evaluate(INode* node, ParticleObject** legacy, TimeValue t, bool checkGroupPerParticle,
                       bool* oneThread, KYXUtils::KyxArray<int>& indices, Object** evaluated,
                       IParticleObjectExt** extended, float* velocityScale) = 0;
  // Units per frame; zero with motion blur off or for a node without a simulator behind it.
  virtual Point3 getFrameVelocity(INode* node, TimeValue t) = 0;
};
