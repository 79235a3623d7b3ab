/*
 * Checks through printf and scanf that a guard gives its own thread a point as decimal separator
 * and puts the comma back when its scope ends.
 */
#include "kyxutils/NumericLocaleGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/CommaLocale.h"

namespace {

std::string format(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

// Under a comma locale "0.75" would stop at the point and yield 0, not -1, which marks no
// conversion.
double parse(const char* text) {
  double value = 0.0;
  return std::sscanf(text, "%lf", &value) == 1 ? value : -1.0;
}

TEST(NumericLocaleGuard, CLocaleNeedsNoSwitch) {
  KYXUtils::NumericLocaleGuard guard;
  EXPECT_FALSE(guard.switched());
  EXPECT_EQ(format(0.25), "0.25");
}

using NumericLocaleGuardComma = CommaLocale;

TEST_F(NumericLocaleGuardComma, SwitchesThisThreadOnlyAndRestores) {
  EXPECT_EQ(format(0.25), "0,25");
  {
    KYXUtils::NumericLocaleGuard guard;
    EXPECT_TRUE(guard.switched());
    EXPECT_EQ(format(0.25), "0.25");
    EXPECT_DOUBLE_EQ(parse("0.75"), 0.75);
    {
      KYXUtils::NumericLocaleGuard nested;
      EXPECT_FALSE(nested.switched());
    }
    // The nested guard switched nothing, so its end must leave the outer switch in force.
    EXPECT_EQ(format(0.25), "0.25");
    std::string other;
    // Joining first makes reading the result race-free.
    std::thread([&] { other = format(0.25); }).join();
    EXPECT_EQ(other, "0,25");
  }
  EXPECT_EQ(format(0.25), "0,25");
}

}  // namespace
