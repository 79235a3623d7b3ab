// The descriptors of the three simulator classes and of the node extender. The simulator objects come with
// the simulator object itself: until then each class carries only its descriptor, whose Create answers null.
// Code anywhere reaches the simulator descriptors only through their getters.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ReferenceTarget.h"

class FireSimObjMax {
 public:
  class Descriptor;
};

class LiquidSimObjMax {
 public:
  class Descriptor;
};

class MixedSimObjMax {
 public:
  class Descriptor;
  class NodeExtender {
   public:
    class Descriptor;
  };
};

class FireSimObjMax::Descriptor : public IdentifiedDescriptor<FireSimObjMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"FireSmokeSim", u"KyxFireSimulator", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kFireSimObjMaxClassId, true};
};

class LiquidSimObjMax::Descriptor : public IdentifiedDescriptor<LiquidSimObjMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"LiquidSim", u"KyxLiquidSimulator", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kLiquidSimObjMaxClassId, true};
};

class MixedSimObjMax::Descriptor : public IdentifiedDescriptor<MixedSimObjMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXSimulator", u"KestrixSimulator", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kMixedSimObjMaxClassId, false};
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

// Each made on its first call.
ClassDesc2* getFireSimObjMaxDesc();
ClassDesc2* getLiquidSimObjMaxDesc();
ClassDesc2* getMixedSimObjMaxDesc();
ClassDesc2* getNodeExtenderDesc();
