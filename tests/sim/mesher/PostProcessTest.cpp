#include <gtest/gtest.h>

#include <cmath>

#include "MesherTestSupport.h"
#include "kyxutils/KyxAlloc.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/mesher/MesherCamera.h"
#include "sim/mesher/MesherJobArgs.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

constexpr float kPostPi = 3.14159265f;

MesherCamera* lookingAlongY(const MesherParams& params, const Vector& position, float downDegrees, int width,
                            int height) {
  const float a = downDegrees * kPostPi / 180;
  MesherCameraDesc desc;
  desc.set(position, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}, {1, 0, 0},
           params.worldToGrid);
  desc.setGridTransform(params.worldToGrid);
  desc.width = width;
  desc.height = height;
  desc.fov = 40 * kPostPi / 180;
  desc.verticalFov = desc.fov * height / width;
  desc.pixelAspect = 1.0f;
  auto* camera = new MesherCameraDefault();
  camera->setup(desc);
  return camera;
}

// A flat n x n patch at height z, unit squares, facing +z.
KyxModifiableMesh flatPatch(int n, float z) {
  KyxModifiableMesh mesh;
  mesh.vertices.setSize(int64_t(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float* p = mesh.vertices[y * n + x].pos;
      p[0] = float(x);
      p[1] = float(y);
      p[2] = z;
    }
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const int a = y * n + x;
      mesh.triangles.append({{a, a + 1, a + n + 1}});
      mesh.triangles.append({{a, a + n + 1, a + n}});
    }
  EXPECT_TRUE(mesh.buildVertexTriangles());
  return mesh;
}

bool unitNormals(const KyxModifiableMesh& mesh, int64_t count) {
  for (int64_t v = 0; v < count; ++v) {
    const float* n = mesh.vertices[v].normal;
    if (std::fabs(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] - 1.0f) > 1e-5f) return false;
  }
  return true;
}

}  // namespace

TEST(SplitTriangles, OneTwoAndThreeSplitEdges) {
  // Corners 0, 1, 2; midpoints 3 (opposite corner 0, on 1-2), 4 (opposite 1, on 2-0), 5 (opposite 2, on 0-1).
  KyxModifiableMesh mesh;
  mesh.vertices.setSize(6);
  const Vector base[6] = {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {2, 1, 0}, {0, 1, 0}, {2, 0, 0}};
  mesh.basePositions.setSize(6);
  for (int v = 0; v < 6; ++v) {
    mesh.basePositions[v] = base[v];
    mesh.vertices[v].pos[0] = base[v].x;
    mesh.vertices[v].pos[1] = base[v].y;
    mesh.vertices[v].pos[2] = 0;
  }
  struct Case {
    int32_t midpoints[3];
    int64_t triangles;
    KyxModifiableMesh::Triangle expected[4];
  };
  const Case cases[] = {
      // Three: the corners' triangles follow, the middle one takes the split triangle's place.
      {{3, 4, 5}, 4, {{{3, 4, 5}}, {{0, 5, 4}}, {{1, 3, 5}}, {{2, 4, 3}}}},
      // One, on the edge opposite corner 0: (r0, p0, p1) is added and corner 1 becomes r0.
      {{3, -1, -1}, 2, {{{0, 3, 2}}, {{3, 0, 1}}}},
      // Two, u = 0 (edges 2-0 and 0-1 split), a = 1, c = 2: |p2 - r2|^2 = 8 is not above |p1 - r1|^2 = 17,
      // so B = c = 2: (p2, r1, r2), (r2, r1, p0), and corner 0 becomes r2.
      {{-1, 4, 5}, 3, {{{5, 1, 2}}, {{2, 4, 5}}, {{5, 4, 0}}}},
  };
  for (const Case& c : cases) {
    mesh.triangles.setSize(0);
    mesh.triangles.append({{0, 1, 2}});
    Mesher mesher;
    mesher.subdivBaseCount = 3;
    mesher.edgeMidpoints.setSize(3);
    for (int k = 0; k < 3; ++k) mesher.edgeMidpoints[k] = c.midpoints[k];
    ASSERT_TRUE(mesher.splitTriangles(mesh));
    EXPECT_EQ(mesher.edgeMidpoints.count, 0);
    ASSERT_EQ(mesh.triangles.count, c.triangles);
    for (int64_t t = 0; t < c.triangles; ++t)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mesh.triangles[t].v[k], c.expected[t].v[k]) << c.midpoints[0] << " " << t;
    // Every piece keeps the split triangle's facing (+z) and the pieces' areas add up to its area, 4.
    double area = 0;
    for (int64_t t = 0; t < mesh.triangles.count; ++t) {
      const Vector cr = triangleCross(mesh, t);
      EXPECT_GT(cr.z, 0.0f);
      area += 0.5 * cr.z;
    }
    EXPECT_NEAR(area, 4.0, 1e-6);
  }
  // Nothing to split: no triangles added, the table emptied.
  Mesher mesher;
  mesher.edgeMidpoints.setSize(3);
  for (int k = 0; k < 3; ++k) mesher.edgeMidpoints[k] = -1;
  EXPECT_FALSE(mesher.splitTriangles(mesh));
  EXPECT_EQ(mesher.edgeMidpoints.count, 0);
}

TEST(PostProcess, SubdivisionStopsAfterAPassThatSplitsNothing) {
  // A 6 x 6 ocean patch at the level of a 32-cell grid, seen from 30 cells above at 60 degrees down by a
  // 64 x 48 camera: its unit edges span several pixels, so the first pass splits; from 3000 cells away
  // they are far below a pixel and the first pass splits nothing.
  struct Case {
    float distance;
    bool secondPass;
  };
  for (const Case& c : {Case{30, true}, Case{3000, false}}) {
    ProceduralParams params;
    const int32_t size[3] = {32, 32, 32};
    prepare(params, size, 6);
    params.displacement = 1;
    params.oceanHorizonRoughness = 0.0f;
    params.displace = [](const Vector&) { return Vector{0, 0, 0.01f}; };
    const float a = 60 * kPostPi / 180;
    params.setCamera(
        lookingAlongY(params, {3, 3 - c.distance * std::cos(a), 16 + c.distance * std::sin(a)}, 60, 64, 48));
    KyxModifiableMesh mesh = flatPatch(6, 16);
    const int64_t before = mesh.triangles.count;
    KyxModifiableMesh* meshes[1] = {&mesh};
    MesherParams* list[1] = {&params};
    Mesher mesher;
    const size_t mark = KyxTest::logMark();
    ASSERT_TRUE(mesher.postProcessMesh(meshes, list, 1, false, nullptr, nullptr, -1));
    const std::string log = KyxTest::logSince(mark);
    EXPECT_NE(log.find("Build Mesh: subdiv 0"), std::string::npos);
    EXPECT_EQ(log.find("Build Mesh: subdiv 1") != std::string::npos, c.secondPass) << c.distance;
    if (c.secondPass) {
      EXPECT_GT(mesh.triangles.count, before);
    } else {
      EXPECT_EQ(mesh.triangles.count, before);
    }
    // New vertices sit on the midpoints of the undisplaced edges, displaced anew.
    ASSERT_EQ(mesh.basePositions.count, mesh.vertices.count);
    for (int64_t v = 0; v < mesh.vertices.count; ++v) {
      EXPECT_NEAR(mesh.basePositions[v].z, 16.0f, 1e-6f);
      EXPECT_NEAR(mesh.vertices[v].pos[2], 16.01f, 1e-5f);
    }
    EXPECT_TRUE(unitNormals(mesh, mesh.vertices.count));
    EXPECT_EQ(mesher.edgeMidpoints.count, 0);
  }
}

TEST(PostProcess, UnderwaterCapFollowsTheMirroringOfTheGrid) {
  struct Case {
    bool mirrored;
    KyxModifiableMesh::Triangle first, second;
  };
  for (const Case& c : {Case{false, {{0, 3, 1}}, {{0, 2, 3}}}, Case{true, {{0, 1, 3}}, {{0, 3, 2}}}}) {
    ProceduralParams params;
    const int32_t size[3] = {8, 8, 8};
    prepare(params, size, 6);
    if (c.mirrored) params.worldToGrid.matrix.col[0].x = -1.0f;
    params.oceanExtraMargin = 0.0f;
    // Under the level (4 cells) with the border inside below: the cap closes the view.
    params.setCamera(lookingAlongY(params, {4, -10, 1}, 0, 32, 24));
    KyxModifiableMesh mesh = flatPatch(3, 4);
    const int64_t vertices = mesh.vertices.count, triangles = mesh.triangles.count;
    KyxModifiableMesh* meshes[1] = {&mesh};
    MesherParams* list[1] = {&params};
    Mesher mesher;
    ASSERT_TRUE(mesher.postProcessMesh(meshes, list, 1, false, nullptr, nullptr, -1));
    ASSERT_EQ(mesh.vertices.count, vertices + 4);
    ASSERT_EQ(mesh.triangles.count, triangles + 2);
    const int32_t e = int32_t(vertices);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(mesh.triangles[triangles].v[k], e + c.first.v[k]) << c.mirrored;
      EXPECT_EQ(mesh.triangles[triangles + 1].v[k], e + c.second.v[k]) << c.mirrored;
    }
    // The corners: one pixel outside the image, one unit from the camera; the normal faces the camera.
    const MesherCamera& camera = *params.camera.object;
    for (int j = 0; j < 4; ++j) {
      const Vector p = pos(mesh, e + j);
      const Vector d = {p.x - camera.gridPosition.x, p.y - camera.gridPosition.y,
                        p.z - camera.gridPosition.z};
      EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5f);
      const Vector q = getUnderwaterCapCorner(j, params);
      EXPECT_EQ(memcmp(&q, mesh.vertices[e + j].pos, sizeof q), 0);
      EXPECT_NEAR(mesh.vertices[e + j].normal[1], -1.0f, 1e-6f);
    }
    const Vector right = getUnderwaterCapCorner(1, params), left = getUnderwaterCapCorner(0, params);
    EXPECT_GT(std::fabs(right.x - left.x), 0.0f);
    EXPECT_TRUE(unitNormals(mesh, vertices));

    // At the level exactly the camera does not count as below it: no cap with the border inside below.
    ProceduralParams level;
    prepare(level, size, 6);
    level.setCamera(lookingAlongY(level, {4, -10, 4}, 0, 32, 24));
    KyxModifiableMesh other = flatPatch(3, 4);
    KyxModifiableMesh* others[1] = {&other};
    MesherParams* levels[1] = {&level};
    ASSERT_TRUE(mesher.postProcessMesh(others, levels, 1, false, nullptr, nullptr, -1));
    EXPECT_EQ(other.vertices.count, 9);
  }
}

TEST(PostProcess, WithoutDisplacementTheMeshGetsUnitNormalsAndNoBasePositions) {
  ProceduralParams params;
  const int32_t size[3] = {8, 8, 8};
  prepare(params, size, 4);
  params.smoothMesh = 2;
  KyxModifiableMesh mesh = flatPatch(5, 2);
  // A vertex whose triangles are all degenerate gets the unit vector up (the level side).
  mesh.vertices.append(KyxModifiableMesh::Vertex());
  for (float& p : mesh.vertices[25].pos) p = 0.0f;
  mesh.triangles.append({{25, 25, 0}});
  ASSERT_TRUE(mesh.buildVertexTriangles());
  KyxModifiableMesh* meshes[1] = {&mesh};
  MesherParams* list[1] = {&params};
  Mesher mesher;
  ASSERT_TRUE(mesher.postProcessMesh(meshes, list, 1, false, nullptr, nullptr, -1));
  EXPECT_EQ(mesh.basePositions.count, 0);
  EXPECT_TRUE(unitNormals(mesh, mesh.vertices.count));
  EXPECT_EQ(mesh.vertices[12].normal[2], 1.0f);

  // Nothing to do: no meshes, or meshes without vertices, leave everything as it was.
  KyxModifiableMesh empty;
  KyxModifiableMesh* none[1] = {&empty};
  Mesher idle;
  EXPECT_TRUE(idle.postProcessMesh(none, list, 1, false, nullptr, nullptr, -1));
  EXPECT_TRUE(idle.postProcessMesh(none, list, 0, false, nullptr, nullptr, -1));
  EXPECT_EQ(idle.jobSet, nullptr);
}

namespace {
bool failThousandSamples(size_t bytes) {
  return bytes == 1000 * sizeof(Vector);
}
}  // namespace

TEST(PostProcess, AverageWaveHeightIsTheMeanUpDisplacementAndZeroWithoutRoomForItsSamples) {
  ProceduralParams params;
  const int32_t size[3] = {8, 8, 8};
  prepare(params, size, 6);
  params.setCamera(lookingAlongY(params, {4, -10, 6}, 30, 32, 24));
  // Heights +-0.25 by the sign of the sample's distance's parity: the mean absolute height is 0.25.
  params.displace = [](const Vector& p) {
    return Vector{0.7f, 0.1f, std::fmod(p.y, 2.0f) < 1.0f ? 0.25f : -0.25f};
  };
  Mesher mesher;
  EXPECT_NEAR(mesher.averageWaveHeight(params), 0.25f, 1e-6f);
  KYXUtils::setAllocFailureHook(failThousandSamples);
  EXPECT_EQ(mesher.averageWaveHeight(params), 0.0f);
  KYXUtils::setAllocFailureHook(nullptr);
  // Outside the ocean modes there is no wave height.
  params.oceanMode = 0;
  EXPECT_EQ(mesher.averageWaveHeight(params), 0.0f);
}

TEST(PostProcess, GreyMapMovesAlongTheNormalOutsideTheOceanAndAlongUpInIt) {
  struct Case {
    int renderMode;
  };
  for (const Case& c : {Case{4}, Case{6}}) {
    ProceduralParams params;
    const int32_t size[3] = {8, 8, 8};
    prepare(params, size, c.renderMode);
    params.displacement = 1;
    params.monochromeDisplacement = 1;
    params.oceanHorizonRoughness = 0.0f;
    params.displace = [](const Vector&) { return Vector{5, 0.3f, 7}; };
    // A patch tilted about x: its normal is (0, -sin, cos) of 30 degrees.
    KyxModifiableMesh mesh = flatPatch(4, 0);
    const float s = 0.5f, co = std::sqrt(3.0f) / 2;
    for (auto& v : mesh.vertices) {
      const float y = v.pos[1];
      v.pos[1] = y * co;
      v.pos[2] = y * s + 2;
    }
    KyxModifiableMesh start = flatPatch(4, 0);
    for (int64_t v = 0; v < start.vertices.count; ++v)
      memcpy(start.vertices[v].pos, mesh.vertices[v].pos, 12);
    KyxModifiableMesh* meshes[1] = {&mesh};
    MesherParams* list[1] = {&params};
    Mesher mesher;
    ASSERT_TRUE(mesher.postProcessMesh(meshes, list, 1, false, nullptr, nullptr, -1));
    for (int64_t v = 0; v < mesh.vertices.count; ++v) {
      const float* a = start.vertices[v].pos;
      const float* b = mesh.vertices[v].pos;
      EXPECT_EQ(mesh.basePositions[v].z, a[2]);
      EXPECT_NEAR(b[0] - a[0], 0.0f, 1e-6f);
      if (c.renderMode == 4) {
        EXPECT_NEAR(b[1] - a[1], -0.3f * s, 1e-5f);
        EXPECT_NEAR(b[2] - a[2], 0.3f * co, 1e-5f);
      } else {
        EXPECT_NEAR(b[1] - a[1], 0.0f, 1e-6f);
        EXPECT_NEAR(b[2] - a[2], 0.3f, 1e-6f);
      }
    }
  }
}

TEST(OceanDetail, PassLimitsFromTheFanAgainstThePixelFootprint) {
  ProceduralParams params;
  const int32_t size[3] = {32, 32, 32};
  prepare(params, size, 6);
  params.oceanLevelCells = 16.0f;
  params.setCamera(lookingAlongY(params, {3, -20, 36}, 45, 64, 48));
  KyxModifiableMesh mesh = flatPatch(4, 16);
  // Unnormalised area-weighted normals: a = |n| / 2.
  MesherJobs::store(mesh.vertices[0].normal, {0, 0, 20.0f});  // a = 10: a big fan keeps 0
  MesherJobs::store(mesh.vertices[1].normal, {0, 0, 1e-4f});  // a tiny fan: many passes, at most 100
  bool normalize = false;
  MesherJobs::MeshArgs args = {&mesh, &params, &normalize};
  // A vertex whose footprint rays miss the plane (above the horizon) gets 100.
  mesh.vertices[2].pos[1] = 1e6f;
  mesh.vertices[2].pos[2] = 16.0f + 2e6f;
  MesherJobs::store(mesh.vertices[2].normal, {0, 0, 1});
  Mesher mesher;
  mesher.buildArgs = &args;
  mesher.distributeRange(3);
  mesher.runMTJobProc(&mesher, &Mesher::passLimitJob, nullptr);
  EXPECT_EQ(mesh.vertices[0].tag, 0);
  EXPECT_EQ(mesh.vertices[1].tag, 100);
  EXPECT_EQ(mesh.vertices[2].tag, 100);

  // With no roughness the detail job leaves the normals alone, not even normalising them.
  params.oceanHorizonRoughness = 0.0f;
  mesher.avgWaveHeight = 1.0f;
  mesher.runMTJobProc(&mesher, &Mesher::normalDetailJob, nullptr);
  EXPECT_EQ(mesh.vertices[0].normal[2], 20.0f);
  mesher.buildArgs = nullptr;
}
