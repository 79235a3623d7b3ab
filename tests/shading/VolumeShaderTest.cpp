/*
 * Checks a volume shader step by step: its released state, the binding of frame channels, the
 * set-up from render parameters and the evaluation at single points. The helpers supply the data:
 * a reference-counted frame with known channel values, a holder with constant tables, and a shader
 * whose light caches are counted. The Setup tests send parameters through setupVolumeShader and
 * read back flags, settings and bound slots. The Evaluation tests skip that step and write sample
 * values, tables and settings straight into the shader. The sampler test runs the whole chain once
 * per setting and compares the results as one flat list of numbers.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "shading/KestrixVolumeRenderLUTholder.h"
#include "shading/Transform12.h"
#include "shading/VolumeShader.h"
#include "shading/VolumeShaderSetup.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

using ShadingTest::MapParams;
using ShadingTest::TestShader;
using VS = VolumeShader;

// Three rows of the 3x3 part, then the translation in elements 9 to 11. Points are multiplied as
// row vectors, so row 0 is where the x axis goes.
const float kShaderIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A frame registered in the frame list (the test holds one reference) with constant-valued dense channels.
struct TestFrame {
  explicit TestFrame(int n = 4) {
    frame = addFrameDataRef(new KestrixFrameData(), false);
    const int box[6] = {0, 0, 0, n, n, n};
    for (int i = 0; i < 6; ++i) frame->gridBox[i] = box[i];
    Transform12::identity(frame->gridTransform);
    // Every channel gets its own id as its value, so channel 2 reads 2.0 in each cell.
    // SampledValuesAreMappedToTablePositions relies on that number.
    for (int id : {1, 2, 3, 7, 8, 9, 10, 23, 24, 25}) fill(id, float(id));
  }
  // Gives back only the test's own reference. Shader slots that bound a channel of this frame hold
  // their own, which is why the reference checks start from 1.
  ~TestFrame() { releaseFrameDataRef(frame); }
  void fill(int id, float v) {
    fillWith(id, [v](int, int, int) { return v; });
  }
  template <class F>
  void fillWith(int id, F value) {
    // A reference into the frame, so a second fill of the same id replaces the first.
    // samplerResults uses this to put curved data over the constants.
    GridChannelProxy<float>& h = frame->channels[id];
    const int box[6] = {0, 0, 0, frame->gridBox[3], frame->gridBox[4], frame->gridBox[5]};
    // The fatal assertion needs a function returning void. It leaves only fillWith, so a caller
    // carries on after a failed allocation.
    ASSERT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
    float* d = h.getDenseData();
    // Writes in storage order with x fastest: cell (x, y, z) lands at (z * ny + y) * nx + x. The
    // box is taken to start at 0 on each axis.
    for (int z = 0; z < box[5]; ++z)
      for (int y = 0; y < box[4]; ++y)
        for (int x = 0; x < box[3]; ++x) *d++ = value(x, y, z);
  }
  KestrixFrameData* frame;
};

class TestHolder : public KestrixVolumeRenderLUTholder {
 public:
  // The empty builders leave whatever makeTables stored untouched, so the tables stay constant at
  // any time they are asked for.
  void buildEmissionTablesAt(double) override {}
  void buildDiffuseColorTableAt(double) override {}
  void buildTransparencyTableAt(double) override {}
  // Constant tables, so that a shader can point at them.
  void makeTables() {
    // Three floats per entry for the two colour tables, one for the transparency table. Emission
    // and transparency stay at the zeros of calloc; only the diffuse table gets a value.
    emissionColorTable = static_cast<float*>(calloc(kTableSize * 3, sizeof(float)));
    diffuseColorTable = static_cast<float*>(calloc(kTableSize * 3, sizeof(float)));
    transparencyTable = static_cast<float*>(calloc(kTableSize, sizeof(float)));
    for (int i = 0; i < kTableSize * 3; ++i) diffuseColorTable[i] = 0.5f;
  }
};

// A cache that counts the live caches of all shaders.
int liveCaches = 0;
class CountedCache : public VS::KyxGridLightCacheBasic {
 public:
  CountedCache() { ++liveCaches; }
  // Overrides a virtual destructor, so the count also drops when a shader deletes the cache
  // through its interface pointer.
  ~CountedCache() override { --liveCaches; }
};
class CountingShader : public TestShader {
 public:
  // setGridBox obtains its cache through this factory, which lets liveCaches show both a leaked
  // cache and one that was never made.
  IKyxGridLightCache* createGridLightCache() override { return new CountedCache(); }
};

TEST(VolumeShader, NewShaderIsReleasedAndSamplesZeros) {
  TestShader shader;
  EXPECT_EQ(shader.flags, 0x201800u);
  EXPECT_EQ(shader.shadeMask, 3u);
  // The minimum lies above the maximum, so the box of a new shader contains no cell until
  // setGridBox is called.
  EXPECT_EQ(shader.gridBox[0], INT_MAX);
  EXPECT_EQ(shader.gridBox[5], INT_MIN);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(shader.worldToGridStart[i], kShaderIdentity[i]);
    EXPECT_EQ(shader.gridToWorldEnd[i], kShaderIdentity[i]);
  }
  EXPECT_EQ(shader.worldToGridScaleStart, 1.0f);
  EXPECT_EQ(shader.settings.sampler, 2);
  // This is ln 0.5: with an absorption factor of 1, smoke of value 1 lets half the light through
  // over one unit of length.
  EXPECT_FLOAT_EQ(shader.settings.smokeExtinction, -0.6931472f);
  VolumeSample s;
  // Filled with a non-zero value first, so the zeros checked below must have been written by
  // sample and cannot be left over.
  for (float& f : s.values) f = 7.0f;
  const float p[3] = {1.0f, 2.0f, 3.0f};
  shader.sample(p, &s, 0x7f, nullptr, 0.0f, -1);
  const float* all = s.values;
  for (int i = 0; i < 13; ++i) EXPECT_EQ(all[i], 0.0f) << i;
}

TEST(VolumeShader, ReleaseTwiceIsHarmlessAndDropsFrameReferences) {
  TestFrame f;
  {
    // The inner block ends the shader's life before the last check. Its destructor runs after two
    // explicit releases and must not give back the frame's reference again, or the count would
    // fall below 1.
    CountingShader shader;
    const int box[6] = {0, 0, 0, 4, 4, 4};
    shader.setGridBox(box);
    shader.bindChannel(f.frame, 2, f.frame->channels[2]);
    // One reference belongs to the test frame, the other to slot 2.
    EXPECT_EQ(f.frame->refCount, 2);
    shader.releaseVolumeShaderInternal();
    EXPECT_EQ(f.frame->refCount, 1);
    EXPECT_EQ(liveCaches, 0);
    shader.releaseVolumeShaderInternal();
    EXPECT_EQ(shader.flags, 0x201800u);
    EXPECT_EQ(shader.shadeMask, 3u);
    EXPECT_FALSE(shader.channels[2].allocated);
    EXPECT_EQ(shader.channelFrames[2], nullptr);
    EXPECT_EQ(f.frame->refCount, 1);
  }
  EXPECT_EQ(f.frame->refCount, 1);
}

TEST(VolumeShader, SetGridBoxSizesTheBoxAndReplacesTheLightCache) {
  CountingShader shader;
  const int box[6] = {0, 0, 0, 10, 20, 30};
  shader.setGridBox(box);
  int size[3];
  shader.getGridSize(size);
  EXPECT_EQ(size[0], 10);
  EXPECT_EQ(size[1], 20);
  EXPECT_EQ(size[2], 30);
  const float boxF[6] = {0, 0, 0, 10, 20, 30};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shader.gridBoxF[i], boxF[i]);
  EXPECT_TRUE(shader.flags & VS::kGridBoxSet);
  EXPECT_NE(shader.lightCache, nullptr);
  // Every frame of a sequence sets the box again; only one cache may stay alive.
  shader.setGridBox(box);
  shader.setGridBox(box);
  EXPECT_EQ(liveCaches, 1);
  // A maximum below zero is raised to 0.
  const int negative[6] = {-5, 0, 0, -2, 3, 3};
  shader.setGridBox(negative);
  // Only the maximum is raised: -2 becomes 0 while the minimum stays at -5, so on x the box spans
  // -5 to 0.
  EXPECT_EQ(shader.gridBox[3], 0);
  EXPECT_EQ(shader.gridBox[0], -5);
  shader.releaseVolumeShaderInternal();
  EXPECT_EQ(liveCaches, 0);
}

TEST(VolumeShader, TransformsOverTheMotionInterval) {
  TestShader shader;
  shader.setTransforms(kShaderIdentity, kShaderIdentity, kShaderIdentity);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(shader.gridToWorldRotationDelta[i], 0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shader.gridToWorldTranslationDelta[i], 0.0f);

  // World to grid at the end: a 90 degree turn about z (x -> y), scale 2, moved by (4, 0, 0).
  const float end[12] = {0, 2, 0, -2, 0, 0, 0, 0, 2, 4, 0, 0};
  const float start[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  shader.setTransforms(start, end, kShaderIdentity);
  EXPECT_FLOAT_EQ(shader.worldToGridScaleStart, 2.0f);
  // Grid to world at the start is a uniform scale 1/2, so the rotation delta is omega's matrix / 2.
  const float* d = shader.gridToWorldRotationDelta;
  // For row vectors the matrix of omega has z in element 1, x in element 5 and y in element 6. The
  // factor 2 undoes the scale of 1/2. The quarter turn gives an omega z of size pi / 2, and the
  // check leaves its sign open.
  const float omega[3] = {2.0f * d[5], 2.0f * d[6], 2.0f * d[1]};
  EXPECT_NEAR(omega[0], 0.0f, 1e-5f);
  EXPECT_NEAR(omega[1], 0.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(omega[2]), float(M_PI / 2), 1e-5f);
  // The inverse of end maps (0, 1, 0) + translation back: grid (4, 2, 0) is world (1, 0, 0)... check one
  // point.
  float w[3];
  const float g[3] = {4.0f, 2.0f, 0.0f};
  // Forward, world (1, 0, 0) becomes (0, 2, 0) by row 0 of end, and adding the translation (4, 0,
  // 0) gives (4, 2, 0). The inverse has to undo the translation before the turn and scale.
  Transform12::point(shader.gridToWorldEnd, g, w);
  EXPECT_NEAR(w[0], 1.0f, 1e-6f);
  EXPECT_NEAR(w[1], 0.0f, 1e-6f);

  float mid[12];
  shader.getTransformAtTime(0.5f, mid);
  // Without motion blur the time is ignored and the start transform comes back: element 0 is 2,
  // where a blend at 0.5 would give 1.
  EXPECT_EQ(mid[0], 2.0f);
  shader.settings.motionBlurOn = true;
  shader.getTransformAtTime(0.5f, mid);
  // The blend is linear per element, not a rotation: row 0 becomes (1, 1, 0) with length 1.41,
  // although both ends scale by 2.
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(mid[i], 0.5f * (start[i] + end[i]));
  // The identity flag wins over motion blur, which is still switched on here.
  shader.flags |= VS::kIdentityTransforms;
  shader.getTransformAtTime(0.5f, mid);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(mid[i], kShaderIdentity[i]);
}

TEST(VolumeShader, RebindingASlotDropsTheEarlierFramesReference) {
  TestFrame a, b;
  TestShader shader;
  // The slot number and the channel id are independent: slot 3 takes the frame's channel 2. The
  // reference belongs to the slot.
  shader.bindChannel(a.frame, 3, a.frame->channels[2]);
  EXPECT_EQ(a.frame->refCount, 2);
  shader.bindChannel(b.frame, 3, b.frame->channels[2]);
  EXPECT_EQ(a.frame->refCount, 1);
  EXPECT_EQ(b.frame->refCount, 2);
  GridChannelProxy<float> empty;
  // Binding an unallocated channel empties the slot: the old reference is dropped and none is
  // taken, even though a frame is passed.
  shader.bindChannel(b.frame, 3, empty);
  EXPECT_FALSE(shader.channels[3].allocated);
  EXPECT_EQ(b.frame->refCount, 1);
}

TEST(VolumeShader, CellIndexAndWeightsAtTheBorders) {
  TestShader shader;
  const int box[6] = {0, 0, 0, 4, 5, 6};
  shader.setGridBox(box);
  float f[3], w[3];
  int cell[3], border = 0;
  const float p[3] = {1.25f, 4.5f, -2.0f};
  // On x, 1.25 is cell 1 with fraction 0.25. On y, 4.5 lies past the start of the last cell, 4,
  // which has no upper neighbour, and on z, -2 is clamped to cell 0; both take the full weight 1.
  // The index is (0 * 5 + 4) * 4 + 1 = 17, and the two axes at a border leave border at 2.
  EXPECT_EQ(shader.cellIndexAndWeights(p, f, w, cell, border), (0 * 5 + 4) * 4 + 1);
  EXPECT_FLOAT_EQ(f[0], 0.25f);
  EXPECT_FLOAT_EQ(w[0], 0.75f);
  EXPECT_EQ(border, 2);
  EXPECT_EQ(w[1], 1.0f);
  EXPECT_EQ(w[2], 1.0f);
  EXPECT_EQ(cell[2], 0);
}

// ---- Set-up from render parameters.

class Setup : public ::testing::Test {
 protected:
  Setup() {
    holder.makeTables();
    // The starting parameters for each test. A test changes only what it examines and then calls
    // run, possibly several times on the same shader.
    params.set("earg", 1).set("darg", 2).set("targ", 2).set("sarg", 2).set("rendstep", 80);
  }
  int run(bool tablesRebuilt, bool withFrame = true) {
    return setupVolumeShader(holder, params, shader, withFrame ? frame.frame : nullptr, kShaderIdentity, 0.0,
                             false, false, tablesRebuilt);
  }
  // Members are destroyed in reverse order, so the shader goes before the holder whose tables it
  // points at and before the frame it has bound.
  TestFrame frame;
  TestHolder holder;
  MapParams params;
  TestShader shader;
};

TEST_F(Setup, IsosurfaceModeBindsOnlyTheSurfaceAndTextureSlots) {
  params.set("rendMode", 3);
  ASSERT_EQ(run(false), 0);
  EXPECT_TRUE(shader.flags & VS::kIsosurface);
  for (int s = 0; s < VS::kChannelSlots; ++s)
    EXPECT_EQ(shader.channels[s].allocated, s == 3 || s >= 12) << "slot " << s;

  // rendMode is still 3, but a rebuild of the tables takes precedence over the isosurface mode.
  // The set-up must also clear the flag and the bindings that the first run left in the shader.
  ASSERT_EQ(run(true), 0);
  EXPECT_FALSE(shader.flags & VS::kIsosurface);
  for (int s : {0, 1, 2, 3}) EXPECT_TRUE(shader.channels[s].allocated) << "slot " << s;
  EXPECT_EQ(shader.channelFrames[0], frame.frame);
  // Each bound slot holds one reference; the second set-up gave the first one's back.
  EXPECT_EQ(frame.frame->refCount, 1 + 7);
}

TEST_F(Setup, SmokeWithoutACurveForTransparencyZero) {
  params.set("targ", 0);
  // A range that would show up in the input map if it were used. With "targ" at 0 there is no
  // curve to map to, so offset 0 and scale 1 are expected.
  holder.transparencyRange[0] = 3.0f;
  holder.transparencyRange[1] = 2.0f;
  ASSERT_EQ(run(false), 0);
  EXPECT_EQ(shader.transparencyLut, nullptr);
  EXPECT_TRUE(shader.channels[2].allocated);
  // The slot shares the frame's voxel memory; the smoke is bound as it is and not copied.
  EXPECT_EQ(shader.channels[2].data, frame.frame->channels[2].data);
  EXPECT_EQ(shader.lutInputMap[2][0], 0.0f);
  EXPECT_EQ(shader.lutInputMap[2][1], 1.0f);
  EXPECT_EQ(shader.flags & 0x200000u, 0x200000u);
}

TEST_F(Setup, ConvertedSettings) {
  struct Case {
    const char* name;
    double value;
    float VolumeShaderSettings::*field;
    float expected;
  };
  const Case cases[] = {
      {"subred", 1.5, &VolumeShaderSettings::subtractReduction, 0.999f},
      {"subred", -1.0, &VolumeShaderSettings::subtractReduction, 0.0f},
      {"rendshadstep", 250, &VolumeShaderSettings::shadowStep, 2.5f},
      {"gridreduct", 50, &VolumeShaderSettings::gridReductionScale, 2.0f},
  };
  // Parameters are not reset between cases, so each case checks only its own field. "subred" is
  // held within 0 to 0.999, "rendshadstep" is a percentage (250 / 100 = 2.5), and "gridreduct" is
  // a percentage turned into its reciprocal (100 / 50 = 2).
  for (const Case& c : cases) {
    params.set(c.name, c.value);
    ASSERT_EQ(run(false), 0);
    EXPECT_FLOAT_EQ(shader.settings.*c.field, c.expected) << c.name << " " << c.value;
  }
  // Zero bounces means no limit, stored as INT_MAX so that a plain comparison with the setting
  // works.
  params.set("bounces", 0);
  run(false);
  EXPECT_EQ(shader.settings.maxBounces, INT_MAX);
  params.set("bounces", 3);
  run(false);
  EXPECT_EQ(shader.settings.maxBounces, 3);
}

TEST_F(Setup, EmissionFromAMissingTextureIsOff) {
  params.set("earg", 4);
  run(false);
  EXPECT_FALSE(shader.flags & VS::kEmission);
  // The parameters stay the same; only the presence of texture 0 changes, so the set-up must look
  // for the texture before it turns emission on.
  shader.textures[0] = true;
  run(false);
  EXPECT_TRUE(shader.flags & VS::kEmission);
  EXPECT_TRUE(shader.flags & VS::kEmissionTexture);
}

TEST_F(Setup, AbsorptionColourAndTransparencyMode) {
  params.setColor("absorption_color", 1.0f, 1.0f, 1.0f);
  run(false);
  for (float a : shader.settings.absorption) EXPECT_EQ(a, 0.0f);
  EXPECT_FALSE(shader.flags & VS::kAbsorptionColored);
  params.setColor("absorption_color", 1.0f, 0.5f, 0.5f);
  run(false);
  // The logarithm turns a colour into an absorption: 1 gives 0, and 0.5 gives about 0.707.
  EXPECT_NEAR(shader.settings.absorption[1], -1.0195454f * std::log(0.5f), 1e-6f);
  EXPECT_TRUE(shader.flags & VS::kAbsorptionColored);
  EXPECT_TRUE(shader.flags & VS::kTexturePerPoint);

  params.set("transpmode", 1).set("smoketransp", 1.0).set("stoptransp", 0.25);
  params.unitScale = 0.5f;
  run(false);
  // A "smoketransp" of 1 would lead to the logarithm of 0. The floor of 1e-12 keeps the result
  // finite: about -27.6, times the unit scale 0.5, is about -13.8.
  EXPECT_FLOAT_EQ(shader.settings.smokeExtinction, std::log(1e-12f) * 0.5f);
  EXPECT_FLOAT_EQ(shader.settings.stopTransparency, 0.75f);
}

TEST_F(Setup, WithoutAFrameTheHoldersGridPlacesTheShader) {
  holder.setGrid(8, 6, 4, 1.0f, 2);
  // With a null frame there is nothing to bind, so the box size has to come from the holder's grid
  // of 8 x 6 x 4.
  run(false, false);
  int size[3];
  shader.getGridSize(size);
  EXPECT_EQ(size[0], 8);
  EXPECT_EQ(size[2], 4);
  for (int s = 0; s < VS::kChannelSlots; ++s) EXPECT_FALSE(shader.channels[s].allocated);
  EXPECT_EQ(shader.settings.channelUseMask, 3u);
}

// ---- The sampler setting.

// A shader whose textures depend on the texture coordinates they are sampled at, so that the sampler that
// computes the coordinates shows in every result that reads a texture.
class UvwShader : public TestShader {
 public:
  // The added 0.25 keeps the colour non-zero where a coordinate is 0, so a present texture still
  // differs there from a missing one, which gives 0.
  void sampleTexture(float out[4], int index, const float* uvw, const float*) override {
    for (int c = 0; c < 3; ++c)
      out[c] = hasTexture(index) ? textureColour[index][c] * (0.25f + uvw[c]) : 0.0f;
    out[3] = 1.0f;
  }
};

// What the readers of the `sampler` setting produce: the self-illumination map, the displacement (the baked
// channels of level 4 and the vectors of the final level 6), and the displaced surface's samples and
// gradients.
std::vector<float> samplerResults(int sampler) {
  // Eight cells per axis give the 512 voxels per channel that are copied out below.
  TestFrame f(8);
  // Curved texture coordinates: nearest, linear and smooth sampling give different values between cells
  // and (smooth) at the cells too.
  f.fillWith(23, [](int x, int y, int) { return float(x * x) / 64.0f + 0.01f * float(y); });
  f.fillWith(24, [](int, int y, int z) { return float(y * y) / 64.0f - 0.02f * float(z); });
  f.fillWith(25, [](int x, int, int z) { return float(z * z * z) / 512.0f + 0.03f * float(x); });
  f.fillWith(2, [](int x, int y, int z) { return 0.1f * float((x + 2 * y + 3 * z) % 5); });
  TestHolder holder;
  holder.makeTables();
  MapParams params;
  params.set("earg", 4).set("darg", 2).set("targ", 2).set("sarg", 2).set("rendstep", 80);
  params.set("sampler", sampler).set("fire_opacity_mode", 1).set("emult", 1.0);
  params.set("displacement", 1).set("displmul", 0.5).set("displ2d", 2);
  UvwShader shader;
  // Texture 0 feeds the emission, 4 and 6 the two displacement levels. The components 0.5, 0.75
  // and 1.0 differ, so a mix-up of axes changes the result.
  for (int t : {0, 4, 6}) {
    shader.textures[t] = true;
    for (int c = 0; c < 3; ++c) shader.textureColour[t][c] = 0.5f + 0.25f * float(c);
  }
  std::vector<float> out;
  EXPECT_EQ(setupVolumeShader(holder, params, shader, f.frame, kShaderIdentity, 0.0, false, false, false), 0);
  EXPECT_GE(shader.settings.sampler, 0);
  EXPECT_LE(shader.settings.sampler, 2);
  EXPECT_TRUE(shader.flags & VS::kDisplacementComputed);
  // Displacement: level 4 baked into the channel slots, level 6 splatted into the vectors.
  for (int slot = 0; slot < 4; ++slot) {
    // A skipped slot shortens the list, so runs that bind different slots cannot compare equal.
    if (!shader.channels[slot].allocated) continue;
    const float* d = shader.channels[slot].getDenseData();
    out.insert(out.end(), d, d + 512);
  }
  for (const LmUtils::Vector& v : shader.displacementVectorsA) out.insert(out.end(), {v.x, v.y, v.z});
  // The surface: displaced samples and the displaced field's gradient between and at cells.
  const float points[3][3] = {{3.3f, 4.6f, 2.2f}, {5.0f, 5.0f, 5.0f}, {1.7f, 6.1f, 3.9f}};
  for (const auto& p : points) {
    VolumeSample s;
    DisplacementSample d;
    shader.sample(p, &s, 0xf, &d, 0.0f, -1);
    out.insert(out.end(), s.values, s.values + 4);
    out.insert(out.end(), s.position, s.position + 3);
    out.insert(out.end(), s.uvw, s.uvw + 3);
    float g[3];
    shader.channelGradient(g, p, nullptr, 2, 0.0f);
    out.insert(out.end(), g, g + 3);
  }
  // The self-illumination map of the emission from texture 0.
  EXPECT_TRUE(shader.flags & VS::kEmissionTexture);
  EXPECT_FALSE(shader.buildSelfIllumMap(1.0f, 1.0f, 2, 1));
  EXPECT_TRUE(shader.selfIllumMap.allocated);
  // This function returns a value, so it cannot use a fatal assertion; the guard keeps a failed
  // build from being read.
  if (shader.selfIllumMap.allocated) {
    const LmUtils::Vector* m = shader.selfIllumMap.getDenseData();
    const int64_t cells =
        int64_t(shader.selfIllumMapSize[0]) * shader.selfIllumMapSize[1] * shader.selfIllumMapSize[2];
    for (int64_t i = 0; i < cells; ++i) out.insert(out.end(), {m[i].x, m[i].y, m[i].z});
  }
  return out;
}

// The set-up clamps "sampler" to the three kinds once: every reader of the setting, not only
// `sample`, indexes the sampler table with it.
TEST(VolumeShader, SamplerSettingIsClampedForEveryReader) {
  const std::vector<float> nearest = samplerResults(0), smooth = samplerResults(2);
  ASSERT_FALSE(smooth.empty());
  ASSERT_EQ(nearest.size(), smooth.size());
  // The comparisons below prove something only if the two samplers really differ: -1 must act like
  // 0, while 3 and 1000 must act like 2.
  EXPECT_NE(nearest, smooth);
  EXPECT_EQ(samplerResults(-1), nearest);
  EXPECT_EQ(samplerResults(3), smooth);
  EXPECT_EQ(samplerResults(1000), smooth);
}

// ---- Point evaluation.

class Evaluation : public ::testing::Test {
 protected:
  // No channel is bound. The tests set the sample by hand, which keeps the interpolation out of
  // the expected numbers.
  Evaluation() {
    const int box[6] = {0, 0, 0, 10, 10, 10};
    shader.setGridBox(box);
    for (float& v : s.values) v = 0.0f;
    for (int c = 0; c < 3; ++c) s.position[c] = s.uvw[c] = 0.0f;
  }
  TestShader shader;
  VolumeSample s;
};

TEST_F(Evaluation, TransparencyPerAbsorptionChannel) {
  shader.settings.smokeExtinction = -1.0f;
  s.values[2] = 1.0f;
  const float a[3] = {1.0f, 2.0f, 3.0f};
  for (int c = 0; c < 3; ++c) shader.settings.absorption[c] = a[c];
  shader.flags |= VS::kAbsorptionColored;
  // The opacity is 1 - exp(extinction * smoke * absorption * length). For green that is 1 - exp(-1
  // * 1 * 2 * 1), about 0.865.
  LmUtils::Color op = shader.transparency(s, 1.0f);
  EXPECT_NEAR(op.r, 1.0f - std::exp(-1.0f), 1e-3f);
  EXPECT_NEAR(op.g, 1.0f - std::exp(-2.0f), 1e-3f);
  EXPECT_NEAR(op.b, 1.0f - std::exp(-3.0f), 1e-3f);
  // Grey: every channel takes red's absorption.
  shader.flags &= ~VS::kAbsorptionColored;
  op = shader.transparency(s, 1.0f);
  EXPECT_EQ(op.g, op.r);
  EXPECT_EQ(op.b, op.r);
  // No smoke, no opacity.
  s.values[2] = 0.0f;
  op = shader.transparency(s, 1.0f);
  EXPECT_EQ(op.r + op.g + op.b, 0.0f);
}

TEST_F(Evaluation, TablePositionsClampAtTheEnds) {
  EXPECT_EQ(VS::lutIndex(-0.3f), 0);
  EXPECT_EQ(VS::lutIndex(1.7f), 7999);
  EXPECT_EQ(VS::lutIndex(0.5f), 4000);
  // NaN has to be caught before the conversion, since turning it into an int is undefined in C++.
  EXPECT_EQ(VS::lutIndex(std::nanf("")), 0);
  std::vector<float> table(3 * 8000);
  // Each red entry holds its own index, so the red emission tells which entry was read.
  for (int i = 0; i < 8000; ++i) table[size_t(3 * i)] = float(i);
  shader.emissionColorLut = table.data();
  shader.flags |= VS::kEmission;
  s.values[0] = -0.3f;
  EXPECT_EQ(shader.emission(s, 1.0f).r, 0.0f);
  s.values[0] = 1.7f;
  EXPECT_EQ(shader.emission(s, 1.0f).r, 7999.0f);
}

TEST_F(Evaluation, FireOpacityFromTheTable) {
  std::vector<float> table(8000, -0.0005f);
  shader.fireOpacityLut = table.data();
  shader.settings.fireOpacityMode = 2;
  LmUtils::Color out = {5.0f, 5.0f, 5.0f};
  // The table value -0.0005 over length 1 gives an opacity of about 0.0005. That counts as none:
  // the call returns false and must leave the output as it was.
  EXPECT_FALSE(shader.fireOpacity(s, 1.0f, out));
  EXPECT_EQ(out.r, 5.0f);
  // Assigning the same number of elements reuses the vector's storage, so the pointer in
  // fireOpacityLut stays valid. The exponent is now -2 * 0.5 = -1.
  table.assign(8000, -2.0f);
  EXPECT_TRUE(shader.fireOpacity(s, 0.5f, out));
  EXPECT_NEAR(out.g, 1.0f - std::exp(-1.0f), 1e-3f);
}

TEST_F(Evaluation, BorderFade) {
  float f = 0.0f;
  const float p[3] = {1.0f, 5.0f, 5.0f};
  EXPECT_FALSE(shader.borderFadeFactor(p, 0.0f, f));
  EXPECT_EQ(f, 1.0f);
  shader.settings.borderFade = 4.0f;
  EXPECT_TRUE(shader.borderFadeFactor(p, 0.0f, f));
  // The nearest face is 1 cell away and the fade is 4 cells wide, so the factor is 1 / 4. The next
  // point is 4.5 cells from its nearest face, beyond the fade, and the call returns false.
  EXPECT_FLOAT_EQ(f, 0.25f);
  const float inside[3] = {5.0f, 5.0f, 4.5f};
  EXPECT_FALSE(shader.borderFadeFactor(inside, 0.0f, f));
}

TEST_F(Evaluation, SampledValuesAreMappedToTablePositions) {
  // This local frame is destroyed before the fixture's shader, so the reference held by slot 2 is
  // the last one to go.
  TestFrame frame(10);
  shader.bindChannel(frame.frame, 2, frame.frame->channels[2]);
  shader.lutInputMap[2][0] = -1.0f;
  shader.lutInputMap[2][1] = 0.25f;
  const float p[3] = {3.3f, 4.0f, 5.5f};
  shader.sample(p, &s, 0x4, nullptr, 0.0f, 1);
  // Element 0 of the map is the offset and element 1 the scale. The field is constant, so the
  // off-cell position does not matter and 2 becomes -0.5; a raw request skips the map.
  EXPECT_FLOAT_EQ(s.values[2], 2.0f * 0.25f - 1.0f);
  EXPECT_EQ(s.position[0], 3.3f);
  EXPECT_FLOAT_EQ(s.uvw[2], 0.55f);
  shader.sample(p, &s, 0x4 | VS::kRequestRaw, nullptr, 0.0f, 1);
  EXPECT_FLOAT_EQ(s.values[2], 2.0f);
}

TEST(FastExp, AccuracyAndRange) {
  EXPECT_NEAR(fastExp(0.0f), 1.0f, 1e-4f);
  // The true value, about 1e-87, is too small for a float, yet the result must stay positive and
  // finite.
  const float tiny = fastExp(-200.0f);
  EXPECT_GT(tiny, 0.0f);
  EXPECT_TRUE(std::isfinite(tiny));
  float worst = 0.0f;
  for (int i = 0; i <= 20000; ++i) {
    const float x = -20.0f * float(i) / 20000.0f;
    const double e = std::exp(double(x));
    // The error is relative to the double result: exp(-20) is about 2e-9, so an absolute bound of
    // 1e-3 would accept even a zero there.
    worst = std::max(worst, float(std::fabs(fastExp(x) - e) / e));
  }
  EXPECT_LT(worst, 1e-3f);
}

}  // namespace
