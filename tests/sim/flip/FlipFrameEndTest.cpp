// The frame end's splats of the liquid's per-particle channels onto the cells, and the viscosity grid: the
// saved frame carries the particles' colour and texture coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FlipTestSupport.h"
#include "cache/CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

class FlipFrameEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.threadCount = 4;
    solver.createJobs(nullptr, 4, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    // A block of liquid, two particles a cell, in cells 4 .. 7.
    for (int z = 4; z < 8; ++z)
      for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) {
          addAt(solver.liquid, float(x) + 0.25f, float(y) + 0.5f, float(z) + 0.5f);
          addAt(solver.liquid, float(x) + 0.75f, float(y) + 0.5f, float(z) + 0.5f);
        }
  }
  // Gives every particle the value of the channel.
  void fill(int channel, const float* value) {
    ASSERT_EQ(solver.liquid.enableChannel(channel, true), 1);
    for (int64_t i = 0; i < solver.liquid.getCount(); ++i)
      solver.liquid.setChannelValue(uint32_t(i), channel, value, false);
  }

  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipFrameEnd, TheSavedFrameCarriesTheParticlesColourAndTextureCoordinates) {
  installCoreFrameServices();
  CacheTest::TempDir dir;
  const std::string pattern = dir.path + "/splat_####.ekv";
  const float colour[3] = {0.2f, 0.4f, 0.6f};
  const float uvw[3] = {0.1f, 0.3f, 0.9f};
  fill(SimParticleSystemBase::ChColor, colour);
  fill(SimParticleSystemBase::ChTexUVW, uvw);
  solver.liquid.exportMask |= 0x10 | 0x100;
  // The run control asks for the liquid, the colour and two texture coordinates.
  solver.exportChannelMask = 0x2 | 0x380 | (1 << 23) | (1 << 25);
  solver.outputPath = pattern.c_str();
  solver.outputPathKind = 1;
  solver.storageQuality = 16;
  solver.compressionBlockSize = 5000;
  solver.frameNumber = 1;
  solver.stepFlags = FluidCoreFLIP::kFrameStartStep;
  solver.endFrame();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  // The colour lives only through the save; the texture coordinates stay for the read-out.
  EXPECT_EQ(solver.cellColour.count, 0);
  ASSERT_EQ(solver.cellTexUVW.count, 16 * 16 * 16);
  EXPECT_FLOAT_EQ(solver.cellTexUVW.data[5 + 16 * (5 + 16 * 5)].z, 0.9f);

  KestrixFrameData file;
  const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), 1).c_str();
  ASSERT_EQ(file.loadFromFile(path.c_str(), "", 0.0, true, false), 0) << path;
  struct Case {
    int channel;
    float value;
  };
  for (const Case& c : {Case{7, 0.2f}, Case{8, 0.4f}, Case{9, 0.6f}, Case{23, 0.1f}, Case{25, 0.9f}}) {
    GridChannelProxy<float>* h = file.getGridChannel(c.channel);
    ASSERT_NE(h, nullptr) << c.channel;
    ASSERT_TRUE(h->allocated) << c.channel;
    EXPECT_NEAR(h->getValueAt(5, 6, 5), c.value, 0.01f) << c.channel;
  }
}

TEST_F(FlipFrameEnd, ViscositiesSplatOntoTheCells) {
  solver.viscosityArray.freeMem();
  solver.buildViscosityGrid();
  EXPECT_EQ(solver.viscosityArray.count, 0);
  const float viscosity = 3.0f;
  fill(SimParticleSystemBase::ChViscosity, &viscosity);
  solver.buildViscosityGrid();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  ASSERT_EQ(solver.viscosityArray.count, 16 * 16 * 16);
  EXPECT_FLOAT_EQ(solver.viscosityArray.data[5 + 16 * (6 + 16 * 5)], 3.0f);
  EXPECT_EQ(solver.viscosityArray.data[15 + 16 * (15 + 16 * 15)], 0.0f);
  // The read-out's viscosity channel.
  float lo = 0.0f, hi = 0.0f;
  EXPECT_TRUE(solver.getGridChannelFromCore(22, nullptr, &lo, &hi));
  EXPECT_EQ(lo, 0.0f);
  EXPECT_FLOAT_EQ(hi, 3.0f);
}

}  // namespace
