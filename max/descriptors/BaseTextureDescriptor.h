// The descriptor base of the plug-in's texture maps: every renderer may use them, and the material browser
// files them under the maps category followed by "\RedodarEV".
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "platform/host/IMtlRender_Compatibility.h"

class BaseTextureDescriptor : public ClassDescriptor,
                              public IMtlRender_Compatibility_MtlBase,
                              public IMaterialBrowserEntryInfo {
 public:
  BaseTextureDescriptor();

  using ClassDescriptor::GetInterface;
  // The browser's entry information for its identifier; every other one as the host's descriptor.
  FPInterface* GetInterface(Interface_ID id) override;

  bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) override;
  HINSTANCE HInstance() override { return pluginInstance(); }

  const MCHAR* GetEntryName() const override { return nullptr; }
  // Built once per process.
  const MCHAR* GetEntryCategory() const override;
  Bitmap* GetEntryThumbnail() const override { return nullptr; }
};
