// The simulator's particles the user's way: the tank of the examples simulated by the host program to frame
// 20, its particles read through the host's particle interfaces from the same script, and the cache shown
// by a second simulator whose particle preview a redraw of the viewports draws into the point buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ViewExp.h"
#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"
#include "tests/max/simulator/SimulatorFixture.h"
#include "tests/max/viewport/ViewportRaster.h"

namespace {

namespace fs = std::filesystem;

std::string readTankExample() {
  std::ifstream in(fs::path(KYX_EXAMPLES_DIR) / "tank.ms");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string printedAfter(const HostScript::HostOutput& r, const std::string& prefix) {
  for (const std::string& l : r.lines)
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  return {};
}

class ParticlePreviewScript : public SimulatorObject {
 protected:
  static void SetUpTestSuite() {
    // One simulation for the suite: tank.ms as it stands, then the particle queries of a script.
    const std::string script = readTankExample() +
                               "sliderTime = 20\n"
                               "format \"count %\\n\" (particleCount $Tank)\n"
                               "format \"pos %\\n\" (particlePos $Tank 0)\n"
                               "format \"classic %\\n\" (particleCount $Tank classic:true)\n"
                               "$Tank.exportas = 2\n"
                               "format \"classic2 %\\n\" (particleCount $Tank classic:true)\n"
                               "format \"extended2 %\\n\" (particleCount $Tank)\n";
    const fs::path file = scratch().path / "tank20.ms";
    std::ofstream(file) << script;
    output() = HostScript::run(file, scratch().path);
  }
  static HostScript::TempRoot& scratch() {
    static HostScript::TempRoot root("kyx-particle-preview");
    return root;
  }
  static HostScript::HostOutput& output() {
    static HostScript::HostOutput r;
    return r;
  }
  void SetUp() override {
    SimulatorObject::SetUp();
    ASSERT_EQ(output().status, 0) << (output().lines.empty() ? "" : output().lines.back());
    ViewExp& view = GetCOREInterface()->GetActiveViewExp();
    view.resetView();
    // The front view: world x to the right, world z up the window, 10 pixels a unit, the tank's floor
    // centre at pixel (320, 400).
    Matrix3 front;
    front.SetRow(0, Point3(1.0f, 0.0f, 0.0f));
    front.SetRow(1, Point3(0.0f, 0.0f, -1.0f));
    front.SetRow(2, Point3(0.0f, -1.0f, 0.0f));
    front.SetRow(3, Point3(0.0f, 0.0f, 0.0f));
    view.setView(front, false);
    view.setOrthoScale(10.0f, IPoint2(320, 400));
  }
  std::string run(const std::string& text) {
    ::testing::internal::CaptureStdout();
    ExecuteMAXScriptScript(std::u16string(text.begin(), text.end()).c_str(), 0, FALSE);
    return ::testing::internal::GetCapturedStdout();
  }
  static std::string frame20() { return HostScript::frameFile(scratch().path / "kyx" / "tank", "Tank", 20); }
  // The viewer: the tank's cache in a liquid simulator that shows its particles at stride 2 (one of every
  // eight) and no voxels.
  std::string viewerScript() const {
    const std::string pattern = (scratch().path / "kyx" / "tank" / "Tank_####.ekv").string();
    return "sim = LiquidSim name:\"Viewer\"\n"
           "sim.rendinput = \"" +
           pattern +
           "\"\n"
           "sim.prv_uvw = false; sim.prv_velocity = false; sim.showgrid = false\n"
           "sim.prv_particles = true; sim.prv_autoreduct = false; sim.prv_dwnsmp = 1\n";
  }
  RendComponentMaxGUI* viewer() {
    INode* node = GetCOREInterface()->GetINodeByName(u"Viewer");
    return node ? getRendComponent(node) : nullptr;
  }
  std::vector<const GraphicsWindow::Record*> pointCalls() {
    std::vector<const GraphicsWindow::Record*> out;
    for (const auto& r : GetCOREInterface()->GetActiveViewExp().getGW()->calls())
      if (r.call == GraphicsWindow::Call::Points) out.push_back(&r);
    return out;
  }
};

TEST_F(ParticlePreviewScript, TheHostsParticleQueriesAnswerTheFramesLiquid) {
  const CacheFrameMeasures::ParticleMeasures liquid = CacheFrameMeasures::measureParticles(frame20(), "Liquid");
  ASSERT_TRUE(liquid.found);
  ASSERT_GT(liquid.count, 0);
  EXPECT_EQ(printedAfter(output(), "count "), std::to_string(liquid.count));
  EXPECT_EQ(printedAfter(output(), "classic "), std::to_string(liquid.count));
  // "exportas" 2 (mesh): the classic particle object is gone, the extended interface still answers.
  EXPECT_EQ(printedAfter(output(), "classic2 "), "undefined");
  EXPECT_EQ(printedAfter(output(), "extended2 "), std::to_string(liquid.count));
  // Particle 0 in world space inside the tank's grid: 40 x 20 x 30 cells of 1 around the node's origin in x
  // and y, standing on it in z.
  float x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(printedAfter(output(), "pos ").c_str(), "[%f,%f,%f]", &x, &y, &z), 3)
      << printedAfter(output(), "pos ");
  EXPECT_GE(x, -20.0f);
  EXPECT_LE(x, 20.0f);
  EXPECT_GE(y, -10.0f);
  EXPECT_LE(y, 10.0f);
  EXPECT_GE(z, 0.0f);
  EXPECT_LE(z, 30.0f);
}

TEST_F(ParticlePreviewScript, ARedrawDrawsOneLiquidParticleOfEveryEightBlueTowardsWhiteInTheLowerTank) {
  const CacheFrameMeasures::ParticleMeasures liquid = CacheFrameMeasures::measureParticles(frame20(), "Liquid");
  ASSERT_TRUE(liquid.found);
  const std::string printed = run(viewerScript() + "sliderTime = 20\nredrawViews()\n");
  RendComponentMaxGUI* rend = viewer();
  ASSERT_NE(rend, nullptr) << printed;
  size_t drawn = 0;
  for (const GraphicsWindow::Record* r : pointCalls()) {
    drawn += r->points.size();
    for (size_t i = 0; i < r->points.size(); ++i) {
      // The row's blue (0, 0, 1) blended towards white: blue full, red and green equal.
      const DWORD c = r->packed[i];
      EXPECT_EQ(c & 0xFF, 0xFFu) << std::hex << c;
      EXPECT_EQ((c >> 16) & 0xFF, (c >> 8) & 0xFF) << std::hex << c;
      // Object space of the viewer (at the origin): inside the grid, in the lower half (filled 15 of 30).
      EXPECT_LE(r->points[i].z, 30.0f * 0.5f + 1.0f);
    }
  }
  // Stride 2: ceil(n / 8) points of the single system.
  EXPECT_EQ(drawn, size_t((liquid.count + 7) / 8)) << printed;

  // The front view's picture: lit pixels only below the tank's half height (pixel row 400 - 10 * 16).
  const GraphicsWindow& gw = *GetCOREInterface()->GetActiveViewExp().getGW();
  ViewportRaster::Image image = ViewportRaster::rasterise(gw);
  image.writePng((scratch().path / "particle_preview_front.png").string());
  int lit = 0, litHigh = 0;
  for (int yy = 0; yy < image.height; ++yy)
    for (int xx = 0; xx < image.width; ++xx)
      if (image.brightness(xx, yy) > 0.0f) ++lit, litHigh += yy < 400 - 160;
  EXPECT_GT(lit, 0);
  EXPECT_EQ(litHigh, 0);
}

TEST_F(ParticlePreviewScript, ASystemMissingFromTheRowsIsAddedRedAndDrawnInTheSameRedraw) {
  run(viewerScript());
  RendComponentMaxGUI* rend = viewer();
  ASSERT_NE(rend, nullptr);
  const int rows = rend->getCount("prv_prt_name");
  int liquidRow = -1;
  for (int i = 0; i < rows; ++i)
    if (rend->getString("prv_prt_name", 0, i) == "Liquid") liquidRow = i;
  ASSERT_GE(liquidRow, 0);
  for (const char* table :
       {"prv_prt_name", "show_prt", "prv_prt_color", "prv_prt_awspeed", "prv_prt_wspeed", "prv_prt_colscale_chan"})
    rend->deleteItems(table, liquidRow, 1);
  run("sliderTime = 20\nredrawViews()\n");
  // The frame's systems come in their order, Liquid first: it takes the first new row after the three left
  // (other systems of the frame without a row follow it).
  ASSERT_GE(rend->getCount("prv_prt_name"), rows);
  EXPECT_EQ(rend->getString("prv_prt_name", 0, rows - 1), "Liquid");
  const LmUtils::Vector colour = rend->getPoint3("prv_prt_color", 0, rows - 1);
  EXPECT_EQ(colour.x, 1.0f);
  EXPECT_EQ(colour.y, 0.0f);
  EXPECT_EQ(colour.z, 0.0f);
  EXPECT_EQ(rend->getFloat("prv_prt_wspeed", 0, rows - 1), 100.0f);
  EXPECT_EQ(rend->getInt("show_prt", 0, rows - 1), 1);
  const auto calls = pointCalls();
  ASSERT_FALSE(calls.empty());
  // Red towards white: red full, green and blue equal.
  for (const GraphicsWindow::Record* r : calls)
    for (DWORD c : r->packed) {
      EXPECT_EQ((c >> 16) & 0xFF, 0xFFu) << std::hex << c;
      EXPECT_EQ((c >> 8) & 0xFF, c & 0xFF) << std::hex << c;
    }
}

}  // namespace
