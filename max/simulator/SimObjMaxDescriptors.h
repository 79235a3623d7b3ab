// The class descriptors of the three simulator variants. Each owns the three block descriptions of its
// variant, "Rend PB", "preview PB" and "Sim PB", assembled while the descriptor is built from the shared
// section builders with the variant's first-channel name and defaults. Code anywhere reaches the descriptors
// only through their getters, which make each on its first call. Create makes the variant's simulator, new or
// for loading.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimParamStrings.h"

#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/simulator/MixedSimObjMax.h"

enum class SimVariant { fireSmoke, liquid, mixed };

// Every block is constructed with its owner and shown in several rollouts.
constexpr int kSimulatorBlockFlags = P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP;

// Declares the rollout maps of variant on its three blocks, in ascending map order per block.
void declareSimulatorMaps(SimVariant variant, ParamBlockDesc2& rendPB, ParamBlockDesc2& previewPB,
                          ParamBlockDesc2& simPB);

// The blocks of one variant, declared with their maps and registered with the descriptor; the variant's
// descriptor fills them.
template <class D>
class SimObjDescriptor : public IdentifiedDescriptor<D> {
 public:
  // Declared in this order, so destroyed "Sim PB" first.
  ParamBlockDesc2 rendPB;
  ParamBlockDesc2 previewPB;
  ParamBlockDesc2 simPB;

 protected:
  explicit SimObjDescriptor(SimVariant variant)
      : rendPB(kRendBlockId, u"Rend PB", 0, nullptr, kSimulatorBlockFlags, kRendBlockRef),
        previewPB(kPreviewBlockId, u"preview PB", 0, nullptr, kSimulatorBlockFlags, kPreviewBlockRef),
        simPB(kSimBlockId, u"Sim PB", 0, nullptr,
              variant == SimVariant::fireSmoke ? kSimulatorBlockFlags | P_VERSION : kSimulatorBlockFlags,
              kSimBlockRef, variant == SimVariant::fireSmoke ? kFireSimBlockVersion : 0) {
    declareSimulatorMaps(variant, rendPB, previewPB, simPB);
    rendPB.SetClassDesc(this);
    previewPB.SetClassDesc(this);
    simPB.SetClassDesc(this);
  }

 public:
  // "Sim PB" names its own ids, which share numbers with the helpers' texts; the render blocks name the
  // simulator's.
  const MCHAR* GetRsrcString(INT_PTR id) override {
    const auto resId = static_cast<StringResID>(id);
    if (const MCHAR* text = getSimParamString(resId); text && *text) return text;
    if (const MCHAR* text = getSimulatorString(resId); text && *text) return text;
    return IdentifiedDescriptor<D>::GetRsrcString(id);
  }
};

class FireSimObjMax::Descriptor : public SimObjDescriptor<FireSimObjMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"FireSmokeSim", u"KyxFireSimulator", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kFireSimObjMaxClassId, true};
  Descriptor();
  void* Create(BOOL loading = FALSE) override;
};

class LiquidSimObjMax::Descriptor : public SimObjDescriptor<LiquidSimObjMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"LiquidSim", u"KyxLiquidSimulator", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kLiquidSimObjMaxClassId, true};
  Descriptor();
  void* Create(BOOL loading = FALSE) override;
};

// Not offered in the creation panel: made only when a scene or a script asks for it.
class MixedSimObjMax::Descriptor : public SimObjDescriptor<MixedSimObjMax::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXSimulator", u"KestrixSimulator", GEOMOBJECT_CLASS_ID,
                                          KestrixIds::kMixedSimObjMaxClassId, false};
  Descriptor();
  void* Create(BOOL loading = FALSE) override;
};

ClassDesc2* getFireSimObjMaxDesc();
ClassDesc2* getLiquidSimObjMaxDesc();
ClassDesc2* getMixedSimObjMaxDesc();
