// The liquid's rigid bodies: their update and removal in the voxel grid, the storage of their inertia, the
// hydrostatic pressure, the pressure force on a submerged body and the hand-over to the active-body solver.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "kyxutils/RandomSeed.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FlipCoupledBody.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

constexpr uint32_t kActiveFlags = FlipCoupledBody::kSolid | FlipCoupledBody::kKeepsMass |
                                  FlipCoupledBody::kActive | FlipCoupledBody::kTakesPressure;

LmUtils::Transform translation(float x, float y, float z) {
  LmUtils::Transform t = identityTransform();
  t.offset = {x, y, z};
  return t;
}

class FlipCoupling : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { start(24, 24, 24); }
  void start(int nx, int ny, int nz) {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(nx, ny, nz, 0);
    solver.dt = 0.04f;
    solver.params.cellSize = 0.1f;
    solver.params.gravity = {0.0f, 0.0f, -9.8f};
  }
  // Registers the scene body (identity transforms) and runs the solver's body pass once.
  FlipCoupledBody* add(CoreTest::BoxBody& scene) {
    const LmUtils::Transform id = identityTransform();
    solver.addRigidBody(&scene, &id, &id);
    refresh();
    return static_cast<FlipCoupledBody*>(solver.findCoreRigidBody(&scene));
  }
  void refresh() {
    KYXUtils::KyxString messages;
    solver.updateRigidBodies(&messages);
    EXPECT_EQ(messages.length(), 0);
  }
  uint32_t word(int x, int y, int z) {
    return solver.flipGrid.voxels.data[x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0]]
        .flags;
  }
  int64_t solidVoxels() {
    int64_t n = 0;
    for (int64_t v = 0; v < solver.flipGrid.getVoxelCount(); ++v)
      n += (solver.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kSolidCountMask) != 0;
    return n;
  }
  int64_t linkedRecords(const CoreRigidBody* body) {
    int64_t n = 0;
    for (int64_t v = 0; v < solver.flipGrid.geomLists.count; ++v)
      for (VoxelGeomList* node = solver.flipGrid.geomLists.data[v]; node != nullptr; node = node->next)
        n += node->data != nullptr && node->data->body == body;
    return n;
  }

  // Scene bodies outlive the solver, which lets go of them as it ends.
  CoreTest::BoxBody& box(const LmUtils::Box& b) { return scenes.emplace_back(b); }

  std::deque<CoreTest::BoxBody> scenes;
  FluidCoreFLIP solver{nullptr};
};

TEST_P(FlipCoupling, ABodyIsSolidInsideOpenOnItsSurfaceAndLeavesNothingBehind) {
  // Cells 6.5 .. 17.5: the surface crosses voxels 3 and 8, which hold the records and stay open; voxels 4 .. 7
  // lie wholly inside on every axis and are solid, the ones next to the crossings (which the circumscribing
  // voxelisation also calls surface voxels) included.
  CoreTest::BoxBody& scene = box({{6.5f, 6.5f, 6.5f}, {17.5f, 17.5f, 17.5f}});
  scene.flags = FlipCoupledBody::kSolid;
  FlipCoupledBody* body = add(scene);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(solidVoxels(), 4 * 4 * 4);
  for (int z = 4; z < 8; ++z)
    for (int y = 4; y < 8; ++y)
      for (int x = 4; x < 8; ++x) EXPECT_EQ(word(x, y, z) & FluidCoreFLIP::kSolidCountMask, 1u);
  const int64_t at = 3 + (5 + int64_t(5) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  EXPECT_NE(body->findSurfaceRecord(at), nullptr);
  EXPECT_EQ(word(3, 5, 5) & FluidCoreFLIP::kSolidCountMask, 0u);
  EXPECT_EQ(word(8, 5, 5) & FluidCoreFLIP::kSolidCountMask, 0u);
  EXPECT_GT(linkedRecords(body), 0);

  // Moved by 4 cells along x (voxels 5 .. 10, inside 6 .. 9): the old interior is free and marked changed,
  // the new one solid.
  scene.box = {{10.5f, 6.5f, 6.5f}, {21.5f, 17.5f, 17.5f}};
  scene.interactionWord = 1;
  solver.getOrAddRigidBody(&scene);
  refresh();
  EXPECT_EQ(solidVoxels(), 4 * 4 * 4);
  EXPECT_EQ(word(4, 5, 5) & FluidCoreFLIP::kSolidCountMask, 0u);
  EXPECT_TRUE(word(4, 5, 5) & CoreRigidBody::kGridCovered);
  EXPECT_EQ(word(5, 5, 5) & FluidCoreFLIP::kSolidCountMask, 0u);
  EXPECT_EQ(word(9, 6, 6) & FluidCoreFLIP::kSolidCountMask, 1u);

  // An unchanged body that does not emit stays as it is.
  scene.interactionWord = 0;
  scene.linearVelocity = {1.0f, 0.0f, 0.0f};
  KYXUtils::KyxString message;
  EXPECT_EQ(body->voxelize(&scene, message), 1);
  EXPECT_EQ(solidVoxels(), 4 * 4 * 4);
  EXPECT_EQ(scene.linearVelocity.x, 0.0f);

  // Not refreshed: the body leaves the solver and the grid.
  solver.updateRigidBodies(nullptr);
  EXPECT_EQ(solver.rigidBodies.count, 0);
  EXPECT_EQ(solidVoxels(), 0);
  EXPECT_EQ(scene.detachCalls, 1);
  for (int64_t v = 0; v < solver.flipGrid.geomLists.count; ++v)
    EXPECT_EQ(solver.flipGrid.geomLists.data[v], nullptr);
}

TEST_P(FlipCoupling, AnEmptyBoxVoxelisesNothingUnlessTheBodyKeepsItsMass) {
  CoreTest::BoxBody& scene = box({{60.0f, 60.0f, 60.0f}, {70.0f, 66.0f, 64.0f}});
  scene.flags = FlipCoupledBody::kSolid;
  FlipCoupledBody* body = add(scene);
  KYXUtils::KyxString message;
  scene.interactionWord = 4;
  EXPECT_EQ(body->voxelize(&scene, message), 0);
  EXPECT_EQ(body->voxelFlags.count, 0u);
  EXPECT_FALSE(body->hasMassProperties());
  // Keeping its mass, it is measured outside the grid and reports done.
  scene.flags = kActiveFlags;
  scene.density = 500.0f;
  EXPECT_EQ(body->voxelize(&scene, message), 1);
  EXPECT_TRUE(body->hasMassProperties());
  // Its own volume, not that of the voxels its surface touches.
  const double cs = 0.1;
  EXPECT_NEAR(body->massProperties.volume, 240.0 * cs * cs * cs, 1e-6 * 240.0 * cs * cs * cs);
  EXPECT_NEAR(body->mass, 500.0 * body->massProperties.volume, 1e-9 * body->mass);
  EXPECT_EQ(solidVoxels(), 0);
}

TEST_P(FlipCoupling, TheInertiaTurnsWithTheBody) {
  // 10 x 6 x 4 cells.
  CoreTest::BoxBody& scene = box({{4.0f, 4.0f, 4.0f}, {14.0f, 10.0f, 8.0f}});
  scene.flags = kActiveFlags;
  scene.density = 1000.0f;
  FlipCoupledBody* body = add(scene);
  ASSERT_TRUE(body->hasMassProperties());
  const double m = body->mass;
  // The measured tensor, in cells squared (mass voxels are cells here): its largest moment about z, its least
  // about x, as for a 10 x 6 x 4 box.
  const CoreRigidBody::Matrix3 i = body->getInertia();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const double k = body->massProperties.voxelSize;
      EXPECT_NEAR(i.m[r][c], body->massProperties.inertia[r][c] * k * k, 1e-6 * i.m[2][2]) << r << c;
    }
  EXPECT_LT(i.m[0][0], i.m[1][1]);
  EXPECT_LT(i.m[1][1], i.m[2][2]);
  // In metres: scaled by the cell size squared.
  EXPECT_NEAR(body->getScaledInertia().m[2][2], i.m[2][2] * 0.01, 1e-6 * i.m[2][2]);
  // The centre of mass, in cells, and in the scene body's object space.
  EXPECT_NEAR(body->worldCentre[0], 9.0, 0.6);
  EXPECT_NEAR(body->worldCentre[1], 7.0, 0.6);
  EXPECT_NEAR(body->worldCentre[2], 6.0, 0.6);
  // Turned a quarter about z: the x and y moments swap.
  LmUtils::Transform turned = identityTransform();
  turned.matrix.col[0] = {0.0f, 1.0f, 0.0f};
  turned.matrix.col[1] = {-1.0f, 0.0f, 0.0f};
  scene.setTransforms(turned, identityTransform());
  const CoreRigidBody::Matrix3 t = body->getInertia();
  EXPECT_NEAR(t.m[0][0], i.m[1][1], 1e-4 * i.m[1][1]);
  EXPECT_NEAR(t.m[1][1], i.m[0][0], 1e-4 * i.m[0][0]);
  EXPECT_NEAR(t.m[2][2], i.m[2][2], 1e-4 * i.m[2][2]);
  // A new mass scales the tensor.
  scene.setTransforms(identityTransform(), identityTransform());
  scene.density = 2000.0f;
  scene.interactionWord = 1;
  KYXUtils::KyxString message;
  EXPECT_EQ(body->voxelize(&scene, message), 1);
  EXPECT_NEAR(body->mass, 2.0 * m, 1e-9 * m);
  EXPECT_NEAR(body->getInertia().m[2][2], 2.0 * i.m[2][2], 1e-5 * i.m[2][2]);
}

// Deep liquid in layers 0 .. top - 1 of a 4 x 4 x 8 voxel grid, the layer above it a tenth full.
class FlipPressure : public FlipCoupling {
 protected:
  void SetUp() override { start(8, 8, 16); }
  void fill(int top) {
    for (int64_t v = 0; v < solver.flipGrid.getVoxelCount(); ++v) {
      const int z = int(v / 16);
      solver.flipGrid.voxels.data[v].flags &= ~FluidCoreFLIP::kDeepLiquid;
      if (z < top) solver.flipGrid.voxels.data[v].flags |= FluidCoreFLIP::kDeepLiquid;
      solver.flipGrid.floatA.data[v] = z < top ? 1.0f : (z == top ? 0.1f : 0.0f);
    }
  }
  float p(int x, int y, int z) { return solver.pressureArray.data[x + 4 * (y + 4 * z)]; }
};

TEST_P(FlipPressure, DeepLiquidTakesTheWeightOfWhatLiesAbove) {
  fill(5);
  // A solid voxel and a partly filled one beside the deep liquid, above it.
  solver.markVoxelSolid({&solver.flipGrid, 1 + 4 * (1 + 4 * 2)});
  solver.flipGrid.voxels.data[2 + 4 * (2 + 4 * 5)].flags |= FluidCoreFLIP::kPartialLiquid;
  ASSERT_TRUE(solver.computeHydrostaticPressure());
  // Two cells of liquid per layer: 2 rho |g| cs per full layer, the tenth-full layer a tenth of that.
  const float step = 2.0f * 1000.0f * 9.8f * 0.1f;
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        if (x == 1 && y == 1 && z == 2) continue;
        EXPECT_NEAR(p(x, y, z), (4.0f - float(z) + 0.1f) * step, 1e-3f * step) << x << y << z;
      }
  EXPECT_EQ(p(1, 1, 2), 0.0f);
  EXPECT_EQ(p(0, 0, 6), 0.0f);
  // The partly filled voxel takes the pressure of the deep voxel below it.
  EXPECT_NEAR(p(2, 2, 5), p(2, 2, 4), 1e-3f * step);
}

TEST_P(FlipPressure, HalfFullVoxelsBesideABodyWeighAsFullLiquid) {
  fill(5);
  // A column of voxels beside a body's surface, 0.6 full (the body takes the rest): they carry pressure
  // without being deep. Down through the full voxels and up through these, a loop must not gain pressure.
  for (int z = 0; z < 5; ++z) {
    BaseVoxel& voxel = solver.flipGrid.voxels.data[1 + 4 * (1 + 4 * z)];
    voxel.flags = (voxel.flags & ~FluidCoreFLIP::kDeepLiquid) | FluidCoreFLIP::kBodySurfaceVoxel;
    solver.flipGrid.floatA.data[1 + 4 * (1 + 4 * z)] = 0.6f;
  }
  ASSERT_TRUE(solver.computeHydrostaticPressure());
  const float step = 2.0f * 1000.0f * 9.8f * 0.1f;
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(p(x, y, z), (4.0f - float(z) + 0.1f) * step, 1e-3f * step) << x << y << z;
}

TEST_P(FlipPressure, TheOceanPressesInThroughTheGridEnds) {
  fill(0);
  // One deep voxel at the low x end of layer 1, in an ocean 10 cells deep.
  solver.flipGrid.voxels.data[0 + 4 * (2 + 4 * 1)].flags |= FluidCoreFLIP::kDeepLiquid;
  solver.params.liquid = 1;
  solver.params.initialFillLevel = 10.0f;
  solver.params.fillAsOcean = true;
  ASSERT_TRUE(solver.computeHydrostaticPressure());
  EXPECT_NEAR(p(0, 2, 1), (10.0f - 2.0f) * 1000.0f * 9.8f * 0.1f, 0.01f);
  // Without gravity the array is sized and stays zero.
  solver.pressureArray.freeMem();
  solver.flags &= ~FluidCoreBase::kGravity;
  ASSERT_TRUE(solver.computeHydrostaticPressure());
  EXPECT_EQ(solver.pressureArray.count, solver.flipGrid.getVoxelCount());
  EXPECT_EQ(p(0, 2, 1), 0.0f);
}

// An 8-cell cube at rest in liquid at rest feels its weight and the weight of the liquid it displaces,
// straight up and with no turn: its faces inside voxels, on voxel boundaries (where the voxels behind the low
// faces are the body's own) and through voxel centres; wholly under the surface and partly; and lying on the
// grid's closed floor, where the liquid's film beneath it still presses it up. Raised by a metre, it loses
// the push of the liquid over its waterline, rho |g| 64 cs^2, when partly under and none when wholly.
TEST_P(FlipCoupling, ASubmergedBodyFeelsItsWeightAndTheLiquidItDisplaces) {
  const double cs = 0.1, rho = 1000.0, density = 400.0, g = 9.8;
  const double volume = 512.0 * cs * cs * cs;
  struct Case {
    float low;
    int liquidLayers;  // voxel layers of deep liquid from the floor; the grid has 12
    double under;      // the part of the cube under the surface
    // How far (cells) the sampled surface may stand off the cube's faces: the surface is sampled on squares
    // of half a cell, so a face between two samples stands off its squares' midway line by up to a quarter
    // cell, and the lift then turns the cube by up to the lift times that.
    double offset;
    // The cube lies on the grid's floor instead, at low in x and y.
    bool onFloor;
  };
  const Case cases[] = {{8.5f, 12, 1.0, 0.0, false},
                        {8.0f, 12, 1.0, 0.0, false},
                        {9.0f, 12, 1.0, 0.0, false},
                        {7.25f, 12, 1.0, 0.25, false},
                        // The surface at cell 12: half of the cube under it, and three eighths.
                        {8.0f, 6, 0.5, 0.0, false},
                        {9.0f, 6, 3.0 / 8.0, 0.0, false},
                        // Its bottom between two samples, 0.2 over one: pressed where it lies, 3.8 cells deep
                        // (read midway, as if 4 deep). Its centre, measured on whole mass voxels, stands off
                        // the middle, and the lift turns it about that as much as about a face a quarter off.
                        {8.2f, 6, 3.8 / 8.0, 0.25, false},
                        {8.5f, 12, 1.0, 0.0, true}};
  ASSERT_NE(solver.flipGrid.jammedFaces, nullptr);
  *solver.flipGrid.jammedFaces |= 0x4;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " " << c.liquidLayers);
    const float z = c.onFloor ? 0.0f : c.low;
    CoreTest::BoxBody& scene = box({{c.low, c.low, z}, {c.low + 8.0f, c.low + 8.0f, z + 8.0f}});
    scene.flags = kActiveFlags;
    scene.density = float(density);
    FlipCoupledBody* body = add(scene);
    ASSERT_TRUE(body->hasMassProperties());
    // The mass of the cube itself, not of the voxels its surface touches.
    EXPECT_NEAR(body->mass, density * volume, 1e-3 * density * volume);
    solver.pressureArray.setSize(0);
    for (int64_t v = 0; v < solver.flipGrid.getVoxelCount(); ++v) {
      BaseVoxel& voxel = solver.flipGrid.voxels.data[v];
      const bool liquid = !(voxel.flags & FluidCoreFLIP::kSolidCountMask) && v / (12 * 12) < c.liquidLayers;
      voxel.flags =
          liquid ? voxel.flags | FluidCoreFLIP::kDeepLiquid : voxel.flags & ~FluidCoreFLIP::kDeepLiquid;
      solver.flipGrid.floatA.data[v] = liquid ? 1.0f : 0.0f;
    }
    for (double& f : body->force) f = 0.0;
    for (double& t : body->torque) t = 0.0;
    body->computePressureForces();
    const double lift = rho * g * volume;
    EXPECT_NEAR(body->force[2], c.under * lift - density * volume * g, 1e-3 * lift);
    EXPECT_NEAR(body->force[0], 0.0, 1e-6 * lift);
    EXPECT_NEAR(body->force[1], 0.0, 1e-6 * lift);
    for (double t : body->torque) EXPECT_NEAR(t, 0.0, 1e-6 * lift * 8.0 * cs + lift * c.offset * cs);
    const double waterline = rho * g * 64.0 * cs * cs;
    EXPECT_NEAR(body->liquidStiffness[2], c.under < 1.0 ? waterline : 0.0, 1e-3 * waterline);
    // Not refreshed, the body leaves the grid for the next case.
    solver.updateRigidBodies(nullptr);
    ASSERT_EQ(solidVoxels(), 0);
  }
}

// Records what the solver core hands over.
class RecordingSolver : public ActiveBodySolverInterface {
 public:
  void init(const ActiveBodySolver::Params&, const LmUtils::Vector[3], float) override {}
  void setParams(const ActiveBodySolver::Params&) override {}
  void release() override {}
  void updateBody(CoreRigidBody* body, ISimBody*) override { updated.push_back(body); }
  void removeBody(CoreRigidBody*) override {}
  void applyForce(CoreRigidBody* body, const float f[3], const float t[3]) override {
    forces.push_back({f[0], f[1], f[2], t[0], t[1], t[2]});
    // The sums are still there while the solver steps.
    EXPECT_FLOAT_EQ(float(body->force[2]), f[2]);
  }
  void step(float dt, float mult) override { steps.push_back({dt, mult}); }
  std::vector<CoreRigidBody*> updated;
  std::vector<std::vector<float>> forces;
  std::vector<std::vector<float>> steps;
};

TEST_P(FlipCoupling, StageTenHandsTheForcesToTheActiveBodySolverAndEmptiesThem) {
  RecordingSolver recording;
  ActiveBodySolver hook;
  hook.implementation = &recording;
  hook.params.timestep_mult = 2.5f;
  solver.activeBodySolver = &hook;
  CoreTest::BoxBody& scene = box({{6.0f, 6.0f, 6.0f}, {10.0f, 10.0f, 10.0f}});
  scene.flags = kActiveFlags;
  scene.density = 100.0f;
  solver.addRigidBody(&scene, nullptr, nullptr);
  scene.setTransforms(translation(1.0f, 2.0f, 3.0f), translation(1.0f, 2.0f, 3.0f));
  refresh();
  auto* body = static_cast<FlipCoupledBody*>(solver.rigidBodies[0]);
  ASSERT_EQ(recording.updated.size(), 1u);
  EXPECT_EQ(recording.updated[0], body);
  body->linearVelocity[0] = 0.5;
  // The liquid is empty: the body feels its weight alone.
  solver.coupleActiveBodies();
  ASSERT_EQ(recording.forces.size(), 1u);
  EXPECT_FLOAT_EQ(recording.forces[0][2], float(-9.8 * body->mass));
  EXPECT_FLOAT_EQ(recording.forces[0][0], 0.0f);
  ASSERT_EQ(recording.steps.size(), 1u);
  EXPECT_FLOAT_EQ(recording.steps[0][0], 0.04f);
  EXPECT_FLOAT_EQ(recording.steps[0][1], 2.5f);
  for (double f : body->force) EXPECT_EQ(f, 0.0);
  EXPECT_EQ(body->previousLinearVelocity[0], 0.5);
  // The centre of mass in the body's object space (the box was measured where the transform put it).
  EXPECT_NEAR(scene.centreOfMass.x, 8.0f - 1.0f, 0.6f);
  EXPECT_NEAR(scene.centreOfMass.z, 8.0f - 3.0f, 0.6f);
  // An excluded body is left alone; the active-body solver still steps.
  scene.flags |= FlipCoupledBody::kIgnored;
  solver.coupleActiveBodies();
  EXPECT_EQ(recording.forces.size(), 1u);
  EXPECT_EQ(recording.steps.size(), 2u);
  solver.activeBodySolver = nullptr;
}

TEST_P(FlipCoupling, StageTenStepsTheActiveBodySolverWithoutAnyBodyInTheLiquid) {
  // The active-body solver moves bodies of its own (ground contacts, bodies outside every liquid): it steps
  // with the liquid even when no body of the liquid takes part.
  RecordingSolver recording;
  ActiveBodySolver hook;
  hook.implementation = &recording;
  solver.activeBodySolver = &hook;
  CoreTest::BoxBody& scene = box({{6.0f, 6.0f, 6.0f}, {10.0f, 10.0f, 10.0f}});
  scene.flags = FlipCoupledBody::kSolid;
  ASSERT_NE(add(scene), nullptr);
  solver.coupleActiveBodies();
  EXPECT_TRUE(recording.forces.empty());
  ASSERT_EQ(recording.steps.size(), 1u);
  EXPECT_FLOAT_EQ(recording.steps[0][0], 0.04f);
  // Without a solver behind the hook nothing steps.
  hook.implementation = nullptr;
  solver.coupleActiveBodies();
  EXPECT_EQ(recording.steps.size(), 1u);
  solver.activeBodySolver = nullptr;
}

TEST_P(FlipCoupling, AnExpansionTakesTheBodiesOutOfTheGridWithTheirVoxelBytes) {
  CoreTest::BoxBody& scene = box({{6.5f, 6.5f, 6.5f}, {17.5f, 17.5f, 17.5f}});
  scene.flags = FlipCoupledBody::kSolid;
  FlipCoupledBody* body = add(scene);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(solidVoxels(), 4 * 4 * 4);
  ASSERT_GT(body->voxelFlags.count, 0u);
  // Two cells more at the low x side: the grid starts again, and the body's bytes of the old grid go with it.
  const int32_t grow[6] = {2, 0, 0, 0, 0, 0};
  solver.expandGrid(grow);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(body->voxelFlags.count, 0u);
  EXPECT_EQ(solidVoxels(), 0);
  EXPECT_EQ(linkedRecords(body), 0);
  // Its next update voxelises it in the new grid alone.
  scene.interactionWord = 1;
  solver.getOrAddRigidBody(&scene);
  refresh();
  EXPECT_EQ(solidVoxels(), 4 * 4 * 4);
  for (int64_t v = 0; v < solver.flipGrid.getVoxelCount(); ++v)
    EXPECT_LE(solver.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kSolidCountMask, 1u) << v;
}

TEST_P(FlipCoupling, TheSolversOwnWallsDoNotClipTheInitialFill) {
  // Once the body pass has seen them, the walls carry the inverted mark of a container; their inside test
  // still answers only their boxes outside the grid.
  solver.params.wallMask = 0x3f;
  const LmUtils::Transform id = identityTransform();
  solver.addRigidBody(solver.containerWalls, &id, &id);
  refresh();
  ASSERT_TRUE(solver.containerWalls->flags & SceneRigidBody::kInverted);
  EXPECT_EQ(solidVoxels(), 0);
  solver.flipGrid.voxels.data[5 + (5 + int64_t(5) * 12) * 12].flags |= FluidCoreFLIP::kInitialFillVoxel;
  solver.bodyFillRequest = 1;
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  // One particle per cell of the marked voxel.
  EXPECT_EQ(solver.liquid.getCount(), 8);
}

TEST_P(FlipCoupling, TheInitialFillLeavesAThinSolidBodyEmpty) {
  // Cells 6.25 .. 17.75 across and 4.25 .. 10.75 high: the surface crosses voxels 3 and 8 across, 2 and 5 in
  // height, and only voxel layers 3 and 4 lie inside, each next to a crossing. The fill reaches cell 16.
  CoreTest::BoxBody& scene = box({{6.25f, 6.25f, 4.25f}, {17.75f, 17.75f, 10.75f}});
  scene.flags = FlipCoupledBody::kSolid;
  ASSERT_NE(add(scene), nullptr);
  EXPECT_EQ(solidVoxels(), 4 * 4 * 2);
  solver.params.initialFillLevel = 16.0f;
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  int64_t inside = 0, away = 0;
  const float* at = solver.liquid.slots[SimParticleSystemBase::ChPosition].data;
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
    const float* p = at + 3 * i;
    inside += p[0] > 6.25f && p[0] < 17.75f && p[1] > 6.25f && p[1] < 17.75f && p[2] > 4.25f && p[2] < 10.75f;
    // Outside the voxels the body touches (cells 6 .. 17 across, 4 .. 11 in height).
    away += p[0] < 6.0f || p[0] > 18.0f || p[1] < 6.0f || p[1] > 18.0f || p[2] < 4.0f || p[2] > 12.0f;
  }
  EXPECT_EQ(inside, 0);
  // One particle in each cell under the level that the body leaves alone.
  EXPECT_EQ(away, 24 * 24 * 16 - 12 * 12 * 8);
}

TEST(FlipCouplingIds, TheBodyIdIsTwoGeneratorStepsOfTheNameHash) {
  const uint32_t s = KYXUtils::hashSeed("Box001", 6, true);
  const uint32_t one = s * 1103515245u + 12345u;
  const uint32_t two = one * 1103515245u + 12345u;
  EXPECT_EQ(FlipCoupledBody::bodyIdOf("Box001"), (two & 0xffff0000u) | (one >> 16));
  EXPECT_NE(FlipCoupledBody::bodyIdOf("Box001"), FlipCoupledBody::bodyIdOf("Box002"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlipCoupling, ::testing::Values(1, 4));
INSTANTIATE_TEST_SUITE_P(Jobs, FlipPressure, ::testing::Values(1, 4));

}  // namespace

// A box floating in the liquid is a mass on the spring of its displaced liquid, k = rho |g| A: the force the
// liquid's pass measures where a step starts and the solver holds over the step. Stepped as the own solver
// steps (x += (v + a dt / 2) dt, v += a dt) with w dt = 0.6 (a box of density 0.3 and 4 inches, a step of a
// frame), the held force lets the energy grow by 1 + (w dt)^2 / 2 = 1.18 a step (27 times in 20 steps); handed
// on implicitly, with s = (w dt)^2 its energy falls by (2 + s) / (2 (1 + s)) = 0.868 a step, to 0.0143 of
// itself in 30 steps.
TEST(FlipCoupledBodyAlone, TheLiquidsPushIsHandedOnSoThatABobbingBodyLosesEnergy) {
  const double k = 101.0, m = 0.315, step = 0.6 / std::sqrt(k / m);
  auto energyAfter = [&](int steps, bool implicit) {
    FlipCoupledBody body;
    body.mass = m;
    double x = 0.01;
    body.linearVelocity[2] = 0.0;
    for (int i = 0; i < steps; ++i) {
      body.force[2] = -k * x;
      body.liquidStiffness[2] = k;
      if (implicit) body.settleOnLiquid(step);
      const double a = body.force[2] / m;
      x += (body.linearVelocity[2] + 0.5 * a * step) * step;
      body.linearVelocity[2] += a * step;
    }
    return 0.5 * k * x * x + 0.5 * m * body.linearVelocity[2] * body.linearVelocity[2];
  };
  const double start = 0.5 * k * 0.01 * 0.01;
  EXPECT_GT(energyAfter(20, false), 20.0 * start);
  EXPECT_LT(energyAfter(1, true), start);
  EXPECT_LT(energyAfter(30, true), 0.02 * start);
}
