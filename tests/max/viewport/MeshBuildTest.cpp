// The mesh building in the process: the host's mesher settings sampling their displacement map, the surface
// texture's voxelisation, the motion-blur mesh cache over a small sheet of liquid, and meshes of the
// examples' tank (simulated once by the host program) read back from its cache by a simulator of the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "max/render/OceanTextureSampler.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/viewport/MTVoxelizeTextureMax.h"
#include "max/viewport/MeshCache.h"
#include "max/viewport/MesherParamsMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Mesh.h"
#include "platform/host/Renderer.h"
#include "platform/host/Texmap.h"
#include "platform/host/WideFormat.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/mesher/DisplacementFade.h"
#include "sim/mesher/MesherCamera.h"
#include "tests/max/plugin/HostScript.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

namespace fs = std::filesystem;

// One colour everywhere; remembers where it was sampled and how often.
class FixedColourMap : public Texmap {
 public:
  explicit FixedColourMap(const AColor& c) : colour(c) {}
  AColor EvalColor(ShadeContext& sc) override {
    ++evaluations;
    if (auto* sampler = dynamic_cast<TextureSampler*>(&sc)) {
      coords = sampler->sampleCoords;
      point = sampler->samplePoint;
    }
    return colour;
  }
  AColor colour;
  std::atomic<int> evaluations{0};
  Point3 coords;
  Point3 point;
};

LmUtils::Transform unitTransform() {
  LmUtils::Transform t;
  t.matrix.col[0] = {1, 0, 0};
  t.matrix.col[1] = {0, 1, 0};
  t.matrix.col[2] = {0, 0, 1};
  t.offset = {0, 0, 0};
  return t;
}

// Settings over a grid of cells of one unit without a frame: displacement on with multiplier w.
void prepareSettings(MesherParamsMax& s, const int32_t* size, int displacement, float w) {
  s.setValues(4, 22, 0.5f, 0, 0, 0, 0.5f, 50.0f, 0.0f, 0, 0.0f, 0.0f, 0.1f, 0.06f, false, 20.0f, false, 20.0f,
              false, 20.0f, displacement, w);
  s.setGrid(nullptr, size, unitTransform(), unitTransform(), false, false, 1.0f, nullptr, {0, 0, 1});
}

TEST(MesherParamsMaxTest, DisplacementByMapWeightAndAxisMode) {
  const int32_t size[3] = {10, 10, 10};
  struct Case {
    const char* what;
    int displacement;
    float weight;
    int axisMode;
    LmUtils::Vector expected;
    bool evaluates;
  } cases[] = {
      {"displacement off", 0, 2.0f, 0, {0, 0, 0}, false},
      {"a weight of 5e-7", 1, 5e-7f, 0, {0, 0, 0}, false},
      // Mid-grey: red and green centre to 0, blue is not centred and moves 0.5 w along axis 2 ...
      {"axis mode 0", 1, 2.0f, 0, {0, 0, 1.0f}, true},
      {"axis mode 2", 1, 2.0f, 2, {0, 0, 1.0f}, true},
      // ... or, with axis mode 1, along axis 1.
      {"axis mode 1", 1, 2.0f, 1, {0, 1.0f, 0}, true},
  };
  for (const Case& c : cases) {
    FixedColourMap map(AColor(0.5f, 0.5f, 0.5f, 1.0f));
    MesherParamsMax s;
    prepareSettings(s, size, c.displacement, c.weight);
    s.displacementMap = &map;
    s.monochromeDisplacement = 0;
    const LmUtils::Vector d = s.getDisplacement(c.axisMode, {3, 4, 5}, 0.0f, 0);
    EXPECT_FLOAT_EQ(d.x, c.expected.x) << c.what;
    EXPECT_FLOAT_EQ(d.y, c.expected.y) << c.what;
    EXPECT_FLOAT_EQ(d.z, c.expected.z) << c.what;
    EXPECT_EQ(map.evaluations.load() > 0, c.evaluates) << c.what;
  }
}

TEST(MesherParamsMaxTest, WithoutTextureChannelsTheMapIsSampledAtThePointOverTheGridSize) {
  const int32_t size[3] = {50, 40, 20};
  FixedColourMap map(AColor(0.2f, 0.4f, 0.6f, 1.0f));
  MesherParamsMax s;
  prepareSettings(s, size, 1, 1.0f);
  s.displacementMap = &map;
  KestrixFrameData frame;
  for (KestrixFrameData* f : {static_cast<KestrixFrameData*>(nullptr), &frame}) {
    const LmUtils::Color c = s.getMapColor({25, 10, 20}, f);
    EXPECT_FLOAT_EQ(c.g, 0.4f);
    EXPECT_FLOAT_EQ(map.coords.x, 0.5f);
    EXPECT_FLOAT_EQ(map.coords.y, 0.25f);
    EXPECT_FLOAT_EQ(map.coords.z, 1.0f);
    EXPECT_FLOAT_EQ(map.point.x, 25.0f);
  }
}

// Claims to be the ocean texture; remembers the filter width of the last ocean sampler it was evaluated with.
// Its red rises by slope per unit of x.
class OceanLikeMap : public FixedColourMap {
 public:
  explicit OceanLikeMap(float slope = 0.0f) : FixedColourMap(AColor(0.5f, 0.5f, 0.5f, 1.0f)), slope(slope) {}
  Class_ID ClassID() override { return KestrixIds::kOceanTexClassId; }
  AColor EvalColor(ShadeContext& sc) override {
    const bool ocean = sc.ClassID() == OCEAN_TEXTURE_SAMPLER_CLASS_ID;
    lastFilterWidth = ocean ? static_cast<OceanTextureSampler&>(sc).filterWidth : -2.0f;
    AColor c = FixedColourMap::EvalColor(sc);
    c.r += slope * point.x;
    return c;
  }
  float slope;
  float lastFilterWidth = -3.0f;
};

TEST(MesherParamsMaxTest, TheOceanMapIsFilteredByHowFarTwoSamplesResultsLieApartOnlyForADistance) {
  const int32_t size[3] = {10, 10, 10};
  OceanLikeMap map;
  MesherParamsMax s;
  prepareSettings(s, size, 1, 1.0f);
  s.displacementMap = &map;
  s.monochromeDisplacement = 0;
  s.oceanFlickerSuppression = 3.0f;
  // Distance 0: the plain sampler.
  s.getDisplacement(2, {1, 2, 3}, 0.0f, 0);
  EXPECT_EQ(map.lastFilterWidth, -2.0f);
  // The filter width is how far the two samples' results lie apart, times the suppression: a flat map gives
  // 0; red rising by 0.25 a unit gives 1 over the distance 4, times 3.
  const struct {
    float slope;
    float width;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 3.0f}, {-0.5f, 6.0f}};
  for (const auto& c : cases) {
    OceanLikeMap sloped(c.slope);
    s.displacementMap = &sloped;
    s.getDisplacement(2, {1, 2, 3}, 4.0f, 0);
    EXPECT_FLOAT_EQ(sloped.lastFilterWidth, c.width) << c.slope;
  }
}

// A liquid simulator of the test's scene and its render component.
class MeshComponent : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    node = addSimulator(sim);
    rend = getRendComponent(node);
    ASSERT_NE(rend, nullptr);
  }
  LiquidSimObjMax* sim = nullptr;
  INode* node = nullptr;
  RendComponentMaxGUI* rend = nullptr;
};

TEST_F(MeshComponent, TheSurfaceTextureBecomesTheGridByItsGreenComponent) {
  struct Case {
    const char* what;
    AColor colour;
    int32_t size[3];
    float expected;
  } cases[] = {
      {"pure red", AColor(1.0f, 0.0f, 0.0f, 1.0f), {4, 3, 2}, 0.0f},
      {"green 0.75", AColor(0.1f, 0.75f, 0.3f, 1.0f), {5, 4, 3}, 0.75f},
      {"one voxel", AColor(0.0f, 0.5f, 0.0f, 1.0f), {1, 1, 1}, 0.5f},
  };
  for (const Case& c : cases) {
    auto* map = new FixedColourMap(c.colour);
    rend->setTexmap("stex", 0, map, 0);
    MesherParamsMax s;
    prepareSettings(s, c.size, 0, 0.0f);
    KYXUtils::KyxArray<float, int64_t> grid;
    ASSERT_TRUE(rend->voxelizeSurfaceTexture(s, grid, node, 0)) << c.what;
    const int64_t n = int64_t(c.size[0]) * c.size[1] * c.size[2];
    ASSERT_EQ(grid.count, n) << c.what;
    EXPECT_EQ(map->evaluations.load(), n) << c.what;
    for (int64_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(grid[i], c.expected) << c.what << " " << i;
    // The last voxel is sampled at its own cell.
    EXPECT_EQ(map->point, Point3(float(c.size[0] - 1), float(c.size[1] - 1), float(c.size[2] - 1))) << c.what;
  }
  // Without a texture: success and an empty grid, so that no mesh results.
  rend->setTexmap("stex", 0, nullptr, 0);
  MesherParamsMax s;
  const int32_t size[3] = {2, 2, 2};
  prepareSettings(s, size, 0, 0.0f);
  KYXUtils::KyxArray<float, int64_t> grid;
  EXPECT_TRUE(rend->voxelizeSurfaceTexture(s, grid, node, 0));
  EXPECT_EQ(grid.count, 0);
}

// The fade record's measurer holds the "fadeobj" box in world space while "usefadeobj" is on and a node is
// set, and goes back to the library otherwise, so that an earlier fade object fades nothing any more.
TEST_F(MeshComponent, TheFadeMeasurerHoldsTheFadeObjectOnlyWhileFadeObjectsAreUsed) {
  KYXUtils::MeshDistanceMeasurerDll::load();
  ExecuteMAXScriptScript(u"Box name:\"Fader\" length:4 width:4 height:4 pos:[10,0,0]\n", 0, FALSE);
  INode* box = GetCOREInterface()->GetINodeByName(u"Fader");
  ASSERT_NE(box, nullptr);
  MesherParamsMax settings;
  rend->readMesherSettings(node, 0, false, false, nullptr, settings);
  ASSERT_NE(rend->displacementFade, nullptr);
  struct Case {
    const char* what;
    int use;
    INode* fader;
    bool holds;
  } cases[] = {
      {"used, with a node", 1, box, true},
      {"not used", 0, box, false},
      {"used again", 1, box, true},
      {"used, without a node", 1, nullptr, false},
  };
  for (const Case& c : cases) {
    rend->setInt("usefadeobj", 0, c.use, 0);
    rend->setNode("fadeobj", 0, c.fader, 0);
    rend->updateFadeObjects(0);
    MeshDistanceMeasurer* held = rend->displacementFade->fadeObjects;
    EXPECT_EQ(held != nullptr, c.holds) << c.what;
    if (held) {
      const float inside[3] = {10.0f, 0.0f, 2.0f}, outside[3] = {0.0f, 0.0f, 2.0f};
      EXPECT_TRUE(held->isInside(inside)) << c.what;
      EXPECT_FALSE(held->isInside(outside)) << c.what;
    }
  }
  rend->releaseMeshBuilding();
  KYXUtils::MeshDistanceMeasurerDll::unload();
}

// A sheet of liquid between z = 0 and z = 1 over the square [0, 2] x [0, 2] of a 10-cell grid, its faces
// turned outwards (the bottom down, the top up); the bottom moves up at 10 units a second, the top stands:
// the loaded frame's velocity is (0, 0, 10) in the cells of layer z = 0 and zero above, sampled at the
// nearest cell. The grid stands still.
class MeshCacheSheet : public MeshComponent {
 protected:
  void SetUp() override {
    MeshComponent::SetUp();
    settings = new MesherParamsMax;
    const int32_t size[3] = {10, 10, 10};
    prepareSettings(*settings, size, 0, 0.0f);
    rend->meshSettings = settings;
    rend->motionBlurMultiplier = 1.0f;
    cache = rend->meshCache = new RendComponentMaxGUI::MeshCache(rend);
    cache->settings = settings;
    Mesh& mesh = *rend->mesh;
    const Point3 corners[8] = {Point3(0.0f, 0.0f, 0.0f), Point3(2.0f, 0.0f, 0.0f), Point3(2.0f, 2.0f, 0.0f),
                               Point3(0.0f, 2.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3(2.0f, 0.0f, 1.0f),
                               Point3(2.0f, 2.0f, 1.0f), Point3(0.0f, 2.0f, 1.0f)};
    mesh.setNumVerts(8);
    for (int i = 0; i < 8; ++i) mesh.verts[i] = corners[i];
    // Bottom seen from below, top seen from above: counter-clockwise from outside.
    const DWORD faces[4][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}};
    mesh.setNumFaces(4);
    for (int f = 0; f < 4; ++f) mesh.faces[f].setVerts(faces[f][0], faces[f][1], faces[f][2]);
    cache->preShift.setSize(8);
    for (int i = 0; i < 8; ++i) cache->preShift[i] = {corners[i].x, corners[i].y, corners[i].z};
    const int box[6] = {0, 0, 0, 10, 10, 10};
    for (int a = 0; a < 6; ++a) frame.gridBox[a] = box[a];
    for (int c = 4; c < 7; ++c) {
      ASSERT_TRUE(frame.channels[c].allocate(box, GridChannelProxy<float>::kIdentity));
      float* data = frame.channels[c].getDenseData() + frame.channels[c].data->baseOffset;
      for (int i = 0; i < 1000; ++i) data[i] = c == 6 && i < 100 ? 10.0f : 0.0f;
      frame.channelMask |= 1u << c;
    }
    for (int a = 0; a < 12; ++a) frame.gridTransform[a] = GridChannelProxy<float>::kIdentity[a];
    rend->frame.currentFrame = &frame;
  }
  void TearDown() override {
    rend->frame.currentFrame = nullptr;
    MeshComponent::TearDown();
  }
  KestrixFrameData frame;
  MesherParamsMax* settings = nullptr;
  RendComponentMaxGUI::MeshCache* cache = nullptr;
};

TEST_F(MeshCacheSheet, AVertexHeadingIntoTheOppositeWallStopsThereAndAStandingOneStays) {
  // Without the tree the bottom would travel its whole half second (5 units).
  EXPECT_FLOAT_EQ(cache->limitTravel({0.5f, 0.5f, 0}, {0, 0, 10}, 0.5f), 0.5f);
  ASSERT_TRUE(cache->selfIntersection.initKDTree(rend->mesh->faces, 4, &cache->preShift));
  // The standing top wall is met after 0.1 s: the vertex stops there.
  EXPECT_NEAR(cache->limitTravel({0.5f, 0.5f, 0}, {0, 0, 10}, 0.5f), 0.1f, 1e-5f);
  // Zero velocity: no travel to limit.
  EXPECT_FLOAT_EQ(cache->limitTravel({0.5f, 0.5f, 1}, {0, 0, 0}, 0.5f), 0.5f);
  // Below the sheet, heading up through it: the bottom is met from outside, which does not count (it would
  // let the whole half second pass); the standing top, met from inside after 0.15 s, stops it.
  EXPECT_NEAR(cache->limitTravel({0.5f, 0.5f, -0.5f}, {0, 0, 10}, 0.5f), 0.15f, 1e-5f);
  // Inside, heading down at the bottom that comes up faster: the correction is negative, no travel at all.
  EXPECT_FLOAT_EQ(cache->limitTravel({0.5f, 0.5f, 0.5f}, {0, 0, -10}, 0.5f), 0.0f);

  cache->motionBlurTime = 0.5f;
  cache->update(100, false, unitTransform(), 2);
  const Mesh& mesh = *rend->mesh;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(mesh.verts[i].z, 1.0f, 1e-4f) << i;
  for (int i = 4; i < 8; ++i) EXPECT_EQ(mesh.verts[i].z, 1.0f) << i;
}

TEST_F(MeshCacheSheet, TheTriangleAccessorTellsFromWhichSideASegmentMeetsAFace) {
  ASSERT_TRUE(cache->selfIntersection.initKDTree(rend->mesh->faces, 4, &cache->preShift));
  // Face 0 is the bottom (normal down), face 2 the top's half x >= y (normal up), face 3 its half x <= y.
  struct Case {
    const char* what;
    int face;
    LmUtils::Vector origin, direction;
    float tmax;
    int expected;
    float hit;
  } cases[] = {
      {"up from inside through the top", 2, {1.5f, 0.5f, 0.5f}, {0, 0, 1}, 10.0f, 2, 0.5f},
      {"down from inside through the bottom", 0, {1.5f, 0.5f, 0.5f}, {0, 0, -1}, 10.0f, 2, 0.5f},
      {"down from above onto the top", 2, {1.5f, 0.5f, 2.0f}, {0, 0, -1}, 10.0f, 1, 1.0f},
      {"the other half of the top", 2, {0.5f, 1.5f, 0.5f}, {0, 0, 1}, 10.0f, 0, 10.0f},
      {"short of the top", 2, {1.5f, 0.5f, 0.5f}, {0, 0, 1}, 0.25f, 0, 0.25f},
  };
  for (const Case& c : cases) {
    KYXUtils::KyxKDTree::Ray segment;
    segment.origin = c.origin;
    segment.direction = c.direction;
    segment.tmin = 0.0f;
    segment.tmax = c.tmax;
    EXPECT_EQ(cache->selfIntersection.triangleOrientation(c.face, segment), c.expected) << c.what;
    EXPECT_FLOAT_EQ(segment.tmax, c.hit) << c.what;
  }
}

TEST_F(MeshCacheSheet, UpdateMotionReusesACachedTimeAndAppendsNothing) {
  cache->motionBlurTime = 0.02f;
  cache->updateMotion(96, false);
  ASSERT_EQ(cache->times.count, 1);
  const std::vector<Point3> first(rend->mesh->verts, rend->mesh->verts + 8);
  // The bottom moves 10 units a second for 0.02 s.
  EXPECT_NEAR(first[0].z, 0.2f, 1e-5f);
  cache->motionBlurTime = 99.0f;
  cache->updateMotion(96, false);
  EXPECT_EQ(cache->times.count, 1);
  EXPECT_EQ(std::memcmp(first.data(), rend->mesh->verts, sizeof(Point3) * 8), 0);
}

TEST_F(MeshCacheSheet, ATimeAskedAgainIsRestoredBitForBitAndTheBuildsTimeIsUnshifted) {
  cache->update(0, true, unitTransform(), 2);  // a full build without blur or displacement: nothing cached
  EXPECT_EQ(cache->times.count, 0);
  cache->motionBlurTime = 0.02f;
  cache->update(96, false, unitTransform(), 3);
  std::vector<Point3> first(rend->mesh->verts, rend->mesh->verts + 8);
  EXPECT_NEAR(first[0].z, 0.2f, 1e-5f);
  cache->motionBlurTime = 0.04f;
  cache->update(192, false, unitTransform(), 3);
  EXPECT_NEAR(rend->mesh->verts[0].z, 0.4f, 1e-5f);
  ASSERT_EQ(cache->times.count, 2);
  // The first time again: its vertices come back from the cache, not shifted again.
  cache->motionBlurTime = 99.0f;
  cache->update(96, false, unitTransform(), 3);
  EXPECT_EQ(std::memcmp(first.data(), rend->mesh->verts, sizeof(Point3) * 8), 0);
  EXPECT_EQ(cache->times.count, 2);
  // The time of the build: the positions as the mesher made them.
  cache->update(0, false, unitTransform(), 3);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(rend->mesh->verts[i], Point3(cache->preShift[i].x, cache->preShift[i].y, cache->preShift[i].z));
}

// A grid whose container moved since the frame: the cache's rigid velocity carries the stored grid (the unit
// transform at time 0) to the one of the requested time (48 ticks a unit of 0.01 s) and shifts the vertices
// with it, on top of the liquid's own velocity. A grid that stands, or a request at the frame's own time,
// adds nothing.
TEST_F(MeshCacheSheet, TheRigidMotionOfAMovingGridCarriesTheVerticesAlong) {
  const float angle = 0.1f;
  LmUtils::Transform turned = unitTransform();
  turned.matrix.col[0] = {std::cos(angle), std::sin(angle), 0};
  turned.matrix.col[1] = {-std::sin(angle), std::cos(angle), 0};
  LmUtils::Transform moved = unitTransform();
  moved.offset = {0.5f, 0, 0};
  struct Case {
    const char* what;
    bool moving;
    TimeValue t;
    LmUtils::Transform matrix;
    // The expected velocity field: w x p + offset.
    LmUtils::Vector w, offset;
  } cases[] = {
      {"moved 0.5 along x in 0.05 s", true, 240, moved, {0, 0, 0}, {10, 0, 0}},
      {"turned 0.1 about z in 0.05 s", true, 240, turned, {0, 0, 2}, {0, 0, 0}},
      {"a standing grid", false, 240, moved, {0, 0, 0}, {0, 0, 0}},
      {"the frame's own time", true, 0, moved, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    cache->reset();
    cache->preShift.setSize(8);
    for (int i = 0; i < 8; ++i) {
      const Point3 p = Point3(float(i % 2) * 2.0f, float((i / 2) % 2) * 2.0f, float(i / 4));
      cache->preShift[i] = {p.x, p.y, p.z};
    }
    cache->storedGridTransform = unitTransform();
    cache->storedGridTime = c.moving ? 0 : TIME_NegInfinity;
    cache->motionBlurTime = float(c.t) / 4800.0f;
    cache->update(c.t, false, c.matrix, 2);
    const LmUtils::Transform& v = cache->rigidVelocity;
    const LmUtils::Vector expectedColumns[3] = {{0, c.w.z, -c.w.y}, {-c.w.z, 0, c.w.x}, {c.w.y, -c.w.x, 0}};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(v.matrix.col[k].x, expectedColumns[k].x, 1e-3f) << c.what << " " << k;
      EXPECT_NEAR(v.matrix.col[k].y, expectedColumns[k].y, 1e-3f) << c.what << " " << k;
      EXPECT_NEAR(v.matrix.col[k].z, expectedColumns[k].z, 1e-3f) << c.what << " " << k;
    }
    EXPECT_NEAR(v.offset.x, c.offset.x, 1e-3f) << c.what;
    EXPECT_NEAR(v.offset.y, c.offset.y, 1e-3f) << c.what;
    EXPECT_NEAR(v.offset.z, c.offset.z, 1e-3f) << c.what;
    // The top's vertices, where the liquid stands, move by the rigid velocity alone.
    for (int i = 4; i < 8; ++i) {
      const LmUtils::Vector p = cache->preShift[i];
      const LmUtils::Vector d = {(c.w.y * p.z - c.w.z * p.y + c.offset.x) * cache->motionBlurTime,
                                 (c.w.z * p.x - c.w.x * p.z + c.offset.y) * cache->motionBlurTime,
                                 (c.w.x * p.y - c.w.y * p.x + c.offset.z) * cache->motionBlurTime};
      const Point3 at = rend->mesh->verts[i];
      EXPECT_NEAR(at.x, p.x + d.x, 1e-3f) << c.what << " " << i;
      EXPECT_NEAR(at.y, p.y + d.y, 1e-3f) << c.what << " " << i;
      EXPECT_NEAR(at.z, p.z + d.z, 1e-3f) << c.what << " " << i;
    }
  }
}

TEST_F(MeshCacheSheet, TheHorizonCornersAreTheSameOnOneAndOnEightThreads) {
  cache->horizonCorners = true;
  cache->motionBlurTime = 0.01f;
  std::vector<Point3> results[2];
  const int threads[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    cache->reset();
    cache->preShift.setSize(8);
    for (int i = 0; i < 8; ++i) cache->preShift[i] = {float(i), 0.5f, 0.25f * float(i % 4)};
    cache->update(48, false, unitTransform(), threads[k]);
    results[k].assign(rend->mesh->verts, rend->mesh->verts + 8);
  }
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), sizeof(Point3) * 8), 0);
  // Without a camera the corners are the grid's origin.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(results[1][i], Point3(0.0f, 0.0f, 0.0f)) << i;
}

// Makes the test's thread the one on which message boxes may appear.
struct MeshTestOnUIThread {
  MeshTestOnUIThread() : saved(getGuiThreadRegistry()->mainThreadId) { registerMainUIThread(); }
  ~MeshTestOnUIThread() { getGuiThreadRegistry()->mainThreadId = saved; }
  uint32_t saved;
};

// The tank of the examples simulated by the host program once, read by a simulator of the test's scene.
class TankMesh : public MeshComponent {
 protected:
  static void SetUpTestSuite() {
    root = new HostScript::TempRoot("kyx-tank-mesh");
    std::stringstream script;
    script << HostScript::example("tank.ms");
    const fs::path file = root->path / "tank.ms";
    std::ofstream(file) << script.str();
    status = HostScript::run(file, root->path).status;
  }
  static void TearDownTestSuite() { delete root; }
  void SetUp() override {
    MeshComponent::SetUp();
    ASSERT_EQ(status, 0);
    const std::string pattern = (root->path / "kyx" / "tank" / "Tank_####.ekv").string();
    rend->setString("rendinput", 0, pattern.c_str(), 0);
    rend->setInt("rendMode", 0, 4, 0);
    rend->setInt("showmesh", 0, 1, 0);
  }
  int build() {
    rend->meshTime = RendComponentMaxBase::kNoTime;
    rend->updateMeshGuarded(nullptr, kTime, false);
    return rend->mesh->getNumFaces();
  }
  static constexpr TimeValue kTime = 20 * 160;
  static HostScript::TempRoot* root;
  static int status;
};

HostScript::TempRoot* TankMesh::root = nullptr;
int TankMesh::status = -1;

TEST_F(TankMesh, AMirroringGridTransformTurnsTheFacesAndKeepsTheNormalsOutward) {
  ASSERT_GT(build(), 0);
  const Mesh plain = *rend->mesh;
  KestrixFrameData* frame = rend->getCurrentFrame();
  ASSERT_NE(frame, nullptr);
  // Object x to -x: the frame's cells are the same, the grid transform's determinant negative.
  for (int k = 0; k < 3; ++k) frame->gridTransform[k] = -frame->gridTransform[k];
  ASSERT_EQ(build(), plain.numFaces);
  Mesh& mirrored = *rend->mesh;
  ASSERT_EQ(mirrored.numVerts, plain.numVerts);
  for (int f = 0; f < plain.numFaces; ++f) {
    const Face& a = plain.faces[f];
    const Face& b = mirrored.faces[f];
    ASSERT_TRUE(b.v[0] == a.v[0] && b.v[1] == a.v[2] && b.v[2] == a.v[1]) << f;
  }
  for (int i = 0; i < plain.numVerts; ++i) EXPECT_NEAR(mirrored.verts[i].x, -plain.verts[i].x, 1e-3f) << i;
  MeshNormalSpec* normals = mirrored.GetSpecifiedNormals();
  ASSERT_NE(normals, nullptr);
  ASSERT_EQ(normals->GetNumNormals(), mirrored.numVerts);
  ASSERT_EQ(normals->GetNumFaces(), mirrored.numFaces);
  EXPECT_TRUE(normals->GetNormalExplicit(0));
  int topFaces = 0;
  for (int f = 0; f < mirrored.numFaces; ++f) {
    const Face& face = mirrored.faces[f];
    const Point3 p0 = mirrored.verts[face.v[0]], p1 = mirrored.verts[face.v[1]],
                 p2 = mirrored.verts[face.v[2]];
    const Point3 n = CrossProd(p1 - p0, p2 - p0);
    Point3 sum(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(normals->Face(f).GetNormalID(k), int(face.v[k]));
      sum += normals->Normal(face.v[k]);
    }
    // The corners' turn and the normals agree on the side that is out.
    if (Length(n) > 1e-4f && Length(sum) > 1.5f) {
      EXPECT_GT(DotProd(n, sum), 0.0f) << f;
    }
    // The liquid's top: its normals point up.
    if (std::fabs(p0.z - 15.0f) < 2.0f && std::fabs(p0.x) < 15.0f && std::fabs(p0.y) < 5.0f && n.z != 0.0f) {
      ++topFaces;
      EXPECT_GT(n.z, 0.0f) << f;
      EXPECT_GT(sum.z, 0.0f) << f;
    }
  }
  EXPECT_GT(topFaces, 0);
}

TEST_F(TankMesh, ExportedAsAMeshWithoutVelocityChannelsChannelTwoHoldsZerosAndTheNodeSaysSo) {
  rend->setInt("exportas", 0, 2, 0);
  rend->setInt("showmesh", 0, 0, 0);
  rend->loadCacheFrame(kTime, 0);
  KestrixFrameData* frame = rend->getCurrentFrame();
  ASSERT_NE(frame, nullptr);
  // The tank's frames carry grid velocities: this frame is made to lack them for the build.
  GridChannelProxy<float>* velocity[3] = {frame->getGridChannel(4), frame->getGridChannel(5),
                                          frame->getGridChannel(6)};
  bool allocated[3];
  for (int k = 0; k < 3; ++k) {
    ASSERT_NE(velocity[k], nullptr);
    allocated[k] = velocity[k]->allocated;
    velocity[k]->allocated = false;
  }
  const int faces = build();
  for (int k = 0; k < 3; ++k) velocity[k]->allocated = allocated[k];
  ASSERT_GT(faces, 0);
  const Mesh& mesh = *rend->mesh;
  ASSERT_TRUE(mesh.mapSupport(2));
  ASSERT_EQ(mesh.getNumMapVerts(2), mesh.numVerts);
  const UVVert* v = const_cast<Mesh&>(mesh).mapVerts(2);
  for (int i = 0; i < mesh.numVerts; ++i) EXPECT_EQ(v[i], Point3(0.0f, 0.0f, 0.0f)) << i;
  MSTR value;
  ASSERT_TRUE(node->GetUserPropString(u"MapChannel:2", value));
  EXPECT_EQ(value, MSTR(u"velocity"));
  // Channel 1 holds the texture coordinates: the cells over the grid size, inside [0, 1] give or take a cell.
  ASSERT_EQ(mesh.getNumMapVerts(1), mesh.numVerts);
  for (int i = 0; i < mesh.numVerts; ++i) {
    const UVVert uv = const_cast<Mesh&>(mesh).mapVerts(1)[i];
    EXPECT_TRUE(uv.x > -0.05f && uv.x < 1.05f && uv.z > -0.05f && uv.z < 1.05f) << i;
  }
}

TEST_F(TankMesh, TheSubdivisionFactorOfFullDetail) {
  rend->loadCacheFrame(kTime, 0);
  struct Case {
    float meshSubdiv;
    bool fullDetail;
    float factor;
  } cases[] = {{0.001f, true, 1.0f}, {0.5f, true, 2.0f}, {0.5f, false, 1.0f}, {0.01f, true, 100.0f}};
  for (const Case& c : cases) {
    rend->setFloat("meshsubdiv", 0, c.meshSubdiv, 0);
    MesherParamsMax s;
    rend->readMesherSettings(node, kTime, false, c.fullDetail, rend->getCurrentFrame(), s);
    EXPECT_FLOAT_EQ(s.detailScale, c.factor) << c.meshSubdiv << " " << c.fullDetail;
    EXPECT_EQ(s.gridSize[0], 40);
    EXPECT_EQ(s.gridSize[2], 30);
  }
}

// A render of the frame at 20 whose renderer asks for sub-frames of it: either without browsing the cache
// (the skip-browse mark) or with the scanline renderer's object motion blur on a node that blurs as an
// object.
TEST_F(TankMesh, ASubFrameOfTheRenderedFrameOnlyShiftsTheVerticesAndATimeAskedTwiceComesBackTheSame) {
  for (const bool byMotionBlur : {false, true}) {
    rend->stateWord |= KestrixRendComponentInterface::kStateRendering;
    rend->renderingActive = 1;
    rend->meshTime = RendComponentMaxBase::kNoTime;
    rend->displacementTime = TIME_NegInfinity;
    rend->skipBrowse = 0;
    rend->loadCacheFrame(kTime, 1);
    rend->updateMeshGuarded(node, kTime, false);
    const int faces = rend->mesh->getNumFaces();
    ASSERT_GT(faces, 0) << byMotionBlur;
    const Mesh full = *rend->mesh;
    ASSERT_NE(rend->meshCache, nullptr);
    // The frame has grid velocities: the source moves, so the build kept the vertices to shift.
    ASSERT_EQ(rend->meshCache->preShift.count, full.numVerts);
    if (byMotionBlur) {
      HostTest::setObjectMotionBlur(true, 0.5f);
      node->MotBlur(1);
    } else {
      rend->skipBrowse = 1;
    }
    rend->updateMeshGuarded(node, kTime + 40, false);
    EXPECT_FLOAT_EQ(rend->meshMotionBlurTime, 40.0f / 4800.0f) << byMotionBlur;
    ASSERT_EQ(rend->mesh->getNumFaces(), faces) << byMotionBlur;
    EXPECT_EQ(std::memcmp(full.faces, rend->mesh->faces, sizeof(Face) * faces), 0) << byMotionBlur;
    ASSERT_EQ(rend->meshCache->times.count, 1) << byMotionBlur;
    const std::vector<Point3> shifted(rend->mesh->verts, rend->mesh->verts + full.numVerts);
    rend->updateMeshGuarded(node, kTime + 80, false);
    ASSERT_EQ(rend->meshCache->times.count, 2) << byMotionBlur;
    rend->updateMeshGuarded(node, kTime + 40, false);
    EXPECT_EQ(rend->meshCache->times.count, 2) << byMotionBlur;
    EXPECT_EQ(std::memcmp(shifted.data(), rend->mesh->verts, sizeof(Point3) * shifted.size()), 0)
        << byMotionBlur;
    HostTest::setObjectMotionBlur(false);
    node->MotBlur(0);
    rend->skipBrowse = 0;
    rend->stateWord &= ~KestrixRendComponentInterface::kStateRendering;
    rend->renderingActive = 0;
  }
}

// An instanced ocean beside another ocean: the merge list a render makes is the same whichever component's
// render start comes first, and holds the instance that the start takes out of the render.
TEST_F(TankMesh, TheOceanMergeListDoesNotDependOnTheOrderOfTheRenderStarts) {
  LiquidSimObjMax* other = nullptr;
  INode* single = addSimulator(other);
  INode* instance = GetCOREInterface()->CloneNode(node);
  ASSERT_EQ(getRendComponent(instance), rend);
  RendComponentMaxGUI* comps[2] = {getRendComponent(single), rend};
  for (RendComponentMaxGUI* c : comps) {
    c->setInt("rendMode", 0, 5, 0);
    c->setInt("oceanpriority", 0, 1, 0);
  }
  using Entry = std::pair<RendComponentMaxGUI*, INode*>;
  std::vector<std::vector<Entry>> lists;
  for (const std::vector<int>& order : {std::vector<int>{0, 1}, std::vector<int>{1, 0}}) {
    for (int k : order) comps[k]->onRenderBegin(false);
    std::vector<Entry> list;
    for (const OceanMergeEntry& e : oceanMergeList()) list.push_back({e.component, e.node});
    lists.push_back(list);
    // The instance beyond the first is out of the render meanwhile, and back afterwards.
    EXPECT_TRUE(instance->IsHidden());
    for (int k : order) comps[k]->onRenderEnd();
    EXPECT_FALSE(instance->IsHidden());
    EXPECT_EQ(oceanMergeList().count, 0);
  }
  EXPECT_EQ(lists[0], lists[1]);
  EXPECT_EQ(lists[0], (std::vector<Entry>{{rend, node}, {comps[0], single}, {rend, instance}}));
}

// The other instance of an instanced ocean is merged into its primary's mesh, at its own place.
TEST_F(TankMesh, AnInstancedOceansOtherInstanceIsMergedIntoItsMesh) {
  const std::string pattern = (root->path / "kyx" / "tank" / "Tank_####.ekv").string();
  rend->setString("rendinput", 0, pattern.c_str(), 0);
  rend->setInt("rendMode", 0, 5, 0);
  rend->stateWord |= KestrixRendComponentInterface::kStateRendering;
  rend->renderingActive = 1;
  rend->loadCacheFrame(kTime, 1);
  const MeshTestOnUIThread uiThread;
  rend->setCount("dontshow", 1);
  rend->setInt("dontshow", 0, 1 << 29, 0);
  collectOceanMergeList();
  ASSERT_EQ(oceanMergeList().count, 1);
  rend->meshTime = RendComponentMaxBase::kNoTime;
  rend->displacementTime = TIME_NegInfinity;
  rend->updateMeshGuarded(nullptr, kTime, false);
  const int alone = rend->mesh->getNumFaces();
  ASSERT_GT(alone, 0);

  INode* instance = GetCOREInterface()->CloneNode(node);
  Matrix3 away = node->GetNodeTM(kTime);
  away.SetTrans(away.GetTrans() + Point3(1000.0f, 0.0f, 0.0f));
  instance->SetNodeTM(kTime, away);
  collectOceanMergeList();
  ASSERT_EQ(oceanMergeList().count, 2);
  rend->meshTime = RendComponentMaxBase::kNoTime;
  rend->displacementTime = TIME_NegInfinity;
  rend->updateMeshGuarded(nullptr, kTime, false);
  EXPECT_GT(rend->mesh->getNumFaces(), alone);
  clearOceanMergeList();
  rend->stateWord &= ~KestrixRendComponentInterface::kStateRendering;
  rend->renderingActive = 0;
}

TEST_F(TankMesh, OfThreeOceansWithPriorities155TheFirstOfTheFivesMergesAndTheOthersBuildNothing) {
  LiquidSimObjMax* others[2] = {};
  INode* nodes[3] = {addSimulator(others[0]), node, addSimulator(others[1])};
  RendComponentMaxGUI* comps[3] = {getRendComponent(nodes[0]), rend, getRendComponent(nodes[2])};
  const int priorities[3] = {1, 5, 5};
  const std::string pattern = (root->path / "kyx" / "tank" / "Tank_####.ekv").string();
  for (int k = 0; k < 3; ++k) {
    RendComponentMaxGUI* c = comps[k];
    ASSERT_NE(c, nullptr);
    c->setString("rendinput", 0, pattern.c_str(), 0);
    c->setInt("rendMode", 0, 5, 0);
    c->setInt("oceanpriority", 0, priorities[k], 0);
    c->stateWord |= KestrixRendComponentInterface::kStateRendering;
    c->renderingActive = 1;
    c->loadCacheFrame(kTime, 1);
  }
  collectOceanMergeList();
  ASSERT_EQ(oceanMergeList().count, 3);
  // The primary tells the user whose settings the merged ocean takes (message 29), unless muted; a host
  // without a person at the screen shows the box on standard error.
  const MeshTestOnUIThread uiThread;
  const std::string notice =
      "Merging multiple containers in an ocean mesh. The Primary container which provides the material and "
      "settings for the merged ocean will be " +
      HostText::toUtf8(node->GetName()) + ".";
  for (bool muted : {false, true}) {
    for (RendComponentMaxGUI* c : comps) {
      c->setCount("dontshow", 1);
      c->setInt("dontshow", 0, muted ? 1 << 29 : 0, 0);
      c->meshTime = RendComponentMaxBase::kNoTime;
      c->displacementTime = TIME_NegInfinity;
    }
    ::testing::internal::CaptureStderr();
    for (int k = 0; k < 3; ++k) {
      comps[k]->mesh->setNumVerts(3);
      comps[k]->updateMeshGuarded(nullptr, kTime, false);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(comps[0]->mesh->getNumVerts(), 0);
    EXPECT_GT(comps[1]->mesh->getNumFaces(), 0);
    EXPECT_EQ(comps[2]->mesh->getNumVerts(), 0);
    const size_t at = said.find(notice);
    EXPECT_EQ(at != std::string::npos, !muted) << said;
    if (at != std::string::npos) {
      EXPECT_EQ(said.find("Merging multiple", at + 1), std::string::npos) << said;
    }
  }
  clearOceanMergeList();
  EXPECT_EQ(oceanMergeList().count, 0);
  for (RendComponentMaxGUI* c : comps) {
    c->stateWord &= ~KestrixRendComponentInterface::kStateRendering;
    c->renderingActive = 0;
  }
}

// The "gizmo" node cuts the liquid before the build: the mesh keeps what lies inside the box over the
// tank's left half (x from -25 to 0), or with "invgizmo" what lies outside it.
TEST_F(TankMesh, TheGizmoKeepsTheLiquidInsideItOrWithInvgizmoOutsideIt) {
  ExecuteMAXScriptScript(u"Box name:\"Cutter\" length:30 width:25 height:40 pos:[-12.5,0,-5]\n", 0, FALSE);
  INode* cutter = GetCOREInterface()->GetINodeByName(u"Cutter");
  ASSERT_NE(cutter, nullptr);
  rend->setNode("gizmo", 0, cutter, 0);
  struct Case {
    const char* what;
    int useGizmo;
    int invert;
    bool left;
    bool right;
  } cases[] = {
      {"no gizmo", 0, 0, true, true},
      {"inside kept", 1, 0, true, false},
      {"inside cut", 1, 1, false, true},
  };
  for (const Case& c : cases) {
    rend->setInt("usegizmo", 0, c.useGizmo, 0);
    rend->setInt("invgizmo", 0, c.invert, 0);
    ASSERT_GT(build(), 0) << c.what;
    const Mesh& mesh = *rend->mesh;
    bool left = false, right = false;
    // The mesh lies in the node's space, which is the world's here; a cell of 1 of slack at the cut.
    for (int i = 0; i < mesh.numVerts; ++i) {
      left = left || mesh.verts[i].x < -1.0f;
      right = right || mesh.verts[i].x > 1.0f;
    }
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(right, c.right) << c.what;
  }
}

// A render through a camera node: the mesher's camera (the one of the view-dependent ocean detail) stands
// where the render's camera stands, not where the viewport looks from.
TEST_F(TankMesh, TheMesherCameraOfARenderIsTheRenderCamera) {
  ASSERT_GT(build(), 0);
  ASSERT_NE(rend->meshSettings, nullptr);
  const MesherCamera* viewportCamera = rend->meshSettings->camera.object;
  ASSERT_NE(viewportCamera, nullptr);
  const LmUtils::Vector seen = viewportCamera->worldPosition;
  EXPECT_FALSE(seen.x == 0.0f && seen.y == -80.0f && seen.z == 15.0f);
  ExecuteMAXScriptScript(u"c = Freecamera pos:[0,-80,15] dir:[0,-1,0]\n"
                         u"render camera:c frame:20 outputwidth:40 outputheight:30 vfb:false\n",
                         0, FALSE);
  ASSERT_NE(rend->meshSettings, nullptr);
  const MesherCamera* renderCamera = rend->meshSettings->camera.object;
  ASSERT_NE(renderCamera, nullptr);
  EXPECT_NEAR(renderCamera->worldPosition.x, 0.0f, 1e-4f);
  EXPECT_NEAR(renderCamera->worldPosition.y, -80.0f, 1e-4f);
  EXPECT_NEAR(renderCamera->worldPosition.z, 15.0f, 1e-4f);
  // The render's camera was the render's alone.
  EXPECT_EQ(GetCOREInterface()->GetRendCamNode(), nullptr);
}

}  // namespace
