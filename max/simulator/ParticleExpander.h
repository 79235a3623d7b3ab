// The accessor of node lists that take particle sources: a picked simulator or thinkingParticles node stands
// for the particle systems it carries, and a picked Particle Flow or thinkingParticles structure lets the
// user choose events or systems. It acts only for a person at an interactive host: while the host runs
// without a user interface (or the expansion is switched off) a picked node stays as it was. The expansion
// into particle-system nodes comes with render integration; until then an active expander runs its hook and
// tells the owner.
#pragma once

#include "platform/host/ParamBlockDesc2.h"

class ParticleExpander : public PBAccessor {
 public:
  // blockIndex: the owner's block that holds the list; keepNode: a picked simulator node stays in the list
  // beside its particle systems.
  ParticleExpander(int blockIndex, bool keepNode) : blockIndex(blockIndex), keepNode(keepNode) {}

  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
  void TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID id, int tabIndex,
                  int count) override;

  // Run after an expansion; nothing here.
  virtual void OnNodeSelect(ReferenceMaker* owner) { (void)owner; }

  // Not switched off and the host has an interactive user interface.
  static bool isActive();
  // Switches every expander off (true) or on again.
  static void setDisabled(bool off);

  int blockIndex;
  bool keepNode;

 private:
  void expanded(ReferenceMaker* owner);
};
