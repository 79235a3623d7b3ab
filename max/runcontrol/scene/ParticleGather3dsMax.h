// The road from a scene node to the host particles behind it, in its least form: a host particle system read
// through the extended particle-object interface (living particles only) or, without it, the classic
// particle-object queries. Particle Flow events, thinkingParticles groups, PRT Loaders and the simulator's
// own particles come with the render integration.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/ParticleObjects.h"

class ParticleGather3dsMax {
 public:
  // The particle count at t: the index-list count when the extended interface lists the living particles,
  // else the classic object's count with an empty list. Every out pointer may be null.
  int evaluate(INode* node, ParticleObject** legacy, TimeValue t, KYXUtils::KyxArray<int>& indices,
               Object** evaluated, IParticleObjectExt** extended, float* velocityScale);
};
