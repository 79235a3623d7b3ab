// The descriptor of the simulators' node extender, beside the three simulator descriptors it extends. Code
// anywhere reaches the descriptors only through their getters.
#pragma once

#include "max/simulator/SimObjMaxDescriptors.h"
#include "platform/host/ReferenceTarget.h"

class MixedSimObjMax::NodeExtender {
 public:
  class Descriptor;
};

class MixedSimObjMax::NodeExtender::Descriptor
    : public IdentifiedDescriptor<MixedSimObjMax::NodeExtender::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Node Extender", u"KestrixNodeExtender",
                                          REF_MAKER_CLASS_ID, KestrixIds::kNodeExtenderClassId, false};

  // A bare reference target that extends simulator nodes.
  class Dmy : public ReferenceTarget {
   public:
    Class_ID ClassID() override { return KestrixIds::kNodeExtenderClassId; }
    SClass_ID SuperClassID() override { return REF_MAKER_CLASS_ID; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
      return REF_SUCCEED;
    }
  };

  void* Create(BOOL loading = FALSE) override;
};

// Made on its first call.
ClassDesc2* getNodeExtenderDesc();

// Hands the class table the getters of the three simulators and of the node extender.
void registerSimulatorClasses();
