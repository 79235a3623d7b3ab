/*
 * Pins particle channel arities by index, including a negative one.
 */
#include <gtest/gtest.h>

#include "shading/ParticleChannels.h"

namespace {

TEST(ParticleChannels, Arity) {
  // Channel 10 holds 64-bit ids, hence two 32-bit words.
  const int expected[20] = {3, 3, 1, 1, 3, 1, 3, 0, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int c = 0; c < 20; ++c) EXPECT_EQ(particleChannelArity(c), expected[c]) << c;
  EXPECT_EQ(particleChannelArity(-1), 1);
}

}  // namespace
