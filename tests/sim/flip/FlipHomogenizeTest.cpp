// The homogenisation's pair passes and the radius gather over the voxel lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

class FlipHomogenize : public ::testing::TestWithParam<int> {
 protected:
  void prepare(int threads) {
    solver.threadCount = threads;
    solver.createJobs(nullptr, threads, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.1f;
  }
  // The voxel lists over the current positions, which become the previous positions.
  void bindAndBackUp() {
    solver.bindCellTable(&solver.liquid);
    const int64_t n = solver.liquid.getCount();
    ASSERT_TRUE(solver.liquid.positionBackup.setSize(n));
    for (int64_t i = 0; i < n; ++i) {
      const float* p = solver.liquid.getPosition(i);
      solver.liquid.positionBackup.data[i] = {p[0], p[1], p[2]};
    }
  }
  void runLiquidPasses() { solver.runMTJobProc(this, &FlipHomogenize::liquidPasses, nullptr); }
  void liquidPasses(KYXUtils::Job* job) {
    if (solver.collectLiquidPairsJob(job) != 0) return;
    solver.separateLiquidPairsJob(job, 1.0f / solver.dt);
  }
  void runWetPasses() { solver.runMTJobProc(this, &FlipHomogenize::wetPasses, nullptr); }
  void wetPasses(KYXUtils::Job* job) {
    if (solver.collectWetPairsJob(job) != 0) return;
    if (job->index == 0) pairCount = solver.homogenizeJobs.count;
    if (solver.barrier()) return;
    solver.attractToWetMapJob(job, 1.0f / solver.dt);
  }
  void runSort() { solver.runMTJobProc(this, &FlipHomogenize::sortPasses, nullptr); }
  void sortPasses(KYXUtils::Job* job) { solver.sortPairsJob(job->index, GetParam()); }
  const float* position(int64_t i) { return solver.liquid.getPosition(i); }
  const float* velocity(int64_t i) { return solver.liquid.getVelocity(i); }

  FluidCoreFLIP solver{nullptr};
  int64_t pairCount = 0;
};

TEST_P(FlipHomogenize, PairOneCellApartBlendsVelocitiesByAnEighthAndStaysPut) {
  {
    prepare(GetParam());
    addAt(solver.liquid, 5.5f, 5.5f, 5.5f, 8.0f, 0.0f, 0.0f);
    addAt(solver.liquid, 6.5f, 5.5f, 5.5f, 0.0f, 16.0f, 0.0f);
    // Far from both.
    addAt(solver.liquid, 12.5f, 12.5f, 12.5f, 1.0f, 1.0f, 1.0f);
    bindAndBackUp();
    runLiquidPasses();
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
    // v0 -= (v0 - v1) / 8 and the other way round, from the snapshot.
    EXPECT_FLOAT_EQ(velocity(0)[0], 7.0f);
    EXPECT_FLOAT_EQ(velocity(0)[1], 2.0f);
    EXPECT_FLOAT_EQ(velocity(1)[0], 1.0f);
    EXPECT_FLOAT_EQ(velocity(1)[1], 14.0f);
    EXPECT_FLOAT_EQ(velocity(2)[0], 1.0f);
    EXPECT_FLOAT_EQ(position(0)[0], 5.5f);
    EXPECT_FLOAT_EQ(position(1)[0], 6.5f);
    EXPECT_EQ(solver.homogenizeLists.count, 0);
    EXPECT_EQ(solver.homogenizeData.count, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlipHomogenize, ::testing::Values(1, 4));

TEST_P(FlipHomogenize, CloseParticlesAreDrawnApartToOneCell) {
  prepare(GetParam());
  // Previous positions 0.5 apart along x; the current positions too.
  addAt(solver.liquid, 7.25f, 7.5f, 7.5f);
  addAt(solver.liquid, 7.75f, 7.5f, 7.5f);
  bindAndBackUp();
  runLiquidPasses();
  // Each moves by (d - 1) / 2 = -0.25 along the line to the other's snapshot: apart by 1 cell.
  EXPECT_NEAR(position(0)[0], 7.0f, 1e-5f);
  EXPECT_NEAR(position(1)[0], 8.0f, 1e-5f);
  EXPECT_FLOAT_EQ(position(0)[1], 7.5f);
}

TEST_P(FlipHomogenize, FewerParticlesThanJobsAndCoincidentPairs) {
  prepare(GetParam() * 2);
  // Two particles at one point: the separation direction is +z, and each moves by (d - 1) / 2 along it, half
  // a cell down.
  addAt(solver.liquid, 9.0f, 9.0f, 9.0f);
  addAt(solver.liquid, 9.0f, 9.0f, 9.0f);
  bindAndBackUp();
  runLiquidPasses();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_NEAR(position(0)[2], 8.5f, 1e-5f);
  EXPECT_NEAR(position(1)[2], 8.5f, 1e-5f);
}

TEST_P(FlipHomogenize, LiquidIsDrawnTowardsNearWetParticlesOnlyWhenNowFartherThanOneCell) {
  prepare(GetParam());
  solver.flags |= FluidCoreBase::kWetting;
  solver.params.wetDynamics = 0.5f;
  addAt(solver.liquid, 4.5f, 4.5f, 4.5f);
  addAt(solver.liquid, 10.5f, 10.5f, 10.5f);
  bindAndBackUp();
  addAt(solver.wetMap, 5.0f, 4.5f, 4.5f);
  addAt(solver.wetMap, 10.5f, 10.5f, 11.0f);
  // Since the search, particle 0 moved 3 cells away along x; particle 1 stays within a cell.
  solver.liquid.slots[SimParticleSystemBase::ChPosition].data[0] = 8.0f;
  runWetPasses();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(pairCount, 2);
  // D = 3 along x, q = sqrt 3, D' = 3 (1 - q) / q x 0.5 x 0.5 (no wet viscosity: wetdyn twice).
  const float q = std::sqrt(3.0f);
  const float pull = 3.0f * (1.0f - q) / q * 0.25f;
  EXPECT_NEAR(position(0)[0], 8.0f + pull, 1e-5f);
  EXPECT_NEAR(velocity(0)[0], pull / solver.dt, 1e-4f);
  EXPECT_FLOAT_EQ(position(1)[2], 10.5f);
  EXPECT_FLOAT_EQ(velocity(1)[2], 0.0f);
  EXPECT_EQ(solver.homogenizeJobs.count, 0);
}

TEST_P(FlipHomogenize, GatherInRadiusTakesStrictOrInclusiveDistancesUpToTheCapacity) {
  prepare(GetParam());
  addAt(solver.liquid, 4.0f, 4.0f, 4.0f);
  addAt(solver.liquid, 5.0f, 4.0f, 4.0f);
  addAt(solver.liquid, 4.0f, 4.5f, 4.0f);
  addAt(solver.liquid, 8.0f, 4.0f, 4.0f);
  solver.bindCellTable(&solver.liquid);
  const float at[3] = {4.0f, 4.0f, 4.0f};
  int64_t out[8];
  EXPECT_EQ(solver.gatherParticlesInRadius(at, out, 8, 1.0f), 2);
  EXPECT_EQ(solver.gatherParticlesInRadius(at, out, 8, 1.0f, nullptr, false), 2);
  const int64_t inclusive = solver.gatherParticlesInRadius(at, out, 8, 1.0f, nullptr, true);
  ASSERT_EQ(inclusive, 3);
  std::vector<int64_t> got(out, out + inclusive);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(solver.gatherParticlesInRadius(at, out, 2, 1.0f, nullptr, true), 2);
  EXPECT_EQ(solver.gatherParticlesInRadius(at, nullptr, 8, 5.0f), 4);
}

// A crowd with a clump of more than 64 particles within one cell of each other, particles outside the grid,
// and previous positions that left the voxel the lists hold them in: every particle is acted on by the pairs
// that the plain radius search around its previous position gives, in the search's order.
TEST_P(FlipHomogenize, SeparationActsOnThePairsOfThePlainSearchInItsOrder) {
  prepare(GetParam());
  SystemLiquid& liquid = solver.liquid;
  uint32_t seed = 4321;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return float(seed >> 8) / float(1 << 24);
  };
  for (int i = 0; i < 3000; ++i) {
    const float r = next();
    addAt(liquid, -1.0f + 18.0f * next(), -1.0f + 18.0f * next(), -1.0f + 18.0f * next(), r - 0.5f, 0.0f, r);
  }
  for (int i = 0; i < 100; ++i) addAt(liquid, 8.0f + 0.4f * next(), 8.0f + 0.4f * next(), 8.0f + 0.4f * next());
  bindAndBackUp();
  const int64_t n = liquid.getCount();
  LmUtils::Vector* previous = liquid.positionBackup.data;
  for (int64_t i = 0; i < n; i += 20) previous[i].x += 3.0f;
  // Since the search, the particles moved a little.
  for (int64_t i = 0; i < n; ++i) liquid.slots[SimParticleSystemBase::ChPosition].data[3 * i + 2] += 0.25f;

  std::vector<float> p(liquid.slots[SimParticleSystemBase::ChPosition].data,
                       liquid.slots[SimParticleSystemBase::ChPosition].data + 3 * n);
  std::vector<float> v(liquid.slots[SimParticleSystemBase::ChVelocity].data,
                       liquid.slots[SimParticleSystemBase::ChVelocity].data + 3 * n);
  std::vector<uint32_t> flags(size_t(n), 0);
  for (int64_t i = 0; i < n; ++i) flags[size_t(i)] = FlipTest::flagsOf(liquid, i);
  const std::vector<float> p0 = p, v0 = v;
  int64_t pairs = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t near[64];
    const int64_t count = solver.gatherParticlesInRadius(&previous[i].x, near, 64, 1.0f, previous, true);
    for (int64_t q = 0; q < count; ++q) {
      const int64_t k = near[q];
      if (k == i) continue;
      ++pairs;
      float D[3];
      for (int a = 0; a < 3; ++a) D[a] = p0[size_t(3 * k + a)] - p[size_t(3 * i + a)];
      const float d = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
      float move[3];
      for (int a = 0; a < 3; ++a) {
        v[size_t(3 * i + a)] -= (v[size_t(3 * i + a)] - v0[size_t(3 * k + a)]) * 0.125f;
        move[a] = d < 1e-6f ? (a == 2 ? 0.5f * (1e-6f - 1.0f) : 0.0f) : D[a] / d * (d - 1.0f) * 0.5f;
      }
      flags[size_t(i)] |= solver.traceParticle(&p[size_t(3 * i)], move, 1.0f, liquid.getName(), liquid.getKind(),
                                               nullptr, nullptr, nullptr);
    }
  }
  ASSERT_GT(pairs, 3000);

  runLiquidPasses();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  for (int64_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      ASSERT_EQ(position(i)[a], p[size_t(3 * i + a)]) << i;
      ASSERT_EQ(velocity(i)[a], v[size_t(3 * i + a)]) << i;
    }
    ASSERT_EQ(FlipTest::flagsOf(liquid, i), flags[size_t(i)]) << i;
  }
}

// Many wet pairs with equal liquid particles: the jobs' sort leaves the pairs in the order of the single sort,
// ties included.
TEST_P(FlipHomogenize, WetPairsSortTheSameOnAnyJobCount) {
  prepare(GetParam());
  uint32_t seed = 99;
  std::vector<FluidCoreFLIP::HomogenizeJob> pairs;
  for (int64_t i = 0; i < 30000; ++i) {
    seed = seed * 1103515245u + 12345u;
    pairs.push_back({int64_t(seed >> 8) % 300, i});
  }
  FluidCoreFLIP::KyxArrayHomogenizeJob single;
  ASSERT_TRUE(single.setSize(int64_t(pairs.size())));
  std::copy(pairs.begin(), pairs.end(), single.data);
  single.sort();
  ASSERT_TRUE(solver.homogenizeJobs.setSize(int64_t(pairs.size())));
  std::copy(pairs.begin(), pairs.end(), solver.homogenizeJobs.data);
  runSort();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  for (int64_t i = 0; i < single.count; ++i) {
    ASSERT_EQ(solver.homogenizeJobs.data[i].first, single.data[i].first) << i;
    ASSERT_EQ(solver.homogenizeJobs.data[i].second, single.data[i].second) << i;
  }
}

}  // namespace
