// The simulators' scripting mixin "kyx": one per simulator object, reached through the object's GetInterface
// with its fixed id. It carries no functions yet; it knows its object and the node the object was last
// asked for it through.
#pragma once

#include "platform/host/FunctionPublishing.h"

class INode;

// Saved scripts refer to it; never change it.
inline constexpr Interface_ID KYX_SCRIPTING_INTERFACE(0x1d6a6f31, 0x4b0c2e57);

class KyxScriptingIfaceMax : public FPMixinInterface {
 public:
  FPInterfaceDesc* GetDesc() override { return nullptr; }
  Interface_ID GetID() override { return KYX_SCRIPTING_INTERFACE; }
  INode* node = nullptr;
};

template <class T>
class KyxScriptingIfaceMaxImpl : public KyxScriptingIfaceMax {
 public:
  explicit KyxScriptingIfaceMaxImpl(T* object) : object(object) {}
  T* object;
};
