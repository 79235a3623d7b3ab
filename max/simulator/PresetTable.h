// The built-in render presets of a simulator: named bundles of render settings for typical looks and for
// caches of other programs. Each simulator component owns a table and offers its names in its preset menu.
// The presets themselves come with the toolbar's (max/toolbar/BuiltInPresets.h), which installs the maker
// that fills list 0 of every new table: the components hold the table without knowing the presets.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"

class KestrixParams;

namespace PresetManager {

class IKestrixPreset {
 public:
  // Presets are deleted through this interface by the table that owns them.
  virtual ~IKestrixPreset() = default;
  virtual KYXUtils::KyxString getName() = 0;
  // Resets the target's parameter block `block` to its defaults, then sets the preset's values.
  virtual void apply(KestrixParams* target) = 0;

  // The block the preset resets; the render block (0) for every built-in preset.
  int block = 0;
};

class PresetTable {
 public:
  static constexpr int kListCount = 3;
  static constexpr int kBuiltInCount = 14;

  // List 0: the built-in presets, in their menu order; lists 1 and 2 start empty.
  PresetTable();
  ~PresetTable();
  PresetTable(const PresetTable&) = delete;
  PresetTable& operator=(const PresetTable&) = delete;

  // Empty for an index outside the list or an empty entry.
  KYXUtils::KyxString getPresetName(int list, int index);
  // Nothing for an index outside the list or an empty entry. list: 0, 1 or 2.
  void applyPreset(int list, int index, KestrixParams* target);

  KYXUtils::KyxArray<IKestrixPreset*>* lists[kListCount];
};

// Appends the built-in presets, in their menu order, to a new table's list 0. Until one is installed (a
// program without the toolbar's library) the list starts empty.
using BuiltInPresetsMaker = void (*)(KYXUtils::KyxArray<IKestrixPreset*>& list);
void setBuiltInPresetsMaker(BuiltInPresetsMaker maker);

}  // namespace PresetManager
