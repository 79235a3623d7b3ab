// The object part through which the viewport's display pipeline asks an object what to draw: its display
// requirement, the preparation of its display data and the per-node render items. The headless host draws
// nothing, so the contexts are only named.
#pragma once

#include "platform/host/FunctionPublishing.h"

namespace MaxSDK::Graphics {

class UpdateDisplayContext;
class UpdateNodeContext;
class IRenderItemContainer;

constexpr Interface_ID IOBJECT_DISPLAY2_INTERFACE_ID(0x1c2f4b4e, 0x5a7d3e21);

class IObjectDisplay2 : public BaseInterface {
 public:
  Interface_ID GetID() override { return IOBJECT_DISPLAY2_INTERFACE_ID; }
  virtual unsigned long GetObjectDisplayRequirement() const { return 0; }
  virtual bool PrepareDisplay(const UpdateDisplayContext& prepareDisplayContext) {
    (void)prepareDisplayContext;
    return false;
  }
  virtual bool UpdatePerNodeItems(const UpdateDisplayContext& updateDisplayContext,
                                  UpdateNodeContext& nodeContext,
                                  IRenderItemContainer& targetRenderItemContainer) {
    (void)updateDisplayContext, (void)nodeContext, (void)targetRenderItemContainer;
    return false;
  }
};

}  // namespace MaxSDK::Graphics
