// The mapper as the solver drives it: which steps and stages it takes part in, and the weight with which it
// blends its map's colour in, from the build-up time, the mask and the step length.
#include <gtest/gtest.h>

#include <cmath>

#include "max/helpers/MapperObject.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Texmap.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// One colour everywhere.
class PlainColourMap : public Texmap {
 public:
  explicit PlainColourMap(float v) : colour(v, v * 0.5f, 0.0f, 1.0f) {}
  AColor EvalColor(ShadeContext&) override { return colour; }
  AColor colour;
};

struct MapperStepCall {
  bool operator()(MapperMax& m, double t = 0.0) {
    return m.prepareStep(nullptr, t, 1.0f / 30.0f, 0, 1.0f, size, identity, identity, identity, nullptr);
  }
  int size[3] = {8, 8, 8};
  LmUtils::Transform identity = identityTransform();
};

class MapperStep : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  MapperStepCall prepare;
};

TEST_F(MapperStep, TakesPartWithAMapAndAChannelOrParticleTarget) {
  const struct {
    int channel;
    bool map;
    bool init;
    bool takesPart;
    int target;
    int stages;
  } cases[] = {
      {1, true, false, true, -1, FluidCoreOperator::kForcePass},
      {1, false, false, false, -1, FluidCoreOperator::kForcePass},
      {0, true, false, false, -1, FluidCoreOperator::kForcePass},
      {100, true, false, true, 1, FluidCoreOperator::kLatePass},
      {101, true, false, true, 4, FluidCoreOperator::kForcePass},
      {22, true, false, true, 17, FluidCoreOperator::kForcePass},
      {2, true, true, true, -1, FluidCoreOperator::kStartPass},
  };
  for (const auto& c : cases) {
    MapperMax m;
    PlainColourMap* map = c.map ? new PlainColourMap(1.0f) : nullptr;
    m.pblock2->SetValue(mp_channel, 0, c.channel);
    m.pblock2->SetValue(mp_map, 0, static_cast<Texmap*>(map));
    m.pblock2->SetValue(mp_init, 0, c.init ? 1 : 0);
    EXPECT_EQ(prepare(m), c.takesPart) << c.channel << " " << c.map;
    EXPECT_EQ(m.particleChannel, c.target) << c.channel;
    EXPECT_EQ(m.getPassMask(), c.stages) << c.channel;
  }
}

TEST_F(MapperStep, AnActiveSwitchedOffDisablesIt) {
  MapperMax m;
  EXPECT_TRUE(m.isEnabled());
  m.pblock2->SetValue(mp_active, GetCOREInterface()->GetTime(), 0);
  EXPECT_FALSE(m.isEnabled());
}

// Steps of 1/30 s. A build-up shorter than the step replaces at once; twice the step gives 1 - e^-1; a mask
// of 0.5 doubles the build-up (1 - e^-0.5); the solver's weight divides it; "init" takes c = 1 whatever the
// step; a mask below 1e-6 and a weight that is not positive leave the point.
TEST_F(MapperStep, BlendsWithOneMinusEToTheMinusTwoStepsOverTheBuildUp) {
  const struct {
    float buildUp;
    float mask;  // < 0: none
    float x;
    bool init;
    float dt;
    bool sampled;
    float weight;
  } cases[] = {
      {1.0f / 60.0f, -1.0f, 1.0f, false, 1.0f / 30.0f, true, 1.0f},
      {2.0f / 30.0f, -1.0f, 1.0f, false, 1.0f / 30.0f, true, 1.0f - std::exp(-1.0f)},
      {2.0f / 30.0f, 0.5f, 1.0f, false, 1.0f / 30.0f, true, 1.0f - std::exp(-0.5f)},
      {4.0f / 30.0f, -1.0f, 2.0f, false, 1.0f / 30.0f, true, 1.0f - std::exp(-1.0f)},
      {4.0f, -1.0f, 1.0f, true, 0.001f, true, 1.0f - std::exp(-0.5f)},
      {0.0f, -1.0f, 1.0f, false, 1.0f / 30.0f, true, 1.0f},
      {2.0f / 30.0f, 0.0000005f, 1.0f, false, 1.0f / 30.0f, false, 0.0f},
      {2.0f / 30.0f, -1.0f, 0.0f, false, 1.0f / 30.0f, false, 0.0f},
  };
  FluidCoreGrid core(nullptr);
  for (const auto& c : cases) {
    MapperMax m;
    m.pblock2->SetValue(mp_map, 0, static_cast<Texmap*>(new PlainColourMap(0.8f)));
    if (c.mask >= 0.0f) m.pblock2->SetValue(mp_mask, 0, static_cast<Texmap*>(new PlainColourMap(c.mask)));
    m.pblock2->SetValue(mp_influence, 0, c.buildUp);
    m.pblock2->SetValue(mp_init, 0, c.init ? 1 : 0);
    ASSERT_TRUE(prepare(m));
    core.dt = c.dt;
    LmUtils::Vector value{0.0f, 0.0f, 0.0f};
    float weight = -1.0f;
    ASSERT_EQ(m.sampleMap(&core, {1.0f, 2.0f, 3.0f}, c.x, value, weight), c.sampled) << c.buildUp;
    if (!c.sampled) continue;
    // The fast power of two is good to about four digits.
    EXPECT_NEAR(weight, c.weight, 2e-4f) << c.buildUp << " " << c.mask << " " << c.x;
    EXPECT_FLOAT_EQ(value.x, 0.8f);
    EXPECT_FLOAT_EQ(value.y, 0.4f);
  }
}

}  // namespace
