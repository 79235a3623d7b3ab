// The host's target helper ("Targetobject"): a helper that marks a point, the target of cameras and lights and
// the stand-in of helpers that only carry a transform. It has no parameters and draws nothing here.
#pragma once

#include "platform/host/ClassDesc2.h"
#include "platform/host/Object.h"

constexpr Class_ID TARGET_CLASS_ID(0x00001020, 0);

ClassDesc2* GetTargetObjDesc();

class TargetObject : public HelperObject {
 public:
  Class_ID ClassID() override { return TARGET_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Target"; }
};
