// Smoothing on load: the edge-directed passes, their borders and thresholds, and the world-space noise.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "cache/FrameSmooth.h"
#include "cache/KestrixFrame.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/core/FakeOpenVDB.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Checks smoothing on small grids whose outcome can be predicted, from a single lit cell to steps
// and flat fields. The helper fills a dense channel cell by cell and runs one smoothing job on it;
// the tests compare the result with the original values, a library channel or a second channel
// elsewhere in the world. Settings keep the two effects apart: zero noise leaves just the blur,
// and a huge threshold leaves just the noise. The last test goes through the frame holder, which
// picks channels by mask.
struct Channel {
  Channel(int nx, int ny, int nz, const std::function<float(int, int, int)>& fill,
          const float (&transform)[12] = GridChannelProxy<float>::kIdentity)
      : n{nx, ny, nz} {
    const int box[6] = {0, 0, 0, nx, ny, nz};
    EXPECT_TRUE(h.allocate(box, transform));
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) at(x, y, z) = fill(x, y, z);
    // A made-up range, not taken from the fill, so that its reset to FLT_MAX and -FLT_MAX after
    // smoothing can be seen.
    h.min = 0.0f;
    h.max = 1.0f;
  }
  // x runs fastest, then y; in a 3 x 3 x 3 channel the centre is 1 + 3 * (1 + 3 * 1) = 13. Indices
  // are not checked.
  float& at(int x, int y, int z) { return h.getDenseData()[x + n[0] * (y + n[1] * z)]; }
  void smooth(float threshold, float noise) {
    MTSmooth job;
    job.smoothChannel(3, &h, threshold, 0.5f, noise);
  }
  std::vector<float> values() const { return {h.getDenseData(), h.getDenseData() + h.getVoxelCount()}; }

  int n[3];
  GridChannelProxy<float> h;
};

TEST(GridSmoothing, ThresholdZeroBlursInteriorCellsOnlyOnEveryPass) {
  // The one interior cell of a 3 x 3 x 3 channel: each pass keeps 4/32 of it (its neighbours are borders).
  Channel c(3, 3, 3, [](int x, int y, int z) { return x == 1 && y == 1 && z == 1 ? 1.0f : 0.0f; });
  const size_t mark = KyxTest::logMark();
  c.smooth(0.0f, 0.0f);
  // Three passes of 4/32 each: 1, 1/8, 1/64, 1/512.
  EXPECT_FLOAT_EQ(c.at(1, 1, 1), 1.0f / 512.0f);
  for (int i = 0; i < 27; ++i) {
    if (i != 13) {
      EXPECT_EQ(c.h.getDenseData()[i], 0.0f) << i;
    }
  }
  // The range is unknown afterwards, and the log has one line for the channel.
  EXPECT_EQ(c.h.min, FLT_MAX);
  EXPECT_EQ(c.h.max, -FLT_MAX);
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("Grid Smooth: "), std::string::npos);
  EXPECT_EQ(log.find("Grid Smooth: "), log.rfind("Grid Smooth: "));

  // A larger ramp with a step: borders keep their values, the step is softened.
  Channel step(8, 8, 8, [](int x, int, int) { return x < 4 ? 0.0f : 1.0f; });
  const std::vector<float> before = step.values();
  step.smooth(0.0f, 0.0f);
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool border = x == 0 || y == 0 || z == 0 || x == 7 || y == 7 || z == 7;
        if (border) {
          ASSERT_EQ(step.at(x, y, z), before[size_t(x + 8 * (y + 8 * z))]) << x << y << z;
        }
      }
  // x = 3 held 0 and x = 4 held 1, the cells on either side of the step, so each must have moved
  // towards the other.
  EXPECT_GT(step.at(3, 4, 4), 0.0f);
  EXPECT_LT(step.at(4, 4, 4), 1.0f);
}

TEST(GridSmoothing, FlatOrThinChannelsAndHighThresholdsChangeNothing) {
  for (float threshold : {0.0f, 0.1f}) {
    Channel flat(6, 6, 6, [](int, int, int) { return 0.75f; });
    flat.smooth(threshold, 0.0f);
    for (float v : flat.values()) ASSERT_EQ(v, 0.75f);
  }
  // With two slices every cell lies on a z border, so nothing can be blurred. The comparison is
  // exact, so the tiny noise must not touch the values either.
  Channel thin(5, 5, 2, [](int x, int y, int z) { return float(x * y + z); });
  const std::vector<float> before = thin.values();
  thin.smooth(0.0f, 0.00001f);
  EXPECT_EQ(thin.values(), before);
  // A small step stays below a threshold of 1 on every pass (1, 1.2, 1.44).
  Channel small(6, 6, 6, [](int x, int, int) { return x < 3 ? 0.0f : 0.2f; });
  const std::vector<float> smallBefore = small.values();
  small.smooth(1.0f, 0.0f);
  EXPECT_EQ(small.values(), smallBefore);
}

TEST(GridSmoothing, ALibraryChannelSmoothsLikeADenseOne) {
  FakeVDB::install();
  auto fill = [](int x, int y, int z) {
    return std::sin(float(x * 7 + y * 3 + z * 5)) * 0.5f + (x > 3 ? 1.0f : 0.0f);
  };
  Channel dense(7, 6, 5, fill);
  GridChannelProxy<float> library;
  // The same 7 x 6 x 5 cells, moved to start at (10, 20, 30), so borders must be taken from the
  // box and not from zero.
  const int box[6] = {10, 20, 30, 17, 26, 35};
  FakeVDB::Grid* grid = FakeVDB::attach(library, box, GridChannelProxy<float>::kIdentity,
                                        [&](int x, int y, int z) { return fill(x - 10, y - 20, z - 30); });
  ASSERT_NE(grid, nullptr);
  dense.smooth(0.05f, 0.0f);
  MTSmooth job;
  job.smoothChannel(3, &library, 0.05f, 0.5f, 0.0f);
  int changed = 0;
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x) {
        ASSERT_NEAR(library.getValueAt(x + 10, y + 20, z + 30), dense.at(x, y, z), 1e-5f) << x << y << z;
        changed += dense.at(x, y, z) != fill(x, y, z);
      }
  // Two untouched channels would match as well; this makes sure that the blur changed more than 10
  // of the 5 * 4 * 3 = 60 interior cells.
  EXPECT_GT(changed, 10);
}

TEST(GridSmoothingNoise, TheFactorBelongsToTheWorldPosition) {
  // Two channels of one world grid: the second starts 3 cells further along x.
  const float near[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1.0f, 0.5f, 0.0f};
  // The matrices map world to cell position: cell = 2 * world + offset. Cell 3 of the first, (3 -
  // 1) / 2, and cell 0 of the second, (0 + 2) / 2, both lie at x = 1.
  const float far[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, -2.0f, 0.5f, 0.0f};
  Channel a(
      8, 4, 4, [](int, int, int) { return 1.0f; }, near);
  Channel b(
      8, 4, 4, [](int, int, int) { return 1.0f; }, far);
  // Every cell is 1 and the threshold is out of reach, so a cell ends up holding the noise factor
  // itself, within half the noise of 1.
  a.smooth(1e9f, 0.1f);
  b.smooth(1e9f, 0.1f);
  bool varies = false;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x + 3 < 8; ++x) {
        ASSERT_EQ(a.at(x + 3, y, z), b.at(x, y, z)) << x << y << z;
        ASSERT_GE(a.at(x, y, z), 0.95f);
        ASSERT_LE(a.at(x, y, z), 1.05f);
        varies = varies || a.at(x, y, z) != a.at(0, 0, 0);
      }
  EXPECT_TRUE(varies);
  // Again: the same factors.
  Channel again(
      8, 4, 4, [](int, int, int) { return 1.0f; }, near);
  again.smooth(1e9f, 0.1f);
  EXPECT_EQ(again.values(), a.values());
}

TEST(GridSmoothingNoise, ALibraryTileTakesOneFactor) {
  FakeVDB::install();
  GridChannelProxy<float> h;
  const int box[6] = {0, 0, 0, 8, 8, 8};
  FakeVDB::Grid* grid =
      FakeVDB::attach(h, box, GridChannelProxy<float>::kIdentity, [](int, int, int) { return 0; });
  ASSERT_NE(grid, nullptr);
  // Leaves the tile as the grid's only content; its corners are both inclusive, so it covers 8
  // cells a side.
  grid->voxels.clear();
  grid->tiles.push_back({{0, 0, 0}, {7, 7, 7}, 1.0f});
  MTSmooth job;
  job.smoothChannel(3, &h, 1e9f, 0.5f, 0.1f);
  // The tile must stay a tile and not be split into voxels with a factor each.
  ASSERT_EQ(grid->tiles.size(), 1u);
  EXPECT_GE(grid->tiles[0].value, 0.95f);
  EXPECT_LE(grid->tiles[0].value, 1.05f);
  EXPECT_NE(grid->tiles[0].value, 1.0f);
}

TEST(GridSmoothing, TheFrameHolderSmoothsTheChannelsOfItsMask) {
  KestrixFrame holder;
  holder.currentFrame = new KestrixFrameData();
  const int box[6] = {0, 0, 0, 3, 3, 3};
  const int32_t gridBox[6] = {0, 0, 0, 3, 3, 3};
  memcpy(holder.currentFrame->gridBox, gridBox, sizeof(gridBox));
  for (int c : {GridChannels::ChSmoke, GridChannels::ChFuel}) {
    GridChannelProxy<float>& h = holder.currentFrame->channels[c];
    ASSERT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
    std::fill(h.getDenseData(), h.getDenseData() + 27, 0.0f);
    h.getDenseData()[13] = 1.0f;
  }
  // Both channels hold the same data, so fuel staying at 1 shows that the mask decides.
  holder.smoothMask = uint32_t(1) << GridChannels::ChSmoke;
  std::fill(holder.smoothThreshold, holder.smoothThreshold + 26, 0.0f);
  std::fill(holder.smoothNoise, holder.smoothNoise + 26, 0.0f);
  holder.smoothFrame();
  EXPECT_FLOAT_EQ(holder.currentFrame->channels[GridChannels::ChSmoke].getDenseData()[13], 1.0f / 512.0f);
  EXPECT_EQ(holder.currentFrame->channels[GridChannels::ChFuel].getDenseData()[13], 1.0f);
  delete holder.currentFrame;
  // The test made and deleted the frame itself; clearing the pointer keeps the holder from being
  // destroyed with a dangling one.
  holder.currentFrame = nullptr;
}

}  // namespace
