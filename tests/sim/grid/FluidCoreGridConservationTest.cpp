#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GridStageRunner.h"
#include "kyxutils/KyxAlloc.h"
#include "sim/core/CoreTestSupport.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

using GridTest::StageRun;

constexpr int kSize = 16;
constexpr uint32_t kSmokeMask = 0x4;

// A fixed pseudo-random velocity field in [-1, 1] per component.
void fillRandomField(FluidCoreGrid& s, uint32_t seed) {
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return float(double(seed) / 4294967295.0) * 2.0f - 1.0f;
  };
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    BaseVoxel& v = s.voxelGrid.voxels.data[i];
    v.vx = next();
    v.vy = next();
    v.vz = next();
  }
}

// Closes a few blocks of cells so that the solve meets solid faces.
void addSolids(FluidCoreGrid& s) {
  for (int z = 5; z < 8; ++z)
    for (int y = 6; y < 9; ++y)
      for (int x = 3; x < 6; ++x) s.markVoxelSolid({&s.voxelGrid, s.getVoxelIndex(x, y, z)});
  s.markVoxelSolid({&s.voxelGrid, s.getVoxelIndex(12, 2, 11)});
}

bool setUp(FluidCoreGrid& s, int method, int iterations, bool uniformMass, int option) {
  if (!s.initCore(kSize, kSize, kSize, kSmokeMask)) return false;
  s.setReflParams(false, method, iterations, uniformMass, option);
  fillRandomField(s, 20240611u);
  return true;
}

// Sum of squares over the free cells of the central divergence plus discharge.
double centralNorm(FluidCoreGrid& s) {
  double sum = 0.0;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    if (FluidCoreGrid::isSolid(s.voxelGrid.voxels.data[i].flags)) continue;
    const double d = s.negCentralDivergence({&s.voxelGrid, i}) + s.voxelGrid.floatB.data[i];
    sum += d * d;
  }
  return sum;
}

// The same for the forward divergence of the face velocities that the staggered solve works on.
double staggeredNorm(FluidCoreGrid& s) {
  const int64_t n = s.getVoxelCount();
  const BaseVoxel* v = s.voxelGrid.voxels.data;
  std::vector<float> u(3 * n);
  for (int64_t i = 0; i < n; ++i) {
    u[3 * i + 0] = 0.5f * (v[i].vx + v[s.getNeighbourIndex(i, 0)].vx);
    u[3 * i + 1] = 0.5f * (v[i].vy + v[s.getNeighbourIndex(i, 1)].vy);
    u[3 * i + 2] = 0.5f * (v[i].vz + v[s.getNeighbourIndex(i, 2)].vz);
  }
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    if (FluidCoreGrid::isSolid(v[i].flags)) continue;
    const double d = u[3 * i] + u[3 * i + 1] + u[3 * i + 2] - u[3 * s.getNeighbourIndex(i, 3)] -
                     u[3 * s.getNeighbourIndex(i, 4) + 1] - u[3 * s.getNeighbourIndex(i, 5) + 2] +
                     s.voxelGrid.floatB.data[i];
    sum += d * d;
  }
  return sum;
}

struct MethodCase {
  int method;
  int threads;
};

class ConservationMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ConservationMethods, LowersTheNormOfItsDivergence) {
  const MethodCase c = GetParam();
  StageRun run(c.threads);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(setUp(s, c.method, 8, true, 0));
  addSolids(s);
  const bool staggered = c.method == 1;
  const double before = staggered ? staggeredNorm(s) : centralNorm(s);
  ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, c.method, 8, 0); }));
  const double after = staggered ? staggeredNorm(s) : centralNorm(s);
  EXPECT_TRUE(std::isfinite(after));
  EXPECT_LT(after, 0.5 * before) << "method " << c.method;
}

INSTANTIATE_TEST_SUITE_P(Methods0To3, ConservationMethods,
                         ::testing::Values(MethodCase{0, 1}, MethodCase{1, 1}, MethodCase{2, 1},
                                           MethodCase{3, 1}, MethodCase{0, 4}, MethodCase{2, 4}));

// A still field with a discharge D of 0.4 in a 2x2x2 block, open faces. After the solve the divergence summed
// over a box around the block is -D summed, as each method defines divergence: central differences of the
// cell velocities for methods 0, 3 and 4, forward differences of the face velocities (half the central ones
// of the cells) for the staggered method 1. Method 2 exchanges its potential only downhill and meets the
// discharge only roughly.
TEST(Conservation, EveryMethodHonoursTheDischargeAlike) {
  const struct {
    int method;
    double tolerance;
  } cases[] = {{0, 0.01}, {1, 0.03}, {2, 0.3}, {3, 0.01}, {4, 0.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    StageRun run(2);
    FluidCoreGrid& s = *run.solver;
    ASSERT_TRUE(s.initCore(kSize, kSize, kSize, kSmokeMask));
    s.setReflParams(false, c.method, 300, true, 0);
    if (c.method == 1) s.flags |= FluidCoreGrid::kStaggeredConservation;
    double discharge = 0.0;
    for (int z = 7; z < 9; ++z)
      for (int y = 7; y < 9; ++y)
        for (int x = 7; x < 9; ++x) {
          s.voxelGrid.floatB.data[s.getVoxelIndex(x, y, z)] = 0.4f;
          discharge += 0.4;
        }
    ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, c.method, 300, 0); }));
    double divergence = 0.0;
    for (int z = 3; z < 13; ++z)
      for (int y = 3; y < 13; ++y)
        for (int x = 3; x < 13; ++x)
          divergence += s.negCentralDivergence({&s.voxelGrid, s.getVoxelIndex(x, y, z)});
    if (c.method == 1) divergence *= 0.5;
    EXPECT_NEAR(-divergence / discharge, 1.0, c.tolerance);
  }
}

// The conjugate gradient ends below the residual limit or at its iteration bound.
TEST(Conservation, ConjugateGradientEndsBelowTheLimitOrAtItsBound) {
  for (const int bound : {400, 3}) {
    StageRun run(4);
    FluidCoreGrid& s = *run.solver;
    ASSERT_TRUE(setUp(s, 4, bound, true, 0));
    const double before = centralNorm(s);
    ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, 4, bound, 0); }));
    const double residual = s.conservationResidual[s.conservationResidualSlot];
    if (bound == 400) {
      EXPECT_LT(residual, 0.001);
      EXPECT_LT(centralNorm(s), before);
    } else {
      EXPECT_GE(residual, 0.001);
    }
  }
}

// A first residual already below the limit ends the solve at once with a zero pressure, whatever an earlier
// solve left in the residual slots.
TEST(Conservation, ConjugateGradientWithASmallFirstResidualKeepsVelocities) {
  StageRun run(2);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(setUp(s, 4, 20, true, 0));
  s.params.wrapMask = 0x3f;  // no inflow through open faces, and no wall for the flow to meet
  ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, 4, 20, 0); }));
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    BaseVoxel& v = s.voxelGrid.voxels.data[i];
    v.vx = v.vy = v.vz = 0.25f;
    s.voxelGrid.extraFloat.data[i] = 5.0f;
    s.voxelGrid.floatB.data[i] = 0.0f;
  }
  s.conservationResidual[0] = s.conservationResidual[1] = 1e-9;
  ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, 4, 20, 0); }));
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    ASSERT_EQ(s.voxelGrid.extraFloat.data[i], 0.0f);
    ASSERT_EQ(s.voxelGrid.voxels.data[i].vx, 0.25f);
  }
}

// The conjugate gradient's slice sums that cannot be sized stop the run as an out-of-memory failure: flagged,
// logged and reported, never silently.
TEST(Conservation, ConjugateGradientWithoutScratchReportsOutOfMemory) {
  StageRun run(2);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(s.initCore(16, 16, 13, kSmokeMask));
  s.setReflParams(false, 4, 20, true, 0);
  fillRandomField(s, 77u);
  const size_t mark = CoreTest::logMark();
  // One partial sum per slice: 13 doubles, a size nothing else in the pass asks for.
  KYXUtils::setAllocFailureHook([](size_t bytes) { return bytes == 13 * sizeof(double); });
  const bool ran = run.run([&](int t) { s.conservationPass(t, 4, 20, 0); });
  KYXUtils::setAllocFailureHook(nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(run.recorder.events, std::vector<int>{SimThreadSynchronizer::etError});
  EXPECT_TRUE(s.flags & FluidCoreBase::kOutOfMemory);
  EXPECT_NE(CoreTest::logSince(mark).find("Allocation error during conservation! Terminating...\n"),
            std::string::npos);
  EXPECT_EQ(s.voxelGrid.voxels.count, 0);
}

struct RepeatCase {
  int method;
  int option;
  bool uniformMass;
  bool staggered;
};

class ConservationThreads : public ::testing::TestWithParam<RepeatCase> {};

// Runs a pass without a synchroniser on a thread of its own; a pass still running after 30 s is stopped (so a
// hang shows as a failure) and the answer is false.
bool passAlone(FluidCoreGrid& s, int thread, int method, int iterations, int option) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    s.conservationPass(thread, method, iterations, option);
    done.store(true);
  });
  const bool finished = CoreTest::waitUntil([&] { return done.load(); }, 30000);
  if (!finished) s.stopFlag.store(1);
  worker.join();
  return finished;
}

// One thread and four threads give the same bits in velocities, weights and the pressure channel; so do calls
// without a synchroniser, for the whole grid (thread -1) or as thread 0, whatever threadCount says.
TEST_P(ConservationThreads, ResultsDoNotDependOnTheThreadCount) {
  const RepeatCase c = GetParam();
  std::vector<BaseVoxel> voxels[3];
  std::vector<float> floats[3];
  const int threadCounts[3] = {1, 4, 0};
  for (int k = 0; k < 3; ++k) {
    std::unique_ptr<StageRun> run;
    std::unique_ptr<FluidCoreGrid> alone;
    if (threadCounts[k] > 0) {
      run = std::make_unique<StageRun>(threadCounts[k]);
    } else {
      alone = std::make_unique<FluidCoreGrid>(nullptr);
      alone->threadCount = 4;
    }
    FluidCoreGrid& s = run ? *run->solver : *alone;
    ASSERT_TRUE(setUp(s, c.method, 6, c.uniformMass, c.option));
    if (c.staggered) s.flags |= FluidCoreGrid::kStaggeredConservation;
    addSolids(s);
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.voxelGrid.floatA.data[i] = 1.0f + 0.01f * float(i % 7);
    for (int pass = 0; pass < 2; ++pass) {
      if (run) {
        ASSERT_TRUE(run->run([&](int t) { s.conservationPass(t, c.method, 6, c.option); }));
      } else {
        ASSERT_TRUE(passAlone(s, pass == 0 ? -1 : 0, c.method, 6, c.option)) << "pass " << pass;
      }
    }
    const int64_t n = s.getVoxelCount();
    voxels[k].assign(s.voxelGrid.voxels.data, s.voxelGrid.voxels.data + n);
    floats[k].assign(s.voxelGrid.floatA.data, s.voxelGrid.floatA.data + n);
    floats[k].insert(floats[k].end(), s.voxelGrid.extraFloat.data, s.voxelGrid.extraFloat.data + n);
  }
  for (int k = 1; k < 3; ++k) {
    ASSERT_EQ(voxels[0].size(), voxels[k].size());
    EXPECT_EQ(memcmp(voxels[0].data(), voxels[k].data(), voxels[0].size() * sizeof(BaseVoxel)), 0) << k;
    EXPECT_EQ(memcmp(floats[0].data(), floats[k].data(), floats[0].size() * sizeof(float)), 0) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(MethodsAndOptions, ConservationThreads,
                         ::testing::Values(RepeatCase{0, 0, true, false}, RepeatCase{0, 1, false, false},
                                           RepeatCase{0, 2, true, true}, RepeatCase{1, 0, false, true},
                                           RepeatCase{1, 1, true, true}, RepeatCase{2, 0, false, false},
                                           RepeatCase{2, 2, true, true}, RepeatCase{3, 0, true, false},
                                           RepeatCase{3, 1, false, true}, RepeatCase{4, 0, true, false}));

// Method 0 (and 1, when not staggered) sets the cells up in its source pass. A free cell with every face
// closed takes its neighbours' mean velocity in the set-up, and the source terms of the cells around it and
// its own (divergence times the speed term of "velvort") must see that velocity, on one thread or several;
// every other free cell takes the factor omega / 6 (1.75, or 2 with option 1) and its discharge.
TEST(Conservation, SourceTermsSeeTheVelocitiesOfTheSetUp) {
  struct Case {
    int method, option, threads;
  } cases[] = {{0, 0, 1}, {0, 0, 4}, {0, 1, 1}, {0, 1, 4}};
  for (const Case& c : cases) {
    const int threads = c.threads;
    SCOPED_TRACE(testing::Message() << "method " << c.method << " option " << c.option);
    StageRun run(threads);
    FluidCoreGrid& s = *run.solver;
    ASSERT_TRUE(setUp(s, c.method, 0, true, c.option));
    s.params.velocityVorticity = 1;
    s.params.lowVorticity = 0.8f;
    // Closed without solids around them, so that free neighbours read them.
    const int64_t closed[] = {s.getVoxelIndex(8, 8, 8), s.getVoxelIndex(3, 4, 5), s.getVoxelIndex(0, 9, 15)};
    BaseVoxel* voxels = s.voxelGrid.voxels.data;
    for (const int64_t cell : closed)
      voxels[cell].flags &= ~(FluidCoreGrid::kOpenMask | FluidCoreGrid::kInterior);
    float mean[3] = {0.0f, 0.0f, 0.0f};
    for (int d = 0; d < 6; ++d) {
      const BaseVoxel& n = voxels[s.getNeighbourIndex(closed[0], d)];
      mean[0] += n.vx;
      mean[1] += n.vy;
      mean[2] += n.vz;
    }
    ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, c.method, 0, c.option); }));
    EXPECT_EQ(voxels[closed[0]].vx, mean[0] / 6.0f);
    EXPECT_EQ(voxels[closed[0]].vy, mean[1] / 6.0f);
    EXPECT_EQ(voxels[closed[0]].vz, mean[2] / 6.0f);
    // The open grid faces are treated after the solve: the cells two or more cells inside are left as the
    // set-up left them.
    const float a = 0.1f * 0.8f;
    int checked = 0;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i p = s.getVoxelCoords(i);
      if (std::min({p.x, p.y, p.z}) < 2 || std::max({p.x, p.y, p.z}) > kSize - 3) continue;
      const BaseVoxel& v = voxels[i];
      const float speed = std::sqrt(v.vx * v.vx + v.vy * v.vy + v.vz * v.vz);
      const float factor = 1.0f + (a - a * speed / (speed + 200.0f)) * speed / (speed + 50.0f);
      const float expected = s.negCentralDivergence({&s.voxelGrid, i}) * (factor - 1.0f);
      const VT& w = s.voxelGrid.destinations.data[i];
      ASSERT_EQ(std::memcmp(&expected, &w.vy, sizeof(float)), 0)
          << "cell " << i << " on " << threads << " threads: " << w.vy << " against " << expected;
      ASSERT_EQ(w.vz, s.voxelGrid.floatB.data[i]) << "cell " << i;
      if (!FluidCoreGrid::isSolid(v.flags) && (v.flags & FluidCoreGrid::kOpenMask)) {
        ASSERT_EQ(w.vx, (c.option == 1 ? 2.0f : 1.75f) / 6.0f) << "cell " << i;
      }
      ++checked;
    }
    EXPECT_EQ(checked, (kSize - 4) * (kSize - 4) * (kSize - 4));
  }
}

// A free cell whose six faces are closed takes the mean velocity of its neighbours and relaxes with 1/6.
TEST(Conservation, ClosedFreeCellTakesTheNeighbourMean) {
  for (const int method : {0, 3}) {
    FluidCoreGrid s(nullptr);
    s.threadCount = 1;
    ASSERT_TRUE(s.initCore(5, 5, 5, kSmokeMask));
    const int64_t centre = s.getVoxelIndex(2, 2, 2);
    for (int d = 0; d < 6; ++d) {
      const int64_t n = s.getNeighbourIndex(centre, d);
      s.markVoxelSolid({&s.voxelGrid, n});
      BaseVoxel& v = s.voxelGrid.voxels.data[n];
      v.vx = float(d);
      v.vy = float(2 * d);
      v.vz = -float(d);
    }
    s.prepareConservationCell({&s.voxelGrid, centre}, method, 0);
    const BaseVoxel& v = s.voxelGrid.voxels.data[centre];
    EXPECT_FLOAT_EQ(s.voxelGrid.destinations.data[centre].vx, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(v.vx, 15.0f / 6.0f);
    EXPECT_FLOAT_EQ(v.vy, 30.0f / 6.0f);
    EXPECT_FLOAT_EQ(v.vz, -15.0f / 6.0f);
  }
}

// The sweeps take (div + 0) * factor for the cells whose work record passes relaxTermIsPlain: for those the
// full term must give the same bits for any divergence, signed zeros, infinities and NaN included.
TEST(Conservation, APlainRelaxationTermKeepsTheBitsOfTheFullOne) {
  const float f = 1.75f / 6.0f;
  const float zero = 0.0f, negZero = -0.0f, tiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    VT w;
    bool plain;
  };
  const Case cases[] = {
      {{f, zero, zero, 7.0f}, true},
      {{f, negZero, zero, 7.0f}, true},
      {{f, zero, negZero, 7.0f}, true},
      {{f, negZero, negZero, 7.0f}, false},  // -0 + -0 + -0 stays -0
      {{f, tiny, zero, 0.0f}, false},
      {{f, zero, -tiny, 0.0f}, false},
      {{f, std::nanf(""), zero, 0.0f}, false},
      {{std::nextafter(f, 1.0f), zero, zero, 0.0f}, false},
      {{1.0f / 6.0f, zero, zero, 0.0f}, false},
  };
  const float divergences[] = {zero,
                               negZero,
                               1.5f,
                               -2.25f,
                               tiny,
                               -tiny,
                               3e38f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::nanf("")};
  auto bits = [](float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FluidCoreGrid::relaxTermIsPlain(c.w, f), c.plain) << c.w.vx << " " << c.w.vy << " " << c.w.vz;
    if (!c.plain) continue;
    for (const float div : divergences) {
      EXPECT_EQ(bits((div + c.w.vy + c.w.vz) * c.w.vx), bits((div + 0.0f) * f)) << div;
    }
  }
  // The one case left out does differ.
  EXPECT_NE(bits((negZero + negZero + negZero) * f), bits((negZero + 0.0f) * f));
}

// Rows in pairs, column by column, give the bits of the rows one after the other in slice order, for every
// row kernel, with and without mass weights and plain cells, around solids and across wrapping faces, in
// both directions: neighbouring rows of a slice (from either row parity), and the rows of two slices that
// one thread runs together, the second two rows behind the first.
TEST(Conservation, RowPairsKeepTheBitsOfTheirRows) {
  using Kernel = FluidCoreBase::RowCallback;
  const Kernel kernels[] = {FluidCoreGrid::relaxCentral, FluidCoreGrid::relaxCentralBuffered,
                            FluidCoreGrid::relaxForward, FluidCoreGrid::relaxForwardBuffered,
                            FluidCoreGrid::relaxPrecomputed};
  EXPECT_EQ(FluidCoreGrid::relaxPairKernel(nullptr), nullptr);
  // 0: one row at a time in slice order; 1, 2: pairs in a slice from row 0 or 1; 3: two slices together.
  enum Order { kSingle, kSlicePairs, kSlicePairsOdd, kTwoSlices };
  for (int k = 0; k < 5; ++k) {
    ASSERT_NE(FluidCoreGrid::relaxPairKernel(kernels[k]), nullptr) << k;
    for (const bool weighted : {false, true}) {
      for (const uint32_t wrap : {0x0u, 0x12u, 0x3fu}) {
        std::vector<BaseVoxel> voxels[4];
        std::vector<float> buffers[4];
        for (int order = kSingle; order <= kTwoSlices; ++order) {
          FluidCoreGrid s(nullptr);
          ASSERT_TRUE(setUp(s, 0, 1, !weighted, 0));
          addSolids(s);
          s.setWrapMask(int32_t(wrap));
          if (weighted) s.flags |= FluidCoreBase::kNonUniformMass;
          Grid3D& g = s.voxelGrid;
          const int64_t n = s.getVoxelCount();
          uint32_t seed = 77u + uint32_t(k);
          auto next = [&seed](float lo, float hi) {
            seed = seed * 1103515245u + 12345u;
            return lo + (hi - lo) * float(double(seed >> 8) / 16777216.0);
          };
          ASSERT_TRUE(s.relaxPlainCells.setSize((n + 63) / 64));
          for (int64_t w = 0; w < s.relaxPlainCells.count; ++w)
            s.relaxPlainCells.data[w] = uint64_t(next(0.0f, 1.0f) * 4294967295.0f) * 0x100000001ull;
          s.relaxPlain = s.relaxPlainCells.data;
          s.relaxPlainFactor = 0.29f;
          for (int64_t i = 0; i < n; ++i) {
            g.destinations.data[i] = {next(0.1f, 0.3f), next(-0.5f, 0.5f), next(-0.5f, 0.5f),
                                      next(-1.0f, 1.0f)};
            g.floatA.data[i] = next(0.5f, 1.5f);
            g.floatB.data[i] = next(-0.5f, 0.5f);
            g.extraFloat.data[i] = next(-0.5f, 0.5f);
          }
          const Kernel single = kernels[k];
          const FluidCoreBase::RowPairCallback pair = FluidCoreGrid::relaxPairKernel(single);
          const int64_t slice = int64_t(g.nx) * g.ny;
          for (const int direction : {1, -1}) {
            // Row r of the q-th slice in the sweep's order.
            auto rowStart = [&](int q, int r) {
              const int z = direction > 0 ? q : g.nz - 1 - q;
              return direction > 0 ? z * slice + int64_t(r) * g.nx
                                   : z * slice + slice - 1 - int64_t(r) * g.nx;
            };
            auto one = [&](int q, int r) {
              GridVoxelRef cursor{&g, rowStart(q, r)};
              single(&s, cursor, g.nx, direction);
              ASSERT_EQ(cursor.index, rowStart(q, r) + int64_t(direction) * g.nx);
            };
            auto two = [&](int q, int r, int q2, int r2) {
              GridVoxelRef cursor{&g, rowStart(q, r)};
              pair(&s, cursor, rowStart(q2, r2) - rowStart(q, r), g.nx, direction);
              ASSERT_EQ(cursor.index, rowStart(q, r) + int64_t(direction) * g.nx);
            };
            if (order == kTwoSlices) {
              for (int q = 0; q < g.nz; q += 2) {
                for (int step = 0; step < g.ny + 2; ++step) {
                  const bool first = step < g.ny, second = q + 1 < g.nz && step >= 2;
                  if (first && second) {
                    two(q, step, q + 1, step - 2);
                  } else if (first) {
                    one(q, step);
                  } else if (second) {
                    one(q + 1, step - 2);
                  }
                }
              }
              continue;
            }
            for (int q = 0; q < g.nz; ++q) {
              for (int r = 0; r < g.ny;) {
                const bool paired = order != kSingle && r + 1 < g.ny && !(order == kSlicePairsOdd && r == 0);
                if (paired) {
                  two(q, r, q, r + 1);
                  r += 2;
                } else {
                  one(q, r);
                  r += 1;
                }
              }
            }
          }
          voxels[order].assign(g.voxels.data, g.voxels.data + n);
          buffers[order].assign(g.extraFloat.data, g.extraFloat.data + n);
        }
        for (int order = kSlicePairs; order <= kTwoSlices; ++order) {
          EXPECT_EQ(memcmp(voxels[0].data(), voxels[order].data(), voxels[0].size() * sizeof(BaseVoxel)), 0)
              << "kernel " << k << " weighted " << weighted << " wrap " << wrap << " order " << order;
          EXPECT_EQ(memcmp(buffers[0].data(), buffers[order].data(), buffers[0].size() * sizeof(float)), 0)
              << "kernel " << k << " weighted " << weighted << " wrap " << wrap << " order " << order;
        }
      }
    }
  }
}

// Liquid mode: the fraction becomes a mass weight for the solve and comes back afterwards; a density ratio
// of 1 leaves the fraction untouched and finite.
TEST(Conservation, LiquidFractionSurvivesTheMassWeightTransform) {
  for (const float density : {1.0f, 1000.0f}) {
    StageRun run(2);
    FluidCoreGrid& s = *run.solver;
    s.params.liquid = 1;
    s.params.liquidDensity = density;
    ASSERT_TRUE(setUp(s, 0, 4, false, 0));
    s.params.wallMask = 0x3f;  // no inflow through open faces
    const int64_t n = s.getVoxelCount();
    for (int64_t i = 0; i < n; ++i) s.voxelGrid.floatA.data[i] = float(i % 5) * 0.25f;
    ASSERT_TRUE(run.run([&](int t) { s.conservationPass(t, 0, 4, 0); }));
    for (int64_t i = 0; i < n; ++i) {
      const float f = s.voxelGrid.floatA.data[i];
      ASSERT_TRUE(std::isfinite(f)) << i;
      if (density == 1.0f) {
        ASSERT_EQ(f, float(i % 5) * 0.25f) << i;
      } else {
        ASSERT_NEAR(f, float(i % 5) * 0.25f, 2e-3f) << i;
      }
      const BaseVoxel& v = s.voxelGrid.voxels.data[i];
      ASSERT_TRUE(std::isfinite(v.vx) && std::isfinite(v.vy) && std::isfinite(v.vz)) << i;
    }
  }
}

// Inflow through an open face brings ambient temperature and clears smoke; outflow is left alone; jammed
// faces are not treated.
TEST(Conservation, OpenFaceTreatsInflowingCells) {
  FluidCoreGrid s(nullptr);
  s.threadCount = 1;
  ASSERT_TRUE(s.initCore(4, 4, 4, kSmokeMask));
  s.dt = 0.1f;
  s.params.wallMask = 0x3e;  // only -x open
  const int64_t in = s.getVoxelIndex(0, 1, 1), out = s.getVoxelIndex(0, 2, 2),
                jammed = s.getVoxelIndex(3, 1, 1);
  for (int64_t i : {in, out, jammed}) {
    s.voxelGrid.floatA.data[i] = 3.0f;
    s.channels[2].data[i] = 0.5f;
  }
  s.voxelGrid.voxels.data[in].vx = 1.0f;
  s.voxelGrid.voxels.data[out].vx = -1.0f;
  s.voxelGrid.voxels.data[jammed].vx = -1.0f;
  s.conservationPass(0, 0, 0, 0);
  EXPECT_FLOAT_EQ(s.voxelGrid.floatA.data[in], 3.0f - 2.0f * 0.3f);
  EXPECT_EQ(s.channels[2].data[in], 0.0f);
  EXPECT_EQ(s.voxelGrid.voxels.data[in].vx, 0.0f);
  EXPECT_EQ(s.voxelGrid.floatA.data[out], 3.0f);
  EXPECT_EQ(s.voxelGrid.voxels.data[out].vx, -1.0f);
  EXPECT_EQ(s.voxelGrid.floatA.data[jammed], 3.0f);
}

}  // namespace
