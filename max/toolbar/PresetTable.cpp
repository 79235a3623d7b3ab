/*
 * Owns presets in an array of lists, of which list 0 starts out with the built-in ones. A preset
 * is named or applied by list number and position; a position that holds none gives an empty name
 * or leaves the target as it was.
 */
#include "max/simulator/PresetTable.h"

#include "max/toolbar/BuiltInPresets.h"

namespace PresetManager {

PresetTable::PresetTable() {
  for (auto*& list : lists) list = new KYXUtils::KyxArray<IKestrixPreset*>();
  IKestrixPreset* builtIn[kBuiltInCount] = {new PresetDefaults,
                                            new PresetFast,
                                            new PresetFumeFXImport,
                                            new PresetHoudiniImportAtmos,
                                            new PresetHoudiniImportLiquid,
                                            new PresetMayaFluidsImport,
                                            new PresetFire,
                                            new PresetFuelFire,
                                            new PresetGasolineExplosion,
                                            new PresetExplosion,
                                            new PresetLargeSmoke,
                                            new PresetCandle,
                                            new PresetClouds,
                                            new PresetColdSmoke};
  // The order above fixes each preset's index, by which the quick setups choose it: 6 is
  // PresetFire and 13 is PresetColdSmoke, so inserting one in the middle shifts the later ones.
  for (IKestrixPreset* preset : builtIn) lists[0]->append(preset);
}

PresetTable::~PresetTable() {
  for (auto* list : lists) {
    for (IKestrixPreset* preset : *list) delete preset;
    delete list;
  }
}

KYXUtils::KyxString PresetTable::getPresetName(int list, int index) {
  // Only index is range-checked below; list must already be a valid list number.
  KYXUtils::KyxArray<IKestrixPreset*>& presets = *lists[list];
  if (index < 0 || index >= presets.count || !presets[index]) return KYXUtils::KyxString();
  return presets[index]->getName();
}

void PresetTable::applyPreset(int list, int index, KestrixParams* target) {
  KYXUtils::KyxArray<IKestrixPreset*>& presets = *lists[list];
  if (index < 0 || index >= presets.count || !presets[index] || !target) return;
  presets[index]->apply(target);
}

}  // namespace PresetManager
