// The view of a plug-in that refers to another plug-in outside its parameters. The scene tells such a holder
// when the plug-in it refers to is re-identified or deleted.
//
// Operations keep their declaration order: plug-in libraries built elsewhere implement it.
#pragma once

#include <cstdint>

#include "lmutils/base/PluginBase.h"
#include "lmutils/scene/plugins/LumoPlugin.h"

namespace LmUtils {

class ImplicitReferenceInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = kImplicitReferenceInterfaceID;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  // The referenced plug-in is now the replacement (null: it was deleted).
  virtual void replaceImplicitReference(LumoPlugin* referenced, LumoPlugin* replacement) = 0;
  // The name of the parameter the reference stands for.
  virtual const char* getImplicitReferenceParamName() = 0;
};

}  // namespace LmUtils
