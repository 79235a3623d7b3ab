#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "MesherTestSupport.h"
#include "kyxutils/LogTestSupport.h"

using namespace MesherTest;

namespace {

constexpr double kBuildPi = 3.14159265358979323846;

struct Bounds {
  float lo[3] = {1e30f, 1e30f, 1e30f};
  float hi[3] = {-1e30f, -1e30f, -1e30f};
};
Bounds boundsOf(const KyxModifiableMesh& m) {
  Bounds b;
  for (int64_t v = 0; v < m.vertices.count; ++v)
    for (int i = 0; i < 3; ++i) {
      b.lo[i] = std::fmin(b.lo[i], m.vertices[v].pos[i]);
      b.hi[i] = std::fmax(b.hi[i], m.vertices[v].pos[i]);
    }
  return b;
}

}  // namespace

TEST(MeshBuild, SphereIsClosedWithItsAreaAndTheSameForOneAndEightJobs) {
  const int32_t size[3] = {48, 47, 49};
  const float centre[3] = {23.7f, 23.2f, 24.4f};
  const float radius = 20.0f;
  KyxModifiableMesh meshes[2];
  const int threads[2] = {1, 8};
  for (int r = 0; r < 2; ++r) {
    ProceduralParams params;
    prepare(params, size);
    KYXUtils::KyxArray<float, int64_t> field = sphereField(size, centre, radius);
    Mesher mesher;
    mesher.build(field, params, nullptr, meshes[r], threads[r]);
    EXPECT_EQ(field.count, 0);
    EXPECT_EQ(field.data, nullptr);
  }
  const KyxModifiableMesh& m = meshes[0];
  ASSERT_GT(m.triangles.count, 1000);
  EXPECT_TRUE(closedAndOriented(m));
  EXPECT_NEAR(area(m), 4 * kBuildPi * radius * radius, 0.02 * 4 * kBuildPi * radius * radius);
  for (int64_t v = 0; v < m.vertices.count; ++v) {
    const LmUtils::Vector p = pos(m, int(v));
    const float d = std::sqrt((p.x - centre[0]) * (p.x - centre[0]) + (p.y - centre[1]) * (p.y - centre[1]) +
                              (p.z - centre[2]) * (p.z - centre[2]));
    ASSERT_NEAR(d, radius, 0.05f) << "vertex " << v;
  }

  // The same numbering and order, whatever the number of jobs.
  const KyxModifiableMesh& other = meshes[1];
  ASSERT_EQ(other.vertices.count, m.vertices.count);
  ASSERT_EQ(other.triangles.count, m.triangles.count);
  EXPECT_EQ(
      memcmp(m.triangles.data, other.triangles.data, size_t(m.triangles.count) * sizeof(m.triangles[0])), 0);
  for (int64_t v = 0; v < m.vertices.count; ++v) {
    const KyxModifiableMesh::Vertex &a = m.vertices[v], &b = other.vertices[v];
    ASSERT_EQ(memcmp(a.pos, b.pos, sizeof a.pos), 0) << v;
    ASSERT_EQ(memcmp(a.normal, b.normal, sizeof a.normal), 0) << v;
    ASSERT_EQ(a.triCount, b.triCount);
    ASSERT_EQ(a.tris - m.vertexTriangles.data, b.tris - other.vertexTriangles.data);
    ASSERT_EQ(a.filterSize, -1.0f);
    ASSERT_EQ(a.tag, 0);
  }
}

TEST(MeshBuild, ChannelsWithoutAnInsideOrAllInside) {
  const int32_t size[3] = {4, 5, 6};
  for (float value : {0.0f, 0.5f, 1.0f}) {
    ProceduralParams params;
    prepare(params, size);
    KYXUtils::KyxArray<float, int64_t> field;
    field.setSize(4 * 5 * 6, &value);
    KyxModifiableMesh mesh;
    Mesher mesher;
    mesher.build(field, params, nullptr, mesh, -1);
    if (value <= 0.5f) {
      // Equal to the level counts as outside without solid below.
      EXPECT_EQ(mesh.vertices.count, 0) << value;
      EXPECT_EQ(mesh.triangles.count, 0) << value;
      continue;
    }
    // The border is outside: one vertex per border face, on the grid's face, so the box is the grid's
    // own, from 0 to the cell count on every axis, alike on both sides. The values at 0 .. n - 1 and the
    // layer at n repeating the last ones give n + 1 points along each axis: 5 x 6 x 7.
    EXPECT_TRUE(closedAndOriented(mesh));
    EXPECT_EQ(mesh.vertices.count, 2 * (5 * 6 + 6 * 7 + 5 * 7));
    const Bounds b = boundsOf(mesh);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(b.lo[i], 0.0f);
      EXPECT_EQ(b.hi[i], float(size[i]));
    }
  }
}

TEST(MeshBuild, OceanModeWithAnEmptyChannelGivesWallsAndFloorBelowTheLevel) {
  const int32_t size[3] = {6, 6, 6};
  ProceduralParams params;
  prepare(params, size, 5);
  ASSERT_EQ(params.oceanLevelCells, 3.0f);
  KYXUtils::KyxArray<float, int64_t> field;
  const float zero = 0.0f;
  field.setSize(6 * 6 * 6, &zero);
  KyxModifiableMesh mesh;
  Mesher mesher;
  mesher.build(field, params, nullptr, mesh, -1);
  ASSERT_GT(mesh.triangles.count, 0);
  const Bounds b = boundsOf(mesh);
  // Floor: from the inside border (substitute 0.6) to an empty cell, t = 1/6; wall tops: between two border
  // cells across the level (0.6 to 0.4), t = 0.5.
  EXPECT_NEAR(b.lo[2], -5.0f / 6.0f, 1e-5f);
  EXPECT_NEAR(b.hi[2], 2.5f, 1e-5f);
  int floor = 0, walls = 0;
  for (int64_t v = 0; v < mesh.vertices.count; ++v) {
    const LmUtils::Vector p = pos(mesh, int(v));
    if (std::fabs(p.z + 5.0f / 6.0f) < 1e-5f && p.x >= 0 && p.x <= 5 && p.y >= 0 && p.y <= 5) ++floor;
    if (std::fabs(p.x + 5.0f / 6.0f) < 1e-5f && p.z >= 0 && p.z <= 2) ++walls;
  }
  EXPECT_EQ(floor, 36);
  EXPECT_EQ(walls, 18);
}

TEST(MeshBuild, VertexOnTheLevelSitsOnItsCellAndFlatEdgesTakeTheMiddle) {
  const int32_t size[3] = {3, 1, 1};
  struct Case {
    int solidBelow;
    float values[3];
    float expectedX;
  };
  // Two cells on and just above the level: the vertex lies exactly on the first cell. A NaN (inside when
  // solid below) makes the edge's t a non-number: the vertex goes to the middle of the edge, not one cell
  // outside it.
  const Case cases[] = {{0, {0.5f, 0.7f, 0.0f}, 0.0f}, {1, {1.0f, NAN, 1.0f}, 0.5f}};
  for (const Case& c : cases) {
    ProceduralParams params;
    prepare(params, size, 4, c.solidBelow);
    KYXUtils::KyxArray<float, int64_t> field;
    field.setSize(3);
    memcpy(field.data, c.values, sizeof c.values);
    KyxModifiableMesh mesh;
    Mesher mesher;
    mesher.build(field, params, nullptr, mesh, 1);
    bool found = false;
    for (int64_t v = 0; v < mesh.vertices.count; ++v) {
      const LmUtils::Vector p = pos(mesh, int(v));
      EXPECT_GE(p.x, -1.0f);
      EXPECT_LE(p.x, 3.0f);
      if (p.y == 0 && p.z == 0 && p.x < 1.0f && p.x >= 0) {
        EXPECT_FLOAT_EQ(p.x, c.expectedX);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(ModifiableMesh, VertexListsAndTheirFailures) {
  KyxModifiableMesh mesh;
  EXPECT_TRUE(mesh.buildVertexTriangles());
  EXPECT_EQ(mesh.vertexTriangles.count, 0);

  mesh.vertices.setSize(4);
  const KyxModifiableMesh::Triangle tris[] = {{{0, 1, 2}}, {{2, 1, 3}}, {{3, 1, 0}}};
  for (const auto& t : tris) mesh.triangles.append(t);
  ASSERT_TRUE(mesh.buildVertexTriangles());
  EXPECT_EQ(mesh.vertexTriangles.count, 9);
  EXPECT_EQ(mesh.vertices[1].triCount, 3);
  EXPECT_EQ(mesh.vertices[1].tris[0], 0);
  EXPECT_EQ(mesh.vertices[1].tris[2], 2);
  EXPECT_EQ(mesh.vertices[0].triCount, 2);
  EXPECT_EQ(mesh.vertices[0].tris[1], 2);
  EXPECT_EQ(mesh.vertices[0].filterSize, -1.0f);

  // A closed fan around vertex 1: its edges are shared, the rim 0-2, 2-3, 3-0 is the border.
  int32_t out[36];
  EXPECT_EQ(mesh.borderNeighbours(1, out), 0);
  ASSERT_EQ(mesh.borderNeighbours(0, out), 2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(mesh.nextBorderVertex(0, 2), 3);
  EXPECT_EQ(mesh.nextBorderVertex(0, -1), 2);
  mesh.vertices[2].tag = -1;
  EXPECT_EQ(mesh.nextBorderVertex(0, -1), 3);
  EXPECT_EQ(mesh.nextBorderVertex(1, -1), 1);

  const size_t mark = KyxTest::logMark();
  mesh.triangles.append({{3, 4, 0}});
  EXPECT_FALSE(mesh.buildVertexTriangles());
  EXPECT_NE(KyxTest::logSince(mark).find("triangle index out of range: 3 -> v1=4"), std::string::npos);

  mesh.releaseVertexData();
  EXPECT_EQ(mesh.vertices.count, 0);
  EXPECT_EQ(mesh.triangles.count, 4);
}

TEST(MeshBuild, ChannelShorterThanTheGridGivesNoMesh) {
  const int32_t size[3] = {4, 4, 4};
  ProceduralParams params;
  prepare(params, size);
  KYXUtils::KyxArray<float, int64_t> field;
  const float one = 1.0f;
  field.setSize(63, &one);
  KyxModifiableMesh mesh;
  Mesher mesher;
  const size_t mark = KyxTest::logMark();
  mesher.build(field, params, nullptr, mesh, -1);
  EXPECT_EQ(mesh.vertices.count, 0);
  EXPECT_EQ(mesh.triangles.count, 0);
  EXPECT_EQ(field.count, 0);
  EXPECT_NE(KyxTest::logSince(mark).find("the channel holds 63 values for 64 cells"), std::string::npos);
}

TEST(MeshBuild, StretchedOceanTakesOuterCellsFromTheStretchBox) {
  // Ocean mode with the stretch of a vdb frame: 20% of 10 cells keeps x and y in [2, 7] (z up to 9). Cells
  // at x <= 2 hold liquid; every cell left of x = 2, and the border above the level, reads its value from
  // x = 2, so the only surface on that side is the plane at 2.5 between x = 2 (1.0) and x = 3 (0.0).
  const int32_t size[3] = {10, 10, 10};
  ProceduralParams params;
  params.setValues(6, 22, 0.5f, 0, 0, 0, 0.5f, 50.0f, 0.0f, 0, 0.0f, 0.0f, 0.1f, 0.2f, true, 20.0f, false,
                   20.0f, false, 20.0f, 0, 0.0f);
  params.setGrid(nullptr, size, identity(), identity(), true, true, 1.0f, nullptr, {0, 0, 1});
  ASSERT_EQ(params.stretchMin[0], 2);
  ASSERT_EQ(params.stretchMax[0], 7);
  ASSERT_EQ(params.stretchMax[2], 9);
  KYXUtils::KyxArray<float, int64_t> field;
  field.setSize(1000);
  for (int i = 0; i < 1000; ++i) field[i] = i % 10 <= 2 ? 1.0f : 0.0f;
  KyxModifiableMesh mesh;
  Mesher mesher;
  mesher.build(field, params, nullptr, mesh, -1);
  ASSERT_GT(mesh.triangles.count, 0);
  const Bounds b = boundsOf(mesh);
  EXPECT_FLOAT_EQ(b.lo[0], 2.5f);
  int plane = 0;
  for (int64_t v = 0; v < mesh.vertices.count; ++v)
    if (mesh.vertices[v].pos[0] == 2.5f) ++plane;
  EXPECT_GE(plane, 100);
}

// A build stopped at any barrier, on one job or several, leaves either the whole mesh or none: never triangles
// that point at vertices a stopped phase did not make.
TEST(MeshBuild, AStoppedBuildLeavesTheWholeMeshOrNone) {
  class StoppingMesher : public Mesher {
   public:
    explicit StoppingMesher(int64_t stopAtArg) : stopAt(stopAtArg) {}
    bool isAborted() override { return asked.fetch_add(1) + 1 >= stopAt || Mesher::isAborted(); }
    const int64_t stopAt;
    std::atomic<int64_t> asked{0};
  };
  const int32_t size[3] = {24, 23, 25};
  const float centre[3] = {11.7f, 11.2f, 12.4f};
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " jobs");
    auto buildWith = [&](int64_t stopAt, KyxModifiableMesh& mesh) {
      ProceduralParams params;
      prepare(params, size);
      KYXUtils::KyxArray<float, int64_t> field = sphereField(size, centre, 9.0f);
      StoppingMesher mesher(stopAt);
      mesher.build(field, params, nullptr, mesh, threads);
      return mesher.asked.load();
    };
    KyxModifiableMesh whole;
    const int64_t asked = buildWith(INT64_MAX, whole);
    ASSERT_GT(whole.triangles.count, 100);
    ASSERT_GT(asked, 2);
    for (int64_t stopAt = 1; stopAt <= asked; ++stopAt) {
      SCOPED_TRACE(testing::Message() << "stopped at the abort check " << stopAt);
      KyxModifiableMesh mesh;
      buildWith(stopAt, mesh);
      if (mesh.triangles.count == 0) {
        EXPECT_EQ(mesh.vertices.count, 0);
        continue;
      }
      ASSERT_EQ(mesh.triangles.count, whole.triangles.count);
      ASSERT_EQ(mesh.vertices.count, whole.vertices.count);
      EXPECT_EQ(memcmp(mesh.triangles.data, whole.triangles.data,
                       size_t(mesh.triangles.count) * sizeof(mesh.triangles[0])),
                0);
    }
  }
}
