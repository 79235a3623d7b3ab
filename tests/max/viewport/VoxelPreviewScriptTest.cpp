// The voxel preview the user's way: the plume of the examples simulated by the host program to frame 10, then
// a script that shows the cache in a simulator, moves the time slider and redraws the viewports; what the
// viewport's graphics window recorded is read back, and a picture of the top view is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kyxutils/BlackbodyTable.h"
#include "max/helpers/ForceObjects.h"
#include "max/helpers/TurbulenceObject.h"
#include "max/render/TextureMaps.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/ForcePreviewSampler.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/ViewportPreviewData.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ViewExp.h"
#include "platform/host/WindObject.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/max/plugin/HostScript.h"
#include "tests/max/simulator/SimulatorFixture.h"
#include "tests/max/viewport/ViewportRaster.h"

namespace {

namespace fs = std::filesystem;

// The plume's grid (48 x 48 x 96 cells of 0.5 standing on the ground around the node).
constexpr float kPlumeBox[6] = {-12.0f, -12.0f, 0.0f, 12.0f, 12.0f, 48.0f};

bool insidePlumeBox(const Point3& p, float slack) {
  for (int a = 0; a < 3; ++a)
    if (p[a] < kPlumeBox[a] - slack || p[a] > kPlumeBox[a + 3] + slack) return false;
  return true;
}

// The preview point of a recorded triangle: the delegate puts the point at the mean of its first two corners
// and twice its third, over four.
Point3 previewPointOf(const GraphicsWindow::Record& r) {
  return (r.points[0] + r.points[1] + r.points[2] * 2.0f) / 4.0f;
}

class VoxelPreviewScript : public SimulatorObject {
 protected:
  static void SetUpTestSuite() {
    // One simulation for every test of the suite: plume.ms stopping at frame 10.
    std::string script = HostScript::example("plume.ms");
    const std::string stop = "sim.stopframe = 30";
    const size_t at = script.find(stop);
    ASSERT_NE(at, std::string::npos);
    script.replace(at, stop.size(), "sim.stopframe = 10");
    const fs::path file = scratch().path / "plume10.ms";
    std::ofstream(file) << script;
    simulated() = HostScript::run(file, scratch().path).status;
  }
  static HostScript::TempRoot& scratch() {
    static HostScript::TempRoot root("kyx-voxel-preview");
    return root;
  }
  static int& simulated() {
    static int status = -1;
    return status;
  }
  void SetUp() override {
    SimulatorObject::SetUp();
    ASSERT_EQ(simulated(), 0);
    ClassDirectory::GetClassDirectory().AddClass(GetWindDesc());
    ClassDirectory::GetClassDirectory().AddClass(getPlainForceObjDesc());
    ViewExp& view = GetCOREInterface()->GetActiveViewExp();
    view.resetView();
    // The top view, 10 pixels a unit, the node's origin in the middle of the 640 x 480 window.
    view.setOrthoScale(10.0f, IPoint2(320, 240));
  }
  std::string run(const std::string& text) {
    ::testing::internal::CaptureStdout();
    ExecuteMAXScriptScript(std::u16string(text.begin(), text.end()).c_str(), 0, FALSE);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string pattern() const { return (scratch().path / "kyx" / "plume" / "Plume_####.ekv").string(); }
  std::vector<GraphicsWindow::Record> triangles() {
    std::vector<GraphicsWindow::Record> out;
    for (const auto& r : GetCOREInterface()->GetActiveViewExp().getGW()->calls())
      if (r.call == GraphicsWindow::Call::Triangle) out.push_back(r);
    return out;
  }
  // The viewer: the cache in a simulator that shows temperature only, in black-body colours, with automatic
  // thresholds and no reduction of detail.
  std::string viewerScript() const {
    return "sim = FireSmokeSim name:\"Viewer\"\n"
           "sim.rendinput = \"" +
           pattern() +
           "\"\n"
           "sim.prv_temperature = true; sim.prv_smoke = false; sim.prv_fuel = false; sim.prv_uvw = false\n"
           "sim.prv_plank_t = true; sim.prv_autorange = true; sim.prv_autoreduct = false; sim.prv_dwnsmp = "
           "0\n";
  }
  RendComponentMaxGUI* viewer() {
    INode* node = GetCOREInterface()->GetINodeByName(u"Viewer");
    return node ? getRendComponent(node) : nullptr;
  }
};

TEST_F(VoxelPreviewScript, TheFrameShowsAsBlackbodyPointsInsideTheGridWithThresholdsFromItsTemperatures) {
  // The thresholds by the rule for temperatures from the ambient 300 up: 400 (blackbody colours on) and the
  // frame's highest temperature.
  KestrixFrameData frame;
  ASSERT_EQ(frame.loadFromFile(HostScript::frameFile(scratch().path / "kyx" / "plume", "Plume", 10).c_str(),
                               "", 0, false, false),
            0);
  float lowest = 0, highest = 0;
  ASSERT_TRUE(frame.getChannelMinMax(1, lowest, highest));
  ASSERT_NEAR(lowest, 300.0f, 0.05f);
  ASSERT_GT(highest, 400.1f);

  const std::string printed =
      run(viewerScript() +
          "sliderTime = 10\nredrawViews()\n"
          "format \"thresholds % % %\\n\" sim.prv_t_threshold sim.prv_t_threshold2 sim.prv_plank_t\n");
  float t1 = 0, t2 = 0;
  char plank[8] = {};
  ASSERT_EQ(std::sscanf(printed.c_str(), "thresholds %f %f %7s", &t1, &t2, plank), 3) << printed;
  EXPECT_FLOAT_EQ(t1, 400.0f);
  EXPECT_NEAR(t2, highest, highest * 1e-5f);
  EXPECT_STREQ(plank, "true");

  const std::vector<GraphicsWindow::Record> points = triangles();
  ASSERT_FALSE(points.empty());
  const KYXUtils::BlackbodyTable& blackbody = KYXUtils::getBlackbodyTable();
  for (const auto& r : points) {
    EXPECT_TRUE(insidePlumeBox(previewPointOf(r), 0.01f))
        << previewPointOf(r).x << " " << previewPointOf(r).z;
    // Black-body colours of 400 K and more, packed to bytes: never more blue than red.
    EXPECT_LE(r.colors[0].z, r.colors[0].x + 1.0f / 256.0f);
  }
  (void)blackbody;

  // The top view: the hot middle of the plume is brighter than its rim.
  const ViewportRaster::Image top =
      ViewportRaster::rasterise(*GetCOREInterface()->GetActiveViewExp().getGW());
  top.writePng((scratch().path / "voxel_preview_top.png").string());
  double middle = 0, rim = 0;
  int middleCount = 0, rimCount = 0;
  for (int y = 0; y < top.height; ++y)
    for (int x = 0; x < top.width; ++x) {
      const float b = top.brightness(x, y);
      if (b <= 0.0f) continue;
      const float r = std::hypot(float(x) - 320.0f, float(y) - 240.0f) / 10.0f;
      if (r < 1.5f) middle += b, ++middleCount;
      if (r > 3.0f) rim += b, ++rimCount;
    }
  ASSERT_GT(middleCount, 0);
  ASSERT_GT(rimCount, 0);
  EXPECT_GT(middle / middleCount, rim / rimCount);

  // With every channel, the streamlines, the particle preview and the grid (whose channel boxes come from the
  // frame) off the next redraw draws no point and loads no frame.
  RendComponentMaxGUI* rend = viewer();
  ASSERT_NE(rend, nullptr);
  const TimeValue loaded = rend->loadedFrameTime;
  run("sim.prv_temperature = false\nsim.prv_particles = false\nsim.showgrid = false\nsliderTime = 11\n"
      "redrawViews()\n");
  EXPECT_TRUE(triangles().empty());
  EXPECT_EQ(rend->loadedFrameTime, loaded);
}

// A liquid showing the same temperatures with automatic thresholds draws them in its own two colours, never
// in black-body colours, and keeps its own "prv_plank_t".
TEST_F(VoxelPreviewScript, ALiquidWithAutomaticRangesShowsNoBlackbodyColours) {
  const std::string printed =
      run("sim = LiquidSim name:\"Viewer\"\nsim.rendinput = \"" + pattern() +
          "\"\n"
          "sim.prv_temperature = true; sim.prv_smoke = false; sim.prv_uvw = false; sim.prv_velocity = false\n"
          "sim.prv_viscosity = false; sim.prv_plank_t = true; sim.prv_autorange = true\n"
          "sim.prv_autoreduct = false; sim.prv_dwnsmp = 0\n"
          "sim.prv_t_color = [0, 0, 0]; sim.prv_t_color2 = [0, 0, 1]\n"
          "sliderTime = 10\nredrawViews()\n"
          "format \"thresholds % % %\\n\" sim.prv_t_threshold sim.prv_t_threshold2 sim.prv_plank_t\n");
  float t1 = 0, t2 = 0;
  char plank[8] = {};
  ASSERT_EQ(std::sscanf(printed.c_str(), "thresholds %f %f %7s", &t1, &t2, plank), 3) << printed;
  EXPECT_FLOAT_EQ(t1, 400.0f);
  EXPECT_GT(t2, 400.1f);
  EXPECT_STREQ(plank, "true");
  const std::vector<GraphicsWindow::Record> points = triangles();
  ASSERT_FALSE(points.empty());
  int blue = 0;
  for (const auto& r : points) {
    // Between black and blue: no red and no green, which every black-body colour of 400 K and more has.
    EXPECT_LE(r.colors[0].x, 1.0f / 256.0f);
    EXPECT_LE(r.colors[0].y, 1.0f / 256.0f);
    blue += r.colors[0].z > 0.5f;
  }
  EXPECT_GT(blue, 0);
}

TEST_F(VoxelPreviewScript, StreamlinesFollowTheVelocityAndForcesDrawArrows) {
  run(viewerScript() +
      "sim.prv_temperature = false\nsim.viewVelStreamlines = true\nsim.viewVelStreamlinesMaxIterations = 8\n"
      "sliderTime = 10\nredrawViews()\n");
  RendComponentMaxGUI* rend = viewer();
  ASSERT_NE(rend, nullptr);
  ASSERT_NE(rend->streamlinesItem, nullptr);
  const auto& item = *rend->streamlinesItem;
  ASSERT_FALSE(item.lineIndices.empty());
  EXPECT_EQ(item.lineIndices.size() % 2, 0u);
  for (unsigned i : item.lineIndices) ASSERT_LT(i, item.linePositions.size());
  for (const Point3& p : item.linePositions) EXPECT_TRUE(insidePlumeBox(p, 0.01f)) << p.x << " " << p.z;
  // The speed ramp runs blue-violet, cyan, green, yellow, red: every colour lies on one of its four legs.
  const float ramp[5][3] = {{0.2f, 0, 1}, {0, 0.85f, 1}, {0, 1, 0.1f}, {0.95f, 1, 0}, {1, 0, 0}};
  for (DWORD packed : item.lineColors) {
    const float c[3] = {float(packed & 0xFF) / 255.0f, float(packed >> 8 & 0xFF) / 255.0f,
                        float(packed >> 16 & 0xFF) / 255.0f};
    bool onRamp = false;
    for (int k = 0; k < 4 && !onRamp; ++k) {
      bool within = true;
      for (int a = 0; a < 3; ++a)
        within &= c[a] >= std::min(ramp[k][a], ramp[k + 1][a]) - 0.01f &&
                  c[a] <= std::max(ramp[k][a], ramp[k + 1][a]) + 0.01f;
      onRamp = within;
    }
    EXPECT_TRUE(onRamp) << std::hex << packed;
  }

  // A wind in the force list with the force preview and the velocity preview on: arrows of the forces alone,
  // and no streamline or voxel data of the frame.
  run("w = Wind name:\"Breeze\"\nw.strength = 5\nsim.viewVelStreamlines = false\nsim.prv_forces = true\n"
      "sim.prv_velocity = true\nsim.prv_force_list = #(w)\nredrawViews()\n");
  ASSERT_NE(rend->previewData, nullptr);
  const PreviewBlockPool& vectors = rend->previewData->vectorPool;
  EXPECT_GT(vectors.filledCount(), 0);
  EXPECT_EQ(rend->previewData->pointPool.filledCount(), 0);
  EXPECT_FALSE(triangles().empty());
  // The planar wind blows along the node's z everywhere with one strength: every arrow points up with the
  // same length and colour. Velocity (the plume rises, swirls and slows) would give arrows of many
  // directions.
  const auto* first = static_cast<const PreviewVectorBlock*>(vectors.flatBlocks[0]);
  ASSERT_GT(first->count, 0);
  const PreviewVector& one = first->entries[0];
  EXPECT_GT(one.vz, 0.0f);
  int64_t arrows = 0;
  for (int64_t b = 0; b < vectors.filledCount(); ++b) {
    const auto* block = static_cast<const PreviewVectorBlock*>(vectors.flatBlocks[b]);
    for (int i = 0; i < block->count; ++i, ++arrows) {
      const PreviewVector& v = block->entries[i];
      ASSERT_EQ(v.vx, 0.0f) << arrows;
      ASSERT_EQ(v.vy, 0.0f) << arrows;
      ASSERT_EQ(v.vz, one.vz) << arrows;
      ASSERT_EQ(v.color, one.color) << arrows;
    }
  }
  EXPECT_GT(arrows, 1);
}

// The plug-in's plain force, placed by the script at (0, 0, 8) and turned to push along +x, in the force list
// with the force preview on and automatic thresholds: its operator, prepared on the frame's grid of 2 cells a
// unit, answers 40 x 2 = 80 cells per second squared along +x in front of its plane (world x from 0 up) and
// nothing behind it. The thresholds become the range of the sampled magnitudes, 0 and 80; every voxel in
// front draws an arrow of 80 x 1.5 / 80 = 1.5 cells along +x, 0.75 units; behind the plane the arrows have no
// length.
TEST_F(VoxelPreviewScript, APlainForceInTheForceListDrawsArrowsInFrontOfItsPlane) {
  const std::string printed =
      run(viewerScript() +
          "sim.prv_temperature = false\n"
          "f = PlainForce strength:40 pos:[0,0,8] dir:[1,0,0] name:\"Push\"\n"
          "sim.prv_forces = true\nsim.prv_force_list = #(f)\nsliderTime = 10\nredrawViews()\n"
          "format \"thresholds % %\\n\" sim.prv_f_threshold sim.prv_f_threshold2\n");
  float t1 = -1, t2 = -1;
  ASSERT_EQ(std::sscanf(printed.c_str(), "thresholds %f %f", &t1, &t2), 2) << printed;
  EXPECT_FLOAT_EQ(t1, 0.0f);
  EXPECT_FLOAT_EQ(t2, 80.0f);
  RendComponentMaxGUI* rend = viewer();
  ASSERT_NE(rend, nullptr);
  ASSERT_NE(rend->previewData, nullptr) << printed;
  const PreviewBlockPool& vectors = rend->previewData->vectorPool;
  ASSERT_GT(vectors.filledCount(), 0);
  EXPECT_FALSE(triangles().empty());
  int64_t pushed = 0, still = 0;
  float nearest = 1e9f, farthest = -1e9f;
  for (int64_t b = 0; b < vectors.filledCount(); ++b) {
    const auto* block = static_cast<const PreviewVectorBlock*>(vectors.flatBlocks[b]);
    for (int i = 0; i < block->count; ++i) {
      const PreviewVector& v = block->entries[i];
      ASSERT_TRUE(insidePlumeBox(Point3(v.x, v.y, v.z), 0.01f)) << v.x << " " << v.z;
      if (v.x >= -1e-4f) {
        ASSERT_FLOAT_EQ(v.vx, 0.75f) << v.x;
        ++pushed;
        nearest = std::min(nearest, v.x);
        farthest = std::max(farthest, v.x);
      } else {
        ASSERT_EQ(v.vx, 0.0f) << v.x;
        ++still;
      }
      ASSERT_EQ(v.vy, 0.0f) << v.x;
      ASSERT_EQ(v.vz, 0.0f) << v.x;
    }
  }
  EXPECT_GT(pushed, 1);
  EXPECT_GT(still, 1);
  EXPECT_LT(nearest, 1.0f);
  EXPECT_GT(farthest, 5.0f);
}

// A viewer whose own grid (4 x 4 x 4 cells of 1) is not the cache's, its grid not drawn, redrawn at a time
// whose frame is not loaded yet: the forces are sampled on the grid of that frame (48 x 48 x 96 cells of
// 0.5), not on the simulator's, so the arrows spread over the plume's box, far beyond the 2 units of the
// viewer's own grid and more than its 64 cells.
TEST_F(VoxelPreviewScript, TheForcesAreSampledOnTheGridOfTheFrameOfTheDisplayedTime) {
  run(viewerScript() +
      "sim.prv_temperature = false\nsim.showgrid = false\nsim.cellsz = 1\nsim.xc = 4; sim.yc = 4; sim.zc = "
      "4\n"
      "w = Wind name:\"Breeze\"\nw.strength = 5\nsim.prv_forces = true\nsim.prv_force_list = #(w)\n"
      "sim.prv_dwnsmp = 3\nsliderTime = 9\nredrawViews()\n");
  RendComponentMaxGUI* rend = viewer();
  ASSERT_NE(rend, nullptr);
  ASSERT_NE(rend->previewData, nullptr);
  const PreviewBlockPool& vectors = rend->previewData->vectorPool;
  int64_t arrows = 0;
  float farthest = 0.0f;
  for (int64_t b = 0; b < vectors.filledCount(); ++b) {
    const auto* block = static_cast<const PreviewVectorBlock*>(vectors.flatBlocks[b]);
    for (int i = 0; i < block->count; ++i, ++arrows) {
      const PreviewVector& v = block->entries[i];
      ASSERT_TRUE(insidePlumeBox(Point3(v.x, v.y, v.z), 0.01f)) << v.x << " " << v.z;
      farthest = std::max(farthest, std::fabs(v.x));
    }
  }
  EXPECT_GT(arrows, 64);
  EXPECT_GT(farthest, 8.0f);
}

// The wave force (an ocean texture's waves) and the turbulence placed by the script into the force list of
// the viewer with the force preview on: the redraw draws their arrows, and the force the preview samples at
// each voxel of the frame's grid (48 x 48 x 96 cells of 0.5) is the operator's own force there, as the
// preview prepared it for the time.
TEST_F(VoxelPreviewScript, TheWaveForceAndTheTurbulenceShowTheirOwnForces) {
  struct Case {
    const char* name;
    const char* lines;
  } cases[] = {
      {"Waves", "o = RedodarEVOceanTex()\no.rgbmult = 2\nf = WaveForce name:\"Waves\"\nf.ocean = o\n"},
      {"Stir", "f = KYXTurbulence name:\"Stir\"\nf.mult = 5\n"}};
  ClassDirectory::GetClassDirectory().AddClass(getWaveForceObjDesc());
  ClassDirectory::GetClassDirectory().AddClass(getTurbulenceMaxDesc());
  ClassDirectory::GetClassDirectory().AddClass(getOceanTexDesc());
  run(viewerScript() + "sim.prv_temperature = false\nsim.prv_forces = true\n");
  for (const Case& c : cases) {
    run(std::string(c.lines) + "sim.prv_force_list = #(f)\nsliderTime = 10\nredrawViews()\n");
    RendComponentMaxGUI* rend = viewer();
    ASSERT_NE(rend, nullptr) << c.name;
    ASSERT_NE(rend->previewData, nullptr) << c.name;
    EXPECT_GT(rend->previewData->vectorPool.filledCount(), 0) << c.name;
    INode* forceNode =
        GetCOREInterface()->GetINodeByName(std::u16string(c.name, c.name + std::strlen(c.name)).c_str());
    ASSERT_NE(forceNode, nullptr) << c.name;
    KestrixForcePreviewInterface* force =
        ForcePreviewSampler::of(forceNode->GetObjectRef()->FindBaseObject());
    ASSERT_NE(force, nullptr) << c.name;
    INode* viewerNode = GetCOREInterface()->GetINodeByName(u"Viewer");
    SimComponentMax* sim = getSimComponent(viewerNode);
    ASSERT_NE(sim, nullptr);
    const TimeValue t = GetCOREInterface()->GetTime();
    PreviewDataReaderForcesMax forces;
    bool refresh = true;
    ASSERT_TRUE(prepareForcePreview(rend->getParams(), sim->getParams(), rend->getCurrentFrame(), &refresh, t,
                                    viewerNode->GetObjectTM(t), forces))
        << c.name;
    // As the viewer shows it: every voxel, no time budget.
    forces.generalParams.prv_dwnsmp = 0;
    forces.generalParams.prv_autoreduct = 0;
    ASSERT_TRUE(forces.prepare(PreviewChannelParams{})) << c.name;
    ASSERT_EQ(forces.gridSize[0], 48);
    ASSERT_EQ(forces.gridSize[2], 96);
    FluidCoreOperator* op = force->previewOperator();
    int moving = 0;
    for (int64_t z = 0; z < 96; z += 7)
      for (int64_t y = 0; y < 48; y += 5)
        for (int64_t x = 0; x < 48; x += 3) {
          LmUtils::Vector own = {0.0f, 0.0f, 0.0f};
          op->forceAt({float(x), float(y), float(z)}, {0.0f, 0.0f, 0.0f}, 1.0f,
                      ForcePreviewSampler::stepSeconds(), &own);
          const int64_t i = x + 48 * (y + 48 * z);
          const float sampled[3] = {forces.channels[PreviewDataReader::kForceX].getDenseData()[i],
                                    forces.channels[PreviewDataReader::kForceY].getDenseData()[i],
                                    forces.channels[PreviewDataReader::kForceZ].getDenseData()[i]};
          ASSERT_FLOAT_EQ(sampled[0], own.x) << c.name << " " << x << " " << y << " " << z;
          ASSERT_FLOAT_EQ(sampled[1], own.y) << c.name << " " << x << " " << y << " " << z;
          ASSERT_FLOAT_EQ(sampled[2], own.z) << c.name << " " << x << " " << y << " " << z;
          moving += own.x != 0.0f || own.y != 0.0f || own.z != 0.0f;
        }
    EXPECT_GT(moving, 100) << c.name;
  }
}

}  // namespace
