// What the material and texture browsers ask of a material or texture class: whether it works with a
// renderer (an interface the class's descriptor lists under the host's name "IMtlRender_Compability_MtlBase",
// spelt as the host spells it), and how the browser files the class (its entry name, category and
// thumbnail; null leaves the browser's default). The identifiers are the stand-in's own.
#pragma once

#include "platform/host/ClassDesc.h"

class Bitmap;

constexpr Interface_ID IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID(0x4a6e0c21, 0x1f9d3b70);
constexpr Interface_ID IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE(0x4a6e0c22, 0x1f9d3b71);

class IMtlRender_Compatibility_MtlBase : public FPStaticInterface {
 public:
  IMtlRender_Compatibility_MtlBase()
      : FPStaticInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID, u"IMtlRender_Compability_MtlBase", 0,
                          nullptr, 0) {}
  // Lists the interface with the class's descriptor.
  void Init(ClassDesc& mtlBaseClassDesc) {
    cd = &mtlBaseClassDesc;
    mtlBaseClassDesc.AddInterface(this);
  }
  virtual bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) = 0;
  virtual HINSTANCE HInstance() { return nullptr; }
};

class IMaterialBrowserEntryInfo : public FPInterface {
 public:
  FPInterfaceDesc* GetDesc() override { return nullptr; }
  Interface_ID GetID() override { return IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE; }
  virtual const MCHAR* GetEntryName() const = 0;
  virtual const MCHAR* GetEntryCategory() const = 0;
  virtual Bitmap* GetEntryThumbnail() const = 0;
};
