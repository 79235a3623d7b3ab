/*
 * Checks how a comma-separated list is split into a channel mask, names and type codes, and how a
 * hexadecimal number is read after a token.
 */
#include <gtest/gtest.h>

#include "shading/ParticleSystemNames.h"

namespace {

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

TEST(ParticleSystemNames, ListsOfSystemsAndChannels) {
  int mask = -1;
  KyxArray<KyxString> names;
  KyxArray<int> types;
  // The mask starts at -1, so the 0 expected below proves the call overwrites it; spaces and
  // letter case around the items don't matter.
  parseParticleSystemNames(" Liquid ,FOAM,splash", mask, names, types);
  ASSERT_EQ(types.count, 3);
  EXPECT_EQ(types[0], 0x40000);
  EXPECT_EQ(types[1], 0x10000);
  EXPECT_EQ(types[2], 0x20000);
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(names.count, 0);

  parseParticleSystemNames("temperature, rgb, particles of PF Source 01", mask, names, types);
  EXPECT_EQ(mask, 0x382);
  EXPECT_EQ(types.count, 0);
  ASSERT_EQ(names.count, 1);
  EXPECT_STREQ(names[0].c_str(), "particles of pf source 01");

  parseParticleSystemNames("air,velocity,Smoke,fuel,viscosity,mist,wetmap,drag,drag,unknown,", mask, names,
                           types);
  EXPECT_EQ(mask, 0x70 | 0x4 | 0x400 | 0x400000);
  // Neither "unknown" nor the empty item after the last comma reaches the names.
  ASSERT_EQ(names.count, 1);
  EXPECT_STREQ(names[0].c_str(), "air");
  ASSERT_EQ(types.count, 4);
  EXPECT_EQ(types[0], 0x80000);
  EXPECT_EQ(types[1], 0x50000);
  EXPECT_EQ(types[3], 0x30000);

  // Empty text still clears what the previous call left in all three outputs.
  parseParticleSystemNames("", mask, names, types);
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(names.count, 0);
  EXPECT_EQ(types.count, 0);
}

TEST(ParticleSystemNames, NumberAfterToken) {
  EXPECT_EQ(getIntAfterToken("Foam 10 Splashes ff", "Splashes"), 255);
  // Digits are hexadecimal and end at the space: 10 gives 16.
  EXPECT_EQ(getIntAfterToken("Foam 10 Splashes ff", "Foam"), 16);
  EXPECT_EQ(getIntAfterToken("Foam 10 Splashes ff", "Mist"), 0);
  EXPECT_EQ(getIntAfterToken("Liquid\r\n 1f", "Liquid"), 31);
  // No number, like a missing token, gives 0, so callers can't tell either from a written 0.
  EXPECT_EQ(getIntAfterToken("Liquid", "Liquid"), 0);
  EXPECT_EQ(getIntAfterToken("Liquid zz", "Liquid"), 0);
}

}  // namespace
