// The viewport preview of the forces in a simulator's grid.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kyxutils/VectorOps.h"
#include "max/simulator/ForcePreviewSampler.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/Primitives.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "tests/max/simulator/OneBlockParams.h"

namespace {

// The force is the sampled position (or a constant), so that the samples tell where they were taken.
class SampleField : public ForceField {
 public:
  explicit SampleField(bool uniform) : uniform(uniform) {}
  Point3 Force(TimeValue, const Point3& pos, const Point3&, int) override {
    return uniform ? Point3(1.0f, 0.0f, 0.0f) : pos;
  }
  bool uniform;
};

class Warp : public WSMObject {
 public:
  explicit Warp(bool uniform = true) : uniform(uniform) {}
  ForceField* GetForceField(INode*) override { return new SampleField(uniform); }
  bool uniform;
};

class Helper : public HelperObject {};

// A force object of the plug-in whose operator answers, at every voxel, where the step preparation put its
// node in grid space, so that the samples tell which transforms it was prepared with; it records the
// protocol's calls in order.
class PluginForce : public HelperObject, public KestrixForcePreviewInterface, public FluidCoreOperator {
 public:
  void* GetInterface(ULONG id) override {
    if (id == KestrixIds::kForcePreview) return static_cast<KestrixForcePreviewInterface*>(this);
    if (id == KestrixIds::kOperator) return static_cast<FluidCoreOperator*>(this);
    return HelperObject::GetInterface(id);
  }
  FluidCoreOperator* previewOperator() override { return this; }
  bool appliesAt(TimeValue t) override {
    calls += "applies ";
    return t != kDeclinedTime;
  }
  void prepareForTime(TimeValue t) override {
    calls += "time ";
    preparedTime = t;
  }
  bool prepareStep(FluidCoreBase*, double time, float dt, int, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform&,
                   const LmUtils::Transform& nodeTransform, INode*) override {
    calls += "step ";
    stepTime = time;
    stepDt = dt;
    scale = gridScale;
    for (int a = 0; a < 3; ++a) size[a] = gridSize[a];
    at = KYXUtils::VectorOps::transformPoint(worldToGrid, nodeTransform.offset);
    return true;
  }
  int forceAt(const LmUtils::Vector& position, const LmUtils::Vector&, float, float dt,
              LmUtils::Vector* out) override {
    if (samples++ == 0) {
      calls += "force ";
      forceDt = dt;
      std::thread other([this] {
        lockedElsewhere = lock.tryEnter();
        if (lockedElsewhere) lock.leave();
      });
      other.join();
    }
    positions.push_back(position);
    *out = at;
    return kApplyAdd;
  }
  static constexpr TimeValue kDeclinedTime = 999;
  std::string calls;
  TimeValue preparedTime = -1;
  double stepTime = -1.0;
  float stepDt = 0.0f, forceDt = 0.0f, scale = 0.0f;
  int size[3] = {0, 0, 0};
  LmUtils::Vector at = {0.0f, 0.0f, 0.0f};
  int samples = 0;
  bool lockedElsewhere = true;
  std::vector<LmUtils::Vector> positions;
};

enum : ParamID { kList = 0, kXc = 1, kYc = 2, kZc = 3, kCell = 4 };

ParamBlockDesc2& previewDesc() {
  static ParamBlockDesc2* desc = [] {
    auto* d = new ParamBlockDesc2(0x1236, u"preview params", 0, nullptr, P_AUTO_UI);
    d->AddParam(kList, u"prv_force_list", TYPE_INODE_TAB, P_VARIABLE_SIZE);
    d->AddParam(kXc, u"xc", TYPE_INT).Default(4);
    d->AddParam(kYc, u"yc", TYPE_INT).Default(4);
    d->AddParam(kZc, u"zc", TYPE_INT).Default(2);
    d->AddParam(kCell, u"cellsz", TYPE_FLOAT).Default(0.5f);
    return d;
  }();
  return *desc;
}

class Params : public OneBlockParams {
 public:
  Params() : OneBlockParams(previewDesc()) {}
};

class ForcePreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { params = new Params; }
  void TearDown() override {
    params->DeleteMe();
    HostTest::resetScene();
  }
  INode* listed(Object* object, const MCHAR* name) {
    INode* node = GetCOREInterface()->CreateObjectNode(object, name);
    params->block->Append(kList, 1, &node);
    return node;
  }
  // A 4 x 4 x 2 grid whose cells are the object's units, the node at the origin.
  void setUpGrid(PreviewDataReaderForcesMax& reader, INode* warp, TimeValue t = 0) {
    KYXUtils::KyxArray<INode*> nodes;
    nodes.append(warp);
    const int64_t size[3] = {4, 4, 2};
    reader.setUp(t, nodes, size, Matrix3(), Matrix3());
  }
  static float forceAt(const PreviewDataReaderForcesMax& reader, int component, int index) {
    return reader.channels[PreviewDataReader::kForceX + component].getDenseData()[index];
  }
  int nonZero(const PreviewDataReaderForcesMax& reader) {
    int n = 0;
    const float* values = reader.channels[PreviewDataReader::kForceX].getDenseData();
    for (int64_t i = 0, count = reader.channels[PreviewDataReader::kForceX].getVoxelCount(); i < count; ++i)
      n += values[i] != 0.0f;
    return n;
  }
  Params* params = nullptr;
};

TEST_F(ForcePreviewTest, SpaceWarpsCountBoxesAndHelpersDoNot) {
  PreviewDataReaderForcesMax reader;
  EXPECT_FALSE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  listed(new BoxObject, u"Box");
  listed(new Helper, u"Helper");
  EXPECT_FALSE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  INode* warp = listed(new Warp, u"Wind");
  bool refresh = true;
  ASSERT_TRUE(prepareForcePreview(params, params, nullptr, &refresh, 0, Matrix3(), reader));
  EXPECT_FALSE(refresh);
  ASSERT_EQ(reader.forceNodes.count, 1);
  EXPECT_EQ(reader.forceNodes[0], warp);
  // The simulator's grid: 4 x 4 x 2 cells of 0.5.
  EXPECT_EQ(reader.gridSize[0], 4);
  EXPECT_EQ(reader.gridSize[2], 2);
  EXPECT_FLOAT_EQ(reader.gridTransform.GetRow(0).x, 2.0f);
}

TEST_F(ForcePreviewTest, ThePluginsForceObjectsCountAndAreSampledThroughTheirOperators) {
  listed(new Helper, u"Helper");
  auto* plugin = new PluginForce;
  INode* force = listed(plugin, u"PlainForce");
  Matrix3 at;
  at.SetTrans({0.5f, -2.0f, 3.0f});
  force->SetNodeTM(0, at);
  PreviewDataReaderForcesMax reader;
  ASSERT_TRUE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  ASSERT_EQ(reader.forceNodes.count, 1);
  EXPECT_EQ(reader.forceNodes[0], force);

  // The applicability test, the preparation for the time, the step preparation (at the time, a step of one
  // frame of 160 ticks, the simulator's 4 x 4 x 2 grid of cells of 0.5: 2 cells per unit), then the forces
  // at the voxels.
  reader.generalParams.prv_dwnsmp = 0;
  reader.generalParams.sectionAxis = 3;
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  EXPECT_EQ(plugin->calls, "applies time step force ");
  EXPECT_EQ(plugin->preparedTime, 0);
  EXPECT_EQ(plugin->stepTime, 0.0);
  EXPECT_FLOAT_EQ(plugin->stepDt, 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(plugin->forceDt, 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(plugin->scale, 2.0f);
  EXPECT_EQ(plugin->size[0], 4);
  EXPECT_EQ(plugin->size[1], 4);
  EXPECT_EQ(plugin->size[2], 2);
  // Asked at the voxels' integer coordinates in walking order, x fastest.
  ASSERT_EQ(plugin->positions.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(plugin->positions[size_t(i)].x, float(i % 4)) << i;
    EXPECT_EQ(plugin->positions[size_t(i)].y, float(i / 4 % 4)) << i;
    EXPECT_EQ(plugin->positions[size_t(i)].z, float(i / 16)) << i;
  }
  // Every one of the 4 x 4 x 2 cells holds the operator's answer as it stands: the node in grid space, where
  // the grid's x and y run from -1 and its z from 0: (2 x 0.5 + 2, 2 x -2 + 2, 2 x 3).
  ASSERT_EQ(reader.channels[PreviewDataReader::kForceX].getVoxelCount(), 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_FLOAT_EQ(forceAt(reader, 0, i), 3.0f) << i;
    EXPECT_FLOAT_EQ(forceAt(reader, 1, i), -2.0f) << i;
    EXPECT_FLOAT_EQ(forceAt(reader, 2, i), 6.0f) << i;
  }
}

// The simulator's node turned a quarter about z and moved to (10, 0, 0), its grid of 2 cells per unit from
// the object point (-1, -1, 0): world (10, 3, 1) is the object point (3, 0, 1), the grid point (8, 2, 2).
// The step preparation gets the world-to-grid transform that takes the force's node there, and the grid
// scale of the object-to-grid transform's first row.
TEST_F(ForcePreviewTest, TheStepIsPreparedOnTheReadersGridInWorldSpace) {
  auto* plugin = new PluginForce;
  INode* force = GetCOREInterface()->CreateObjectNode(plugin, u"Force");
  Matrix3 at;
  at.SetTrans({10.0f, 3.0f, 1.0f});
  force->SetNodeTM(0, at);
  Matrix3 grid, simulator;
  grid.SetRow(0, {2.0f, 0.0f, 0.0f});
  grid.SetRow(1, {0.0f, 2.0f, 0.0f});
  grid.SetRow(2, {0.0f, 0.0f, 2.0f});
  grid.SetRow(3, {2.0f, 2.0f, 0.0f});
  simulator.SetRow(0, {0.0f, 1.0f, 0.0f});
  simulator.SetRow(1, {-1.0f, 0.0f, 0.0f});
  simulator.SetRow(2, {0.0f, 0.0f, 1.0f});
  simulator.SetRow(3, {10.0f, 0.0f, 0.0f});
  PreviewDataReaderForcesMax reader;
  KYXUtils::KyxArray<INode*> nodes;
  nodes.append(force);
  const int64_t size[3] = {4, 4, 2};
  reader.setUp(0, nodes, size, grid, simulator);
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  EXPECT_FLOAT_EQ(plugin->scale, 2.0f);
  EXPECT_NEAR(plugin->at.x, 8.0f, 1e-5f);
  EXPECT_NEAR(plugin->at.y, 2.0f, 1e-5f);
  EXPECT_NEAR(plugin->at.z, 2.0f, 1e-5f);
  EXPECT_NEAR(forceAt(reader, 0, 31), 8.0f, 1e-5f);
}

TEST_F(ForcePreviewTest, AForceThatDeclinesTheTimeIsNeitherPreparedNorSampled) {
  auto* plugin = new PluginForce;
  INode* force = GetCOREInterface()->CreateObjectNode(plugin, u"Force");
  PreviewDataReaderForcesMax reader;
  setUpGrid(reader, force, PluginForce::kDeclinedTime);
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  EXPECT_EQ(plugin->calls, "applies ");
  EXPECT_EQ(plugin->samples, 0);
  EXPECT_EQ(nonZero(reader), 0);
}

TEST_F(ForcePreviewTest, WhileASimulationRunsAPluginForceIsLeftAsTheSimulationPreparedIt) {
  auto* plugin = new PluginForce;
  INode* force = GetCOREInterface()->CreateObjectNode(plugin, u"Force");
  INode* simulator = GetCOREInterface()->CreateObjectNode(new Helper, u"Running");
  PreviewDataReaderForcesMax reader;
  setUpGrid(reader, force);
  SimComponentMax::runningNode = simulator;
  const bool prepared = reader.prepare(PreviewChannelParams{});
  SimComponentMax::runningNode = nullptr;
  ASSERT_TRUE(prepared);
  EXPECT_EQ(plugin->calls, "");
  EXPECT_EQ(nonZero(reader), 0);
}

TEST_F(ForcePreviewTest, APluginForceIsSampledUnderItsOperatorLock) {
  auto* force = new PluginForce;
  INode* node = listed(force, u"Operator");
  Matrix3 at;
  at.SetTrans({1.0f, 0.0f, 0.0f});
  node->SetNodeTM(0, at);
  PreviewDataReaderForcesMax reader;
  ASSERT_TRUE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  EXPECT_EQ(force->samples, 32);
  EXPECT_FALSE(force->lockedElsewhere);
  // Left as it was entered: free again.
  std::thread after([force] {
    force->lockedElsewhere = force->lock.tryEnter();
    if (force->lockedElsewhere) force->lock.leave();
  });
  after.join();
  EXPECT_TRUE(force->lockedElsewhere);
}

TEST_F(ForcePreviewTest, TheScaleIsPerFrameDuration) {
  EXPECT_FLOAT_EQ(PreviewDataReaderForcesMax::forceScale(160), 48000.0f);
  EXPECT_FLOAT_EQ(PreviewDataReaderForcesMax::forceScale(200), 38400.0f);
  EXPECT_FLOAT_EQ(PreviewDataReaderForcesMax::forceScale(0), 0.0f);
}

TEST_F(ForcePreviewTest, SkippedCellsAndSlices) {
  // A space warp's field (1 along x, shown times 48000) and a plug-in force object (standing at (1, 0, 0),
  // which is its force) are sampled over the same voxels.
  INode* warp = GetCOREInterface()->CreateObjectNode(new Warp, u"Wind");
  INode* plugin = GetCOREInterface()->CreateObjectNode(new PluginForce, u"PlainForce");
  Matrix3 at;
  at.SetTrans({1.0f, 0.0f, 0.0f});
  plugin->SetNodeTM(0, at);
  struct Case {
    int skip;
    int sliceMode;
    int slice;
    int sampled;
  };
  // Every cell; every second cell on each axis (only even coordinates: 2 x 2 x 1 of the 4 x 4 x 2 cells);
  // the z slice 1 of 16 cells; a z slice outside the grid.
  for (INode* force : {warp, plugin})
    for (const Case& c : {Case{0, 3, 0, 32}, Case{1, 3, 0, 4}, Case{0, 2, 1, 16}, Case{0, 2, 7, 0}}) {
      SCOPED_TRACE(testing::Message() << (force == warp ? "space warp" : "plug-in force") << " skip "
                                      << c.skip << " slice mode " << c.sliceMode << " slice " << c.slice);
      PreviewDataReaderForcesMax reader;
      setUpGrid(reader, force);
      reader.generalParams.prv_dwnsmp = c.skip;
      reader.generalParams.sectionAxis = c.sliceMode;
      reader.generalParams.sectionLevel = c.slice;
      EXPECT_TRUE(reader.prepare(PreviewChannelParams{}));
      EXPECT_EQ(nonZero(reader), c.sampled);
      ASSERT_EQ(reader.channels[PreviewDataReader::kForceX].getVoxelCount(), 32);
      if (c.sampled > 0) {
        EXPECT_FLOAT_EQ(forceAt(reader, 0, 0 + 4 * (0 + 4 * (c.sliceMode == 2 ? 1 : 0))),
                        force == warp ? 48000.0f : 1.0f);
      }
      if (c.skip == 1)
        for (int i = 0; i < 32; ++i) {
          const int x = i % 4, y = i / 4 % 4, z = i / 16;
          EXPECT_EQ(forceAt(reader, 0, i) != 0.0f, x % 2 == 0 && y % 2 == 0 && z % 2 == 0) << i;
        }
      EXPECT_FALSE(reader.holdsData(PreviewDataReader::kViscosity));
      EXPECT_FALSE(reader.holdsData(PreviewDataReader::kTemperature));
    }
}

TEST_F(ForcePreviewTest, CellsAreSampledAtTheirWorldPositions) {
  INode* warp = GetCOREInterface()->CreateObjectNode(new Warp(false), u"Radial");
  PreviewDataReaderForcesMax reader;
  KYXUtils::KyxArray<INode*> nodes;
  nodes.append(warp);
  const int64_t size[3] = {4, 4, 2};
  Matrix3 grid, node;
  grid.SetRow(0, {2.0f, 0.0f, 0.0f});
  grid.SetRow(1, {0.0f, 2.0f, 0.0f});
  grid.SetRow(2, {0.0f, 0.0f, 2.0f});
  node.SetTrans({10.0f, 0.0f, 0.0f});
  reader.setUp(0, nodes, size, grid, node);
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  // Cell (3, 2, 1) is the object point (1.5, 1, 0.5), at world (11.5, 1, 0.5).
  const int at = 3 + 4 * (2 + 4 * 1);
  EXPECT_FLOAT_EQ(forceAt(reader, 0, at), 11.5f * 48000.0f);
  EXPECT_FLOAT_EQ(forceAt(reader, 1, at), 1.0f * 48000.0f);
  EXPECT_FLOAT_EQ(forceAt(reader, 2, at), 0.5f * 48000.0f);
}

TEST_F(ForcePreviewTest, TheSignatureFollowsTimeAndGrid) {
  INode* warp = GetCOREInterface()->CreateObjectNode(new Warp, u"Wind");
  PreviewDataReaderForcesMax a, b;
  setUpGrid(a, warp);
  setUpGrid(b, warp);
  EXPECT_EQ(a.getStamp(), b.getStamp());
  a.prepare(PreviewChannelParams{});
  EXPECT_EQ(a.getStamp(), b.getStamp());
  setUpGrid(b, warp, 160);
  EXPECT_NE(a.getStamp(), b.getStamp());
  setUpGrid(b, warp);
  b.gridSize[2] = 3;
  EXPECT_NE(a.getStamp(), b.getStamp());

  // The seed plus the weighted words: with everything zero but the time's word, seed + 1 x bits(time).
  PreviewDataReaderForcesMax zero;
  const Point3 o(0.0f, 0.0f, 0.0f);
  zero.gridTransform = Matrix3(o, o, o, o);
  zero.cellToWorld = zero.gridTransform;
  EXPECT_EQ(zero.getStamp(), PreviewDataReaderForcesMax::kSignatureSeed);
  zero.time = 1.0f;
  EXPECT_EQ(zero.getStamp(), PreviewDataReaderForcesMax::kSignatureSeed + 0x3F800000ULL);
}

}  // namespace
