// The reader of a simulator's own particles through its particle-system nodes, with the simulator's motion
// over the shutter added to every velocity.
#include <gtest/gtest.h>

#include "max/runcontrol/scene/ParticleDataReaderKestrix.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "platform/host/Control.h"
#include "tests/max/simulator/ParticleCacheSimulator.h"

namespace {

// A gatherer whose frame velocity is fixed.
class FixedFrameVelocity : public ParticleGather3dsMax {
 public:
  Point3 getFrameVelocity(INode*, TimeValue) override { return {1.0f, 2.0f, 3.0f}; }
};

// The node moves 2 units a frame along x.
class SlidingControl : public Control {
 public:
  void GetValue(TimeValue t, void* val, Interval&, GetSetMethod) override {
    Matrix3 tm;
    tm.SetTrans(Point3(2.0f * float(t) / 160.0f, 0.0f, 0.0f));
    *static_cast<Matrix3*>(val) = tm;
  }
};

using ParticleDataReaderKestrixTest = ParticleCacheSimulator;

TEST_F(ParticleDataReaderKestrixTest, WithoutAVelocityChannelTheFrameVelocityIsStillAdded) {
  writeCache({{"Liquid", 5, true}, {"Splashes", 3, false}});
  struct Case {
    const char* system;
    int count;
    bool velocities;
  };
  for (const Case& c : {Case{"Liquid", 5, true}, Case{"Splashes", 3, false}}) {
    ParticleDataReaderKestrix reader(findOrCreateParticleSysNode(node, c.system, true));
    FixedFrameVelocity gather;
    KYXUtils::KyxArray<int> list;
    bool oneThread = true;
    ASSERT_EQ(reader.prepare(gather, 0, false, oneThread, list), c.count) << c.system;
    EXPECT_FALSE(oneThread);
    EXPECT_EQ(list.count, 0);
    reader.readChannelFlags();
    EXPECT_EQ(reader.hasVelocities(), c.velocities);
    reader.requestPositions(0.0);
    reader.requestVelocities(0.0);
    reader.requestAges(0.0);
    reader.requestIds(0.0);
    reader.requestSizes(0.0);
    float v[3] = {10.0f, 0.0f, 0.0f};
    EXPECT_EQ(reader.getVelocity(1, v), c.velocities) << c.system;
    const Point3 own = c.velocities ? reader.particleObject->velocityFast(1) : Point3(10.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(v[0], own.x + 1.0f) << c.system;
    EXPECT_FLOAT_EQ(v[1], own.y + 2.0f);
    EXPECT_FLOAT_EQ(v[2], own.z + 3.0f);
    // 0.5 s is 2400 ticks; no size channel: the multiplier; no id channel: no id.
    float age = 0.0f;
    ASSERT_TRUE(reader.getAge(2, age));
    EXPECT_FLOAT_EQ(age, 2400.0f);
    float size = 0.0f;
    ASSERT_TRUE(reader.getSize(2, size));
    EXPECT_FLOAT_EQ(size, reader.particleObject->sizeMultiplier);
    int32_t id = 0;
    EXPECT_FALSE(reader.getId(2, id));
    float p[3] = {};
    ASSERT_TRUE(reader.getPosition(2, p));
  }
}

// A simulator sliding 2 units a frame along x carries its particles at (2, 0, 0) a frame over the shutter
// when motion blur is on, and not at all with it off.
TEST_F(ParticleDataReaderKestrixTest, TheFrameVelocityIsTheSimulatorsMotionOverTheShutter) {
  ASSERT_TRUE(node->SetTMController(new SlidingControl));
  ParticleGather3dsMax gather;
  gather.shutterCentreOffset = 0.25f;
  gather.shutterDuration = 0.5f;
  INode* system = findOrCreateParticleSysNode(node, "Liquid", true);
  for (bool on : {false, true}) {
    gather.motionBlurOn = on;
    for (INode* asked : {node, system}) {
      const Point3 v = gather.getFrameVelocity(asked, 320);
      EXPECT_NEAR(v.x, on ? 2.0f : 0.0f, 1e-4f) << on;
      EXPECT_NEAR(v.y, 0.0f, 1e-5f);
      EXPECT_NEAR(v.z, 0.0f, 1e-5f);
    }
  }
}

}  // namespace
