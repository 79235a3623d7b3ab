/*
 * Builds a table's three lists, fills the first through the installed maker and deletes every list
 * with its presets. The maker is read only while a table is being constructed, so installing it
 * later adds nothing to tables that already exist.
 */
#include "max/simulator/PresetTable.h"

namespace PresetManager {

namespace {

BuiltInPresetsMaker builtInPresetsMaker = nullptr;

}  // namespace

void setBuiltInPresetsMaker(BuiltInPresetsMaker maker) {
  builtInPresetsMaker = maker;
}

PresetTable::PresetTable() {
  for (auto*& list : lists) list = new KYXUtils::KyxArray<IKestrixPreset*>();
  if (builtInPresetsMaker != nullptr) builtInPresetsMaker(*lists[0]);
}

PresetTable::~PresetTable() {
  for (auto* list : lists) {
    for (IKestrixPreset* preset : *list) delete preset;
    delete list;
  }
}

KYXUtils::KyxString PresetTable::getPresetName(int list, int index) {
  // Only index is range-checked below; list must already be 0, 1 or 2.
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
