#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "lmutils/base/ProgressCallback.h"
#include "shading/ParticleShader.h"
#include "tests/kyxutils/LogTestSupport.h"
#include "tests/shading/ParticleDoubles.h"

using ShadingTest::ArrayParticleReader;
using ShadingTest::GatherShader;
using ShadingTest::ParticleSet;

namespace {

// n particles on a jittered lattice with sizes, velocities and ids that do not follow the index.
ParticleSet latticeSet(int n) {
  ParticleSet s;
  uint32_t r = 12345;
  auto next = [&r] {
    r = r * 1103515245u + 12345u;
    return float(r >> 8) / 16777216.0f;
  };
  for (int i = 0; i < n; ++i) {
    s.positions.insert(s.positions.end(), {float(i % 37) + next(), float((i / 37) % 41) + next(), float(i / 1517)});
    s.velocities.insert(s.velocities.end(), {next() - 0.5f, next() - 0.5f, 2.0f * next()});
    s.sizes.push_back(0.1f + next());
    s.ages.push_back(10.0f * next());
    s.ids.push_back(int64_t(i) * 7919 + 3);
  }
  return s;
}

struct Gathered {
  std::vector<float> prt;  // position, radius, radiusSq, variedRadius per sphere
  std::vector<float> pts;  // position, size per point
  std::vector<float> vel;
};

Gathered snapshot(const ParticleShaderCommon& c) {
  Gathered g;
  for (const auto& p : c.prts)
    g.prt.insert(g.prt.end(), {p.position[0], p.position[1], p.position[2], p.radius, p.radiusSq, p.variedRadius});
  for (const auto& p : c.points) g.pts.insert(g.pts.end(), {p.position[0], p.position[1], p.position[2], p.size});
  for (const auto& v : c.velocities) g.vel.insert(g.vel.end(), {v.x, v.y, v.z});
  return g;
}

}  // namespace

TEST(ParticleShader, ConstructedWithItsDefaults) {
  GatherShader s;
  EXPECT_EQ(s.renderMode, ParticleShaderCommon::kPoints);
  EXPECT_NE(s.flags & VolumeShader::kIdentityTransforms, 0u);
  EXPECT_EQ(s.lcPointUsed, 1024);
  EXPECT_FLOAT_EQ(s.ri, 2.0f);
  EXPECT_FLOAT_EQ(s.minw, 0.01f);
  EXPECT_EQ(s.cntmulIncNbrs, 6);
  EXPECT_EQ(s.fogTransforms.scale, 1.0f);
  s.setPtAlpha(1.5f);
  s.setPtSize(-2.0f);
  EXPECT_EQ(s.ptAlpha, 1.0f);
  EXPECT_EQ(s.ptSize, 0.0f);
}

TEST(ParticleShader, TransformSetRelatesTmToItsReference) {
  ParticleTransformSet t;
  // tm scales by 6 and moves by (1, 2, 3); the reference scales by 2 and moves by (1, 0, 0).
  const float tm[12] = {6, 0, 0, 0, 6, 0, 0, 0, 6, 1, 2, 3};
  const float ref[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0};
  EXPECT_FLOAT_EQ(t.set(tm, ref), 3.0f);
  // rel = tm after the inverse of ref: p -> ((p - (1, 0, 0)) / 2) * 6 + (1, 2, 3).
  EXPECT_FLOAT_EQ(t.rel[0], 3.0f);
  EXPECT_FLOAT_EQ(t.rel[9], -2.0f);
  EXPECT_FLOAT_EQ(t.rel[10], 2.0f);
  EXPECT_FLOAT_EQ(t.relInverse[0], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(t.tmInverse[9], -1.0f / 6.0f);
  EXPECT_FLOAT_EQ(t.refInverse[9], -0.5f);
}

TEST(ParticleShader, DestroyedUnpreparedLogsEveryCounterAllBitsSet) {
  const size_t mark = KyxTest::logMark();
  { GatherShader s; }
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("steps:4294967295/4294967295 collected prt:4294967295/4294967295 "
                     "cycles:4294967295/4294967295"),
            std::string::npos)
      << log;
}

TEST(ParticleShader, RenderDataByMode) {
  ParticleSet set = latticeSet(5);
  auto sys = ShadingTest::makeFramePartSys(set);
  ArrayParticleReader reader(sys.get());
  GatherShader s;
  s.renderMode = ParticleShaderCommon::kPoints;
  ASSERT_TRUE(s.prepareFrame(reader, 5, 1));
  EXPECT_EQ(s.getCount(), 5);
  EXPECT_TRUE(s.hasChannel("radii"));
  EXPECT_FALSE(s.hasChannel("velocities"));  // motion blur off and no velocity asked for
  EXPECT_FALSE(s.hasChannel("colours"));
  std::vector<float> radii(5), pos(15);
  ASSERT_EQ(s.getChannel("radii", radii.data()), 1);
  ASSERT_EQ(s.getChannel("positions", pos.data()), 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(radii[size_t(i)], set.sizes[size_t(i)]);
    EXPECT_EQ(pos[size_t(i) * 3 + 1], set.positions[size_t(i) * 3 + 1]);
  }
  EXPECT_EQ(s.getChannel("colours", radii.data()), 0);

  s.renderMode = ParticleShaderCommon::kFog;
  EXPECT_EQ(s.getCount(), 0);
  EXPECT_FALSE(s.hasChannel("positions"));
  EXPECT_EQ(s.getChannel("positions", pos.data()), 0);
  EXPECT_EQ(s.getChannel("radii", radii.data()), 0);
}

TEST(ParticleShader, PrtCopiesAreDeep) {
  ParticleShaderCommon::PRT a;
  a.radius = 2.0f;
  ASSERT_TRUE(a.reserveSamples(3));
  EXPECT_EQ(a.lightSamples.capacity, 100);  // 3 + 100 - 3
  a.lightSamples.count = 3;
  a.lightSamples.entries[2].colour = {1.0f, 2.0f, 3.0f};
  ParticleShaderCommon::PRT b = a;
  ASSERT_NE(b.lightSamples.entries, a.lightSamples.entries);
  EXPECT_EQ(b.lightSamples.count, 3);
  EXPECT_EQ(b.lightSamples.entries[2].colour.g, 2.0f);
  EXPECT_EQ(b.radius, 2.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Gathering

TEST(ParticleGather, HashAndRandom) {
  // x = 0 mixes to 0: 0 * 1103515245 - 865315532 wraps to 2^32 - 865315532.
  EXPECT_EQ(particleHash(0), 3429651764u);
  // x = 1 mixes to ((1 ^ 8) << 10) ^ 1 = 9217.
  EXPECT_EQ(particleHash(1), uint32_t(9217u * 1103515245u - 865315532u));
  EXPECT_EQ(particleRandom(0xFFFFFFFFu), 1.0);
  EXPECT_EQ(particleRandom(0), 0.0);
}

TEST(ParticleGather, OneAndSixteenJobsGiveIdenticalArrays) {
  const int n = 20000;
  ParticleSet set = latticeSet(n);
  auto sys = ShadingTest::makeFramePartSys(set);
  struct Case {
    int mode;
    bool motionBlur;
  };
  for (Case c : {Case{ParticleShaderCommon::kCellular, true}, Case{ParticleShaderCommon::kPoints, true},
                 Case{ParticleShaderCommon::kBubbles, false}}) {
    SCOPED_TRACE(c.mode);
    Gathered result[2];
    for (int run = 0; run < 2; ++run) {
      ArrayParticleReader reader(sys.get());
      GatherShader s;
      s.renderMode = c.mode;
      s.settings.motionBlurOn = c.motionBlur;
      s.settings.velocityAvailable = true;
      s.settings.motionBlurDuration = 1.0f;
      s.input.pvar = 0.5f;
      s.input.cntmul = 0.7f;
      s.input.szvar = 0.3f;
      s.input.szdist = 2.0f;
      s.input.mbstep = 0.2f;
      s.input.mblimit = 4;
      s.input.shader = &s;
      s.input.reader = &reader;
      ASSERT_TRUE(s.gather(n, ParticleShaderCommon::kGatherDirect, run == 0 ? 1 : 16));
      result[run] = snapshot(s);
    }
    EXPECT_GT(result[0].prt.size() + result[0].pts.size(), size_t(n) / 2);
    EXPECT_EQ(result[0].prt, result[1].prt);
    EXPECT_EQ(result[0].pts, result[1].pts);
    EXPECT_EQ(result[0].vel, result[1].vel);
    EXPECT_FALSE(result[0].vel.empty());
  }
}

TEST(ParticleGather, HalfCountKeepsTheSameIdsOnEveryFrame) {
  // Two frames of the same ids in another order and at other places.
  const int n = 2000;
  ParticleSet a = latticeSet(n);
  ParticleSet b = latticeSet(n);
  std::reverse(b.ids.begin(), b.ids.end());
  for (float& p : b.positions) p += 3.0f;
  std::set<int64_t> expected;
  for (int64_t id : a.ids)
    if (particleRandom(particleHash(uint32_t(id) + 345045u)) <= 0.5) expected.insert(id);
  ASSERT_GT(expected.size(), size_t(n) * 4 / 10);
  ASSERT_LT(expected.size(), size_t(n) * 6 / 10);
  for (ParticleSet* frame : {&a, &b}) {
    auto sys = ShadingTest::makeFramePartSys(*frame);
    ArrayParticleReader reader(sys.get());
    GatherShader s;
    s.renderMode = ParticleShaderCommon::kCellular;
    s.input.cntmul = 0.5f;
    s.input.shader = &s;
    s.input.reader = &reader;
    ASSERT_TRUE(s.gather(n, ParticleShaderCommon::kGatherDirect, 4));
    // The radius identifies the particle: every size of the set is distinct.
    std::set<int64_t> kept;
    for (const auto& p : s.prts)
      for (int i = 0; i < n; ++i)
        if (frame->sizes[size_t(i)] == p.radius && frame->positions[size_t(i) * 3] == p.position[0]) {
          kept.insert(frame->ids[size_t(i)]);
          break;
        }
    EXPECT_EQ(kept, expected);
  }
}

TEST(ParticleGather, SizesAndFilters) {
  const float inf = std::numeric_limits<float>::infinity();
  ParticleSet set;
  set.positions = {0, 0, 0, inf, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  set.sizes = {1.0f, 1.0f, 1e-20f, 0.5f, 3.0f};
  set.ages = {0.0f, 0.0f, 0.0f, 2.5f, 99.0f};
  auto sys = ShadingTest::makeFramePartSys(set);
  struct Case {
    const char* name;
    float add;
    bool ignoresize;
    bool byAge;
    std::vector<float> table;
    uint32_t flags;
    std::vector<float> radii;
  };
  const Case cases[] = {
      // The infinite coordinate and the size 2e-20 are dropped: size * 2.
      {"plain", 0.0f, false, false, {}, 0, {2.0f, 1.0f, 6.0f}},
      // The size test follows the addition: 2e-20 + 0.25 is kept.
      {"added", 0.25f, false, false, {}, 0, {2.25f, 0.25f, 1.25f, 6.25f}},
      {"ignoresize", 0.0f, true, false, {}, 0, {2.0f, 2.0f, 2.0f, 2.0f}},
      // Age 0 reads entry 0, age 2.5 entry 2, age 99 the last entry.
      {"by age", 0.0f, false, true, {10.0f, 20.0f, 30.0f, 40.0f}, 0, {10.0f, 15.0f, 120.0f}},
      // An empty table leaves the multiplier at "szmul".
      {"empty age table", 0.0f, false, true, {}, 0, {2.0f, 1.0f, 6.0f}},
      // Keep only sizes not above 2 (bit 3), or only above it (bit 2).
      {"not larger", 0.0f, false, false, {}, 0x8, {2.0f, 1.0f}},
      {"larger", 0.0f, false, false, {}, 0x4, {6.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayParticleReader reader(sys.get());
    GatherShader s;
    s.renderMode = ParticleShaderCommon::kBubbles;
    s.shaderFlags = c.flags;
    for (float v : c.table) s.sizeByAge.append(v);
    s.input = {};
    s.input.shader = &s;
    s.input.reader = &reader;
    s.input.szmul = 2.0f;
    s.input.szadd = c.add;
    s.input.szlimit = 2.0f;
    s.input.ignoresize = c.ignoresize;
    s.input.szmulPa = c.byAge;
    ASSERT_TRUE(s.gather(set.count(), ParticleShaderCommon::kGatherDirect, 2));
    std::vector<float> radii;
    for (const auto& p : s.prts) radii.push_back(p.radius);
    EXPECT_EQ(radii, c.radii);
  }
}

TEST(ParticleGather, PointSmearingSplitsAFastParticle) {
  ParticleSet set;
  set.positions = {0, 0, 0, 5, 0, 0};
  set.velocities = {10, 0, 0, 0.5f, 0, 0};
  set.sizes = {1.0f, 1.0f};
  auto sys = ShadingTest::makeFramePartSys(set);
  ArrayParticleReader reader(sys.get());
  GatherShader s;
  s.renderMode = ParticleShaderCommon::kPoints;
  s.settings.motionBlurOn = true;
  s.settings.velocityAvailable = true;
  s.settings.motionBlurDuration = 1.0f;
  s.settings.motionBlurCenter = 0.0f;
  s.settings.motionBlurMultiplier = 1.0f;
  s.input.shader = &s;
  s.input.reader = &reader;
  s.input.mbstep = 1.0f;
  s.input.mblimit = 5;
  ASSERT_TRUE(s.gather(2, ParticleShaderCommon::kGatherDirect, 1));
  // 10 units at step 1: floor(10) + 1 = 11, limited to 5 points of size 1 / sqrt(5) over [-5, 5]; the slow
  // one (0.5 units) stays a single point.
  ASSERT_EQ(s.points.count, 6);
  ASSERT_EQ(s.velocities.count, 6);
  for (int k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(s.points[k].size, 1.0f / std::sqrt(5.0f));
    EXPECT_GE(s.points[k].position[0], -5.0f + 2.0f * float(k));
    EXPECT_LE(s.points[k].position[0], -5.0f + 2.0f * float(k + 1));
    EXPECT_EQ(s.velocities[k].x, 10.0f);
  }
  EXPECT_EQ(s.points[5].position[0], 5.0f);
  EXPECT_EQ(s.points[5].size, 1.0f);
}

TEST(ParticleGather, CountMultiplierStageCollectsIdsAndBox) {
  ParticleSet set;
  set.positions = {0, 0, 0, 4, 1, -2};
  set.sizes = {1.0f, 0.5f};
  set.ids = {70, 71};
  auto sys = ShadingTest::makeFramePartSys(set);
  ArrayParticleReader reader(sys.get());
  GatherShader s;
  s.renderMode = ParticleShaderCommon::kBubbles;
  s.input.shader = &s;
  s.input.reader = &reader;
  s.input.cntmul = 4.0f;
  ASSERT_TRUE(s.gather(2, ParticleShaderCommon::kGatherForMultiply, 2));
  ASSERT_EQ(s.mulIds.count, 2);
  EXPECT_EQ(s.mulIds[0], 70);
  EXPECT_EQ(s.mulIds[1], 71);
  EXPECT_EQ(s.prts.count, 0);
  EXPECT_FLOAT_EQ(s.bboxMin[0], -1.1f);
  EXPECT_FLOAT_EQ(s.bboxMax[0], 4.55f);
  EXPECT_FLOAT_EQ(s.bboxMin[2], -2.55f);
  // Stage 2 makes spheres of the collected particles without touching the reader.
  s.input.reader = nullptr;
  ASSERT_TRUE(s.gather(2, ParticleShaderCommon::kGatherMultiplied, 2));
  ASSERT_EQ(s.prts.count, 2);
  EXPECT_EQ(s.prts[1].radius, 0.5f);
  EXPECT_EQ(s.prts[1].position[0], 4.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Trees

TEST(ParticleTree, PointSpacingSetsTheSteps) {
  struct Case {
    const char* name;
    std::vector<float> positions;
    float step;
  };
  const Case cases[] = {
      {"one point", {1, 2, 3}, 1.0f},
      // Coincident pairs: every sample finds its twin at distance 0.
      {"pairs", {0, 0, 0, 0, 0, 0, 5, 0, 0, 5, 0, 0, 9, 9, 9, 9, 9, 9}, 0.0f},
      // Points 2 apart on a line: every nearest neighbour is at 2.
      {"line", {0, 0, 0, 2, 0, 0, 4, 0, 0, 6, 0, 0, 8, 0, 0}, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParticleSet set;
    set.positions = c.positions;
    auto sys = ShadingTest::makeFramePartSys(set);
    ArrayParticleReader reader(sys.get());
    GatherShader s;
    s.renderMode = ParticleShaderCommon::kPoints;
    ASSERT_TRUE(s.prepareFrame(reader, set.count(), 2));
    EXPECT_FLOAT_EQ(s.settings.renderStep, c.step);
    EXPECT_FLOAT_EQ(s.settings.shadowStep, 2.0f * c.step);
    EXPECT_EQ(s.flags & 0x2002u, 0x2002u);
    EXPECT_EQ(s.steps[0], 0u);
    EXPECT_EQ(s.collected[1], 0u);
  }
}

TEST(ParticleTree, SphereFrameSetsTheBoxAndAnEmptyOneClearsIt) {
  ParticleSet set;
  set.positions = {0, 0, 0, 4, 0, 0};
  set.sizes = {1.0f, 2.0f};
  auto sys = ShadingTest::makeFramePartSys(set);
  ArrayParticleReader reader(sys.get());
  GatherShader s;
  s.renderMode = ParticleShaderCommon::kCellular;
  ASSERT_TRUE(s.prepareFrame(reader, 2, 1));
  EXPECT_NE(s.flags & VolumeShader::kGridBoxSet, 0u);
  EXPECT_NEAR(s.gridBoxF[0], -1.0f, 1e-3f);
  EXPECT_NEAR(s.gridBoxF[3], 6.0f, 1e-3f);
  EXPECT_NEAR(s.gridBoxF[4], 2.0f, 1e-3f);
  ASSERT_TRUE(s.prepareFrame(reader, 0, 1));
  EXPECT_EQ(s.flags & VolumeShader::kGridBoxSet, 0u);
}

TEST(ParticleTree, RaySphereHits) {
  GatherShader s;
  s.renderMode = ParticleShaderCommon::kCellular;
  ParticleShaderCommon::PRT p;
  p.position[0] = 5.0f;
  p.radius = 1.0f;
  p.radiusSq = 1.0f;
  s.prts.append(p);
  s.sphereTree.common = &s;
  struct Case {
    const char* name;
    bool bubbles;
    float origin;
    float tmax;
    int hit;
    float t;
  };
  const Case cases[] = {
      {"enters at 4", false, 0.0f, 100.0f, 1, 4.0f},
      {"beyond tmax", false, 0.0f, 3.0f, 0, 0.0f},
      {"leaves from inside", false, 5.0f, 100.0f, 2, 1.0f},
      {"cellular inside, tmax short", false, 5.0f, 0.5f, 0, 0.0f},
      // Nor does a bubble's leaving hit beyond tmax count: it would hide a nearer surface already found.
      {"bubble inside, tmax short", true, 5.0f, 0.5f, 0, 0.0f},
      {"bubble entering beyond tmax", true, 0.0f, 3.0f, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.sphereTree.bubbles = c.bubbles;
    KYXUtils::KyxKDTree::Ray ray;
    ray.tmin = 0.0f;
    ray.tmax = c.tmax;
    ray.origin = {c.origin, 0.0f, 0.0f};
    ray.direction = {1.0f, 0.0f, 0.0f};
    ray.computeInverseDirection();
    EXPECT_EQ(s.sphereTree.intersectObject(0, ray, 0.5f), c.hit);
    if (c.hit) {
      EXPECT_FLOAT_EQ(ray.tmax, c.t);
    }
  }
}

TEST(ParticleTree, SweptSphereTransform) {
  GatherShader s;
  ParticleShaderCommon::PRT p;
  p.position[0] = 1.0f;
  p.radius = 2.0f;
  p.radiusSq = 4.0f;
  s.prts.append(p);
  s.settings.motionBlurDuration = 1.0f;
  s.settings.motionBlurCenter = 0.0f;
  // Half the shutter moves 0.05: 0.0025 is not above 0.001 * 4, so the plain scaled identity.
  s.velocities.append({0.1f, 0.0f, 0.0f});
  LmUtils::Transform t;
  s.sphereTree.getObjectTransform(0, t);
  EXPECT_EQ(t.matrix.col[0].x, 2.0f);
  EXPECT_EQ(t.matrix.col[2].z, 2.0f);
  EXPECT_EQ(t.offset.x, 1.0f);
  // Half the shutter moves 3 along z: the third axis reaches 3 + 2 = 5, the others keep the radius.
  s.velocities[0] = {0.0f, 0.0f, 6.0f};
  s.sphereTree.getObjectTransform(0, t);
  EXPECT_FLOAT_EQ(t.matrix.col[2].z, 5.0f);
  const LmUtils::Vector a = t.matrix.col[0];
  EXPECT_FLOAT_EQ(a.x * a.x + a.y * a.y + a.z * a.z, 4.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Point shading

namespace {

// A Points shader over the given positions (all of size `size`), its footprint a fixed 0.5 and its points
// drawn at their full size (no growth with distance); plain volumetric lighting so that every cluster is lit
// at once.
struct PointScene {
  PointScene(const std::vector<float>& positions, float size, uint32_t shaderFlags = VolumeShader::kPlainVolumetric) {
    set.positions = positions;
    set.sizes.assign(positions.size() / 3, size);
    sys = ShadingTest::makeFramePartSys(set);
    reader = std::make_unique<ArrayParticleReader>(sys.get());
    s.renderMode = ParticleShaderCommon::kPoints;
    s.flags |= shaderFlags;
    s.settings.simpleColor[0] = 1.0f;
    s.settings.simpleColor[1] = 0.5f;
    s.settings.simpleColor[2] = 0.25f;
    s.settings.scatterMode = 0;
    EXPECT_TRUE(s.prepareFrame(*reader, set.count(), 2));
    il.viewDirection = {0.0f, 0.0f, 1.0f};
    il.viewPosition = {0.0f, 0.0f, -10.0f};
    il.pixelSizePerDistance = 0.0f;
    il.sizeOffset = 0.5f;
  }
  ParticleSet set;
  std::unique_ptr<KestrixFramePartSys> sys;
  std::unique_ptr<ArrayParticleReader> reader;
  GatherShader s;
  ShadingTest::ConstantIlluminator il;
};

}  // namespace

TEST(ParticlePointShade, TenCoincidentPointsStackTheirAlpha) {
  PointScene scene(std::vector<float>(30, 0.0f), 0.5f);
  RaySegment sg = ShadingTest::zSegment(&scene.s, 0.1f, 0.0f, -10.0f, 100.0f, RaySegment::kFullShading);
  ASSERT_EQ(scene.s.shadeSegmentStep(sg, scene.il, 0.0f, true, nullptr), 1);
  const float opacity = 1.0f - std::pow(0.5f, 10.0f);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(sg.stepOpacity[c], opacity);
  // Lit at once by a white light: the colour is the opacity times the plain colour.
  EXPECT_FLOAT_EQ(sg.stepColor[0], opacity);
  EXPECT_FLOAT_EQ(sg.stepColor[1], 0.5f * opacity);
  EXPECT_FLOAT_EQ(sg.position, 10.0f);
  EXPECT_EQ(scene.s.collected[1], 10u);
  EXPECT_EQ(scene.s.steps[1], 1u);
  EXPECT_EQ(scene.s.shadeSegmentStep(sg, scene.il, 0.0f, false, nullptr), 0);
  EXPECT_NE(sg.flags & RaySegment::kEndReached, 0u);
}

TEST(ParticlePointShade, PointsFartherThanTwoRadiiMakeTheNextCluster) {
  // Base radius 0.5: a cluster reaches 2 * 0.5 = 1 behind its nearest point.
  PointScene scene({0, 0, 0, 0, 0, 0.8f, 0, 0, 5}, 0.5f);
  RaySegment sg = ShadingTest::zSegment(&scene.s, 0.0f, 0.0f, -10.0f, 100.0f, RaySegment::kFullShading);
  ASSERT_EQ(scene.s.shadeSegmentStep(sg, scene.il, 0.0f, true, nullptr), 1);
  EXPECT_FLOAT_EQ(sg.stepOpacity[0], 0.75f);
  EXPECT_FLOAT_EQ(sg.position, 10.8f);
  ASSERT_EQ(scene.s.shadeSegmentStep(sg, scene.il, 0.0f, false, nullptr), 1);
  EXPECT_FLOAT_EQ(sg.stepOpacity[0], 0.5f);
  EXPECT_FLOAT_EQ(sg.position, 15.0f);
  EXPECT_EQ(scene.s.shadeSegmentStep(sg, scene.il, 0.0f, false, nullptr), 0);
}

TEST(ParticlePointShade, ShadowRaysUseTheShadowStrength) {
  for (float strength : {0.0f, 1.0f}) {
    SCOPED_TRACE(strength);
    PointScene scene({0.1f, 0, 0}, 0.2f);
    scene.s.setPtShadStren(strength);
    // A shadow ray: no full shading. The cylinder's radius is 0.4 * strength * 0.5.
    RaySegment sg = ShadingTest::zSegment(&scene.s, 0.0f, 0.0f, -10.0f, 100.0f, 0);
    const int r = scene.s.shadeSegmentStep(sg, scene.il, 0.0f, true, nullptr);
    EXPECT_EQ(r, strength > 0.0f ? 1 : 0);
    EXPECT_EQ(sg.stepOpacity[0], strength > 0.0f ? 0.5f : 1.0f);
    EXPECT_EQ(scene.il.calls, 0);
    EXPECT_EQ(scene.s.steps[0], 1u);
  }
}

TEST(ParticlePointShade, SecondRayUsesTheCachedLight) {
  PointScene scene({0, 0, 0, 0.1f, 0, 0, 5, 5, 5}, 0.5f, VolumeShader::kLightCache);
  ASSERT_EQ(scene.s.lcPrts.count, 3);
  scene.il.light[1] = 2.0f;
  RaySegment a = ShadingTest::zSegment(&scene.s, 0.0f, 0.0f, -10.0f, 100.0f, RaySegment::kFullShading);
  ASSERT_EQ(scene.s.shadeSegmentStep(a, scene.il, 0.0f, true, nullptr), 1);
  EXPECT_EQ(scene.il.calls, 1);
  RaySegment b = ShadingTest::zSegment(&scene.s, 0.05f, 0.0f, -10.0f, 100.0f, RaySegment::kFullShading);
  ASSERT_EQ(scene.s.shadeSegmentStep(b, scene.il, 0.0f, true, nullptr), 1);
  EXPECT_EQ(scene.il.calls, 1);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(a.stepColor[c], b.stepColor[c]);
  EXPECT_FLOAT_EQ(a.stepColor[1], 0.75f * 0.5f * 2.0f);
  EXPECT_EQ(scene.s.lcPointBlocks.count, 1);
  EXPECT_EQ(scene.s.lcPointUsed, 1);
}

TEST(ParticlePointShade, ReplayRescalesTheClusterColourToTheEntryOpacity) {
  struct Case {
    int thread;
    int threads;
  };
  // Thread 300 has no entry among the 256 made at construction, but gets one for a render of 512 threads.
  for (Case c : {Case{0, 256}, Case{300, 256}, Case{300, 512}}) {
    SCOPED_TRACE(c.thread);
    SCOPED_TRACE(c.threads);
    PointScene scene({0.1f, 0, 0}, 0.5f);
    ASSERT_TRUE(scene.s.setRenderThreadCount(c.threads));
    scene.il.threadIndex = c.thread;
    RaySegment sg = ShadingTest::zSegment(&scene.s, 0.0f, 0.0f, -10.0f, 100.0f,
                                          RaySegment::kFullShading | RaySegment::kProbabilistic);
    ASSERT_EQ(scene.s.shadeSegmentStep(sg, scene.il, 0.0f, true, nullptr), 1);
    EXPECT_FLOAT_EQ(sg.stepOpacity[0], 0.5f);
    const bool saved = c.thread < c.threads;
    // A saved step is shaded for its opacity only; a thread without an entry shades it in full at once.
    EXPECT_FLOAT_EQ(sg.stepColor[0], saved ? 0.0f : 0.5f);
    for (float& o : sg.stepOpacity) o = 0.2f;
    scene.s.shadeSegmentSample(sg, scene.il, 0.0f);
    EXPECT_FLOAT_EQ(sg.stepOpacity[0], 0.2f);
    if (saved) {
      // (0.5, 0.25, 0.125) / 0.5 * 0.2.
      EXPECT_FLOAT_EQ(sg.stepColor[0], 0.2f);
      EXPECT_FLOAT_EQ(sg.stepColor[1], 0.1f);
      EXPECT_FLOAT_EQ(sg.stepColor[2], 0.05f);
      EXPECT_FLOAT_EQ(sg.position, 10.0f);
    }
  }
}

TEST(ParticlePointShade, RenderedImagesDoNotDependOnTheThreadCount) {
  // A cloud of points shaded by rays through the ray integration, with and without the light cache.
  ParticleSet set = latticeSet(3000);
  for (float& v : set.sizes) v *= 0.05f;
  for (uint32_t flags : {uint32_t(VolumeShader::kPlainVolumetric), uint32_t(VolumeShader::kLightCache)}) {
    SCOPED_TRACE(flags);
    PointScene scene(set.positions, 0.03f, flags);
    ShadingTest::ParticleImage image({&scene.s}, 48, 0.0f, 0.0f, 37.0f, -5.0f);
    image.footprint = 0.05f;
    image.render(1);
    const std::vector<float> one = image.image;
    image.render(8);
    double sum = 0.0;
    for (float v : one) sum += v;
    EXPECT_GT(sum, 1.0);
    if (flags == VolumeShader::kPlainVolumetric) {
      EXPECT_EQ(one, image.image);
    } else {
      // Threads fill the cache in another order; every cached light is the same white light.
      for (size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(one[i], image.image[i], 1e-5f) << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Sphere boundaries and surfaces

namespace {

// Spheres of the given mode at (x, 0, 0) with radius r and variedRadius v.
struct SphereScene {
  struct Ball {
    float x, r, v;
  };
  SphereScene(int mode, std::vector<Ball> balls) {
    s.renderMode = mode;
    s.settings.simpleColor[0] = s.settings.simpleColor[1] = s.settings.simpleColor[2] = 1.0f;
    s.settings.scatterMode = 0;
    for (const Ball& b : balls) {
      ParticleShaderCommon::PRT p;
      p.position[0] = b.x;
      p.radius = b.r;
      p.radiusSq = b.r * b.r;
      p.variedRadius = b.v;
      s.prts.append(p);
    }
    s.buildParticleTree(s);
  }
  struct Surface {
    int before, after;
    float position;
  };
  // Every surface along the x axis from x = -5, as the sphere shading walks them.
  std::vector<Surface> walk(float y = 0.0f) {
    RaySegment sg = ShadingTest::zSegment(&s, -5.0f, y, 0.0f, 20.0f, 0);
    sg.direction[0] = 1.0f;
    sg.direction[2] = 0.0f;
    float p[3] = {-5.0f, y, 0.0f};
    int current = s.renderMode == ParticleShaderCommon::kBubbles ? -1 : s.findDominantSphere(p);
    int previous = -1;
    std::vector<Surface> out;
    float point[3], normal[3];
    for (int guard = 0; guard < 20; ++guard) {
      int pair[2] = {current, previous};
      previous = current;
      if (!s.traceSphereBoundary(sg, point, normal, pair, 0.0f)) break;
      out.push_back({pair[0], pair[1], sg.position});
      current = pair[1];
    }
    return out;
  }
  GatherShader s;
};

}  // namespace

TEST(ParticleSphereBoundary, SurfacesByMode) {
  // Two spheres of radius 1 at x = 0 and x = 1.5; the ray starts at x = -5, so parameter = x + 5.
  using S = SphereScene::Surface;
  struct Case {
    const char* name;
    int mode;
    float v1;
    std::vector<S> expected;
  };
  const Case cases[] = {
      // Every sphere surface: in A, in B, out of A, out of B.
      {"bubbles", ParticleShaderCommon::kBubbles, 1.0f, {{-1, 0, 4.0f}, {0, 1, 5.5f}, {1, 0, 6.0f}, {0, 1, 7.5f}}},
      // Only the union's outer surface.
      {"splashes", ParticleShaderCommon::kSplashes, 1.0f, {{-1, 0, 4.0f}, {1, -1, 7.5f}}},
      // Equal scores meet half way between the centres, at x = 0.75.
      {"cellular", ParticleShaderCommon::kCellular, 1.0f, {{-1, 0, 4.0f}, {0, 1, 5.75f}, {1, -1, 7.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SphereScene scene(c.mode, {{0.0f, 1.0f, 1.0f}, {1.5f, 1.0f, c.v1}});
    const std::vector<S> got = scene.walk();
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].before, c.expected[i].before) << i;
      EXPECT_EQ(got[i].after, c.expected[i].after) << i;
      EXPECT_NEAR(got[i].position, c.expected[i].position, 1e-4f) << i;
    }
  }
}

TEST(ParticleSphereBoundary, LargerVariedRadiusPushesTheCellWallAway) {
  SphereScene scene(ParticleShaderCommon::kCellular, {{0.0f, 1.0f, 1.0f}, {1.5f, 1.0f, 2.0f}});
  const auto got = scene.walk();
  ASSERT_EQ(got.size(), 3u);
  // Scores 1 - x^2 and 2 (1 - (x - 1.5)^2) meet at x^2 - 6x + 3.5 = 0, x = 3 - sqrt(5.5).
  EXPECT_NEAR(got[1].position, 5.0f + 3.0f - std::sqrt(5.5f), 1e-4f);
  EXPECT_LT(got[1].position, 5.75f);
}

TEST(ParticleSphereBoundary, SegmentStartingInsideACellStartsInIt) {
  SphereScene scene(ParticleShaderCommon::kCellular, {{0.0f, 1.0f, 1.0f}, {1.5f, 1.0f, 1.0f}});
  const float inA[3] = {0.2f, 0.0f, 0.0f};
  const float inB[3] = {1.2f, 0.0f, 0.0f};
  const float outside[3] = {3.0f, 0.0f, 0.0f};
  EXPECT_EQ(scene.s.findDominantSphere(inA), 0);
  EXPECT_EQ(scene.s.findDominantSphere(inB), 1);
  EXPECT_EQ(scene.s.findDominantSphere(outside), -1);
}

TEST(ParticleSphereShade, FresnelReflectance) {
  struct Case {
    const char* name;
    float ri;
    float y;
    float R;
  };
  const Case cases[] = {
      // Normal incidence: ((1 - n) / (1 + n))^2; n = 2 gives 1/9, n = 1 nothing.
      {"normal, ri 2", 2.0f, 0.0f, 1.0f / 9.0f},
      {"normal, ri 1", 1.0f, 0.0f, 0.0f},
      // A ray grazing the sphere (cos 0) is reflected whole at any index.
      {"grazing, ri 2", 2.0f, 1.0f, 1.0f},
      {"grazing, ri 1", 1.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SphereScene scene(ParticleShaderCommon::kBubbles, {{0.0f, 1.0f, 1.0f}});
    scene.s.ri = c.ri;
    RaySegment sg = ShadingTest::zSegment(&scene.s, -5.0f, c.y, 0.0f, 20.0f, 0);
    sg.direction[0] = 1.0f;
    sg.direction[2] = 0.0f;
    ShadingTest::ConstantIlluminator il;
    ASSERT_EQ(scene.s.shadeSegmentStep(sg, il, 0.0f, true, nullptr), 1);
    EXPECT_NEAR(sg.stepOpacity[0], c.R, 1e-6f);
    EXPECT_NEAR(sg.position, c.y == 0.0f ? 4.0f : 5.0f, 1e-4f);
  }
}

TEST(ParticleSphereShade, FullShadingLightsTheSurface) {
  // ri 1 at normal incidence reflects nothing: the light, asked for R = 0 times the colour, stays black
  // instead of 0 / 0.
  for (float ri : {2.0f, 1.0f}) {
    SCOPED_TRACE(ri);
    SphereScene scene(ParticleShaderCommon::kBubbles, {{0.0f, 1.0f, 1.0f}});
    scene.s.ri = ri;
    scene.s.hlwidth = 0.0f;
    scene.s.minw = 1.0f;  // the shader adds even strong reflections itself
    RaySegment sg = ShadingTest::zSegment(&scene.s, -5.0f, 0.0f, 0.0f, 20.0f, RaySegment::kFullShading);
    sg.direction[0] = 1.0f;
    sg.direction[2] = 0.0f;
    ShadingTest::ConstantIlluminator il;
    ASSERT_EQ(scene.s.shadeSegmentStep(sg, il, 0.0f, true, nullptr), 1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(std::isfinite(sg.stepColor[c]));
      EXPECT_GE(sg.stepColor[c], 0.0f);
    }
    // The first surface reflects R of the sphere's light: q = R at w = 1, added as q times L = 1.
    const float R = ri == 2.0f ? 1.0f / 9.0f : 0.0f;
    EXPECT_NEAR(sg.stepColor[0], R, 1e-5f);
  }
}

namespace {

// A renderer's illuminator that refracts through glass itself: it keeps what each sphere surface is offered
// with and takes the surface over (declines it) when asked to.
class GlassIlluminator : public ShadingTest::ConstantIlluminator {
 public:
  bool acceptSurface(VolumeShader* shader, float time, bool first, RaySegment&, KYXUtils::KyxKDTree* glass,
                     const float (*glassInvTm)[12], VolumeShader* liquid, KestrixFrameData* frame,
                     const float* nd, int& reflection, int& depth, int& third) override {
    ++offers;
    offeredShader = shader;
    offeredTime = time;
    offeredFirst = first;
    offeredGlass = glass;
    if (glassInvTm) memcpy(offeredGlassInvTm, glassInvTm, sizeof offeredGlassInvTm);
    offeredLiquid = liquid;
    offeredFrame = frame;
    for (int c = 0; c < 3; ++c) offeredNd[c] = nd ? nd[c] : -1.0f;
    reflection = depth = third = 0;
    return !takeOver;
  }
  bool takeOver = false;
  int offers = 0;
  VolumeShader* offeredShader = nullptr;
  float offeredTime = -1.0f;
  bool offeredFirst = false;
  KYXUtils::KyxKDTree* offeredGlass = nullptr;
  float offeredGlassInvTm[2][12] = {};
  VolumeShader* offeredLiquid = nullptr;
  KestrixFrameData* offeredFrame = nullptr;
  float offeredNd[3] = {};
};

}  // namespace

TEST(ParticleSphereShade, EverySurfaceIsOfferedWithTheGlassAndADeclinedOneIsNotLit) {
  KYXUtils::KyxKDTree glass;
  for (bool takeOver : {false, true}) {
    SCOPED_TRACE(takeOver);
    SphereScene scene(ParticleShaderCommon::kBubbles, {{0.0f, 1.0f, 1.0f}});
    scene.s.ri = 2.0f;
    scene.s.hlwidth = 0.0f;
    scene.s.minw = 1.0f;
    scene.s.glassMesh = &glass;
    // The glass node moved by (3, 0, 0) at the interval's start and (4, 0, 0) at its end.
    for (int k = 0; k < 2; ++k) {
      float* m = scene.s.glassInvTm[k];
      for (int i = 0; i < 12; ++i) m[i] = (i % 4 == 0 && i < 9) ? 1.0f : 0.0f;
      m[9] = -3.0f - float(k);
    }
    scene.s.negativeDisplacements.append(LmUtils::Vector{0.1f, 0.2f, 0.3f});
    RaySegment sg = ShadingTest::zSegment(&scene.s, -5.0f, 0.0f, 0.0f, 20.0f, RaySegment::kFullShading);
    sg.direction[0] = 1.0f;
    sg.direction[2] = 0.0f;
    GlassIlluminator il;
    il.takeOver = takeOver;
    ASSERT_EQ(scene.s.shadeSegmentStep(sg, il, 0.25f, true, nullptr), 1);
    ASSERT_EQ(il.offers, 1);
    EXPECT_EQ(il.offeredShader, &scene.s);
    // Spheres that do not move are shaded at time 0.
    EXPECT_EQ(il.offeredTime, 0.0f);
    EXPECT_TRUE(il.offeredFirst);
    EXPECT_EQ(il.offeredGlass, &glass);
    EXPECT_EQ(il.offeredGlassInvTm[0][9], -3.0f);
    EXPECT_EQ(il.offeredGlassInvTm[1][9], -4.0f);
    EXPECT_EQ(il.offeredGlassInvTm[1][4], 1.0f);
    EXPECT_EQ(il.offeredLiquid, nullptr);
    EXPECT_EQ(il.offeredFrame, nullptr);
    // Entering sphere 0 from outside: its displacement alone, weight 1.
    EXPECT_FLOAT_EQ(il.offeredNd[0], 0.1f);
    EXPECT_FLOAT_EQ(il.offeredNd[1], 0.2f);
    EXPECT_FLOAT_EQ(il.offeredNd[2], 0.3f);
    // Accepted, the surface reflects R = 1/9 of the light; taken over, this shader adds no light of its own.
    EXPECT_NEAR(sg.stepColor[0], takeOver ? 0.0f : 1.0f / 9.0f, 1e-5f);
    EXPECT_EQ(il.calls > 0, !takeOver);
  }
}

TEST(ParticleSphereShade, SecondaryRaysWithScatteringSeeNoParticles) {
  SphereScene scene(ParticleShaderCommon::kBubbles, {{0.0f, 1.0f, 1.0f}});
  scene.s.settings.scatterMode = 1;
  RaySegment sg = ShadingTest::zSegment(&scene.s, -5.0f, 0.0f, 0.0f, 20.0f, RaySegment::kFullShading);
  sg.direction[0] = 1.0f;
  sg.direction[2] = 0.0f;
  ShadingTest::ConstantIlluminator il;
  il.rayFlags = VolumeShader::Illuminator::kSecondaryRay;
  EXPECT_EQ(scene.s.shadeSegmentStep(sg, il, 0.0f, true, nullptr), 0);
  EXPECT_EQ(sg.position, 20.0f);
  EXPECT_NE(sg.flags & RaySegment::kEndReached, 0u);
}

TEST(ParticleSphereShade, RenderedBubblesDoNotDependOnTheThreadCount) {
  ParticleSet set = latticeSet(3000);
  for (float& v : set.sizes) v *= 0.4f;
  auto sys = ShadingTest::makeFramePartSys(set);
  for (int mode : {int(ParticleShaderCommon::kBubbles), int(ParticleShaderCommon::kCellular)}) {
    for (uint32_t flags : {0u, uint32_t(VolumeShader::kLightCache)}) {
      SCOPED_TRACE(mode);
      SCOPED_TRACE(flags);
      ArrayParticleReader reader(sys.get());
      GatherShader s;
      s.renderMode = mode;
      s.flags |= flags;
      s.input.pvar = 0.3f;
      s.settings.simpleColor[0] = s.settings.simpleColor[1] = s.settings.simpleColor[2] = 1.0f;
      ASSERT_TRUE(s.prepareFrame(reader, set.count(), 4));
      ShadingTest::ParticleImage image({&s}, 40, 0.0f, 0.0f, 37.0f, -5.0f);
      image.render(1);
      const std::vector<float> one = image.image;
      image.render(8);
      double sum = 0.0;
      for (float v : one) sum += v;
      EXPECT_GT(sum, 1.0);
      for (size_t i = 0; i < one.size(); ++i) ASSERT_NEAR(one[i], image.image[i], 1e-5f) << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Count multiplier

namespace {

struct Multiplied {
  std::vector<float> positions, velocities, sizes;
  int64_t count = 0;
};

Multiplied multiply(const ParticleSet& set, float m, int method, int jobs) {
  auto sys = ShadingTest::makeFramePartSys(set);
  ArrayParticleReader reader(sys.get());
  GatherShader s;
  s.renderMode = ParticleShaderCommon::kBubbles;
  s.cntmulIncMeth = uint8_t(method);
  s.settings.motionBlurOn = true;
  s.input.shader = &s;
  s.input.reader = &reader;
  s.input.cntmul = m;
  Multiplied r;
  EXPECT_TRUE(s.gather(set.count(), ParticleShaderCommon::kGatherForMultiply, jobs));
  r.count = s.multiplyCount(m, s.mulPositions, s.mulVelocities, s.mulSizes, s.mulIds, nullptr, jobs);
  EXPECT_EQ(r.count, s.mulPositions.count);
  for (const auto& p : s.mulPositions) r.positions.insert(r.positions.end(), {p.x, p.y, p.z});
  for (const auto& v : s.mulVelocities) r.velocities.insert(r.velocities.end(), {v.x, v.y, v.z});
  for (float v : s.mulSizes) r.sizes.push_back(v);
  return r;
}

}  // namespace

TEST(ParticleCountMultiplier, ThreeTimesGivesTwoNewParticlesEach) {
  const ParticleSet set = latticeSet(5000);
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    const Multiplied one = multiply(set, 3.0f, method, 1);
    const Multiplied many = multiply(set, 3.0f, method, 16);
    EXPECT_EQ(one.count, 3 * 5000);
    EXPECT_EQ(one.positions, many.positions);
    EXPECT_EQ(one.velocities, many.velocities);
    EXPECT_EQ(one.sizes, many.sizes);
    ASSERT_EQ(one.velocities.size(), size_t(3 * 3 * 5000));
    // The originals come first, unchanged.
    for (size_t i = 0; i < set.positions.size(); ++i) EXPECT_EQ(one.positions[i], set.positions[i]);
    for (float v : one.sizes) EXPECT_TRUE(std::isfinite(v) && v > 0.0f);
  }
}

TEST(ParticleCountMultiplier, IsolatedAndCoincidentParticles) {
  ParticleSet lone;
  lone.positions = {1, 2, 3};
  lone.sizes = {0.5f};
  lone.velocities = {1, 0, 0};
  EXPECT_EQ(multiply(lone, 3.0f, 1, 2).count, 1);

  // Three particles at one place: method 1 weighs every neighbour 0 and copies the source's values.
  ParticleSet same;
  same.positions = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  same.sizes = {0.5f, 0.25f, 0.125f};
  same.velocities = {1, 0, 0, 0, 2, 0, 0, 0, 4};
  const Multiplied r = multiply(same, 2.0f, 1, 2);
  ASSERT_EQ(r.count, 6);
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(r.sizes[size_t(i)], same.sizes[size_t(i - 3)]);
    EXPECT_EQ(r.velocities[size_t(i) * 3 + size_t(i - 3)], same.velocities[size_t(i - 3) * 4]);
    EXPECT_EQ(r.positions[size_t(i) * 3], 1.0f);
  }
}

TEST(ParticleCountMultiplier, FractionalMultiplierChoosesByHashedId) {
  ParticleSet set = latticeSet(2000);
  const Multiplied r = multiply(set, 1.5f, 0, 4);
  int64_t expected = 2000;
  for (int64_t id : set.ids)
    if (0.5 > particleRandom(particleHash(uint32_t(id)))) ++expected;
  EXPECT_EQ(r.count, expected);
}

// ---------------------------------------------------------------------------------------------------------
// Bubble sizes

namespace {

void addSphere(ParticleShaderCommon& s, float x, float y, float z, float r) {
  ParticleShaderCommon::PRT p;
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  p.radius = r;
  p.radiusSq = r * r;
  p.variedRadius = r;
  s.prts.append(p);
  s.velocities.append({float(s.velocities.count), 0.0f, 0.0f});
  s.negativeDisplacements.append({0.0f, float(s.negativeDisplacements.count), 0.0f});
}

}  // namespace

TEST(ParticleBubbleSizes, EnclosedSpheresAreRemovedKeepingTheArraysParallel) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    GatherShader s;
    addSphere(s, 0, 0, 0, 1);   // 0
    addSphere(s, 0, 0, 0, 1);   // 1: coincides with 0, the higher index goes
    addSphere(s, 10, 0, 0, 2);  // 2
    addSphere(s, 11, 0, 0, 1);  // 3: touches the inside of 2 (d + r = R)
    addSphere(s, 20, 0, 0, 1);  // 4
    addSphere(s, 30, 0, 0, 1);  // 5
    s.optimizeSizes(nullptr, jobs);
    // 3 is filled by the last (5), then 1 by the new last (4).
    const std::vector<float> expected = {0, 4, 2, 5};
    const float xOf[6] = {0, 0, 10, 11, 20, 30};
    ASSERT_EQ(s.prts.count, 4);
    ASSERT_EQ(s.velocities.count, 4);
    ASSERT_EQ(s.negativeDisplacements.count, 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(s.velocities[i].x, expected[size_t(i)]);
      EXPECT_EQ(s.negativeDisplacements[i].y, expected[size_t(i)]);
      EXPECT_EQ(s.prts[i].position[0], xOf[int(expected[size_t(i)])]);
      EXPECT_EQ(s.prts[i].enclosed, 0);
      EXPECT_EQ(s.prts[i].lock, 0);
    }
  }
}

namespace {

// Records every total it is given and the largest progress reported against it.
class TotalsCallback : public LmUtils::ProgressCallback {
 public:
  int setTotal(int n) override {
    totals.push_back(n);
    return LmUtils::ProgressCallback::setTotal(n);
  }
  void setProgress(int n) override { progress = std::max(progress, n); }
  int getProgress() override { return progress; }
  void setText(const char*) override {}
  int getAbort() override { return 0; }
  bool needsUpdates() override { return false; }
  void update() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void vprint(int, const char*, va_list) override {}

  std::vector<int> totals;
  int progress = 0;
};

}  // namespace

// the total is 2n at the start and n + c once the c spheres left after the removal are known.
TEST(ParticleBubbleSizes, ProgressTotalsOfBothPasses) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    GatherShader s;
    addSphere(s, 0, 0, 0, 1);
    addSphere(s, 0, 0, 0, 1);  // coincides with the first: removed
    addSphere(s, 10, 0, 0, 2);
    addSphere(s, 11, 0, 0, 1);  // inside the third: removed
    addSphere(s, 20, 0, 0, 1);
    addSphere(s, 30, 0, 0, 1);
    TotalsCallback callback;
    s.optimizeSizes(&callback, jobs);
    ASSERT_EQ(s.prts.count, 4);
    EXPECT_EQ(callback.totals, (std::vector<int>{12, 10}));
    EXPECT_LE(callback.progress, 10);
  }
}

TEST(ParticleBubbleSizes, OnlyCrowdedSpheresShrink) {
  GatherShader s;
  // An isolated overlapping pair: each gets at most its own squared radius from the other, far below 9 times.
  addSphere(s, 0, 0, 0, 1);
  addSphere(s, 1, 0, 0, 1);
  // A dense block of 5^3 spheres of radius 1 at spacing 0.5.
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) addSphere(s, 100.0f + 0.5f * float(x), 0.5f * float(y), 0.5f * float(z), 1.0f);
  s.optimizeSizes(nullptr, 4);
  ASSERT_EQ(s.prts.count, 127);
  EXPECT_EQ(s.prts[0].radius, 1.0f);
  EXPECT_EQ(s.prts[1].radius, 1.0f);
  const ParticleShaderCommon::PRT& centre = s.prts[2 + 62];
  EXPECT_LT(centre.radius, 1.0f);
  EXPECT_GT(centre.radius, 0.0f);
  EXPECT_FLOAT_EQ(centre.radiusSq, centre.radius * centre.radius);
}
