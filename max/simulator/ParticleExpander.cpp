/*
 * Replaces a freshly picked particle container by the nodes inside it that the person chooses. A
 * single node parameter enters through Set and a list through TabChanged; both lead to expand,
 * which gathers the choices with collectCandidates, runs the dialog and writes the result back
 * into the block. Writing back can call the same accessors again, so a switch shared by the
 * expanders is turned off for that time. Afterwards expanded tells the owner's dependents, whether
 * or not anything was replaced.
 */
#include "max/simulator/ParticleExpander.h"

#include <atomic>
#include <vector>

#include "cache/CacheSequenceSearch.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/EventDlg.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleDoubles.h"
#include "platform/host/ParticleFlow.h"
#include "platform/host/ReferenceTarget.h"

namespace {

std::atomic<bool> expandersDisabled{false};

// Turns the expansion off while the expander changes the list itself.
class ExpansionPause {
 public:
  // The exchange keeps the earlier state, so a pause taken while the expanders were already off
  // leaves them off when it ends.
  ExpansionPause() : was(expandersDisabled.exchange(true)) {}
  ~ExpansionPause() { expandersDisabled = was; }
  ExpansionPause(const ExpansionPause&) = delete;
  ExpansionPause& operator=(const ExpansionPause&) = delete;

 private:
  bool was;
};

// Walks depth first, with a parent ahead of its children and the starting node left out. This
// order becomes the order of the choices in the dialog.
void expanderSceneNodes(INode* parent, std::vector<INode*>& out) {
  for (int i = 0; i < parent->NumberOfChildren(); ++i) {
    INode* child = parent->GetChildNode(i);
    out.push_back(child);
    expanderSceneNodes(child, out);
  }
}

// A node with modifiers refers to a derived object, so the interfaces and class id have to be
// asked of the base object beneath it.
Object* expanderBaseObject(INode* node) {
  Object* object = node ? node->GetObjectRef() : nullptr;
  return object ? object->FindBaseObject() : nullptr;
}

bool expanderListHolds(IParamBlock2* pb, ParamID id, INode* node) {
  for (int i = 0, n = pb->Count(id); i < n; ++i)
    if (pb->GetINode(id, 0, i) == node) return true;
  return false;
}

// Asked before a parameter is read, because the owner's block may be absent or may not describe
// the id.
bool expanderKnowsParam(IParamBlock2* pb, ParamID id) {
  ParamBlockDesc2* desc = pb ? pb->GetDesc() : nullptr;
  return desc && desc->IDtoIndex(id) >= 0;
}

}  // namespace

bool ParticleExpander::isActive() {
  if (expandersDisabled.load()) return false;
  Interface* ip = GetCOREInterface();
  return !ip->GetQuietMode() && !ip->IsNetServer();
}

void ParticleExpander::setDisabled(bool off) {
  expandersDisabled = off;
}

void ParticleExpander::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue) {
  if (!isActive()) return;
  // A cleared parameter gives a null node here, and expand then leaves it alone.
  expand(dynamic_cast<INode*>(v.r), false, owner, id, 0);
  expanded(owner);
}

void ParticleExpander::TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID id, int tabIndex,
                                  int) {
  // Only an append is a new pick; deleting or moving entries must not open the dialog.
  if (changeCode != tab_append || !isActive()) return;
  IParamBlock2* pb = owner ? dynamic_cast<IParamBlock2*>(owner->GetReference(blockIndex)) : nullptr;
  INode* appended = pb && expanderKnowsParam(pb, id) ? pb->GetINode(id, 0, tabIndex) : nullptr;
  // The component hears of the appended node before the expansion, which may delete that very
  // entry. The node is null when the block or the parameter is not found.
  if (auto* component = dynamic_cast<CBaseComponent*>(owner)) component->onNodeListAppend(id, appended);
  expand(nullptr, true, owner, id, tabIndex);
  expanded(owner);
}

void ParticleExpander::expanded(ReferenceMaker* owner) {
  OnNodeSelect(owner);
  if (owner && owner->IsRefTarget())
    static_cast<ReferenceTarget*>(owner)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Tries the kinds of container in turn. A Particle Flow system gives its groups directly; for the
// other two, system names are gathered first and then matched to nodes, and names without a node
// get one.
void ParticleExpander::collectCandidates(INode* picked, IParamBlock2* pb, ParamID id, bool listMode,
                                         Tab<INode*>& out) {
  std::vector<INode*> scene;
  expanderSceneNodes(GetCOREInterface()->GetRootNode(), scene);
  Object* object = expanderBaseObject(picked);
  if (!object) return;
  if (object->GetInterface(PFSYSTEM_INTERFACE)) {
    for (INode* node : scene) {
      Object* o = node->GetObjectRef();
      auto* group = o ? static_cast<IParticleGroup*>(o->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
      if (!group || group->GetParticleSystem() != picked) continue;
      // Only a list can hold several events, so a single parameter is offered its current event
      // again.
      if (listMode && expanderListHolds(pb, id, node)) continue;
      out.Append(1, &node);
    }
    return;
  }
  const bool thinking = object->ClassID() == KestrixIds::kThinkingParticlesClassId;
  const bool simulator = object->GetInterface(KestrixIds::kRenderComponent) != nullptr;
  if (!thinking && !simulator) return;
  std::vector<KYXUtils::KyxString> names;
  if (thinking) {
    if (auto* tp = static_cast<IThinkingParticles*>(object->GetInterface(THINKINGPARTICLES_INTERFACE)))
      for (int g = 0; g < tp->NumGroups(); ++g)
        if (const MCHAR* name = tp->GroupName(g)) names.emplace_back(name);
  } else if (auto* frames = static_cast<KestrixFrameDataInterface*>(
                 object->GetInterface(KestrixIds::kFrameDataInterface))) {
    const KYXUtils::KyxString pattern = frames->getCachePath(1);
    if (pattern.length() > 0) {
      KestrixEnum::CacheChannelsSearch search("");
      search.enumerate(pattern.c_str(), KestrixEnum::EnumFiles::kExactNames);
      for (int i = 0; i < search.systems.count; ++i) names.push_back(search.systems[i].name);
    }
  }
  // Marks the names that already have a node in the scene. With names A and B and a node for B
  // only, B's node is appended first, and then the one found or made for A.
  std::vector<bool> carried(names.size(), false);
  for (INode* node : scene) {
    if (!isParticleSysNode(node) || getParticleSysProviderNode(node) != picked) continue;
    KYXUtils::KyxString systemName;
    bool isSystem = false;
    resolveParticleSysNode(node, systemName, isSystem);
    for (size_t k = 0; k < names.size(); ++k) {
      if (!(names[k] == systemName.c_str())) continue;
      carried[k] = true;
      out.Append(1, &node);
      break;
    }
  }
  for (size_t k = 0; k < names.size(); ++k) {
    if (carried[k]) continue;
    if (INode* made = findOrCreateParticleSysNode(picked, names[k].c_str(), true)) out.Append(1, &made);
  }
  // Appended last, so the simulator itself follows its particle systems in the dialog.
  if (simulator && keepNode) out.Append(1, &picked);
}

void ParticleExpander::expand(INode* value, bool listMode, ReferenceMaker* owner, ParamID id, int index) {
  if (!isActive() || !owner) return;
  IParamBlock2* pb = dynamic_cast<IParamBlock2*>(owner->GetReference(blockIndex));
  if (!expanderKnowsParam(pb, id)) return;
  INode* picked = listMode ? pb->GetINode(id, 0, index) : value;
  // A particle-system node already stands for one system, so there is nothing to expand and no
  // dialog opens.
  if (!picked || isParticleSysNode(picked)) return;
  Tab<INode*> candidates;
  collectCandidates(picked, pb, id, listMode, candidates);
  // An ordinary node ends here and stays as picked.
  if (candidates.Count() == 0) return;
  EventDlg dialog(candidates, listMode);
  const INT_PTR result = dialog.run();
  // Starts after the dialog and lasts to the end of the method, covering the writes below; without
  // it an Append would come back through TabChanged and could open another dialog.
  ExpansionPause pause;
  // A dialog not confirmed takes the pick back as well: the list entry is deleted or the parameter
  // is set to null.
  if (result != 1) {
    if (listMode)
      pb->Delete(id, index, 1);
    else
      pb->SetValue(id, 0, static_cast<INode*>(nullptr));
    return;
  }
  if (!listMode) {
    // The dialog returns indices into candidates. A single parameter takes the first, and
    // confirming with nothing selected clears it.
    INode* chosen = dialog.selected.empty() ? nullptr : candidates[dialog.selected.front()];
    if (chosen != picked) pb->SetValue(id, 0, chosen);
    return;
  }
  bool keptPick = false;
  for (int s : dialog.selected) {
    INode* node = candidates[s];
    if (node == picked) {
      keptPick = true;
      continue;
    }
    if (!expanderListHolds(pb, id, node)) pb->Append(id, 1, &node);
  }
  // Deleted last because the appended nodes go to the end and leave index valid. A list X, P with
  // the pick P at 1 and the choices A and B grows to X, P, A, B and ends as X, A, B.
  if (!keptPick) pb->Delete(id, index, 1);
}
