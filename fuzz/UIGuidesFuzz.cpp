// libFuzzer target: the input as a UI-guides text. Every query is run, the enable and hide conditions are
// evaluated against current values that answer every parameter with an integer, a float and a string in
// turn, generated into a generator that records nothing but accepts everything, and both dependency tables
// are read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lmutils/scenefile/LumoUIGuides.h"

namespace {

using namespace LmUtils;

// Supplies the parameter values when the guides evaluate a condition. The kind of answer depends
// on how many calls came since the last reset, not on the path, so one parameter can change type
// between two conditions.
class EveryKindValues : public LumoUIGuidesCurrentParameterValues {
 public:
  void reset() override { next = 0; }
  bool nextValue(const UIGuideParameterPath& path, UIGuideParameterValue& value) override {
    // Adding up the lengths makes the target read all three strings of the path.
    paths += path.paramName.length() + path.dotScope.length() + path.colonScope.length();
    // Calls 0, 1 and 2 give the integer, the float and the string, and call 3 gives the integer
    // again. The string case fills in the value but returns false.
    switch (next++ % 3) {
      case 0:
        value.type = UIGuideParameterValue::kInt;
        value.intValue = 1;
        return true;
      case 1:
        value.type = UIGuideParameterValue::kFloat;
        value.floatValue = 0.5f;
        return true;
      default:
        value.type = UIGuideParameterValue::kString;
        value.text = "on";
        return false;
    }
  }

  int next = 0;
  size_t paths = 0;
};

// Each callback ends in count, which returns a default ErrorCode so that generation is not cut
// short. The arguments go into the sum, which means that text handed to value is read up to its
// terminator.
class CountingGenerator : public UIGuideConditionGenerator {
 public:
  ErrorCode beginGroup(int depth) override { return count(depth); }
  ErrorCode endGroup(int depth) override { return count(depth); }
  ErrorCode parameter(const UIGuideParameterPath& path) override { return count(path.paramName.length()); }
  ErrorCode operation(int kind) override { return count(kind); }
  ErrorCode value(const char* text) override { return count(static_cast<int>(strlen(text))); }
  ErrorCode constant(bool value) override { return count(value ? 1 : 0); }

  ErrorCode count(int n) {
    sum += n;
    return ErrorCode();
  }
  long sum = 0;
};

// The final sum is stored here because a volatile write cannot be optimised away, and so the reads
// that feed it are kept.
volatile long sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy is exactly one byte longer than the input, so reading past the terminator leaves the
  // allocation, where a memory checker can see it. A zero byte within the input ends the text
  // early.
  char* text = static_cast<char*>(malloc(size + 1));
  if (text == nullptr) return 0;
  memcpy(text, data, size);
  text[size] = 0;

  EveryKindValues values;
  LumoUIGuides* guides = newDefaultLumoUIGuides(&values);
  const ErrorCode error = guides->parse(text);
  long sum = error.toString().length();

  sum += guides->isEnum() + guides->isEnabled() + guides->isHidden() + guides->isStringEnum();
  // Both ends go one step beyond the range from 0 to uiGuideTypeCount - 1, so the look-ups also
  // have to answer for types that do not exist.
  for (int type = -1; type <= uiGuideTypeCount; ++type) {
    sum += guides->hasGuide(type);
    sum += static_cast<long>(guides->getFloatGuide(type) != 0.0f);
    int count = 0;
    const float* floats = guides->getFloatGuides(type, count);
    for (int i = 0; i < count; ++i) sum += static_cast<long>(floats[i] != 0.0f);
  }
  // These four results go straight into strlen, so the getters must return a string, possibly
  // empty, even when the text sets no such guide.
  sum += static_cast<long>(strlen(guides->getDisplayName()) + strlen(guides->getStartRollout()) +
                           strlen(guides->getStartTab()) + strlen(guides->getOverridenBy()));
  const Table<UIGuideEnumEntry, 100>& entries = guides->getEnumTable();
  for (int i = 0; i < entries.count; ++i) sum += static_cast<long>(entries[i].value) + entries[i].name.length();
  for (const Table<CharString, 100>* table :
       {&guides->getFileAssetValues(), &guides->getFileAssetNames(), &guides->getStringEnumTable()}) {
    for (int i = 0; i < table->count; ++i) sum += (*table)[i].length();
  }
  sum += guides->getQuantityType() + guides->getUnits() + guides->getFileAssetOp() + guides->getTier() +
         guides->getGPUSupport() + guides->hasAttributes(5) + guides->hasOverridenBy() + guides->hasOverrides();
  // With two overrides this asks for -1, 0, 1 and 2. The outer two have no entry, and a null
  // answer is accepted.
  for (int i = -1; i <= guides->getOverridesCount(); ++i) {
    const char* entry = guides->getOverride(i);
    if (entry != nullptr) sum += static_cast<long>(strlen(entry));
  }
  sum += guides->hasEnableCondition() + guides->hasHideCondition();
  for (const Table<CharString, 10>* table : {&guides->getEnableDependencies(), &guides->getHideDependencies()}) {
    for (int i = 0; i < table->count; ++i) sum += table->data[i].length();
  }
  CountingGenerator generator;
  // Both conditions go through the same generator, so its sum covers the two together.
  const ErrorCode enable = guides->generateEnableCondition(&generator);
  const ErrorCode hide = guides->generateHideCondition(&generator);
  sum += generator.sum + (enable.head != nullptr) + (hide.head != nullptr) + static_cast<long>(values.paths);

  // The guides go before the text, an order that holds even if they keep pointers into it.
  deleteDefaultLumoUIGuides(guides);
  free(text);
  sink = sum;
  return 0;
}
