// Small host objects for the host stand-in's tests: an owner with one block reference that records the
// messages it receives, and its class descriptor.
#pragma once

#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"

inline constexpr Class_ID kOwnerClassId(0x51a20001, 0x7c3e0002);

// Stands in for an object that owns a parameter block: it keeps one reference, at index 0, and
// logs each notification instead of acting on it.
class TestOwner : public ReferenceTarget {
 public:
  struct Message {
    RefTargetHandle target;
    RefMessage message;
    ParamID lastChanged;
  };
  IParamBlock2* block = nullptr;
  std::vector<Message> messages;
  // Returned from every NotifyRefChanged call; a test can set it to see how the sender takes
  // another result.
  RefResult answer = REF_SUCCEED;
  // Optional flag that the destructor sets, so a test can tell that the owner was deleted. The
  // bool must outlive the owner.
  bool* deleted = nullptr;

  ~TestOwner() override {
    if (deleted) *deleted = true;
  }
  Class_ID ClassID() override { return kOwnerClassId; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message,
                             BOOL) override {
    // Only a message from the owner's own block has a parameter to ask for; others record -1. The
    // second test of `block` covers a null sender while no block is set, where the two pointers
    // compare equal.
    ParamID last = hTarget == block && block ? block->LastNotifyParamID() : -1;
    messages.push_back({hTarget, message, last});
    return answer;
  }

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    // The cast is unchecked, so reference 0 may only be given a parameter block or null.
    if (i == 0) block = static_cast<IParamBlock2*>(rtarg);
  }
};

class TestOwnerDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override {
    auto* o = new TestOwner;
    MakeAutoParamBlocks(o);
    return o;
  }
  const MCHAR* ClassName() override { return u"TestOwner"; }
  const MCHAR* InternalName() override { return u"KyxTestOwner"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return kOwnerClassId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};
