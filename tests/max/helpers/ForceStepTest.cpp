// The force and turbulence objects as the scene conversion drives them: one prepareStep per step, their
// block read into the operator they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "max/helpers/ForceObjects.h"
#include "max/helpers/TurbulenceObject.h"
#include "max/helpers/TurbulencePreviewControl.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
#include "platform/host/SaveLoad.h"
#include "platform/host/ShapeObject.h"
#include "platform/host/Units.h"
#include "platform/host/ViewExp.h"

namespace {

// A grid of 2 cells per scene unit, axis-aligned, its origin at world (-10, 0, 0).
struct StepGrid {
  StepGrid() {
    worldToGrid.matrix.col[0] = {2.0f, 0.0f, 0.0f};
    worldToGrid.matrix.col[1] = {0.0f, 2.0f, 0.0f};
    worldToGrid.matrix.col[2] = {0.0f, 0.0f, 2.0f};
    worldToGrid.offset = {20.0f, 0.0f, 0.0f};
    node.matrix.col[0] = {1.0f, 0.0f, 0.0f};
    node.matrix.col[1] = {0.0f, 1.0f, 0.0f};
    node.matrix.col[2] = {0.0f, 0.0f, 1.0f};
    node.offset = {1.0f, 2.0f, 3.0f};
  }
  // The scene conversion's call at time t (ticks) with a step of 1/30 s.
  bool prepare(FluidCoreOperator& op, double t) {
    return op.prepareStep(nullptr, t, 1.0f / 30.0f, 0, 2.0f, size, worldToGrid, worldToGrid, node, nullptr);
  }
  int size[3] = {40, 40, 40};
  LmUtils::Transform worldToGrid;
  LmUtils::Transform node;
};

// Answers a float parameter as the time it was asked at, and remembers that time.
struct TimeAccessor : PBAccessor {
  void Get(PB2Value& v, ReferenceMaker*, ParamID, int, TimeValue t, Interval&) override {
    asked = t;
    v.f = float(t) / 100.0f;
  }
  TimeValue asked = -1;
};

class ForceStep : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  StepGrid grid;
};

TEST_F(ForceStep, EveryForceAnswersTheOperatorInterfaceWithItsOperator) {
  PlainForceObj plain;
  BodyForceObj body;
  FollowPathObj path;
  TurbulenceMax turbulence;
  EXPECT_EQ(plain.GetInterface(KestrixIds::kOperator), static_cast<FluidCoreOperator*>(&plain));
  EXPECT_EQ(body.GetInterface(KestrixIds::kOperator), static_cast<FluidCoreOperator*>(&body));
  EXPECT_EQ(path.GetInterface(KestrixIds::kOperator), static_cast<FluidCoreOperator*>(&path));
  EXPECT_EQ(turbulence.GetInterface(KestrixIds::kOperator), static_cast<FluidCoreOperator*>(&turbulence));
  EXPECT_EQ(plain.GetInterface(0x12345678), nullptr);
}

// Each helper draws its icon in the helpers' green, and its box (the icon's, a hundredth larger on every
// side) grows with its icon size.
TEST_F(ForceStep, TheHelpersDrawTheirIconsInGreenAtTheirIconSize) {
  PlainForceObj plain;
  BodyForceObj body;
  FollowPathObj path;
  TurbulenceMax turbulence;
  const struct {
    CBaseComponent* object;
    ParamID iconSize;
  } cases[] = {
      {&plain, plf_iconsize}, {&body, bf_iconsize}, {&path, fp_iconsize}, {&turbulence, tb_iconsize}};
  for (const auto& c : cases) {
    INode node(u"Helper");
    ViewExp vpt;
    c.object->Display(0, &node, &vpt, 0);
    int lines = 0;
    for (const GraphicsWindow::Record& r : vpt.getGW()->calls()) {
      if (r.call != GraphicsWindow::Call::Polyline) continue;
      ++lines;
      EXPECT_FLOAT_EQ(r.lineColor.y, 0x9F / 255.0f);
      EXPECT_FLOAT_EQ(r.lineColor.z, 0x2E / 255.0f);
    }
    EXPECT_GT(lines, 0);
    Box3 one, two;
    c.object->GetLocalBoundBox(0, &node, &vpt, one);
    c.object->GetParamBlock(0)->SetValue(c.iconSize, 0, 2.0f);
    c.object->GetLocalBoundBox(0, &node, &vpt, two);
    const float w1 = one.pmax.x - one.pmin.x - 0.02f, w2 = two.pmax.x - two.pmin.x - 0.02f;
    EXPECT_GT(w1, 0.0f);
    EXPECT_NEAR(w2, 2.0f * w1, 1e-3f * w1);
  }
}

// An icon is parsed once: later draws use it as it is, until its icon size changes.
TEST_F(ForceStep, TheHelpersParseTheirIconsOnceAndAgainOnlyForANewSize) {
  PlainForceObj plain;
  BodyForceObj body;
  FollowPathObj path;
  TurbulenceMax turbulence;
  const struct {
    CBaseComponent* object;
    ObjectIcon* icon;
    ParamID iconSize;
  } cases[] = {{&plain, &plain.icons[1], plf_iconsize},
               {&body, &body.icon, bf_iconsize},
               {&path, &path.icon, fp_iconsize},
               {&turbulence, &turbulence.icon, tb_iconsize}};
  for (const auto& c : cases) {
    INode node(u"Helper");
    ViewExp vpt;
    c.object->Display(0, &node, &vpt, 0);
    ASSERT_GT(c.icon->vertices.count, 0);
    const Point3 parsed = c.icon->vertices.data[0];
    // A mark that a new parse would overwrite.
    c.icon->vertices.data[0] = Point3(1234.0f, 0.0f, 0.0f);
    Box3 box;
    c.object->Display(0, &node, &vpt, 0);
    c.object->GetLocalBoundBox(0, &node, &vpt, box);
    EXPECT_EQ(c.icon->vertices.data[0], Point3(1234.0f, 0.0f, 0.0f));
    c.object->GetParamBlock(0)->SetValue(c.iconSize, 0, 2.0f * c.object->GetParamBlock(0)->GetFloat(c.iconSize));
    c.object->Display(0, &node, &vpt, 0);
    EXPECT_EQ(c.icon->vertices.data[0], parsed * 2.0f);
  }
}

// Lengths are scene units times the grid's 2 cells a unit; the fade starts at a fraction of the reach.
TEST_F(ForceStep, ThePlainForceTakesItsBlockInGridCells) {
  PlainForceObj f;
  f.pblock2->SetValue(plf_strength, 0, 40.0f);
  f.pblock2->SetValue(plf_drag, 0, 0.25f);
  f.pblock2->SetValue(plf_maxdist, 0, 50.0f);
  f.pblock2->SetValue(plf_fadestart, 0, 0.5f);
  f.pblock2->SetValue(plf_applyforcebehind, 0, 1);
  f.pblock2->SetValue(plf_affect, 0, u"Velocity,Smoke,Temperature");
  ASSERT_TRUE(grid.prepare(f, 0.0));
  EXPECT_FLOAT_EQ(f.strength, 80.0f);
  EXPECT_FLOAT_EQ(f.drag, 0.25f);
  EXPECT_FLOAT_EQ(f.maxDistance, 100.0f);
  EXPECT_FLOAT_EQ(f.fadeStart, 50.0f);
  EXPECT_TRUE(f.applyBehind);
  // velocity 0x70, smoke 0x4, temperature 0x2.
  EXPECT_EQ(f.channelMask, 0x76);
  EXPECT_EQ(f.getGridChannelMask(), 0x70);
  // The node's z axis at grid (22, 4, 6).
  EXPECT_FLOAT_EQ(f.origin.x, 22.0f);
  EXPECT_FLOAT_EQ(f.normal.z, 1.0f);
  EXPECT_FLOAT_EQ(f.force.z, 80.0f);
}

TEST_F(ForceStep, ThePlainForceShowsItsTerminalVelocity) {
  PlainForceObj f;
  const struct {
    float strength, drag;
    float terminal;  // < 0: "infinite"
  } cases[] = {
      {100.0f, 0.0f, -1.0f}, {100.0f, 0.1f, 1000.0f}, {100.0f, 0.000001f, -1.0f}, {-30.0f, 0.5f, -60.0f}};
  for (const auto& c : cases) {
    f.pblock2->SetValue(plf_strength, 0, c.strength);
    f.pblock2->SetValue(plf_drag, 0, c.drag);
    const std::u16string expected = c.terminal < 0.0f && c.strength > 0.0f
                                        ? u"infinite"
                                        : std::u16string(FormatUniverseValue(c.terminal));
    EXPECT_EQ(std::u16string(f.terminalVelocityText(0).c_str()), expected) << c.strength << " " << c.drag;
  }
}

// The force preview asks the plain force's own operator at the voxels' integer coordinates, with the step
// prepared on the simulator's grid. The simulator's node is turned a quarter about z and moved to (10, 0, 0):
// world (10 - oy, ox, oz) of the object point (ox, oy, oz); its grid has 2 cells per unit from the object's
// origin. The force's node, scaled by 3 and turned a quarter about x, pushes along world -y, which is object
// -x and grid -x; it stands at world (10, 2, 0): object (2, 0, 0), grid (4, 0, 0). So the voxels x = 4 down to
// 0 lie in front at grid distances 0 to 4, those above x = 4 behind it. Reach 1.5 units (3 cells), the fade
// from half of it (1.5 cells); strength 48 units per second squared is 96 cells per second squared.
TEST_F(ForceStep, TheForcePreviewAsksThePlainForcesOperatorAtTheVoxelsOfTheSimulatorsGrid) {
  auto* plain = new PlainForceObj;
  plain->pblock2->SetValue(plf_strength, 0, 48.0f);
  plain->pblock2->SetValue(plf_maxdist, 0, 1.5f);
  plain->pblock2->SetValue(plf_fadestart, 0, 0.5f);
  INode* node = GetCOREInterface()->CreateObjectNode(plain, u"Push");
  node->SetNodeTM(0, Matrix3(Point3(3.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 3.0f), Point3(0.0f, -3.0f, 0.0f),
                             Point3(10.0f, 2.0f, 0.0f)));
  Matrix3 grid;
  grid.SetRow(0, {2.0f, 0.0f, 0.0f});
  grid.SetRow(1, {0.0f, 2.0f, 0.0f});
  grid.SetRow(2, {0.0f, 0.0f, 2.0f});
  const Matrix3 simulator(Point3(0.0f, 1.0f, 0.0f), Point3(-1.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                          Point3(10.0f, 0.0f, 0.0f));
  PreviewDataReaderForcesMax reader;
  KYXUtils::KyxArray<INode*> nodes;
  nodes.append(node);
  const int64_t size[3] = {8, 2, 2};
  reader.setUp(0, nodes, size, grid, simulator);
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  ASSERT_EQ(reader.channels[PreviewDataReader::kForceX].getVoxelCount(), 32);
  // By grid x: out of reach (distance 4), fading to nothing at the reach (3), fading (2: two thirds), full
  // (1 and 0), behind.
  const float expected[8] = {0.0f, 0.0f, -64.0f, -96.0f, -96.0f, 0.0f, 0.0f, 0.0f};
  const float* f[3] = {reader.channels[PreviewDataReader::kForceX].getDenseData(),
                       reader.channels[PreviewDataReader::kForceY].getDenseData(),
                       reader.channels[PreviewDataReader::kForceZ].getDenseData()};
  for (int i = 0; i < 32; ++i) {
    EXPECT_NEAR(f[0][i], expected[i % 8], 1e-3f) << i;
    EXPECT_NEAR(f[1][i], 0.0f, 1e-4f) << i;
    EXPECT_NEAR(f[2][i], 0.0f, 1e-4f) << i;
  }
}

// The simulator's force preview over a 4 x 4 x 2 grid of unit cells: a plain force of 48 units per second
// squared, its node at z 0.5, pushes the upper layer (z 1) along +z with 48 cells per second squared; the
// lower layer lies behind it.
TEST_F(ForceStep, TheForcePreviewShowsThePlainForcesField) {
  auto* plain = new PlainForceObj;
  plain->pblock2->SetValue(plf_strength, 0, 48.0f);
  INode* node = GetCOREInterface()->CreateObjectNode(plain, u"Push");
  Matrix3 at;
  at.SetTrans({0.0f, 0.0f, 0.5f});
  node->SetNodeTM(0, at);
  PreviewDataReaderForcesMax reader;
  KYXUtils::KyxArray<INode*> nodes;
  nodes.append(node);
  const int64_t size[3] = {4, 4, 2};
  reader.setUp(0, nodes, size, Matrix3(), Matrix3());
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  ASSERT_EQ(reader.channels[PreviewDataReader::kForceZ].getVoxelCount(), 32);
  const float* fx = reader.channels[PreviewDataReader::kForceX].getDenseData();
  const float* fz = reader.channels[PreviewDataReader::kForceZ].getDenseData();
  for (int i = 0; i < 32; ++i) {
    EXPECT_FLOAT_EQ(fz[i], i < 16 ? 0.0f : 48.0f) << i;
    EXPECT_EQ(fx[i], 0.0f) << i;
  }
}

TEST_F(ForceStep, ABodyForceWithoutItsBodyTakesNoPartAndWithOneDoes) {
  BodyForceObj f;
  f.pblock2->SetValue(bf_maxdist, 0, 10.0f);
  f.pblock2->SetValue(bf_dampstart, 0, 3.0f);
  f.pblock2->SetValue(bf_insidespreading, 0, 100.0f);
  EXPECT_FALSE(grid.prepare(f, 0.0));
  EXPECT_FLOAT_EQ(f.maxDistance, 20.0f);
  EXPECT_FLOAT_EQ(f.dampStartSq, 36.0f);
  EXPECT_FLOAT_EQ(f.insideSpreading, 200.0f);
  INode* box = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Body");
  f.pblock2->SetValue(bf_body, 0, box);
  KYXUtils::MeshDistanceMeasurerDll::load();
  EXPECT_TRUE(grid.prepare(f, 0.0));
  ASSERT_NE(f.bodyMeasurer, nullptr);
  // A new body: the next step hands the mesh over again.
  EXPECT_EQ(f.measurerHelper.node, box);
  f.pblock2->SetValue(bf_body, 0, static_cast<INode*>(nullptr));
  EXPECT_EQ(f.measurerHelper.node, nullptr);
  KYXUtils::MeshDistanceMeasurerDll::destroy(f.bodyMeasurer);
  f.bodyMeasurer = nullptr;
  KYXUtils::MeshDistanceMeasurerDll::unload();
}

// The force preview over one voxel standing at world (40, 0, 12.5), 27.5 units from the box's +x face (the box
// reaches 12.5 from its pivot): the body force's operator pulls resting fluid towards the face with its
// strength, 100 cells per second squared on unit cells; nothing without a body or beyond its reach.
TEST_F(ForceStep, ABodyForcePreviewsThePullTowardsItsBody) {
  auto* f = new BodyForceObj;
  INode* node = GetCOREInterface()->CreateObjectNode(f, u"Pull");
  const auto sample = [node](Point3* force) {
    PreviewDataReaderForcesMax reader;
    KYXUtils::KyxArray<INode*> nodes;
    nodes.append(node);
    const int64_t size[3] = {1, 1, 1};
    Matrix3 grid;
    grid.SetTrans({-40.0f, 0.0f, -12.5f});
    reader.setUp(0, nodes, size, grid, Matrix3());
    if (!reader.prepare(PreviewChannelParams{})) return false;
    for (int c = 0; c < 3; ++c) (*force)[c] = reader.channels[PreviewDataReader::kForceX + c].getDenseData()[0];
    return true;
  };
  Point3 pull;
  ASSERT_TRUE(sample(&pull));
  EXPECT_EQ(pull, Point3(0.0f, 0.0f, 0.0f));
  INode* box = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Body");
  f->pblock2->SetValue(bf_body, 0, box);
  KYXUtils::MeshDistanceMeasurerDll::load();
  ASSERT_TRUE(sample(&pull));
  EXPECT_NEAR(pull.x, -100.0f, 1e-3f);
  EXPECT_NEAR(pull.y, 0.0f, 1e-3f);
  EXPECT_NEAR(pull.z, 0.0f, 1e-3f);
  f->pblock2->SetValue(bf_maxdist, 0, 20.0f);
  ASSERT_TRUE(sample(&pull));
  EXPECT_EQ(pull, Point3(0.0f, 0.0f, 0.0f));
  KYXUtils::MeshDistanceMeasurerDll::destroy(f->bodyMeasurer);
  f->bodyMeasurer = nullptr;
  KYXUtils::MeshDistanceMeasurerDll::unload();
}

// A scene saved before the version chunk existed loads without inside spreading; a saved version keeps it.
TEST_F(ForceStep, ABodyForceLoadedWithoutItsVersionChunkSpreadsNothingInside) {
  BodyForceObj saved;
  EXPECT_EQ(saved.version, 1);
  ISave out;
  ASSERT_EQ(saved.Save(&out), IO_OK);
  const std::vector<uint8_t> bytes = out.Bytes();
  ASSERT_GE(bytes.size(), 10u);
  // Chunk 1000 holding the version 1 as 4 bytes.
  EXPECT_EQ(bytes[0], 0xE8);
  EXPECT_EQ(bytes[1], 0x03);
  EXPECT_EQ(bytes[6], 1);

  const struct {
    std::vector<uint8_t> file;
    float spreading;
  } cases[] = {{{}, 0.0f}, {bytes, 400.0f}};
  for (const auto& c : cases) {
    BodyForceObj loaded;
    ILoad in(c.file);
    loaded.Load(&in);
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded.version, 1);
    EXPECT_FLOAT_EQ(loaded.pblock2->GetFloat(bf_insidespreading), c.spreading) << c.file.size();
  }
}

// A straight spline of 9 units along x, 3 subsegments: 3 paths of ceil(10000 / 3) = 3334 points, evenly
// spaced by length over the whole line and the last point short of its end.
TEST_F(ForceStep, AFollowPathForceSamplesItsSplineEvenlyIntoSubsegments) {
  auto* line = new LinearShape;
  line->points = {Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), Point3(9.0f, 0.0f, 0.0f)};
  INode* spline = GetCOREInterface()->CreateObjectNode(line, u"Path");
  FollowPathObj f;
  f.pblock2->SetValue(fp_spline, 0, spline);
  f.pblock2->SetValue(fp_subsegments, 0, 3);
  f.pblock2->SetValue(fp_axsp, 0, 10.0f);
  f.pblock2->SetValue(fp_radius, 0, 2.0f);
  f.pblock2->SetValue(fp_strength, 0, 0.5f);
  ASSERT_TRUE(grid.prepare(f, 0.0));
  ASSERT_EQ(f.measurers.count, 3);
  const float total = 3.0f * 3334.0f;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(f.measurers[i]->points.count, 3334);
    for (int j : {0, 1, 3333}) {
      // Grid x of world x, halved for the measurers' half resolution.
      const float worldX = 9.0f * float(i * 3334 + j) / total;
      EXPECT_NEAR(f.measurers[i]->points[j].x, (worldX * 2.0f + 20.0f) * 0.5f, 1e-3f) << i << " " << j;
    }
  }
  EXPECT_FLOAT_EQ(f.axialSpeed, 20.0f);
  EXPECT_FLOAT_EQ(f.radius, 4.0f);
  // Raised to the step length times 30: one frame.
  EXPECT_FLOAT_EQ(f.strength, 0.5f);
}

TEST_F(ForceStep, AFollowPathForceWithoutASplineToFollowTakesNoPart) {
  auto* flat = new LinearShape;
  flat->points = {Point3(2.0f, 2.0f, 2.0f), Point3(2.0f, 2.0f, 2.0f)};
  INode* nodes[] = {nullptr, GetCOREInterface()->CreateObjectNode(new BoxObject, u"Mesh"),
                    GetCOREInterface()->CreateObjectNode(new LinearShape, u"Empty"),
                    GetCOREInterface()->CreateObjectNode(flat, u"Flat")};
  for (INode* n : nodes) {
    FollowPathObj f;
    f.pblock2->SetValue(fp_spline, 0, n);
    EXPECT_FALSE(grid.prepare(f, 0.0)) << (n ? "node" : "none");
  }
}

// A straight path along x through a 10 x 4 x 1 grid of unit cells at the world's origin: resting fluid beside
// it, in the voxel (4, 3, 0), is driven along the path with its speed and pulled towards it with its pull
// speed (the pipe radius 0 gives the full pull), reached over one frame (1/30 s) at strength 1: speed x 30
// cells per second squared. A mesh in place of the spline shows nothing.
TEST_F(ForceStep, AFollowPathForcePreviewsTheDriveAlongItsPath) {
  auto* line = new LinearShape;
  line->points = {Point3(0.0f, 0.0f, 0.0f), Point3(9.0f, 0.0f, 0.0f)};
  INode* spline = GetCOREInterface()->CreateObjectNode(line, u"Path");
  auto* f = new FollowPathObj;
  INode* node = GetCOREInterface()->CreateObjectNode(f, u"Follow");
  const auto sample = [node](Point3* force) {
    PreviewDataReaderForcesMax reader;
    KYXUtils::KyxArray<INode*> nodes;
    nodes.append(node);
    const int64_t size[3] = {10, 4, 1};
    reader.setUp(0, nodes, size, Matrix3(), Matrix3());
    if (!reader.prepare(PreviewChannelParams{})) return false;
    for (int c = 0; c < 3; ++c)
      (*force)[c] = reader.channels[PreviewDataReader::kForceX + c].getDenseData()[4 + 10 * 3];
    return true;
  };
  Point3 drive;
  ASSERT_TRUE(sample(&drive));
  EXPECT_EQ(drive, Point3(0.0f, 0.0f, 0.0f));
  f->pblock2->SetValue(fp_spline, 0, spline);
  f->pblock2->SetValue(fp_axsp, 0, 10.0f);
  f->pblock2->SetValue(fp_radsp, 0, 6.0f);
  f->pblock2->SetValue(fp_orbsp, 0, 0.0f);
  f->pblock2->SetValue(fp_radius, 0, 0.0f);
  f->pblock2->SetValue(fp_strength, 0, 1.0f);
  ASSERT_TRUE(sample(&drive));
  EXPECT_NEAR(drive.x, 300.0f, 0.05f);
  EXPECT_NEAR(drive.y, -180.0f, 0.05f);
  EXPECT_NEAR(drive.z, 0.0f, 1e-2f);
  f->pblock2->SetValue(fp_spline, 0, GetCOREInterface()->CreateObjectNode(new BoxObject, u"Mesh"));
  ASSERT_TRUE(sample(&drive));
  EXPECT_EQ(drive, Point3(0.0f, 0.0f, 0.0f));
}

// The simulator's force preview over a 4 x 4 x 2 grid of unit cells crossed by a path along x driving at 10
// units a second, reached in one frame (1/30 s): 300 cells per second squared along x in every cell.
TEST_F(ForceStep, TheForcePreviewShowsTheFollowPathForcesField) {
  auto* line = new LinearShape;
  line->points = {Point3(-1.0f, 2.0f, 0.0f), Point3(9.0f, 2.0f, 0.0f)};
  INode* spline = GetCOREInterface()->CreateObjectNode(line, u"Path");
  auto* path = new FollowPathObj;
  path->pblock2->SetValue(fp_spline, 0, spline);
  path->pblock2->SetValue(fp_axsp, 0, 10.0f);
  path->pblock2->SetValue(fp_radsp, 0, 0.0f);
  path->pblock2->SetValue(fp_orbsp, 0, 0.0f);
  path->pblock2->SetValue(fp_strength, 0, 1.0f);
  INode* node = GetCOREInterface()->CreateObjectNode(path, u"Follow");
  PreviewDataReaderForcesMax reader;
  KYXUtils::KyxArray<INode*> nodes;
  nodes.append(node);
  const int64_t size[3] = {4, 4, 2};
  reader.setUp(0, nodes, size, Matrix3(), Matrix3());
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  ASSERT_EQ(reader.channels[PreviewDataReader::kForceX].getVoxelCount(), 32);
  const float* fx = reader.channels[PreviewDataReader::kForceX].getDenseData();
  const float* fy = reader.channels[PreviewDataReader::kForceY].getDenseData();
  for (int i = 0; i < 32; ++i) {
    EXPECT_NEAR(fx[i], 300.0f, 1e-2f) << i;
    EXPECT_NEAR(fy[i], 0.0f, 1e-2f) << i;
  }
}

// Two tiles in velocity mode, seeds S and S + 123456 with amplitude lsa x lss^2; in pressure mode one tile of
// amplitude lsa. Each is the tile the operator's own build makes from those values.
TEST_F(ForceStep, TheTurbulenceBuildsItsTilesByMode) {
  const struct {
    bool injmode;
    int tiles;
    float amplitude;
  } cases[] = {{false, 2, 0.4f * 0.2f * 0.2f}, {true, 1, 0.4f}};
  for (const auto& c : cases) {
    TurbulenceMax turbulence;
    IParamBlock2* pb = turbulence.pblock2;
    pb->SetValue(tb_injmode, 0, c.injmode ? 1 : 0);
    pb->SetValue(tb_lss, 0, 0.2f);
    pb->SetValue(tb_lsa, 0, 0.4f);
    pb->SetValue(tb_seed, 0, 17);
    pb->SetValue(tb_depth, 0, 4);
    pb->SetValue(tb_speed, 0, 2.0f);
    pb->SetValue(tb_size, 0, 8.0f);
    const NoiseTile untouched;
    NoiseTile before;
    std::memcpy(before.values, turbulence.tiles[1].values, sizeof before.values);
    EXPECT_EQ(turbulence.setOperatorParams(500, 2.0f), c.injmode);
    EXPECT_FLOAT_EQ(turbulence.size, 16.0f);
    for (int k = 0; k < 2; ++k) {
      NoiseTile expected;
      if (k < c.tiles) {
        expected.build(4, 0.2f, c.amplitude, 17 + k * 123456, 2.0f * 500.0f * 2e-5f);
      } else {
        std::memcpy(expected.values, before.values, sizeof expected.values);
      }
      EXPECT_EQ(std::memcmp(expected.values, turbulence.tiles[k].values, sizeof expected.values), 0)
          << c.injmode << " tile " << k;
      if (k < c.tiles) {
        ASSERT_EQ(turbulence.tiles[k].octaveCount, expected.octaveCount);
        EXPECT_FLOAT_EQ(turbulence.tiles[k].octaveGain, expected.octaveGain);
      }
    }
    (void)untouched;
  }
}

// A step at 159.6 ticks reads the animated values at tick 160; the transform divides the grid's axes by its
// scale and places the origin at the node's grid position.
TEST_F(ForceStep, TheTurbulenceReadsItsBlockAtTheNearestWholeTick) {
  TurbulenceMax turbulence;
  ParamDef& mult = turbulence.pblock2->GetDesc()->GetParamDef(tb_mult);
  TimeAccessor clock;
  PBAccessor* kept = mult.accessor;
  mult.accessor = &clock;
  turbulence.pblock2->SetValue(tb_affect, 0, u"Velocity");
  const bool took = grid.prepare(turbulence, 159.6);
  mult.accessor = kept;
  EXPECT_TRUE(took);
  EXPECT_EQ(clock.asked, 160);
  EXPECT_FLOAT_EQ(turbulence.strength, 1.6f);
  EXPECT_FLOAT_EQ(turbulence.size, 200.0f);
  EXPECT_EQ(turbulence.channelMask, 0x70);
  EXPECT_FLOAT_EQ(turbulence.toGrid.matrix.col[0].x, 1.0f);
  EXPECT_FLOAT_EQ(turbulence.toGrid.offset.x, 22.0f);
  EXPECT_FLOAT_EQ(turbulence.fromGrid.offset.x, -22.0f);
  EXPECT_FLOAT_EQ(turbulence.fromGrid.offset.z, -6.0f);
}

// In field mode a pixel holds the z motion of the noise at its place (the picture's centre at the origin):
// upward motion rounded in the low byte, downward motion rounded in the third byte; the bottom row comes
// first. In pressure mode the same with four times the scalar noise.
TEST_F(ForceStep, TheTurbulencePreviewShowsUpwardMotionInTheLowByteAndDownwardInTheThird) {
  for (bool pressure : {false, true}) {
    TurbulenceMax turbulence;
    turbulence.pblock2->SetValue(tb_size, 0, 20.0f);
    turbulence.pblock2->SetValue(tb_injmode, 0, pressure ? 1 : 0);
    const int w = 16, h = 12;
    std::vector<uint32_t> pixels(size_t(w * h), 0xDEADBEEFu);
    turbulence.renderPreview(0, pixels.data(), w, h);
    TurbulenceMax field;
    field.setOperatorParams(0, 1.0f, &turbulence);
    int up = 0, down = 0;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        LmUtils::Vector at = {float(j - w / 2), float(i - h / 2), 0.0f}, v;
        float z;
        if (pressure) {
          z = field.noiseAtLocal(&at) * 4.0f;
        } else {
          field.velocityAtLocal(&at, &v);
          z = v.z;
        }
        z = std::max(-255.0f, std::min(255.0f, z));
        const uint32_t pixel = pixels[size_t(i * w + j)];
        if (z > 0.0f) {
          ++up;
          EXPECT_EQ(pixel, uint32_t(z + 0.5f)) << i << " " << j;
        } else {
          ++down;
          EXPECT_EQ(pixel, uint32_t(0.5f - z) << 16) << i << " " << j;
        }
      }
    EXPECT_GT(up, 0) << pressure;
    EXPECT_GT(down, 0) << pressure;
  }
}

// Streamline mode draws 30 lines rising from y = 10 in 0x1FFFFFFF on black.
TEST_F(ForceStep, TheTurbulencePreviewDrawsStreamlinesUpwards) {
  TurbulenceMax turbulence;
  turbulence.pblock2->SetValue(tb_partpreview, 0, 1);
  const int w = 64, h = 48;
  std::vector<uint32_t> pixels(size_t(w * h), 7u);
  turbulence.renderPreview(0, pixels.data(), w, h);
  int lit = 0, black = 0;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const uint32_t p = pixels[size_t(i * w + j)];
      lit += p == 0x1FFFFFFFu;
      black += p == 0u;
    }
  EXPECT_GT(lit, 30);
  EXPECT_EQ(lit + black, w * h);
}

TEST_F(ForceStep, TheTurbulenceRolloutRedrawsWhenTheTimeMovesWhileItIsOpen) {
  TurbulenceMax turbulence;
  Interface* ip = GetCOREInterface();
  turbulence.BeginEditParams(static_cast<IObjParam*>(ip), 0);
  IParamMap2* map = turbulence.getParamMap();
  ASSERT_NE(map, nullptr);
  const int before = map->invalidations();
  ip->SetTime(320);
  EXPECT_EQ(map->invalidations(), before + 1);
  turbulence.EndEditParams(static_cast<IObjParam*>(ip), 0);
  // Closed: a time change no longer reaches it.
  ip->SetTime(0);
  EXPECT_EQ(turbulence.getParamMap(), nullptr);
}

// The rollout's "TurbulencePreview" control shows the field picture of the host's time, its bottom row
// last on the screen, and draws it again when the time slider moves.
TEST_F(ForceStep, TheTurbulenceRolloutShowsThePictureOfTheCurrentTime) {
  TurbulenceMax turbulence;
  turbulence.pblock2->SetValue(tb_size, 0, 40.0f);
  Interface* ip = GetCOREInterface();
  turbulence.BeginEditParams(static_cast<IObjParam*>(ip), 0);
  IParamMap2* map = turbulence.getParamMap();
  ASSERT_NE(map, nullptr);
  HWND window = GetDlgItem(map->GetHWnd(), kTurbulencePreviewControlId);
  WCHAR cls[64] = {};
  GetClassNameW(window, cls, 64);
  EXPECT_EQ(std::u16string(cls), u"TurbulencePreview");
  TurbulencePreviewControl* preview = TurbulencePreviewControl::of(window);
  ASSERT_NE(preview, nullptr);
  const int w = preview->canvas.width, h = preview->canvas.height;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  auto shows = [&](TimeValue t) {
    std::vector<uint32_t> expected(size_t(w * h));
    turbulence.renderPreview(t, expected.data(), w, h);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j)
        if (preview->canvas.pixels[size_t((h - 1 - i) * w + j)] != expected[size_t(i * w + j)]) return false;
    return true;
  };
  EXPECT_TRUE(shows(0));
  const int drawn = preview->redraws;
  ip->SetTime(48000);
  EXPECT_EQ(preview->redraws, drawn + 1);
  EXPECT_TRUE(shows(48000));
  EXPECT_FALSE(shows(0));
  turbulence.EndEditParams(static_cast<IObjParam*>(ip), 0);
  ip->SetTime(0);
}

}  // namespace
