#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "MesherTestSupport.h"
#include "kyxutils/KyxAlloc.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/mesher/MesherCamera.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

constexpr float kPi = 3.14159265f;

// A perspective camera at `position` looking along +y, pitched down by `down` degrees, fov 40 degrees.
MesherCamera* pitchedCamera(const MesherParams& params, const Vector& position, float down, int width,
                            int height) {
  const float a = down * kPi / 180;
  MesherCameraDesc desc;
  desc.set(position, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}, {1, 0, 0},
           params.worldToGrid);
  desc.setGridTransform(params.worldToGrid);
  desc.width = width;
  desc.height = height;
  desc.fov = 40 * kPi / 180;
  desc.verticalFov = desc.fov * height / width;
  desc.pixelAspect = 1.0f;
  auto* camera = new MesherCameraDefault();
  camera->setup(desc);
  return camera;
}

// The pure ocean of a 16 x 16 x 8 grid in render mode 5, level 50 % (4 cells), without displacement.
KyxModifiableMesh pureOcean(ProceduralParams& params) {
  const int32_t size[3] = {16, 16, 8};
  params.setValues(5, 22, 0.5f, 0, 0, 0, 0.5f, 50.0f, 0.0f, 1, 0.0f, 0.0f, 0.1f, 0.06f, true, 20.0f, false,
                   20.0f, false, 20.0f, 0, 0.0f);
  params.setGrid(nullptr, size, identity(), identity(), false, true, 1.0f, nullptr, {0, 0, 1});
  params.displace = [](const Vector&) { return Vector{0, 0, 0}; };
  KYXUtils::KyxArray<float, int64_t> field;
  EXPECT_EQ(params.prepareSurfaceGrid(nullptr, false, field), 1);
  KyxModifiableMesh mesh;
  Mesher mesher;
  mesher.build(field, params, nullptr, mesh, -1);
  return mesh;
}

// The nearest hit of a ray with the mesh's triangles (two-sided); false when there is none.
bool rayHitsMesh(const KyxModifiableMesh& mesh, const Vector& o, const Vector& d) {
  for (int64_t t = 0; t < mesh.triangles.count; ++t) {
    const auto& tri = mesh.triangles[t];
    const Vector a = pos(mesh, tri.v[0]), b = pos(mesh, tri.v[1]), c = pos(mesh, tri.v[2]);
    const Vector e1 = {b.x - a.x, b.y - a.y, b.z - a.z}, e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
    const Vector p = {d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const double det = double(e1.x) * p.x + double(e1.y) * p.y + double(e1.z) * p.z;
    if (std::fabs(det) < 1e-12) continue;
    const Vector s = {o.x - a.x, o.y - a.y, o.z - a.z};
    const double u = (double(s.x) * p.x + double(s.y) * p.y + double(s.z) * p.z) / det;
    if (u < -1e-6 || u > 1 + 1e-6) continue;
    const Vector q = {s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
    const double v = (double(d.x) * q.x + double(d.y) * q.y + double(d.z) * q.z) / det;
    if (v < -1e-6 || u + v > 1 + 1e-6) continue;
    const double tt = (double(e2.x) * q.x + double(e2.y) * q.y + double(e2.z) * q.z) / det;
    if (tt > 0) return true;
  }
  return false;
}

}  // namespace

TEST(OceanExtension, FlatPureOceanCoversTheImageAndIsSewnToTheGridBorder) {
  ProceduralParams params;
  KyxModifiableMesh mesh = pureOcean(params);
  ASSERT_GT(mesh.triangles.count, 0);
  const int64_t gridVertices = mesh.vertices.count;
  std::set<int> gridBorder;
  int32_t ends[36];
  for (int v = 0; v < gridVertices; ++v)
    if (mesh.borderNeighbours(v, ends) > 0) gridBorder.insert(v);
  ASSERT_GT(gridBorder.size(), 40u);

  constexpr int W = 64, H = 48;
  params.setCamera(pitchedCamera(params, {8, -30, 14}, 20, W, H));
  KyxModifiableMesh* meshes[1] = {&mesh};
  MesherParams* list[1] = {&params};
  Mesher mesher;
  mesher.createJobs(nullptr, -1, nullptr, nullptr);
  ASSERT_TRUE(mesher.extendOcean(meshes, list, 1));
  ASSERT_GT(mesh.vertices.count, gridVertices);

  // Every pixel of the image sees the ocean.
  const MesherCamera& camera = *params.camera.object;
  for (float y = 0.5f; y < H; y += 4.0f)
    for (float x = 0.5f; x < W; x += 4.0f)
      ASSERT_TRUE(rayHitsMesh(mesh, camera.gridPosition, camera.pixelRayDirection(x, y))) << x << " " << y;
  // The corners, a hair inside (on the image's edge the rays graze the outermost edges of the rows).
  for (const auto& [x, y] :
       {std::pair{0.01f, 0.01f}, {W - 0.01f, 0.01f}, {0.01f, H - 0.01f}, {W - 0.01f, H - 0.01f}})
    EXPECT_TRUE(rayHitsMesh(mesh, camera.gridPosition, camera.pixelRayDirection(x, y))) << x << " " << y;

  // The grid's open border is closed by the sewing, and the extension lies on the ocean level.
  int stillOpen = 0;
  for (int v : gridBorder)
    if (mesh.borderNeighbours(v, ends) > 0) ++stillOpen;
  EXPECT_EQ(stillOpen, 0);
  for (int64_t v = gridVertices; v < mesh.vertices.count; ++v)
    ASSERT_NEAR(mesh.vertices[v].pos[2], 4.0f, 1e-4f);
  // One consistent winding, facing up (the border is inside below the level).
  for (int64_t t = 0; t < mesh.triangles.count; ++t) ASSERT_GE(triangleCross(mesh, t).z, 0.0f) << t;
}

TEST(OceanExtension, ClosedGridMeshStaysAsItIs) {
  ProceduralParams params;
  const int32_t size[3] = {20, 20, 20};
  prepare(params, size, 5);
  // A drop high above the ocean level inside the grid: closed, no border.
  const float centre[3] = {10, 10, 15};
  params.oceanLevelCells = -5.0f;
  KYXUtils::KyxArray<float, int64_t> field = sphereField(size, centre, 3.0f);
  KyxModifiableMesh mesh, copy;
  Mesher mesher;
  mesher.build(field, params, nullptr, mesh, -1);
  KYXUtils::KyxArray<float, int64_t> again = sphereField(size, centre, 3.0f);
  mesher.build(again, params, nullptr, copy, -1);
  ASSERT_TRUE(closedAndOriented(mesh));
  params.setCamera(pitchedCamera(params, {10, -30, 14}, 20, 32, 24));
  KyxModifiableMesh* meshes[1] = {&mesh};
  MesherParams* list[1] = {&params};
  ASSERT_TRUE(mesher.extendOcean(meshes, list, 1));
  ASSERT_EQ(mesh.vertices.count, copy.vertices.count);
  ASSERT_EQ(mesh.triangles.count, copy.triangles.count);
  for (int64_t v = 0; v < mesh.vertices.count; ++v)
    ASSERT_EQ(memcmp(mesh.vertices[v].pos, copy.vertices[v].pos, sizeof(float) * 3), 0);
  for (int64_t t = 0; t < mesh.triangles.count; ++t)
    ASSERT_EQ(memcmp(&mesh.triangles[t], &copy.triangles[t], sizeof(KyxModifiableMesh::Triangle)), 0);
}

TEST(OceanExtension, BorderVertexWithThreeBorderEdgesFailsAndPostProcessingStillGivesUnitNormals) {
  // Three triangles share the edge 0-2, so vertex 0 has the three border edges to 1, 3 and 4.
  ProceduralParams params;
  const int32_t size[3] = {10, 10, 10};
  prepare(params, size, 5);
  params.setCamera(pitchedCamera(params, {5, -30, 14}, 20, 32, 24));
  KyxModifiableMesh mesh;
  const float points[5][3] = {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}, {0, 1, 6}};
  mesh.vertices.setSize(5);
  for (int v = 0; v < 5; ++v) memcpy(mesh.vertices[v].pos, points[v], sizeof points[v]);
  mesh.triangles.append({{0, 1, 2}});
  mesh.triangles.append({{0, 2, 3}});
  mesh.triangles.append({{0, 2, 4}});
  ASSERT_TRUE(mesh.buildVertexTriangles());
  KyxModifiableMesh* meshes[1] = {&mesh};
  MesherParams* list[1] = {&params};
  Mesher mesher;
  const size_t mark = KyxTest::logMark();
  EXPECT_FALSE(mesher.postProcessMesh(meshes, list, 1, false, nullptr, nullptr, -1));
  EXPECT_NE(KyxTest::logSince(mark).find("Build Mesh: Border edge!=2 v:0"), std::string::npos);
  ASSERT_EQ(mesh.vertices.count, 5);
  for (int v = 0; v < 5; ++v) {
    const float* n = mesh.vertices[v].normal;
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << v;
  }
}

TEST(OceanExtension, TwoContainersMergeAndTakeTheFirstLevel) {
  // Two pure oceans side by side: the second grid starts 24 world units along x, and its level (75 % of 8
  // cells) is above the first's (50 %). Both end at the first container's level, 4 cells, and in one mesh.
  ProceduralParams first, second;
  KyxModifiableMesh a = pureOcean(first);
  const int32_t size[3] = {16, 16, 8};
  second.setValues(5, 22, 0.5f, 0, 0, 0, 0.5f, 75.0f, 0.0f, 1, 0.0f, 0.0f, 0.1f, 0.06f, true, 20.0f, false,
                   20.0f, false, 20.0f, 0, 0.0f);
  LmUtils::Transform shifted = identity();
  shifted.offset = {-24, 0, 0};
  second.setGrid(nullptr, size, shifted, identity(), false, true, 1.0f, nullptr, {0, 0, 1});
  second.displace = [](const Vector&) { return Vector{0, 0, 0}; };
  KYXUtils::KyxArray<float, int64_t> field;
  ASSERT_EQ(second.prepareSurfaceGrid(nullptr, false, field), 1);
  KyxModifiableMesh b;
  Mesher mesher;
  mesher.build(field, second, nullptr, b, -1);
  const int64_t gridVertices = a.vertices.count + b.vertices.count;
  first.setCamera(pitchedCamera(first, {20, -40, 16}, 20, 64, 48));
  KyxModifiableMesh* meshes[2] = {&a, &b};
  MesherParams* list[2] = {&first, &second};
  ASSERT_TRUE(mesher.extendOcean(meshes, list, 2));
  EXPECT_FLOAT_EQ(second.oceanLevelCells, 4.0f);
  EXPECT_FLOAT_EQ(second.oceanLevel, 50.0f);
  EXPECT_EQ(b.vertices.count, 0);
  EXPECT_EQ(b.triangles.count, 0);
  ASSERT_GT(a.vertices.count, gridVertices);
  // The second grid's vertices now lie in the first grid's cells, 24 further along x.
  float largestX = -1e9f;
  for (int64_t v = 0; v < gridVertices; ++v) largestX = std::max(largestX, a.vertices[v].pos[0]);
  EXPECT_NEAR(largestX, 24.0f + 16.0f, 1e-4f);
  for (int64_t t = 0; t < a.triangles.count; ++t) ASSERT_GE(triangleCross(a, t).z, 0.0f) << t;
}

TEST(OceanExtension, WholePostProcessingOfADisplacedOceanWithRenderDetail) {
  // Mode 5 with displacement, subdivision, pass limits, variable smoothing and normal detail: the result
  // has a base position and a unit normal per vertex, and the detail blends only where the waves are below
  // a pixel (far away).
  ProceduralParams params;
  KyxModifiableMesh mesh = pureOcean(params);
  params.displacement = 1;
  params.oceanHorizonRoughness = 1.0f;
  params.smoothMesh = 1;
  params.displace = [](const Vector& p) {
    return Vector{0, 0, 0.3f * std::cos(p.x * 0.7f) * std::cos(p.y * 0.9f)};
  };
  params.setCamera(pitchedCamera(params, {8, -30, 14}, 20, 48, 36));
  KyxModifiableMesh* meshes[1] = {&mesh};
  MesherParams* list[1] = {&params};
  Mesher mesher;
  const size_t mark = KyxTest::logMark();
  ASSERT_TRUE(mesher.postProcessMesh(meshes, list, 1, true, nullptr, nullptr, -1));
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("Build Mesh: add detail to normals"), std::string::npos);
  EXPECT_NE(log.find("Build Mesh: subdiv 0"), std::string::npos);
  EXPECT_GT(mesher.avgWaveHeight, 0.05f);
  ASSERT_EQ(mesh.basePositions.count, mesh.vertices.count);
  for (int64_t v = 0; v < mesh.vertices.count; ++v) {
    const float* n = mesh.vertices[v].normal;
    ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f) << v;
    ASSERT_GE(mesh.vertices[v].tag, 0);
    ASSERT_LE(mesh.vertices[v].tag, 100);
  }
  EXPECT_EQ(mesher.edgeMidpoints.count, 0);
  EXPECT_TRUE(mesh.buildVertexTriangles());
}
