/*
 * Pins the density preset table: its length, three sample rows, and two rules for each row, that
 * densities strictly rise and that the name ends in its density in brackets.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "max/helpers/MaterialDensityPresets.h"

namespace {

TEST(MaterialDensityPresets, ElevenFromCorkToSteelInAscendingOrder) {
  ASSERT_EQ(kMaterialDensityPresetCount, 11);
  // Checks the real array length as well as the declared count, so the loop below cannot index
  // past the end.
  ASSERT_EQ(sizeof(kMaterialDensityPresets) / sizeof(kMaterialDensityPresets[0]), 11u);
  EXPECT_STREQ(kMaterialDensityPresets[0].name.c_str(), "Cork (270)");
  EXPECT_EQ(kMaterialDensityPresets[0].density, 270.0f);
  EXPECT_STREQ(kMaterialDensityPresets[5].name.c_str(), "Water (1000)");
  EXPECT_EQ(kMaterialDensityPresets[5].density, 1000.0f);
  EXPECT_STREQ(kMaterialDensityPresets[10].name.c_str(), "Steel (8000)");
  EXPECT_EQ(kMaterialDensityPresets[10].density, 8000.0f);
  for (int i = 0; i < kMaterialDensityPresetCount; ++i) {
    const MaterialDensityPreset& p = kMaterialDensityPresets[i];
    SCOPED_TRACE(p.name.c_str());
    if (i > 0) {
      EXPECT_LT(kMaterialDensityPresets[i - 1].density, p.density);
    }
    // The number in brackets is the density.
    const std::string name = p.name.c_str();
    // Searching from the end finds the last bracket; strtof then stops at the closing one, so
    // "Cork (270)" gives 270.
    const size_t open = name.rfind('(');
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(std::strtof(name.c_str() + open + 1, nullptr), p.density);
    EXPECT_EQ(name.back(), ')');
  }
}

}  // namespace
