// The reference system: a maker holds numbered references to targets, and each target knows its dependents,
// the makers that reference it. Targets tell their dependents of changes with a message; a maker answers with
// a result, and a maker that answers REF_AUTO_DELETE is deleted by the host. When a maker drops a reference,
// the target tells the dependents it keeps with REFMSG_REF_DELETED (not passed further on).
#pragma once

#include <vector>

#include "platform/host/Animatable.h"

class ReferenceTarget;
class ISave;
class ILoad;
typedef ReferenceTarget* RefTargetHandle;
typedef class ReferenceMaker* RefMakerHandle;

typedef unsigned int RefMessage;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x20;
constexpr RefMessage REFMSG_CHANGE = 0x50;
constexpr RefMessage REFMSG_REF_DELETED = 0x103;
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 0x13;
constexpr RefMessage REFMSG_NODE_NAMECHANGE = 0xF6;
constexpr RefMessage REFMSG_USER = 0x10000;

enum RefResult {
  REF_FAIL = 0,
  REF_SUCCEED = 1,
  REF_DONTCARE = 2,
  REF_STOP = 3,
  REF_INVALID = 4,
  // The maker asks to be deleted.
  REF_AUTO_DELETE = 5,
};

enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

// A render is beginning in the material editor (RenderBegin's flags).
constexpr ULONG RENDERBEGIN_IN_MEDIT = 1;

class ReferenceMaker : public Animatable {
 public:
  ReferenceMaker() = default;
  // Drops every reference still held, so no target keeps a dependent that no longer exists. Targets are not
  // deleted here: the host deletes objects through DeleteMe, which releases them first.
  ~ReferenceMaker() override;

  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int i) {
    (void)i;
    return nullptr;
  }
  virtual BOOL IsRefTarget() { return FALSE; }

  // Points reference `which` at `newtarg`, making this maker a dependent of it. With delOld the old target is
  // deleted when this was its last dependent.
  RefResult ReplaceReference(int which, RefTargetHandle newtarg, BOOL delOld = TRUE);
  RefResult DeleteReference(int which) { return ReplaceReference(which, nullptr); }
  RefResult DeleteAllRefs();
  // The index of the first reference to target, or -1.
  int FindRef(RefTargetHandle target);
  // Drops every reference and deletes the object through DeleteThis.
  virtual void DeleteMe();

  virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                     RefMessage message, BOOL propagate) = 0;

  // A render at time t begins and ends; flags RENDERBEGIN_IN_MEDIT: the material editor renders. The
  // answers are the maker's own; the host ignores them.
  virtual int RenderBegin(TimeValue t, ULONG flags = 0) {
    (void)t, (void)flags;
    return 0;
  }
  virtual int RenderEnd(TimeValue t) {
    (void)t;
    return 0;
  }

  virtual IOResult Save(ISave* isave) {
    (void)isave;
    return IO_OK;
  }
  virtual IOResult Load(ILoad* iload) {
    (void)iload;
    return IO_OK;
  }

 protected:
  virtual void SetReference(int i, RefTargetHandle rtarg) {
    (void)i;
    (void)rtarg;
  }

 private:
  friend class ReferenceTarget;
  // One entry per reference made through ReplaceReference; lets the destructor release targets after the
  // derived class (which answers GetReference) is gone.
  std::vector<ReferenceTarget*> held;
};
