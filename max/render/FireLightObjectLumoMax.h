// The fire light: a host light object that stands for the light a burning simulator sheds when the maker's
// renderer draws the scene. It has no settings of its own; its light description comes from the companion
// renderer library, and its class identifier is also the tag by which the scanline volume shader marks the
// standard lights it makes for the fire. The host never offers the class for creation.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/Object.h"

class FireLightObjectLumoMax : public LightObject {
 public:
  class Descriptor;

  Class_ID ClassID() override { return KestrixIds::kFireLightObjectLumoMaxClassId; }
  void GetClassName(MSTR& s);
  ObjectState Eval(TimeValue t) override;
  // Valid forever: an omni light at the identity, white, intensity 1, shadows and light on.
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  // The companion library's description on the first request; none afterwards, and none when the maker's
  // renderer is not current or the library lacks the entry.
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;
  void InitNodeName(MSTR& s) override { s = u"Light"; }

  int32_t lightSetting = 0;
  ObjLightDesc* lightDesc = nullptr;
};

class FireLightObjectLumoMax::Descriptor : public IdentifiedDescriptor<FireLightObjectLumoMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Fire Light", u"KestrixLight", LIGHT_CLASS_ID,
                                          KestrixIds::kFireLightObjectLumoMaxClassId, false};
  // A new fire light; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

ClassDesc2* getFireLightObjectLumoMaxDesc();
