#include <gtest/gtest.h>

#include <cmath>

#include "MesherTestSupport.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

// The twelve triangles of an axis-aligned box, wound so that (P1 - P0) x (P2 - P0) points outwards, in a KD
// tree whose ray test is the mesher's segment test with the orientation bits set by vertex index.
class BoxCutterTree : public KYXUtils::KyxKDTree {
 public:
  BoxCutterTree(const Vector& lo, const Vector& hi) {
    for (int i = 0; i < 8; ++i) corners[i] = {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
    // Quads seen from outside, counter-clockwise.
    const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (int q = 0; q < 6; ++q) {
      const int* c = quads[q];
      const int a[3] = {c[0], c[1], c[2]}, b[3] = {c[0], c[2], c[3]};
      for (int k = 0; k < 3; ++k) {
        tris[2 * q][k] = a[k];
        tris[2 * q + 1][k] = b[k];
      }
    }
    EXPECT_TRUE(build(12, false, false, false));
  }
  void getObjectBox(int index, LmUtils::Box& out) override {
    out.pmin = {1e30f, 1e30f, 1e30f};
    out.pmax = {-1e30f, -1e30f, -1e30f};
    for (int k = 0; k < 3; ++k) {
      const Vector& p = corners[tris[index][k]];
      out.pmin = {std::fmin(out.pmin.x, p.x), std::fmin(out.pmin.y, p.y), std::fmin(out.pmin.z, p.z)};
      out.pmax = {std::fmax(out.pmax.x, p.x), std::fmax(out.pmax.y, p.y), std::fmax(out.pmax.z, p.z)};
    }
  }
  int intersectObject(int index, Ray& ray, float) override {
    const Vector p[3] = {corners[tris[index][0]], corners[tris[index][1]], corners[tris[index][2]]};
    int flags = 0;
    for (int k = 0; k < 3; ++k)
      if (tris[index][(k + 1) % 3] < tris[index][k]) flags |= 1 << k;
    return KYXUtils::segmentTriangleOrientation(p, ray, flags);
  }
  Vector getObjectNormal(int index, const Ray&) override {
    const Vector a = corners[tris[index][0]], b = corners[tris[index][1]], c = corners[tris[index][2]];
    const Vector u = {b.x - a.x, b.y - a.y, b.z - a.z}, w = {c.x - a.x, c.y - a.y, c.z - a.z};
    Vector n = {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return {n.x / len, n.y / len, n.z / len};
  }

  Vector corners[8];
  int tris[12][3];
};

KyxModifiableMesh cutFullChannel(bool invert, float surfaceLevel, int threads) {
  const int32_t size[3] = {12, 12, 12};
  ProceduralParams params;
  prepare(params, size);
  params.surfaceLevel = surfaceLevel;
  BoxCutterTree tree({2.3f, 2.3f, 2.3f}, {8.7f, 8.7f, 8.7f});
  MesherCutter cutter = {&tree, uint8_t(invert), identity(), identity(), identity()};
  KYXUtils::KyxArray<float, int64_t> field;
  const float one = 1.0f;
  field.setSize(12 * 12 * 12, &one);
  KyxModifiableMesh mesh;
  Mesher mesher;
  mesher.build(field, params, &cutter, mesh, threads);
  return mesh;
}

int verticesOnPlane(const KyxModifiableMesh& m, int axis, float at) {
  int n = 0;
  for (int64_t v = 0; v < m.vertices.count; ++v)
    if (std::fabs(m.vertices[v].pos[axis] - at) < 1e-4f) ++n;
  return n;
}

}  // namespace

TEST(Cutter, KeepsTheLiquidInsideTheBoxWithWallsAtTheCut) {
  // Entering at 2.3 with the outward normal -x: cell 2 gets 0.3 * 0.5 * -1 + 0.5 = 0.35, cell 3 gets
  // 0.85, so the surface crosses at 2.3; leaving at 8.7: 0.85 and 0.35, crossing at 8.7. Lines that miss the
  // box are emptied.
  const KyxModifiableMesh mesh = cutFullChannel(false, 0.5f, 4);
  ASSERT_GT(mesh.triangles.count, 0);
  EXPECT_TRUE(closedAndOriented(mesh));
  for (int64_t v = 0; v < mesh.vertices.count; ++v)
    for (int i = 0; i < 3; ++i) {
      ASSERT_GE(mesh.vertices[v].pos[i], 2.3f - 1e-4f);
      ASSERT_LE(mesh.vertices[v].pos[i], 8.7f + 1e-4f);
    }
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(verticesOnPlane(mesh, i, 2.3f), 25) << i;
    EXPECT_GE(verticesOnPlane(mesh, i, 8.7f), 25) << i;
  }
  // The same for one job, and the cut values stay around 0.5 at another surface level.
  const KyxModifiableMesh single = cutFullChannel(false, 0.5f, 1);
  ASSERT_EQ(single.triangles.count, mesh.triangles.count);
  EXPECT_EQ(memcmp(single.triangles.data, mesh.triangles.data, size_t(mesh.triangles.count) * 12), 0);
  const KyxModifiableMesh higher = cutFullChannel(false, 0.6f, 4);
  // At level 0.6 the crossing between 0.35 and 0.85 moves to 2 + 0.25 / 0.5 = 2.5.
  EXPECT_GE(verticesOnPlane(higher, 0, 2.5f), 25);
}

TEST(Cutter, InvertedCutsAwayTheInsideAndLeavesMissedLinesAlone) {
  // Inverted, entering at 2.3: f = 0.3 + 0.7 * 0.1 = 0.37 and the normal turned inwards (+x): cell 2 gets
  // 0.685 and cell 3 0.185, so the cavity wall stands at 2.37.
  const KyxModifiableMesh mesh = cutFullChannel(true, 0.5f, 4);
  ASSERT_GT(mesh.triangles.count, 0);
  EXPECT_TRUE(closedAndOriented(mesh));
  for (int64_t v = 0; v < mesh.vertices.count; ++v) {
    const float* p = mesh.vertices[v].pos;
    const bool deepInside =
        p[0] > 3.5f && p[0] < 7.5f && p[1] > 3.5f && p[1] < 7.5f && p[2] > 3.5f && p[2] < 7.5f;
    ASSERT_FALSE(deepInside) << v;
  }
  EXPECT_GE(verticesOnPlane(mesh, 0, 2.37f), 25);
  // The outer walls of the untouched liquid against the border: 1/6 of a cell outside the grid.
  EXPECT_GE(verticesOnPlane(mesh, 0, -5.0f / 6.0f), 144);
}
