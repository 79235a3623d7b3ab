#include <gtest/gtest.h>

#include <cmath>

#include "MesherTestSupport.h"
#include "kyxutils/DistanceMeasurer.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/DisplacementFade.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

// A ball of radius 2 around (5, 5, 5) standing in for the fade objects.
class BallMeasurer : public MeshDistanceMeasurer {
 public:
  bool isReady() const override { return true; }
  void begin(int, int) override {}
  void setVertex(int, const float*) override {}
  void setFace(int, int, int, int) override {}
  void build() override {}
  int query(const float* p, float limit, int, float*, float* distance) const override {
    const float d = std::fabs(centreDistance(p) - 2.0f);
    if (!(d <= limit)) return kNothing;
    if (distance) *distance = d;
    return kFound;
  }
  bool isInside(const float* p) const override { return centreDistance(p) < 2.0f; }
  void getBoundingBox(float* box) const override {
    for (int i = 0; i < 3; ++i) {
      box[i] = 3;
      box[3 + i] = 7;
    }
  }
  static float centreDistance(const float* p) {
    return std::sqrt((p[0] - 5) * (p[0] - 5) + (p[1] - 5) * (p[1] - 5) + (p[2] - 5) * (p[2] - 5));
  }
};

}  // namespace

TEST(DisplacementFade, LevelFadeRunsFromTheLevelToOneFadeAboveItAndObjectsCutItOff) {
  // Grid 10 x 10 x 20 cells of one world unit: level 50 % of 20 = 10, fade 20 % of 20 = 4.
  const int32_t size[3] = {10, 10, 20};
  DisplacementFade fade;
  fade.setup(nullptr, 50.0f, 20.0f, 20.0f, 0.0f, true, false, size, identity(), identity(), 2);
  EXPECT_FLOAT_EQ(fade.levelHeight, 10.0f);
  EXPECT_FLOAT_EQ(fade.levelFade, 4.0f);
  EXPECT_FLOAT_EQ(fade.invLevelFade, 0.25f);
  struct Case {
    float z;
    float expected;
  };
  for (const Case& c : {Case{3, 1}, Case{10, 1}, Case{12, 0.5f}, Case{14, 0}, Case{30, 0}})
    EXPECT_NEAR(fade.factor({1, 1, c.z}, 0), c.expected, 1e-6f) << c.z;

  BallMeasurer ball;
  fade.fadeObjects = &ball;
  // Inside an object: 0, even below the level. Outside with no geometry fade: the level alone.
  EXPECT_EQ(fade.factor({5, 5, 5}, 0), 0.0f);
  EXPECT_EQ(fade.factor({5, 5, 8}, 0), 1.0f);
  // A geometry fade of 2: one unit off the ball, c = 0.5 gives (3 - 1) * 0.25 = 0.5.
  fade.geometryFade = 2.0f;
  EXPECT_NEAR(fade.factor({5, 5, 8}, 0), 0.5f, 1e-6f);
  EXPECT_EQ(fade.factor({5, 5, 9.5f}, 0), 1.0f);
  fade.fadeObjects = nullptr;
}

TEST(DisplacementFade, VelocityFadeNeedsTheVelocityChannelsAndDetectionPreparesTheRecord) {
  const int32_t size[3] = {8, 8, 8};
  KestrixFrameData frame;
  DisplacementFade fade;
  fade.setup(&frame, 50.0f, 20.0f, 0.0f, 0.0f, false, true, size, identity(), identity(), 2);
  EXPECT_EQ(fade.byVelocity, 0);
  EXPECT_EQ(fade.invVelocityFade, 1000.0f);
  EXPECT_EQ(fade.factor({1, 1, 1}, 0), 1.0f);

  // The parameters prepare their record with their own values when asked to.
  ProceduralParams params;
  const int32_t grid[3] = {10, 10, 40};
  prepare(params, grid, 6);
  params.displacement = 1;
  params.oceanLevel = 25.0f;
  params.displacementFade = 10.0f;
  DisplacementFade owned;
  params.fade = &owned;
  params.detectMonochromeDisplacement(nullptr, 2, true);
  EXPECT_FLOAT_EQ(owned.levelHeight, 10.0f);
  EXPECT_FLOAT_EQ(owned.levelFade, 4.0f);
  EXPECT_NEAR(owned.factor({0, 0, 12}, 0), 0.5f, 1e-6f);
}
