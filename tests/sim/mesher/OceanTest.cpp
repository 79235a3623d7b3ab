#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MesherTestSupport.h"
#include "kyxutils/KyxAlloc.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/mesher/MesherCamera.h"

using namespace MesherTest;
using LmUtils::Vector;

namespace {

constexpr float kOceanPi = 3.14159265f;

// A perspective camera at `position` looking along +y, pitched down by `down` degrees, fov 40 degrees.
MesherCamera* pitchedCamera(const MesherParams& params, const Vector& position, float down, int width,
                            int height) {
  const float a = down * kOceanPi / 180;
  MesherCameraDesc desc;
  desc.set(position, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}, {1, 0, 0},
           params.worldToGrid);
  desc.setGridTransform(params.worldToGrid);
  desc.width = width;
  desc.height = height;
  desc.fov = 40 * kOceanPi / 180;
  desc.verticalFov = desc.fov * height / width;
  desc.pixelAspect = 1.0f;
  auto* camera = new MesherCameraDefault();
  camera->setup(desc);
  return camera;
}

// The pure ocean of a grid (16 x 16 x 8 unless given) in render mode 5, level 50 %, without displacement.
KyxModifiableMesh pureOcean(ProceduralParams& params, const int32_t* gridSize = nullptr) {
  static const int32_t kSmall[3] = {16, 16, 8};
  const int32_t* size = gridSize != nullptr ? gridSize : kSmall;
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

// How a flat mesh covers the image of a perspective camera: every triangle is projected to pixels (a plane
// triangle projects to a triangle) and the pixel centres inside it are counted, so that a pixel centre
// covered by no triangle is a pixel whose ray hits no surface. Also the directed edges used more than once
// and the border edges (used by one triangle) whose projection enters the image.
struct ImageCoverage {
  std::vector<uint8_t> hits;
  std::vector<std::pair<int, int>> missed;
  int64_t missedCount = 0;
  int64_t repeatedEdges = 0;
  int64_t borderEdgesInside = 0;
  std::vector<std::pair<float, float>> insideBorderPoints;
};

// Whether the segment a-b meets the open rectangle (0, w) x (0, h).
bool segmentEntersImage(float ax, float ay, float bx, float by, float w, float h) {
  double t0 = 0.0, t1 = 1.0;
  const double p[2] = {ax, ay}, d[2] = {double(bx) - ax, double(by) - ay}, hi[2] = {w, h};
  for (int k = 0; k < 2; ++k) {
    if (d[k] == 0.0) {
      if (!(p[k] > 0.0 && p[k] < hi[k])) return false;
      continue;
    }
    double s0 = (0.0 - p[k]) / d[k], s1 = (hi[k] - p[k]) / d[k];
    if (s0 > s1) std::swap(s0, s1);
    t0 = std::max(t0, s0);
    t1 = std::min(t1, s1);
  }
  return t0 < t1;
}

ImageCoverage measureCoverage(const KyxModifiableMesh& mesh, const MesherCamera& camera) {
  const int W = camera.width, H = camera.height;
  ImageCoverage out;
  out.hits.assign(size_t(W) * size_t(H), 0);
  std::vector<MesherCamera::Projection> px(size_t(mesh.vertices.count));
  for (int64_t v = 0; v < mesh.vertices.count; ++v) px[size_t(v)] = camera.projectPoint(pos(mesh, int(v)));
  // Directed edges as (from << 32 | to), sorted: a repeated one is used twice, a border edge has no reverse.
  std::vector<uint64_t> directed;
  directed.reserve(size_t(mesh.triangles.count) * 3);
  for (int64_t t = 0; t < mesh.triangles.count; ++t) {
    const auto& tri = mesh.triangles[t];
    for (int k = 0; k < 3; ++k)
      directed.push_back(uint64_t(uint32_t(tri.v[k])) << 32 | uint32_t(tri.v[(k + 1) % 3]));
    const MesherCamera::Projection& a = px[size_t(tri.v[0])];
    const MesherCamera::Projection& b = px[size_t(tri.v[1])];
    const MesherCamera::Projection& c = px[size_t(tri.v[2])];
    if (a.depth <= 0.0f || b.depth <= 0.0f || c.depth <= 0.0f) continue;
    const double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    if (area == 0.0) continue;
    const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}) - 0.5f)));
    const int x1 = std::min(W - 1, int(std::ceil(std::max({a.x, b.x, c.x}) - 0.5f)));
    const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}) - 0.5f)));
    const int y1 = std::min(H - 1, int(std::ceil(std::max({a.y, b.y, c.y}) - 0.5f)));
    // Inclusive edges with a relative tolerance, so that a centre on an edge shared by two triangles counts.
    const double eps = 1e-6 * std::fabs(area);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double qx = x + 0.5, qy = y + 0.5;
        const double w0 = ((double(b.x) - a.x) * (qy - a.y) - (double(b.y) - a.y) * (qx - a.x)) / area;
        const double w1 = ((double(c.x) - b.x) * (qy - b.y) - (double(c.y) - b.y) * (qx - b.x)) / area;
        const double w2 = ((double(a.x) - c.x) * (qy - c.y) - (double(a.y) - c.y) * (qx - c.x)) / area;
        if (w0 >= -eps && w1 >= -eps && w2 >= -eps) {
          uint8_t& h = out.hits[size_t(y) * size_t(W) + size_t(x)];
          if (h < 255) ++h;
        }
      }
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (out.hits[size_t(y) * size_t(W) + size_t(x)] == 0) {
        ++out.missedCount;
        if (out.missed.size() < 20) out.missed.emplace_back(x, y);
      }
  std::sort(directed.begin(), directed.end());
  for (size_t i = 0; i < directed.size(); ++i) {
    const uint64_t edge = directed[i];
    if (i > 0 && directed[i - 1] == edge) continue;
    if (i + 1 < directed.size() && directed[i + 1] == edge) {
      ++out.repeatedEdges;
      continue;
    }
    const uint32_t from = uint32_t(edge >> 32), to = uint32_t(edge);
    if (std::binary_search(directed.begin(), directed.end(), uint64_t(to) << 32 | from)) continue;
    const MesherCamera::Projection& a = px[from];
    const MesherCamera::Projection& b = px[to];
    if (a.depth <= 0.0f || b.depth <= 0.0f) continue;
    if (segmentEntersImage(a.x, a.y, b.x, b.y, float(W), float(H))) {
      ++out.borderEdgesInside;
      if (out.insideBorderPoints.size() < 20)
        out.insideBorderPoints.emplace_back(0.5f * (a.x + b.x), 0.5f * (a.y + b.y));
    }
  }
  return out;
}

std::string describe(const std::vector<std::pair<int, int>>& pixels) {
  std::string text;
  for (const auto& [x, y] : pixels) text += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  return text;
}
std::string describe(const std::vector<std::pair<float, float>>& points) {
  std::string text;
  for (const auto& [x, y] : points) text += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  return text;
}

}  // namespace

// The ocean extension at full image size: a flat pure ocean of a 128 x 128 x 32 grid (level 16 cells) seen by a 1920 x
// 1080 camera pitched 20 degrees down. The extension and the grid's surface together cover the whole image:
// every pixel's ray hits the surface, no directed edge is used twice (no triangles lying on each other at the
// seams) and no border edge lies inside the image (no notch or slit between the extension and the grid).
// Two camera positions put the grid's near border across both sides of the image (where the extension in
// front of the grid ends just beside the image and its border turns away from the grid); the third puts the
// grid's near corners inside the image (where the extension reaching round the grid's sides meets the part in
// front).
TEST(OceanExtension, LargeFlatOceanJoinsTheGridWithoutGapsOrOverlaps) {
  const Vector cameras[] = {{64, -128, 64}, {64, -96, 48}, {64, -170, 80}};
  for (const Vector& eye : cameras) {
    SCOPED_TRACE(testing::Message() << "camera at " << eye.x << " " << eye.y << " " << eye.z);
    ProceduralParams params;
    const int32_t size[3] = {128, 128, 32};
    KyxModifiableMesh mesh = pureOcean(params, size);
    ASSERT_GT(mesh.triangles.count, 0);
    const int64_t gridVertices = mesh.vertices.count;
    constexpr int W = 1920, H = 1080;
    params.setCamera(pitchedCamera(params, eye, 20, W, H));
    KyxModifiableMesh* meshes[1] = {&mesh};
    MesherParams* list[1] = {&params};
    Mesher mesher;
    mesher.createJobs(nullptr, -1, nullptr, nullptr);
    ASSERT_TRUE(mesher.extendOcean(meshes, list, 1));
    ASSERT_GT(mesh.vertices.count, gridVertices);
    for (int64_t v = gridVertices; v < mesh.vertices.count; ++v)
      ASSERT_NEAR(mesh.vertices[v].pos[2], 16.0f, 1e-3f);

    const ImageCoverage c = measureCoverage(mesh, *params.camera.object);
    EXPECT_EQ(c.missedCount, 0) << describe(c.missed);
    EXPECT_EQ(c.repeatedEdges, 0);
    EXPECT_EQ(c.borderEdgesInside, 0) << describe(c.insideBorderPoints);
  }
}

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
