/*
 * Exercises the mesher's surface smoothing on an open bumpy patch and on a closed sphere. Each
 * test builds the same mesh twice, smooths one copy in place and keeps the other as the reference.
 * The comparisons go by index, so both copies must come from identical inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "MesherTestSupport.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

// An open n x n patch of vertices in the plane z = 0 with jittered heights, two triangles per square.
KyxModifiableMesh bumpyPatch(int n, unsigned seed) {
  // A fixed seed makes the heights repeatable, so a second call with the same arguments yields an
  // identical reference patch.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  KyxModifiableMesh mesh;
  mesh.vertices.setSize(int64_t(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float* p = mesh.vertices[y * n + x].pos;
      p[0] = float(x);
      p[1] = float(y);
      p[2] = jitter(random);
    }
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // Both triangles share the diagonal from a to a + n + 1 and wind counterclockwise seen from
      // +z: for n = 12 the first square gives 0, 1, 13 and 0, 13, 12.
      const int a = y * n + x;
      mesh.triangles.append({{a, a + 1, a + n + 1}});
      mesh.triangles.append({{a, a + n + 1, a + n}});
    }
  EXPECT_TRUE(mesh.buildVertexTriangles());
  return mesh;
}

// A positive dot product means the normal turned by less than 90 degrees; a triangle collapsed to
// zero area fails too. The fatal assertion leaves only this helper, and the calling test goes on.
void expectNoFlips(const KyxModifiableMesh& before, const KyxModifiableMesh& after) {
  for (int64_t t = 0; t < before.triangles.count; ++t) {
    const Vector a = triangleCross(before, t), b = triangleCross(after, t);
    ASSERT_GT(a.x * b.x + a.y * b.y + a.z * b.z, 0.0f) << "triangle " << t;
  }
}

}  // namespace

TEST(Smoothing, BorderStaysInteriorRelaxesNothingFlips) {
  const int n = 12;
  KyxModifiableMesh mesh = bumpyPatch(n, 7);
  KyxModifiableMesh start = bumpyPatch(n, 7);
  ProceduralParams params;
  Mesher mesher;
  // Zero passes must change nothing. Vertex 20 is x = 8, y = 1, an interior one that the border
  // rule would not hold.
  mesher.smoothSurface(mesh, params, 0, nullptr, false);
  EXPECT_EQ(memcmp(mesh.vertices[20].pos, start.vertices[20].pos, sizeof(float) * 3), 0);

  mesher.smoothSurface(mesh, params, 3, nullptr, false);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (x != 0 && y != 0 && x != n - 1 && y != n - 1) continue;
      const int v = y * n + x;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(mesh.vertices[v].pos[i], start.vertices[v].pos[i]) << v;
    }
  // The interior slides along the surface; it moves, but does not flatten.
  int moved = 0;
  for (int64_t v = 0; v < mesh.vertices.count; ++v)
    if (memcmp(mesh.vertices[v].pos, start.vertices[v].pos, sizeof(float) * 3) != 0) ++moved;
  // The border was just found unchanged, so only the 100 interior vertices can count here, and
  // more than 50 must have moved.
  EXPECT_GT(moved, (n - 2) * (n - 2) / 2);
  expectNoFlips(start, mesh);
}

TEST(Smoothing, SphereStaysClosedUnflippedAndKeepsItsArea) {
  const int32_t size[3] = {40, 40, 40};
  const float centre[3] = {19.6f, 19.3f, 20.2f};
  ProceduralParams params;
  prepare(params, size);
  KYXUtils::KyxArray<float, int64_t> field = sphereField(size, centre, 15.0f);
  KyxModifiableMesh mesh, start;
  Mesher mesher;
  mesher.build(field, params, nullptr, mesh, -1);
  KYXUtils::KyxArray<float, int64_t> again = sphereField(size, centre, 15.0f);
  mesher.build(again, params, nullptr, start, -1);
  const double areaBefore = area(mesh);
  mesher.smoothSurface(mesh, params, 1, nullptr, false);
  expectNoFlips(start, mesh);
  EXPECT_TRUE(closedAndOriented(mesh));
  // Relaxing along the surface does not shrink it.
  EXPECT_NEAR(area(mesh), areaBefore, 0.01 * areaBefore);
}

TEST(Smoothing, VariableModeFollowsEachVertexsPassLimit) {
  const int n = 6;
  KyxModifiableMesh mesh = bumpyPatch(n, 3), start = bumpyPatch(n, 3);
  // Vertices 14 and 21, at (2, 2) and (3, 3), are both interior, so only their tags can make them
  // differ.
  const int still = 2 * n + 2, moving = 3 * n + 3;
  for (int64_t v = 0; v < mesh.vertices.count; ++v) mesh.vertices[v].tag = 100;
  mesh.vertices[still].tag = 0;
  ProceduralParams params;
  Mesher mesher;
  mesher.smoothSurface(mesh, params, 100, nullptr, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mesh.vertices[still].pos[i], start.vertices[still].pos[i]);
  EXPECT_NE(mesh.vertices[moving].pos[2], start.vertices[moving].pos[2]);
}
