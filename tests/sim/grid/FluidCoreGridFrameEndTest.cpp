/*
 * Checks the end-of-frame stage of the grid solver, mostly by running endFrame on several threads
 * through StageRun, and the wavelet helpers by calling them directly. The wavelet tests put their
 * input into channelScratch and voxelGrid.destinations after initCore, run the stage, then read
 * channels and waveletAux[0]. Output channels are first filled with values no reset can produce,
 * so an untouched cell differs from a rewritten one. Several runs are repeated with another thread
 * count and must match bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GridStageRunner.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/WaveletFilters.h"

namespace {

using GridTest::StageRun;

// Smoke, the advection origin (15 .. 17) and the wavelet texture coordinates (19 .. 21).
constexpr uint32_t kOriginMask = 0x38004;
// Bit k asks for channel k: 0x4 is bit 2 and 0x380000 is 7 shifted left by 19, bits 19 to 21.
constexpr uint32_t kWaveletMask = 0x380004;

// The three grid sizes differ, so a mix-up of axes shows in the origin channels.
TEST(FrameEnd, SetsTheFrameTimeExactlyAndHandsOverOneFrame) {
  StageRun run(3);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(s.initCore(6, 5, 7, kOriginMask));
  s.params.frameDuration = 1.0f / 24.0f;
  // Just short of the frame end: only an assignment of frameEndTime, not a further addition to
  // simTime, gives the exact 0.5 expected below.
  s.stats.simTime = 0.4999999;
  s.stats.frameEndTime = 0.5;
  for (int k = 15; k <= 17; ++k) {
    // Reset coordinates stay below 1, so a 9 left behind betrays a skipped cell.
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.channels[k].data[i] = 9.0f;
  }
  // Each thread writes its own element, so no lock is needed, and a thread that never ran leaves
  // -1 and fails the check for 0.
  std::vector<int> results(3, -1);
  ASSERT_TRUE(run.run([&](int t) { results[t] = s.endFrame(t); }));
  EXPECT_EQ(s.stats.simTime, 0.5);
  // The duration is a float widened to double; 1.0 / 24.0 computed in double would differ in the
  // low bits and fail.
  EXPECT_EQ(s.stats.frameEndTime, 0.5 + double(1.0f / 24.0f));
  EXPECT_EQ(run.recorder.events, std::vector<int>{SimThreadSynchronizer::etNewFrame});
  EXPECT_GE(s.stats.lastFrameDuration, 0.0);
  for (int r : results) EXPECT_EQ(r, 0);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    ASSERT_EQ(s.channels[15].data[i], float(c.x) / 6.0f);
    ASSERT_EQ(s.channels[16].data[i], float(c.y) / 5.0f);
    ASSERT_EQ(s.channels[17].data[i], float(c.z) / 7.0f);
  }
}

// Without keep-wavelet the texture coordinates are left alone; without the origin channels nothing resets.
TEST(FrameEnd, WithoutKeepWaveletLeavesTheTextureCoordinates) {
  StageRun run(2);
  FluidCoreGrid& s = *run.solver;
  ASSERT_TRUE(s.initCore(6, 6, 6, kWaveletMask));
  for (int k = 19; k <= 21; ++k) {
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.channels[k].data[i] = 7.0f;
  }
  ASSERT_TRUE(run.run([&](int t) { s.endFrame(t); }));
  for (int k = 19; k <= 21; ++k) {
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) ASSERT_EQ(s.channels[k].data[i], 7.0f);
  }
}

struct WaveletRun {
  // Texture coordinates that the last advection left: u = stretch x / n along x, undistorted elsewhere.
  explicit WaveletRun(int threads, float stretch, int n = 8) : run(threads) {
    FluidCoreGrid& s = *run.solver;
    s.flags |= FluidCoreGrid::kKeepWavelet;
    // A gtest ASSERT cannot be used in a constructor, so the result is kept in ok and each test
    // asserts it before touching the solver.
    ok = s.initCore(n, n, n, kWaveletMask);
    if (!ok) return;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i c = s.getVoxelCoords(i);
      // The slope of u against x / n equals stretch, so the Jacobian's determinant is stretch too:
      // 3 is distorted, 1 is the identity and 0 is flat.
      s.channelScratch[19].data[i] = stretch * float(c.x) / float(n);
      s.channelScratch[20].data[i] = float(c.y) / float(n);
      s.channelScratch[21].data[i] = float(c.z) / float(n);
      for (int k = 19; k <= 21; ++k) s.channels[k].data[i] = 7.0f;
      VT& w = s.voxelGrid.destinations.data[i];
      // Derived from the cell index alone, so runs with different thread counts start from
      // identical velocities: vx spans 0 to 1.0 and vy 0 to 1.2.
      w.vx = float((i * 37) % 11) * 0.1f;
      w.vy = float((i * 13) % 7) * 0.2f;
      w.vz = 0.3f;
    }
  }
  StageRun run;
  bool ok = false;
};

// Layer 0 is not part of this: with n = 8 the coordinates that count are 1 and 7.
bool onBorderLayer(const Vec3i& c, int n) {
  return c.x == 1 || c.y == 1 || c.z == 1 || c.x == n - 1 || c.y == n - 1 || c.z == n - 1;
}

// A stretch by 3 is too distorted: every cell is reset except those at coordinate 1 or n - 1 on some axis.
// Undistorted coordinates reset only the cells at coordinate 0.
TEST(FrameEnd, WaveletPassResetsDistortedTextureCoordinates) {
  const int n = 8;
  for (const float stretch : {3.0f, 1.0f}) {
    WaveletRun w(2, stretch, n);
    ASSERT_TRUE(w.ok);
    FluidCoreGrid& s = *w.run.solver;
    ASSERT_TRUE(w.run.run([&](int t) { s.endFrame(t); }));
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i c = s.getVoxelCoords(i);
      const bool atZero = c.x == 0 || c.y == 0 || c.z == 0;
      // The border layer wins over coordinate 0. With n = 8, cell (0, 4, 4) resets for both
      // stretches, (4, 4, 4) only for stretch 3, and (0, 1, 4) for neither.
      const bool reset = !onBorderLayer(c, n) && (stretch != 1.0f || atZero);
      if (reset) {
        ASSERT_EQ(s.channels[19].data[i], float(c.x) / float(n)) << c.x << c.y << c.z;
        ASSERT_EQ(s.channels[21].data[i], float(c.z) / float(n));
      } else {
        ASSERT_EQ(s.channels[19].data[i], 7.0f) << c.x << " " << c.y << " " << c.z;
      }
    }
  }
}

// A Jacobian whose determinant is at most 0.001 never triggers a reset, however distorted.
TEST(FrameEnd, FlatJacobianNeverResets) {
  const int n = 8;
  WaveletRun w(1, 0.0f, n);
  ASSERT_TRUE(w.ok);
  FluidCoreGrid& s = *w.run.solver;
  ASSERT_TRUE(w.run.run([&](int t) { s.endFrame(t); }));
  // An inner cell off the border layer, which a stretch of 3 would reset, so keeping 7 is due to
  // the flat Jacobian.
  const int64_t inner = s.getVoxelIndex(3, 4, 4);
  EXPECT_EQ(s.channels[19].data[inner], 7.0f);
}

// The wavelet energy gives the same bits on one and on four threads, and is finite and non-negative.
TEST(FrameEnd, WaveletEnergyDoesNotDependOnTheThreadCount) {
  std::vector<float> energy[2];
  const int threads[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    WaveletRun w(threads[k], 1.0f, 12);
    ASSERT_TRUE(w.ok);
    FluidCoreGrid& s = *w.run.solver;
    for (int z = 3; z < 7; ++z)
      for (int y = 3; y < 7; ++y)
        for (int x = 3; x < 7; ++x) s.markVoxelSolid({&s.voxelGrid, s.getVoxelIndex(x, y, z)});
    ASSERT_TRUE(w.run.run([&](int t) { s.endFrame(t); }));
    // Copied out because w ends with this pass of the loop, before the two results are compared.
    energy[k].assign(s.waveletAux[0].data, s.waveletAux[0].data + s.getVoxelCount());
    for (float e : energy[k]) ASSERT_TRUE(std::isfinite(e) && e >= 0.0f);
  }
  // Compares bits, which is stricter than float equality: 0.0 and -0.0 would count as different.
  EXPECT_EQ(memcmp(energy[0].data(), energy[1].data(), energy[0].size() * sizeof(float)), 0);
}

// Without a synchroniser one call does the whole grid, whatever threadCount says: the band split must not
// leave the other threads' lines undone.
TEST(FrameEnd, WaveletEnergyWithoutSynchroniserCoversEveryLine) {
  std::vector<float> energy[2];
  const int threadCounts[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    const int n = 12;
    FluidCoreGrid s(nullptr);
    // No threads are started here; the count only tempts computeWaveletEnergy to split the work.
    s.threadCount = threadCounts[k];
    s.flags |= FluidCoreGrid::kKeepWavelet;
    ASSERT_TRUE(s.initCore(n, n, n, kWaveletMask));
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i c = s.getVoxelCoords(i);
      const float v = ((c.x + c.y + c.z) & 1) ? 2.0f : 1.0f;
      s.voxelGrid.destinations.data[i] = {v, 0.0f, 0.0f, 0.0f};
    }
    s.computeWaveletEnergy(-1);
    energy[k].assign(s.waveletAux[0].data, s.waveletAux[0].data + s.getVoxelCount());
  }
  EXPECT_EQ(memcmp(energy[0].data(), energy[1].data(), energy[0].size() * sizeof(float)), 0);
}

// A uniform energy has no high band; a checkerboard is all high band.
TEST(FrameEnd, WaveletEnergyKeepsOnlyTheHighBand) {
  for (const bool checker : {false, true}) {
    WaveletRun w(2, 1.0f, 16);
    ASSERT_TRUE(w.ok);
    FluidCoreGrid& s = *w.run.solver;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i c = s.getVoxelCoords(i);
      // The && binds tighter than the ?:, so without checker every cell gets 1.
      const float v = checker && ((c.x + c.y + c.z) & 1) ? 2.0f : 1.0f;
      s.voxelGrid.destinations.data[i] = {v, 0.0f, 0.0f, 0.0f};
    }
    ASSERT_TRUE(w.run.run([&](int t) { s.endFrame(t); }));
    const float centre = s.waveletAux[0].data[s.getVoxelIndex(8, 8, 8)];
    if (checker) {
      EXPECT_GT(centre, 0.5f);
    } else {
      EXPECT_LT(centre, 0.1f);
    }
  }
}

TEST(WaveletFilters, ConstantLinesPassUnchanged) {
  std::vector<float> line(21, 2.0f), coarse(21, 0.0f), fine(21, 0.0f);
  waveletDownsample(line.data(), coarse.data(), 21, 1);
  // An odd length of 21 gives (21 + 1) / 2 = 11 coarse samples. The tolerance is a thousandth of
  // the value, so the filter weights may sum to 1 only that closely.
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(coarse[k], 2.0f, 2e-3f);
  waveletUpsample(coarse.data(), fine.data(), 21, 1);
  for (int i = 0; i < 21; ++i) EXPECT_NEAR(fine[i], 2.0f, 2e-3f);
}

// The second argument is the determinant, here the product of the diagonal. The cases place the
// upper limit between 1.9 and 3 and the lower between 0.33 and 0.55, whatever the array names
// suggest.
TEST(WaveletFilters, MildJacobianBounds) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float doubled[9] = {1.9f, 0, 0, 0, 1, 0, 0, 0, 1};
  const float tripled[9] = {3, 0, 0, 0, 1, 0, 0, 0, 1};
  const float halved[9] = {0.55f, 0, 0, 0, 1, 0, 0, 0, 1};
  const float third[9] = {0.33f, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(isMildJacobian(identity, 1.0f));
  EXPECT_TRUE(isMildJacobian(doubled, 1.9f));
  EXPECT_TRUE(isMildJacobian(halved, 0.55f));
  EXPECT_FALSE(isMildJacobian(tripled, 3.0f));
  EXPECT_FALSE(isMildJacobian(third, 0.33f));
}

}  // namespace
