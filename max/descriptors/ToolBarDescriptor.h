// The toolbar's class: one global toolbar object, which its descriptor hands out instead of making a new
// one. The toolbar itself comes with its subsystem.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"

class KestrixToolBar {
 public:
  class Descriptor;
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
