/*
 * Checks grid and particle textures on small inputs whose results can be worked out by hand. The
 * grid tests cover tiling a position into the grid, reading frame channels, and evaluating a
 * shader whose own texture leads back to it, where a list of shaders kept per thread stops the
 * recursion. The particle tests follow the data from a particle system through a channel adaptor
 * to a colour, and separately through falloff and blending into a collector. Frames and particle
 * systems are built by small structs, and the tests own the adaptors and the thread slot they
 * create.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cache/KestrixFramePartSys.h"
#include "kyxutils/ramps/EkvRamps.h"
#include "platform/win32/Threads.h"
#include "shading/GridTexture.h"
#include "shading/ParticleTexture.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

using namespace KestrixGridTexBase;
using namespace KestrixParticleTexBase;

TEST(GridTexture, Tiling) {
  const int n[3] = {10, 10, 10};
  struct Case {
    int mode;
    float in;
    bool accepted;
    float out;
  };
  // With 10 cells the accepted range is 0 to 9. Mode 0 refuses what lies outside, mode 1 clamps,
  // mode 2 wraps (-3 + 10 = 7), and mode 3 mirrors with period 20: 12 gives 20 - 12 = 8, and 25
  // gives 25 - 20 = 5. Mirroring 10 gives 10 again, which is then held to 9.
  const Case cases[] = {{3, 12.0f, true, 8.0f}, {3, -3.0f, true, 3.0f}, {3, 25.0f, true, 5.0f},
                        {0, 9.5f, false, 0.0f}, {0, 9.0f, true, 9.0f},  {0, -0.1f, false, 0.0f},
                        {1, -2.0f, true, 0.0f}, {1, 11.0f, true, 9.0f}, {2, -3.0f, true, 7.0f},
                        {2, 12.5f, true, 2.5f}, {3, -0.5f, true, 0.5f},  {3, 10.0f, true, 9.0f}};
  for (const Case& c : cases) {
    float p[3] = {c.in, 4.0f, 4.0f};
    EXPECT_EQ(applyTextureTiling(c.mode, p, n), c.accepted) << c.mode << " " << c.in;
    if (c.accepted) {
      EXPECT_FLOAT_EQ(p[0], c.out) << c.mode << " " << c.in;
    }
  }
}

// A frame with constant dense channels by id.
struct ConstantFrame {
  // The first three entries are the lower corner and the last three the upper one, so the grid
  // spans 0 to 4 on each axis, the same box that fill allocates.
  ConstantFrame() {
    for (int i = 0; i < 3; ++i) {
      frame.gridBox[i] = 0;
      frame.gridBox[3 + i] = 4;
    }
  }
  void fill(int id, float v) {
    const int box[6] = {0, 0, 0, 4, 4, 4};
    GridChannelProxy<float>& h = frame.channels[id];
    // ASSERT_TRUE returns from the enclosing function, which must be void, so this cannot sit in
    // the constructor. On failure only fill ends; the calling test goes on.
    ASSERT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
    for (int64_t i = 0; i < h.getVoxelCount(); ++i) h.getDenseData()[i] = v;
  }
  KestrixFrameData frame;
};

TEST(GridTexture, FrameChannels) {
  ConstantFrame f;
  // Channel 1 feeds the temperature read; channels 4, 5 and 6 are the x, y and z parts of the
  // velocity (3, 0, 4). Constant fields make the result independent of how the sampler
  // interpolates.
  f.fill(1, 3.0f);
  f.fill(4, 3.0f);
  f.fill(5, 0.0f);
  f.fill(6, 4.0f);
  const float p[3] = {1.5f, 2.0f, 2.5f};
  float rgba[4];
  // Temperature 3 with scale 2 and offset 1; alpha the mean.
  sampleGridTextureChannel(rgba, kTemperature, p, nullptr, &f.frame, false, false, true, 2.0f, 1.0f, 0.0f, 1);
  EXPECT_FLOAT_EQ(rgba[0], 7.0f);
  EXPECT_FLOAT_EQ(rgba[2], 7.0f);
  EXPECT_FLOAT_EQ(rgba[3], 7.0f);
  sampleGridTextureChannel(rgba, kVelocity, p, nullptr, &f.frame, false, false, false, 1.0f, 0.0f, 0.0f, 1);
  EXPECT_FLOAT_EQ(rgba[0], 3.0f);
  EXPECT_FLOAT_EQ(rgba[1], 0.0f);
  EXPECT_FLOAT_EQ(rgba[2], 4.0f);
  // Here alpha is 1, not the mean of the three components, which would be 7/3.
  EXPECT_FLOAT_EQ(rgba[3], 1.0f);
  sampleGridTextureChannel(rgba, kSpeed, p, nullptr, &f.frame, false, false, false, 1.0f, 0.0f, 0.0f, 0);
  // The speed is the length of the velocity: sqrt(9 + 0 + 16) = 5.
  EXPECT_FLOAT_EQ(rgba[1], 5.0f);
  // Smoke holds no data, an unknown type and a missing frame read nothing: only the offset remains.
  sampleGridTextureChannel(rgba, kSmoke, p, nullptr, &f.frame, false, false, false, 1.0f, 0.5f, 0.0f, 2);
  EXPECT_FLOAT_EQ(rgba[0], 0.5f);
  sampleGridTextureChannel(rgba, 10, p, nullptr, &f.frame, false, false, false, 1.0f, 0.5f, 0.0f, 2);
  EXPECT_FLOAT_EQ(rgba[0], 0.5f);
  sampleGridTextureChannel(rgba, kTemperature, p, nullptr, nullptr, false, false, false, 1.0f, 0.25f, 0.0f,
                           1);
  EXPECT_FLOAT_EQ(rgba[0], 0.25f);
}

// A shader whose emission comes from texture 0, and texture 0 is a grid texture of the same shader.
class SelfTexturedShader : public ShadingTest::TestShader {
 public:
  // Closes the loop on purpose: evaluating the shader's emission calls this hook, which evaluates
  // the same shader and type again through the same thread slot. The inner call has to come back
  // black, so the outer one sees just the 0.25 added here.
  void sampleTexture(float out[4], int index, const float*, const float* position) override {
    ++calls;
    GridTextureSettings s;
    s.type = kEmission;
    float inner[4];
    evaluateGridTexture(inner, s, position, this, frame, 0.0f, slot);
    // Only the first call is recorded; nested starts at -1, so the zeros expected later prove that
    // the inner evaluation wrote its result.
    if (calls == 1) nested[0] = inner[0], nested[1] = inner[1], nested[2] = inner[2];
    for (int c = 0; c < 4; ++c) out[c] = index == 0 ? inner[c] + 0.25f : 0.0f;
  }
  KestrixFrameData* frame = nullptr;
  DWORD slot = 0;
  int calls = 0;
  float nested[3] = {-1.0f, -1.0f, -1.0f};
};

TEST(GridTexture, NestedEvaluationOfTheSameShaderIsBlack) {
  ConstantFrame f;
  SelfTexturedShader shader;
  const int box[6] = {0, 0, 0, 4, 4, 4};
  shader.setGridBox(box);
  // Both flags are set so that the emission is evaluated and taken from the texture hook; without
  // a call to the hook there would be no nesting to test.
  shader.flags |= VolumeShader::kEmission | VolumeShader::kEmissionTexture;
  shader.frame = &f.frame;
  // A new slot reads null on each thread, so the list found in it further down was put there
  // during the evaluation.
  shader.slot = TlsAlloc();
  GridTextureSettings s;
  s.type = kEmission;
  const float p[3] = {1.0f, 1.0f, 1.0f};
  float rgba[4];
  evaluateGridTexture(rgba, s, p, &shader, &f.frame, 0.0f, shader.slot);
  // One call means the inner evaluation stopped before it reached the texture hook again.
  EXPECT_EQ(shader.calls, 1);
  for (float v : shader.nested) EXPECT_EQ(v, 0.0f);
  EXPECT_FLOAT_EQ(rgba[0], 0.25f);
  // The guard is released again: a second evaluation runs the same way.
  CachedShaderList* list = getThreadCachedShaders(shader.slot);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
  evaluateGridTexture(rgba, s, p, &shader, &f.frame, 0.0f, shader.slot);
  EXPECT_EQ(shader.calls, 2);
  EXPECT_FLOAT_EQ(rgba[0], 0.25f);
  // Out of the grid with tiling mode 0: black, no evaluation.
  const float outside[3] = {4.5f, 1.0f, 1.0f};
  evaluateGridTexture(rgba, s, outside, &shader, &f.frame, 0.0f, shader.slot);
  EXPECT_EQ(shader.calls, 2);
  EXPECT_EQ(rgba[0], 0.0f);
  // TlsFree does not release what the slot points to, so the list is deleted here, and the slot is
  // cleared so that it does not keep a dangling pointer.
  delete list;
  TlsSetValue(shader.slot, nullptr);
  TlsFree(shader.slot);
}

TEST(GridTexture, CachedShaderList) {
  CachedShaderList list;
  ShadingTest::TestShader a, b;
  EXPECT_TRUE(addCachedShader(&a, kEmission, list));
  EXPECT_TRUE(addCachedShader(&b, kEmission, list));
  EXPECT_TRUE(addCachedShader(&a, kColour, list));
  // An entry is the pair of shader and type. The same shader with another type, or another shader
  // with the same type, is accepted; only the repeated pair is refused, which is how a nested
  // evaluation is recognised.
  EXPECT_FALSE(addCachedShader(&a, kEmission, list));
  // Frame-only types are never listed.
  EXPECT_TRUE(addCachedShader(&a, kSmoke, list));
  EXPECT_TRUE(addCachedShader(&a, kSmoke, list));
  EXPECT_EQ(list.count, 3);
  // Removing the first entry moves the others down in order: b goes to index 0 and a with kColour
  // to index 1.
  removeCachedShader(&a, kEmission, list);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list[0].shader, &b);
  EXPECT_EQ(list[1].type, kColour);
}

// A particle system with positions, ids and ages.
struct Particles {
  Particles() {
    system.count = 3;
    const float positions[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    // The second id does not fit in 32 bits and the third is negative, so a path that cuts ids to
    // 32 bits or treats them as unsigned shows up.
    const int64_t ids[3] = {7, (int64_t(1) << 40) + 3, -2};
    const float ages[3] = {0.5f, 2.5f, 1.5f};
    EXPECT_TRUE(system.setChannelData(0, positions, -1));
    EXPECT_TRUE(system.setChannelData(10, ids, -1));
    EXPECT_TRUE(system.setChannelData(3, ages, -1));
  }
  KestrixFramePartSys system;
};

TEST(ParticleTexture, ChannelAdaptors) {
  Particles p;
  std::unique_ptr<ParticleChannelToVector3> id(createParticleChannelAdaptor("ID", &p.system));
  ASSERT_NE(id, nullptr);
  float v[3];
  ASSERT_TRUE(id->getValue(1, v));
  // A float has 24 significant bits, so 2^40 + 3 rounds to 2^40. The expected value goes through
  // the same conversion, while an id cut to 32 bits would give 3.
  EXPECT_EQ(v[0], float((int64_t(1) << 40) + 3));
  EXPECT_EQ(v[2], v[0]);
  ASSERT_TRUE(id->getValue(2, v));
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_FALSE(id->getValue(3, v));
  std::unique_ptr<ParticleChannelToVector3> age(createParticleChannelAdaptor("Age", &p.system));
  ASSERT_TRUE(age->getValue(1, v));
  EXPECT_EQ(v[0], 2.5f);
  EXPECT_EQ(v[2], 2.5f);
  // A count beyond the stored values does not read past them.
  p.system.count = 4;
  EXPECT_FALSE(age->getValue(3, v));
  p.system.count = 3;
  // A channel without data is not valid; unknown names and no system give no adaptor.
  std::unique_ptr<ParticleChannelToVector3> velocity(createParticleChannelAdaptor("Velocity_kyx", &p.system));
  ASSERT_NE(velocity, nullptr);
  EXPECT_FALSE(velocity->getValue(0, v));
  EXPECT_EQ(createParticleChannelAdaptor("Speed", &p.system), nullptr);
  EXPECT_EQ(createParticleChannelAdaptor("ID", nullptr), nullptr);
}

TEST(ParticleTexture, FalloffAndBlending) {
  ParticleCollector c;
  const ParticleSample particle = {2.0f, 0.5f, 1.0f, {0.0f, 0.0f, 0.0f}};
  // d carries the squared distance in, so 4 is exactly the radius of 2. w starts at -1 to show
  // that the falloff of 0 is really written.
  float d = 4.0f, w = -1.0f;
  // At the radius: falloff 0, accepted.
  EXPECT_TRUE(particleFalloff(c, particle, d, w));
  EXPECT_EQ(w, 0.0f);
  d = 4.01f;
  EXPECT_FALSE(particleFalloff(c, particle, d, w));
  d = 1.0f;
  EXPECT_TRUE(particleFalloff(c, particle, d, w));
  // The falloff is 1 - d / radius^2 = 1 - 1/4 = 0.75, and d comes back as that value times the
  // sample's second member, 0.75 * 0.5 = 0.375.
  EXPECT_FLOAT_EQ(w, 0.75f);
  EXPECT_FLOAT_EQ(d, 0.375f);
  // Vector mode collects (point - position) * w * vector weight and answers false.
  c.settings = kVectorMode;
  c.blendMode = kWeighted;
  c.point[0] = 1.0f;
  // The accepted call above replaced d with 0.375, so the squared distance has to be set again.
  d = 1.0f;
  EXPECT_FALSE(particleFalloff(c, particle, d, w));
  EXPECT_FLOAT_EQ(c.vectorSum[0], 0.75f * 0.75f);
  EXPECT_FLOAT_EQ(c.count, 0.75f);

  const float colour[4] = {1.0f, 0.5f, 0.0f, 0.5f};
  ParticleCollector add;
  accumulateParticleColor(add, colour, 0.5f, 2.0f);
  accumulateParticleColor(add, colour, 0.5f, 2.0f);
  // Each call adds 1.0 * 2.0 to red, with no factor for the weight of 0.5, and multiplies the
  // transmittance by 1 - 0.5 * 0.5 = 0.75.
  EXPECT_FLOAT_EQ(add.rgb[0], 4.0f);
  EXPECT_FLOAT_EQ(add.transmittance, 0.75f * 0.75f);
  ParticleCollector weighted;
  weighted.blendMode = kWeighted;
  // This mode sums transmittance by weight, so it starts from 0 here: 0.5 * (1 - 0.5 * 0.5) =
  // 0.375. Green becomes 0.5 * 0.5 * 2.0 = 0.5.
  weighted.transmittance = 0.0f;
  accumulateParticleColor(weighted, colour, 0.5f, 2.0f);
  EXPECT_FLOAT_EQ(weighted.rgb[1], 0.5f);
  EXPECT_FLOAT_EQ(weighted.weightSum, 0.5f);
  EXPECT_FLOAT_EQ(weighted.transmittance, 0.375f);
  ParticleCollector maximum;
  maximum.blendMode = kMaximum;
  accumulateParticleColor(maximum, colour, 0.5f, 2.0f);
  accumulateParticleColor(maximum, colour, 1.0f, 1.0f);
  // Colour and transmittance are chosen separately: red 2.0 comes from the first call, while the
  // lower transmittance, 0.5 against 0.75, comes from the second.
  EXPECT_FLOAT_EQ(maximum.rgb[0], 2.0f);
  EXPECT_FLOAT_EQ(maximum.transmittance, 0.5f);
}

TEST(ParticleTexture, ChannelColours) {
  Particles p;
  std::unique_ptr<ParticleChannelToVector3> age(createParticleChannelAdaptor("Age", &p.system));
  ParticleTexSettings s;
  // The settings only borrow the adaptor; the unique_ptr keeps ownership and has to outlive every
  // use of s.
  s.channel = age.get();
  s.scale = 2.0f;
  s.offset = 1.0f;
  float rgba[4];
  particleChannelColor(s, 0, rgba);
  // Age 0.5 * scale 2 + offset 1 = 2.
  EXPECT_FLOAT_EQ(rgba[0], 2.0f);
  EXPECT_FLOAT_EQ(rgba[3], 1.0f);
  // Index 5 is past the three particles, so there is no value to colour and alpha drops to 0.
  particleChannelColor(s, 5, rgba);
  EXPECT_EQ(rgba[3], 0.0f);
  // A black-to-white gradient over the age range 0.5 .. 2.5: age 1.5 lies in the middle.
  EkvRamps::ColorRamp ramp;
  const float white[3] = {1.0f, 1.0f, 1.0f}, black[3] = {0.0f, 0.0f, 0.0f};
  ramp.mode = 1;
  ramp.addKey(1.0f, white);
  ramp.addKey(0.0f, black);
  s.gradient = &ramp;
  buildParticleChannelLut(s, 3, 0);
  // The table maps the ages found in the system onto 0 to 1: the scale is 1 / (2.5 - 0.5) = 0.5
  // and the offset -0.5 * 0.5 = -0.25, so age 1.5 lands at 0.75 - 0.25 = 0.5.
  EXPECT_FLOAT_EQ(s.tableScale, 0.5f);
  EXPECT_FLOAT_EQ(s.tableOffset, -0.25f);
  particleChannelColor(s, 2, rgba);
  EXPECT_NEAR(rgba[1], ramp.evaluate(1.5f).g, 1e-6f);
  particleChannelColor(s, 1, rgba);
  EXPECT_NEAR(rgba[0], ramp.evaluate(2.5f).r, 1e-6f);
}

}  // namespace
