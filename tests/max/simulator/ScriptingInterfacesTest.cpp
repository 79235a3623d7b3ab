// The simulators' "kyx" interface and the global "IKestrix", called from scripts as a user calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "kyxutils/LogTestSupport.h"
#include "kyxutils/Version.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KestrixStaticInterface.h"
#include "max/simulator/KyxScriptingIfaceMax.h"
#include "max/simulator/ScriptFunctions.h"
#include "max/simulator/ScriptGridAccess.h"
#include "platform/host/MAXScript.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Sets up one fire simulator named Plume that scripts reach as $Plume.kyx. A test that needs grid
// data adds it with loadSmoke(); the others rely on no frame being loaded.
class ScriptingInterfaces : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    createScriptFunctions(nullptr, nullptr);
    FireSimObjMax* object = nullptr;
    node = addSimulator(object);
    node->SetName(u"Plume");
    fire = object;
  }
  void TearDown() override {
    // The refusals the tests provoke are no failure of the run as a whole.
    HostTest::clearScriptFailed();
    // The frame belongs to the fixture, so the render component lets go of it before the base
    // fixture removes the simulator.
    fire->rendComp()->frame.currentFrame = nullptr;
    SimulatorObject::TearDown();
  }
  std::string run(const std::u16string& text) {
    ::testing::internal::CaptureStdout();
    ExecuteMAXScriptScript(text.c_str(), 0, FALSE);
    return ::testing::internal::GetCapturedStdout();
  }
  // A loaded 2 x 1 x 1 frame with smoke 0.25 and 0.75.
  void loadSmoke() {
    frame = std::make_unique<KestrixFrameData>();
    const int box[6] = {0, 0, 0, 2, 1, 1};
    for (int a = 0; a < 6; ++a) frame->gridBox[a] = box[a];
    ASSERT_TRUE(frame->channels[2].allocate(box, GridChannelProxy<float>::kIdentity));
    float* data = frame->channels[2].getDenseData() + frame->channels[2].data->baseOffset;
    data[0] = 0.25f;
    data[1] = 0.75f;
    // Bit 2 announces channel 2, the one getSmoke reads; it must agree with the channel allocated
    // above.
    frame->channelMask |= 0x4;
    // An identity transform keeps the grid's own placement out of the sampling tests, so only the
    // node's transform can shift a point.
    for (int a = 0; a < 12; ++a) frame->gridTransform[a] = GridChannelProxy<float>::kIdentity[a];
    fire->rendComp()->frame.currentFrame = frame.get();
  }

  INode* node = nullptr;
  FireSimObjMax* fire = nullptr;
  std::unique_ptr<KestrixFrameData> frame;
};

TEST_F(ScriptingInterfaces, TheThreeSimulatorClassesListTheSameFunctionsUnderKyx) {
  // The order matters: a function's place in this list is also its ID, so getFrameInfo must have
  // ID 13. Inserting a name in the middle would renumber the functions after it.
  const std::vector<std::u16string> names = {
      u"setCoordSys", u"loadRenderPreset", u"saveRenderPreset", u"loadSimPreset", u"saveSimPreset",
      u"getVersion",  u"getGridSize",      u"getVelocity",      u"getRGB",        u"getTemperature",
      u"getSmoke",    u"getFuel",          u"reloadFrame",      u"getFrameInfo"};
  const struct {
    ClassDesc* cd;
    FPInterfaceDesc* desc;
  } classes[] = {{getFireSimObjMaxDesc(), getKyxFireDesc()},
                 {getLiquidSimObjMaxDesc(), getKyxLiquidDesc()},
                 {getMixedSimObjMaxDesc(), getKyxMixedDesc()}};
  for (const auto& c : classes) {
    ASSERT_EQ(c.cd->NumInterfaces(), 1);
    FPInterfaceDesc* d = c.cd->GetInterfaceAt(0)->GetDesc();
    EXPECT_EQ(d, c.desc);
    EXPECT_EQ(d->internal_name, u"kyx");
    EXPECT_EQ(d->ID, KYX_SCRIPTING_INTERFACE);
    // Marks the interface as one that the object itself implements, which is why the checks below
    // ask live objects for it as well.
    EXPECT_EQ(d->flags, FP_MIXIN);
    ASSERT_EQ(d->NumFunctions(), 14);
    for (int i = 0; i < 14; ++i) {
      EXPECT_EQ(d->GetFnDefByIndex(i)->ID, i);
      EXPECT_EQ(d->GetFnDefByIndex(i)->internal_name, names[size_t(i)]);
    }
  }
  // Each object's mixin answers its own class's descriptor.
  LiquidSimObjMax* liquid = nullptr;
  MixedSimObjMax* mixed = nullptr;
  addSimulator(liquid);
  addSimulator(mixed);
  // The three classes share one interface ID, so a mixin that answered another class's descriptor
  // would go unnoticed without comparing the pointers.
  EXPECT_EQ(static_cast<FPInterface*>(fire->GetInterface(KYX_SCRIPTING_INTERFACE))->GetDesc(),
            getKyxFireDesc());
  EXPECT_EQ(static_cast<FPInterface*>(liquid->GetInterface(KYX_SCRIPTING_INTERFACE))->GetDesc(),
            getKyxLiquidDesc());
  EXPECT_EQ(static_cast<FPInterface*>(mixed->GetInterface(KYX_SCRIPTING_INTERFACE))->GetDesc(),
            getKyxMixedDesc());
}

TEST_F(ScriptingInterfaces, EverySimulatorClassReportsTheVersionToScripts) {
  // The fixture's simulator is reached by its scene name and the two new ones through variables,
  // so one script covers the three classes.
  EXPECT_EQ(run(u"l = LiquidSim name:\"Pool\"\nm = KYXSimulator name:\"Both\"\n"
                u"format \"%\\n\" ($Plume.kyx.getVersion())\n"
                u"format \"%\\n\" (l.kyx.getVersion())\n"
                u"format \"%\\n\" (m.kyx.getVersion())"),
            "4.41.00\n4.41.00\n4.41.00\n");
}

TEST_F(ScriptingInterfaces, ANewSimulatorSamplesInCoreSpaceUntilItsSystemIsSet) {
  EXPECT_EQ(fire->scripting.coordSys, 2);
  loadSmoke();
  Matrix3 tm;
  tm.SetTrans(Point3(10.0f, 0.0f, 0.0f));
  // The node is moved before the first sample to show that core space ignores its position.
  node->SetNodeTM(0, tm);
  // The point (1.2, 0.2, 0.2) lies in cell 1, which holds 0.75. The sample takes that cell's
  // value; blending between the cell centres at 0.5 and 1.5 would give 0.6.
  EXPECT_EQ(run(u"format \"%\\n\" ($Plume.kyx.getSmoke [1.2,0.2,0.2])"), "0.75\n");
  // World space: the node stands 10 units along x.
  EXPECT_EQ(run(u"$Plume.kyx.setCoordSys 1\nformat \"%\\n\" ($Plume.kyx.getSmoke [10.2,0.2,0.2])"), "0.25\n");
  // Any number is taken; sampling tells the bad one.
  EXPECT_EQ(run(u"$Plume.kyx.setCoordSys 5"), "");
  EXPECT_EQ(fire->scripting.coordSys, 5);
  EXPECT_EQ(run(u"$Plume.kyx.getSmoke [0.5,0.5,0.5]"), "Invalid reference system\n");
}

TEST_F(ScriptingInterfaces, GridSizeIgnoresTheChannelNameAndFrameInfoNeedsALoadedFrame) {
  // With no frame the answer is an empty text and no error; the brackets make that visible in the
  // output.
  EXPECT_EQ(run(u"format \"[%]\\n\" ($Plume.kyx.getFrameInfo())"), "[]\n");
  loadSmoke();
  // Both calls must give the frame's extents, so a misspelt channel name raises no error.
  EXPECT_EQ(run(u"a = $Plume.kyx.getGridSize \"Smoke\"\nb = $Plume.kyx.getGridSize \"no such channel\""), "");
  EXPECT_EQ(globalGet(u"a")->to_point3(), Point3(2.0f, 1.0f, 1.0f));
  EXPECT_EQ(globalGet(u"b")->to_point3(), Point3(2.0f, 1.0f, 1.0f));
  EXPECT_EQ(run(u"i = $Plume.kyx.getFrameInfo()"), "");
  const std::u16string info = globalGet(u"i")->to_string();
  // A line per channel after the grid's line.
  EXPECT_NE(info.find(u"\r\n- Smoke"), std::u16string::npos) << std::string(info.begin(), info.end());
}

TEST_F(ScriptingInterfaces, GridSizeOutsideARunIsTheSimulatorsCellCounts) {
  // A 24 x 12 x 16 simulator, asked the user's way before any run: its cell counts, not the 100 x 100 x 100
  // empty grid its render component would show.
  EXPECT_EQ(run(u"$Plume.xc = 24; $Plume.yc = 12; $Plume.zc = 16\ns = $Plume.kyx.getGridSize \"smoke\""), "");
  EXPECT_EQ(globalGet(u"s")->to_point3(), Point3(24.0f, 12.0f, 16.0f));

  SimComponentMax* sim = fire->simComp();
  RendComponentMaxGUI* rend = fire->rendComp();
  // The rows fix the order of precedence: a loaded frame wins, then the simulation component's
  // cell counts, then the render component's empty grid, and zeros when there is neither.
  const struct {
    const char* what;
    SimComponentMax* sim;
    RendComponentMaxGUI* rend;
    bool frameLoaded;
    int size[3];
  } cases[] = {
      {"simulator", sim, rend, false, {24, 12, 16}},
      {"simulation component alone", sim, nullptr, false, {24, 12, 16}},
      {"render component alone: its empty grid", nullptr, rend, false, {100, 100, 100}},
      {"nothing", nullptr, nullptr, false, {0, 0, 0}},
      {"a loaded frame: its extents", sim, rend, true, {2, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame stays loaded once it is set, so the row that needs it has to come last.
    if (c.frameLoaded) loadSmoke();
    // Starting from -1 shows that the size is really written, including the zeros of the "nothing"
    // case.
    int size[3] = {-1, -1, -1};
    gridSizeOf(c.sim, c.rend, size);
    EXPECT_EQ(size[0], c.size[0]);
    EXPECT_EQ(size[1], c.size[1]);
    EXPECT_EQ(size[2], c.size[2]);
  }
}

TEST_F(ScriptingInterfaces, IKestrixIsFoundByIdAndByNameAndKeepsItsTexts) {
  KestrixStaticInterface& iface = kestrixStaticInterface();
  // Comparing addresses shows that the lookup by ID hands out the one static object, not a copy.
  EXPECT_EQ(GetCOREInterface(KESTRIX_STATIC_INTERFACE), &iface);
  EXPECT_EQ(iface.internal_name, u"IKestrix");
  EXPECT_EQ(iface.NumFunctions(), 5);
  FPValue first, second;
  ASSERT_EQ(iface.Invoke(KestrixStaticInterface::kGetVersionString, first), FPS_OK);
  ASSERT_EQ(iface.Invoke(KestrixStaticInterface::kGetVersionString, second), FPS_OK);
  // Worked out once: both calls hand out the same text.
  EXPECT_EQ(first.s, second.s);
  // Kept in a variable so that the text behind getWide() lives until the comparison is done.
  KYXUtils::KyxString version = KYXUtils::getVersionString();
  EXPECT_EQ(std::u16string(first.s), std::u16string(version.getWide()));
  EXPECT_EQ(run(u"format \"%\\n\" (IKestrix.getTargetString())"),
            "Tavix Kestrix 2 for 3ds Max 2022 / Lumo 5.x\n");
  // An unknown ID is answered with a status and raises no script error.
  EXPECT_EQ(iface.Invoke(99, first), FPS_NO_SUCH_FUNCTION);
}

// A preset that cannot be loaded through the interface is the script's error, naming the file and the
// reason, as it is through the plug-in's script functions.
TEST_F(ScriptingInterfaces, AFailedPresetLoadIsTheScriptsError) {
  // Nothing creates this folder, so opening the file must fail. Unlike the script-function tests,
  // this fixture maps no drive, and the path is a real one on the host.
  const std::string missing =
      (std::filesystem::temp_directory_path() / "kyx-no-such-folder" / "x.tpr").string();
  for (const char* function : {"loadRenderPreset", "loadSimPreset"}) {
    // The path goes into the script's string literal without escaping, which requires a temporary
    // path free of backslashes and quotes.
    const std::string script = std::string("$Plume.kyx.") + function + " \"" + missing + "\"";
    EXPECT_EQ(run(std::u16string(script.begin(), script.end())),
              "Can't load the preset file " + missing + ": Can't open the file\n")
        << function;
  }
}

TEST_F(ScriptingInterfaces, TheDialogsSayTheyNeedAnInteractiveHost) {
  // Only what is logged after this mark is searched, so messages from earlier tests can't satisfy
  // the checks.
  const size_t mark = KyxTest::logMark();
  // Nothing may be printed: without an interactive host the calls still succeed and answer ok, and
  // the explanation goes to the log.
  EXPECT_EQ(run(u"r = IKestrix.showAboutDialog()\nIKestrix.showPreferencesDialog()"), "");
  EXPECT_EQ(globalGet(u"r"), &ok);
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("the About dialog needs an interactive host"), std::string::npos) << log;
  EXPECT_NE(log.find("the Preferences dialog needs an interactive host"), std::string::npos) << log;
}

}  // namespace
