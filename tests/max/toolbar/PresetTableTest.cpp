// The built-in render presets, applied to a target that records what it is told.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "max/simulator/PresetTable.h"
#include "shading/KestrixParams.h"

namespace {

// Keeps every table as it is set, and the block resets in the order they come.
class RecordingParams : public KestrixParams {
 public:
  // The getters answer with fixed zeros, ones and nulls, so a preset cannot read back what it has
  // set. The tests look in the recorded maps instead.
  int getIntW(const WCHAR*, double, int) override { return 0; }
  float getFloatW(const WCHAR*, double, int) override { return 0; }
  LmUtils::Vector getPoint3W(const WCHAR*, double, int) override { return {}; }
  Texmap* getTexmapW(const WCHAR*, double, int) override { return nullptr; }
  INode* getNodeW(const WCHAR*, double, int) override { return nullptr; }
  int getCountW(const WCHAR*) override { return 0; }
  float getLegacyCurveScale(double) override { return 1; }
  float getDensityScale(KestrixFrameData*) override { return 1; }
  LmUtils::Vector getPoint3(const char*, double, int) override { return {}; }

  // The time argument is dropped in all three setters, so two values set at different times for
  // one element would overwrite each other. A name set only at element 0 ends as a vector of one.
  int setInt(const char* name, double, int value, int element) override {
    calls.push_back(name);
    at(ints[name], element) = value;
    return 1;
  }
  int setFloat(const char* name, double, float value, int element) override {
    calls.push_back(name);
    at(floats[name], element) = value;
    return 1;
  }
  int setPoint3(const char* name, double, const LmUtils::Vector& value, int element) override {
    calls.push_back(name);
    at(colours[name], element) = value;
    return 1;
  }
  // A count comes without a type, so the name is resized in all three maps. This is also the only
  // setter that can shorten a table, since at() only grows one.
  int setCount(const char* name, int count) override {
    calls.push_back(std::string("count ") + name);
    ints[name].resize(count);
    floats[name].resize(count);
    colours[name].resize(count);
    return 1;
  }
  // Values of every block go, whichever block is named, but calls is kept so that the order of
  // resets and sets can still be checked.
  void resetParamBlockDefaults(int block, int filtered) override {
    calls.push_back("reset " + std::to_string(block) + " " + std::to_string(filtered));
    ints.clear();
    floats.clear();
    colours.clear();
  }

  // Grows the vector just enough to hold index i, which must not be negative. Skipped ints and
  // floats become 0: setting element 2 of an empty vector gives three entries.
  template <class T>
  static T& at(std::vector<T>& v, int i) {
    if (static_cast<int>(v.size()) <= i) v.resize(i + 1);
    return v[i];
  }

  // Setters add the bare name, while counts and resets carry a prefix, so "reset 0 1" means block
  // 0 with filtered 1.
  std::vector<std::string> calls;
  std::map<std::string, std::vector<int>> ints;
  std::map<std::string, std::vector<float>> floats;
  std::map<std::string, std::vector<LmUtils::Vector>> colours;
};

// These are positions in built-in list 0, so reordering that list means changing them here too.
constexpr int kFire = 6;
constexpr int kCandle = 11;
constexpr int kHoudiniFireSmoke = 3;

TEST(PresetTable, FireResetsTheRenderBlockThenSetsItsCurve) {
  PresetManager::PresetTable table;
  RecordingParams target;
  table.applyPreset(0, kFire, &target);
  ASSERT_FALSE(target.calls.empty());
  // The reset has to come first, because one that came later would wipe the values already set.
  EXPECT_EQ(target.calls.front(), "reset 0 1");
  EXPECT_EQ(target.ints["sampler"], std::vector<int>{2});
  EXPECT_EQ(target.ints["rendstep"], std::vector<int>{20});
  EXPECT_EQ(target.floats["blackbody"], std::vector<float>{1.0f});
  EXPECT_EQ(target.ints["epower_t.epower_t_i"], (std::vector<int>{3, 3, 3, 6, 5, 7, 6, 5, 7, 3}));
  // Vector equality checks the length as well as the values, and compares floats exactly, so a
  // leftover eleventh point would fail here.
  EXPECT_EQ(target.floats["epower_t.epower_t_p"],
            (std::vector<float>{300, 735.2f, 816, 816.7f, 992, 1167.2f, 1641.3f, 2048, 2454.6f, 3984}));
  EXPECT_EQ(target.floats["epower_t.epower_t_v"],
            (std::vector<float>{-0.003f, 0.004f, 0.991f, 1.036f, 1, 0.963f, 0.774f, 0.705f, 0.636f, 0.385f}));
  // A fatal check, since the next line indexes entry 2 and must not run on a shorter table.
  ASSERT_EQ(target.colours["ecolor_t.ecolor_tc"].size(), 5u);
  EXPECT_FLOAT_EQ(target.colours["ecolor_t.ecolor_tc"][2].z, 0.09f);
  EXPECT_EQ(target.floats["ecolor_t.ecolor_tp"], (std::vector<float>{800, 1260, 1670, 2500, 3900}));
}

TEST(PresetTable, HoudiniFireSmokeSetsItsGradientAndMultipliers) {
  PresetManager::PresetTable table;
  RecordingParams target;
  table.applyPreset(0, kHoudiniFireSmoke, &target);
  EXPECT_EQ(target.ints["ifyz"], std::vector<int>{1});
  // The expected 0 must really have been set: a name that was never set yields an empty vector,
  // which differs from {0}.
  EXPECT_EQ(target.ints["rendMode"], std::vector<int>{0});
  EXPECT_EQ(target.ints["earg"], std::vector<int>{1});
  EXPECT_EQ(target.floats["emult"], std::vector<float>{0.1f});
  EXPECT_EQ(target.floats["smoketransp"], std::vector<float>{0.02f});
  EXPECT_EQ(target.floats["ecolor_t.ecolor_tp"], (std::vector<float>{0, 8, 13, 14}));
  ASSERT_EQ(target.colours["ecolor_t.ecolor_tc"].size(), 4u);
  EXPECT_FLOAT_EQ(target.colours["ecolor_t.ecolor_tc"][1].y, 0.65f);
  EXPECT_FLOAT_EQ(target.colours["ecolor_t.ecolor_tc"][3].z, 1.0f);
}

TEST(PresetTable, FireAfterCandleKeepsNoCandleCurve) {
  PresetManager::PresetTable table;
  RecordingParams target;
  table.applyPreset(0, kCandle, &target);
  EXPECT_EQ(target.floats["tpower_t.tpower_t_p"].size(), 5u);
  // The target is deliberately reused. Candle leaves five points and Fire sets four, so without a
  // reset or a new count the fifth Candle point would remain and the comparison would fail.
  table.applyPreset(0, kFire, &target);
  EXPECT_EQ(target.floats["tpower_t.tpower_t_p"], (std::vector<float>{300, 1288.7f, 1513.4f, 1605.9f}));
  EXPECT_EQ(target.floats["epower_t.epower_t_p"].size(), 10u);
  EXPECT_EQ(target.floats["emult"], std::vector<float>{3.0f});
}

TEST(PresetTable, IndicesOutsideAListNameNothingAndApplyNothing) {
  PresetManager::PresetTable table;
  for (int i = 0; i < PresetManager::PresetTable::kBuiltInCount; ++i)
    EXPECT_GT(table.getPresetName(0, i).length(), 0) << i;
  EXPECT_STREQ(table.getPresetName(0, 6).c_str(), "Fire");
  const struct {
    int list;
    int index;
  } outside[] = {{0, 14}, {0, -1}, {1, 0}, {2, 0}};
  for (const auto& c : outside) {
    SCOPED_TRACE(std::to_string(c.list) + " " + std::to_string(c.index));
    EXPECT_STREQ(table.getPresetName(c.list, c.index).c_str(), "");
    // A fresh target for each case, so an empty call list shows that not even a reset was made.
    RecordingParams target;
    table.applyPreset(c.list, c.index, &target);
    EXPECT_TRUE(target.calls.empty());
  }
}

}  // namespace
