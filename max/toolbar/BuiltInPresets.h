// The fourteen built-in render presets. Each resets the render block, then sets its own values by name.
#pragma once

#include "max/simulator/PresetTable.h"

namespace PresetManager {

// What the built-in presets share: the reset before the values.
class BuiltInPreset : public IKestrixPreset {
 public:
  void apply(KestrixParams* target) override;

 protected:
  virtual void setValues(KestrixParams& target) = 0;
};

#define KYX_BUILT_IN_PRESET(Name)                   \
  class Name : public BuiltInPreset {               \
   public:                                          \
    KYXUtils::KyxString getName() override;         \
                                                    \
   protected:                                       \
    void setValues(KestrixParams& target) override; \
  };

KYX_BUILT_IN_PRESET(PresetDefaults)
KYX_BUILT_IN_PRESET(PresetFast)
KYX_BUILT_IN_PRESET(PresetFumeFXImport)
KYX_BUILT_IN_PRESET(PresetHoudiniImportAtmos)
KYX_BUILT_IN_PRESET(PresetHoudiniImportLiquid)
KYX_BUILT_IN_PRESET(PresetMayaFluidsImport)
KYX_BUILT_IN_PRESET(PresetFire)
KYX_BUILT_IN_PRESET(PresetFuelFire)
KYX_BUILT_IN_PRESET(PresetGasolineExplosion)
KYX_BUILT_IN_PRESET(PresetExplosion)
KYX_BUILT_IN_PRESET(PresetLargeSmoke)
KYX_BUILT_IN_PRESET(PresetCandle)
KYX_BUILT_IN_PRESET(PresetClouds)
KYX_BUILT_IN_PRESET(PresetColdSmoke)

#undef KYX_BUILT_IN_PRESET

// Appends the fourteen built-in presets in their menu order: the maker of every table's list 0.
void appendBuiltInPresets(KYXUtils::KyxArray<IKestrixPreset*>& list);

}  // namespace PresetManager
