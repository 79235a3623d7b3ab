// The accessor of node parameters that take particle sources. A person naturally picks a whole Particle Flow
// system, thinkingParticles object or simulator, while a renderer needs one event, group or particle system:
// right after such a pick the expander lists what the picked node holds (a simulator's particle systems as
// particle-system nodes, made on the first pick and reused later), lets the person choose in the picker
// dialog (EventDlg), and puts the chosen nodes in place of the pick. It acts only for a person at an
// interactive host: in quiet mode, on a network server, or while the expansion is switched off (code that
// fills these lists itself, as the quick setups do), a picked node stays as it was.
#pragma once

#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/Tab.h"

class IParamBlock2;
class INode;

class ParticleExpander : public PBAccessor {
 public:
  // blockIndex: the owner's reference that is the block holding the parameter; keepNode: a picked simulator
  // is itself one of the choices.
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

  // The nodes the picked node stands for, in the order found: the events of a Particle Flow system (those
  // already in the list left out), or the particle-system nodes of a thinkingParticles object's groups or of
  // a simulator's cached systems (made when missing), and with keepNode the simulator itself. Empty for any
  // other node.
  void collectCandidates(INode* picked, IParamBlock2* pb, ParamID id, bool listMode, Tab<INode*>& out);
  // The expansion of the pick in the value (list null) or in entry index of the list parameter.
  void expand(INode* value, bool listMode, ReferenceMaker* owner, ParamID id, int index);

  int blockIndex;
  bool keepNode;

 private:
  void expanded(ReferenceMaker* owner);
};
