// The GPU previews' common base: the downsampled grid, the light transport, the light hash, the shader
// variant markers and the two upload jobs' texel bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "max/viewport/KestrixPreviewRendererBase.h"
#include "max/viewport/MTLoadIllumToGPU.h"
#include "max/viewport/MTLoadVolumeToGPU.h"

namespace {

// The jobs run on real workers, as in the plug-in after its attach.
class PreviewRendererBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { KYXUtils::setGlobalThreadManager(&manager); }
  void TearDown() override { KYXUtils::releaseGlobalThreadManager(); }
  LmUtils::WinThreadManager manager;
};

using PreviewTestLight = KestrixPreviewRendererBase::PrvLightProps;

// Lights on with one white light, no ambient, a white smoke, downsample 1 and the given transfer length.
void lightBaseForTest(KestrixPreviewRendererBase& base, const float direction[3], float transfer,
                      bool scatter, float albedo = 1.0f) {
  const float zero[3] = {0, 0, 0};
  const PreviewTestLight light = {{1, 1, 1}, {direction[0], direction[1], direction[2]}};
  base.setRenderSettings(0.5f, nullptr, 0.0f, 1, 2.2f, 1.0f);
  base.setLights(true, zero, transfer, scatter, &light, 1);
  const float color[3] = {albedo, albedo, albedo};
  base.setSimpleColor(color, nullptr);
}

TEST_F(PreviewRendererBaseTest, DownsampledGridStartsOnTheFactorsLattice) {
  const int32_t size[3] = {101, 101, 8};
  const float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -3, 5, 0};
  int32_t first[3], down[3];
  float out[12];
  KestrixPreviewRendererBase::computeDownsampledGrid(size, tm, 4, false, first, down, out);
  EXPECT_EQ(first[0], 1);   // -3 mod 4 made non-negative
  EXPECT_EQ(down[0], 25);   // ceil(100 / 4)
  EXPECT_EQ(out[9], 0.0f);  // -3 / 4 in integer division
  EXPECT_EQ(first[1], 1);
  EXPECT_EQ(down[1], 25);
  EXPECT_EQ(out[10], 1.0f);
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(down[2], 2);
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[4], 0.25f);

  KestrixPreviewRendererBase::computeDownsampledGrid(size, tm, 4, true, first, down, out);
  EXPECT_FLOAT_EQ(out[0], 0.25f / 25);
  EXPECT_FLOAT_EQ(out[8], 0.25f / 2);
  EXPECT_FLOAT_EQ(out[10], 1.0f / 25);
  // A factor below 2 is no downsampling.
  KestrixPreviewRendererBase::computeDownsampledGrid(size, tm, 0, false, first, down, out);
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(down[0], 101);
  EXPECT_EQ(out[9], -3.0f);
}

// A constant opacity table of -1 with step factor 1: every cell dims the light by e^-1 for the cells behind
// it.
TEST_F(PreviewRendererBaseTest, LightRunsThroughTheSlicesFromWhereItArrives) {
  const std::vector<float> table(8000, -1.0f);
  const int32_t n[3] = {1, 3, 1};
  const std::vector<float> values(3, 0.5f);
  const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
  const struct {
    float direction[3];
    double expected[3];
  } cases[] = {{{0, -1, 0}, {1, e1, e2}}, {{0, 1, 0}, {e2, e1, 1}}};
  for (const auto& c : cases) {
    KestrixPreviewRendererBase base;
    lightBaseForTest(base, c.direction, 1.0f, false);
    std::vector<float> out(9, 7.0f);
    base.computeIllumination(n, values.data(), table.data(), 8000, out.data());
    for (int y = 0; y < 3; ++y)
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[3 * y + ch], c.expected[y], 1e-3) << y;
  }
}

// Direction (0.5, -2, 1): axis 1 leads (f = -2, slices 0 upwards) and each cell of slice 1 reads slice 0
// at an offset of (0.25, 0.5) along x and z. Table entry k is -k/1000, so a value v costs -8 v.
TEST_F(PreviewRendererBaseTest, SlantedLightSamplesThePreviousSliceBilinearly) {
  std::vector<float> table(8000);
  for (int k = 0; k < 8000; ++k) table[k] = -float(k) / 1000.0f;
  const int32_t n[3] = {2, 2, 2};
  std::vector<float> values(8, 0.0f);
  // Slice y = 0, cells (x, z).
  values[0 + 4 * 0] = 0.1f;
  values[1 + 4 * 0] = 0.2f;
  values[0 + 4 * 1] = 0.3f;
  values[1 + 4 * 1] = 0.4f;
  const float direction[3] = {0.5f, -2.0f, 1.0f};
  std::vector<float> results[2];
  for (int threads : {1, 4}) {
    KestrixPreviewRendererBase base;
    // Step factor = 1 / 2 * |direction| / transfer length: transfer length |direction| / 2 makes it 1.
    lightBaseForTest(base, direction, std::sqrt(5.25f) / 2.0f, false);
    std::vector<float>& out = results[threads == 1 ? 0 : 1];
    out.assign(24, 0.0f);
    base.computeIllumination(n, values.data(), table.data(), 8000, out.data(), threads);
  }
  EXPECT_EQ(results[0], results[1]);
  const std::vector<float>& out = results[0];
  auto at = [&](int x, int y, int z) { return out[3 * (x + 2 * y + 4 * z)]; };
  for (int x = 0; x < 2; ++x)
    for (int z = 0; z < 2; ++z) EXPECT_NEAR(at(x, 0, z), 1.0, 1e-3);
  // (0,0): .375 * .1 + .125 * .2 + .375 * .3 + .125 * .4 = .225; (1,0): .375 * (.2 + .4); (0,1): .375 * .3 +
  // .125 * .4; (1,1): .375 * .4; the rest of each footprint lies outside the slice.
  EXPECT_NEAR(at(0, 1, 0), std::exp(-1.8), 1e-3);
  EXPECT_NEAR(at(1, 1, 0), std::exp(-1.8), 1e-3);
  EXPECT_NEAR(at(0, 1, 1), std::exp(-1.3), 1e-3);
  EXPECT_NEAR(at(1, 1, 1), std::exp(-1.2), 1e-3);
}

TEST_F(PreviewRendererBaseTest, ScatteringLetsPartOfTheLightThrough) {
  const std::vector<float> table(8000, -1.0f);
  const int32_t n[3] = {1, 2, 1};
  const std::vector<float> values(2, 0.5f);
  const float down[3] = {0, -1, 0};
  KestrixPreviewRendererBase base;
  lightBaseForTest(base, down, 1.0f, true, 0.5f);
  // A per-cell colour of 1 keeps the final combination from scaling the transmittance.
  const float albedo[3] = {0.5f, 0.5f, 0.5f};
  base.setSimpleColor(albedo, new float[6]{1, 1, 1, 1, 1, 1});
  std::vector<float> out(6);
  base.computeIllumination(n, values.data(), table.data(), 8000, out.data());
  // N = 0 at the first cell: T = 1; N = 1 at the second: (1 - .25) / (e^.5 - .5).
  EXPECT_NEAR(out[0], 1.0, 1e-4);
  EXPECT_NEAR(out[3], 0.75 / (std::exp(0.5) - 0.5), 1e-3);
  EXPECT_NEAR(out[3], 0.653, 1e-3);
}

TEST_F(PreviewRendererBaseTest, CellsWithoutTransportGetTheAmbientLightOrNothing) {
  const std::vector<float> table(8000, -1.0f);
  const int32_t n[3] = {2, 1, 1};
  const std::vector<float> values(2, 0.5f);
  const float ambient[3] = {0.1f, 0.2f, 0.3f};
  const float color[3] = {0.5f, 0.5f, 1.0f};
  const float up[3] = {0, 1, 0};
  const float tiny[3] = {1e-6f, -1e-6f, 1e-7f};

  {  // lights off: zeros, and no transport job is made
    KestrixPreviewRendererBase base;
    std::vector<float> out(6, 3.0f);
    base.computeIllumination(n, values.data(), table.data(), 8000, out.data());
    EXPECT_EQ(out, std::vector<float>(6, 0.0f));
    EXPECT_EQ(base.transportJob, nullptr);
  }
  const struct {
    const float* direction;
    float transfer;
  } cases[] = {{tiny, 1.0f}, {up, 0.0f}, {up, -2.0f}};
  for (const auto& c : cases) {
    KestrixPreviewRendererBase base;
    const PreviewTestLight light = {{1, 1, 1}, {c.direction[0], c.direction[1], c.direction[2]}};
    base.setRenderSettings(0.5f, nullptr, 0.0f, 1, 2.2f, 1.0f);
    base.setLights(true, ambient, c.transfer, false, &light, 1);
    base.setSimpleColor(color, nullptr);
    std::vector<float> out(6, 3.0f);
    base.computeIllumination(n, values.data(), table.data(), 8000, out.data());
    for (int cell = 0; cell < 2; ++cell)
      for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(out[3 * cell + ch], ambient[ch] * color[ch]);
  }
}

TEST_F(PreviewRendererBaseTest, SettersKeepTheirFlags) {
  KestrixPreviewRendererBase base;
  EXPECT_EQ(base.step, 0.5f);
  EXPECT_EQ(base.jitter, 1);
  EXPECT_FLOAT_EQ(base.inverseGamma[3], 1.0f / 2.2f);
  base.setShaderMode(1, 1);
  EXPECT_EQ(base.modeFlags, 8 | 4);
  base.setShaderMode(5, 2);
  EXPECT_EQ(base.modeFlags, 32);
  base.setShaderMode(0, 0);
  EXPECT_EQ(base.modeFlags, 0);

  const float ambient[3] = {0.5f, 0.5f, 0.5f};
  const PreviewTestLight light = {{1, 2, 3}, {4, 5, 6}};
  base.setLights(true, ambient, 3.0f, true, &light, 1);
  EXPECT_EQ(base.modeFlags, 2);
  EXPECT_EQ(base.lightFlags, 1);
  EXPECT_EQ(base.lights.count, 1);
  // Lights off changes only the bit.
  const float other[3] = {1, 1, 1};
  base.setLights(false, other, 9.0f, false, nullptr, 0);
  EXPECT_EQ(base.modeFlags, 0);
  EXPECT_EQ(base.ambient[0], 0.5f);
  EXPECT_EQ(base.transferLength, 3.0f);
  EXPECT_EQ(base.lights.count, 1);

  base.setSimpleColor(other, new float[3]{1, 1, 1});
  EXPECT_EQ(base.lightFlags, 1 | 2);
  base.setSimpleColor(other, nullptr);
  EXPECT_EQ(base.lightFlags, 1);

  const float color[3] = {0.2f, 0.3f, 0.4f};
  base.setRenderSettings(0.25f, color, 0.7f, 0, 2.0f, 3.0f);
  EXPECT_EQ(base.previewMultiplier, 1.0f);
  EXPECT_EQ(base.inverseGamma[0], 0.5f);
  EXPECT_EQ(base.previewColor[2], 0.4f);
  base.setRenderSettings(0.25f, nullptr, 0.7f, 0, 2.0f, 3.0f);
  EXPECT_EQ(base.previewColor[2], 0.4f);
}

TEST_F(PreviewRendererBaseTest, LightHashWeighsTheBytes) {
  KestrixPreviewRendererBase base;
  EXPECT_EQ(base.getLightHash(), 0u);
  // 1.0f is the bytes 00 00 80 3f: 15377 * (128 * (3 * 2 + 3) + 63 * (3 * 2 + 4)).
  base.ambient[0] = 1.0f;
  EXPECT_EQ(base.getLightHash(), 27401814u);
  base.lightFlags = 1;
  base.opacityScale = 1.0f;
  EXPECT_EQ(base.getLightHash(), 27401814u + 1u + 0x3f800000ull * 43605u);
  // A light moved by one byte changes it.
  const uint64_t before = base.getLightHash();
  const PreviewTestLight light = {{0, 0, 0}, {0, 0, 0}};
  base.lights.append(light);
  EXPECT_EQ(base.getLightHash(), before);
  base.lights[0].direction[2] = 1.0f;
  // Bytes 22 and 23 of light 0 (k = 123): 128 * (369 + 23) + 63 * (369 + 24).
  EXPECT_EQ(base.getLightHash(), before + 15377u * (128u * 392u + 63u * 393u));
}

TEST_F(PreviewRendererBaseTest, ShaderMarkersTakeTheMaskBitsInTextOrder) {
  const struct {
    std::string text;
    uint32_t mask;
    std::string expected;
  } cases[] = {
      {"a@3 b@17;", 1, "a1  b0  ;"},
      {"a@3 b@17;", 2, "a0  b1  ;"},
      {"@ @x @9", 1, "@ @x 1 "},
      // Only the low 16 bits count.
      {"@1@2", 0x10000, "0 0 "},
      {"tail@", 1, "tail@"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    std::vector<size_t> positions;
    KestrixPreviewRendererBase::findShaderBitMarkers(text, positions);
    KestrixPreviewRendererBase::applyShaderBitMarkers(text, positions, c.mask);
    EXPECT_EQ(text, c.expected) << c.text;
    // A rewritten text can be rewritten again at the same positions.
    KestrixPreviewRendererBase::applyShaderBitMarkers(text, positions, c.mask);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  // The seventeenth marker is always 0.
  std::string many;
  for (int i = 0; i < 17; ++i) many += "@" + std::to_string(i);
  std::vector<size_t> positions;
  KestrixPreviewRendererBase::findShaderBitMarkers(many, positions);
  ASSERT_EQ(positions.size(), 17u);
  KestrixPreviewRendererBase::applyShaderBitMarkers(many, positions, 0xffffffffu);
  EXPECT_EQ(many[positions[15]], '1');
  EXPECT_EQ(many[positions[16]], '0');
}

TEST_F(PreviewRendererBaseTest, LogTransmittance) {
  EXPECT_FLOAT_EQ(KestrixPreviewRendererBase::logTransmittance(false, 0.5f, 2.0f, 3.0f),
                  std::log(0.5f) * 6.0f);
  EXPECT_FLOAT_EQ(KestrixPreviewRendererBase::logTransmittance(true, 0.75f, 1.0f, 1.0f), std::log(0.25f));
  EXPECT_FLOAT_EQ(KestrixPreviewRendererBase::logTransmittance(false, 0.0f, 1.0f, 1.0f), std::log(1e-6f));
  EXPECT_FLOAT_EQ(KestrixPreviewRendererBase::logTransmittance(false, 2.0f, 1.0f, 1.0f), 0.0f);
}

uint16_t texelChannelForTest(const std::vector<uint8_t>& memory, size_t offset, int channel) {
  uint16_t v;
  memcpy(&v, memory.data() + offset + 2 * channel, 2);
  return v;
}

// 3 x 3 x 3 cells, rows padded to 32 bytes and slices to 112, tables of A = 4 and B = 6 entries.
TEST_F(PreviewRendererBaseTest, VolumeUploadWritesTableCoordinates) {
  const int64_t rowPitch = 32, slicePitch = 112;
  std::vector<float> transparency(27, 0.9f), emission(27, 0.9f);
  transparency[13] = 0.5f;
  emission[13] = 0.25f;
  for (int threads : {1, 4}) {
    std::vector<uint8_t> memory(3 * slicePitch, 0xab);
    MTLoadVolumeToGPU job;
    job.base = memory.data();
    job.rowPitch = rowPitch;
    job.slicePitch = slicePitch;
    job.size[0] = job.size[1] = job.size[2] = 3;
    job.first = transparency.data();
    job.second = emission.data();
    job.firstTableLength = 4;
    job.secondTableLength = 6;
    job.lookupCoordinates = 1;
    runSliceUpload(job, 3, threads);
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          const size_t at = z * slicePitch + y * rowPitch + x * 8;
          const bool centre = x == 1 && y == 1 && z == 1;
          EXPECT_EQ(texelChannelForTest(memory, at, 0), 0);
          EXPECT_EQ(texelChannelForTest(memory, at, 1), 0);
          // Centre: 6/8 * .25 + 1/6 and 4/6 * .5 + 1/4; every face cell holds the value 0, whose
          // coordinates are 1/6 and 1/4 (trunc(65535 / 6) and trunc(65535 / 4)).
          EXPECT_EQ(texelChannelForTest(memory, at, 2), centre ? 23210 : 10922) << x << y << z;
          EXPECT_EQ(texelChannelForTest(memory, at, 3), centre ? 38228 : 16383) << x << y << z;
        }
    // The padding of rows and slices is left alone.
    EXPECT_EQ(memory[24], 0xab);
    EXPECT_EQ(memory[3 * rowPitch], 0xab);
    EXPECT_EQ(memory[3 * slicePitch - 1], 0xab);
  }
}

// Axes of fewer than 3 cells have no faces: on 3 x 2 x 1 cells only x = 0 and x = 2 are faces.
TEST_F(PreviewRendererBaseTest, VolumeUploadBordersOnlyAxesOfThreeCellsOrMore) {
  const std::vector<float> values(6, 0.5f);
  std::vector<uint8_t> memory(6 * 8, 0xab);
  MTLoadVolumeToGPU job;
  job.base = memory.data();
  job.rowPitch = 24;
  job.slicePitch = 48;
  job.size[0] = 3;
  job.size[1] = 2;
  job.size[2] = 1;
  job.first = values.data();
  job.second = values.data();
  job.firstTableLength = job.secondTableLength = 4;
  job.lookupCoordinates = 1;
  runSliceUpload(job, 1, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(texelChannelForTest(memory, 24 * y + 8 * x, 3), x == 1 ? 38228 : 16383) << x << y;
}

TEST_F(PreviewRendererBaseTest, VolumeUploadClampsAndMissesNothingOnAnyThreadCount) {
  const int32_t size[3] = {7, 5, 9};
  const int64_t count = 7 * 5 * 9;
  std::vector<float> values(count);
  for (int64_t i = 0; i < count; ++i) values[i] = float(i % 13) / 10.0f - 0.1f;
  std::vector<uint8_t> results[2];
  for (int t = 0; t < 2; ++t) {
    results[t].assign(count * 8, 0xab);
    MTLoadVolumeToGPU job;
    job.base = results[t].data();
    job.rowPitch = 7 * 8;
    job.slicePitch = 7 * 5 * 8;
    std::copy(size, size + 3, job.size);
    job.first = values.data();
    job.firstTableLength = 8000;
    job.secondTableLength = 8000;
    job.lookupCoordinates = 0;
    runSliceUpload(job, size[2], t == 0 ? 1 : 4);
  }
  EXPECT_EQ(results[0], results[1]);
  // Without the coordinate flag the values go in as they are: -0.1 -> 0, 0.5 -> 32767, 1.1 -> 65535; an
  // absent second array reads as 0.
  EXPECT_EQ(texelChannelForTest(results[0], 0, 3), 0);
  EXPECT_EQ(texelChannelForTest(results[0], 6 * 8, 3), 32767);
  EXPECT_EQ(texelChannelForTest(results[0], 12 * 8, 3), 65535);
  EXPECT_EQ(texelChannelForTest(results[0], 12 * 8, 2), 0);
}

TEST_F(PreviewRendererBaseTest, IlluminationUploadRoundsAndClamps) {
  const float colors[2 * 3] = {0.5f, 1.2f, -0.1f, 1.0f / 65535.0f * 0.49f, 0.25f, 1.0f};
  std::vector<uint8_t> memory(2 * 8 + 8, 0xab);
  MTLoadIllumToGPU job;
  job.base = memory.data();
  job.rowPitch = 24;
  job.slicePitch = 24;
  job.size[0] = 2;
  job.size[1] = job.size[2] = 1;
  job.colors = colors;
  runSliceUpload(job, 1, 2);
  const uint16_t expected[8] = {32768, 65535, 0, 0, 0, 16384, 65535, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(texelChannelForTest(memory, 8 * (i / 4), i % 4), expected[i]) << i;
  EXPECT_EQ(memory[16], 0xab);
}

}  // namespace
