#include "kyxutils/PointCloudDistanceMeasurer.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "LogTestSupport.h"
#include "lmutils/base/WinThreadManager.h"

namespace {

using KYXUtils::PointCloudDistanceMeasurer;
using LmUtils::Vector;

float distanceSq(const Vector& a, const Vector& b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}

// Builds run on the worker threads of a global thread manager, as in the plug-in.
class PointCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KyxTest::startTestLog();
    KYXUtils::setGlobalThreadManager(&manager);
  }
  void TearDown() override { KYXUtils::releaseGlobalThreadManager(); }

  static void setSize(PointCloudDistanceMeasurer& measurer, int nx, int ny, int nz) {
    const int32_t size[3] = {nx, ny, nz};
    measurer.setResolution(size);
  }
  static LONG cell(const PointCloudDistanceMeasurer& measurer, int x, int y, int z) {
    const int32_t* n = measurer.gridSize;
    return measurer.cells[uint64_t(x) + uint64_t(n[0]) * (uint64_t(y) + uint64_t(n[1]) * uint64_t(z))].value;
  }

  LmUtils::WinThreadManager manager;
};


TEST_F(PointCloudTest, EveryCellHoldsAPointAndTwoPointsSplitTheLatticeExactly) {
  PointCloudDistanceMeasurer measurer;
  EXPECT_STREQ(measurer.getName(), "PointCloudDistanceMeasurer");
  const Vector a = {2.3f, 3.1f, 4.7f}, b = {13.6f, 9.2f, 5.5f};
  measurer.points.append(a);
  measurer.points.append(b);
  setSize(measurer, 16, 12, 10);
  ASSERT_TRUE(measurer.build());
  ASSERT_EQ(measurer.cells.count, 16u * 12u * 10u);
  int wrong = 0;
  for (int z = 0; z < 10; ++z) {
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) {
        const Vector p = {float(x), float(y), float(z)};
        const LONG expected = distanceSq(p, a) < distanceSq(p, b) ? 0 : 1;
        if (cell(measurer, x, y, z) != expected) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(PointCloudTest, ACloudFillsTheLatticeNearlyExactlyAndRebuildsFromScratch) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> u(0.0f, 24.0f);
  PointCloudDistanceMeasurer measurer;
  for (int i = 0; i < 300; ++i) measurer.points.append(Vector{u(random), u(random), u(random)});
  setSize(measurer, 24, 24, 24);
  ASSERT_TRUE(measurer.build());
  int exact = 0, total = 0;
  float worst = 0.0f;
  for (int z = 0; z < 24; ++z) {
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        const Vector p = {float(x), float(y), float(z)};
        const LONG held = cell(measurer, x, y, z);
        ASSERT_GE(held, 0);
        float best = FLT_MAX;
        for (const Vector& q : measurer.points) best = std::fmin(best, distanceSq(p, q));
        const float found = distanceSq(p, measurer.points[held]);
        exact += found == best;
        worst = std::fmax(worst, std::sqrt(found) - std::sqrt(best));
        ++total;
      }
    }
  }
  // Growth by neighbours is not an exact nearest search, but close to one.
  EXPECT_GT(exact, total * 99 / 100);
  EXPECT_LT(worst, 1.0f);

  // A second build of fewer points starts from empty cells: no index of the old cloud survives.
  std::vector<LONG> first(measurer.cells.count);
  for (uint64_t c = 0; c < measurer.cells.count; ++c) first[c] = measurer.cells[c].value;
  measurer.points.setSize(1);
  ASSERT_TRUE(measurer.build());
  for (uint64_t c = 0; c < measurer.cells.count; ++c) ASSERT_EQ(measurer.cells[c].value, 0) << c;
  // The same points give the same cells, whatever the job timing.
  measurer.points.setSize(0);
  random.seed(11);
  for (int i = 0; i < 300; ++i) measurer.points.append(Vector{u(random), u(random), u(random)});
  ASSERT_TRUE(measurer.build());
  for (uint64_t c = 0; c < measurer.cells.count; ++c) ASSERT_EQ(measurer.cells[c].value, first[c]) << c;
}

TEST_F(PointCloudTest, BuildFailsWithoutUsablePoints) {
  struct Case {
    const char* what;
    std::vector<Vector> points;
    int normals;
  };
  const std::vector<Case> cases = {
      {"no points", {}, 0},
      {"all outside", {{-1.5f, 2, 2}, {8.0f, 2, 2}, {2, 2, 100}, {NAN, 1, 1}, {1e30f, 1, 1}}, 0},
      {"normals not one per point", {{1, 1, 1}, {2, 2, 2}}, 1},
  };
  for (const Case& c : cases) {
    PointCloudDistanceMeasurer measurer;
    for (const Vector& p : c.points) measurer.points.append(p);
    for (int i = 0; i < c.normals; ++i) measurer.normals.append(Vector{1, 0, 0});
    setSize(measurer, 8, 8, 8);
    EXPECT_FALSE(measurer.build()) << c.what;
    EXPECT_EQ(measurer.cells.count, 0u) << c.what;
    float d = 0;
    EXPECT_EQ(measurer.findNearest(Vector{1, 1, 1}, &d), -1) << c.what;
  }
  // A lattice of no cells (or a negative size) holds nothing either.
  PointCloudDistanceMeasurer measurer;
  measurer.points.append(Vector{1, 1, 1});
  setSize(measurer, 8, -3, 8);
  EXPECT_EQ(measurer.gridSize[1], 0);
  EXPECT_FALSE(measurer.build());
}

TEST_F(PointCloudTest, ClaimsKeepTheNearerPointAndTheFirstOfEqualOnes) {
  PointCloudDistanceMeasurer measurer;
  // Lattice point (2, 2, 2): points 0 and 1 lie 0.5 from it, point 2 0.25.
  measurer.points.append(Vector{2.5f, 2, 2});
  measurer.points.append(Vector{1.5f, 2, 2});
  measurer.points.append(Vector{2, 2.25f, 2});
  setSize(measurer, 4, 4, 4);
  const int32_t at[3] = {2, 2, 2};
  const int64_t index = 2 + 4 * (2 + 4 * 2);
  EXPECT_EQ(measurer.claimCell(at, 0), index);
  EXPECT_EQ(measurer.claimCell(at, 0), -1);
  EXPECT_EQ(measurer.claimCell(at, 1), -1);
  EXPECT_EQ(cell(measurer, 2, 2, 2), 0);
  EXPECT_EQ(measurer.claimCell(at, 2), index);
  EXPECT_EQ(cell(measurer, 2, 2, 2), 2);
  for (const auto& outside : {std::array<int32_t, 3>{-1, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}})
    EXPECT_EQ(measurer.claimCell(outside.data(), 2), -1);
}

TEST_F(PointCloudTest, QueriesClampIntoTheLatticeAndSkipCellsWithoutPoint) {
  PointCloudDistanceMeasurer measurer;
  measurer.points.append(Vector{0.2f, 0.2f, 0.2f});
  measurer.points.append(Vector{3.5f, 3.5f, 3.5f});
  setSize(measurer, 4, 4, 4);
  ASSERT_TRUE(measurer.build());
  float d = 0;
  EXPECT_EQ(measurer.findNearest(Vector{-5, -5, -5}, &d), 0);
  EXPECT_FLOAT_EQ(d, distanceSq(Vector{-5, -5, -5}, measurer.points[0]));
  EXPECT_EQ(measurer.findNearest(Vector{50, 50, 50}, &d), 1);
  EXPECT_EQ(measurer.findNearest(Vector{NAN, 0, 0}, &d), 0);

  // One-sided growth can leave cells without a point: a query meets only those, or them among others.
  for (uint64_t c = 0; c < measurer.cells.count; ++c)
    measurer.cells[c].value = PointCloudDistanceMeasurer::kNoPoint;
  EXPECT_EQ(measurer.findNearest(Vector{1.5f, 1.5f, 1.5f}, &d), -1);
  measurer.cells[2 + 4 * (2 + 4 * 2)].value = 1;
  EXPECT_EQ(measurer.findNearest(Vector{1.5f, 1.5f, 1.5f}, &d), 1);
  EXPECT_FLOAT_EQ(d, 3 * 2.0f * 2.0f);
}

TEST_F(PointCloudTest, NormalsKeepGrowthOnTheSideItStartedFrom) {
  // Point 1 faces +x, but every cell of its seed block on that side is nearer to point 0, so its claims
  // never reach the +x side: cell (2, 5), nearer to point 1, goes to point 0 with normals and to point 1
  // without.
  PointCloudDistanceMeasurer oneSided, twoSided;
  for (PointCloudDistanceMeasurer* m : {&oneSided, &twoSided}) {
    m->points.append(Vector{1.95f, 3.25f, 0.5f});
    m->points.append(Vector{1.05f, 3.85f, 0.5f});
    setSize(*m, 6, 6, 1);
  }
  oneSided.normals.append(Vector{0, 1, 0});
  oneSided.normals.append(Vector{1, 0, 0});
  ASSERT_TRUE(oneSided.build());
  ASSERT_TRUE(twoSided.build());
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      if (x == 2 && y == 5) continue;
      EXPECT_EQ(cell(oneSided, x, y, 0), cell(twoSided, x, y, 0)) << x << " " << y;
    }
  }
  EXPECT_EQ(cell(twoSided, 2, 5, 0), 1);
  EXPECT_EQ(cell(oneSided, 2, 5, 0), 0);
}

TEST_F(PointCloudTest, ACellThatOneSidedGrowthNeverReachesIsSkippedByQueries) {
  // Every cell next to (4, 4) that point 0 holds lies on the other side of point 0's plane than (4, 4), and
  // point 1 holds none of them.
  PointCloudDistanceMeasurer measurer;
  measurer.points.append(Vector{2.63212967f, 4.04538631f, 0.5f});
  measurer.points.append(Vector{1.77852583f, 4.43654013f, 0.5f});
  measurer.normals.append(Vector{-0.126854956f, -1.10510707f, 0.0f});
  measurer.normals.append(Vector{0.0323633775f, -0.451847911f, 0.0f});
  setSize(measurer, 5, 5, 1);
  ASSERT_TRUE(measurer.build());
  EXPECT_EQ(cell(measurer, 4, 4, 0), PointCloudDistanceMeasurer::kNoPoint);
  float d = 0;
  EXPECT_EQ(measurer.findNearest(Vector{4.5f, 4.5f, 0.5f}, &d), -1);
  // From (3, 3) the query meets the empty cell among others and answers from those.
  const int found = measurer.findNearest(Vector{3.5f, 3.5f, 0.5f}, &d);
  EXPECT_EQ(found, 0);
  EXPECT_FLOAT_EQ(d, distanceSq(Vector{3.5f, 3.5f, 0.5f}, measurer.points[0]));
}

}  // namespace
