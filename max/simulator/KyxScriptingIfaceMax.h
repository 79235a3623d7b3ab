// The simulators' scripting mixin "kyx": one per simulator object, reached through the object's GetInterface
// with its fixed id. Scripts set its coordinate system, load and save presets, ask for the version, the grid
// size and the loaded frame's channels, reload the cache frame and sample the grid at a point
// (`$Plume.kyx.getTemperature [0,0,10]`). The three simulator classes share the implementation; each has its
// own descriptor, listing the same functions.
#pragma once

#include "platform/host/FunctionPublishing.h"

class BaseSimObjMax;
class FireSimObjMax;
class INode;
class LiquidSimObjMax;
class MixedSimObjMax;

// Saved scripts refer to it; never change it.
inline constexpr Interface_ID KYX_SCRIPTING_INTERFACE(0x1d6a6f31, 0x4b0c2e57);

class KyxScriptingIfaceMax : public FPMixinInterface {
 public:
  // Function ids, in the descriptors' order.
  enum FunctionId {
    kSetCoordSys,
    kLoadRenderPreset,
    kSaveRenderPreset,
    kLoadSimPreset,
    kSaveSimPreset,
    kGetVersion,
    kGetGridSize,
    kGetVelocity,
    kGetRGB,
    kGetTemperature,
    kGetSmoke,
    kGetFuel,
    kReloadFrame,
    kGetFrameInfo,
    kFunctionCount
  };

  explicit KyxScriptingIfaceMax(BaseSimObjMax* owner) : owner(owner) {}
  Interface_ID GetID() override { return KYX_SCRIPTING_INTERFACE; }

  // The node through which the interface was last handed out; null until then.
  INode* node = nullptr;
  BaseSimObjMax* owner;
  // As referenceSystem (ScriptGridAccess.h), kept per simulator: core space at first.
  int coordSys = 2;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;
};

template <class T>
class KyxScriptingIfaceMaxImpl : public KyxScriptingIfaceMax {
 public:
  using KyxScriptingIfaceMax::KyxScriptingIfaceMax;
  FPInterfaceDesc* GetDesc() override;
};

// The "kyx" descriptor of each simulator class, built while the library loads.
FPInterfaceDesc* getKyxFireDesc();
FPInterfaceDesc* getKyxLiquidDesc();
FPInterfaceDesc* getKyxMixedDesc();

template <>
inline FPInterfaceDesc* KyxScriptingIfaceMaxImpl<FireSimObjMax>::GetDesc() {
  return getKyxFireDesc();
}
template <>
inline FPInterfaceDesc* KyxScriptingIfaceMaxImpl<LiquidSimObjMax>::GetDesc() {
  return getKyxLiquidDesc();
}
template <>
inline FPInterfaceDesc* KyxScriptingIfaceMaxImpl<MixedSimObjMax>::GetDesc() {
  return getKyxMixedDesc();
}
