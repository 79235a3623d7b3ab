// The road from a scene node to the particles behind it. A node is recognised, in this order, as the
// simulator's own particles (a simulator or a particle-system node), a PRT Loader, a thinkingParticles group
// named by a particle-system node, a simple particle system, or a Particle Flow system or event or any object
// with the extended particle-object interface. thinkingParticles and the PRT Loader are known here only by
// their class identifiers and the interfaces the host hands out for them; what the host program offers of
// them are its own doubles, so the order of the steps, the identifiers and the matching by group name are
// what is fixed here.
#pragma once

#include "max/runcontrol/scene/IParticleGather3dsMax.h"

class ParticleGather3dsMax : public IParticleGather3dsMax {
 public:
  int evaluate(INode* node, ParticleObject** legacy, TimeValue t, bool checkGroupPerParticle, bool* oneThread,
               KYXUtils::KyxArray<int>& indices, Object** evaluated, IParticleObjectExt** extended,
               float* velocityScale) override;
  // The same without the group check and the one-thread answer.
  int evaluate(INode* node, ParticleObject** legacy, TimeValue t, KYXUtils::KyxArray<int>& indices,
               Object** evaluated, IParticleObjectExt** extended, float* velocityScale);
  Point3 getFrameVelocity(INode* node, TimeValue t) override;
  // The end of a run: every Particle Flow system that a particle group of the scene names leaves the render
  // state that gathering its particles switched it to.
  static void leaveParticleFlowRenderStates();

  // The particle shader copies its render's motion blur here before each use; others leave it off.
  bool motionBlurOn = false;
  // Frames, relative to the evaluated time.
  float shutterCentreOffset = 0.0f;
  // Frames.
  float shutterDuration = 0.0f;
};
