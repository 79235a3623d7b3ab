// The render-preparation builds of the volume shader: transparency map, motion-blur grid and the motion
// offset of samples, particle fog, self-illumination map and additional fire lights.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kyxutils/KyxAlloc.h"
#include "lmutils/base/ProgressCallback.h"
#include "shading/FireLights.h"
#include "shading/KestrixVolumeRenderLUTholder.h"
#include "shading/MotionBlur.h"
#include "shading/ParticleShader.h"
#include "shading/QuietBricks.h"
#include "shading/SelfIllumination.h"
#include "shading/Transform12.h"
#include "shading/VolumeShader.h"
#include "shading/VolumeShaderSetup.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/ChannelBricks.h"
#include "sim/core/grid/ChannelSampling.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

using VS = VolumeShader;

class Callback : public LmUtils::ProgressCallback {
 public:
  void setProgress(int n) override { reported = n; }
  int getProgress() override { return reported; }
  void setText(const char*) override {}
  int getAbort() override { return abortCode.load(); }
  bool needsUpdates() override { return false; }
  void update() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void vprint(int, const char*, va_list) override {}

  std::atomic<int> reported{0};
  std::atomic<int> abortCode{0};
};

// A shader with a constant velocity, recorded progress texts and an optional progress callback.
class BuildShader : public ShadingTest::TestShader {
 public:
  LmUtils::Vector velocityAt(const float*) override { return velocity; }
  void progressMessage(const char* text) override { messages.emplace_back(text); }
  LmUtils::ProgressCallback* progressBegin() override { return callback; }

  LmUtils::Vector velocity = {0.0f, 0.0f, 0.0f};
  std::vector<std::string> messages;
  LmUtils::ProgressCallback* callback = nullptr;
};

void setBox(VS& s, int nx, int ny, int nz) {
  const int box[6] = {0, 0, 0, nx, ny, nz};
  s.setGridBox(box);
}

// A dense channel of the shader's box bound to a slot, filled by a function of the cell.
template <class F>
void bindFilled(VS& s, int slot, F value) {
  GridChannelProxy<float> c;
  const int n[3] = {s.gridExtent(0), s.gridExtent(1), s.gridExtent(2)};
  const int box[6] = {0, 0, 0, n[0], n[1], n[2]};
  ASSERT_TRUE(c.allocate(box, GridChannelProxy<float>::kIdentity));
  float* d = c.getDenseData();
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) d[(int64_t(z) * n[1] + y) * n[0] + x] = value(x, y, z);
  s.bindChannel(nullptr, slot, c);
}

bool mapBit(const VS& s, int64_t cell) {
  return (s.transparencyMap.words[cell >> 5] >> (cell & 31)) & 1;
}

// -----------------------------------------------------------------------------------------------------------
// Transparency map

// A shader whose (unbound) diffuse source is used (`channelUseMask` 0x2): every cell
// reads as empty, so a built map marks cells.
void emptyDiffuse(BuildShader& s, int nx, int ny, int nz, uint32_t mode) {
  setBox(s, nx, ny, nz);
  s.flags = (s.flags & ~(VS::kPlainVolumetric | VS::kHeatHaze)) | mode;
  s.settings.sampler = 1;
  s.settings.channelUseMask = 0x2;
}

TEST(TransparencyMap, BuiltOnlyForLargeGridsOfTheMode) {
  struct Case {
    int nx;
    uint32_t mode;
    int expected;
  };
  const Case cases[] = {
      {14999999, VS::kPlainVolumetric, 0}, {15000000, VS::kPlainVolumetric, 1}, {6000000, VS::kHeatHaze, 1},
      {6000000, VS::kPlainVolumetric, 0},  {4999999, VS::kHeatHaze, 0},
  };
  for (const Case& c : cases) {
    BuildShader s;
    emptyDiffuse(s, c.nx, 1, 1, c.mode);
    EXPECT_EQ(s.buildTransparencyMap(-1), c.expected) << c.nx;
    if (c.expected == 1) {
      EXPECT_EQ(s.transparencyMap.cellCount, int64_t(c.nx));
      EXPECT_EQ(s.transparencyMap.words.count, int64_t(c.nx) / 32 + 1);
      EXPECT_TRUE(mapBit(s, 0));
      EXPECT_TRUE(mapBit(s, c.nx - 1));
    } else {
      EXPECT_EQ(s.transparencyMap.cellCount, 0);
    }
  }
}

TEST(TransparencyMap, ConditionsThatSwitchItOff) {
  for (int which = 0; which < 4; ++which) {
    BuildShader s;
    emptyDiffuse(s, 6000000, 1, 1, VS::kHeatHaze);
    if (which == 0) s.settings.sampler = 0;
    if (which == 1) s.settings.optimizeVolumePasses = 0;
    if (which == 2) s.settings.motionBlurOn = true;
    if (which == 3) s.flags |= VS::kTransparencyTexture;
    EXPECT_EQ(s.buildTransparencyMap(2), 0) << which;
    EXPECT_EQ(s.transparencyMap.cellCount, 0);
  }
}

TEST(TransparencyMap, FullyAbsorbingGridMarksNothingAndIsReleased) {
  BuildShader s;
  emptyDiffuse(s, 250, 200, 100, VS::kHeatHaze);
  s.flags |= VS::kDiffuse;
  bindFilled(s, 2, [](int, int, int) { return 1.0f; });
  EXPECT_EQ(s.buildTransparencyMap(-1), 2);
  EXPECT_EQ(s.transparencyMap.cellCount, 0);
  EXPECT_EQ(s.transparencyMap.words.count, 0);
}

TEST(TransparencyMap, LinearNeighbourhoodsAndPartlyZeroTable) {
  const int nx = 250, ny = 200, nz = 100;
  BuildShader s;
  emptyDiffuse(s, nx, ny, nz, VS::kHeatHaze);
  s.flags |= VS::kDiffuse;
  // Row y = 0, z = 0 holds the value 0.5 in its last cell, row y = 10, z = 10 the value 0.01 at x = 50.
  bindFilled(s, 2, [&](int x, int y, int z) {
    if (y == 0 && z == 0 && x == nx - 1) return 0.5f;
    if (y == 10 && z == 10 && x == 50) return 0.01f;
    return 0.0f;
  });
  // Zero up to index 100 (value 0.0125), absorbing beyond.
  std::vector<float> table(VS::kLutSize, -1.0f);
  for (int i = 0; i <= 100; ++i) table[size_t(i)] = 0.0f;
  s.transparencyLut = table.data();
  EXPECT_EQ(s.buildTransparencyMap(-1), 1);
  auto cell = [&](int x, int y, int z) { return (int64_t(z) * ny + y) * nx + x; };
  // The last cell of a row reads itself for its missing +1 neighbour; its left neighbour reads it as x + 1.
  EXPECT_FALSE(mapBit(s, cell(nx - 1, 0, 0)));
  EXPECT_FALSE(mapBit(s, cell(nx - 2, 0, 0)));
  EXPECT_TRUE(mapBit(s, cell(nx - 3, 0, 0)));
  // 0.01 is index 80, where the table is still zero: no cell around it absorbs.
  EXPECT_TRUE(mapBit(s, cell(50, 10, 10)));
  EXPECT_TRUE(mapBit(s, cell(49, 9, 9)));
  s.releaseTransparencyMap();
  EXPECT_EQ(s.transparencyMap.cellCount, 0);
}

TEST(TransparencyMap, CancelReleasesTheMap) {
  BuildShader s;
  Callback cancel;
  cancel.abortCode = 1;
  s.callback = &cancel;
  emptyDiffuse(s, 6000000, 1, 1, VS::kHeatHaze);
  EXPECT_EQ(s.buildTransparencyMap(-1), 3);
  EXPECT_EQ(s.transparencyMap.cellCount, 0);
}

// A fire set up as the render set-up does it: emission from temperature through the emission
// tables of the fire-opacity mode, a constant diffuse colour ("darg" 5, no diffuse table), transparency from
// smoke through its table. The frame is 200 x 200 x 125 cells (5,000,000: the map's size for a render mode
// without the plain-volumetric flag) holding a ball of temperature of radius 12 whose upper half holds smoke
// as well; the lower half is a flame without smoke.
class FireFrame {
 public:
  static constexpr int kNx = 200, kNy = 200, kNz = 125;
  static constexpr float kCentre[3] = {100.0f, 100.0f, 62.0f};
  static constexpr float kRadius = 12.0f;

  FireFrame() {
    frame = addFrameDataRef(new KestrixFrameData(), false);
    const int box[6] = {0, 0, 0, kNx, kNy, kNz};
    for (int i = 0; i < 6; ++i) frame->gridBox[i] = box[i];
    Transform12::identity(frame->gridTransform);
    GridChannelProxy<float>& t = frame->channels[1];
    GridChannelProxy<float>& smoke = frame->channels[2];
    EXPECT_TRUE(t.allocate(box, GridChannelProxy<float>::kIdentity));
    EXPECT_TRUE(smoke.allocate(box, GridChannelProxy<float>::kIdentity));
    float* tv = t.getDenseData();
    float* sv = smoke.getDenseData();
    for (int z = 0; z < kNz; ++z)
      for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
          const int64_t i = index(x, y, z);
          tv[i] = temperature(x, y, z);
          sv[i] = z > int(kCentre[2]) ? tv[i] : 0.0f;
        }
  }
  ~FireFrame() { releaseFrameDataRef(frame); }

  static int64_t index(int x, int y, int z) { return (int64_t(z) * kNy + y) * kNx + x; }
  // 1 at the centre, 0 from the radius on: the channel's range is (0, 1), so a value is its table position.
  static float temperature(int x, int y, int z) {
    const float dx = float(x) - kCentre[0], dy = float(y) - kCentre[1], dz = float(z) - kCentre[2];
    return std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy + dz * dz) / kRadius);
  }
  float smokeAt(int x, int y, int z) const { return frame->channels[2].getDenseData()[index(x, y, z)]; }

  KestrixFrameData* frame;
};

class FireTables : public KestrixVolumeRenderLUTholder {
 public:
  void buildEmissionTablesAt(double) override {}
  void buildDiffuseColorTableAt(double) override {}
  void buildTransparencyTableAt(double) override {}
};

// The power curve x and an orange gradient, for the fire tables.
class Ramp : public IRenderDiagramSampler {
 public:
  bool prepare() override { return true; }
  float evaluate(float x, int) override { return x; }
  int channel() const override { return 1; }
};
class Orange : public IRenderGradientSampler {
 public:
  bool prepare() override { return true; }
  LmUtils::Color evaluate(float) override { return {1.0f, 0.5f, 0.125f}; }
};

// The fire tables of a frame's ranges from the power curve x and the orange gradient in fire opacity mode
// `mode`, and the transparency table from the same curve when asked.
void buildFireTables(FireTables& tables, ShadingTest::MapParams& params, KestrixFrameData* frame, int mode,
                     bool transparency) {
  for (int t = 0; t < 3; ++t) tables.updateLutRange(t, params, frame, false);
  Ramp ramp;
  Orange orange;
  tables.buildEmissionTables(ramp, orange, false, mode, -1.0f, 1.0f, 1.0f, 1.0f, 0.5f);
  if (transparency) tables.buildTransparencyTable(ramp, false, 1.0f, true);
}

TEST(TransparencyMap, FlameWithoutSmokeStaysVisibleInEveryFireOpacityMode) {
  FireFrame fire;
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  // Looking along +y at the ball from 160 cells away; the image spans about 48 cells.
  const ShadingTest::PinholeCamera camera = {
      {100.0f, -60.0f, 62.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.15f};
  for (int mode : {0, 1, 2}) {
    for (int sampler : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "fire opacity mode " << mode << ", sampler " << sampler);
      ShadingTest::MapParams params;
      params.set("rendMode", 1).set("earg", 1).set("darg", 5).set("targ", 2).set("sarg", 2);
      params.set("fire_opacity_mode", mode).set("sampler", sampler).set("optvolpass", 1);
      params.set("rendstep", 50).set("rendshadstep", 100).set("skiptransp", 0.99).set("stoptransp", 0.01);
      params.set("emult", 1).set("etmult", 1).setColor("simple_color", 0.5f, 0.5f, 0.5f);
      FireTables tables;
      buildFireTables(tables, params, fire.frame, mode, true);
      ASSERT_EQ(tables.emissionRange[1], 1.0f);
      BuildShader s;
      ASSERT_EQ(setupVolumeShader(tables, params, s, fire.frame, identity, 0.0, false, false, true), 0);
      // Step 20: the emission source (1) is used; no diffuse table, so not the diffuse source (2).
      ASSERT_EQ(s.settings.channelUseMask, 1u);
      ASSERT_TRUE(s.flags & VS::kEmission);
      ASSERT_TRUE(s.flags & VS::kDiffuse);
      ASSERT_EQ(s.diffuseColorLut, nullptr);
      ASSERT_EQ(s.buildTransparencyMap(-1), 1);

      // A cell whose neighbourhood has temperature and no smoke emits without absorbing. It is never skipped
      // in modes 1 and 2, where the flame shows by its emission table or its own opacity; in mode 0 the
      // emission is weighted by the smoke's opacity, so such a cell shows nothing and is skipped
      // (T holds and the mode is not 1).
      int flameCells = 0;
      for (int z = 0; z <= int(FireFrame::kCentre[2]) - 2; ++z)
        for (int y = 0; y < FireFrame::kNy; ++y)
          for (int x = 0; x < FireFrame::kNx; ++x) {
            if (FireFrame::temperature(x, y, z) <= 0.0f) continue;
            ASSERT_EQ(fire.smokeAt(x, y, z + 2), 0.0f);
            ++flameCells;
            ASSERT_EQ(mapBit(s, FireFrame::index(x, y, z)), mode == 0) << x << " " << y << " " << z;
          }
      EXPECT_GT(flameCells, 2500);
      // Far from the fire every cell is skipped; a smoky cell never is.
      EXPECT_TRUE(mapBit(s, FireFrame::index(5, 5, 5)));
      EXPECT_FALSE(mapBit(s, FireFrame::index(100, 100, 66)));

      ShadingTest::ImageRender render({&s}, {{false, {100.0f, -200.0f, 200.0f}, {1.0f, 1.0f, 1.0f}}}, camera,
                                      32, 32);
      render.render(4, false);
      const std::vector<float> withMap = render.image;
      s.releaseTransparencyMap();
      render.render(4, false);
      double sumWith = 0.0, sumWithout = 0.0, lowerHalf = 0.0;
      for (size_t i = 0; i < withMap.size(); ++i) {
        sumWith += withMap[i];
        sumWithout += render.image[i];
        // Rows below the image's middle see the lower half of the ball.
        if (i / 3 >= 32 * 17) lowerHalf += render.image[i];
      }
      ASSERT_GT(sumWithout, 0.0);
      EXPECT_NEAR(sumWith, sumWithout, 1e-4 * sumWithout);
      // In modes 1 and 2 the flame without smoke is part of the image.
      if (mode != 0) {
        EXPECT_GT(lowerHalf, 0.1 * sumWithout);
      }
    }
  }
}

// -----------------------------------------------------------------------------------------------------------
// Quiet bricks

TEST(QuietBricks, SkippedStepsLeaveTheImageUnchanged) {
  FireFrame fire;
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const ShadingTest::PinholeCamera camera = {
      {100.0f, -60.0f, 62.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.15f};
  // Every fire opacity mode and sampler; the transparency from its table or straight from the smoke.
  for (int mode : {0, 1, 2}) {
    for (int sampler : {0, 1, 2}) {
      const int transparencyArg = sampler == 1 ? 0 : 2;
      SCOPED_TRACE(testing::Message() << "fire opacity mode " << mode << ", sampler " << sampler);
      ShadingTest::MapParams params;
      params.set("rendMode", 0).set("earg", 1).set("darg", 5).set("targ", transparencyArg).set("sarg", 2);
      params.set("fire_opacity_mode", mode)
          .set("sampler", sampler)
          .set("rendstep", 50)
          .set("rendshadstep", 100);
      params.set("skiptransp", 0.99).set("stoptransp", 0.01).set("emult", 1).set("etmult", 1);
      params.setColor("simple_color", 0.5f, 0.5f, 0.5f).setColor("absorption_color", 0.5f, 0.5f, 0.5f);
      FireTables tables;
      buildFireTables(tables, params, fire.frame, mode, true);
      BuildShader s;
      ASSERT_EQ(setupVolumeShader(tables, params, s, fire.frame, identity, 0.0, false, false, true), 0);
      ASSERT_NE(s.quietBricks, nullptr);
      // Far from the ball nothing absorbs, and in mode 1 nothing glows; the flame without smoke absorbs
      // nothing but glows.
      const float far[3] = {5.0f, 5.0f, 5.0f}, flame[3] = {100.0f, 100.0f, 56.0f},
                  smoke[3] = {100.0f, 100.0f, 66.0f};
      EXPECT_TRUE(s.quietBricks->at(far) & QuietBricks::kClear);
      EXPECT_TRUE(s.quietBricks->at(flame) & QuietBricks::kClear);
      EXPECT_FALSE(s.quietBricks->at(smoke) & QuietBricks::kClear);
      if (mode == 1) {
        EXPECT_TRUE(s.quietBricks->at(far) & QuietBricks::kDark);
        EXPECT_FALSE(s.quietBricks->at(flame) & QuietBricks::kDark);
      }

      ShadingTest::ImageRender render({&s}, {{false, {100.0f, -200.0f, 200.0f}, {1.0f, 1.0f, 1.0f}}}, camera,
                                      32, 32);
      render.render(4, true);
      const std::vector<float> skipping = render.image;
      s.releaseQuietBricks();
      render.render(4, true);
      double sum = 0.0;
      for (float v : render.image) sum += v;
      EXPECT_GT(sum, 0.0);
      ASSERT_EQ(skipping.size(), render.image.size());
      EXPECT_EQ(memcmp(skipping.data(), render.image.data(), skipping.size() * sizeof(float)), 0);
    }
  }
}

// The fire ball as the quiet-brick tests render it: fire opacity mode 1, sampler 1, skip transparency 0.99
// and stop transparency 0.01; with or without the transparency table.
struct QuietFire {
  explicit QuietFire(bool transparency) {
    params.set("rendMode", 0).set("earg", 1).set("darg", 5).set("targ", 2).set("sarg", 2);
    params.set("fire_opacity_mode", 1).set("sampler", 1).set("skiptransp", 0.99).set("stoptransp", 0.01);
    buildFireTables(tables, params, fire.frame, 1, transparency);
  }
  int setUp() {
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return setupVolumeShader(tables, params, shader, fire.frame, identity, 0.0, false, false, true);
  }
  FireFrame fire;
  ShadingTest::MapParams params;
  FireTables tables;
  BuildShader shader;
};

// The boxes a ray keeps between tests (the last quiet box of bricks and the last brick without the bits)
// never change an answer: a walk through smoky, quiet, flame and clamped points, each tested after the ones
// before it, answers as a fresh look-up of its brick does. A smoky brick is remembered with the smoky bricks
// around it.
TEST(QuietBricks, RememberedBoxesAnswerAsTheMap) {
  QuietFire fire(true);
  BuildShader& s = fire.shader;
  ASSERT_EQ(fire.setUp(), 0);
  ASSERT_NE(s.quietBricks, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The smoke fills the ball's upper half (z above 62), the flame its lower half; bricks are 4 cells.
  const float walk[][3] = {
      {100.0f, 100.0f, 66.0f},  // smoke
      {101.5f, 103.9f, 67.9f},  // the same brick
      {5.0f, 5.0f, 5.0f},       // far from the ball
      {6.0f, 7.0f, 5.5f},       // the same quiet box
      {104.0f, 100.0f, 66.0f},  // the next brick on x, smoky
      {100.0f, 100.0f, 66.0f},  // back in the first
      {100.0f, 100.0f, 56.0f},  // flame without smoke
      {99.0f, 101.0f, 57.0f},   // the flame's brick
      {-3.0f, 50.0f, 200.0f},   // beyond the grid: clamps into the outer bricks
      {250.0f, 100.0f, 66.0f}, {100.0f, 100.0f, 66.0f},
      {nan, 100.0f, 66.0f},  // NaN clamps to 0 as the linear sampler does
  };
  for (const uint8_t need : {QuietBricks::kClear, uint8_t(QuietBricks::kClear | QuietBricks::kDark)}) {
    SCOPED_TRACE(testing::Message() << "need " << int(need));
    QuietBricks::Last last;
    QuietBricks::Busy busy;
    for (const auto& p : walk) {
      SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2]);
      EXPECT_EQ(s.quietBricks->quiet(p, need, last, busy), (s.quietBricks->at(p) & need) == need);
    }
  }
  QuietBricks::Last last;
  QuietBricks::Busy busy;
  const float smoke[3] = {100.0f, 100.0f, 66.0f};
  EXPECT_FALSE(s.quietBricks->quiet(smoke, QuietBricks::kClear, last, busy));
  // Its brick (25, 25, 16) reads the cells 98 .. 105 on x and y and 62 .. 69 on z: smoke. So do the bricks
  // one further on each axis; brick 14 on z (cells 54 .. 61) reads no smoke, two bricks away.
  const float lo[3] = {96.0f, 96.0f, 60.0f}, hi[3] = {108.0f, 108.0f, 72.0f};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(busy.lo[a], lo[a]);
    EXPECT_EQ(busy.hi[a], hi[a]);
  }
}

// The sanitizers keep their own operator new, which this program must not replace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KYX_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KYX_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef KYX_OWN_OPERATOR_NEW
#define KYX_OWN_OPERATOR_NEW 1
#endif

// While set, the program's operator new refuses every request of at least this many bytes.
std::atomic<size_t> refuseNewFrom{0};

// Without the memory for its map a shader has none and renders every step, as without quiet bricks.
TEST(QuietBricks, NoMemoryMeansNoMap) {
  if (!KYX_OWN_OPERATOR_NEW) GTEST_SKIP() << "memory cannot be refused to new under the sanitizers";
  QuietFire fire(false);
  BuildShader& s = fire.shader;
  ASSERT_EQ(fire.setUp(), 0);
  ASSERT_NE(s.quietBricks, nullptr);
  refuseNewFrom = 4096;
  s.buildQuietBricks();
  refuseNewFrom = 0;
  EXPECT_EQ(s.quietBricks, nullptr);
  s.buildQuietBricks();
  EXPECT_NE(s.quietBricks, nullptr);
}

// -----------------------------------------------------------------------------------------------------------
// Channel bricks

// Every sampler kind and wrap mask reads the same values from the brick copy as from the channels, bit for
// bit: a box that is not a whole number of bricks, channels shared by several slots, and points inside, in
// the last cell layer, on and beyond the borders and at negative coordinates.
TEST(ChannelBricks, SamplesEqualTheChannelsBitForBit) {
  BuildShader s;
  setBox(s, 19, 10, 17);
  std::mt19937 random(77);
  std::uniform_real_distribution<float> value(-2.0f, 5.0f);
  bindFilled(s, 0, [&](int, int, int) { return value(random); });
  bindFilled(s, 2, [&](int, int, int) { return std::max(0.0f, value(random)); });
  bindFilled(s, 4, [&](int, int, int) { return value(random) * 1000.0f; });
  bindFilled(s, 6, [&](int, int, int) { return value(random) * 1e-3f; });
  s.bindChannel(nullptr, 1, s.channels[0]);
  s.bindChannel(nullptr, 5, s.channels[4]);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " jobs");
    s.buildChannelBricks(threads);
    ASSERT_NE(s.channelBricks, nullptr);
    ASSERT_TRUE(s.channelBricks->matches(s.channels));
    EXPECT_EQ(s.channelBricks->values(1), s.channelBricks->values(0));
    EXPECT_EQ(s.channelBricks->values(3), nullptr);
    // Four copies of 3 x 2 x 3 bricks of 512 floats, each with up to 15 floats to reach a cache line.
    EXPECT_GE(s.channelBricks->bytes(), 4 * 18 * 512 * 4);
    EXPECT_LT(s.channelBricks->bytes(), 4 * (18 * 512 + 16) * 4 + 1024);
    const float points[][3] = {{4.3f, 5.7f, 8.1f},     {7.5f, 7.5f, 7.5f},    {8.0f, 1.0f, 16.0f},
                               {17.25f, 8.5f, 15.75f}, {18.0f, 9.0f, 16.0f},  {17.999f, 8.999f, 15.99f},
                               {18.4f, 9.4f, 16.4f},   {-0.5f, -0.5f, -0.5f}, {-0.3f, 4.2f, 3.3f},
                               {-7.6f, -12.5f, -3.1f}, {25.0f, 3.5f, -1.0f},  {18.5f, 9.5f, 16.5f},
                               {0.0f, 0.0f, 0.0f},     {15.9f, 0.2f, 8.7f},   {-19.2f, 20.4f, 34.1f},
                               {3.0f, -0.25f, 16.9f},  {NAN, 2.0f, 3.0f},     {1e9f, -1e9f, 4.0f}};
    // (plain, weighted) masks as a point sample asks them: colour weighted by the transparency source.
    const uint32_t masks[][2] = {{0x7f, 0}, {0x04, 0}, {0x0f, 0x70}, {0x01, 0x70}};
    for (int kind = 0; kind < 24; ++kind)
      for (const auto& m : masks)
        for (const auto& p : points) {
          float dense[7], bricked[7];
          for (int i = 0; i < 7; ++i) dense[i] = bricked[i] = -1234.5f;
          channelSamplerTable[kind](s.channels, p, dense, 7, m[0], m[1], 2);
          brickedSamplerTable[kind](*s.channelBricks, s.channels, p, bricked, 7, m[0], m[1], 2);
          EXPECT_EQ(memcmp(dense, bricked, sizeof dense), 0)
              << "kind " << kind << " masks " << m[0] << "/" << m[1] << " at " << p[0] << " " << p[1] << " "
              << p[2] << ": " << dense[0] << " " << dense[2] << " " << dense[4] << " vs " << bricked[0] << " "
              << bricked[2] << " " << bricked[4];
        }
  }
  // A slot bound to another channel afterwards is read from the channels again.
  s.channels[3] = s.channels[2];
  EXPECT_FALSE(s.channelBricks->matches(s.channels));
  s.channels[3].release();
  EXPECT_TRUE(s.channelBricks->matches(s.channels));
  s.bindChannel(nullptr, 3, s.channels[2]);
  EXPECT_EQ(s.channelBricks, nullptr);
}

// A ray's steps read the linear kind straight from the copy: the same values as the channels give, and the
// same sample as sample() gives at the linear sampler, bit for bit, wherever the point lies; a request with
// weighted or wrapped slots, a displacement or slots bound anew go the general way.
TEST(ChannelBricks, StepSamplesEqualTheLinearSampler) {
  BuildShader s;
  setBox(s, 19, 10, 17);
  std::mt19937 random(78);
  std::uniform_real_distribution<float> value(-2.0f, 5.0f);
  bindFilled(s, 0, [&](int, int, int) { return value(random); });
  bindFilled(s, 2, [&](int, int, int) { return std::max(0.0f, value(random)); });
  bindFilled(s, 3, [&](int, int, int) { return value(random) * 1000.0f; });
  s.bindChannel(nullptr, 1, s.channels[0]);
  const float maps[3][2] = {{0.25f, 1.5f}, {-1.0f, 3.0f}, {0.125f, 0.75f}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) s.lutInputMap[i][k] = maps[i][k];
  s.surfaceMap[0] = -0.5f;
  s.surfaceMap[1] = 2.0f;
  s.buildChannelBricks(1);
  ASSERT_NE(s.channelBricks, nullptr);
  const float points[][3] = {{4.3f, 5.7f, 8.1f},  {17.999f, 8.999f, 15.99f}, {18.4f, 9.4f, 16.4f},
                             {-0.3f, 4.2f, 3.3f}, {-7.6f, -12.5f, -3.1f},    {25.0f, 3.5f, -1.0f},
                             {0.0f, 0.0f, 0.0f},  {3.0f, -0.25f, 16.9f},     {NAN, 2.0f, 3.0f},
                             {1e9f, -1e9f, 4.0f}};
  for (const uint32_t mask : {0x7fu, 0x04u, 0x0fu, 0x01u, 0x00u}) {
    for (const auto& p : points) {
      float dense[7], bricked[7];
      for (int i = 0; i < 7; ++i) dense[i] = bricked[i] = -1234.5f;
      channelSamplerTable[8](s.channels, p, dense, 7, mask, 0, 2);
      sampleBrickedLinear(*s.channelBricks, p, bricked, mask);
      EXPECT_EQ(memcmp(dense, bricked, sizeof dense), 0)
          << "mask " << mask << " at " << p[0] << " " << p[1] << " " << p[2];
    }
  }
  const int raw = VolumeShader::kRequestRaw, noDisplacement = VolumeShader::kRequestNoDisplacement;
  for (const int request : {4, 7, 0xf, 0x5 | raw, 0x4 | noDisplacement, 0}) {
    ASSERT_TRUE(s.stepSamplesBricks(request)) << request;
    for (const auto& p : points) {
      VolumeSample general, step;
      s.sample(p, &general, request, nullptr, 0.0f, 1);
      s.sampleBrickedStep(p, &step, request);
      EXPECT_EQ(memcmp(general.values, step.values, sizeof step.values), 0)
          << "request " << request << " at " << p[0] << " " << p[1] << " " << p[2];
      EXPECT_EQ(memcmp(general.position, step.position, sizeof step.position), 0);
    }
  }
  EXPECT_FALSE(s.stepSamplesBricks(0x74));
  EXPECT_FALSE(s.stepSamplesBricks(4 | (1 << 17)));
  s.flags |= VolumeShader::kDisplacementComputed;
  EXPECT_FALSE(s.stepSamplesBricks(4));
  s.flags &= ~VolumeShader::kDisplacementComputed;
  s.channels[5] = s.channels[2];
  EXPECT_FALSE(s.stepSamplesBricks(4));
  s.channels[5].release();
  EXPECT_TRUE(s.stepSamplesBricks(4));
}

// No copy without dense channels of the box's size: a channel of another size, or none at all.
TEST(ChannelBricks, OnlyDenseChannelsOfTheBoxSize) {
  BuildShader s;
  setBox(s, 9, 9, 9);
  s.buildChannelBricks(1);
  EXPECT_EQ(s.channelBricks, nullptr);
  GridChannelProxy<float> small;
  const int box[6] = {0, 0, 0, 8, 9, 9};
  ASSERT_TRUE(small.allocate(box, GridChannelProxy<float>::kIdentity));
  bindFilled(s, 0, [](int x, int, int) { return float(x); });
  s.bindChannel(nullptr, 2, small);
  s.buildChannelBricks(1);
  EXPECT_EQ(s.channelBricks, nullptr);
}

// A render reads the brick copy when the set-up made one; without it (released, or its memory refused) the
// image is the same bit for bit.
TEST(ChannelBricks, RendersWithAndWithoutTheCopyAgree) {
  FireFrame fire;
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const ShadingTest::PinholeCamera camera = {
      {100.0f, -60.0f, 62.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.15f};
  for (int sampler : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "sampler " << sampler);
    ShadingTest::MapParams params;
    params.set("rendMode", 0).set("earg", 1).set("darg", 5).set("targ", 2).set("sarg", 2);
    params.set("fire_opacity_mode", 1).set("sampler", sampler).set("rendstep", 50).set("rendshadstep", 100);
    params.set("skiptransp", 0.99).set("stoptransp", 0.01).set("emult", 1).set("etmult", 1);
    params.setColor("simple_color", 0.5f, 0.5f, 0.5f).setColor("absorption_color", 0.5f, 0.5f, 0.5f);
    FireTables tables;
    buildFireTables(tables, params, fire.frame, 1, false);
    BuildShader s;
    ASSERT_EQ(setupVolumeShader(tables, params, s, fire.frame, identity, 0.0, false, false, true), 0);
    ASSERT_NE(s.channelBricks, nullptr);
    ShadingTest::ImageRender render({&s}, {{false, {100.0f, -200.0f, 200.0f}, {1.0f, 1.0f, 1.0f}}}, camera,
                                    32, 32);
    render.render(4, true);
    const std::vector<float> bricked = render.image;
    double sum = 0.0;
    for (float v : bricked) sum += v;
    EXPECT_GT(sum, 0.0);

    s.releaseChannelBricks();
    render.render(4, true);
    ASSERT_EQ(bricked.size(), render.image.size());
    EXPECT_EQ(memcmp(bricked.data(), render.image.data(), bricked.size() * sizeof(float)), 0);

    // A copy is as large as a channel: refusing such requests leaves the shader without one.
    KYXUtils::setAllocFailureHook([](size_t bytes) { return bytes >= (size_t(1) << 24); });
    s.buildChannelBricks(4);
    KYXUtils::setAllocFailureHook(nullptr);
    EXPECT_EQ(s.channelBricks, nullptr);
    render.render(1, true);
    EXPECT_EQ(memcmp(bricked.data(), render.image.data(), bricked.size() * sizeof(float)), 0);
  }
}

// -----------------------------------------------------------------------------------------------------------
// Motion blur

TEST(MotionBlur, KernelsOfTheSmoothingRadius) {
  float k[7];
  ASSERT_TRUE(makeMotionBlurKernel(3, k));
  const float expected3[7] = {1, 3, 6, 7, 6, 3, 1};
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(k[i], expected3[i] / 27.0f) << i;
  ASSERT_TRUE(makeMotionBlurKernel(2, k));
  const float expected2[5] = {1, 3, 4, 3, 1};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(k[i], expected2[i] / 12.0f) << i;
  ASSERT_TRUE(makeMotionBlurKernel(1, k));
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(k[i], 1.0f / 3.0f);
  // Below 1 there is nothing to normalise: no blur at all, never 0/0.
  EXPECT_FALSE(makeMotionBlurKernel(0, k));
  EXPECT_FALSE(makeMotionBlurKernel(-2, k));
}

TEST(MotionBlur, GridAtRestHoldsZeroVectors) {
  BuildShader s;
  setBox(s, 6, 5, 4);
  s.settings.frameDuration = 1.0f / 24.0f;
  s.settings.motionBlurDuration = 1.0f;
  EXPECT_FALSE(s.buildMotionBlur(-1));
  ASSERT_TRUE(s.motionBlurGrid.allocated);
  const LmUtils::Vector* v = s.motionBlurGrid.getDenseData();
  for (int i = 0; i < 6 * 5 * 4; ++i) {
    EXPECT_EQ(v[i].x, 0.0f);
    EXPECT_EQ(v[i].y, 0.0f);
    EXPECT_EQ(v[i].z, 0.0f);
  }
  const std::vector<std::string> passes = {
      "Calculating motion blur, pass 1", "Calculating motion blur, pass 2", "Calculating motion blur, pass 3",
      "Calculating motion blur, pass 4"};
  EXPECT_EQ(s.messages, passes);
}

// v = 0.5 cells per frame, an interval of length 0 at 0.5: every path splats once at x + 0.25 with the
// vector -0.25, so every cell's mean is -0.25 (a face cell's too, from its own path alone).
struct MovingCase {
  int smooth;
  float interior;
  float face;
};

TEST(MotionBlur, ZeroLengthIntervalSplatsOnceAndBlurShrinksAtFaces) {
  const MovingCase cases[] = {
      {0, -0.25f, -0.25f},  // no blur pass below radius 1
      {1, -0.25f, -0.25f * 2.0f / 3.0f},
  };
  for (const MovingCase& c : cases) {
    for (int threads : {1, 4}) {
      BuildShader s;
      setBox(s, 8, 4, 4);
      s.settings.frameDuration = 0.25f;
      s.velocity = {2.0f, 0.0f, 0.0f};
      s.settings.motionBlurDuration = 0.0f;
      s.settings.motionBlurCenter = 0.5f;
      s.settings.motionBlurSmooth = c.smooth;
      EXPECT_FALSE(s.buildMotionBlur(threads));
      const LmUtils::Vector* v = s.motionBlurGrid.getDenseData();
      ASSERT_NE(v, nullptr);
      // Cell (3, 1, 1) is interior along every axis; (0, 1, 1) lies on the x face. Both lie inside the y and
      // z faces, where the y and z blurs see equal neighbours.
      const LmUtils::Vector in = v[3 + 8 * (1 + 4 * 1)];
      const LmUtils::Vector face = v[0 + 8 * (1 + 4 * 1)];
      EXPECT_NEAR(in.x, c.interior, 1e-6f) << c.smooth;
      EXPECT_NEAR(face.x, c.face, 1e-6f) << c.smooth;
      EXPECT_EQ(in.y, 0.0f);
      EXPECT_EQ(in.z, 0.0f);
    }
  }
}

// A swirl that also rises: paths stay inside a job's layers or cross into its neighbours'.
class SwirlShader : public BuildShader {
 public:
  LmUtils::Vector velocityAt(const float* p) override {
    return {-(p[1] - 8.0f) * 0.2f, (p[0] - 8.0f) * 0.2f, 1.5f + 0.05f * p[0]};
  }
};

TEST(MotionBlur, SameGridForAnyJobCount) {
  std::vector<LmUtils::Vector> grids[3];
  const int threads[3] = {1, 4, 8};
  for (int t = 0; t < 3; ++t) {
    SwirlShader s;
    setBox(s, 16, 16, 64);
    s.settings.frameDuration = 1.0f;
    s.settings.motionBlurDuration = 2.0f;
    s.settings.motionBlurSmooth = 2;
    EXPECT_FALSE(s.buildMotionBlur(threads[t]));
    const LmUtils::Vector* v = s.motionBlurGrid.getDenseData();
    grids[t].assign(v, v + 16 * 16 * 64);
  }
  double largest = 0.0;
  for (size_t i = 0; i < grids[0].size(); ++i) {
    largest = std::max(largest, double(std::fabs(grids[0][i].z)));
    for (int t = 1; t < 3; ++t) {
      EXPECT_NEAR(grids[t][i].x, grids[0][i].x, 1e-5f) << i;
      EXPECT_NEAR(grids[t][i].z, grids[0][i].z, 1e-5f) << i;
    }
  }
  EXPECT_GT(largest, 0.1);
}

TEST(MotionBlur, CancelReleasesTheGrid) {
  BuildShader s;
  Callback cancel;
  cancel.abortCode = 1;
  s.callback = &cancel;
  setBox(s, 4, 4, 4);
  EXPECT_TRUE(s.buildMotionBlur(-1));
  EXPECT_FALSE(s.motionBlurGrid.allocated);
  EXPECT_EQ(s.motionBlurGrid.min.x, FLT_MAX);
}

TEST(MotionBlur, SplatSkipsCornersOutsideAndTruncatesTowardZero) {
  float grid[3 * 8] = {};
  float weights[8] = {};
  const int size[3] = {2, 2, 2};
  // x = -0.5 truncates to corner 0 with fraction -0.5: corner 0 gets 1.5, corner 1 gets -0.5.
  const float p[3] = {-0.5f, 0.0f, 0.0f};
  splatVectorTrilinear(grid, size, p, {1.0f, 0.0f, 0.0f}, weights);
  EXPECT_FLOAT_EQ(weights[0], 1.5f);
  EXPECT_FLOAT_EQ(weights[1], -0.5f);
  EXPECT_FLOAT_EQ(grid[0], 1.5f);
  const float q[3] = {1.5f, 1.0f, 1.0f};
  splatVectorTrilinear(grid, size, q, {2.0f, 0.0f, 0.0f}, weights);
  EXPECT_FLOAT_EQ(weights[7], 0.5f);
  const float far[3] = {1e30f, 0.0f, 0.0f};
  splatVectorTrilinear(grid, size, far, {2.0f, 0.0f, 0.0f}, weights);
  EXPECT_FLOAT_EQ(weights[7], 0.5f);
}

// -----------------------------------------------------------------------------------------------------------
// Motion offset

void uniformMotionGrid(VS& s, LmUtils::Vector m) {
  const int box[6] = {0, 0, 0, 4, 4, 4};
  const float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_TRUE(s.motionBlurGrid.allocate(box, tm));
  for (int i = 0; i < 64; ++i) s.motionBlurGrid.getDenseData()[i] = m;
}

TEST(MotionOffset, FromTheMotionBlurGrid) {
  BuildShader s;
  setBox(s, 4, 4, 4);
  uniformMotionGrid(s, {2.0f, 0.0f, 0.0f});
  s.settings.motionBlurDuration = 1.0f;
  s.settings.motionBlurCenter = 0.0f;
  struct Case {
    float time;
    float dx;
  };
  const Case cases[] = {{1.0f, 1.0f}, {0.25f, -0.5f}, {0.5f, 0.0f}, {0.0f, 0.0f}, {NAN, 0.0f}};
  for (const Case& c : cases) {
    float p[3] = {1.5f, 2.0f, 2.0f};
    s.applyMotionOffset(p, c.time);
    EXPECT_FLOAT_EQ(p[0], 1.5f + c.dx) << c.time;
    EXPECT_EQ(p[1], 2.0f);
    EXPECT_EQ(p[2], 2.0f);
  }
  // A time fraction of 0 leaves the point also with a centre that is not 0.
  s.settings.motionBlurCenter = 0.3f;
  float p[3] = {1.0f, 1.0f, 1.0f};
  s.applyMotionOffset(p, 0.0f);
  EXPECT_EQ(p[0], 1.0f);
}

TEST(MotionOffset, FromTheVelocityHookAndInsideSampling) {
  BuildShader s;
  setBox(s, 4, 4, 4);
  s.velocity = {4.0f, 0.0f, -2.0f};
  s.settings.frameDuration = 0.5f;
  s.settings.motionBlurDuration = 1.0f;
  // t = 0.5: d = -(v * 0.5) * 0.5.
  float p[3] = {2.0f, 2.0f, 2.0f};
  s.applyMotionOffset(p, 1.0f);
  EXPECT_FLOAT_EQ(p[0], 1.0f);
  EXPECT_FLOAT_EQ(p[2], 2.5f);
  // The point sampling moves its point when motion blur is on.
  s.settings.motionBlurOn = true;
  VolumeSample out;
  const float q[3] = {2.0f, 2.0f, 2.0f};
  s.sample(q, &out, 0x4, nullptr, 1.0f, 1);
  EXPECT_FLOAT_EQ(out.position[0], 1.0f);
  EXPECT_FLOAT_EQ(out.position[2], 2.5f);
  s.settings.motionBlurOn = false;
  s.sample(q, &out, 0x4, nullptr, 1.0f, 1);
  EXPECT_EQ(out.position[0], 2.0f);
}

// A wall at x = X (a square across y and z), hit by a ray that crosses the plane inside it.
class WallTree : public KYXUtils::KyxKDTree {
 public:
  explicit WallTree(float x) : wall(x) { build(1, false, false, false); }
  void getObjectBox(int, LmUtils::Box& out) override {
    out.pmin = {wall, -10.0f, -10.0f};
    out.pmax = {wall, 10.0f, 10.0f};
  }
  int intersectObject(int, Ray& ray, float) override {
    if (ray.direction.x == 0.0f) return 0;
    const float h = (wall - ray.origin.x) / ray.direction.x;
    if (h < ray.tmin || h > ray.tmax) return 0;
    ray.tmax = h;
    return 1;
  }
  float wall;
};

TEST(MotionOffset, CutGeometryShortensTheOffset) {
  struct Case {
    float wall;
    float x;
  };
  // From x = 1 the offset is +2: a wall at 1.5 is met at a quarter of it, one at 5 not at all.
  const Case cases[] = {{1.5f, 1.5f}, {5.0f, 3.0f}};
  for (const Case& c : cases) {
    BuildShader s;
    setBox(s, 4, 4, 4);
    uniformMotionGrid(s, {4.0f, 0.0f, 0.0f});
    s.settings.motionBlurDuration = 1.0f;
    WallTree tree(c.wall);
    s.cutGeometry = &tree;
    const float id[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    s.setCutTransforms(id, id);
    float p[3] = {1.0f, 2.0f, 2.0f};
    s.applyMotionOffset(p, 1.0f);
    EXPECT_NEAR(p[0], c.x, 1e-5f) << c.wall;
    EXPECT_EQ(p[1], 2.0f);
  }
}

// -----------------------------------------------------------------------------------------------------------
// Particle fog

struct FogRun {
  ParticleShaderBasic shader;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> positions;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> vels;
  KYXUtils::KyxArray<float, int64_t> sizes;
  void add(LmUtils::Vector p, float size, LmUtils::Vector v = {0.0f, 0.0f, 0.0f}) {
    positions.append(p);
    sizes.append(size);
    vels.append(v);
  }
  float voxel(int x, int y, int z) {
    const int n0 = shader.gridExtent(0), n1 = shader.gridExtent(1);
    return shader.fogChannel.getDenseData()[(int64_t(z) * n1 + y) * n0 + x];
  }
  double total() {
    double sum = 0.0;
    const int64_t n = int64_t(shader.gridExtent(0)) * shader.gridExtent(1) * shader.gridExtent(2);
    for (int64_t i = 0; i < n; ++i) sum += shader.fogChannel.getDenseData()[i];
    return sum;
  }
};

TEST(ParticleFog, SingleParticleGridAndStrength) {
  FogRun r;
  float bmin[3] = {-0.55f, -0.55f, -0.55f}, bmax[3] = {0.55f, 0.55f, 0.55f};
  const float offset[3] = {0.0f, 0.0f, 0.0f};
  const float scale = r.shader.setupFogGrid(r.shader, bmin, bmax, offset, 1.0f, 0.8f);
  EXPECT_FLOAT_EQ(bmax[0], 1.55f);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(r.shader.gridExtent(a), 4);
  const float c = 2.1f / 4.0f;
  EXPECT_NEAR(scale, c, 1e-6f);
  EXPECT_FLOAT_EQ(r.shader.settings.renderStep, 0.8f);
  EXPECT_FLOAT_EQ(r.shader.settings.shadowStep, 3.0f);
  EXPECT_FLOAT_EQ(r.shader.settings.smokeExtinction, -0.6931472f);
  EXPECT_TRUE(r.shader.flags & VS::kDiffuse);
  EXPECT_FALSE(r.shader.flags & VS::kIdentityTransforms);

  r.add({0.0f, 0.0f, 0.0f}, 0.5f);
  const float density = 2.0f;
  ASSERT_TRUE(
      r.shader.buildFog(r.shader, "fog", 1.0f, density, r.positions, r.vels, r.sizes, nullptr, false, -1));
  const float strength = (0.25f / 1.25f) / 0.6931472f * density;
  // The origin lies at 0.55 / c on every axis; voxel (1, 1, 1) is (1 - 0.55 / c) * sqrt 3 from it.
  const float g = 0.55f / c;
  const float d111 = std::fabs(1.0f - g) * std::sqrt(3.0f);
  EXPECT_NEAR(r.voxel(1, 1, 1), (1.0f - std::fabs(d111 - 0.5f)) * strength, 1e-5f);
  const float d110 = std::sqrt(2.0f * (1.0f - g) * (1.0f - g) + g * g);
  EXPECT_NEAR(r.voxel(1, 1, 0), (1.0f - std::fabs(d110 - 0.5f)) * strength, 1e-5f);
  EXPECT_EQ(r.voxel(0, 0, 0), 0.0f);
  EXPECT_EQ(r.voxel(2, 1, 1), 0.0f);  // beyond trunc(centre + w) = 1
  EXPECT_NEAR(r.shader.fogChannel.max, r.voxel(1, 1, 1), 1e-6f);
  EXPECT_EQ(r.shader.fogChannel.min, 0.0f);
  EXPECT_TRUE(r.shader.channels[2].allocated);
  EXPECT_EQ(r.shader.channels[2].data, r.shader.fogChannel.data);
  EXPECT_EQ(r.shader.lutInputMap[2][0], 0.0f);
  EXPECT_EQ(r.shader.lutInputMap[2][1], 1.0f);
  EXPECT_FALSE(r.shader.settings.motionBlurOn);
}

TEST(ParticleFog, LargeParticleDepositsAShell) {
  FogRun r;
  float bmin[3] = {0.0f, 0.0f, 0.0f}, bmax[3] = {19.0f, 19.0f, 19.0f};
  const float offset[3] = {0.0f, 0.0f, 0.0f};
  r.shader.setupFogGrid(r.shader, bmin, bmax, offset, 1.0f, 0.8f);
  ASSERT_EQ(r.shader.gridExtent(0), 21);
  // Cells of 20/21: the particle's centre lies at grid x = 10.25, y = z = 10.
  const float c = 20.0f / 21.0f;
  r.add({10.25f * c, 10.0f * c, 10.0f * c}, 5.0f);
  ASSERT_TRUE(
      r.shader.buildFog(r.shader, "fog", 1.0f, 1.0f, r.positions, r.vels, r.sizes, nullptr, false, -1));
  const float strength = (25.0f / 26.0f) / 0.6931472f;
  EXPECT_NEAR(r.voxel(15, 10, 10), 0.75f * strength, 1e-4f);
  EXPECT_EQ(r.voxel(14, 10, 10), 0.0f);
  const float d = std::sqrt(2.75f * 2.75f + 16.0f);
  EXPECT_NEAR(r.voxel(13, 14, 10), (1.0f - std::fabs(d - 5.0f)) * strength, 1e-4f);
  EXPECT_EQ(r.voxel(10, 10, 10), 0.0f);
  // Voxel 16 lies in the shell (distance 5.75) but beyond trunc(centre + 5) = 15: not visited.
  EXPECT_EQ(r.voxel(16, 10, 10), 0.0f);
  // On the low side: distance 5.25 and 4.25.
  EXPECT_NEAR(r.voxel(5, 10, 10), 0.75f * strength, 1e-4f);
  EXPECT_NEAR(r.voxel(6, 10, 10), 0.25f * strength, 1e-4f);
}

TEST(ParticleFog, MotionBlurSplitsTheStrength) {
  double totals[2];
  for (int blur = 0; blur < 2; ++blur) {
    FogRun r;
    float bmin[3] = {0.0f, 0.0f, 0.0f}, bmax[3] = {39.0f, 19.0f, 19.0f};
    const float offset[3] = {0.0f, 0.0f, 0.0f};
    r.shader.setupFogGrid(r.shader, bmin, bmax, offset, 1.0f, 0.8f);
    r.shader.settings.motionBlurOn = blur == 1;
    r.shader.settings.motionBlurDuration = 1.0f;
    r.shader.settings.motionBlurCenter = 0.5f;
    r.shader.settings.motionBlurMultiplier = 1.0f;
    // 4 voxel widths per unit of time: 4 sub-steps of exactly one voxel.
    const float c = r.shader.fogTransforms.scale;
    r.add({15.0f, 10.0f, 10.0f}, 2.0f, {4.0f * c, 0.0f, 0.0f});
    ASSERT_TRUE(
        r.shader.buildFog(r.shader, "fog", 1.0f, 1.0f, r.positions, r.vels, r.sizes, nullptr, false, -1));
    totals[blur] = r.total();
    EXPECT_FALSE(r.shader.settings.motionBlurOn);
  }
  EXPECT_NEAR(totals[1], totals[0], 1e-3 * std::fabs(totals[0]));
}

TEST(ParticleFog, AbortStopsTheSplattingAndKeepsThePartialGrid) {
  FogRun r;
  float bmin[3] = {0.0f, 0.0f, 0.0f}, bmax[3] = {9.0f, 9.0f, 9.0f};
  const float offset[3] = {0.0f, 0.0f, 0.0f};
  r.shader.setupFogGrid(r.shader, bmin, bmax, offset, 1.0f, 0.8f);
  const float c = r.shader.fogTransforms.scale;
  r.add({2.0f * c, 2.0f * c, 2.0f * c}, 1.0f);
  r.add({7.0f * c, 7.0f * c, 7.0f * c}, 1.0f);
  Callback window;
  window.abortCode = 1;
  ASSERT_TRUE(
      r.shader.buildFog(r.shader, "fog", 1.0f, 1.0f, r.positions, r.vels, r.sizes, &window, true, -1));
  EXPECT_GT(r.voxel(2, 2, 3), 0.0f);
  EXPECT_EQ(r.voxel(7, 7, 8), 0.0f);
  EXPECT_EQ(window.getTotal(), 2);
  EXPECT_TRUE(r.shader.channels[2].allocated);
}

TEST(ParticleFog, FarParticlesAreSkipped) {
  FogRun r;
  float bmin[3] = {0.0f, 0.0f, 0.0f}, bmax[3] = {3.0f, 3.0f, 3.0f};
  const float offset[3] = {0.0f, 0.0f, 0.0f};
  r.shader.setupFogGrid(r.shader, bmin, bmax, offset, 1.0f, 0.8f);
  r.add({1e30f, 0.0f, 0.0f}, 1.0f);
  r.add({NAN, 0.0f, 0.0f}, 1.0f);
  r.add({-1e12f, 1.0f, 1.0f}, 1e11f);
  ASSERT_TRUE(
      r.shader.buildFog(r.shader, "fog", 1.0f, 1.0f, r.positions, r.vels, r.sizes, nullptr, false, -1));
}

// -----------------------------------------------------------------------------------------------------------
// Self-illumination

TEST(SelfIllumination, ScatterTableOfTheAlbedo) {
  const float albedo[3] = {1.0f, 0.0f, 0.5f};
  float table[600];
  buildScatterTable(albedo, table);
  for (int k = 0; k < 100; ++k) {
    EXPECT_FLOAT_EQ(table[3 * k], 1.0f / float(k + 1)) << k;
    if (k >= 12)
      EXPECT_EQ(table[3 * k + 1], 0.0f) << k;
    else
      EXPECT_NEAR(table[3 * k + 1], std::exp(-float(k)), 0.003f * std::exp(-float(k)) + 1e-7f) << k;
  }
  EXPECT_FLOAT_EQ(table[300], table[3] - table[0]);
  EXPECT_EQ(table[300 + 3 * 99], 0.0f);
}

// A grid of n^3 cells with a thin uniform medium and one emitting cell at the centre.
void emitterScene(BuildShader& s, int n, int scatter, std::vector<float>& lut) {
  setBox(s, n, n, n);
  s.flags |= VS::kEmission;
  s.settings.fireOpacityMode = 1;
  s.settings.skipTransparency = 0.01f;
  s.settings.stopTransparency = 1e-6f;
  s.settings.scatterMode = scatter;
  s.settings.lightDecay = 2;
  s.settings.selfIllumMapMinPower = 0.0f;
  s.settings.simpleColor[0] = s.settings.simpleColor[1] = s.settings.simpleColor[2] = 0.5f;
  lut.assign(3 * VS::kLutSize, 0.0f);
  for (int i = 4000; i < VS::kLutSize; ++i)
    lut[3 * size_t(i)] = lut[3 * size_t(i) + 1] = lut[3 * size_t(i) + 2] = 1.0f;
  s.emissionColorLut = lut.data();
  const int c = n / 2;
  bindFilled(s, 0, [c](int x, int y, int z) { return x == c && y == c && z == c ? 1.0f : 0.0f; });
  bindFilled(s, 2, [](int, int, int) { return 0.1f; });
}

TEST(SelfIllumination, OneEmitterInAThinMediumIsSymmetricAndFalls) {
  const int n = 15, c = n / 2;
  for (int scatter : {0, 2}) {
    std::vector<std::vector<LmUtils::Vector>> maps;
    for (int threads : {1, 8}) {
      BuildShader s;
      std::vector<float> lut;
      emitterScene(s, n, scatter, lut);
      EXPECT_FALSE(s.buildSelfIllumMap(1.0f, 1.0f, 2, threads));
      ASSERT_TRUE(s.selfIllumMap.allocated);
      EXPECT_EQ(s.selfIllumMapSize[0], n);
      EXPECT_FLOAT_EQ(s.selfIllumMapFactor, 1.0f);
      const LmUtils::Vector* v = s.selfIllumMap.getDenseData();
      maps.emplace_back(v, v + n * n * n);
    }
    const std::vector<LmUtils::Vector>& m = maps[0];
    auto at = [&](int x, int y, int z) { return m[size_t((z * n + y) * n + x)].x; };
    // Falling with distance along every axis and along the diagonal.
    for (int k = 1; k + 1 < n - c; ++k) {
      EXPECT_GT(at(c + k, c, c), at(c + k + 1, c, c)) << scatter << " " << k;
      EXPECT_GT(at(c, c - k, c), at(c, c - k - 1, c)) << scatter << " " << k;
      EXPECT_GT(at(c + k, c + k, c + k), at(c + k + 1, c + k + 1, c + k + 1)) << scatter << " " << k;
    }
    EXPECT_GT(at(c + 1, c, c), 0.0f);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const float v = at(x, y, z);
          const float tol = 1e-5f * std::max(1.0f, std::fabs(v));
          EXPECT_NEAR(v, at(n - 1 - x, y, z), tol);
          EXPECT_NEAR(v, at(x, n - 1 - y, z), tol);
          EXPECT_NEAR(v, at(x, y, n - 1 - z), tol);
          const size_t i = size_t((z * n + y) * n + x);
          EXPECT_NEAR(maps[1][i].x, v, 1e-5f * std::fabs(v) + 1e-12f);
          EXPECT_EQ(m[i].x, m[i].y);
        }
  }
}

TEST(SelfIllumination, ProgressTextsByEmitterCount) {
  struct Case {
    int count;
    const char* text;
  };
  const Case cases[] = {{499, "Calculating self-illumination from 499 cells"},
                        {500, "Calculating self-illumination from 0.5K cells"},
                        {499999, "Calculating self-illumination from 500.0K cells"},
                        {500000, "Calculating self-illumination from 0.5M cells"}};
  for (const Case& c : cases) {
    BuildShader s;
    std::vector<float> lut;
    emitterScene(s, 80, 0, lut);
    // No smoke: nothing to carry the light, only the count matters.
    bindFilled(s, 2, [](int, int, int) { return 0.0f; });
    bindFilled(s, 0, [&](int x, int y, int z) { return (z * 80 + y) * 80 + x < c.count ? 1.0f : 0.0f; });
    EXPECT_FALSE(s.buildSelfIllumMap(1.0f, 1.0f, 2, -1));
    ASSERT_FALSE(s.messages.empty());
    EXPECT_EQ(s.messages.back(), c.text);
    // No cell exceeds the skip threshold: the map is black.
    ASSERT_TRUE(s.selfIllumMap.allocated);
    EXPECT_EQ(s.selfIllumMap.getDenseData()[81].x, 0.0f);
  }
}

TEST(SelfIllumination, AbortLeavesTheMapUnallocated) {
  BuildShader s;
  Callback cancel;
  cancel.abortCode = 1;
  s.callback = &cancel;
  std::vector<float> lut;
  emitterScene(s, 9, 2, lut);
  EXPECT_TRUE(s.buildSelfIllumMap(1.0f, 1.0f, 2, -1));
  EXPECT_FALSE(s.selfIllumMap.allocated);
  EXPECT_EQ(s.selfIllumMap.min.x, FLT_MAX);
}

TEST(SelfIllumination, MapSizeAndReleaseWithoutEmitters) {
  BuildShader s;
  std::vector<float> lut;
  emitterScene(s, 5, 0, lut);
  EXPECT_FALSE(s.buildSelfIllumMap(8.0f, 1.0f, 2, -1));
  EXPECT_FLOAT_EQ(s.selfIllumMapFactor, 2.0f);
  EXPECT_EQ(s.selfIllumMapSize[0], 3);
  ASSERT_TRUE(s.selfIllumMap.allocated);
  // A later frame without emission: the old map must not be read against the new size.
  bindFilled(s, 0, [](int, int, int) { return 0.0f; });
  EXPECT_FALSE(s.buildSelfIllumMap(1.0f, 1.0f, 2, -1));
  EXPECT_EQ(s.selfIllumMapSize[0], 5);
  EXPECT_FALSE(s.selfIllumMap.allocated);
  const float p[3] = {2.0f, 2.0f, 2.0f};
  const LmUtils::Color black = s.selfIllumination(p);
  EXPECT_EQ(black.r, 0.0f);
  // Without a grid box nothing changes.
  BuildShader none;
  none.selfIllumMapSize[0] = 7;
  EXPECT_FALSE(none.buildSelfIllumMap(1.0f, 1.0f, 2, -1));
  EXPECT_EQ(none.selfIllumMapSize[0], 7);
}

TEST(SelfIllumination, CellEvaluations) {
  BuildShader s;
  setBox(s, 4, 4, 4);
  bindFilled(s, 2, [](int x, int, int) { return float(x) / 8000.0f; });
  const int cell[3] = {2, 1, 1};
  const float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_FLOAT_EQ(s.getCellLogTransmittance(0, cell, tm), 2.0f / 8000.0f * -0.6931472f);
  std::vector<float> table(VS::kLutSize);
  for (int i = 0; i < VS::kLutSize; ++i) table[size_t(i)] = -float(i);
  s.transparencyLut = table.data();
  EXPECT_EQ(s.getCellLogTransmittance(0, cell, tm), -2.0f);
  // A fully opaque transparency texture stays finite: ln of (1e-6)^3 / 3.
  s.flags |= VS::kTransparencyTexture;
  s.textures[2] = true;
  s.textureColour[2][0] = s.textureColour[2][1] = s.textureColour[2][2] = 1.0f;
  const float v = s.getCellLogTransmittance(0, cell, tm);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(v, std::log(1e-6f), 0.05f);
  EXPECT_EQ(0.0f * v, 0.0f);
}

TEST(SelfIllumination, EmittedColourByFireOpacityMode) {
  // Emission value 1 reads the colour (0.8, 0.4, 0.2); transparency value 0.01 absorbs 1 - 2^-0.01 over a
  // unit step.
  const float opacity = 1.0f - std::pow(2.0f, -0.01f);
  struct Case {
    int mode;
    float skip;
    float scale;
  };
  const Case cases[] = {
      {0, 0.001f, opacity},  // scaled by the opacity
      {0, 0.01f, 0.0f},      // below the skip threshold: nothing
      {1, 0.5f, 1.0f},       // not scaled, no threshold
      {2, 0.5f, 1.0f},       // no threshold and not scaled (no fire-opacity table)
  };
  std::vector<float> lut(3 * VS::kLutSize, 0.0f);
  lut[3 * 7999] = 0.8f;
  lut[3 * 7999 + 1] = 0.4f;
  lut[3 * 7999 + 2] = 0.2f;
  for (const Case& c : cases) {
    BuildShader s;
    setBox(s, 2, 2, 2);
    s.flags |= VS::kEmission;
    s.emissionColorLut = lut.data();
    s.settings.fireOpacityMode = c.mode;
    s.settings.skipTransparency = c.skip;
    bindFilled(s, 0, [](int, int, int) { return 1.0f; });
    bindFilled(s, 2, [](int, int, int) { return 0.01f; });
    const int cell[3] = {1, 1, 1};
    const float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const LmUtils::Color e = s.getCellEmittedColor(7, cell, tm);
    EXPECT_NEAR(e.r, 0.8f * c.scale, 1e-5f) << c.mode << " " << c.skip;
    EXPECT_NEAR(e.b, 0.2f * c.scale, 1e-5f) << c.mode << " " << c.skip;
  }
}

TEST(SelfIllumination, DownsamplingThresholdIsStrict) {
  std::vector<float> lut(3 * VS::kLutSize, 0.0f);
  lut[3 * 7999] = 0.5f;
  lut[3 * 7999 + 1] = 0.25f;
  lut[3 * 7999 + 2] = 0.25f;
  for (float threshold : {1.0f, 0.999f}) {
    BuildShader s;
    setBox(s, 4, 4, 4);
    s.flags |= VS::kEmission;
    s.emissionColorLut = lut.data();
    s.settings.fireOpacityMode = 1;
    bindFilled(s, 0, [](int, int, int) { return 1.0f; });
    std::vector<LmUtils::Color> coarse(8, LmUtils::Color{0.0f, 0.0f, 0.0f});
    const int cs[3] = {2, 2, 2}, fs[3] = {4, 4, 4};
    const float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(s.downsampleGrid(0, coarse.data(), tm, cs, fs, 2.0f, 8.0f, threshold, 1.0f, -1, nullptr));
    // Cell (0, 0, 0) of the coarse grid gathers fine cells 0 .. 2 per axis with weights 1, 0.5, 0 (cell 1 at
    // 0.5): (1 + 0.5)^3 = 3.375 cells of colour sum 1, over 8.
    EXPECT_NEAR(coarse[0].r + coarse[0].g + coarse[0].b, threshold < 1.0f ? 3.375f / 8.0f : 0.0f, 1e-5f);
  }
}

TEST(SelfIllumination, SplatsSkipOuterCorners) {
  float grid[8] = {};
  const int size[3] = {2, 2, 2};
  const float last[3] = {1.0f, 1.0f, 1.0f};
  splatScalarTrilinear(grid, size, last, 2.0f);
  EXPECT_EQ(grid[7], 2.0f);
  const float mid[3] = {0.5f, 0.0f, 0.0f};
  LmUtils::Color colours[8] = {};
  splatColorTrilinear(colours, size, mid, {1.0f, 2.0f, 4.0f});
  EXPECT_FLOAT_EQ(colours[0].b, 2.0f);
  EXPECT_FLOAT_EQ(colours[1].g, 1.0f);
}

// -----------------------------------------------------------------------------------------------------------
// Additional fire lights

TEST(FireLights, SortByDecreasingSumKeepsEqualOrder) {
  LightSort lights;
  const float sums[3] = {1.0f, 1.0f, 2.0f};
  for (int i = 0; i < 3; ++i) lights.append({{sums[i], 0.0f, 0.0f}, {float(i), 0.0f, 0.0f}, 0.0f});
  lights.sort();
  EXPECT_EQ(lights[0].position[0], 2.0f);
  EXPECT_EQ(lights[1].position[0], 1.0f);
  EXPECT_EQ(lights[2].position[0], 0.0f);
}

void emittingCells(BuildShader& s, int nx, int ny, int nz, std::vector<float>& lut,
                   float (*value)(int, int, int)) {
  setBox(s, nx, ny, nz);
  s.flags |= VS::kEmission;
  s.settings.fireOpacityMode = 1;
  s.settings.selfIllumMapMinPower = 0.0f;
  lut.assign(3 * VS::kLutSize, 0.0f);
  for (int i = 0; i < VS::kLutSize; ++i) lut[3 * size_t(i)] = float(i) / float(VS::kLutSize);
  s.emissionColorLut = lut.data();
  bindFilled(s, 0, value);
}

TEST(FireLights, CoarseGridOfAHundredCells) {
  BuildShader s;
  std::vector<float> lut;
  emittingCells(s, 100, 100, 100, lut, [](int, int, int) { return 0.5f; });
  KYXUtils::KyxArray<FireLightProps> out;
  bool built = false;
  EXPECT_FALSE(s.buildAdditionalLights(0, out, -1, &built));
  EXPECT_TRUE(built);
  // Every coarse cell of 13^3 receives light.
  EXPECT_EQ(out.count, 13 * 13 * 13);
  for (int i = 1; i < out.count; ++i) EXPECT_GE(out[i - 1].colour[0], out[i].colour[0]);
  const std::vector<std::string> passes = {"Calculating additional lights, pass 1",
                                           "Calculating additional lights, pass 2"};
  EXPECT_EQ(s.messages, passes);
}

TEST(FireLights, MaxCountKeepsTheBrightest) {
  for (int maxCount : {5, 0}) {
    BuildShader s;
    std::vector<float> lut;
    // Twelve cells 8 apart along x, each alone in its coarse cell, brightness growing with x.
    emittingCells(s, 96, 8, 8, lut, [](int x, int y, int z) {
      return y == 0 && z == 0 && x % 8 == 0 ? 0.05f * float(x / 8 + 1) : 0.0f;
    });
    KYXUtils::KyxArray<FireLightProps> out;
    EXPECT_FALSE(s.buildAdditionalLights(maxCount, out, 3));
    ASSERT_EQ(out.count, maxCount == 0 ? 12 : 5);
    for (int i = 0; i < out.count; ++i) EXPECT_NEAR(out[i].position[0], float(8 * (11 - i)), 1e-3f) << i;
    // Radius: the three unit axis rows times 0.21346667 times u.
    EXPECT_NEAR(out[0].radius, 3.0f * 0.21346667f * 8.0f, 1e-4f);
  }
}

TEST(FireLights, NoEmissionAndFailures) {
  BuildShader s;
  std::vector<float> lut;
  emittingCells(s, 16, 16, 16, lut, [](int, int, int) { return 0.0f; });
  KYXUtils::KyxArray<FireLightProps> out;
  out.append({{1, 1, 1}, {0, 0, 0}, 1});
  EXPECT_FALSE(s.buildAdditionalLights(0, out, -1));
  EXPECT_EQ(out.count, 0);
  // A coarse grid that cannot be made: last frame's lights go, failure is reported.
  out.append({{1, 1, 1}, {0, 0, 0}, 1});
  s.settings.gridReductionScale = 0.0f;
  bool built = true;
  EXPECT_FALSE(s.buildAdditionalLights(0, out, -1, &built));
  EXPECT_FALSE(built);
  EXPECT_EQ(out.count, 0);
  // Without a grid box nothing is built and the list is untouched.
  BuildShader none;
  out.append({{1, 1, 1}, {0, 0, 0}, 1});
  EXPECT_FALSE(none.buildAdditionalLights(0, out, -1));
  EXPECT_EQ(out.count, 1);
}

}  // namespace

#if KYX_OWN_OPERATOR_NEW
// The program's allocation functions, so that a test can refuse memory to code that allocates through new.
// Not inlined: the compiler would otherwise see new's storage handed to free.
[[gnu::noinline]] void* operator new(size_t bytes) {
  const size_t from = refuseNewFrom.load();
  if (from != 0 && bytes >= from) throw std::bad_alloc();
  if (void* p = malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
  free(p);
}
#endif
