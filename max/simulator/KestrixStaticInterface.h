// The global scripting interface "IKestrix": the product's copyright line, version and title for scripts, and
// the About and Preferences dialogs. One process-wide object, made while the library loads, that is at once
// the interface and its descriptor; the host finds it among its core interfaces by id or by name.
#pragma once

#include <string>

#include "platform/host/FunctionPublishing.h"

// Scripts and saved scenes refer to it; never change it.
inline constexpr Interface_ID KESTRIX_STATIC_INTERFACE(0x3c1e27a4, 0x58d90b16);

class KestrixStaticInterface : public FPStaticInterface {
 public:
  enum FunctionId {
    kGetCopyrightsString,
    kGetVersionString,
    kGetTargetString,
    kShowAboutDialog,
    kShowPreferencesDialog
  };

  KestrixStaticInterface();

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;
};

// The one object.
KestrixStaticInterface& kestrixStaticInterface();
