#include <gtest/gtest.h>

#include <cmath>

#include "MesherTestSupport.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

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
  // The outer walls of the untouched liquid against the border: on the grid's faces.
  EXPECT_GE(verticesOnPlane(mesh, 0, 0.0f), 144);
  EXPECT_GE(verticesOnPlane(mesh, 0, 12.0f), 144);
}
