/*
 * Keeps both sides of a reference in step: a maker lists the targets it holds, and a target lists
 * its dependents with a count of references. ReplaceReference updates both lists, taking on the
 * new target before it lets go of the old one, which may then be deleted. NotifyDependents works
 * from a snapshot, because an answer may delete or detach makers, and an automatic deletion asked
 * for meanwhile waits until the outermost call ends.
 */
#include "platform/host/ReferenceTarget.h"

#include <algorithm>

ReferenceMaker::~ReferenceMaker() {
  std::vector<ReferenceTarget*> targets;
  // A target held through two references is listed twice, so the loop brings its count from 2 to
  // 0.
  targets.swap(held);
  for (ReferenceTarget* t : targets) {
    t->removeDependent(this);
    t->referenceDropped();
  }
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle newtarg, BOOL delOld) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  ReferenceTarget* old = GetReference(which);
  if (old == newtarg) return REF_SUCCEED;
  if (newtarg) {
    // Registered before the old target goes: if deleting the old one drops its own reference to
    // newtarg, this maker still keeps newtarg alive.
    newtarg->addDependent(this);
    held.push_back(newtarg);
  }
  SetReference(which, newtarg);
  if (newtarg) newtarg->RefAdded(this);
  if (old) {
    auto it = std::find(held.begin(), held.end(), old);
    if (it != held.end()) held.erase(it);
    // The slot already holds the new value here, so messages sent from now on find the maker in
    // its final state.
    old->removeDependent(this);
    old->referenceDropped();
    if (delOld) old->MaybeAutoDelete();
  }
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteAllRefs() {
  for (int i = 0; i < NumRefs(); ++i) DeleteReference(i);
  return REF_SUCCEED;
}

int ReferenceMaker::FindRef(RefTargetHandle target) {
  for (int i = 0; i < NumRefs(); ++i)
    if (GetReference(i) == target) return i;
  return -1;
}

void ReferenceMaker::DeleteMe() {
  DeleteAllRefs();
  DeleteThis();
}

void ReferenceTarget::addDependent(ReferenceMaker* maker) {
  for (Dependent& d : dependents)
    if (d.maker == maker) {
      ++d.refs;
      return;
    }
  dependents.push_back({maker, 1});
}

void ReferenceTarget::removeDependent(ReferenceMaker* maker) {
  for (auto it = dependents.begin(); it != dependents.end(); ++it)
    if (it->maker == maker) {
      if (--it->refs == 0) dependents.erase(it);
      return;
    }
}

static bool isDependent(const std::vector<ReferenceMaker*>& live, ReferenceMaker* m) {
  return std::find(live.begin(), live.end(), m) != live.end();
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                                            BOOL propagate) {
  // A reference cycle would otherwise bounce a message for ever.
  if (notifying >= kMaxNotifyDepth) return REF_SUCCEED;
  ++notifying;
  std::vector<ReferenceMaker*> makers;
  for (const Dependent& d : dependents) makers.push_back(d.maker);
  for (ReferenceMaker* maker : makers) {
    // An earlier answer may have deleted or detached a later dependent.
    std::vector<ReferenceMaker*> live;
    for (const Dependent& d : dependents) live.push_back(d.maker);
    if (!isDependent(live, maker)) continue;
    // The maker gets this copy by reference and may change it; the change reaches its own
    // dependents but not the next maker in this loop.
    PartID part = partID;
    RefResult r = maker->NotifyRefChanged(changeInt, this, part, message, propagate);
    if (r == REF_AUTO_DELETE) {
      maker->DeleteMe();
      continue;
    }
    if (propagate && r != REF_STOP && maker->IsRefTarget())
      static_cast<ReferenceTarget*>(maker)->NotifyDependents(changeInt, part, message, propagate);
  }
  // Dependents are checked again because one may have been added since the flag was set. After
  // DeleteMe the object may be gone, so no member is touched.
  if (--notifying == 0 && deleteWhenDone) {
    deleteWhenDone = false;
    if (dependents.empty()) DeleteMe();
  }
  return REF_SUCCEED;
}

void ReferenceTarget::referenceDropped() {
  if (!dying && !dependents.empty()) NotifyDependents(FOREVER, PART_ALL, REFMSG_REF_DELETED, FALSE);
}

void ReferenceTarget::DeleteMe() {
  if (dying) return;
  // Set before the message goes out, so a dependent that calls DeleteMe in answer returns at once.
  dying = true;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_TARGET_DELETED, FALSE);
  // Whatever still points here lets go without deleting anything further.
  while (!dependents.empty()) {
    ReferenceMaker* maker = dependents.front().maker;
    int i = maker->FindRef(this);
    if (i >= 0) {
      maker->ReplaceReference(i, nullptr, FALSE);
    } else {
      // The maker no longer reports this target, so one held entry and one count are removed by
      // hand; otherwise the loop would not end.
      auto it = std::find(maker->held.begin(), maker->held.end(), this);
      if (it != maker->held.end()) maker->held.erase(it);
      removeDependent(maker);
    }
  }
  ReferenceMaker::DeleteMe();
}

void ReferenceTarget::MaybeAutoDelete() {
  if (dying || !dependents.empty()) return;
  // Deleting now would pull the target out from under its own message loop.
  if (notifying > 0) {
    deleteWhenDone = true;
    return;
  }
  DeleteMe();
}

ReferenceTarget::~ReferenceTarget() {
  dying = true;
  while (!dependents.empty()) {
    ReferenceMaker* maker = dependents.front().maker;
    int i = maker->FindRef(this);
    if (i >= 0) {
      maker->ReplaceReference(i, nullptr, FALSE);
      continue;
    }
    auto it = std::find(maker->held.begin(), maker->held.end(), this);
    if (it != maker->held.end()) maker->held.erase(it);
    removeDependent(maker);
  }
}

void DependentIterator::Reset() {
  // The walk does not check its pointers again: after a maker is deleted, call Reset before going
  // on.
  makers.clear();
  next = 0;
  if (target)
    for (const ReferenceTarget::Dependent& d : target->dependents) makers.push_back(d.maker);
}

RefTargetHandle RemapDir::CloneRef(RefTargetHandle oldTarg) {
  if (!oldTarg) return nullptr;
  if (oldTarg->SuperClassID() == BASENODE_CLASS_ID) return oldTarg;
  auto it = clones.find(oldTarg);
  if (it != clones.end()) return it->second;
  ReferenceTarget* clone = oldTarg->Clone(*this);
  // A null clone is stored too, so a target that cannot be cloned is asked once.
  clones[oldTarg] = clone;
  return clone;
}
