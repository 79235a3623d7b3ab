#include "max/simulator/ParticleExpander.h"

#include <atomic>

#include "platform/host/Interface.h"
#include "platform/host/ReferenceTarget.h"

namespace {

std::atomic<bool> expandersDisabled{false};

}  // namespace

bool ParticleExpander::isActive() {
  if (expandersDisabled.load()) return false;
  Interface* ip = GetCOREInterface();
  return !ip->GetQuietMode() && !ip->IsNetServer();
}

void ParticleExpander::setDisabled(bool off) {
  expandersDisabled = off;
}

void ParticleExpander::Set(PB2Value&, ReferenceMaker* owner, ParamID, int, TimeValue) {
  if (isActive()) expanded(owner);
}

void ParticleExpander::TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID, int, int) {
  if (changeCode == tab_append && isActive()) expanded(owner);
}

void ParticleExpander::expanded(ReferenceMaker* owner) {
  OnNodeSelect(owner);
  if (owner && owner->IsRefTarget())
    static_cast<ReferenceTarget*>(owner)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}
