// The UI guides of one parameter as parsed from its guides text.
#pragma once

#include "lmutils/scenefile/ConditionBase.h"
#include "lmutils/scenefile/LumoUIGuides.h"

namespace LmUtils {

// Keeps the result of one guides text in plain public fields, which the overridden getters expose
// through the LumoUIGuides interface. Before a text has been parsed the fields hold the
// initialisers below, so a new object has tier 1, gpuSupport 3 and null conditions.
class DefaultUIGuides : public LumoUIGuides {
 public:
  // Sizes defaultValues, so defaultValueCount must stay between 0 and 16.
  static constexpr int kMaxDefaultValues = 16;

  explicit DefaultUIGuides(LumoUIGuidesCurrentParameterValues* currentValues);
  ~DefaultUIGuides() override;

  ErrorCode parse(const char* text) override;
  bool isEnum() override;
  bool isEnabled() override;
  bool hasGuide(int type) override;
  float getFloatGuide(int type) override;
  // The returned pointer carries no length, so a caller must stay below the count handed back
  // through the reference.
  const float* getFloatGuides(int type, int& count) override;
  const char* getDisplayName() override;
  const Table<UIGuideEnumEntry, 100>& getEnumTable() override;
  int getQuantityType() override;
  int getUnits() override;
  const Table<CharString, 100>& getFileAssetValues() override;
  const Table<CharString, 100>& getFileAssetNames() override;
  int getFileAssetOp() override;
  bool hasAttributes(int mask) override;
  const Table<CharString, 100>& getStringEnumTable() override;
  bool isStringEnum() override;
  const char* getStartRollout() override;
  const char* getStartTab() override;
  bool hasOverridenBy() override;
  const char* getOverridenBy() override;
  int getTier() override;
  bool hasOverrides() override;
  int getOverridesCount() override;
  const char* getOverride(int index) override;
  bool hasEnableCondition() override;
  const Table<CharString, 10>& getEnableDependencies() override;
  ErrorCode generateEnableCondition(UIGuideConditionGenerator* generator) override;
  int getGPUSupport() override;
  bool isHidden() override;
  bool hasHideCondition() override;
  const Table<CharString, 10>& getHideDependencies() override;
  ErrorCode generateHideCondition(UIGuideConditionGenerator* generator) override;

  Table<UIGuideEnumEntry, 100> enumTable;
  Table<CharString, 100> stringEnumTable;
  CharString displayName;
  CharString startRollout;
  CharString startTab;
  // Zero is both the starting value and a value a text may give, so the numbers alone do not tell
  // whether a limit was set; guidePresent records that per guide type.
  float minValue = 0.0f;
  float maxValue = 0.0f;
  float spinStep = 0.0f;
  float softMinValue = 0.0f;
  float softMaxValue = 0.0f;
  float defaultValues[kMaxDefaultValues] = {};
  int defaultValueCount = 0;
  // Per guide type: whether the last parsed text held such an item.
  int guidePresent[uiGuideTypeCount] = {};
  // The one scalar field without an initialiser: the constructor has to set it.
  LumoUIGuidesCurrentParameterValues* currentValues;
  int quantityType = 0;
  int units = 0;
  Table<CharString, 100> fileAssetValues;
  Table<CharString, 100> fileAssetNames;
  int fileAssetOp = 0;
  int attributes = 0;
  ConditionBase* enableCondition = nullptr;
  Table<CharString, 10> enableDependencies;
  // A flag of its own is needed because an empty table is also a valid result, for a condition
  // that depends on nothing. It has to go back to false whenever enableCondition changes, or the
  // table would describe the earlier condition.
  bool enableDependenciesComputed = false;
  CharString overridenBy;
  Table<CharString, 100> overrides;
  // This and gpuSupport start at nonzero values, so clearing them to 0 would not bring back the
  // state of a new object.
  int tier = 1;
  int gpuSupport = 3;
  ConditionBase* hideCondition = nullptr;
  Table<CharString, 10> hideDependencies;
  bool hideDependenciesComputed = false;

 private:
  void reset();

  // Content parsers: each reads the content from just after the item's '(' to its matching ')'; messages
  // quote the content with the rest of the guides text after it.
  ErrorCode parseEnum(const char* content);
  ErrorCode addEnum(const char* piece, int length);
  ErrorCode parseStringEnum(const char* content);
  // Takes the pointer by reference so that one parser can serve both enableCondition and
  // hideCondition.
  ErrorCode parseCondition(const char* content, ConditionBase*& condition);
  ErrorCode parseDisplayName(const char* content, CharString& target);
  ErrorCode parseStartRollout(const char* content);
  ErrorCode parseOverridenBy(const char* content);
  ErrorCode parseOverrides(const char* content);
  ErrorCode parseFloat(const char* content, float& target, const char* where, const char* name);
  ErrorCode parseDefaultValue(const char* content);
  ErrorCode parseQuantityType(const char* content);
  ErrorCode parseUnits(const char* content);
  ErrorCode parseFileAsset(const char* content, Table<CharString, 100>& target);
  ErrorCode parseFileAssetOp(const char* content);
  ErrorCode parseAttributes(const char* content);
  ErrorCode parseGPUSupportStatus(const char* content);
  ErrorCode parseTier(const char* content);

  // The three arguments belong together: the condition, its own table and its own flag. Mixing the
  // enable and hide sets would mark the wrong table as computed.
  const Table<CharString, 10>& dependencies(ConditionBase* condition, Table<CharString, 10>& table,
                                            bool& computed);
};

}  // namespace LmUtils
