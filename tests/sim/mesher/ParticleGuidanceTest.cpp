#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MesherTestSupport.h"
#include "kyxutils/KyxString.h"
#include "sim/core/frame/KestrixFrameData.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

constexpr int kSize = 32;
const float kCentre[3] = {15.6f, 16.3f, 15.8f};

// Particles on a sphere (a Fibonacci lattice), so that their surface at the particle radius lies at
// sphereRadius + radius.
std::vector<float> sphereParticles(float sphereRadius, int count) {
  std::vector<float> p;
  const float golden = 2.3999632f;
  for (int i = 0; i < count; ++i) {
    const float z = 1.0f - 2.0f * (i + 0.5f) / count;
    const float r = std::sqrt(1.0f - z * z);
    p.push_back(kCentre[0] + sphereRadius * r * std::cos(golden * i));
    p.push_back(kCentre[1] + sphereRadius * r * std::sin(golden * i));
    p.push_back(kCentre[2] + sphereRadius * z);
  }
  return p;
}

KyxModifiableMesh sphereMesh(ProceduralParams& params, float radius) {
  const int32_t size[3] = {kSize, kSize, kSize};
  prepare(params, size);
  KYXUtils::KyxArray<float, int64_t> field = sphereField(size, kCentre, radius);
  KyxModifiableMesh mesh;
  Mesher mesher;
  mesher.build(field, params, nullptr, mesh, -1);
  return mesh;
}

double meanRadiusError(const KyxModifiableMesh& mesh, float target) {
  double sum = 0;
  for (int64_t v = 0; v < mesh.vertices.count; ++v) {
    const float* p = mesh.vertices[v].pos;
    const float dx = p[0] - kCentre[0], dy = p[1] - kCentre[1], dz = p[2] - kCentre[2];
    sum += std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - target);
  }
  return sum / double(mesh.vertices.count);
}

}  // namespace

TEST(ParticleGuidance, ParticlesOnALargerSpherePullAnUndersizedMeshOutward) {
  ProceduralParams params;
  KyxModifiableMesh mesh = sphereMesh(params, 9.0f);
  ASSERT_GT(mesh.vertices.count, 500);
  // The liquid surface: particle centres at 10, radius 0.5.
  std::vector<float> particles = sphereParticles(10.0f, 6000);
  // A particle outside the grid, one that is not a number and one at a huge position are left out.
  for (float v : {-4.0f, 3.0f, 3.0f, NAN, 1.0f, 1.0f, 3e20f, -3e20f, 1e30f}) particles.push_back(v);
  LiquidParticleSet set = {particles.data(), 0.5f, int32_t(particles.size() / 3)};
  const double before = meanRadiusError(mesh, 10.5f);
  EXPECT_GT(before, 1.2);

  Mesher mesher;
  mesher.liquidParticles = &set;
  mesher.smoothSurface(mesh, params, 2, nullptr, false);
  const double after = meanRadiusError(mesh, 10.5f);
  EXPECT_LT(after, before * 0.5) << before << " -> " << after;
  EXPECT_TRUE(closedAndOriented(mesh));

  // Every particle inside the grid is in exactly one list, in the cell its floor names.
  int64_t listed = 0;
  for (int64_t c = 0; c < mesher.cellIndex.cellHeads.count; ++c)
    for (int32_t p = mesher.cellIndex.cellHeads[c].value; p >= 0; p = mesher.cellIndex.nextParticle[p]) {
      const int64_t cell =
          int64_t(std::floor(particles[3 * p])) + kSize * (int64_t(std::floor(particles[3 * p + 1])) +
                                                           kSize * int64_t(std::floor(particles[3 * p + 2])));
      ASSERT_EQ(cell, c);
      ++listed;
    }
  EXPECT_EQ(listed, 6000);
  EXPECT_EQ(mesher.cellIndex.cellCounts.count, 0);
}

TEST(ParticleGuidance, ParticlesOnTheCutterExcludedSideNeverAttract) {
  // The cutter box holds the half x > 16 of the grid (and more). Not inverted, only particles inside it
  // attract; inverted, only those outside. Vertices farther than 3 cells from every attracting particle
  // end exactly where the same smoothing with no particles at all leaves them (the attraction is the last
  // step with one pass).
  const std::vector<float> particles = sphereParticles(10.0f, 6000);
  BoxCutterTree tree({16.0f, -10.0f, -10.0f}, {50.0f, 50.0f, 50.0f});
  for (const bool invert : {false, true}) {
    ProceduralParams params;
    KyxModifiableMesh guided = sphereMesh(params, 9.0f);
    KyxModifiableMesh plain = sphereMesh(params, 9.0f);
    MesherCutter cutter = {&tree, uint8_t(invert), identity(), identity(), identity()};
    LiquidParticleSet set = {particles.data(), 0.5f, int32_t(particles.size() / 3)};
    LiquidParticleSet none = {particles.data(), 0.5f, 0};
    Mesher mesher;
    mesher.liquidParticles = &set;
    mesher.smoothSurface(guided, params, 1, &cutter, false);
    mesher.liquidParticles = &none;
    mesher.smoothSurface(plain, params, 1, &cutter, false);
    int farKept = 0, nearMoved = 0;
    for (int64_t v = 0; v < guided.vertices.count; ++v) {
      const float x = plain.vertices[v].pos[0];
      const bool same = memcmp(guided.vertices[v].pos, plain.vertices[v].pos, sizeof(float) * 3) == 0;
      const bool excludedSide = invert ? x > 16.0f + 3.5f : x < 16.0f - 3.5f;
      const bool attractedSide = invert ? x < 16.0f - 3.5f : x > 16.0f + 3.5f;
      if (excludedSide) {
        ASSERT_TRUE(same) << "invert " << invert << " vertex " << v;
        ++farKept;
      }
      if (attractedSide && !same) ++nearMoved;
    }
    EXPECT_GT(farKept, 100);
    EXPECT_GT(nearMoved, 100);
  }
}

TEST(ParticleGuidance, VertexRingStaysWithinItsRadiusAndCapacity) {
  KyxModifiableMesh mesh;
  // A strip of vertices 0 .. 9 along x, one unit apart, joined by triangles with a second row.
  mesh.vertices.setSize(20);
  for (int i = 0; i < 10; ++i) {
    float* a = mesh.vertices[i].pos;
    float* b = mesh.vertices[10 + i].pos;
    a[0] = b[0] = float(i);
    a[1] = 0;
    b[1] = 1;
    a[2] = b[2] = 0;
  }
  for (int i = 0; i + 1 < 10; ++i) {
    mesh.triangles.append({{i, i + 1, 11 + i}});
    mesh.triangles.append({{i, 11 + i, 10 + i}});
  }
  ASSERT_TRUE(mesh.buildVertexTriangles());
  KYXUtils::KyxArray<int32_t, int> ring;
  ring.reserve(100, true);
  mesh.collectVertexRing(0, 9.0f, ring);
  ASSERT_GT(ring.count, 1);
  EXPECT_EQ(ring[0], 0);
  for (int32_t v : ring) {
    const float* p = mesh.vertices[v].pos;
    EXPECT_LE(p[0] * p[0] + p[1] * p[1], 9.0f);
  }
  // Vertices 0..3 and 10..12 lie within 3 of vertex 0 (13 is at distance sqrt(10)).
  EXPECT_EQ(ring.count, 7);
  KYXUtils::KyxArray<int32_t, int> small;
  small.reserve(3, true);
  mesh.collectVertexRing(0, 9.0f, small);
  EXPECT_EQ(small.count, 3);
}
