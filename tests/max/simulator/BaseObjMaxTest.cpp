// The simulator object base: its saved version and build stamp, the post-load callback, validity, the
// interface answers with and without components, render begin and end, rollouts following time and units,
// and its scene notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "SimulatorTestObjects.h"
#include "kyxutils/LogTestSupport.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/INode.h"
#include "platform/host/ParticleInterfaceIds.h"

namespace {

using Calls = std::vector<std::string>;

// Stands in for the render component and writes each action it is asked for into a list shared
// with FakeSim, so a test can compare the order of calls across both components. Plain queries are
// not recorded. The destructor is recorded too, which makes the simulator's ownership visible.
class FakeRend : public KestrixRendComponentInterface {
 public:
  explicit FakeRend(Calls& calls) : calls(calls) {}
  ~FakeRend() override { calls.push_back("rend deleted"); }
  // A reference to the fixture's list, which must outlive the fake, because the destructor still
  // writes to it.
  Calls& calls;
  // Serves both as the state flags and, by its address, as the recognisable answer of
  // getRenderableInterface().
  DWORD word = 0;
  BaseInterface ext;
  // Only the address matters; it lets a test recognise the pointer that was handed out.
  int particleObject = 0;
  KestrixParams* getParams() override { return nullptr; }
  void* getRenderableInterface() override { return &word; }
  void* getParticleObject() override { return &particleObject; }
  BaseInterface* getParticleObjectExt() override { return &ext; }
  // Returns a valid pointer on purpose: when the simulator still answers null for the Particle
  // Flow interface, the refusal is its own.
  BaseInterface* getDummyPF(int) override { return &ext; }
  DWORD& state() override { return word; }
  void setContainerGrid(int nx, int ny, int nz, float cell) override {
    calls.push_back("grid " + std::to_string(nx) + " " + std::to_string(ny) + " " + std::to_string(nz) + " " +
                    std::to_string(cell));
  }
  void syncAtmosSettings() override { calls.push_back("sync"); }
  // Records the time and mode, and reports an unchanged frame so that nothing has to be loaded.
  FrameLoadResult loadCacheFrame(TimeValue t, int mode) override {
    calls.push_back("load " + std::to_string(t) + " " + std::to_string(mode));
    FrameLoadResult result;
    result.code = FrameLoadResult::kUnchanged;
    return result;
  }
  KestrixFrameData* getCurrentFrame() override { return nullptr; }
  // The 1000 makes the flag visible in the result: time 480 gives 480 / 160 = 3 without it and
  // 1003 with it.
  int getCacheFrameNumber(double time, bool flag) override {
    return static_cast<int>(time) / 160 + (flag ? 1000 : 0);
  }
  void releaseRenderData() override { calls.push_back("release render data"); }
  void releaseCurrentFrame() override { calls.push_back("release frame"); }
  void deletePreviewData() override { calls.push_back("delete preview"); }
  void redrawRollouts(bool onlyAnimated) override {
    calls.push_back(onlyAnimated ? "rend redraw animated" : "rend redraw");
  }
  void closeRollouts() override { calls.push_back("rend close"); }
  void updateRendDlg(TimeValue) override { calls.push_back("rend dialog"); }
  void updateDebugText(TimeValue) override { calls.push_back("rend debug"); }
};

// The simulation counterpart of FakeRend, writing to the same list. It reports that it is not
// running unless a test sets the flag, and it records every stop request regardless of that flag.
class FakeSim : public KestrixSimComponentInterface {
 public:
  explicit FakeSim(Calls& calls) : calls(calls) {}
  ~FakeSim() override { calls.push_back("sim deleted"); }
  Calls& calls;
  bool running = false;
  KestrixParams* getParams() override { return nullptr; }
  bool isRunning() override { return running; }
  void stopSim() override { calls.push_back("stop"); }
  void redrawRollouts(bool onlyAnimated) override {
    calls.push_back(onlyAnimated ? "sim redraw animated" : "sim redraw");
  }
  void closeRollouts() override { calls.push_back("sim close"); }
};

// Holds the shared call list and puts the host's global state, the scene and the current file
// name, back to empty before and after each test. The scene is also reset in TearDown() because
// the call list still exists then, and fakes deleted with the scene write to it.
struct SimulatorBase : ::testing::Test {
  Calls calls;
  void SetUp() override {
    HostTest::resetScene();
    HostTest::setCurrentFile(u"");
  }
  void TearDown() override {
    HostTest::resetScene();
    HostTest::setCurrentFile(u"");
  }
  // Returns the bytes a save produces. Saving also has a side effect that another test relies on:
  // the simulator notices a changed scene path.
  std::vector<uint8_t> saved(TestSim& sim) {
    ISave save;
    EXPECT_EQ(sim.Save(&save), IO_OK);
    return save.Bytes();
  }
  // The callbacks are run after Load() as the host does once a file is read; the fix-up and
  // upgrade steps are expected only after this complete sequence.
  void load(TestSim& sim, const std::vector<uint8_t>& bytes) {
    ILoad loader(bytes);
    EXPECT_EQ(sim.Load(&loader), IO_OK);
    loader.RunPostLoadCallbacks();
  }
};

TEST_F(SimulatorBase, SavesVersionThenBuildStampAndLoadsThemBack) {
  TestSim sim;
  std::vector<uint8_t> bytes = saved(sim);
  // Each chunk is a two-byte ID, a four-byte length and the data, with the low byte first. The
  // stamp's length is 9 because its eight characters are followed by a terminating zero.
  const uint8_t expected[] = {1, 0, 4, 0, 0, 0, 56,  0,   0,   0,                            // version 56
                              3, 0, 9, 0, 0, 0, '2', '0', '2', '1', '0', '5', '2', '7', 0};  // build stamp
  EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(expected), std::end(expected)));

  TestSim loaded;
  // The target starts with other values, so the checks below can only pass if loading replaces
  // them.
  loaded.version = 3;
  loaded.buildStamp = "x";
  load(loaded, bytes);
  EXPECT_EQ(loaded.version, 56);
  EXPECT_STREQ(loaded.buildStamp.c_str(), "20210527");
  // Fixed up and upgraded once, from the loaded version.
  EXPECT_EQ(loaded.steps, (std::vector<std::string>{"fixup", "upgrade 56"}));
}

TEST_F(SimulatorBase, OlderFilesKeepTheirBuildAsANumberAndMayLackTheVersion) {
  ISave save;
  save.BeginChunk(BaseObjMax::kBuildNumberChunk);
  // Low byte first: 0xD2 + 0x04 * 256 = 210 + 1024 = 1234. The number is expected back as decimal
  // text.
  const uint8_t number[] = {0xD2, 0x04, 0, 0};  // 1234
  save.Write(number, 4, nullptr);
  save.EndChunk();
  save.BeginChunk(77);  // unknown chunks are skipped
  save.Write(number, 4, nullptr);
  save.EndChunk();
  TestSim sim;
  load(sim, save.Bytes());
  // A new object starts at version 56, so 0 shows that loading does not keep that default when the
  // file has no version. Otherwise an old file would pass for a current one and skip its upgrade.
  EXPECT_EQ(sim.version, 0);
  EXPECT_STREQ(sim.buildStamp.c_str(), "1234");
  EXPECT_EQ(sim.steps, (std::vector<std::string>{"fixup", "upgrade 0"}));
}

TEST_F(SimulatorBase, AStampLongerThanTheBufferIsCutTo255Characters) {
  ISave save;
  save.BeginChunk(BaseObjMax::kBuildStampChunk);
  // 300 characters do not fit, and the 255 that remain leave room for the terminator in a buffer
  // of 256.
  std::string longText(300, 'b');
  save.WriteCString(longText.c_str());
  save.EndChunk();
  // The chunk is written by hand: ID 1, length 2, value 9. Had it been read in spite of its
  // length, the version would be 9 rather than 0.
  const uint8_t shortVersion[] = {1, 0, 2, 0, 0, 0, 9, 0};  // a version chunk of two bytes is not read
  std::vector<uint8_t> bytes = save.Bytes();
  bytes.insert(bytes.end(), std::begin(shortVersion), std::end(shortVersion));
  TestSim sim;
  load(sim, bytes);
  EXPECT_EQ(sim.buildStamp.length(), 255);
  EXPECT_EQ(sim.version, 0);
}

TEST_F(SimulatorBase, ValidityIsOneTickFromTheAskedTime) {
  TestSim sim;
  EXPECT_TRUE(sim.validity.Empty());
  // The interval is also kept in the validity member, which starts empty and must follow each
  // question. A negative time works the same way: -320 gives -320 to -319.
  for (TimeValue t : {0, 160, -320}) {
    EXPECT_EQ(sim.ObjectValidity(t), Interval(t, t + 1));
    EXPECT_EQ(sim.validity, Interval(t, t + 1));
  }
}

TEST_F(SimulatorBase, WithoutComponentsEveryComponentQueryAnswersNull) {
  TestSim sim;
  for (ULONG id :
       {KestrixIds::kRenderComponent, KestrixIds::kSimComponent, KestrixIds::kRenderable3dsMax,
        KestrixIds::kHostParticleObject, KestrixIds::kRendererVolume, KestrixIds::kRendererGeometry})
    EXPECT_EQ(sim.GetInterface(id), nullptr) << std::hex << id;
  EXPECT_EQ(sim.GetInterface(PARTICLEOBJECTEXT_INTERFACE), nullptr);
  EXPECT_EQ(sim.GetInterface(PFSYSTEM_INTERFACE), nullptr);
  EXPECT_EQ(sim.getParams(0), nullptr);
  EXPECT_EQ(sim.getParams(1), nullptr);
  EXPECT_EQ(sim.getCacheFrame(480.0, false), 0);
  // Rendering reports success even when there is no component to prepare.
  EXPECT_EQ(sim.RenderBegin(0, 0), 1);
  EXPECT_EQ(sim.RenderEnd(0), 1);
  // This interface is a part inside the simulator and is available without components; its methods
  // have to cope with their absence themselves.
  auto* ev = static_cast<BaseObjMax::IRedodarEV*>(sim.GetInterface(KestrixIds::kRedodarEV));
  ASSERT_EQ(ev, &sim.redodarEV);
  EXPECT_EQ(ev->getFrameData(), nullptr);
  EXPECT_EQ(ev->getRendComponent(), nullptr);
  EXPECT_FALSE(ev->isSimulating());
  EXPECT_EQ(ev->getCacheFrame(480.0, true), 0);
  EXPECT_EQ(ev->reserved6(), 1);
  EXPECT_EQ(ev->reserved7(), 1);
  // Neither call has a component to reach, so the check is simply that they return without using a
  // null pointer.
  sim.closeAllRollouts();
  sim.timeChangeCallback.TimeChanged(0);  // nothing to follow
}

TEST_F(SimulatorBase, TheInterfacePartsAreAnsweredByTheirIds) {
  TestSim sim;
  // With several base classes, each base part may lie at its own address within the object.
  // GetInterface() hands out an untyped pointer, so it must already be adjusted to the base that
  // the caller will cast it to, and comparing with the cast checks that.
  EXPECT_EQ(sim.GetInterface(KestrixIds::kSDKInterface), static_cast<KestrixSDKInterface*>(&sim));
  EXPECT_EQ(sim.GetInterface(KestrixIds::kVolumeShaderInterface),
            static_cast<KestrixVolumeShaderInterface*>(&sim));
  EXPECT_EQ(sim.GetInterface(KestrixIds::kVolumeShaderInterface2),
            static_cast<KestrixVolumeShaderInterface2*>(&sim));
  EXPECT_EQ(sim.GetInterface(KestrixIds::kParamsInterface), static_cast<KestrixParamsInterface*>(&sim));
  EXPECT_EQ(sim.GetInterface(KestrixIds::kParamsInterface2), static_cast<KestrixParamsInterface2*>(&sim));
  EXPECT_EQ(sim.GetInterface(KestrixIds::kFrameDataInterface), static_cast<KestrixFrameDataInterface*>(&sim));
  EXPECT_EQ(sim.GetInterface(MaxSDK::Graphics::IOBJECT_DISPLAY2_INTERFACE_ID),
            static_cast<MaxSDK::Graphics::IObjectDisplay2*>(&sim));
  EXPECT_EQ(sim.GetInterface(0x1234u), nullptr);
  EXPECT_EQ(sim.getSDKVersion(), 0x44100);
  EXPECT_TRUE(sim.IsRenderable());
  EXPECT_EQ(sim.GetObjectDisplayRequirement(), 1u);
  EXPECT_EQ(sim.SuperClassID(), GEOMOBJECT_CLASS_ID);
  EXPECT_EQ(sim.version, 56);
}

TEST_F(SimulatorBase, ComponentPartsAreHandedOutFromTheComponents) {
  TestSim sim;
  auto* rend = new FakeRend(calls);
  // The simulator takes ownership here: it deletes the component with itself, so the test must
  // not.
  sim.rendComponent = rend;
  EXPECT_EQ(sim.GetInterface(KestrixIds::kRenderable3dsMax), &rend->word);
  // The parameters read exportas as 0: the particle object is handed out, the Particle Flow parts are not.
  EXPECT_EQ(sim.GetInterface(KestrixIds::kHostParticleObject), &rend->particleObject);
  EXPECT_EQ(sim.GetInterface(PARTICLEOBJECTEXT_INTERFACE), &rend->ext);
  EXPECT_EQ(sim.GetInterface(PFSYSTEM_INTERFACE), nullptr);
  auto* ev = static_cast<BaseObjMax::IRedodarEV*>(sim.GetInterface(KestrixIds::kRedodarEV));
  EXPECT_EQ(ev->getRendComponent(), rend);
  // The frame-data conversion passes its flag on; the companion's inverts it.
  EXPECT_EQ(sim.getCacheFrame(480.0, false), 3);
  EXPECT_EQ(ev->getCacheFrame(480.0, false), 1003);
}

TEST_F(SimulatorBase, RenderBeginLoadsTheFrameOnlyForAVisibleRenderableNode) {
  // This simulator is created on the heap because it is put into a node and goes away with the
  // scene, unlike the stack objects in the tests without nodes.
  auto* sim = new TestSim;
  auto* rend = new FakeRend(calls);
  sim->rendComponent = rend;
  INode* node = GetCOREInterface()->CreateObjectNode(sim);

  EXPECT_EQ(sim->RenderBegin(320, 0), 1);
  // The grid is passed on and the settings are synchronised before the frame is loaded. The cell
  // size reads 1.000000 because std::to_string writes six decimals.
  EXPECT_EQ(calls, (Calls{"grid 100 100 100 1.000000", "sync", "load 320 1"}));
  EXPECT_EQ(rend->word, KestrixRendComponentInterface::kStateRendering);
  EXPECT_EQ(sim->RenderEnd(320), 1);
  EXPECT_EQ(rend->word, 0u);

  // A hidden node still gets its grid and settings, but the costly frame load is left out.
  node->Hide(TRUE);
  calls.clear();
  sim->RenderBegin(320, 0);
  EXPECT_EQ(calls, (Calls{"grid 100 100 100 1.000000", "sync"}));
  node->Hide(FALSE);

  calls.clear();
  // In the material editor the frame is not loaded either, even though the node is visible again,
  // and a second state bit marks the mode.
  sim->RenderBegin(0, RENDERBEGIN_IN_MEDIT);
  EXPECT_EQ(rend->word, KestrixRendComponentInterface::kStateRendering |
                            KestrixRendComponentInterface::kStateMaterialEditor);
  EXPECT_EQ(calls, (Calls{"grid 100 100 100 1.000000", "sync"}));
  calls.clear();
  sim->RenderEnd(0);
  EXPECT_EQ(rend->word, 0u);
  // Ending a material editor render clears both bits and releases the render data.
  EXPECT_EQ(calls, (Calls{"release render data"}));
}

TEST_F(SimulatorBase, RolloutsFollowTimeAndUnitsAndCloseTogether) {
  auto* sim = new TestSim;
  sim->rendComponent = new FakeRend(calls);
  sim->simComponent = new FakeSim(calls);
  INode* node = GetCOREInterface()->CreateObjectNode(sim);

  // A time change redraws only the animated controls, in both components, and then refreshes the
  // render component's dialog and debug text.
  sim->timeChangeCallback.TimeChanged(160);
  EXPECT_EQ(calls, (Calls{"rend redraw animated", "sim redraw animated", "rend dialog", "rend debug"}));

  calls.clear();
  // The handler gets neither a simulator nor event data, so it has to find the selected simulators
  // itself; with nothing selected it does nothing.
  BaseObjMax::onUnitsChanged(nullptr, nullptr);
  EXPECT_TRUE(calls.empty());  // not selected
  GetCOREInterface()->SelectNode(node);
  // New units affect every displayed length, so this is the full redraw and not the animated one.
  BaseObjMax::onUnitsChanged(nullptr, nullptr);
  EXPECT_EQ(calls, (Calls{"rend redraw", "sim redraw"}));

  calls.clear();
  sim->closeAllRollouts();
  EXPECT_EQ(calls, (Calls{"rend close", "sim close"}));
}

TEST_F(SimulatorBase, SavingUnderANewScenePathMovesTheCacheFilesOnce) {
  TestSim sim;
  sim.simComponent = new FakeSim(calls);
  // The first save has no scene path yet, so there is nothing to move.
  saved(sim);
  EXPECT_TRUE(sim.moves.empty());
  HostTest::setCurrentFile(u"/scenes/fire.max");
  // The path changes from empty to a real one before the first of these two saves. The second save
  // sees the same path and must not move the files again.
  saved(sim);
  saved(sim);
  ASSERT_EQ(sim.moves.size(), 1u);
  EXPECT_EQ(sim.moves[0].from, "");
  EXPECT_EQ(sim.moves[0].to, "/scenes/fire.max");
}

TEST_F(SimulatorBase, TheObjectOwnsItsComponentsAndItsNotifications) {
  const int codes[] = {NOTIFY_NODE_CLONED,        NOTIFY_NODE_CREATED,           NOTIFY_SCENE_ADDED_NODE,
                       NOTIFY_POST_NODES_CLONED,  NOTIFY_SCENE_PRE_DELETED_NODE, NOTIFY_NODE_HIDE,
                       NOTIFY_POST_MERGE_PROCESS, NOTIFY_POST_XREF_MERGE,        NOTIFY_FILE_PRE_MERGE,
                       NOTIFY_FILE_POST_MERGE};
  std::vector<int> before;
  // Other handlers may already be registered, so the counts are compared with those taken before
  // the simulator existed, not with fixed numbers.
  for (int c : codes) before.push_back(HostTest::notificationHandlerCount(c));
  {
    // The inner scope ends the simulator's life before the last checks, which need its destructor
    // to have run.
    TestSim sim;
    for (size_t i = 0; i < std::size(codes); ++i)
      EXPECT_EQ(HostTest::notificationHandlerCount(codes[i]), before[i] + 1) << codes[i];
    // The merge flag is asked for on the class, not on an object; the notification before a merge
    // sets it and the one after clears it.
    BroadcastNotification(NOTIFY_FILE_PRE_MERGE);
    EXPECT_TRUE(BaseObjMax::mergeInProgress());
    BroadcastNotification(NOTIFY_FILE_POST_MERGE);
    EXPECT_FALSE(BaseObjMax::mergeInProgress());
    sim.rendComponent = new FakeRend(calls);
    sim.simComponent = new FakeSim(calls);
  }
  // The render component goes first. Nothing else is recorded, so plain destruction does not ask
  // for a stop or a frame release.
  EXPECT_EQ(calls, (Calls{"rend deleted", "sim deleted"}));
  for (size_t i = 0; i < std::size(codes); ++i)
    EXPECT_EQ(HostTest::notificationHandlerCount(codes[i]), before[i]);
}

TEST_F(SimulatorBase, DeletingAndHidingInstancesReleaseTheFrameOnlyWithTheLastOne) {
  auto* sim = new TestSim;
  sim->rendComponent = new FakeRend(calls);
  sim->simComponent = new FakeSim(calls);
  Interface* ip = GetCOREInterface();
  INode* first = ip->CreateObjectNode(sim);
  // The clone is an instance: both nodes refer to the same simulator, so what happens to one node
  // must take the other into account.
  INode* second = ip->CloneNode(first);

  // The second node is still visible and needs the loaded frame, so hiding the first releases
  // nothing.
  first->Hide(TRUE);
  EXPECT_TRUE(calls.empty());
  second->Hide(TRUE);
  EXPECT_EQ(calls, (Calls{"release frame", "delete preview"}));

  calls.clear();
  ip->DeleteNode(first);
  // Deleting any instance stops the simulation, but the frame stays as long as another node
  // remains.
  EXPECT_EQ(calls, (Calls{"stop"}));
  calls.clear();
  ip->DeleteNode(second);
  // With the last node gone the frame and preview are released first, and only then is the object
  // deleted together with its components.
  EXPECT_EQ(calls, (Calls{"stop", "release frame", "delete preview", "rend deleted", "sim deleted"}));
}

// Builds the expected log line for a given time. The tm structure counts years from 1900 and
// months from 0, hence the two corrections.
std::string closeLine(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char line[64];
  std::snprintf(line, sizeof(line), "Max close %d.%.2d.%.2d %.2d:%.2d\n", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return line;
}

TEST(HostShutdown, LogsTheClosingTime) {
  KyxTest::startTestLog();
  size_t mark = KyxTest::logMark();
  // The clock is read on both sides of the call, because the minute may change in between; the
  // logged line has to match one of the two readings.
  std::time_t before = std::time(nullptr);
  BaseObjMax::logHostShutdown(nullptr, nullptr);
  std::time_t after = std::time(nullptr);
  std::string written = KyxTest::logSince(mark);
  EXPECT_TRUE(written == closeLine(before) || written == closeLine(after)) << written;
}

}  // namespace
