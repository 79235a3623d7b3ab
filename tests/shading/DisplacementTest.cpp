#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "shading/KestrixVolumeRenderLUTholder.h"
#include "shading/VolumeShader.h"
#include "shading/VolumeShaderSetup.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

using ShadingTest::TestShader;
using VS = VolumeShader;

// A shader over an n^3 box whose surface slot holds f(x, y, z); progress calls are recorded and can stop.
class SurfaceShader : public TestShader {
 public:
  SurfaceShader(int n, const std::function<float(float, float, float)>& f, int nyz = -1) {
    const int m = nyz > 0 ? nyz : n;
    const int box[6] = {0, 0, 0, n, m, m};
    setGridBox(box);
    settings.sampler = 1;
    settings.surfaceLevel = 0.0f;
    GridChannelProxy<float> h;
    EXPECT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
    float* v = h.getDenseData();
    for (int z = 0; z < m; ++z)
      for (int y = 0; y < m; ++y)
        for (int x = 0; x < n; ++x) *v++ = f(float(x), float(y), float(z));
    bindChannel(nullptr, 3, h);
  }
  bool progressUpdate(int done, int total) override {
    updates.push_back(done);
    totals = total;
    return stopAt >= 0 && int(updates.size()) > stopAt;
  }
  void progressEnd() override { ++ends; }

  float surfaceAt(float x, float y, float z) {
    const float p[3] = {x, y, z};
    VolumeSample s;
    sample(p, &s, 8, nullptr, 0.0f, -1);
    return s.values[3];
  }
  std::vector<int> updates;
  int totals = 0;
  int ends = 0;
  int stopAt = -1;
};

float length3(const float v[3]) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

VolumeRay makeRay(const float o[3], const float d[3]) {
  VolumeRay r;
  for (int k = 0; k < 3; ++k) {
    r.origin[k] = o[k];
    r.direction[k] = d[k];
    r.inverseDirection[k] = 1.0f / d[k];
  }
  r.signBits = (d[0] < 0 ? 1u : 0u) | (d[1] < 0 ? 2u : 0u) | (d[2] < 0 ? 4u : 0u);
  r.tMin = 0.0f;
  r.tMax = 1e30f;
  return r;
}

// ---- Isosurface intersection and gradient.

TEST(Isosurface, SphereHitsAndNormals) {
  // Linear interpolation takes the gradient of a cell from its faces: the normal may turn by up to about
  // 0.87 / R radians, under 2 degrees for R = 25.
  const float c = 32.0f, R = 25.0f;
  SurfaceShader shader(64, [&](float x, float y, float z) {
    return R - std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
  });
  const float rays[][6] = {
      {-5.0f, 32.3f, 31.7f, 1.0f, 0.0f, 0.0f},    {32.2f, 80.0f, 30.9f, 0.0f, -2.0f, 0.0f},
      {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f},       {62.5f, 7.0f, 40.0f, -0.6f, 0.5f, -0.2f},
      {40.0f, 35.0f, -3.0f, -0.05f, 0.02f, 1.0f}, {10.0f, 50.0f, 60.0f, 0.3f, -0.1f, -0.9f}};
  for (const auto& r : rays) {
    SCOPED_TRACE(testing::Message() << r[0] << " " << r[1] << " " << r[2]);
    VolumeRay ray = makeRay(r, r + 3);
    const float dl = length3(r + 3);
    // Analytic entry: |o + s u - c| = R along the unit direction u.
    float oc[3], u[3];
    for (int k = 0; k < 3; ++k) {
      oc[k] = r[k] - c;
      u[k] = r[3 + k] / dl;
    }
    const float b = oc[0] * u[0] + oc[1] * u[1] + oc[2] * u[2];
    const float s = -b - std::sqrt(b * b - (oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - R * R));
    float normal[3];
    int inside = -1;
    ASSERT_TRUE(shader.intersectIsosurface(ray, normal, 3, 1.0f / dl, 1, true, 0.0f, &inside));
    EXPECT_EQ(inside, 0);
    EXPECT_NEAR(ray.tMax * dl, s, 0.05f);
    float radial[3];
    for (int k = 0; k < 3; ++k) radial[k] = r[k] + s * u[k] - c;
    const float cosine = (normal[0] * radial[0] + normal[1] * radial[1] + normal[2] * radial[2]) /
                         (length3(normal) * length3(radial));
    EXPECT_GT(cosine, std::cos(2.0f * float(M_PI) / 180.0f));
  }
}

TEST(Isosurface, FacesMissesAndLevelValues) {
  // v = 5 - x: inside (v > 0) below x = 5; exactly 0 at x = 5 counts as outside.
  SurfaceShader shader(10, [](float x, float, float) { return 5.0f - x; });
  const float d[3] = {1.0f, 0.0f, 0.0f};
  // Entering through the x = 0 face where the volume is inside: with mode 2 the hit is the face itself.
  const float o[3] = {-3.0f, 4.0f, 4.0f};
  VolumeRay ray = makeRay(o, d);
  float normal[3];
  ASSERT_TRUE(shader.intersectIsosurface(ray, normal, 2, 1.0f, 1, true, 0.0f, nullptr));
  EXPECT_FLOAT_EQ(ray.tMax, 3.0f);
  EXPECT_EQ(normal[0], -1.0f);
  EXPECT_EQ(normal[1], 0.0f);
  // Mode 1 finds where the ray leaves the inside, at x = 5.
  ray = makeRay(o, d);
  ASSERT_TRUE(shader.intersectIsosurface(ray, normal, 1, 1.0f, 1, true, 0.0f, nullptr));
  EXPECT_NEAR(ray.tMax, 8.0f, 1e-3f);
  EXPECT_NEAR(normal[0], 1.0f, 1e-3f);
  // A ray that passes above the box misses without sampling; one that stays outside finds nothing.
  const float above[3] = {-3.0f, 20.0f, 4.0f};
  ray = makeRay(above, d);
  EXPECT_FALSE(shader.intersectIsosurface(ray, normal, 3, 1.0f, 1, true, 0.0f, nullptr));
  const float outside[3] = {6.5f, 4.0f, -2.0f}, up[3] = {0.0f, 0.0f, 1.0f};
  ray = makeRay(outside, up);
  EXPECT_FALSE(shader.intersectIsosurface(ray, normal, 3, 1.0f, 1, true, 0.0f, nullptr));
  EXPECT_FALSE(shader.intersectIsosurface(ray, normal, 3, 0.0f, 1, true, 0.0f, nullptr));
  EXPECT_EQ(shader.surfaceAt(5.0f, 3.0f, 3.0f), 0.0f);
}

// Records the x of every surface sample.
class RecordingShader : public SurfaceShader {
 public:
  using SurfaceShader::SurfaceShader;
  void sample(const float point[3], VolumeSample* out, int request, DisplacementSample* d, float time,
              int sampler) override {
    xs.push_back(point[0]);
    SurfaceShader::sample(point, out, request, d, time, sampler);
  }
  std::vector<float> xs;
};

TEST(Isosurface, MarchStopsAtEveryCellFace) {
  // Nothing is inside: the march visits the whole ray. From x = 0.2 with step 10 it stops first at 1, then at
  // every following integer, however long the step; the exit at the box face (6) is sampled once more after
  // the march.
  RecordingShader shader(6, [](float, float, float) { return -1.0f; });
  const float o[3] = {0.2f, 2.0f, 2.0f}, d[3] = {1.0f, 0.0f, 0.0f};
  VolumeRay ray = makeRay(o, d);
  EXPECT_FALSE(shader.intersectIsosurface(ray, nullptr, 3, 10.0f, 1, true, 0.0f, nullptr));
  const std::vector<float> want = {0.2f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 6.0f};
  ASSERT_EQ(shader.xs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(shader.xs[i], want[i], 1e-5f) << i;
  // Without the face stops only the entry and the exit are sampled.
  shader.xs.clear();
  ray = makeRay(o, d);
  EXPECT_FALSE(shader.intersectIsosurface(ray, nullptr, 3, 10.0f, 1, false, 0.0f, nullptr));
  EXPECT_EQ(shader.xs.size(), 2u);
}

TEST(Isosurface, RefinementWithoutABracketTakesTheCloserEnd) {
  SurfaceShader shader(8, [](float x, float, float) { return x; });
  shader.settings.surfaceLevel = 10.0f;
  const float o[3] = {0.0f, 1.0f, 1.0f}, d[3] = {1.0f, 0.0f, 0.0f};
  VolumeRay ray = makeRay(o, d);
  ray.tMin = 1.0f;
  ray.tMax = 3.0f;
  EXPECT_EQ(shader.refineIsosurfaceHit(ray, 1.0f, 3.0f, nullptr, 1, 0.0f), 3.0f);
  EXPECT_EQ(ray.tMax, 3.0f);
}

TEST(Isosurface, GradientOfARamp) {
  SurfaceShader shader(8, [](float x, float, float) { return x; });
  const float points[][3] = {{3.3f, 2.5f, 4.1f}, {1.0f, 1.0f, 1.0f}, {5.7f, 0.2f, 6.6f}};
  for (const auto& p : points) {
    float g[3];
    shader.channelGradient(g, p, nullptr, 3, 0.0f);
    EXPECT_NEAR(g[0], 1.0f, 1e-3f);
    EXPECT_NEAR(g[1], 0.0f, 1e-3f);
    EXPECT_NEAR(g[2], 0.0f, 1e-3f);
  }
  // The nearest sampler differences across the closest cell face: 0.5 * (v(3) - v(2)) at x = 2.45.
  shader.settings.sampler = 0;
  const float p[3] = {2.45f, 2.0f, 2.0f};
  float g[3];
  shader.channelGradient(g, p, nullptr, 3, 0.0f);
  EXPECT_FLOAT_EQ(g[0], 0.5f);
  EXPECT_EQ(g[1], 0.0f);
}

// ---- Displacement.

TEST(Displacement, ForwardVectorSplats) {
  SurfaceShader shader(
      6, [](float x, float, float) { return x; }, 5);
  shader.settings.displacement2D = 2;
  shader.textures[6] = true;
  // A zero map: every cell splats onto itself.
  ASSERT_FALSE(shader.calcDisplacement(6, 1, false));
  EXPECT_TRUE(shader.flags & VS::kDisplacementComputed);
  ASSERT_EQ(shader.displacementVectorsA.count, 6 * 5 * 5);
  EXPECT_EQ(shader.displacementVectorsB.count, 0);
  for (int64_t i = 0; i < shader.displacementVectorsA.count; ++i) {
    const LmUtils::Vector& a = shader.displacementVectorsA[i];
    EXPECT_EQ(a.x, float(i % 6));
    EXPECT_EQ(a.y, float((i / 6) % 5));
    EXPECT_EQ(a.z, float(i / 30));
  }
  // Every splat leaves the grid: hole filling finds nothing and gives each cell its own position.
  shader.textureColour[6][0] = 100.0f;
  ASSERT_FALSE(shader.calcDisplacement(6, 1, false));
  EXPECT_EQ(shader.displacementVectorsA[37].x, float(37 % 6));
  EXPECT_EQ(shader.displacementVectorsA[37].z, float(37 / 30));
  // A shift of 1.25 cells along x: cell x + 1 receives x - 0.25; cell 0 is a hole filled from cell 1, one
  // cell further back.
  shader.textureColour[6][0] = 1.25f;
  ASSERT_FALSE(shader.calcDisplacement(6, 1, false));
  EXPECT_FLOAT_EQ(shader.displacementVectorsA[2].x, 0.75f);
  EXPECT_FLOAT_EQ(shader.displacementVectorsA[0].x, -1.25f);
}

TEST(Displacement, ModesWithoutData) {
  SurfaceShader shader(4, [](float x, float, float) { return x; });
  shader.textures[6] = true;
  shader.settings.displacement2D = 3;
  ASSERT_FALSE(shader.calcDisplacement(6, 1, false));
  EXPECT_TRUE(shader.flags & VS::kDisplacementComputed);
  EXPECT_EQ(shader.displacementVectorsA.count, 0);
  shader.flags &= ~VS::kDisplacementComputed;
  shader.settings.displacement2D = 0;
  ASSERT_FALSE(shader.calcDisplacement(6, 1, false));
  EXPECT_FALSE(shader.flags & VS::kDisplacementComputed);
  EXPECT_EQ(shader.displacementVectorsA.count, 0);
  EXPECT_EQ(shader.displacementVectorsB.count, 0);
  // The set-up's driver sets the flag after the final level, and empties the data without texture 6.
  EXPECT_FALSE(shader.calcDisplacements(false));
  EXPECT_TRUE(shader.flags & VS::kDisplacementComputed);
}

TEST(Displacement, SurfaceBelowTheLevelChangesNothing) {
  // Every value is at most the level (2 equals it): pass 1 finds no inside cell.
  SurfaceShader shader(6, [](float x, float, float) { return x < 3 ? 1.0f : 2.0f; });
  shader.settings.surfaceLevel = 2.0f;
  shader.settings.displacement2D = 1;
  const LmUtils::Vector keep = {7.0f, 8.0f, 9.0f};
  shader.displacementVectorsA.setSize(3, &keep);
  EXPECT_FALSE(shader.calcDisplacement(6, 1, false));
  EXPECT_EQ(shader.displacementVectorsA.count, 3);
  EXPECT_EQ(shader.displacementVectorsA[1].y, 8.0f);
  EXPECT_FALSE(shader.flags & VS::kDisplacementComputed);
}

// v = 10 - x with level 5.5: the surface lies at x = 4.5, cells 4 and 5 cross it with weight 0.5 each.
class PlaneSurface : public ::testing::Test {
 protected:
  PlaneSurface() : shader(16, [](float x, float, float) { return 10.0f - x; }) {
    shader.settings.surfaceLevel = 5.5f;
    shader.settings.displacement2D = 1;
    shader.textures[6] = true;
  }
  SurfaceShader shader;
};

TEST_F(PlaneSurface, SmoothedPositionsAndNormals) {
  ASSERT_FALSE(shader.calcDisplacement(6, 1, false));
  EXPECT_TRUE(shader.flags & VS::kDisplacementComputed);
  ASSERT_EQ(shader.displacementVectorsA.count, 16 * 16 * 16);
  ASSERT_EQ(shader.displacementVectorsB.count, 16 * 16 * 16);
  for (int x = 2; x <= 7; ++x) {
    const int64_t i = x + 16 * (8 + 16 * 8);
    const LmUtils::Vector& a = shader.displacementVectorsA[i];
    const LmUtils::Vector& b = shader.displacementVectorsB[i];
    EXPECT_GE(a.x, 4.0f) << x;
    EXPECT_LE(a.x, 5.0f) << x;
    // The smoothing's transform pair averages each value with its lower neighbour: along y and z, where
    // the surface is uniform, the mean position lies half a cell below the cell.
    EXPECT_NEAR(a.y, 7.5f, 1e-4f);
    EXPECT_NEAR(a.z, 7.5f, 1e-4f);
    EXPECT_NEAR(b.x, 1.0f, 1e-3f) << x;
    EXPECT_NEAR(b.y, 0.0f, 1e-4f) << x;
  }
  // Along x that shift centres the smoothing of cell 5 on the crossing at 4.5, between the two crossing cells
  // of equal weight, and cells 4 and 6 lie symmetrically about it.
  auto ax = [&](int x) { return shader.displacementVectorsA[x + 16 * (8 + 16 * 8)].x; };
  EXPECT_NEAR(ax(5), 4.5f, 2e-3f);
  EXPECT_NEAR(ax(4) + ax(6), 9.0f, 5e-3f);
  // Progress ran through the four quarters of the cell count, the smoothing at N k / 24 + N / 2.
  const int n = 4096;
  EXPECT_EQ(shader.totals, n);
  EXPECT_EQ(shader.updates.front(), 0);
  std::vector<int> smoothing;
  for (int k = 1; k <= 6; ++k) smoothing.push_back(n * k / 24 + n / 2);
  auto at = std::search(shader.updates.begin(), shader.updates.end(), smoothing.begin(), smoothing.end());
  EXPECT_NE(at, shader.updates.end());
  EXPECT_EQ(shader.updates.back(), 3 * n / 4);
}

TEST_F(PlaneSurface, DisplacedSamplesMoveTheSurfaceOutwards) {
  // A grey map of 0.5 with multiplier 3: the surface moves 1.5 cells along its normal (+x).
  shader.textureColour[6][0] = shader.textureColour[6][1] = shader.textureColour[6][2] = 0.5f;
  shader.settings.displacementMultiplier = 3.0f;
  ASSERT_FALSE(shader.calcDisplacements(false));
  ASSERT_TRUE(shader.flags & VS::kDisplacementComputed);
  DisplacementSample d;
  const float p[3] = {5.0f, 8.0f, 8.0f};
  VolumeSample s;
  shader.sample(p, &s, 8, &d, 0.0f, -1);
  EXPECT_NEAR(d.amount, 1.5f, 1e-5f);
  EXPECT_NEAR(d.direction[0], -1.0f, 1e-3f);
  EXPECT_NEAR(d.offset[0], -1.5f, 2e-3f);
  EXPECT_NEAR(s.position[0], 3.5f, 2e-3f);
  EXPECT_NEAR(s.values[3], 6.5f, 2e-3f);
  // The displaced field's gradient still points along -x (the undisplaced one is (-1, 0, 0)).
  float g[3];
  shader.channelGradient(g, p, nullptr, 3, 0.0f);
  EXPECT_NEAR(g[0], -1.0f, 0.02f);
  EXPECT_NEAR(g[1], 0.0f, 0.02f);
  // The isosurface now lies at x = 6.
  const float o[3] = {-2.0f, 8.0f, 8.0f}, dir[3] = {1.0f, 0.0f, 0.0f};
  VolumeRay ray = makeRay(o, dir);
  float normal[3];
  ASSERT_TRUE(shader.intersectIsosurface(ray, normal, 1, 1.0f, 1, true, 0.0f, nullptr));
  EXPECT_NEAR(ray.tMax, 8.0f, 0.05f);
}

TEST_F(PlaneSurface, DataOfAnotherGridSizeIsNotRead) {
  // A level that finds no surface keeps the arrays of an earlier, larger frame; the sampling must not index
  // them with this grid's cells and falls back to the gradient of the surface channel.
  const LmUtils::Vector far = {1e6f, 1e6f, 1e6f};
  shader.displacementVectorsA.setSize(20, &far);
  shader.displacementVectorsB.setSize(20, &far);
  shader.flags |= VS::kDisplacementComputed;
  shader.textureColour[6][0] = shader.textureColour[6][1] = shader.textureColour[6][2] = 1.0f;
  DisplacementSample d;
  const float p[3] = {8.0f, 8.0f, 8.0f};
  VolumeSample s;
  shader.sample(p, &s, 8, &d, 0.0f, -1);
  EXPECT_FLOAT_EQ(d.base[0], 8.0f);
  EXPECT_NEAR(d.direction[0], -1.0f, 1e-6f);
  EXPECT_NEAR(d.amount, 1.0f, 1e-6f);
  float g[3];
  shader.channelGradient(g, p, nullptr, 3, 0.0f);
  EXPECT_TRUE(std::isfinite(g[0]));
}

TEST_F(PlaneSurface, CancelStopsTheLevel) {
  shader.stopAt = 2;
  EXPECT_TRUE(shader.calcDisplacement(6, 1, false));
  EXPECT_FALSE(shader.flags & VS::kDisplacementComputed);
  EXPECT_EQ(shader.ends, 1);
  EXPECT_TRUE(shader.calcDisplacements(false));
}

TEST(Displacement, BackwardVectorBakeShiftsTheChannels) {
  SurfaceShader shader(6, [](float x, float y, float) { return 10.0f * x + y; });
  shader.settings.displacement2D = 3;
  shader.textures[4] = true;
  shader.textureColour[4][0] = 1.0f;
  shader.settings.displacementMultiplier = 1.0f;
  ASSERT_FALSE(shader.calcDisplacement(4, 0, false));
  EXPECT_FALSE(shader.flags & VS::kDisplacementComputed);
  ASSERT_TRUE(shader.channels[3].allocated);
  const float* v = shader.channels[3].getDenseData();
  // Each cell took the value one cell below it along x; cell 0 clamps to itself.
  EXPECT_FLOAT_EQ(v[3 + 6 * 2], 10.0f * 2 + 2);
  EXPECT_FLOAT_EQ(v[0 + 6 * 4], 4.0f);
  EXPECT_TRUE(shader.channels[0].allocated);
  EXPECT_EQ(shader.channelFrames[3], nullptr);
}

}  // namespace

namespace {

class NoTables : public KestrixVolumeRenderLUTholder {
 public:
  void buildEmissionTablesAt(double) override {}
  void buildDiffuseColorTableAt(double) override {}
  void buildTransparencyTableAt(double) override {}
};

TEST(Displacement, SetUpRunsTheLevelsWhenDisplacementIsOn) {
  NoTables holder;
  holder.setGrid(8, 8, 8, 1.0f, 2);
  ShadingTest::MapParams params;
  params.set("displacement", 1).set("displmul", 2.0).set("displ2d", 3).set("rendstep", 80);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  TestShader shader;
  shader.textures[6] = true;
  ASSERT_EQ(setupVolumeShader(holder, params, shader, nullptr, identity, 0.0, false, false, false), 0);
  EXPECT_TRUE(shader.flags & VS::kDisplacementComputed);
  EXPECT_EQ(shader.settings.displacement2D, 3);
  ASSERT_EQ(setupVolumeShader(holder, params, shader, nullptr, identity, 0.0, true, false, false), 0);
  EXPECT_FALSE(shader.flags & VS::kDisplacementComputed);
  params.set("displmul", 0.0);
  ASSERT_EQ(setupVolumeShader(holder, params, shader, nullptr, identity, 0.0, false, false, false), 0);
  EXPECT_FALSE(shader.flags & VS::kDisplacementComputed);
}

}  // namespace
