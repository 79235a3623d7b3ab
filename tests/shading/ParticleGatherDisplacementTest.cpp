#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "shading/ParticleShader.h"
#include "sim/mesher/MesherParams.h"
#include "tests/shading/ParticleDoubles.h"

namespace {

using ShadingTest::ArrayParticleReader;
using ShadingTest::GatherShader;
using ShadingTest::ParticleSet;

// Liquid parameters whose grid cells are world * 2 + (1, 0, 0) and whose map moves a cell point by
// (0.25 x, 0, 1) cells; the job indices asked with are recorded (jobs ask at once).
class LiquidParams : public MesherParams {
 public:
  LiquidParams() {
    worldToGrid.matrix.col[0] = {2, 0, 0};
    worldToGrid.matrix.col[1] = {0, 2, 0};
    worldToGrid.matrix.col[2] = {0, 0, 2};
    worldToGrid.offset = {1, 0, 0};
    displacement = 1;
  }
  LmUtils::Color sampleDisplacementMap(const LmUtils::Vector&, KestrixFrameData*) override {
    return {0, 0, 0};
  }
  LmUtils::Vector getDisplacement(int upAxis, const LmUtils::Vector& p, float filterSize, int job) override {
    EXPECT_EQ(upAxis, 2);
    EXPECT_EQ(filterSize, -1.0f);
    jobsSeen.fetch_or(1u << job);
    return {0.25f * p.x, 0.0f, 1.0f};
  }
  std::atomic<unsigned> jobsSeen{0};
};

TEST(ParticleGather, LiquidSurfaceDisplacement) {
  ParticleSet set;
  set.positions = {1, 0, 0, 3, 1, 2};
  set.sizes = {1.0f, 1.0f};
  auto sys = ShadingTest::makeFramePartSys(set);
  struct Case {
    const char* name;
    bool on;
    float vertoffs;
    std::vector<float> x, z, negativeX, negativeZ;
  };
  // Particle 0: cells (3, 0, 0), moved (0.75, 0, 1) cells = (0.375, 0, 0.5) in world units; particle 1: cells
  // (7, 2, 4), moved (1.75, 0, 1) cells = (0.875, 0, 0.5).
  const Case cases[] = {
      {"displaced", true, 0.0f, {1.375f, 3.875f}, {0.5f, 2.5f}, {-0.375f, -0.875f}, {-0.5f, -0.5f}},
      // The vertical offset moves them further up but is no part of the liquid displacement.
      {"with offset", true, 0.25f, {1.375f, 3.875f}, {0.75f, 2.75f}, {-0.375f, -0.875f}, {-0.5f, -0.5f}},
      {"off", false, 0.0f, {1.0f, 3.0f}, {0.0f, 2.0f}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayParticleReader reader(sys.get());
    LiquidParams liquid;
    GatherShader s;
    s.renderMode = ParticleShaderCommon::kBubbles;
    s.input = {};
    s.input.shader = &s;
    s.input.reader = &reader;
    s.input.liquidDisplacement = c.on;
    s.input.liquidParams = &liquid;
    s.input.vertoffs = c.vertoffs;
    ASSERT_TRUE(s.gather(set.count(), ParticleShaderCommon::kGatherDirect, 2));
    ASSERT_EQ(s.prts.count, 2);
    ASSERT_EQ(size_t(s.negativeDisplacements.count), c.negativeX.size());
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(s.prts[i].position[0], c.x[size_t(i)]);
      EXPECT_FLOAT_EQ(s.prts[i].position[2], c.z[size_t(i)]);
      if (!c.negativeX.empty()) {
        EXPECT_FLOAT_EQ(s.negativeDisplacements[i].x, c.negativeX[size_t(i)]);
        EXPECT_FLOAT_EQ(s.negativeDisplacements[i].y, 0.0f);
        EXPECT_FLOAT_EQ(s.negativeDisplacements[i].z, c.negativeZ[size_t(i)]);
      }
    }
    // Each job (one particle each) asks with its own index.
    if (c.on) {
      EXPECT_EQ(liquid.jobsSeen.load(), 3u);
    }
  }
}

}  // namespace
