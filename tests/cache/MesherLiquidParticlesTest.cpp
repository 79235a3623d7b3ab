/*
 * Checks when getLiquidParticleSet hands back the caller's set and when it returns null, with or
 * without a warning. One set, frame and message pass through all the calls in turn, so each check
 * of the message also shows what became of the text left by the call before.
 */
#include <gtest/gtest.h>

#include <string>

#include "cache/KestrixFramePartSys.h"
#include "cache/MesherLiquidParticles.h"
#include "kyxutils/KyxString.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

TEST(MesherLiquidParticles, LiquidSetComesOnlyFromAnExportedLiquidSystem) {
  // Starts non-empty so that the check for "" below proves the call clears old text.
  KYXUtils::KyxString message = "old";
  LiquidParticleSet set;
  KestrixFrameData frame;
  EXPECT_EQ(getLiquidParticleSet(set, &frame, true, 0, 0.5f, message), nullptr);
  EXPECT_EQ(message, "");
  EXPECT_EQ(getLiquidParticleSet(set, &frame, true, 2, 0.5f, message), nullptr);
  EXPECT_EQ(getLiquidParticleSet(set, nullptr, true, 2, 0.5f, message), nullptr);
  EXPECT_EQ(message, "");

  // A "Liquid" system that counts particles but holds no positions warns; with positions it is the set.
  KestrixFramePartSys::installFrameHooks();
  frame.setParticleSystemCount(2);
  auto* other = dynamic_cast<KestrixFramePartSys*>(frame.getParticleSystem(0));
  auto* liquid = dynamic_cast<KestrixFramePartSys*>(frame.getParticleSystem(1));
  ASSERT_NE(liquid, nullptr);
  other->name = "Foam";
  liquid->name = "Liquid";
  liquid->count = 2;
  EXPECT_EQ(getLiquidParticleSet(set, &frame, true, 2, 0.5f, message), nullptr);
  EXPECT_NE(std::string(message.c_str()).find("there are no Liquid particles exported to the cache file"),
            std::string::npos);
  // With false as the third argument the same frame yields null without the warning, and the
  // previous warning is cleared.
  EXPECT_EQ(getLiquidParticleSet(set, &frame, false, 2, 0.5f, message), nullptr);
  EXPECT_EQ(message, "");
  // Two particles of three floats each, matching the count of 2, so positions[5] is the second
  // particle's last coordinate.
  const float points[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(liquid->setChannelData(0, points, sizeof points));
  // The radius differs from the earlier 0.5, so the set must have taken it from this call.
  ASSERT_EQ(getLiquidParticleSet(set, &frame, true, 2, 0.75f, message), &set);
  EXPECT_EQ(message, "");
  EXPECT_EQ(set.count, 2);
  EXPECT_EQ(set.radius, 0.75f);
  EXPECT_EQ(set.positions[5], 6.0f);
}

}  // namespace
