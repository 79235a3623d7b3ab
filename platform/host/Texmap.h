// A texture map, as far as parameter blocks need one: a reference target of the texture-map super class.
// Evaluation comes with the shading layer.
#pragma once

#include "platform/host/ReferenceTarget.h"

class Texmap : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};
