// The GPU previews' channel gathering: normalised values, smoke colours and the colour channels of a frame,
// dense or held by the OpenVDB library, at full resolution or downsampled, with the range refresh and the
// clearing of parts without data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "max/viewport/KestrixPreviewRendererBase.h"
#include "max/viewport/MTGatherGPUPreviewData.h"
#include "shading/KestrixVolumeRenderLUTholder.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/shading/ShadingDoubles.h"
#include "tests/sim/core/FakeOpenVDB.h"

namespace {

// Counts the table rebuilds and owns a smoke colour table whose entry k is (k, 2k, 3k).
class GatherTestConfig : public VolumeShaderConfig {
 public:
  GatherTestConfig() {
    diffuseColorTable = static_cast<float*>(calloc(3 * kTableSize, sizeof(float)));
    for (int k = 0; k < kTableSize; ++k)
      for (int c = 0; c < 3; ++c) diffuseColorTable[3 * k + c] = float(k * (c + 1));
  }
  void buildEmissionTablesAt(double t) override { builds.push_back({0, t}); }
  void buildDiffuseColorTableAt(double t) override { builds.push_back({1, t}); }
  void buildTransparencyTableAt(double t) override { builds.push_back({2, t}); }
  std::vector<std::pair<int, double>> builds;
};

class GpuPreviewGatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYXUtils::setGlobalThreadManager(&manager);
    setGrid(4, 3, 2);
  }
  void TearDown() override { KYXUtils::releaseGlobalThreadManager(); }

  void setGrid(int nx, int ny, int nz) {
    const int box[6] = {0, 0, 0, nx, ny, nz};
    std::copy(box, box + 6, frame.gridBox);
  }
  // Channel id filled with value(x, y, z) over the frame's box.
  template <class F>
  void fill(int id, F value) {
    GridChannelProxy<float>& h = frame.channels[id];
    h.release();
    ASSERT_TRUE(h.allocate(frame.gridBox, GridChannelProxy<float>::kIdentity));
    float* d = h.getDenseData();
    for (int z = 0; z < frame.gridBox[5]; ++z)
      for (int y = 0; y < frame.gridBox[4]; ++y)
        for (int x = 0; x < frame.gridBox[3]; ++x) *d++ = value(x, y, z);
  }
  // Full resolution over the frame's grid.
  void setupFull() {
    const int32_t size[3] = {frame.gridBox[3], frame.gridBox[4], frame.gridBox[5]};
    const int32_t first[3] = {0, 0, 0};
    setupGatherJob(job, size, size, first, config.diffuseColorTable, 0);
  }
  void gather(int part, float* out, bool update = false, int factor = 1, const int32_t* size = nullptr) {
    job.output = out;
    const int32_t full[3] = {frame.gridBox[3], frame.gridBox[4], frame.gridBox[5]};
    gatherPreviewChannel(renderer, config, params, part, job, &frame, size ? size : full, update, 2.5,
                         factor);
  }

  LmUtils::WinThreadManager manager;
  KestrixFrameData frame;
  GatherTestConfig config;
  ShadingTest::MapParams params;
  KestrixPreviewRendererBase renderer;
  MTGatherGPUPreviewData job;
};

TEST_F(GpuPreviewGatherTest, ScalarPartsAreNormalisedByTheRefreshedRange) {
  // Smoke (channel 2 for "targ" 0) runs from 0 to 123.
  fill(2, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
  setupFull();
  std::vector<float> out(24, -1.0f);
  gather(2, out.data(), true);
  EXPECT_EQ(config.transparencyRange[0], 0.0f);
  EXPECT_EQ(config.transparencyRange[1], 123.0f);
  ASSERT_EQ(config.builds.size(), 1u);
  EXPECT_EQ(config.builds[0], std::make_pair(2, 2.5));
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f / 123.0f);
  EXPECT_FLOAT_EQ(out[4], 10.0f / 123.0f);
  EXPECT_FLOAT_EQ(out[23], 1.0f);
  EXPECT_FLOAT_EQ(out[3 + 4 * 2 + 12], 123.0f / 123.0f);
  EXPECT_FLOAT_EQ(out[1 + 4 * 1 + 12], 111.0f / 123.0f);
}

TEST_F(GpuPreviewGatherTest, NegativeOpacityRangeStartsAtZeroOnlyForTheDefaultChannel) {
  // Values x + 2y - 2 from -2 to 5: range (-2, 7).
  fill(2, [](int x, int y, int) { return float(x + 2 * y) - 2.0f; });
  setupFull();
  struct Case {
    int targ;
    float offset, span;
    float atOne;  // output of the cell holding 1 (x = 3, y = 0)
  };
  const Case cases[] = {{0, 0.0f, 5.0f, 1.0f / 5.0f}, {2, -2.0f, 7.0f, 3.0f / 7.0f}};
  for (const Case& k : cases) {
    params.set("targ", k.targ);
    std::vector<float> out(24);
    gather(2, out.data(), true);
    EXPECT_EQ(config.transparencyRange[0], k.offset) << k.targ;
    EXPECT_EQ(config.transparencyRange[1], k.span) << k.targ;
    EXPECT_FLOAT_EQ(out[3], k.atOne) << k.targ;
    // The lowest value, -2, is below the offset of the first case: clamped to 0.
    EXPECT_FLOAT_EQ(out[0], 0.0f);
  }
}

TEST_F(GpuPreviewGatherTest, SmokeColourTakesTheTableEntryOfTheValue) {
  params.set("darg", 1);
  // Temperature 0 .. 4 over x; the range is preset, no refresh.
  fill(1, [](int x, int, int) { return float(x); });
  config.diffuseRange[0] = 0.0f;
  config.diffuseRange[1] = 4.0f;
  setupFull();
  std::vector<float> out(3 * 24, -1.0f);
  gather(1, out.data());
  EXPECT_TRUE(config.builds.empty());
  // Value 1: trunc(1 * 8000 / 4) = 2000; value 3: 6000.
  EXPECT_EQ(out[3], 2000.0f);
  EXPECT_EQ(out[4], 4000.0f);
  EXPECT_EQ(out[5], 6000.0f);
  EXPECT_EQ(out[9], 6000.0f);
  EXPECT_EQ(out[0], 0.0f);
  // Beyond the range the last entry; below it the first.
  fill(1, [](int x, int, int) { return x == 0 ? -3.0f : 9.0f; });
  gather(1, out.data());
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 7999.0f);
  EXPECT_EQ(out[5], 3 * 7999.0f);
  // A constant channel (span 0) takes the first entry instead of dividing by zero.
  config.diffuseRange[1] = 0.0f;
  gather(1, out.data());
  EXPECT_EQ(out[3], 0.0f);
}

TEST_F(GpuPreviewGatherTest, ColourChannelsAndPartsWithoutDataOrChannel) {
  setupFull();
  // "darg" 6: the colour channels 7, 8 and 9, three floats per cell.
  params.set("darg", 6);
  std::vector<float> out(3 * 24, -1.0f);
  gather(1, out.data());
  for (float v : out) ASSERT_EQ(v, 0.0f) << "without the colour channels the buffer is cleared";
  fill(7, [](int x, int, int) { return 0.25f * float(x); });
  fill(8, [](int, int y, int) { return 0.5f * float(y); });
  fill(9, [](int, int, int z) { return 0.75f * float(z); });
  gather(1, out.data());
  const int cell = 3 + 4 * 2 + 12;
  EXPECT_EQ(out[3 * cell], 0.75f);
  EXPECT_EQ(out[3 * cell + 1], 1.0f);
  EXPECT_EQ(out[3 * cell + 2], 0.75f);

  struct Case {
    const char* param;
    int value;
    int part;
    int perCell;
  };
  // "targ" 4 and "earg" 0 choose no channel; "earg" 10 a fuel channel that holds nothing; "earg" 5 the colour
  // channels, which only the smoke colour part can take.
  const Case cases[] = {{"targ", 4, 2, 1}, {"earg", 0, 0, 1}, {"earg", 10, 0, 1}, {"earg", 5, 0, 1}};
  for (const Case& k : cases) {
    params.set(k.param, k.value);
    std::vector<float> buffer(size_t(k.perCell) * 24 + 1, 9.0f);
    gather(k.part, buffer.data());
    for (int i = 0; i < k.perCell * 24; ++i)
      ASSERT_EQ(buffer[i], 0.0f) << k.param << " " << k.value << " " << i;
    EXPECT_EQ(buffer.back(), 9.0f) << "cleared past its end";
  }
}

TEST_F(GpuPreviewGatherTest, DownsampledCellsTakeTheirFirstFullCell) {
  setGrid(10, 5, 13);
  fill(2, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
  config.transparencyRange[0] = 0.0f;
  config.transparencyRange[1] = 2000.0f;
  struct Case {
    int first[3];
    int factor;
    int size[3];
  };
  // Factor 3 from (1, 1, 0): ceil(9 / 3) = 3, ceil(4 / 3) = 2, ceil(13 / 3) = 5 cells; factor 2 from (0, 0,
  // 1): 5, 3 and 6 cells.
  const Case cases[] = {{{1, 1, 0}, 3, {3, 2, 5}}, {{0, 0, 1}, 2, {5, 3, 6}}};
  for (const Case& k : cases) {
    const int32_t full[3] = {10, 5, 13};
    setupGatherJob(job, full, k.size, k.first, nullptr, k.factor - 1);
    const int64_t n = int64_t(k.size[0]) * k.size[1] * k.size[2];
    std::vector<float> out(size_t(n) + 1, -1.0f);
    gather(2, out.data(), false, k.factor, k.size);
    int64_t i = 0;
    for (int z = 0; z < k.size[2]; ++z)
      for (int y = 0; y < k.size[1]; ++y)
        for (int x = 0; x < k.size[0]; ++x, ++i) {
          const int fx = k.first[0] + k.factor * x, fy = k.first[1] + k.factor * y,
                    fz = k.first[2] + k.factor * z;
          ASSERT_FLOAT_EQ(out[size_t(i)], float(fx + 10 * fy + 100 * fz) / 2000.0f)
              << x << " " << y << " " << z;
        }
    EXPECT_EQ(out.back(), -1.0f);
  }
  // Cell (2, 1, 4) of the first case is full cell (7, 4, 12): 7 + 40 + 1200.
  const int32_t full[3] = {10, 5, 13}, first[3] = {1, 1, 0}, size[3] = {3, 2, 5};
  setupGatherJob(job, full, size, first, nullptr, 2);
  std::vector<float> out(30);
  gather(2, out.data(), false, 3, size);
  EXPECT_FLOAT_EQ(out[2 + 3 * 1 + 6 * 4], 1247.0f / 2000.0f);
}

TEST_F(GpuPreviewGatherTest, OpenVDBChannelsAreReadAtTheBoxMinimumPlusTheCell) {
  const OpenVDBIOEntries saved = getOpenVDBIOEntries();
  FakeVDB::install();
  auto* vdb = new FakeVDB::Grid;
  vdb->voxels[{5, 6, 7}] = 4.0f;
  vdb->voxels[{8, 8, 8}] = 2.0f;
  GridChannelProxy<float>& h = frame.channels[2];
  h.release();
  h.data = new GridChannelData;
  h.data->external = true;
  h.data->externalBlock = vdb;
  h.data->externalSize = FakeVDB::kWord;
  h.allocated = h.hasBox = true;
  const int box[6] = {5, 6, 7, 9, 9, 9};
  std::copy(box, box + 6, h.box);
  config.transparencyRange[0] = 0.0f;
  config.transparencyRange[1] = 4.0f;
  setupFull();
  std::vector<float> out(24, -1.0f);
  gather(2, out.data());
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[3 + 4 * 2 + 12], 0.5f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(FakeVDB::badWords().load(), 0);
  h.release();
  getOpenVDBIOEntries() = saved;
}

}  // namespace
