// The solver's side of the scene: the visibility through bodies by octant masks, the body order and its key
// search, the deleting bodies of the voxel preparation, the wet map carried with its bodies, the container
// walls' update requests, the homogenisation's sequence and the resimulation input's file handling.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "cache/CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;
using LmUtils::Vector;

namespace {

VoxelGeomData record(int32_t state, uint8_t region0, uint8_t region1 = 0) {
  VoxelGeomData r;
  r.init(nullptr, state);
  r.patchCorners[0] = region0;
  r.patchCorners[1] = region1;
  return r;
}

TEST(FlipSubCellPassMask, OctantMasksDecideWhichLowerFacesThePointReaches) {
  const float p[3] = {1.0f, 1.0f, 1.0f};
  const int32_t none[3] = {0, 0, 0}, px[3] = {1, 0, 0}, nx[3] = {-1, 0, 0}, py[3] = {0, 1, 0},
                nz[3] = {0, 0, -1}, pxy[3] = {2, 5, 0};
  const VoxelGeomData solid = record(VoxelGeomData::kClosed, 0xff);
  const VoxelGeomData all = record(VoxelGeomData::kOnePlane, 0xff);
  const VoxelGeomData low = record(VoxelGeomData::kOnePlane, 0x01);   // octant (0, 0, 0)
  const VoxelGeomData high = record(VoxelGeomData::kOnePlane, 0x80);  // octant (1, 1, 1)
  const VoxelGeomData upperX = record(VoxelGeomData::kOnePlane, 0xaa);
  const VoxelGeomData x1 = record(VoxelGeomData::kOnePlane, 0x02);  // octant (1, 0, 0)
  const VoxelGeomData y1 = record(VoxelGeomData::kOnePlane, 0x04);  // octant (0, 1, 0)
  const VoxelGeomData z1 = record(VoxelGeomData::kOnePlane, 0x10);  // octant (0, 0, 1)
  const VoxelGeomData surface = record(VoxelGeomData::kInconsistent, 0xff);
  const VoxelGeomData twoB = record(VoxelGeomData::kTwoPlanes, 0x80, 0x01);
  struct Case {
    const char* what;
    const VoxelGeomData* a;
    const VoxelGeomData* b;
    const int32_t* direction;
    uint32_t mask;
  };
  const Case cases[] = {
      {"no records", nullptr, nullptr, none, 15},
      {"blocking point record", &solid, nullptr, none, 0},
      {"blocking target record", nullptr, &solid, none, 0},
      {"no target record", &low, nullptr, px, 15},
      {"unmoved into the lower corner", &low, &low, none, 15},
      {"unmoved upper corner misses every lower half", &high, &high, none, 8},
      {"x+ moves octant 0 to octant 1", &low, &x1, px, 8 | 2 | 4},
      {"two axes move twice: octant 3 misses octant 1", &low, &x1, pxy, 8},
      {"x+ of an upper-x region leaves nothing", &upperX, &all, px, 0},
      {"x- moves octant 1 to octant 0", &x1, &low, nx, 15},
      {"y+ moves octant 0 to octant 2", &low, &y1, py, 8 | 1 | 4},
      {"z- moves octant 4 to octant 0", &z1, &low, nz, 15},
      {"no point record: every octant", nullptr, &x1, px, 8 | 2 | 4},
      {"a target of no region shows no face", nullptr, &surface, none, 8},
      {"either region of a two-region target", nullptr, &twoB, none, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FluidCoreFLIP::subCellPassMask(p, c.a, c.b, c.direction), c.mask) << c.what;
  // x+ and then y+ carry octant 0 to octant 3 (1, 1, 0), which lies in the lower half of z only.
  const VoxelGeomData corner3 = record(VoxelGeomData::kOnePlane, 0x08);
  EXPECT_EQ(FluidCoreFLIP::subCellPassMask(p, &low, &corner3, pxy), 8u | 4u);
}

TEST(FlipSubCellPassMask, TheRegionOfATwoRegionPointRecordFollowsThePoint) {
  VoxelGeomData a = record(VoxelGeomData::kTwoPlanes, 0x01, 0x80);
  // Plane 0 faces -x at x = 1, plane 1 faces +x at x = 3.
  a.planePoint[0] = {1.0f, 0.0f, 0.0f};
  a.planeNormal[0] = {-1.0f, 0.0f, 0.0f};
  a.planePoint[1] = {3.0f, 0.0f, 0.0f};
  a.planeNormal[1] = {1.0f, 0.0f, 0.0f};
  const VoxelGeomData b = record(VoxelGeomData::kOnePlane, 0x01);
  const int32_t none[3] = {0, 0, 0};
  const float left[3] = {0.5f, 1.0f, 1.0f}, right[3] = {3.5f, 1.0f, 1.0f};
  EXPECT_EQ(FluidCoreFLIP::subCellPassMask(left, &a, &b, none), 15u);
  // Region 1 holds only octant 7, which B's lower octant does not share.
  EXPECT_EQ(FluidCoreFLIP::subCellPassMask(right, &a, &b, none), 8u);
}

class SceneFlipBody : public CoreRigidBodyFLIP {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

// A scene body that knows its surface points: face f at (u, v, w) lies at (10 + f, 10 + 4u, 10 + 4v), normal
// +z; without `knowsFaces` it cannot say.
class FaceBody : public CoreTest::BoxBody {
 public:
  FaceBody() : BoxBody(LmUtils::Box{{8.0f, 8.0f, 8.0f}, {12.0f, 12.0f, 12.0f}}) {}
  bool getSurfacePoint(int face, const Vector& bary, Vector* point, Vector* normal) override {
    if (!knowsFaces) return false;
    *point = {10.0f + float(face), 10.0f + 4.0f * bary.x, 10.0f + 4.0f * bary.y};
    *normal = {0.0f, 0.0f, 1.0f};
    return true;
  }
  bool knowsFaces = true;
};

class FlipScene : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(32, 32, 32, 0);
    solver.dt = 0.1f;
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }
  // A body of the solver (which owns it) over a scene body the test owns.
  SceneFlipBody* addBody(const char* name, uint32_t sceneFlags) {
    auto* scene = new FaceBody;
    scenes.emplace_back(scene);
    scene->name = name;
    scene->flags = sceneFlags;
    auto* body = new SceneFlipBody;
    body->attach(scene, &solver);
    solver.rigidBodies.append(body);
    return body;
  }
  FaceBody* sceneOf(CoreRigidBody* body) { return static_cast<FaceBody*>(body->sceneBody); }
  int64_t voxel(int x, int y, int z) const {
    return x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  }
  uint32_t flagsAt(int x, int y, int z) const { return solver.flipGrid.voxels.data[voxel(x, y, z)].flags; }
  void enableWetMap() {
    solver.flags |= FluidCoreBase::kWetting;
    // The wet map holds its body, face and barycentric channels from the start.
    for (int ch :
         {SimParticleSystemBase::ChBody, SimParticleSystemBase::ChPoly, SimParticleSystemBase::ChBary})
      ASSERT_TRUE(solver.wetMap.particleChannels & (1u << ch));
  }
  // A wet particle on face `face` of the body with key `key`, at barycentric (u, v) in 16-bit fractions.
  int64_t addWet(float x, float y, float z, uint32_t key, int32_t face, uint32_t u, uint32_t v) {
    const int64_t i = addAt(solver.wetMap, x, y, z);
    const uint32_t bary = u | (v << 16);
    solver.wetMap.setChannelValue(uint32_t(i), SimParticleSystemBase::ChBody, &key, false);
    solver.wetMap.setChannelValue(uint32_t(i), SimParticleSystemBase::ChPoly, &face, false);
    solver.wetMap.setChannelValue(uint32_t(i), SimParticleSystemBase::ChBary, &bary, false);
    return i;
  }
  void followBodies() {
    solver.distributeRange(solver.wetMap.getCount());
    solver.runMTJobProc(&solver.wetMap, &SystemWetMap::followBodies, nullptr);
  }

  std::vector<std::unique_ptr<FaceBody>> scenes;
  FluidCoreFLIP solver{nullptr};
};

TEST_P(FlipScene, TheBodyOrderSortsByNameKeyAndFindsBodiesByBisection) {
  const char* names[] = {"Teapot001", "Box", "Sphere07", "Plane", "Cone", "Torus", "Tube", "Pyramid"};
  std::vector<SceneFlipBody*> bodies;
  for (const char* name : names) bodies.push_back(addBody(name, SceneRigidBody::kSolid));
  solver.buildBodyOrder();
  ASSERT_EQ(solver.bodyOrder.count, 8);
  for (int i = 1; i < solver.bodyOrder.count; ++i)
    EXPECT_LT(solver.bodyOrder[i - 1].key, solver.bodyOrder[i].key);
  for (size_t k = 0; k < bodies.size(); ++k) {
    EXPECT_EQ(bodies[k]->sortKey, CoreRigidBodyFLIP::keyOfName(names[k]));
    EXPECT_EQ(solver.findBodyByKey(CoreRigidBodyFLIP::keyOfName(names[k])), bodies[k]) << names[k];
  }
  EXPECT_EQ(solver.findBodyByKey(CoreRigidBodyFLIP::keyOfName("Missing")), nullptr);
  // FNV-1a of "a".
  EXPECT_EQ(CoreRigidBodyFLIP::keyOfName("a"), 0xe40c292cu);
  solver.bodyOrder.freeMem();
  EXPECT_EQ(solver.findBodyByKey(bodies[0]->sortKey), nullptr);
}

TEST_P(FlipScene, DeletingBodiesMarkTheVoxelsTheyCoverOrOutsideWhenInverted) {
  struct Case {
    const char* what;
    uint32_t sceneFlags;
    bool insideMarked, outsideMarked, surfaceMarked;
  };
  const Case cases[] = {
      {"deleting", SceneRigidBody::kCountsEverywhere, true, false, true},
      {"inverted", SceneRigidBody::kCountsEverywhere | SceneRigidBody::kInverted, false, true, true},
      {"left out of the marking", SceneRigidBody::kCountsEverywhere | SceneRigidBody::kKeep, false, false,
       false},
      {"not deleting", 0, false, false, false},
      // A volume source shares the volume bit and lists the liquid, but pours it: it deletes nothing.
      {"emitting volume source", SceneRigidBody::kCountsEverywhere | 0x2, false, false, false},
  };
  for (const Case& c : cases) {
    SceneFlipBody* body = addBody("Killer", c.sceneFlags);
    // Box voxels 2 .. 5 in x, 2 in y and z: inside, outside, surface, inside.
    body->voxelBox = {2, 2, 2, 6, 3, 3};
    ASSERT_TRUE(body->voxelFlags.setSize(4));
    body->voxelFlags[0] = CoreRigidBody::kInside;
    body->voxelFlags[1] = 0;
    body->voxelFlags[2] = CoreRigidBody::kSurface;
    body->voxelFlags[3] = CoreRigidBody::kInsideX;  // inside along one axis only: not inside
    solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
    const uint32_t bit = FluidCoreFLIP::kDeletingBodyVoxel;
    EXPECT_EQ((flagsAt(2, 2, 2) & bit) != 0, c.insideMarked) << c.what;
    EXPECT_EQ((flagsAt(3, 2, 2) & bit) != 0, c.outsideMarked) << c.what;
    EXPECT_EQ((flagsAt(4, 2, 2) & bit) != 0, c.surfaceMarked) << c.what;
    EXPECT_EQ((flagsAt(5, 2, 2) & bit) != 0, c.outsideMarked) << c.what;
    // Beyond the box nothing.
    EXPECT_FALSE(flagsAt(6, 2, 2) & bit) << c.what;
    EXPECT_FALSE(flagsAt(2, 3, 2) & bit) << c.what;
    body->voxelBox = {0, 0, 0, 0, 0, 0};
    sceneOf(body)->flags = 0;
  }
  // The bit goes again once no deleting body covers the voxel.
  solver.runMTJobProc(&solver, &FluidCoreFLIP::prepareCellsJob, nullptr);
  EXPECT_FALSE(flagsAt(2, 2, 2) & FluidCoreFLIP::kDeletingBodyVoxel);
}

TEST_P(FlipScene, WetParticlesFollowTheirBodiesOrDieWithThem) {
  enableWetMap();
  SceneFlipBody* moved = addBody("Moved", SceneRigidBody::kSolid | 0x1000);
  SceneFlipBody* still = addBody("Still", SceneRigidBody::kSolid);
  SceneFlipBody* blind = addBody("Blind", SceneRigidBody::kSolid | 0x1000);
  sceneOf(blind)->knowsFaces = false;
  // The blind body moved 2 cells along +x over the step.
  blind->stepTransform[9] = 2.0f;
  solver.buildBodyOrder();
  // A surface of the blind body in voxel (6, 5, 5): a plane through (13, 11, 11) facing +y.
  VoxelGeomData surface = record(VoxelGeomData::kOnePlane, 0xcc);
  surface.planePoint[0] = {13.0f, 11.0f, 11.0f};
  surface.planeNormal[0] = {0.0f, 1.0f, 0.0f};
  VoxelGeomList node;
  node.data = &surface;
  node.next = nullptr;
  solver.flipGrid.geomLists.data[voxel(6, 5, 5)] = &node;

  const int64_t onFace = addWet(1.0f, 1.0f, 1.0f, moved->sortKey, 2, 65535, 0);
  const int64_t unchanged = addWet(3.0f, 4.0f, 5.0f, still->sortKey, 0, 0, 0);
  const int64_t orphan = addWet(7.0f, 7.0f, 7.0f, CoreRigidBodyFLIP::keyOfName("Gone"), 0, 0, 0);
  const int64_t carried = addWet(11.0f, 10.0f, 11.5f, blind->sortKey, 0, 0, 0);
  const int64_t lost = addWet(63.0f, 10.0f, 10.0f, blind->sortKey, 0, 0, 0);
  followBodies();
  auto at = [&](int64_t i) { return solver.wetMap.getPosition(i); };
  // Face 2 at u = 1: (12, 14, 10), lifted 0.1 along +z.
  EXPECT_FLOAT_EQ(at(onFace)[0], 12.0f);
  EXPECT_FLOAT_EQ(at(onFace)[1], 14.0f);
  EXPECT_FLOAT_EQ(at(onFace)[2], 10.1f);
  EXPECT_FALSE(flagsOf(solver.wetMap, onFace) & 0x4);
  EXPECT_FLOAT_EQ(at(unchanged)[0], 3.0f);
  EXPECT_FALSE(flagsOf(solver.wetMap, unchanged) & 0x4);
  EXPECT_TRUE(flagsOf(solver.wetMap, orphan) & 0x4);
  // Carried to (13, 10, 11.5), projected onto the plane y = 11 (no scene hit: straight along the normal) and
  // lifted 0.1 along +y.
  EXPECT_FLOAT_EQ(at(carried)[0], 13.0f);
  EXPECT_FLOAT_EQ(at(carried)[1], 11.1f);
  EXPECT_FLOAT_EQ(at(carried)[2], 11.5f);
  EXPECT_FALSE(flagsOf(solver.wetMap, carried) & 0x4);
  // Carried beyond the grid's 32 cells: dead.
  EXPECT_TRUE(flagsOf(solver.wetMap, lost) & 0x4);
  solver.flipGrid.geomLists.data[voxel(6, 5, 5)] = nullptr;
}

TEST_P(FlipScene, ABodyDeletedInTheSceneLeavesTheOrderAndItsWetParticlesDie) {
  enableWetMap();
  SceneFlipBody* kept = addBody("Kept", SceneRigidBody::kSolid);
  SceneFlipBody* gone = addBody("Gone", SceneRigidBody::kSolid);
  solver.buildBodyOrder();
  const uint32_t goneKey = gone->sortKey;
  const int64_t onKept = addWet(3.0f, 3.0f, 3.0f, kept->sortKey, 0, 0, 0);
  const int64_t onGone = addWet(5.0f, 5.0f, 5.0f, goneKey, 0, 0, 0);
  sceneOf(gone)->flags |= SceneRigidBody::kDeleted;
  solver.sceneInteraction();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.bodyOrder.count, 1);
  EXPECT_EQ(solver.findBodyByKey(goneKey), nullptr);
  EXPECT_EQ(solver.findBodyByKey(kept->sortKey), kept);
  EXPECT_TRUE(flagsOf(solver.wetMap, onGone) & 0x4);
  EXPECT_FALSE(flagsOf(solver.wetMap, onKept) & 0x4);

  // A stop during the hand-over leaves no order that names a removed body.
  sceneOf(kept)->flags |= SceneRigidBody::kDeleted;
  solver.FluidCoreBase::stopFlag.store(1);
  solver.sceneInteraction();
  EXPECT_EQ(solver.bodyOrder.count, 0);
  EXPECT_EQ(solver.rigidBodies.count, 0);
}

TEST_P(FlipScene, TheContainerWallsAskForAnUpdateWhenTheSceneSaysSo) {
  SceneRigidBodyJammedWalls* walls = solver.containerWalls;
  ASSERT_NE(walls, nullptr);
  SceneFlipBody* body = addBody("unused", 0);
  walls->coreBody = body;
  struct Case {
    uint32_t flags;
    int32_t request, expected;
  };
  for (const Case& c : {Case{0x10000, 0, 1}, Case{0, 0, 0}, Case{0x10000, 2, 2}}) {
    walls->flags = SceneRigidBodyJammedWalls::kWallFlags | c.flags;
    walls->interactionWord = 4;
    body->attachState = c.request;
    solver.sceneInteraction();
    EXPECT_EQ(body->attachState, c.expected) << c.flags << " " << c.request;
    EXPECT_TRUE(walls->flags & SceneRigidBody::kRefreshed);
    // The changes were handed over: the mask is cleared.
    EXPECT_EQ(walls->interactionWord, 0);
  }
  walls->coreBody = nullptr;
}

TEST_P(FlipScene, AGridMoveIsTakenOnceAndTheWallsAreVoxelisedAgainForTheNewGrid) {
  SceneRigidBodyJammedWalls* walls = solver.containerWalls;
  const LmUtils::Transform node = identityTransform();
  solver.addRigidBody(walls, &node, &node);
  CoreRigidBody* body = walls->coreBody;
  ASSERT_NE(body, nullptr);
  walls->interactionWord = 0;
  body->attachState = 0;
  // The host asks for two cells more along x: the grid moves one cell at each side.
  const float before = solver.transforms[2].offset.x;
  solver.updateGridTransform({34, 32, 32}, node);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_TRUE(solver.flags & FluidCoreBase::kGridMoved);
  EXPECT_EQ(solver.getGridSize(), (Vec3i{34, 32, 32}));
  EXPECT_EQ(solver.transforms[2].offset.x, before + 1.0f);
  // The new grid asks for the walls with every change bit.
  EXPECT_EQ(walls->interactionWord, -1);
  EXPECT_EQ(body->attachState, 1);
  // The next step's scene interaction takes the move; the host's updates after it leave the grid where it is.
  solver.sceneInteraction();
  EXPECT_FALSE(solver.flags & FluidCoreBase::kGridMoved);
  for (int k = 0; k < 3; ++k) {
    solver.updateGridTransform({34, 32, 32}, node);
    solver.sceneInteraction();
  }
  EXPECT_EQ(solver.transforms[2].offset.x, before + 1.0f);
}

TEST_P(FlipScene, TheFillRequestOfTheBodiesLastsOneStep) {
  solver.bodyFillRequest = 3;
  solver.sceneInteraction();
  EXPECT_EQ(solver.bodyFillRequest, 0);
}

TEST_P(FlipScene, TheHomogenisationRunsItsPassesOnlyWithAStep) {
  for (float dt : {0.0f, 0.1f}) {
    SCOPED_TRACE(dt);
    solver.liquid.clear();
    solver.wetMap.clear();
    solver.dt = dt;
    solver.params.wetDynamics = 0.5f;
    // Two liquid particles half a cell apart (at their previous positions too).
    addAt(solver.liquid, 7.25f, 7.5f, 7.5f);
    addAt(solver.liquid, 7.75f, 7.5f, 7.5f);
    solver.bindCellTable(&solver.liquid);
    ASSERT_TRUE(solver.liquid.positionBackup.setSize(2));
    for (int64_t i = 0; i < 2; ++i) {
      const float* p = solver.liquid.getPosition(i);
      solver.liquid.positionBackup.data[i] = {p[0], p[1], p[2]};
    }
    const size_t mark = KyxTest::logMark();
    solver.runMTJobProc(&solver, &FluidCoreFLIP::homogenize, nullptr);
    const std::string log = KyxTest::logSince(mark);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
    if (dt == 0.0f) {
      // Nothing, not even the lists' release.
      EXPECT_EQ(solver.boundSystem.load(), &solver.liquid);
      EXPECT_FLOAT_EQ(solver.liquid.getPosition(0)[0], 7.25f);
      EXPECT_EQ(log.find("homogenize 1"), std::string::npos);
    } else {
      EXPECT_EQ(solver.boundSystem.load(), nullptr);
      // Each moves half of the missing half cell away from the other: one cell apart.
      EXPECT_NEAR(solver.liquid.getPosition(0)[0], 7.0f, 1e-5f);
      EXPECT_NEAR(solver.liquid.getPosition(1)[0], 8.0f, 1e-5f);
      EXPECT_NE(log.find("homogenize 1"), std::string::npos);
      EXPECT_NE(log.find("homogenize 2"), std::string::npos);
      // Wet dynamics on, but no wet particles: no wet passes.
      EXPECT_EQ(log.find("homogenize 3"), std::string::npos);
      EXPECT_EQ(log.find("homogenize 4"), std::string::npos);
    }
  }
}

TEST_P(FlipScene, TheHomogenisationDrawsTheLiquidToTheWetMapWithWetDynamics) {
  enableWetMap();
  solver.params.wetDynamics = 0.5f;
  addAt(solver.liquid, 10.5f, 10.5f, 10.5f);
  addAt(solver.wetMap, 10.5f, 10.5f, 11.0f);
  solver.bindCellTable(&solver.liquid);
  ASSERT_TRUE(solver.liquid.positionBackup.setSize(1));
  solver.liquid.positionBackup.data[0] = {10.5f, 10.5f, 10.5f};
  // The liquid particle moved 4 cells away after the pairs' previous positions.
  solver.liquid.slots[SimParticleSystemBase::ChPosition].data[2] = 15.0f;
  const size_t mark = KyxTest::logMark();
  solver.runMTJobProc(&solver, &FluidCoreFLIP::homogenize, nullptr);
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("homogenize 3"), std::string::npos);
  EXPECT_NE(log.find("homogenize 4"), std::string::npos);
  // D = (0, 0, 4), q = 2: D' = D (1 - 2) / 2 x 0.5 x 0.5 = (0, 0, -0.5); velocity += D' / dt.
  EXPECT_NEAR(solver.liquid.getPosition(0)[2], 14.5f, 1e-5f);
  EXPECT_NEAR(solver.liquid.getVelocity(0)[2], -5.0f, 1e-4f);
}

TEST_P(FlipScene, TheResimulationInputLoadsEachFileOnceAtFrameStarts) {
  solver.resimInputPattern = "/nonexistent/kestrix/input_####.ekv";
  solver.frameNumber = 3;
  solver.stepFlags = 0;
  solver.loadResimInput();
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_STREQ(solver.lastInputFile.c_str(), "");
  // A frame start: the file cannot be had, the run stops; the partial-liquid marks and step bits are cleared.
  solver.stepFlags = FluidCoreFLIP::kFrameStartStep | FluidCoreFLIP::kMissingChannelShown;
  solver.flipGrid.voxels.data[voxel(1, 1, 1)].flags |= FluidCoreFLIP::kPartialLiquid;
  solver.loadResimInput();
  EXPECT_NE(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_STREQ(solver.lastInputFile.c_str(), "/nonexistent/kestrix/input_0003.ekv");
  EXPECT_EQ(solver.stepFlags, 0u);
  EXPECT_FALSE(flagsAt(1, 1, 1) & FluidCoreFLIP::kPartialLiquid);
  // The same frame number again: the file counts as loaded, nothing is tried.
  solver.FluidCoreBase::stopFlag.store(0);
  solver.stepFlags = FluidCoreFLIP::kFrameStartStep;
  solver.loadResimInput();
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  // The next frame is tried again.
  solver.frameNumber = 4;
  solver.stepFlags = FluidCoreFLIP::kFrameStartStep;
  solver.loadResimInput();
  EXPECT_NE(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_STREQ(solver.lastInputFile.c_str(), "/nonexistent/kestrix/input_0004.ekv");
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlipScene, ::testing::Values(1, 4));

// A frame of liquid saved by one solver with the grid channels `gridMask`: 64 particles in cells 4 .. 7,
// coloured.
void saveInputFrame(const std::string& pattern, uint32_t gridMask) {
  FluidCoreFLIP source{nullptr};
  source.threadCount = 2;
  source.createJobs(nullptr, 2, nullptr, nullptr);
  source.initCore(16, 16, 16, 0);
  for (int z = 4; z < 8; ++z)
    for (int y = 4; y < 8; ++y)
      for (int x = 4; x < 8; ++x) addAt(source.liquid, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f, 1.0f);
  ASSERT_EQ(source.liquid.enableChannel(SimParticleSystemBase::ChColor, true), 1);
  source.liquid.exportMask |= 1u << SimParticleSystemBase::ChColor;
  source.exportChannelMask = gridMask;
  source.outputPath = pattern.c_str();
  source.outputPathKind = 1;
  source.storageQuality = 16;
  source.compressionBlockSize = 5000;
  source.frameNumber = 1;
  source.stepFlags = FluidCoreFLIP::kFrameStartStep;
  source.endFrame();
  ASSERT_EQ(source.FluidCoreBase::stopFlag.load(), 0);
}

TEST(FlipResimInput, AFrameWithLiquidAndVelocityIsCopiedInAndOneWithoutVelocityStops) {
  installCoreFrameServices();
  CacheTest::TempDir dir;
  struct Case {
    const char* what;
    uint32_t gridMask;
    bool stops;
  };
  for (const Case& c : {Case{"liquid and velocity", 0x2 | 0x70, false}, Case{"no velocity", 0x2, true}}) {
    const std::string pattern = dir.path + "/" + std::to_string(c.gridMask) + "_####.ekv";
    saveInputFrame(pattern, c.gridMask);
    if (::testing::Test::HasFatalFailure()) return;
    FluidCoreFLIP solver{nullptr};
    solver.threadCount = 2;
    solver.createJobs(nullptr, 2, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.resimInputPattern = pattern.c_str();
    solver.frameNumber = 1;
    solver.stepFlags = FluidCoreFLIP::kFrameStartStep;
    solver.loadResimInput();
    EXPECT_EQ(solver.FluidCoreBase::stopFlag.load() != 0, c.stops) << c.what;
    if (c.stops) continue;
    EXPECT_EQ(solver.liquid.getCount(), 64) << c.what;
    // The input's colour is taken over with the particles.
    EXPECT_TRUE(solver.liquid.particleChannels & (1u << SimParticleSystemBase::ChColor)) << c.what;
  }
}

}  // namespace
