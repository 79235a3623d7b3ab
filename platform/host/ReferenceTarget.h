// A target of references: it keeps its dependents and sends them messages.
#pragma once

#include <unordered_map>
#include <vector>

#include "platform/host/ReferenceMaker.h"

class RemapDir;

class ReferenceTarget : public ReferenceMaker {
 public:
  static constexpr int kMaxNotifyDepth = 64;

  ReferenceTarget() = default;
  // Clears every reference that a live dependent still holds to this target.
  ~ReferenceTarget() override;

  BOOL IsRefTarget() override { return TRUE; }

  // Sends message to every dependent. A dependent that answers REF_AUTO_DELETE is deleted; with propagate, a
  // dependent that is itself a target passes the message on to its own dependents unless it answered
  // REF_STOP.
  RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                             BOOL propagate = TRUE);
  // Tells the dependents that this target goes away (REFMSG_TARGET_DELETED, not passed on; a dependent that
  // answers REF_AUTO_DELETE is deleted), clears their references to it, then deletes it.
  void DeleteMe() override;
  // Called when a reference to this target was dropped with delOld: deletes it when no dependent is left.
  virtual void MaybeAutoDelete();

  // A maker has just made a reference to this target (ReplaceReference).
  virtual void RefAdded(RefMakerHandle rm) { (void)rm; }

  BOOL HasDependents() { return !dependents.empty(); }
  int NumDependents() { return static_cast<int>(dependents.size()); }
  // A new copy of the target whose references are the remapped clones of this target's; null: the class
  // cannot be cloned.
  virtual RefTargetHandle Clone(RemapDir& remap) {
    (void)remap;
    return nullptr;
  }

 private:
  friend class ReferenceMaker;
  friend class DependentIterator;
  void addDependent(ReferenceMaker* maker);
  void removeDependent(ReferenceMaker* maker);
  // A maker dropped a reference: the dependents left hear of it, unless this target is being deleted.
  void referenceDropped();
  // Each maker once, in the order in which it first referenced this target, with its count of references.
  struct Dependent {
    ReferenceMaker* maker;
    int refs;
  };
  std::vector<Dependent> dependents;
  // Depth of NotifyDependents calls under way; a reference cycle stops at kMaxNotifyDepth.
  int notifying = 0;
  // Set when the last dependent let go while messages were under way: the deletion waits until they are done.
  bool deleteWhenDone = false;
  // Set while the target is deleted: its dependents letting go send nothing and delete nothing more.
  bool dying = false;
};

// Walks the dependents of a target as they were when the iterator was made or last reset.
class DependentIterator {
 public:
  explicit DependentIterator(ReferenceTarget* target) : target(target) { Reset(); }
  ReferenceMaker* Next() { return next < makers.size() ? makers[next++] : nullptr; }
  void Reset();

 private:
  ReferenceTarget* target;
  std::vector<ReferenceMaker*> makers;
  size_t next = 0;
};

// The clones made during one clone operation: a target referenced twice is cloned once. Nodes are not
// cloned: a clone references the same node.
class RemapDir {
 public:
  // The clone of the target (made on first request), the node itself for a node, null for null or a target
  // that cannot be cloned.
  RefTargetHandle CloneRef(RefTargetHandle oldTarg);

 private:
  std::unordered_map<ReferenceTarget*, ReferenceTarget*> clones;
};
