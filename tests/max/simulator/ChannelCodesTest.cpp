/*
 * Checks small numeric and naming helpers against literal answers, with no scene needed. The
 * channel tests cover splitting a code into channel and component, naming such a pair and picking
 * its value, with component -1 standing for the vector as a whole. The distance test puts
 * FixedMeasurer in place of a real mesh, so that sign and fallback can be checked apart from any
 * geometry.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "max/simulator/ChannelCodes.h"
#include "max/simulator/DistanceToGeometry.h"
#include "max/simulator/VoxelRandom.h"

namespace {

TEST(ChannelCodes, SplitNamesTheChannelAndComponent) {
  struct Case {
    int code, mode, channel, component;
  };
  // Mode 1 regroups codes: 108 becomes channel 1, component 2, and 102 becomes channel 4,
  // component 2, while 109 is the whole of channel 1. In the same mode 103 and 105 pass through
  // with component 0, as do the codes tried in modes 0 and 2.
  const Case cases[] = {{109, 1, 1, -1}, {109, 0, 109, 0}, {106, 1, 1, 0},   {108, 1, 1, 2},   {100, 1, 4, 0},
                        {102, 1, 4, 2},  {103, 1, 103, 0}, {105, 1, 105, 0}, {100, 2, 100, 0}, {2, 1, 2, 0}};
  for (const Case& k : cases) {
    int channel = -9, component = -9;
    splitChannelCode(k.code, k.mode, channel, component);
    EXPECT_EQ(channel, k.channel) << k.code << " mode " << k.mode;
    EXPECT_EQ(component, k.component) << k.code << " mode " << k.mode;
  }
}

TEST(ChannelCodes, DisplayNamesOfChannelsAndComponents) {
  struct Case {
    bool particle;
    int channel, component;
    const char* name;
  };
  const Case cases[] = {{true, 1, -1, "Velocity"}, {true, 1, 2, "Velocity Z"},
                        {true, 4, 0, "Color Red"}, {true, 4, -1, ""},
                        {true, 2, 0, "Size_kyx"},  {true, 17, 0, "Viscosity_kyx"},
                        {true, 5, 0, ""},          {false, 1, 0, "Temperature"},
                        {false, 2, 0, "Smoke"},    {false, 11, 0, ""}};
  for (const Case& k : cases) {
    // Starting from old text shows that a pair without a name empties the string instead of
    // leaving it as it was.
    KYXUtils::KyxString text("old");
    EXPECT_EQ(&channelDisplayName(text, k.particle, k.channel, k.component), &text);
    EXPECT_STREQ(text.c_str(), k.name) << k.particle << " " << k.channel << " " << k.component;
  }
}

TEST(ChannelCodes, PickOneValueOrAVectorLength) {
  // Group 1 with stride 3 and component 1 reads index 1 x 3 + 1 = 4, which holds 7. Component -1
  // gives the length of (3, 4, 0), which is 5, when the first argument and the stride are both 1;
  // the other two combinations tried give 0.
  const float values[] = {3.0f, 4.0f, 0.0f, 6.0f, 7.0f, 8.0f};
  EXPECT_EQ(pickChannelValue(1, values, 1, 3, 1), 7.0f);
  EXPECT_EQ(pickChannelValue(0, values, 0, 3, 2), 0.0f);
  EXPECT_EQ(pickChannelValue(0, values, 1, 3, 0), 6.0f);
  EXPECT_EQ(pickChannelValue(1, values, 0, 1, -1), 5.0f);
  EXPECT_EQ(pickChannelValue(1, values, 0, 3, -1), 0.0f);
  EXPECT_EQ(pickChannelValue(0, values, 0, 1, -1), 0.0f);
}

TEST(VoxelRandom, OneValuePerVoxelAndStep) {
  const int32_t zero[3] = {0, 0, 0};
  const float centre[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_FLOAT_EQ(voxelRandom(centre, zero, 0, 0.0f, 1.0f), 0.601795494556427f);

  const int32_t origin[3] = {2, 1, -3};
  const float p[3] = {12.25f, 3.75f, -2.5f};
  // Differs from p only within the same unit cell, so both must give the identical value.
  const float sameVoxel[3] = {12.9f, 3.1f, -2.1f};
  EXPECT_FLOAT_EQ(voxelRandom(p, origin, 7, -1.0f, 3.0f), -0.39462369680404663f);
  EXPECT_EQ(voxelRandom(sameVoxel, origin, 7, -1.0f, 3.0f), voxelRandom(p, origin, 7, -1.0f, 3.0f));
  EXPECT_FLOAT_EQ(voxelRandom(p, origin, 8, -1.0f, 3.0f), 1.902005910873413f);
}

// A measurer with a fixed answer that remembers how it was asked.
class FixedMeasurer final : public MeshDistanceMeasurer {
 public:
  bool isReady() const override { return ready; }
  void begin(int, int) override {}
  void setVertex(int, const float*) override {}
  void setFace(int, int, int, int) override {}
  void build() override {}
  int query(const float*, float limit, int flags, float*, float* distance) const override {
    askedLimit = limit;
    askedFlags = flags;
    if (distance) *distance = answerDistance;
    return state;
  }
  // Stays false even when state is kInside, so a negative distance has to come from the state
  // query() returns.
  bool isInside(const float*) const override { return false; }
  void getBoundingBox(float*) const override {}

  bool ready = true;
  int state = kOutside;
  float answerDistance = 2.5f;
  mutable float askedLimit = 0.0f;
  mutable int askedFlags = 0;
};

TEST(DistanceToGeometry, SignedByInsideAndLargestWhenNothingIsFound) {
  const float p[3] = {1.0f, 2.0f, 3.0f};
  FixedMeasurer m;
  EXPECT_EQ(distanceToGeometry(p, &m), 2.5f);
  EXPECT_EQ(m.askedLimit, 10000.0f);
  EXPECT_EQ(m.askedFlags, MeshDistanceMeasurer::kClassify);
  m.state = MeshDistanceMeasurer::kInside;
  EXPECT_EQ(distanceToGeometry(p, &m), -2.5f);
  m.state = MeshDistanceMeasurer::kFound;
  EXPECT_EQ(distanceToGeometry(p, &m), 2.5f);
  m.state = MeshDistanceMeasurer::kNothing;
  EXPECT_EQ(distanceToGeometry(p, &m), FLT_MAX);
  // kInside would give -2.5 if its answer were used, so FLT_MAX shows that a measurer that is not
  // ready overrides it.
  m.state = MeshDistanceMeasurer::kInside;
  m.ready = false;
  EXPECT_EQ(distanceToGeometry(p, &m), FLT_MAX);
  EXPECT_EQ(distanceToGeometry(p, nullptr), FLT_MAX);
}

}  // namespace
