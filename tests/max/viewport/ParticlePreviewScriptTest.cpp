// The simulator's particles the user's way: the tank of the examples simulated by the host program to frame
// 20, its particles read through the host's particle interfaces from the same script, and the cache shown
// by a second simulator whose particle preview a redraw of the viewports draws into the point buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cache/PrtIO.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/viewport/ExportPrtStartup.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/ParticleExport.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/INode.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/MenuMan.h"
#include "platform/host/Object.h"
#include "platform/host/ViewExp.h"
#include "tests/kyxutils/LogTestSupport.h"
#include "tests/max/CacheFrameMeasures.h"
#include "tests/max/plugin/HostScript.h"
#include "tests/max/simulator/SimulatorFixture.h"
#include "tests/max/viewport/ViewportRaster.h"

namespace {

namespace fs = std::filesystem;

std::string printedAfter(const HostScript::HostOutput& r, const std::string& prefix) {
  for (const std::string& l : r.lines)
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  return {};
}

class ParticlePreviewScript : public SimulatorObject {
 protected:
  static void SetUpTestSuite() {
    // One simulation for the suite: tank.ms as it stands, then the particle queries of a script.
    const std::string script = HostScript::example("tank.ms") +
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

// The viewer's particles displaced by a constant map (blue 1 lifts them "displmul", 2 cells, along the
// grid's z) with a box over the right half (x from 0 to 25) as the fade object and no fade distance: the
// liquid's highest points drawn on the left stand two units above those on the right.
TEST_F(ParticlePreviewScript, AFadeObjectKeepsTheDisplacedPreviewParticlesInsideItInPlace) {
  KYXUtils::MeshDistanceMeasurerDll::load();
  const std::string printed = run(viewerScript() +
                                  "sim.prv_dwnsmp = 0\n"
                                  "sim.displacement = 1\n"
                                  "sim.displ2 = Checker color1:[0.5,0.5,1] color2:[0.5,0.5,1]\n"
                                  "sim.displmul = 2\n"
                                  "sim.fadebylevel = false\n"
                                  "sim.usefadeobj = true\n"
                                  "fade = Box length:30 width:25 height:40 pos:[12.5,0,-5]\n"
                                  "sim.fadeobj = fade\n"
                                  "sim.displgeomfade = 0\n"
                                  "sliderTime = 20\nredrawViews()\n");
  float highest[2] = {-1e9f, -1e9f};
  for (const GraphicsWindow::Record* r : pointCalls())
    for (const Point3& p : r->points) {
      // Clear of the box's side, where the fade begins.
      if (std::fabs(p.x) < 1.0f) continue;
      float& h = highest[p.x < 0.0f ? 0 : 1];
      h = std::max(h, p.z);
    }
  // The viewer holds a measurer of the library: it goes with the scene, before the library does.
  HostTest::resetScene();
  KYXUtils::MeshDistanceMeasurerDll::unload();
  ASSERT_GT(highest[0], -1e9f) << printed;
  ASSERT_GT(highest[1], -1e9f) << printed;
  // The liquid fills 15 of the 30 cells.
  EXPECT_NEAR(highest[1], 15.0f, 1.0f);
  EXPECT_NEAR(highest[0] - highest[1], 2.0f, 0.25f);
}

// The person's own script, run by the host program: the viewer's particle preview with a displacement map of
// one colour everywhere, red and green at their centre of 0.5 and blue 0.75, under a multiplier of 2. The
// liquid's shown particles stay where they were across and move 0.75 x 2 = 1.5 cells of 1 unit up, and are
// back where they were once displacement is off again.
TEST_F(ParticlePreviewScript, AScriptsDisplacementMapMovesThePreviewParticlesUpByTheMapTimesItsMultiplier) {
  const std::string script = viewerScript() +
                             "sim.fadebylevel = false; sim.fadebyvel = 0; sim.usefadeobj = false\n"
                             "sim.displmul = 2\n"
                             "sim.displ2 = Checker color1:[0.5,0.5,0.75] color2:[0.5,0.5,0.75]\n"
                             "sliderTime = 20\n"
                             "sim.displacement = false\n"
                             "redrawViews()\n"
                             "for p in viewportPoints() do format \"plain %\\n\" p\n"
                             "sim.displacement = true\n"
                             "redrawViews()\n"
                             "for p in viewportPoints() do format \"displaced %\\n\" p\n"
                             "sim.displacement = false\n"
                             "redrawViews()\n"
                             "for p in viewportPoints() do format \"again %\\n\" p\n";
  const fs::path file = scratch().path / "displaced.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, scratch().path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  struct Shown {
    std::vector<float> x, y, z;
  };
  const auto pointsAfter = [&r](const std::string& prefix) {
    Shown s;
    for (const std::string& l : r.lines) {
      float x = 0, y = 0, z = 0;
      if (l.rfind(prefix, 0) != 0) continue;
      EXPECT_EQ(std::sscanf(l.c_str() + prefix.size(), "[%f,%f,%f]", &x, &y, &z), 3) << l;
      s.x.push_back(x), s.y.push_back(y), s.z.push_back(z);
    }
    return s;
  };
  const Shown plain = pointsAfter("plain "), displaced = pointsAfter("displaced "), again = pointsAfter("again ");
  // Stride 2 shows one liquid particle of every eight, the same ones each time.
  const CacheFrameMeasures::ParticleMeasures liquid = CacheFrameMeasures::measureParticles(frame20(), "Liquid");
  ASSERT_TRUE(liquid.found);
  ASSERT_GT(liquid.count, 0);
  ASSERT_EQ(plain.z.size(), size_t((liquid.count + 7) / 8));
  ASSERT_EQ(displaced.z.size(), plain.z.size());
  ASSERT_EQ(again.z.size(), plain.z.size());
  // Printed with the script's few digits: a thousandth of the tank's units at most.
  for (size_t i = 0; i < plain.z.size(); ++i) {
    EXPECT_NEAR(displaced.x[i], plain.x[i], 1e-3f) << i;
    EXPECT_NEAR(displaced.y[i], plain.y[i], 1e-3f) << i;
    EXPECT_NEAR(displaced.z[i], plain.z[i] + 1.5f, 1e-3f) << i;
    EXPECT_EQ(again.z[i], plain.z[i]) << i;
  }
}

// The person selects the viewer, runs KYXShowExportParticlesDialog() and, as the dialog opens, does what
// `act` does, then closes it. The errors the export showed are handed back (standard error, where a host
// without a person at the screen shows them).
std::string exportAsAPerson(const std::function<void(HWND)>& act) {
  // The host's start-up makes the command.
  registerExportParticlesPrimitive(nullptr, nullptr);
  Win32Test::setDialogResponder([&act](HWND dialog, UINT message) {
    if (message != WM_INITDIALOG || !GetDlgItem(dialog, ParticleExportDialog::kSystemCombo)) return;
    act(dialog);
    SendMessageW(dialog, WM_CLOSE, 0, 0);
  });
  ::testing::internal::CaptureStderr();
  ExecuteMAXScriptScript(u"select $Viewer\nKYXShowExportParticlesDialog()\n", 0, FALSE);
  Win32Test::setDialogResponder(nullptr);
  return ::testing::internal::GetCapturedStderr();
}

std::vector<std::string> comboItems(HWND combo) {
  std::vector<std::string> v;
  const int n = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    WCHAR text[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    v.push_back(KYXUtils::KyxString(text).c_str());
  }
  return v;
}

TEST_F(ParticlePreviewScript, APersonExportsTheLiquidOverTheCachedFramesAsPrtFilesInObjectSpace) {
  run(viewerScript());
  Win32Test::setDriveRoot(scratch().path.string());
  GetCOREInterface()->SetAnimRange(Interval(0, 100 * GetTicksPerFrame()));
  std::vector<std::string> systems;
  std::vector<std::string> rows;
  const std::string errors = exportAsAPerson([&](HWND dialog) {
    HWND combo = GetDlgItem(dialog, ParticleExportDialog::kSystemCombo);
    systems = comboItems(combo);
    const auto liquid = std::find(systems.begin(), systems.end(), "Liquid");
    if (liquid == systems.end()) return;
    Win32Test::chooseItem(combo, int(liquid - systems.begin()));
    HWND list = GetDlgItem(dialog, ParticleExportDialog::kChannelList);
    for (int i = 0; i < int(SendMessageW(list, LB_GETCOUNT, 0, 0)); ++i) {
      WCHAR text[64] = {};
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
      rows.push_back(KYXUtils::KyxString(text).c_str());
    }
    Win32Test::typeText(GetDlgItem(dialog, ParticleExportDialog::kPatternEdit), u"C:\\out\\$(grpname)_####.prt");
    Win32Test::clickButton(GetDlgItem(dialog, ParticleExportDialog::kExportButton));
  });
  EXPECT_NE(std::find(systems.begin(), systems.end(), "Liquid"), systems.end());
  EXPECT_EQ(errors, "");
  // Both timeline boxes ticked: the animation's 0 .. 100 cut to the cached 0 .. 20.
  const fs::path out = scratch().path / "out";
  for (int f = 0; f <= 20; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "Liquid_%04d.prt", f);
    EXPECT_TRUE(fs::exists(out / name)) << name;
  }
  EXPECT_FALSE(fs::exists(out / "Liquid_0021.prt"));
  // Frame 20 read back: the frame's count, every offered channel of the liquid, positions in the viewer's
  // object space (the grid of 40 x 20 x 30 cells of 1 around its origin) instead of the frame's cells.
  const CacheFrameMeasures::ParticleMeasures liquid = CacheFrameMeasures::measureParticles(frame20(), "Liquid");
  PrtIO::PRTData data;
  KYXUtils::KyxString file((out / "Liquid_0020.prt").string().c_str());
  ASSERT_TRUE(PrtIO::loadPRTFile(data, file.getWide()));
  EXPECT_EQ(data.count, liquid.count);
  // Every row was left selected: the file holds the listed channels in the list's order, under the names the
  // list shows.
  std::vector<std::string> stored;
  for (int c = 0; c < data.definitions.count; ++c) stored.push_back(data.definitions[c].name);
  EXPECT_EQ(stored, rows);
  ASSERT_GE(data.definitions.count, 2);
  EXPECT_STREQ(data.definitions[0].name, "Position");
  EXPECT_STREQ(data.definitions[1].name, "Velocity");
  ASSERT_GE(data.positionIndex, 0);
  float lowest[3] = {1e9f, 1e9f, 1e9f}, highest[3] = {-1e9f, -1e9f, -1e9f};
  for (int64_t i = 0; i < data.count; ++i) {
    float p[3];
    ASSERT_TRUE(PrtIO::readParticleChannel(data, data.positionIndex, i, p));
    for (int a = 0; a < 3; ++a) lowest[a] = std::min(lowest[a], p[a]), highest[a] = std::max(highest[a], p[a]);
  }
  EXPECT_GE(lowest[0], -20.0f);
  EXPECT_LT(lowest[0], -15.0f) << "the frame's cells would start at 0";
  EXPECT_LE(highest[0], 20.0f);
  EXPECT_GE(lowest[1], -10.0f);
  EXPECT_LE(highest[1], 10.0f);
  EXPECT_GE(lowest[2], 0.0f);
  EXPECT_LE(highest[2], 16.0f);
}

TEST_F(ParticlePreviewScript, NoChannelWritesNoFileAndFailuresStopTheExportWithAnError) {
  run(viewerScript());
  Win32Test::setDriveRoot(scratch().path.string());
  GetCOREInterface()->SetAnimRange(Interval(0, 100 * GetTicksPerFrame()));
  auto exportWith = [&](const std::u16string& pattern, bool deselect) {
    return exportAsAPerson([&](HWND dialog) {
      HWND combo = GetDlgItem(dialog, ParticleExportDialog::kSystemCombo);
      const std::vector<std::string> systems = comboItems(combo);
      const auto liquid = std::find(systems.begin(), systems.end(), "Liquid");
      if (liquid == systems.end()) return;
      Win32Test::chooseItem(combo, int(liquid - systems.begin()));
      if (deselect) {
        HWND list = GetDlgItem(dialog, ParticleExportDialog::kChannelList);
        const int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) Win32Test::chooseItem(list, i, false);
      }
      Win32Test::typeText(GetDlgItem(dialog, ParticleExportDialog::kPatternEdit), pattern);
      Win32Test::clickButton(GetDlgItem(dialog, ParticleExportDialog::kExportButton));
    });
  };
  exportWith(u"C:\\none\\$(grpname)_####.prt", true);
  EXPECT_FALSE(fs::exists(scratch().path / "none" / "Liquid_0000.prt"));

  // A folder name too long for the file system.
  const std::u16string longFolder(300, u'x');
  const std::string invalid = exportWith(u"C:\\" + longFolder + u"\\$(grpname)_####.prt", false);
  EXPECT_NE(invalid.find("Invalid output filename!"), std::string::npos) << invalid;

  // The writer fails at frame 3: frames 0 to 2 stay, the error names frame 3 and its file, and the log counts
  // the three frames written.
  SetEnvironmentVariableW(u"SystemDrive", nullptr);
  KYXUtils::verboseLogging = 1;
  KYXUtils::initLogFile();
  particleExportFailFrame = 3;
  const std::string failed = exportWith(u"C:\\fail\\$(grpname)_####.prt", false);
  particleExportFailFrame = INT_MAX;
  const std::string log = KyxTest::readLog();
  EXPECT_NE(log.find("ExportPRT frames: 3 time: "), std::string::npos) << log;
  const fs::path folder = scratch().path / "fail";
  EXPECT_TRUE(fs::exists(folder / "Liquid_0002.prt"));
  EXPECT_FALSE(fs::exists(folder / "Liquid_0003.prt"));
  EXPECT_NE(failed.find("frame 3"), std::string::npos) << failed;
  EXPECT_NE(failed.find("Liquid_0003.prt"), std::string::npos) << failed;
}

TEST_F(ParticlePreviewScript, FramesSpunAndTypedInTheWrongOrderExportTheRangeBetweenThem) {
  run(viewerScript());
  Win32Test::setDriveRoot(scratch().path.string());
  GetCOREInterface()->SetAnimRange(Interval(0, 100 * GetTicksPerFrame()));
  bool lockedWhileTimeline = false, spun = false, typed = false;
  const std::string errors = exportAsAPerson([&](HWND dialog) {
    HWND combo = GetDlgItem(dialog, ParticleExportDialog::kSystemCombo);
    const std::vector<std::string> systems = comboItems(combo);
    const auto liquid = std::find(systems.begin(), systems.end(), "Liquid");
    if (liquid == systems.end()) return;
    Win32Test::chooseItem(combo, int(liquid - systems.begin()));
    HWND firstSpinner = GetDlgItem(dialog, ParticleExportDialog::kFirstFrameSpinner);
    HWND lastEdit = GetDlgItem(dialog, ParticleExportDialog::kLastFrameEdit);
    // Both timeline boxes start ticked: the spinners and their fields take nothing.
    lockedWhileTimeline = !HostTest::spin(firstSpinner, 7.0f) && !Win32Test::typeText(lastEdit, u"9");
    Win32Test::clickButton(GetDlgItem(dialog, ParticleExportDialog::kFirstFromTimeline));
    Win32Test::clickButton(GetDlgItem(dialog, ParticleExportDialog::kLastFromTimeline));
    spun = HostTest::spin(firstSpinner, 5.0f);
    typed = Win32Test::typeText(lastEdit, u"3");
    Win32Test::typeText(GetDlgItem(dialog, ParticleExportDialog::kPatternEdit), u"C:\\range\\$(grpname)_####.prt");
    Win32Test::clickButton(GetDlgItem(dialog, ParticleExportDialog::kExportButton));
    Win32Test::clickButton(GetDlgItem(dialog, ParticleExportDialog::kHelpButton));
  });
  // The help button opens the documentation in the system's browser.
  const auto launches = Win32Test::shellLaunches();
  ASSERT_FALSE(launches.empty());
  EXPECT_EQ(launches.back().operation, "open");
  EXPECT_EQ(launches.back().file.rfind("https://", 0), 0u) << launches.back().file;
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(lockedWhileTimeline);
  EXPECT_TRUE(spun);
  EXPECT_TRUE(typed);
  // First 5 and last 3 swap into 3 .. 5.
  const fs::path folder = scratch().path / "range";
  for (int f = 2; f <= 6; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "Liquid_%04d.prt", f);
    EXPECT_EQ(fs::exists(folder / name), f >= 3 && f <= 5) << name;
  }
}

TEST_F(ParticlePreviewScript, TheExportMacroIsInTheQuadMenuAndOfferedOnlyWhileASimulatorIsSelected) {
  run(viewerScript() + "Sphere name:\"Ball\"\n");
  registerExportParticlesPrimitive(nullptr, nullptr);
  const auto items = HostTest::menuItems();
  EXPECT_EQ(std::count_if(items.begin(), items.end(),
                          [](const HostTest::MenuItemRecord& r) {
                            return r.macro == u"KYXSimulatorExportPrt" && r.category == u"RedodarEV";
                          }),
            1);
  struct Case {
    const char* selection;  // null: nothing selected
    bool offered;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"select $Viewer", true}, Case{"select $Ball", false},
                        Case{"select #($Ball, $Viewer)", false}}) {
    GetCOREInterface()->ClearNodeSelection(FALSE);
    if (c.selection) run(c.selection);
    for (const char16_t* handler : {u"isVisible", u"isEnabled"}) {
      Value* answer = HostTest::runMacroScriptHandler(u"KYXSimulatorExportPrt", handler);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer == &true_value, c.offered) << (c.selection ? c.selection : "nothing");
    }
  }
}

// A script exports the liquid through the host program, with a frame field wider than any number and a '#' in
// the folder: one file a frame under its own name, each read back with the particle file reader. A template
// whose file name has no frame field writes nothing and says why.
TEST_F(ParticlePreviewScript, AScriptExportsOneFilePerFrameUnderItsOwnName) {
  const std::string field(40, '#');
  const fs::path script = scratch().path / "export.ms";
  std::ofstream(script) << viewerScript() << "select $Viewer\n"
                        << "n = KYXShowExportParticlesDialog system:\"Liquid\" path:\"C:\\\\shot#3\\\\$(grpname)_"
                        << field << ".prt\" first:0 last:8 channels:#(\"Position\", \"Velocity\")\n"
                        << "format \"written %\\n\" n\n"
                        << "KYXShowExportParticlesDialog path:\"C:\\\\one#\\\\all.prt\" first:0 last:8\n"
                        << "format \"not reached\\n\"\n";
  const HostScript::HostOutput r = HostScript::run(script, scratch().path);
  std::string out;
  for (const std::string& line : r.lines) out += line + "\n";
  for (const std::string& line : r.errors) out += line + "\n";
  EXPECT_NE(out.find("written 9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("The output file name C:\\one#\\all.prt has no frame number ('#'): every frame would be "
                     "written to one file!"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("KYXShowExportParticlesDialog: No particle file of Liquid was written for the frames 0 to 8."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(scratch().path / "one#"));
  const fs::path folder = scratch().path / "shot#3";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
  EXPECT_EQ(files, 9);
  for (int f = 0; f <= 8; ++f) {
    char digits[48];
    std::snprintf(digits, sizeof digits, "%040d", f);
    const fs::path file = folder / ("Liquid_" + std::string(digits) + ".prt");
    PrtIO::PRTData data;
    ASSERT_TRUE(PrtIO::loadPRTFile(data, KYXUtils::KyxString(file.string().c_str()).getWide())) << file;
    const CacheFrameMeasures::ParticleMeasures liquid = CacheFrameMeasures::measureParticles(
        HostScript::frameFile(scratch().path / "kyx" / "tank", "Tank", f), "Liquid");
    EXPECT_EQ(data.count, liquid.count) << f;
    ASSERT_EQ(data.definitions.count, 2) << f;
    EXPECT_STREQ(data.definitions[0].name, "Position");
    EXPECT_STREQ(data.definitions[1].name, "Velocity");
  }
}

TEST(ParticleExportPath, MacrosAndTheFrameRunExpandAsTheTemplateSays) {
  const std::string cacheFolder = std::string(getSceneFilePath().c_str()) + "_Kestrix_frames";
  struct Case {
    std::string pattern;
    const char* group;
    int frame;
    bool withFrame;
    std::string expected;
  };
  for (const Case& c : {
           Case{"$(cachedir)\\$(grpname)_####.prt", "Foam", 7, true, cacheFolder + "\\Foam_0007.prt"},
           Case{"C:\\out\\$(grpname)_####.prt", "Liquid", 12345, true, "C:\\out\\Liquid_12345.prt"},
           Case{"a#b#", "", 5, true, "a005b#"},
           Case{"$(grpname)\\$(frame).prt", "Liquid", 3, true, "Liquid\\3.prt"},
           Case{"$(grpname)_$(frame)_##.prt", "Foam", 7, false, "Foam_$(frame)_##.prt"},
           // The frame field lies in the file name alone, at any width.
           Case{"C:\\shot#3\\$(grpname)_#.prt", "Liquid", 5, true, "C:\\shot#3\\Liquid_5.prt"},
           Case{"C:\\shot#3/x#y\\f###.prt", "Liquid", 42, true, "C:\\shot#3/x#y\\f042.prt"},
           Case{"C:\\out\\" + std::string(40, '#') + ".prt", "", 7, true,
                "C:\\out\\" + std::string(39, '0') + "7.prt"},
           Case{"C:\\out\\$(grpname)_##.prt", "G#1", 3, true, "C:\\out\\G#1_03.prt"},
           Case{"C:\\out\\x_###.prt", "", -5, true, "C:\\out\\x_-005.prt"},
           Case{"C:\\out#\\x.prt", "", 5, true, "C:\\out#\\x.prt"},
       })
    EXPECT_EQ(expandParticleExportPath(c.pattern.c_str(), c.group, c.frame, c.withFrame).c_str(), c.expected)
        << c.pattern;
  // The browse dialog's choices: the frame digits, or an appended "_#.prt", become "$(frame)".
  EXPECT_STREQ(particleExportPatternOfFile("parts_0010.prt").c_str(), "parts_$(frame).prt");
  EXPECT_STREQ(particleExportPatternOfFile("parts").c_str(), "parts_$(frame).prt");
}

// The person opens the viewer in the command panel after its redraw at frame 20 read the cache: the Preview
// rollout's system list holds the cache's "Liquid" (its row made by that redraw, red with a colour scale of
// 100) beside the default rows, and choosing a system shows that system's row in the rollout's particle
// controls.
TEST_F(ParticlePreviewScript, ThePreviewRolloutListsTheCachesSystemsAndShowsTheChosenOnesRow) {
  run(viewerScript());
  RendComponentMaxGUI* rend = viewer();
  ASSERT_NE(rend, nullptr);
  const int liquidRow = KestrixParticleBaseMax::findPreviewEntry(rend, "Liquid");
  ASSERT_GE(liquidRow, 0);
  for (const char* table :
       {"prv_prt_name", "show_prt", "prv_prt_color", "prv_prt_awspeed", "prv_prt_wspeed", "prv_prt_colscale_chan"})
    rend->deleteItems(table, liquidRow, 1);
  run("sliderTime = 20\nredrawViews()\n");
  ASSERT_GE(KestrixParticleBaseMax::findPreviewEntry(rend, "Liquid"), 0);

  INode* node = GetCOREInterface()->GetINodeByName(u"Viewer");
  ASSERT_NE(node, nullptr);
  Object* viewerObject = node->GetObjectRef();
  viewerObject->BeginEditParams(GetCOREInterface(), 0);
  IParamMap2* map = rend->findRollout(kMapPreview);
  ASSERT_NE(map, nullptr);
  HWND list = GetDlgItem(map->GetHWnd(), SimRolloutControls::IDC_PRV_PRT_SYSTEMS);
  ASSERT_NE(list, nullptr);
  const std::vector<std::string> systems = comboItems(list);
  ASSERT_EQ(int(systems.size()), rend->getCount("prv_prt_name"));
  for (int i = 0; i < int(systems.size()); ++i) EXPECT_EQ(systems[i], std::string(rend->getString("prv_prt_name", 0, i).c_str()));
  const auto at = [&systems](const char* name) {
    return int(std::find(systems.begin(), systems.end(), name) - systems.begin());
  };
  ASSERT_LT(at("Liquid"), int(systems.size()));
  ASSERT_LT(at("Mist"), int(systems.size()));

  // On opening, the first system is chosen and shown: the default "Splashes", cyan with a scale of 100.
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
  ASSERT_EQ(systems[0], "Splashes");
  const auto shownColour = [rend] {
    const LmUtils::Vector c = rend->getPoint3("prv_prt_color_face", 0, 0);
    return std::vector<float>{c.x, c.y, c.z};
  };
  EXPECT_EQ(shownColour(), (std::vector<float>{0.0f, 1.0f, 1.0f}));
  EXPECT_EQ(rend->getFloat("prv_prt_wspeed_face", 0, 0), 100.0f);

  // Liquid from the cache: shown, red, automatic speed, scale 100; its colour is the person's to change, the
  // speed is automatic.
  ASSERT_TRUE(Win32Test::chooseItem(list, at("Liquid")));
  EXPECT_EQ(rend->getInt("show_prt_face", 0, 0), 1);
  EXPECT_EQ(shownColour(), (std::vector<float>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(rend->getInt("prv_prt_awspeed_face", 0, 0), 1);
  EXPECT_EQ(rend->getFloat("prv_prt_wspeed_face", 0, 0), 100.0f);
  EXPECT_TRUE(map->isEnabled(PreviewPB::prv_prt_color_face));
  EXPECT_FALSE(map->isEnabled(PreviewPB::prv_prt_wspeed_face));

  // Mist, a default row: yellow with a scale of 0.
  ASSERT_TRUE(Win32Test::chooseItem(list, at("Mist")));
  EXPECT_EQ(shownColour(), (std::vector<float>{1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(rend->getFloat("prv_prt_wspeed_face", 0, 0), 0.0f);
  // Choosing wrote nothing back: Liquid's row is still red.
  const LmUtils::Vector liquid = rend->getPoint3("prv_prt_color", 0, KestrixParticleBaseMax::findPreviewEntry(rend, "Liquid"));
  EXPECT_EQ(liquid.x, 1.0f);
  EXPECT_EQ(liquid.y, 0.0f);
  viewerObject->EndEditParams(GetCOREInterface(), 0);
}

}  // namespace
