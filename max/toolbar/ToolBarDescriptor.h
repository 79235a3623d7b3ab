// The toolbar's class: one global toolbar object, which its descriptor hands out instead of making a new
// one, and the two host notifications the toolbar listens to from the moment the library is loaded. The
// toolbar itself comes with its subsystem.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ReferenceTarget.h"

// The host takes whatever a descriptor's Create answers for an object of the descriptor's class, asks it its
// class and may delete it: the toolbar answers as one and outlives every such delete.
class KestrixToolBar : public ReferenceTarget {
 public:
  class Descriptor;

  Class_ID ClassID() override { return KestrixIds::kKestrixToolBarClassId; }
  SClass_ID SuperClassID() override { return SYSTEM_CLASS_ID; }
  void DeleteThis() override {}
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};

// The one toolbar object of the process.
KestrixToolBar* getKestrixToolBar();

// Derives from the host's plain descriptor: no parameter blocks, no internal name, no module handle.
class KestrixToolBar::Descriptor : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL loading = FALSE) override;
  const MCHAR* ClassName() override { return u"KestrixToolBar"; }
  SClass_ID SuperClassID() override { return SYSTEM_CLASS_ID; }
  Class_ID ClassID() override { return KestrixIds::kKestrixToolBarClassId; }
  const MCHAR* Category() override { return kKestrixCategory; }
  int BeginCreate(Interface*) override { return 0; }
  int EndCreate(Interface*) override { return 0; }
};

ClassDesc* getKestrixToolBarDesc();
// Hands the class table the toolbar's getter.
void registerToolBarClass();

namespace MaxSDK {
class QmaxToolBar;
}
class TBMsgHandler;

// What the toolbar's notification handlers are given: the toolbar once it is built and the handler of its
// messages, both null until then. The host's main window owns both once they are added to it.
struct KestrixToolBarRecord {
  MaxSDK::QmaxToolBar* toolbar = nullptr;
  TBMsgHandler* handler = nullptr;
};

// The record the library registers its toolbar handlers with.
KestrixToolBarRecord& kestrixToolBarRecord();
