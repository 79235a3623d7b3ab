// The renderer bridge with and without the companion library: the tests build a companion of their own
// (doubles/LumoDouble.cpp) that records its calls, and make the maker's renderer current by its class
// identifiers.
#include "max/render/RendererBridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "max/render/Atmos.h"
#include "max/render/FireLightObjectLumoMax.h"
#include "max/render/ParticleShaderScanline.h"
#include "max/render/RendGlobalMax.h"
#include "max/render/VolumeShaderScanline.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/Renderer.h"
#include "platform/win32/Module.h"
#include "tests/kyxutils/LogTestSupport.h"
#include "tests/shading/ShadingDoubles.h"

class BridgeTestRenderer : public Renderer {
 public:
  explicit BridgeTestRenderer(Class_ID id) : id(id) {}
  Class_ID ClassID() override { return id; }
  void GetClassName(MSTR& s) override { s = u"Lumo 1.0"; }
  Class_ID id;
};

static std::u16string bridgeWide(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    char32_t cp;
    int n;
    if (c < 0x80)
      cp = c, n = 1;
    else if (c < 0xe0)
      cp = c & 0x1f, n = 2;
    else
      cp = c & 0x0f, n = 3;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3f);
    out += char16_t(cp);
    i += n;
  }
  return out;
}

// The bridge forgotten before and after each test, the scanline renderer current again after it.
class RendererBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { forgetRendererBridge(); }
  void TearDown() override {
    forgetRendererBridge();
    HostTest::setCurrentRenderer(GetScanlineRenderer());
    HostTest::setPlugInEntries({});
  }
  // The double's recorded calls.
  std::string calls() {
    auto fn = reinterpret_cast<const char* (*)()>(GetProcAddress(rendererBridgeModule(), "lumoDoubleCalls"));
    return fn ? fn() : "";
  }
  void clearCalls() {
    auto fn = reinterpret_cast<void (*)()>(GetProcAddress(rendererBridgeModule(), "lumoDoubleClear"));
    if (fn) fn();
  }
  const std::u16string doubleDir = bridgeWide(KYX_LUMO_DOUBLE_DIR);
};

static bool bridgeLocalBuildRan = false;
static bool bridgeLocalBuild(Object*, TimeValue) {
  bridgeLocalBuildRan = true;
  return true;
}

TEST_F(RendererBridgeTest, WithoutTheLibraryEveryRenderUsesTheScanlineShaders) {
  loadRendererBridgeFrom(u"/nonexistent-kyx-folder");
  EXPECT_FALSE(isRendererBridgeLoaded());
  IVolumeShader3dsMax* volume = createVolumeShader3dsMax(nullptr, nullptr);
  ASSERT_NE(volume, nullptr);
  EXPECT_NE(dynamic_cast<VolumeShaderScanline*>(volume), nullptr);
  EXPECT_EQ(volume->getLightState()->face, volume);
  deleteVolumeShader3dsMax(volume);
  IParticleShader3dsMax* particles = createParticleShaderLumoMax(nullptr, nullptr, nullptr);
  EXPECT_NE(dynamic_cast<ParticleShaderScanline*>(particles), nullptr);
  EXPECT_EQ(deleteParticleShaderLumoMax(particles), 1);
  EXPECT_EQ(deleteParticleShaderLumoMax(nullptr), 0);
  FireLightObjectLumoMax light;
  EXPECT_EQ(light.CreateLightDesc(nullptr), nullptr);
  EXPECT_NE(getLumoProgressHelper(), nullptr);
  float transparency[3] = {1, 1, 1}, second[3] = {}, colour[3] = {};
  const float p[3] = {0, 0, 0};
  ShadeContext sc;
  // A missing entry leaves the segment unshaded.
  EXPECT_FALSE(atmosVolumeShadeLumo(nullptr, sc, p, p, transparency, second, colour));
  EXPECT_EQ(transparency[0], 1.0f);
  int index = -1;
  getLumoThreadIndex(sc, &index);
  EXPECT_EQ(index, -1);
  // Without a node the simulator's transform is the identity.
  const Matrix3 m = getSimulatorTFormIncludingXForm(nullptr, 0);
  EXPECT_EQ(m.GetTrans().x, 0.0f);
  EXPECT_EQ(m.GetRow(0).x, 1.0f);
}

TEST_F(RendererBridgeTest, EditionsOfTheMakersRendererChooseTheLibrary) {
  loadRendererBridgeFrom(doubleDir.c_str());
  ASSERT_TRUE(isRendererBridgeLoaded());
  BridgeTestRenderer editionA(kMakerRendererClassId), editionB(kMakerRenderer2ClassId);

  // Edition B: the per-frame particle build stays local, everything else goes to the library.
  HostTest::setCurrentRenderer(&editionB);
  clearCalls();
  bridgeLocalBuildRan = false;
  EXPECT_TRUE(atmosParticleBuildPerFrameData(nullptr, 160, bridgeLocalBuild));
  EXPECT_TRUE(bridgeLocalBuildRan);
  EXPECT_EQ(
      createVolumeShader3dsMax(nullptr, nullptr),
      reinterpret_cast<void* (*)(int)>(GetProcAddress(rendererBridgeModule(), "lumoDoubleMarkerAt"))(1));
  FireLightObjectLumoMax light;
  light.lightSetting = 5;
  ObjLightDesc* first = light.CreateLightDesc(nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(light.CreateLightDesc(nullptr), nullptr);
  EXPECT_EQ(light.lightDesc, first);
  EXPECT_EQ(calls(), "createVolumeShaderLumoMax 0 0\ncreateFireLightsBaseLumoMax 5 0\n");

  // Edition A: the particle build goes to the library.
  HostTest::setCurrentRenderer(&editionA);
  clearCalls();
  bridgeLocalBuildRan = false;
  EXPECT_TRUE(atmosParticleBuildPerFrameData(nullptr, 320, bridgeLocalBuild));
  EXPECT_FALSE(bridgeLocalBuildRan);
  TimeValue start = 0, length = 0;
  bool flag = false;
  EXPECT_TRUE(acquireMotionBlurSettingsLumo(800, nullptr, &start, &length, &flag));
  EXPECT_EQ(start, 720);
  EXPECT_EQ(calls(), "atmosParticleBuildPerFrameData 320 0\nacquireMotionBlurSettingsLumo 800 0\n");

  // The scanline renderer again: the library is loaded but not used.
  HostTest::setCurrentRenderer(GetScanlineRenderer());
  clearCalls();
  IVolumeShader3dsMax* volume = createVolumeShader3dsMax(nullptr, nullptr);
  EXPECT_NE(dynamic_cast<VolumeShaderScanline*>(volume), nullptr);
  deleteVolumeShader3dsMax(volume);
  EXPECT_EQ(calls(), "");
}

// The run's bodies and the helper objects ask the library through the queries the bridge installs: under the
// maker's renderer they reach its entries, under any other they get the host's answer.
TEST_F(RendererBridgeTest, RunsAndHelperObjectsAskThroughTheBridge) {
  loadRendererBridgeFrom(doubleDir.c_str());
  ASSERT_TRUE(isRendererBridgeLoaded());
  BridgeTestRenderer editionB(kMakerRenderer2ClassId);
  HostTest::setCurrentRenderer(&editionB);
  clearCalls();
  char path[] = "C:\\prt\\a.prt";
  checkRendererAssetPath(path);
  getSimulatorRenderTransform(nullptr, 160);
  EXPECT_EQ(calls(), "checkLumoAssetPath 0 0\ngetSimulatorTFormIncludingXFormLumo 160 0\n");

  HostTest::setCurrentRenderer(GetScanlineRenderer());
  clearCalls();
  checkRendererAssetPath(path);
  const Matrix3 m = getSimulatorRenderTransform(nullptr, 160);
  EXPECT_EQ(calls(), "");
  EXPECT_STREQ(path, "C:\\prt\\a.prt");
  // Without a node the host's transform is the identity.
  EXPECT_EQ(m.GetRow(0), Point3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(m.GetTrans(), Point3(0.0f, 0.0f, 0.0f));
}

TEST_F(RendererBridgeTest, AFolderWithLettersOutsideAsciiIsFound) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("kyx-bridge-" + std::to_string(getpid())) /
                          "Kestrix \xc3\x9c"
                          "n\xc3\xaf"
                          "code";
  fs::create_directories(folder);
  fs::copy_file(fs::path(KYX_LUMO_DOUBLE_DIR) / "libredodarev_lumo.so", folder / "libredodarev_lumo.so",
                fs::copy_options::overwrite_existing);
  loadRendererBridgeFrom((bridgeWide(folder.string()) + u"\\").c_str());
  EXPECT_TRUE(isRendererBridgeLoaded());
  fs::remove_all(folder.parent_path());
}

// The first plug-in directory entry described "Lumo main plug-ins" or "Lumo" becomes the search directory
// for the second try, and the old search directory comes back afterwards.
TEST_F(RendererBridgeTest, ThePluginIniEntryNamedLumoSetsTheSearchDirectoryForTheSecondTry) {
  const size_t mark = KyxTest::logMark();
  HostTest::setPlugInEntries({{u"Lumo tools", u"C:\\tools"},
                              {u"Lumo", u"C:\\Program Files\\Lumo"},
                              {u"Lumo main plug-ins", u"C:\\Program Files\\Lumo\\main"}});
  SetDllDirectoryW(u"C:\\old");
  loadRendererBridgeFrom(u"/nonexistent-kyx-folder");
  EXPECT_FALSE(isRendererBridgeLoaded());
  char16_t now[64] = {};
  ASSERT_EQ(GetDllDirectoryW(64, now), 6u);
  EXPECT_EQ(std::u16string(now), u"C:\\old");
  SetDllDirectoryW(nullptr);
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("[ERROR] Could not load /nonexistent-kyx-folder\\redodarev_lumo.dll, maybe Lumo was "
                     "installed after Kestrix\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Set Lumo DLL search path from plugin.ini to C:\\Program Files\\Lumo; old path was "
                     "C:\\old\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Could not load /nonexistent-kyx-folder\\redodarev_lumo.dll even with Lumo path from "
                     "plugin.ini. Rendering with Lumo will crash!\n"),
            std::string::npos);
}

TEST_F(RendererBridgeTest, GridTransformsFollowTheGridMatrix) {
  // G: scale 2 and a translation of (1, 2, 3); no node, so the node transform is the identity.
  const float G[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
  SimulatorGridTransforms t;
  getSimulatorGridTransforms(nullptr, 0, G, &t);
  // [3] = G; [1] = inverse(G): scale 0.5, translation -(1, 2, 3) / 2; [0] = [1]; [2] = G.
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(t.m[3][i], G[i]);
  const float inv[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, -0.5f, -1.0f, -1.5f};
  for (int i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(t.m[1][i], inv[i]) << i;
    EXPECT_FLOAT_EQ(t.m[0][i], inv[i]) << i;
    EXPECT_FLOAT_EQ(t.m[2][i], G[i]) << i;
  }
}

// A segment whose shade context is the maker's renderer's goes to the library; the transparency it answers
// multiplies the segment's.
TEST_F(RendererBridgeTest, TheMakersShadeContextTakesTheCompanionRoad) {
  class MakersContext : public ShadeContext {
   public:
    Class_ID ClassID() override { return kMakerShadeContextClassId; }
  };
  loadRendererBridgeFrom(doubleDir.c_str());
  ASSERT_TRUE(isRendererBridgeLoaded());
  RendGlobalMax globals;
  setRendGlobals(&globals);
  globals.preRender(true);
  std::unique_ptr<Atmos> atmos(static_cast<Atmos*>(getAtmosDesc()->Create(FALSE)));
  ShadingTest::TestShader shader;
  atmos->shaders.append(&shader);
  clearCalls();
  MakersContext sc;
  Color colour(0.2f, 0.2f, 0.2f), trans(0.8f, 0.8f, 0.8f);
  atmos->Shade(sc, Point3(0.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f), colour, trans);
  EXPECT_EQ(calls(), "atmosVolumeShadeLumo 0 0\n");
  EXPECT_FLOAT_EQ(trans.r, 0.4f);
  globals.postRender();
  setRendGlobals(nullptr);
}

// The fire light's state holds for all times: a white omni of intensity 1, round, casting shadows, on, and
// taking part in diffuse and specular shading.
TEST(FireLightObjectLumoMax, ItsLightStateIsAWhiteShadowingOmniForever) {
  FireLightObjectLumoMax light;
  Interval valid(0, 0);
  LightState ls;
  ls.color = Color(0.0f, 0.0f, 0.0f);
  ls.on = FALSE;
  ls.affectSpecular = FALSE;
  ASSERT_EQ(light.EvalLightState(160, valid, &ls), REF_SUCCEED);
  EXPECT_EQ(valid.Start(), TIME_NegInfinity);
  EXPECT_EQ(valid.End(), TIME_PosInfinity);
  EXPECT_EQ(ls.type, OMNI_LIGHT);
  EXPECT_EQ(ls.color, Color(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(ls.intens, 1.0f);
  EXPECT_EQ(ls.shape, CIRCLE_LIGHT);
  EXPECT_EQ(ls.hotsize, 0.0f);
  EXPECT_TRUE(ls.shadow);
  EXPECT_TRUE(ls.on);
  EXPECT_TRUE(ls.affectDiffuse);
  EXPECT_TRUE(ls.affectSpecular);
  EXPECT_EQ(ls.tm.GetTrans(), Point3(0.0f, 0.0f, 0.0f));
}
