// The channel copy-in of the grid solver (equal size, resampling, the three kernels), the checks of the frame
// channels before they are read, and the wavelet turbulence detail with its noise tile.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kyxutils/KyxAlloc.h"
#include "sim/core/CoreTestSupport.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/grid/GridTestSupport.h"
#include "sim/grid/WaveletNoiseTile.h"

namespace {

using GridTest::Harness;

// The 26 channel handles of a frame of size f.
struct Frame {
  explicit Frame(int fx, int fy, int fz) : size{fx, fy, fz} {}
  // Fills channel c with value(x, y, z).
  void fill(int c, const std::function<float(int, int, int)>& value) {
    const int box[6] = {0, 0, 0, size.x, size.y, size.z};
    ASSERT_TRUE(handles[c].allocate(box, GridChannelProxy<float>::kIdentity));
    float* data = handles[c].getDenseData();
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) data[x + size.x * (y + size.y * z)] = value(x, y, z);
  }
  // A resimulation frame: velocity, and the wavelet energy and undistorted wavelet coordinates.
  void fillWavelet(float energy) {
    fill(4, [](int x, int, int z) { return 0.5f + 0.25f * float(x) - 0.125f * float(z); });
    fill(5, [](int, int y, int) { return 0.75f - 0.0625f * float(y); });
    fill(6, [](int x, int y, int) { return 1.0f + 0.125f * float(x * y); });
    fill(14, [energy](int, int, int) { return energy; });
    const Vec3i n = size;
    fill(19, [n](int x, int, int) { return float(x) / float(n.x); });
    fill(20, [n](int, int y, int) { return float(y) / float(n.y); });
    fill(21, [n](int, int, int z) { return float(z) / float(n.z); });
  }
  Vec3i size;
  GridChannelProxy<float> handles[26];
};

float velocity(FluidCoreGrid& s, int64_t i, int axis) {
  const BaseVoxel& v = s.voxelGrid.voxels.data[i];
  return axis == 0 ? v.vx : axis == 1 ? v.vy : v.vz;
}

TEST(FluidCoreGridCopyIn, EqualSizeFloorsTemperatureAndCopiesEveryHeldChannel) {
  for (bool liquid : {false, true}) {
    SCOPED_TRACE(liquid ? "liquid" : "fire/smoke");
    Harness h(2);
    FluidCoreGrid& s = *h.solver;
    s.params.liquid = liquid ? 1 : 0;
    ASSERT_TRUE(s.initCore(4, 3, 2, 0x4));
    Frame f(4, 3, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    f.fill(1, [nan](int x, int y, int) { return x == 0 ? 0.0f : x == 1 ? nan : float(300 * y + 60); });
    f.fill(2, [](int x, int, int) { return 0.5f * float(x); });
    f.fill(4, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
    f.fill(10, [](int, int, int) { return 7.0f; });  // the solver holds no fuel
    f.fill(12, [](int, int, int z) { return -2.0f * float(z); });
    s.copyGridChannelsToCore(0x1416 | 0x20, f.handles, {4, 3, 2});
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const Vec3i c = s.getVoxelCoords(i);
      const float stored = s.voxelGrid.floatA.data[i];
      if (liquid) {
        if (c.x == 1) {
          EXPECT_TRUE(std::isnan(stored));
        } else {
          EXPECT_EQ(stored, c.x == 0 ? 0.0f : float(300 * c.y + 60));
        }
      } else {
        const float expected = c.x <= 1 ? 0.001f : std::max(float(300 * c.y + 60) * 0.0033333334f, 0.001f);
        EXPECT_EQ(stored, expected) << i;
      }
      EXPECT_EQ(s.channels[2].data[i], 0.5f * float(c.x));
      EXPECT_EQ(velocity(s, i, 0), float(c.x + 10 * c.y + 100 * c.z));
      // Channel 5 was asked for but the frame holds no data: unchanged.
      EXPECT_EQ(velocity(s, i, 1), 0.0f);
      EXPECT_EQ(s.voxelGrid.floatB.data[i], -2.0f * float(c.z));
    }
    EXPECT_EQ(s.channels[10].count, 0);
  }
}

TEST(FluidCoreGridCopyIn, ChannelsThatDoNotCoverTheFrameAreSkippedAndLogged) {
  Harness h(2);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(4, 4, 4, 0x4));
  Frame f(4, 4, 4);
  f.fill(2, [](int, int, int) { return 1.0f; });
  f.fill(4, [](int, int, int) { return 3.0f; });
  // A dense array shorter than the frame, and one whose base offset runs past its end.
  const int small[6] = {0, 0, 0, 2, 2, 2};
  f.handles[2].release();
  ASSERT_TRUE(f.handles[2].allocate(small, GridChannelProxy<float>::kIdentity));
  f.handles[4].data->baseOffset = 1;
  // An external channel without its box.
  f.fill(5, [](int, int, int) { return 4.0f; });
  f.handles[5].data->external = true;
  f.handles[5].hasBox = false;
  const size_t mark = CoreTest::logMark();
  for (const Vec3i& size : {Vec3i{4, 4, 4}, Vec3i{4, 4, 4}}) s.copyGridChannelsToCore(0x34, f.handles, size);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    EXPECT_EQ(s.channels[2].data[i], 0.0f);
    EXPECT_EQ(velocity(s, i, 0), 0.0f);
    EXPECT_EQ(velocity(s, i, 1), 0.0f);
  }
  const std::string log = CoreTest::logSince(mark);
  for (int c : {2, 4, 5}) {
    const std::string line = "copyGridChannelsToCore: channel " + std::to_string(c) +
                             " does not cover the frame grid 4 4 4, skipped\n";
    EXPECT_NE(log.find(line), std::string::npos) << c;
  }
}

TEST(FluidCoreGridCopyIn, HalfSizeFrameDoublesTheVelocityAndKeepsTemperatureUnfloored) {
  Harness h(3);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(8, 8, 8, 0x4));
  Frame f(4, 4, 4);
  f.fill(1, [](int, int, int) { return 0.0f; });
  f.fill(4, [](int, int, int) { return 1.5f; });
  f.fill(5, [](int, int, int) { return -0.25f; });
  f.fill(6, [](int x, int, int) { return float(x); });
  f.fill(2, [](int x, int y, int z) { return float(x + 4 * y + 16 * z); });
  s.copyGridChannelsToCore(0x76, f.handles, {4, 4, 4});
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    ASSERT_EQ(velocity(s, i, 0), 3.0f);
    ASSERT_EQ(velocity(s, i, 1), -0.5f);
    // Solver x maps to frame x / 2, interpolated; the last frame voxel is held past the end.
    const float fx = std::min(float(c.x) * 0.5f, 3.0f);
    ASSERT_FLOAT_EQ(velocity(s, i, 2), 2.0f * fx) << i;
    ASSERT_EQ(s.voxelGrid.floatA.data[i], 0.0f);
    const float sx = std::min(float(c.x) * 0.5f, 3.0f), sy = std::min(float(c.y) * 0.5f, 3.0f),
                sz = std::min(float(c.z) * 0.5f, 3.0f);
    ASSERT_FLOAT_EQ(s.channels[2].data[i], sx + 4.0f * sy + 16.0f * sz) << i;
  }
}

TEST(WaveletNoiseTile, IsDeterministicBandLimitedAndItsDerivativesAreBounded) {
  WaveletNoiseTile a, b;
  a.state = b.state = WaveletNoiseTile::kSeed;
  ASSERT_TRUE(a.generate(32));
  ASSERT_TRUE(b.generate(32));
  EXPECT_EQ(a.size, 32);
  EXPECT_EQ(a.wrapMask, 31);
  EXPECT_EQ(a.halfMask, 15);
  ASSERT_EQ(a.values.count, 32 * 32 * 32);
  double sum = 0.0, squares = 0.0;
  for (int64_t i = 0; i < a.values.count; ++i) {
    ASSERT_EQ(a.values.data[i], b.values.data[i]);
    sum += a.values.data[i];
    squares += double(a.values.data[i]) * a.values.data[i];
  }
  // Noise without its coarse band has no mean and keeps some variance.
  EXPECT_NEAR(sum / double(a.values.count), 0.0, 0.01);
  EXPECT_GT(squares / double(a.values.count), 0.01);
  // Another seed makes another tile.
  WaveletNoiseTile c;
  c.state = 1;
  ASSERT_TRUE(c.generate(32));
  EXPECT_NE(c.values.data[5], a.values.data[5]);

  std::mt19937 random(7);
  std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
  for (int k = 0; k < 2000; ++k) {
    const float p[3] = {coord(random), coord(random), coord(random)};
    float g[3];
    a.gradient(p, g);
    EXPECT_EQ(g[0], a.derivativeX(p));
    EXPECT_EQ(g[1], a.derivativeY(p));
    EXPECT_EQ(g[2], a.derivativeZ(p));
    for (float v : g) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
    // The noise repeats with the tile.
    const float q[3] = {p[0] + 32.0f, p[1] - 64.0f, p[2]};
    EXPECT_NEAR(a.derivativeY(q), g[1], 1e-4f);
  }
  // A size that is not a power of two is refused; the tile stays as it was.
  EXPECT_FALSE(c.generate(48));
  EXPECT_EQ(c.size, 32);
}

// A solver of twice the frame's size with the resimulation settings of a wavelet method.
struct Resampled {
  Resampled(int method, Frame& frame, int scale, float cut) : h(4) {
    FluidCoreGrid& s = *h.solver;
    EXPECT_TRUE(s.initCore(frame.size.x * scale, frame.size.y * scale, frame.size.z * scale, 0x4));
    s.waveletStrength = 1.0f;
    s.waveletCut = cut;
    if (method > 0) s.flags |= FluidCoreBase::kWaveletAmplification;
    if (method == 2) s.flags |= FluidCoreBase::kAmplificationMethod2;
    s.copyGridChannelsToCore(0x70, frame.handles, frame.size);
  }
  std::vector<float> velocities() {
    std::vector<float> out;
    for (int64_t i = 0; i < h.solver->getVoxelCount(); ++i)
      for (int a = 0; a < 3; ++a) out.push_back(velocity(*h.solver, i, a));
    return out;
  }
  Harness h;
};

TEST(FluidCoreGridWavelet, IdentityCoordinatesMakeMethodTwoEqualMethodOne) {
  for (int scale : {2, 4}) {
    Frame f(8, 8, 8);
    f.fillWavelet(0.8f);
    Resampled plain(1, f, scale, 0.0f), warped(2, f, scale, 0.0f), none(0, f, scale, 0.0f);
    const std::vector<float> a = plain.velocities(), b = warped.velocities(), c = none.velocities();
    ASSERT_EQ(a.size(), b.size());
    size_t changed = 0;
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_FLOAT_EQ(a[i], b[i]) << "scale " << scale << " value " << i;
      if (a[i] != c[i]) ++changed;
      largest = std::max(largest, std::fabs(a[i] - c[i]));
    }
    // The detail touches (nearly) every voxel, and each octave adds at most 2 a per component.
    EXPECT_GT(changed, a.size() * 9 / 10);
    const float first = 0.8f * 0.561231f;
    const float bound = scale == 2 ? 2.0f * first : 2.0f * first * (1.0f + 0.561231f);
    EXPECT_LE(largest, bound * 1.0001f);
    EXPECT_EQ(plain.h.solver->noiseTile.size, 128);
  }
}

TEST(FluidCoreGridWavelet, NoDetailBelowTheCutOffOrWithoutTheWaveletChannels) {
  Frame f(8, 8, 8);
  f.fillWavelet(0.8f);
  Resampled none(0, f, 2, 0.0f);
  // 0.8 x 0.561231 = 0.449 is below a cut-off of 0.5.
  Resampled cut(1, f, 2, 0.5f);
  EXPECT_EQ(cut.velocities(), none.velocities());
  Frame missing(8, 8, 8);
  missing.fillWavelet(0.8f);
  missing.handles[20].release();
  Resampled lacking(2, missing, 2, 0.0f);
  EXPECT_EQ(lacking.velocities(), none.velocities());
  EXPECT_FALSE(lacking.h.solver->flags & FluidCoreBase::kWaveletAmplification);
}

TEST(FluidCoreGridWavelet, ShortFrameAxisOrDistortionLeavesMethodTwoWithoutDetail) {
  // An axis of 2 voxels has no derivative: the stand-in makes every Jacobian unusable, never a NaN.
  Frame shortAxis(8, 8, 2);
  shortAxis.fillWavelet(0.8f);
  Resampled plainShort(0, shortAxis, 2, 0.0f), warpedShort(2, shortAxis, 2, 0.0f);
  EXPECT_EQ(warpedShort.velocities(), plainShort.velocities());
  // Coordinates compressed by 3 along x: an eigenvalue of 1/9 in squared modulus.
  Frame squeezed(8, 8, 8);
  squeezed.fillWavelet(0.8f);
  squeezed.fill(19, [](int x, int, int) { return float(x) / 24.0f; });
  Resampled plain(0, squeezed, 2, 0.0f), warped(2, squeezed, 2, 0.0f);
  EXPECT_EQ(warped.velocities(), plain.velocities());
}

// On a frame axis of exactly 3 voxels: the derivative is the forward difference at q = 0 and the
// backward one at q = 2; at q = 1 neither exists (forward needs q < 1, backward q > 1) and the Jacobian there
// is unusable. With undistorted coordinates both ends give the identity Jacobian, so the solver voxels served
// by frame layers 0 and 2 get method 1's detail and those served by layer 1 none.
TEST(FluidCoreGridWavelet, MethodTwoAddsDetailOnAFrameThreeVoxelsThick) {
  Frame f(8, 8, 3);
  f.fillWavelet(0.8f);
  Resampled none(0, f, 2, 0.0f), plain(1, f, 2, 0.0f), warped(2, f, 2, 0.0f);
  const std::vector<float> a = plain.velocities(), b = warped.velocities(), c = none.velocities();
  ASSERT_EQ(b.size(), size_t(16 * 16 * 6 * 3));
  size_t detailed = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    const int z = int(i / 3 / (16 * 16));
    // Solver layer z samples frame layer floor(z / 2).
    if (z / 2 == 1) {
      ASSERT_EQ(b[i], c[i]) << "value " << i;
    } else {
      ASSERT_FLOAT_EQ(b[i], a[i]) << "value " << i;
      if (b[i] != c[i]) ++detailed;
    }
  }
  EXPECT_GT(detailed, size_t(16 * 16 * 4 * 3) * 9 / 10);
}

TEST(FluidCoreGridWavelet, UnequalIntegerRatiosUseKernelBWithinTheGrid) {
  // x and y doubled, z kept: kernel C's single factor would leave the grid.
  Frame f(4, 4, 4);
  f.fillWavelet(0.0f);
  Harness h(3);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(8, 8, 4, 0x4));
  s.flags |= FluidCoreBase::kWaveletAmplification | FluidCoreBase::kAmplificationMethod2;
  s.waveletStrength = 1.0f;
  s.waveletCut = 0.1f;
  s.copyGridChannelsToCore(0x70, f.handles, f.size);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    const float fx = std::min(float(c.x) * 0.5f, 3.0f);
    // Kernel B scales each component by its own axis: x by 2, z by 1.
    ASSERT_FLOAT_EQ(velocity(s, i, 0), 2.0f * (0.5f + 0.25f * fx - 0.125f * float(c.z))) << i;
    const float fy = std::min(float(c.y) * 0.5f, 3.0f);
    ASSERT_FLOAT_EQ(velocity(s, i, 1), 2.0f * (0.75f - 0.0625f * fy)) << i;
    ASSERT_FLOAT_EQ(velocity(s, i, 2), 1.0f + 0.125f * fx * fy) << i;
  }
}

bool failTileSizedAllocations(size_t bytes) {
  return bytes >= size_t(128) * 128 * 128 * sizeof(float);
}

TEST(FluidCoreGridWavelet, ATileThatCannotBeMadeLeavesTheVelocityWithoutDetail) {
  Frame f(8, 8, 8);
  f.fillWavelet(0.8f);
  Resampled none(0, f, 2, 0.0f);
  const size_t mark = CoreTest::logMark();
  KYXUtils::setAllocFailureHook(failTileSizedAllocations);
  Resampled failed(1, f, 2, 0.0f);
  KYXUtils::setAllocFailureHook(nullptr);
  EXPECT_EQ(failed.velocities(), none.velocities());
  EXPECT_TRUE(failed.h.solver->noiseTile.empty());
  EXPECT_FALSE(failed.h.solver->flags & FluidCoreBase::kWaveletAmplification);
  EXPECT_NE(CoreTest::logSince(mark).find(
                "copyGridChannelsToCore: no memory for the wavelet noise tile, no wavelet detail\n"),
            std::string::npos);
}

TEST(FluidCoreGridWavelet, OctavesFollowTheResolutionGain) {
  // With the cut-off just below the first amplitude only the octave count changes the bound: compare the
  // detail of one frame at 2x (one octave) and 4x (two).
  Frame f(4, 4, 4);
  f.fillWavelet(1.0f);
  Resampled twice(1, f, 2, 0.0f), four(1, f, 4, 0.0f), base2(0, f, 2, 0.0f), base4(0, f, 4, 0.0f);
  auto largest = [](const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
  };
  const float a = 0.561231f;
  EXPECT_LE(largest(twice.velocities(), base2.velocities()), 2.0f * a * 1.0001f);
  EXPECT_GT(largest(four.velocities(), base4.velocities()), 0.0f);
  EXPECT_LE(largest(four.velocities(), base4.velocities()), 2.0f * a * (1.0f + a) * 1.0001f);
}

TEST(FluidCoreGridWavelet, ASecondCopyInReusesTheTile) {
  Frame f(8, 8, 8);
  f.fillWavelet(0.8f);
  Resampled r(1, f, 2, 0.0f);
  FluidCoreGrid& s = *r.h.solver;
  const std::vector<float> first = r.velocities();
  const float probe = s.noiseTile.values.data[123];
  const uint32_t state = s.noiseTile.state;
  s.copyGridChannelsToCore(0x70, f.handles, f.size);
  EXPECT_EQ(s.noiseTile.values.data[123], probe);
  EXPECT_EQ(s.noiseTile.state, state);
  EXPECT_EQ(r.velocities(), first);
}

}  // namespace
