// The host's current production renderer as plug-ins ask for it: a reference target of the renderer super
// class with its class identity and class name. The headless host renders nothing and starts without a
// renderer; a test sets one. Left out: rendering itself, render parameters beyond the one flag and the
// renderers' own interfaces.
#pragma once

#include "platform/host/ReferenceTarget.h"

constexpr SClass_ID RENDERER_CLASS_ID = 0x900;

class Renderer : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  virtual void GetClassName(MSTR& s) { s.clear(); }
};

// What the pre-render notification carries: the render's parameters, of which the plug-in reads whether the
// render is the material editor's.
struct RendParams {
  BOOL inMtlEdit = FALSE;
};

namespace HostTest {
// The renderer Interface::GetCurrentRenderer answers (owned by the caller; null: none).
void setCurrentRenderer(Renderer* renderer);
}  // namespace HostTest
