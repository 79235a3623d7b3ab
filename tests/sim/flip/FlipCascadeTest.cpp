// Cascade input from a source simulator's frame: grid liquid seeding in two passes, the corner-sum threshold
// and the once-per-run warning about missing source channels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FlipTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::flagsOf;

namespace {

using Handle = GridChannelProxy<float>;

void setTranslation(LmUtils::Transform& t, float x) {
  t.matrix.col[0] = {1.0f, 0.0f, 0.0f};
  t.matrix.col[1] = {0.0f, 1.0f, 0.0f};
  t.matrix.col[2] = {0.0f, 0.0f, 1.0f};
  t.offset = {x, 0.0f, 0.0f};
}

// An 8^3 source frame with identity grid transform: liquid 1 in x 0 .. 3, velocity (2, 0, 0) everywhere.
struct SourceFrame {
  explicit SourceFrame(bool withVelocity) {
    frame.gridBox[3] = frame.gridBox[4] = frame.gridBox[5] = 8;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    memcpy(frame.gridTransform, identity, sizeof(identity));
    const int box[6] = {0, 0, 0, 8, 8, 8};
    for (int c : {1, 4, 5, 6}) {
      if (c != 1 && !withVelocity) continue;
      Handle& h = frame.channels[c];
      EXPECT_TRUE(h.allocate(box, Handle::kIdentity));
      float* data = h.getDenseData();
      for (int i = 0; i < 512; ++i) data[i] = c == 1 ? (i % 8 < 4 ? 1.0f : 0.0f) : c == 4 ? 2.0f : 0.0f;
      frame.channelMask |= 1u << c;
    }
  }
  KestrixFrameData frame;
};

class FlipCascade : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.threadCount = 3;
    solver.createJobs(nullptr, 3, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.params.frameDuration = 1.0f;
    solver.params.surfaceTension = 0.0f;
  }
  FluidCoreFLIP solver{nullptr};
  const float sourceTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

TEST(FlipCascadeThreshold, CornerSumsOf4Point5WithoutAnd3WithFullSurfaceTension) {
  EXPECT_FLOAT_EQ(FluidCoreFLIP::cascadeThreshold(0.0f), 4.5f);
  EXPECT_FLOAT_EQ(FluidCoreFLIP::cascadeThreshold(1.0f), 3.0f);
  EXPECT_FLOAT_EQ(FluidCoreFLIP::cascadeThreshold(0.5f), 3.75f);
  EXPECT_FLOAT_EQ(FluidCoreFLIP::cascadeThreshold(-2.0f), 4.5f);
  EXPECT_FLOAT_EQ(FluidCoreFLIP::cascadeThreshold(7.0f), 3.0f);
}

TEST_F(FlipCascade, GridLiquidSeedsTheOverlapAndUpstreamOutsideTheGrid) {
  // This grid lies 2 cells along x from the source: source x 0 .. 3 holds liquid, here x -2 .. 1.
  setTranslation(solver.transforms[3], -2.0f);
  SourceFrame source(true);
  solver.loadCascadeInput(&source.frame, sourceTransform);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  // Pass 0: cell x 0 only (x 1 has corners at source x 3 and 4: a sum of 4, below 4.5), 8 x 8 cells of it.
  // Pass 1: upstream, where the liquid came from within a frame (x 0.5 - 2): cells x -2 and -1, outside.
  int inside = 0, outside = 0;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    const float* p = solver.liquid.getPosition(i);
    EXPECT_FLOAT_EQ(solver.liquid.getVelocity(i)[0], 2.0f);
    if (p[0] >= 0.0f) {
      EXPECT_FLOAT_EQ(p[0], 0.5f);
      EXPECT_EQ(flagsOf(solver.liquid, i) & 0x4000u, 0u);
      ++inside;
    } else {
      EXPECT_TRUE(p[0] == -1.5f || p[0] == -0.5f) << p[0];
      EXPECT_EQ(flagsOf(solver.liquid, i) & 0x4000u, 0x4000u);
      ++outside;
    }
  }
  EXPECT_EQ(inside, 64);
  EXPECT_EQ(outside, 128);

  // A second frame seeds nothing new inside: the liquid is already there.
  solver.loadCascadeInput(&source.frame, sourceTransform);
  int insideAgain = 0;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) insideAgain += solver.liquid.getPosition(i)[0] >= 0.0f;
  EXPECT_EQ(insideAgain, 64);
}

TEST_F(FlipCascade, LowerThresholdWithSurfaceTensionTakesTheHalfFullEdge) {
  setTranslation(solver.transforms[3], 0.0f);
  solver.params.surfaceTension = 1.0f;
  solver.params.frameDuration = 0.01f;
  SourceFrame source(true);
  solver.loadCascadeInput(&source.frame, sourceTransform);
  // Corner sums of 4 at x 3 now reach the threshold 3: cells x 0 .. 3.
  EXPECT_EQ(solver.liquid.getCount(), 4 * 8 * 8);
}

TEST_F(FlipCascade, MissingSourceChannelsWarnOncePerRunAndSeedNothing) {
  setTranslation(solver.transforms[3], 0.0f);
  SourceFrame source(false);
  const size_t mark = KyxTest::logMark();
  solver.loadCascadeInput(&source.frame, sourceTransform);
  solver.loadCascadeInput(&source.frame, sourceTransform);
  EXPECT_EQ(solver.liquid.getCount(), 0);
  const std::string log = KyxTest::logSince(mark);
  const size_t first = log.find("Missing channels: Velocity");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Missing channels", first + 1), std::string::npos);
  EXPECT_EQ(log.find("Liquid and"), std::string::npos);
  EXPECT_NE(solver.stepFlags & FluidCoreFLIP::kMissingChannelShown, 0u);
}

TEST_F(FlipCascade, OnlyParticlesLeavingTheSourceWithinAFrameIntoThisGridComeIn) {
  installCoreFrameServices();
  setTranslation(solver.transforms[3], 0.0f);
  solver.flags |= FluidCoreBase::kFoam;
  SourceFrame source(true);
  source.frame.setParticleSystemCount(1);
  KestrixFramePartSys* foam = getFramePartSys(source.frame, 0);
  ASSERT_NE(foam, nullptr);
  foam->name = "Foam";
  foam->count = 3;
  // Leaving along +x within the frame; staying inside over the frame; leaving along -x.
  const float positions[9] = {7.5f, 4.0f, 4.0f, 3.0f, 4.0f, 4.0f, 0.5f, 4.0f, 4.0f};
  const float velocities[9] = {2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.5f, 0.0f};
  ASSERT_TRUE(foam->setChannelData(0, positions, -1));
  ASSERT_TRUE(foam->setChannelData(1, velocities, -1));
  foam->channelMask = 0x3;
  solver.loadCascadeInput(&source.frame, sourceTransform);
  ASSERT_EQ(solver.foam.getCount(), 2);
  EXPECT_FLOAT_EQ(solver.foam.getPosition(0)[0], 7.5f);
  EXPECT_FLOAT_EQ(solver.foam.getVelocity(0)[0], 2.0f);
  EXPECT_FLOAT_EQ(solver.foam.getPosition(1)[0], 0.5f);
  EXPECT_FLOAT_EQ(solver.foam.getVelocity(1)[1], 0.5f);
  EXPECT_EQ(flagsOf(solver.foam, 0) & 0x4000u, 0x4000u);
}

TEST_F(FlipCascade, SamplesThatCannotBeHadSkipTheGridLiquidWithOneLogLinePerRun) {
  setTranslation(solver.transforms[3], 0.0f);
  SourceFrame source(true);
  const size_t mark = KyxTest::logMark();
  {
    // The overlap holds 8^3 voxels: 2048 bytes of samples.
    FlipTest::FailLargeAllocations fail(2048);
    solver.loadCascadeInput(&source.frame, sourceTransform);
    solver.loadCascadeInput(&source.frame, sourceTransform);
  }
  EXPECT_EQ(solver.liquid.getCount(), 0);
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  const std::string log = KyxTest::logSince(mark);
  const size_t first = log.find("no memory for 512 liquid samples");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("no memory for", first + 1), std::string::npos);
  // Once memory is there again the liquid comes in.
  solver.loadCascadeInput(&source.frame, sourceTransform);
  EXPECT_GT(solver.liquid.getCount(), 0);
}

TEST_F(FlipCascade, NoFrameDoesNothing) {
  solver.loadCascadeInput(nullptr, sourceTransform);
  EXPECT_EQ(solver.liquid.getCount(), 0);
}

}  // namespace
