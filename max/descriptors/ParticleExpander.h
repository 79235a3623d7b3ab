// The accessor of the node lists of particle sources: a picked simulator, Particle Flow or thinkingParticles
// node is to be replaced by the particle systems it carries, as the user chooses them. It acts only while the
// host is neither loading a scene nor running without a user interface, so on the headless host it leaves
// every list as it was; the choice of systems comes with the render integration's particle gathering.
#pragma once

#include "platform/host/IParamBlock2.h"

class ParticleExpander : public PBAccessor {
 public:
  ParticleExpander(int blockIndex, bool keepNode) : blockIndex(blockIndex), keepNode(keepNode) {}
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
  void TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID id, int tabIndex,
                  int count) override;

  // The owner's block that holds the list.
  int blockIndex;
  // With a simulator picked, the simulator's node stays in the list beside its particle systems.
  bool keepNode;
};
