#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kyxutils/KyxKDTree.h"
#include "shading/RaySegmentBuilder.h"
#include "shading/Transform12.h"
#include "shading/VolumeShade.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

using ShadingTest::ImageRender;
using ShadingTest::LightIlluminator;
using ShadingTest::PinholeCamera;
using ShadingTest::TestShader;
using VS = VolumeShader;

// A box of nx x ny x nz cells holding a constant smoke value, placed in the world by a translation; it
// absorbs with `sigma` per unit, scatters its simple colour and emits nothing.
struct SmokeBox {
  SmokeBox(int nx, int ny, int nz, float sigma, const float offset[3] = nullptr, float value = 1.0f) {
    const int box[6] = {0, 0, 0, nx, ny, nz};
    shader.setGridBox(box);
    smoke.allocate(box, GridChannelProxy<float>::kIdentity);
    for (int64_t i = 0; i < smoke.getVoxelCount(); ++i) smoke.getDenseData()[i] = value;
    shader.bindChannel(nullptr, 2, smoke);
    // World to grid: minus the offset.
    float tm[12];
    Transform12::identity(tm);
    if (offset)
      for (int c = 0; c < 3; ++c) tm[9 + c] = -offset[c];
    shader.setTransforms(tm, tm, tm);
    shader.flags = VS::kGridBoxSet | VS::kStepColorHook | VS::kDiffuse;
    shader.settings.smokeExtinction = sigma;
    shader.settings.sampler = 1;
  }
  TestShader shader;
  GridChannelProxy<float> smoke;
};

// A constant light of every point, for any diffuse colour.
class ConstantIlluminator : public VS::Illuminator {
 public:
  void illuminate(float out[4], const float*, const float diffuse[4], VS::LightSampleTable*, int) override {
    ++calls;
    for (int c = 0; c < 3; ++c) out[c] = light[c] * diffuse[c];
    out[3] = out[2];
  }
  float light[3] = {0.5f, 0.25f, 2.0f};
  int calls = 0;
};

TEST(Shade, UniformSmokeTransmittanceAlongARay) {
  const float sigma = -0.2f;
  SmokeBox box(10, 10, 10, sigma);
  VolumeShader* list[1] = {&box.shader};
  LightIlluminator il;
  const float P0[3] = {-5.0f, 5.0f, 5.0f}, P1[3] = {15.0f, 5.0f, 5.0f};
  float t[3], o[3];
  // A shadow ray steps 2 cells: five steps over the 10 cells.
  EXPECT_EQ(Shade(nullptr, P0, P1, nullptr, t, o, &il, 0.0f, list, 1, false, 1.0f, 0), 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(t[c], std::exp(sigma * 5 * 2.0f), 1e-3f * std::exp(sigma * 10.0f));
    EXPECT_NEAR(o[c], 1.0f - t[c], 1e-6f);
  }
  // A camera ray steps 0.8 cells: twelve whole steps fit, the partial last one is not sampled without jitter.
  float colour[3] = {1.0f, 1.0f, 1.0f};
  il.rayFlags = 0;
  EXPECT_EQ(Shade(nullptr, P0, P1, colour, t, o, &il, 0.0f, list, 1, false, 1.0f, 0), 1);
  const float expected = std::exp(sigma * 12 * 0.8f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(t[c], expected, 1e-3f * expected);
    // Unlit smoke: only the background shows, attenuated.
    EXPECT_NEAR(colour[c], expected, 1e-3f * expected);
  }
  // A ray that misses the box leaves the colour alone.
  const float Q0[3] = {-5.0f, 50.0f, 5.0f}, Q1[3] = {15.0f, 50.0f, 5.0f};
  colour[0] = 0.3f;
  EXPECT_EQ(Shade(nullptr, Q0, Q1, colour, t, o, &il, 0.0f, list, 1, false, 1.0f, 0), 0);
  EXPECT_EQ(colour[0], 0.3f);
  EXPECT_EQ(t[0], 1.0f);
}

// Scattering shadows: a channel whose diffuse colour is 1 falls off as 1 / (D + 1), one whose colour is 0 as
// the plain e^-D, D the optical depth summed over the steps.
TEST(Shade, ScatteringShadowEstimate) {
  SmokeBox box(10, 10, 10, -0.2f);
  box.shader.settings.scatterMode = 3;
  box.shader.settings.simpleColor[0] = 1.0f;
  VolumeShader* list[1] = {&box.shader};
  LightIlluminator il;
  const float P0[3] = {-5.0f, 5.0f, 5.0f}, P1[3] = {15.0f, 5.0f, 5.0f};
  float t[3], o[3];
  ASSERT_EQ(Shade(nullptr, P0, P1, nullptr, t, o, &il, 0.0f, list, 1, false, 1.0f, 0), 1);
  const float depth = 5.0f * (1.0f - std::exp(-0.2f * 2.0f));
  EXPECT_NEAR(t[0], 1.0f / (depth + 1.0f), 1e-3f);
  EXPECT_NEAR(t[1], std::exp(-depth), 1e-3f);
  // Half the shadow strength halves every step's opacity.
  box.shader.settings.scatterMode = 0;
  box.shader.settings.shadowStrength = 0.5f;
  Shade(nullptr, P0, P1, nullptr, t, o, &il, 0.0f, list, 1, false, 1.0f, 0);
  EXPECT_NEAR(t[2], std::pow(1.0f - 0.5f * (1.0f - std::exp(-0.4f)), 5.0f), 1e-3f);
}

// With a constant light the cached and the direct lighting of a ray agree, and so do the diffuse and emission
// elements the march leaves.
TEST(Shade, LightCacheAndDirectLightingAgree) {
  SmokeBox box(10, 10, 10, -0.2f);
  box.shader.flags |= VS::kPlainVolumetric;
  box.shader.settings.simpleColor[0] = 0.5f;
  box.shader.settings.simpleColor[1] = 0.7f;
  box.shader.settings.simpleColor[2] = 0.9f;
  const int size[3] = {10, 10, 10};
  ASSERT_TRUE(box.shader.lightCache->allocateGridLightCache(size));
  VolumeShader* list[1] = {&box.shader};
  const float P0[3] = {-5.0f, 4.3f, 5.6f}, P1[3] = {15.0f, 5.2f, 4.9f};
  float colour[2][3] = {}, element8[2][3] = {}, t[3], o[3];
  for (int cached = 0; cached < 2; ++cached) {
    ConstantIlluminator il;
    il.elementMask = 1u << 8;
    if (cached)
      box.shader.flags |= VS::kLightCache;
    else
      box.shader.flags &= ~VS::kLightCache;
    Shade(nullptr, P0, P1, colour[cached], t, o, &il, 0.0f, list, 1, false, 1.0f, 0);
    for (int c = 0; c < 3; ++c) element8[cached][c] = il.elements[8][c];
    EXPECT_GT(il.calls, 0);
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(colour[0][c], 0.0f);
    EXPECT_NEAR(colour[1][c], colour[0][c], 1e-5f);
    EXPECT_NEAR(element8[1][c], element8[0][c], 1e-6f);
    EXPECT_GT(element8[0][c], 0.0f);
  }
  // The diffuse element is the opacity-weighted diffuse colour: its channels keep the colour's ratios.
  EXPECT_NEAR(element8[0][0] / element8[0][2], 0.5f / 0.9f, 1e-5f);
}

// A step length of 0 makes no progress: the step gives up after its bound instead of hanging the thread.
TEST(Shade, ZeroStepLengthEnds) {
  SmokeBox box(4, 4, 4, -1e-3f);
  box.shader.settings.renderStep = 0.0f;
  box.shader.settings.shadowStep = 0.0f;
  VolumeShader* list[1] = {&box.shader};
  LightIlluminator il;
  const float P0[3] = {-1.0f, 2.0f, 2.0f}, P1[3] = {5.0f, 2.0f, 2.0f};
  float colour[3] = {1.0f, 1.0f, 1.0f}, t[3], o[3];
  EXPECT_EQ(Shade(nullptr, P0, P1, colour, t, o, &il, 0.0f, list, 1, false, 1.0f, 0), 1);
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_EQ(Shade(nullptr, P0, P1, nullptr, t, o, &il, 0.0f, list, 1, false, 1.0f, 0), 1);
  EXPECT_EQ(t[0], 1.0f);
}

TEST(Shade, DenseSmokeStopsTheRay) {
  SmokeBox box(10, 10, 10, -2.0f);
  VolumeShader* list[1] = {&box.shader};
  LightIlluminator il;
  const float P0[3] = {-5.0f, 5.0f, 5.0f}, P1[3] = {15.0f, 5.0f, 5.0f};
  float colour[3] = {1.0f, 1.0f, 1.0f}, t[3], o[3];
  Shade(nullptr, P0, P1, colour, t, o, &il, 0.0f, list, 1, false, 1.0f, 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(t[c], 0.0f);
    EXPECT_EQ(o[c], 1.0f);
    EXPECT_EQ(colour[c], 0.0f);
  }
}

TEST(GridLightCache, InterpolatesTheLightAndComputesEachCornerOnce) {
  TestShader shader;
  const int box[6] = {0, 0, 0, 4, 4, 4};
  shader.setGridBox(box);
  ASSERT_NE(shader.lightCache, nullptr);
  const int size[3] = {4, 4, 4};
  ASSERT_TRUE(shader.lightCache->allocateGridLightCache(size));
  ConstantIlluminator il;
  il.sampleCounter = 17;
  il.rayFlags = 0x8;
  float L[4];
  struct Probe {
    float p[3];
    int newCorners;
  };
  const Probe probes[] = {
      {{1.5f, 1.5f, 1.5f}, 8}, {{1.2f, 1.7f, 1.1f}, 0},
      {{2.5f, 1.5f, 1.5f}, 4}, {{3.5f, 3.5f, 3.5f}, 1},  // the last layer on every axis: the base cell alone
      {{3.0f, 1.0f, 1.0f}, 0},  // the last x layer: only lower-x corners, all computed
  };
  for (const Probe& probe : probes) {
    const int before = il.calls;
    shader.lightCache->getGridLight(L, shader, probe.p, il);
    EXPECT_EQ(il.calls - before, probe.newCorners) << probe.p[0] << " " << probe.p[1] << " " << probe.p[2];
    EXPECT_NEAR(L[0], 0.5f, 1e-6f);
    EXPECT_NEAR(L[1], 0.25f, 1e-6f);
    EXPECT_NEAR(L[2], 2.0f, 1e-6f);
    EXPECT_EQ(L[3], L[2]);
  }
  EXPECT_EQ(il.sampleCounter, 17);
  EXPECT_EQ(il.rayFlags, 0x8u);

  // Sizing again with the same extents keeps the entries; clearing forgets them.
  ASSERT_TRUE(shader.lightCache->allocateGridLightCache(size));
  const float p[3] = {1.5f, 1.5f, 1.5f};
  int before = il.calls;
  shader.lightCache->getGridLight(L, shader, p, il);
  EXPECT_EQ(il.calls, before);
  shader.lightCache->clearGridLightCache();
  shader.lightCache->getGridLight(L, shader, p, il);
  EXPECT_EQ(il.calls - before, 8);

  // A light above 1e20 is never stored: every lookup asks again at its own point.
  il.light[0] = 1e21f;
  shader.lightCache->clearGridLightCache();
  before = il.calls;
  shader.lightCache->getGridLight(L, shader, p, il);
  shader.lightCache->getGridLight(L, shader, p, il);
  EXPECT_EQ(il.calls - before, 4);
  EXPECT_EQ(L[0], 1e21f);
}

// Every frame sets the box again and gets an empty cache, whatever the previous frame's cache held.
TEST(GridLightCache, EachBoxStartsWithAnEmptyCache) {
  TestShader shader;
  struct Case {
    int box[6];
    int64_t cells;
  };
  // The same extents (its storage may be kept), then others, then the first again.
  const Case cases[] = {{{0, 0, 0, 3, 4, 5}, 60},
                        {{2, 1, 7, 5, 5, 12}, 60},
                        {{0, 0, 0, 4, 4, 4}, 64},
                        {{0, 0, 0, 3, 4, 5}, 60}};
  for (const Case& c : cases) {
    shader.setGridBox(c.box);
    auto* cache = dynamic_cast<VS::KyxGridLightCacheBasic*>(shader.lightCache);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->entries.count, 0);
    const int size[3] = {c.box[3] - c.box[0], c.box[4] - c.box[1], c.box[5] - c.box[2]};
    ASSERT_TRUE(cache->allocateGridLightCache(size));
    ASSERT_EQ(cache->entries.count, c.cells);
    EXPECT_EQ(cache->entries.capacity, c.cells);
    for (int64_t i = 0; i < c.cells; ++i) {
      const LmUtils::Color& e = cache->entries[i];
      ASSERT_TRUE(e.r == -1.0f && e.g == -1.0f && e.b == -1.0f) << "entry " << i;
    }
    // Every cell computed, for the next box to forget.
    for (int64_t i = 0; i < c.cells; ++i) cache->entries[i] = {0.5f, 0.25f, 2.0f};
  }
}

TEST(GridLightCache, SizedExactly) {
  VS::KyxGridLightCacheBasic cache;
  const int size[3] = {100, 200, 300};
  ASSERT_TRUE(cache.allocateGridLightCache(size));
  EXPECT_EQ(cache.entries.count, 6000000);
  EXPECT_EQ(cache.entries.capacity, 6000000);
  // Large enough that the marking is shared out over jobs: no entry between their ranges is missed.
  auto countMarked = [&](int64_t from, int64_t to) {
    int64_t n = 0;
    for (int64_t i = from; i < to; ++i) {
      const LmUtils::Color& e = cache.entries[i];
      n += e.r == -1.0f && e.g == -1.0f && e.b == -1.0f;
    }
    return n;
  };
  EXPECT_EQ(countMarked(0, 6000000), 6000000);

  // Growing keeps the computed entries and marks only the new ones; clearing marks every one.
  for (int64_t i = 0; i < 6000000; ++i) cache.entries[i] = {0.5f, 0.25f, 2.0f};
  const int grown[3] = {100, 200, 301};
  ASSERT_TRUE(cache.allocateGridLightCache(grown));
  EXPECT_EQ(cache.entries.count, 6020000);
  EXPECT_EQ(countMarked(0, 6000000), 0);
  EXPECT_EQ(countMarked(6000000, 6020000), 20000);
  cache.clearGridLightCache();
  EXPECT_EQ(countMarked(0, 6020000), 6020000);
}

// Two overlapping smoke boxes of different colours, lit by one directional light.
TEST(Shade, OverlappingVolumesDoNotDependOnTheShaderOrder) {
  const float offset[3] = {4.0f, 1.0f, 0.5f};
  SmokeBox a(10, 10, 10, -0.1f), b(10, 10, 10, -0.3f, offset);
  a.shader.flags |= VS::kPlainVolumetric;
  b.shader.flags |= VS::kPlainVolumetric;
  const float ca[3] = {1.0f, 0.2f, 0.1f}, cb[3] = {0.1f, 0.3f, 1.0f};
  for (int c = 0; c < 3; ++c) {
    a.shader.settings.simpleColor[c] = ca[c];
    b.shader.settings.simpleColor[c] = cb[c];
  }
  LightIlluminator il;
  il.lights.push_back({true, {0.0f, 0.0f, -1.0f}, {1.0f, 1.0f, 1.0f}});
  const float P0[3] = {-5.0f, 5.3f, 5.2f}, P1[3] = {25.0f, 5.6f, 5.1f};
  float c1[3] = {0.0f, 0.0f, 0.0f}, c2[3] = {0.0f, 0.0f, 0.0f}, t[3], o[3];
  VolumeShader* ab[2] = {&a.shader, &b.shader};
  VolumeShader* ba[2] = {&b.shader, &a.shader};
  EXPECT_EQ(Shade(nullptr, P0, P1, c1, t, o, &il, 0.0f, ab, 2, false, 1.0f, 0), 2);
  EXPECT_EQ(Shade(nullptr, P0, P1, c2, t, o, &il, 0.0f, ba, 2, false, 1.0f, 0), 2);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(c1[c], 0.0f);
    EXPECT_FLOAT_EQ(c1[c], c2[c]);
  }
  // The red box lies in front: the composite leans to red.
  EXPECT_GT(c1[0], c1[2] * 0.5f);
}

// Records the transmittance of the chosen channel at every scattering event.
class EventIlluminator : public ConstantIlluminator {
 public:
  float nextRandom(int) override { return 0.5f; }
  void stepWeight(const float*) override { events.push_back(transmittance[0]); }
  std::vector<float> events;
};

TEST(Shade, ProbabilisticEventsAtStratifiedThresholds) {
  const float sigma = -0.2f, step = 0.8f;
  SmokeBox box(20, 4, 4, sigma);
  VolumeShader* list[1] = {&box.shader};
  EventIlluminator il;
  const float P0[3] = {-1.0f, 2.0f, 2.0f}, P1[3] = {30.0f, 2.0f, 2.0f};
  float colour[3] = {0.0f, 0.0f, 0.0f}, t[3], o[3];
  Shade(nullptr, P0, P1, colour, t, o, &il, 0.0f, list, 1, false, 1.0f, 4);
  ASSERT_EQ(il.events.size(), 4u);
  const float thresholds[4] = {0.875f, 0.625f, 0.375f, 0.125f};
  // Each event lies at the first step whose transmittance reaches its threshold.
  const float perStep = std::exp(sigma * step);
  for (int k = 0; k < 4; ++k) {
    EXPECT_LE(il.events[size_t(k)], thresholds[k]);
    EXPECT_GT(il.events[size_t(k)] / perStep, thresholds[k] * 0.999f);
  }
  // All samples taken: the ray is opaque in the estimate.
  EXPECT_FLOAT_EQ(o[0], 1.0f);
}

// Triangles for a ray query; a triangle hit against its normal (front face) is an entering hit.
class TriangleTree : public KYXUtils::KyxKDTree {
 public:
  explicit TriangleTree(std::vector<std::array<LmUtils::Vector, 3>> tris) : triangles(std::move(tris)) {
    build(int(triangles.size()), false, false, false);
  }
  void getObjectBox(int i, LmUtils::Box& out) override {
    out.pmin = out.pmax = triangles[size_t(i)][0];
    for (const LmUtils::Vector& v : triangles[size_t(i)]) {
      out.pmin = {std::min(out.pmin.x, v.x), std::min(out.pmin.y, v.y), std::min(out.pmin.z, v.z)};
      out.pmax = {std::max(out.pmax.x, v.x), std::max(out.pmax.y, v.y), std::max(out.pmax.z, v.z)};
    }
  }
  int intersectObject(int i, Ray& ray, float) override {
    const auto& t = triangles[size_t(i)];
    const float e1[3] = {t[1].x - t[0].x, t[1].y - t[0].y, t[1].z - t[0].z};
    const float e2[3] = {t[2].x - t[0].x, t[2].y - t[0].y, t[2].z - t[0].z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                        d[0] * e2[1] - d[1] * e2[0]};
    const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-12f) return 0;
    const float s[3] = {ray.origin.x - t[0].x, ray.origin.y - t[0].y, ray.origin.z - t[0].z};
    const float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    if (u < 0.0f || u > 1.0f) return 0;
    const float q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                        s[0] * e1[1] - s[1] * e1[0]};
    const float v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (v < 0.0f || u + v > 1.0f) return 0;
    const float h = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (h < ray.tmin || h > ray.tmax) return 0;
    ray.tmax = h;
    // det > 0: the ray meets the side the normal (e1 x e2) faces away from, so it enters.
    return det > 0.0f ? 1 : 2;
  }
  std::vector<std::array<LmUtils::Vector, 3>> triangles;
};

// A square at x facing -x (entering along +x) or +x (leaving).
void addWall(std::vector<std::array<LmUtils::Vector, 3>>& tris, float x, bool facesMinusX) {
  LmUtils::Vector a = {x, -1, -1}, b = {x, 20, -1}, c = {x, 20, 20}, d = {x, -1, 20};
  if (facesMinusX) {
    tris.push_back({a, c, b});
    tris.push_back({a, d, c});
  } else {
    tris.push_back({a, b, c});
    tris.push_back({a, c, d});
  }
}

int countSegments(VolumeShader& shader, const float* P0, const float* P1, RaySegment** head = nullptr) {
  LightIlluminator il;
  FramePool<RaySegment> pool;
  RaySegmentBuilder b;
  b.isColorRay = true;
  b.illuminator = &il;
  b.pool = &pool;
  VolumeShader* list[1] = {&shader};
  buildSegments(b, list, 1, P0, P1, 0.0f);
  if (head) *head = nullptr;
  return b.segmentCount;
}

TEST(RaySegments, RenderCutMeshCrossedTwiceMakesTwoSegments) {
  SmokeBox box(10, 10, 10, -0.2f);
  std::vector<std::array<LmUtils::Vector, 3>> tris;
  addWall(tris, 2.0f, true);
  addWall(tris, 4.0f, false);
  addWall(tris, 6.0f, true);
  addWall(tris, 8.0f, false);
  TriangleTree tree(tris);
  box.shader.cutGeometry = &tree;
  const float id[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  box.shader.setCutTransforms(id, id);
  const float P0[3] = {-5.0f, 5.0f, 5.0f}, P1[3] = {15.0f, 5.0f, 5.0f};

  LightIlluminator il;
  FramePool<RaySegment> pool;
  RaySegmentBuilder b;
  b.isColorRay = true;
  b.illuminator = &il;
  b.pool = &pool;
  VolumeShader* list[1] = {&box.shader};
  EXPECT_FALSE(buildSegments(b, list, 1, P0, P1, 0.0f));
  ASSERT_EQ(b.segmentCount, 2);
  EXPECT_NEAR(b.head->position, 7.0f, 1e-5f);
  EXPECT_NEAR(b.head->end, 9.0f, 1e-5f);
  EXPECT_NEAR(b.head->next->position, 11.0f, 1e-5f);
  EXPECT_NEAR(b.head->next->end, 13.0f, 1e-5f);

  // Inverted: the three stretches outside the geometry.
  box.shader.flags |= VS::kInvertedCut;
  EXPECT_EQ(countSegments(box.shader, P0, P1), 3);
  // A ray that never meets the geometry: nothing, or the whole box when inverted.
  const float Q0[3] = {5.0f, -5.0f, 5.0f}, Q1[3] = {5.0f, 15.0f, 5.0f};
  const float R0[3] = {2.5f, -5.0f, 5.0f}, R1[3] = {2.5f, 15.0f, 5.0f};
  EXPECT_EQ(countSegments(box.shader, R0, R1), 1);
  box.shader.flags &= ~VS::kInvertedCut;
  EXPECT_EQ(countSegments(box.shader, Q0, Q1), 0);
}

TEST(RaySegments, OrderAndVisibility) {
  const float offset[3] = {3.0f, 0.0f, 0.0f};
  SmokeBox a(10, 10, 10, -0.2f), b(10, 10, 10, -0.2f, offset);
  const float P0[3] = {-5.0f, 5.0f, 5.0f}, P1[3] = {25.0f, 5.0f, 5.0f};
  LightIlluminator il;
  // Colour rays: ordered by entry whatever the list order; shadow rays: reverse order of making.
  for (bool colour : {true, false}) {
    FramePool<RaySegment> pool;
    RaySegmentBuilder builder;
    builder.isColorRay = colour;
    builder.illuminator = &il;
    builder.pool = &pool;
    VolumeShader* list[2] = {&b.shader, &a.shader};
    EXPECT_FALSE(buildSegments(builder, list, 2, P0, P1, 0.0f));
    ASSERT_EQ(builder.segmentCount, 2);
    EXPECT_EQ(builder.head->shader, &a.shader);
    EXPECT_NEAR(builder.maxEnd, 18.0f, 1e-5f);
  }
  // A shader that casts no shadow is seen by colour rays only; an excluded shader by none.
  a.shader.shadeMask |= 4;
  VolumeShader* one[1] = {&a.shader};
  float t[3], o[3], c[3] = {0, 0, 0};
  EXPECT_EQ(Shade(nullptr, P0, P1, nullptr, t, o, &il, 0.0f, one, 1, false, 1.0f, 0), 0);
  EXPECT_EQ(Shade(nullptr, P0, P1, c, t, o, &il, 0.0f, one, 1, false, 1.0f, 0), 1);
  il.exclusionMask = 4;
  EXPECT_EQ(Shade(nullptr, P0, P1, c, t, o, &il, 0.0f, one, 1, false, 1.0f, 0), 0);
  // A ray grazing the box face makes nothing; a degenerate ray neither.
  il.exclusionMask = 0;
  const float G0[3] = {-5.0f, 10.0f, 5.0f}, G1[3] = {25.0f, 10.0f, 5.0f};
  EXPECT_EQ(countSegments(b.shader, G0, G1), 0);
  EXPECT_EQ(countSegments(b.shader, P0, P0), 0);
}

TEST(FramePool, HoldsSixteenInPlaceAndChainsMore) {
  FramePool<RaySegment> pool;
  std::vector<RaySegment*> taken;
  for (int i = 0; i < 40; ++i) {
    RaySegment* s = pool.take(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->shader, nullptr);
    s->position = float(i);
    taken.push_back(s);
  }
  RaySegment* many = pool.take(100);
  ASSERT_NE(many, nullptr);
  many[99].position = 1.0f;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(taken[size_t(i)]->position, float(i));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(taken[20]) % 16, 0u);
  pool.release();
}

// A lit, self-shadowed smoke box with the light cache, rendered on one and on eight jobs.
TEST(Shade, ImageDoesNotDependOnTheNumberOfRenderThreads) {
  SmokeBox box(16, 16, 16, -0.3f);
  // Denser towards the centre, so that shadows and the cache matter.
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float d = std::sqrt(float((x - 8) * (x - 8) + (y - 8) * (y - 8) + (z - 8) * (z - 8)));
        box.smoke.getDenseData()[(z * 16 + y) * 16 + x] = std::max(0.0f, 1.0f - d / 8.0f);
      }
  box.shader.flags |= VS::kPlainVolumetric | VS::kLightCache | VS::kJitter;
  box.shader.settings.simpleColor[0] = box.shader.settings.simpleColor[1] =
      box.shader.settings.simpleColor[2] = 0.8f;
  const int size[3] = {16, 16, 16};
  ASSERT_TRUE(box.shader.lightCache->allocateGridLightCache(size));
  const PinholeCamera camera = {
      {8.0f, -30.0f, 8.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.35f};
  ImageRender render({&box.shader}, {{false, {30.0f, 0.0f, 40.0f}, {1.0f, 0.9f, 0.8f}}}, camera, 24, 24);
  render.render(1, true);
  const std::vector<float> single = render.image;
  const int64_t singleCalls = render.illuminateCalls.load();
  box.shader.lightCache->clearGridLightCache();
  render.render(8, true);
  EXPECT_EQ(render.image, single);
  float sum = 0.0f;
  for (float v : single) sum += v;
  EXPECT_GT(sum, 0.0f);
  // Every lit sample reads the cache: at most one light query per grid corner and thread.
  EXPECT_LE(singleCalls, 17 * 17 * 17);
}

}  // namespace
