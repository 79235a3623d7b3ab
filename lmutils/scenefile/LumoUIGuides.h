// The UI guides of one renderer plug-in parameter: how a user interface shows it (display name, ranges, enum
// values, units, file-asset hints, rollout and tab, overrides) and when it is enabled or hidden. A guides
// object is made with newDefaultLumoUIGuides, filled by parse from the parameter's guides text, read through
// the queries below, and deleted with deleteDefaultLumoUIGuides.
//
// Guides text: items "key=(content)" (the '=' and the separators between items are optional), e.g.
//   displayName=(Shadow bias), minValue=(0), spinStep=(0.01), enable=(::shadows=1)
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/Table.h"
#include "lmutils/scenefile/UIGuideParameterPath.h"

namespace LmUtils {

class LumoPluginDesc;

// The guide types, numbered as hasGuide and the float queries take them.
enum UIGuideType {
  uiGuideEnum = 0,
  uiGuideEnable = 1,
  uiGuideDisplayName = 2,
  uiGuideMinValue = 3,
  uiGuideMaxValue = 4,
  uiGuideSpinStep = 5,
  uiGuideUnits = 6,
  uiGuideFileAsset = 7,
  uiGuideAttributes = 8,
  uiGuideStringEnum = 9,
  uiGuideFileAssetNames = 10,
  uiGuideFileAssetOp = 11,
  uiGuideStartRollout = 12,
  uiGuideStartTab = 13,
  uiGuideSoftMinValue = 14,
  uiGuideSoftMaxValue = 15,
  uiGuideQuantityType = 16,
  uiGuideOverridenBy = 17,
  uiGuideOverrides = 18,
  uiGuideGPUSupport = 19,
  uiGuideTier = 20,
  uiGuideHide = 21,
  uiGuideDefaultValue = 22,
  uiGuideTypeCount = 23,
};

struct UIGuideEnumEntry {
  int value = 0;
  CharString name;
};

class LumoUIGuides : public PluginBase {
 public:
  // Attribute bits.
  static constexpr int kAttributeObjectSet = 1;
  static constexpr int kAttributeTextureSlot = 2;
  static constexpr int kAttributeLightSet = 4;
  static constexpr int kAttributePartOf3dsMaxTriple = 8;

  ~LumoUIGuides() override = default;

  // Replaces everything a previous parse stored. A null or empty text is no error.
  virtual ErrorCode parse(const char* text) = 0;
  virtual bool isEnum() = 0;
  // True without current values or without an enable condition.
  virtual bool isEnabled() = 0;
  // False for a number outside 0..22.
  virtual bool hasGuide(int type) = 0;
  // Minimum, maximum, spinner step, soft minimum, soft maximum, or the first default value; 0 otherwise.
  virtual float getFloatGuide(int type) = 0;
  // As getFloatGuide with the number of values (all default values for type 22); null and 0 otherwise.
  virtual const float* getFloatGuides(int type, int& count) = 0;
  virtual const char* getDisplayName() = 0;
  virtual const Table<UIGuideEnumEntry, 100>& getEnumTable() = 0;
  // 0 none, 1 distance, 2 angle, 3 local subdivisions.
  virtual int getQuantityType() = 0;
  // 0 none, 1 radians, 2 degrees, 3 millimeters, 4 centimeters, 5 meters.
  virtual int getUnits() = 0;
  virtual const Table<CharString, 100>& getFileAssetValues() = 0;
  virtual const Table<CharString, 100>& getFileAssetNames() = 0;
  // 0 load, 1 save, 2 both.
  virtual int getFileAssetOp() = 0;
  // Every bit of the mask is set (always true for 0).
  virtual bool hasAttributes(int mask) = 0;
  virtual const Table<CharString, 100>& getStringEnumTable() = 0;
  virtual bool isStringEnum() = 0;
  virtual const char* getStartRollout() = 0;
  virtual const char* getStartTab() = 0;
  virtual bool hasOverridenBy() = 0;
  virtual const char* getOverridenBy() = 0;
  // 0 basic, 1 default, 2 adv.
  virtual int getTier() = 0;
  virtual bool hasOverrides() = 0;
  virtual int getOverridesCount() = 0;
  // The entry's text; "" for index 0 of an empty table; null for any other index outside the table.
  virtual const char* getOverride(int index) = 0;
  virtual bool hasEnableCondition() = 0;
  // The parameter names the enable condition refers to, each once, in the order of their hashes.
  virtual const Table<CharString, 10>& getEnableDependencies() = 0;
  // No error and no generator call without an enable condition.
  virtual ErrorCode generateEnableCondition(UIGuideConditionGenerator* generator) = 0;
  // 0 full, 1 partial, 2 none, 3 not given.
  virtual int getGPUSupport() = 0;
  // False without current values or without a hide condition.
  virtual bool isHidden() = 0;
  virtual bool hasHideCondition() = 0;
  virtual const Table<CharString, 10>& getHideDependencies() = 0;
  virtual ErrorCode generateHideCondition(UIGuideConditionGenerator* generator) = 0;
};

// The current values are not owned and must outlive every isEnabled and isHidden call; null is allowed.
LumoUIGuides* newDefaultLumoUIGuides(LumoUIGuidesCurrentParameterValues* currentValues);
void deleteDefaultLumoUIGuides(LumoUIGuides* guides);

// Parses every parameter's guides of the description and checks that the parameters they override and are
// overridden by exist; reports the first parameter that fails.
ErrorCode checkPluginUIGuides(LumoPluginDesc* pluginDesc);

}  // namespace LmUtils
