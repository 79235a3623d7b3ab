/*
 * Runs whole simulations through the simulator component and checks how they start, advance, pause
 * and end. A start creates a solver, simulation threads and a host timer; the threads post events
 * and wait, and the timer messages make the main thread handle them, so a test has to pump
 * messages for a run to advance. A run is over when the solver pointer is null, and the static
 * running node must then be null too. The fixture gives each process its own output folder and
 * collects the host's log lines, and the tests judge runs by the files, the log and this state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cache/CoreFrameServices.h"
#include "kyxutils/LogTestSupport.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/runcontrol/SimDispatch.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
#include "platform/host/ScriptEditorControl.h"
#include "platform/win32/TestHooks.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "tests/max/CacheFrameMeasures.h"

namespace {

namespace fs = std::filesystem;
using KYXUtils::KyxString;

// Passed to startSim as the frame when no restore is wanted. It is the smallest int, so it cannot
// be mistaken for a frame such as 0 or 8, which would ask for a restart.
constexpr int kNoFrame = static_cast<int>(0x80000000);

// Holds one scene with one simulator under test. A scene method must run before sim or node is
// used, as both are null until then.
class RunControl : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    installCoreFrameServices();
    // The process id keeps test processes that run at the same time out of each other's files, and
    // the removal clears what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("kyx_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The sink captures this fixture, so it must be taken out again before the fixture dies.
    HostTest::setLogSink([this](DWORD type, const std::string& text) {
      (void)type;
      systemLog.push_back(text);
    });
  }
  void TearDown() override {
    HostTest::setLogSink(nullptr);
    Win32Test::failSetTimers(0, 0);
    // A failed assertion can leave a run going. It is stopped before its output folder is removed
    // and before the base fixture takes the scene down; stopping an idle simulator does nothing
    // more than log.
    if (sim != nullptr) sim->onStopSim();
    SimComponentMax::runningNode = nullptr;
    fs::remove_all(dir);
    SimulatorObject::TearDown();
  }

  // A fire/smoke simulator of 16 x 16 x 32 cells of 0.5 over a sphere that emits hot smoke, frames 0 to 10.
  void plumeScene(const char* name = "Plume") {
    // The addSimulator call fills in the pointer, and its type decides which kind of simulator is
    // made.
    FireSimObjMax* fire = nullptr;
    node = addSimulator(fire);
    sim = fire->simComp();
    sim->setFloat("cellsz", 0, 0.5f, 0);
    sim->setInt("xc", 0, 16, 0);
    sim->setInt("yc", 0, 16, 0);
    sim->setInt("zc", 0, 32, 0);
    sim->setInt("startframe", 0, 0, 0);
    sim->setInt("stopframe", 0, 10, 0);
    // With both timeline switches off the run keeps to the start and stop frames set just above,
    // which the file counts in the tests rely on.
    sim->setInt("start_from_timeline", 0, 0, 0);
    sim->setInt("stop_from_timeline", 0, 0, 0);
    sim->setInt("maxthreads", 0, 2, 0);
    // A backup every 5 frames is what the restart test needs: a restart asked for at frame 8 falls
    // back to frame 5.
    sim->setInt("backup", 0, 5, 0);
    // The four # signs become the frame number padded to four digits, so frame 7 of "Plume" is
    // Plume_0007.ekv.
    sim->setString("simoutput", 0, (dir / (std::string(name) + "_####.ekv")).string().c_str(), 0);
    auto* sphere = new SphereObject;
    sphere->pblock2->SetValue(sphere_radius, 0, 1.5f);
    INode* ball = GetCOREInterface()->CreateObjectNode(sphere, u"Ball");
    Matrix3 tm;
    tm.SetTrans({0.0f, 0.0f, 2.0f});
    ball->SetNodeTM(0, tm);
    // The cast relies on index 1 of the class registry being the source's descriptor; if the
    // registry order changes, this index must change with it.
    auto* source = static_cast<KestrixSourceMax*>(classDescriptorAt(1)->Create(FALSE));
    GetCOREInterface()->CreateObjectNode(source, u"KYXSource01");
    source->pblock2->SetValue(pb_temperature, 0, 1200.0f);
    source->pblock2->SetValue(pb_smoke, 0, 1.0f);
    // The temperature and smoke values each have a switch of their own, and both have to be on for
    // the source to emit them.
    source->pblock2->SetValue(pb_uset, 0, 1);
    source->pblock2->SetValue(pb_usesm, 0, 1);
    source->pblock2->Append(pb_sources, 1, &ball);
  }

  // A liquid simulator of nx x ny x nz cells of 1, half filled, frames 0 to stop, writing "Tank_####.ekv".
  void tankScene(int nx, int ny, int nz, int stop) {
    // The size and length are arguments because the tests need a larger tank for a long run and a
    // small, short one for resimulation.
    LiquidSimObjMax* liquid = nullptr;
    node = addSimulator(liquid);
    sim = liquid->simComp();
    sim->setFloat("cellsz", 0, 1.0f, 0);
    sim->setInt("xc", 0, nx, 0);
    sim->setInt("yc", 0, ny, 0);
    sim->setInt("zc", 0, nz, 0);
    sim->setInt("initfill", 0, 1, 0);
    // The level is a percentage, so 50 fills the lower half of the grid.
    sim->setFloat("flevel", 0, 50.0f, 0);
    sim->setInt("startframe", 0, 0, 0);
    sim->setInt("stopframe", 0, stop, 0);
    sim->setInt("start_from_timeline", 0, 0, 0);
    sim->setInt("stop_from_timeline", 0, 0, 0);
    sim->setInt("maxthreads", 0, 2, 0);
    sim->setString("simoutput", 0, (dir / "Tank_####.ekv").string().c_str(), 0);
  }

  // Pumps the main thread's messages, as A_Wait does, until the run has no core.
  void pumpUntilStopped() {
    MSG msg;
    // GetMessageW blocks until a message comes, and the run's timer supplies them. It gives 0 on a
    // quit message and -1 on an error, and either ends the loop, so callers still check that the
    // run is over.
    while (sim->solver != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::vector<std::string> filesWritten() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Sorting makes the list comparable, and with padded numbers
    // the name order is also the frame order.
    std::sort(names.begin(), names.end());
    return names;
  }

  int linesStartingWith(const std::string& prefix) const {
    int n = 0;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the whole line.
    for (const std::string& line : systemLog) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  fs::path dir;
  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
  // Filled by the log sink in the order of the host's log calls, and never emptied within a test,
  // so counts cover all runs of that test so far.
  std::vector<std::string> systemLog;
};

using CacheFrameMeasures::smokeHeight;

TEST_F(RunControl, ThePlumeRunsFromStartToStopFrameOnTheHostsTimer) {
  plumeScene();
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error)) << error.c_str();
  EXPECT_EQ(SimComponentMax::runningNode, node);
  EXPECT_EQ(getActiveSimComponent(), sim);
  EXPECT_TRUE(sim->isRunning());
  pumpUntilStopped();

  EXPECT_FALSE(sim->isRunning());
  EXPECT_EQ(SimComponentMax::runningNode, nullptr);
  EXPECT_EQ(getActiveSimComponent(), nullptr);
  EXPECT_EQ(sim->simThreads.timerId, 0u);
  std::vector<std::string> expected;
  for (int f = 0; f <= 10; ++f) {
    char name[32];
    snprintf(name, sizeof(name), "Plume_%04d.ekv", f);
    expected.push_back(name);
  }
  EXPECT_EQ(filesWritten(), expected);
  // The host's time ends on the last frame: 10 frames of 160 ticks are 1600.
  EXPECT_EQ(GetCOREInterface()->GetTime(), 1600);
  EXPECT_EQ(linesStartingWith("[Tavix Kestrix] frame "), 11);
  EXPECT_EQ(linesStartingWith("[Tavix Kestrix] Cache File Written: "), 11);
  std::vector<std::string> frames;
  for (const std::string& line : systemLog)
    if (line.rfind("[Tavix Kestrix] frame ", 0) == 0) frames.push_back(line);
  ASSERT_EQ(frames.size(), 11u);
  EXPECT_NE(frames.front().find("(0%)"), std::string::npos) << frames.front();
  // The last frame reads 90% and not 100%, since 10 of the 11 frames lie before it and 10 / 11 is
  // 90.9%.
  EXPECT_NE(frames.back().find("(90%)"), std::string::npos) << frames.back();
  // The source's hot smoke rises.
  const double first = smokeHeight((dir / "Plume_0001.ekv").string());
  const double last = smokeHeight((dir / "Plume_0010.ekv").string());
  ASSERT_GE(first, 0.0);
  EXPECT_GT(last, first);

  // A restart from frame 8 takes the backup of frame 5 and writes frames 6 to 10 again.
  for (int f = 6; f <= 10; ++f) {
    char name[32];
    snprintf(name, sizeof(name), "Plume_%04d.ekv", f);
    // The files are deleted so that finding them again proves the restart wrote them.
    fs::remove(dir / name);
  }
  ASSERT_TRUE(sim->startSim(node, "", 8, error)) << error.c_str();
  // The start time is in ticks and is that of the backup, not of the frame asked for.
  EXPECT_EQ(sim->startTime, 5 * GetTicksPerFrame());
  pumpUntilStopped();
  EXPECT_EQ(filesWritten(), expected);

  // A restore before the start frame is refused: no core, no running node.
  sim->setInt("startframe", 0, 6, 0);
  // The backup of frame 5 exists from the runs above, so it is the new start frame of 6 that makes
  // this fail.
  EXPECT_FALSE(sim->startSim(node, "", 5, error));
  EXPECT_EQ(sim->solver, nullptr);
  EXPECT_EQ(SimComponentMax::runningNode, nullptr);
}

// With parameter logging on, the run keeps one log: the simulator's blocks at the start and the scene's
// bodies as the steps set them up.
TEST_F(RunControl, ALoggedRunWritesItsParameterLogBesideTheCache) {
  // Has to be on before the start, since the log is already open when startSim returns.
  setIniSettingInt("LOGGING", "WriteLogPresets", 1);
  plumeScene();
  sim->setInt("stopframe", 0, 2, 0);
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error)) << error.c_str();
  EXPECT_NE(sim->runParamLog, nullptr);
  pumpUntilStopped();
  // Turned off before the checks that can leave the test early, so later tests do not run with
  // logging on.
  setIniSettingInt("LOGGING", "WriteLogPresets", 0);
  EXPECT_EQ(sim->runParamLog, nullptr);

  // The log is a dated record in the output folder's "settings" folder.
  std::string log;
  // The walk is recursive because the log lies one folder below the cache files.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().extension() == ".slog") {
      std::ifstream in(entry.path(), std::ios::binary);
      log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find("cellsz"), std::string::npos);
  EXPECT_NE(log.find("Ball"), std::string::npos);
}

TEST_F(RunControl, ALiquidTankRunsThroughTheFlipCoreWhichWritesItsOwnFrames) {
  tankScene(40, 20, 30, 20);
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error)) << error.c_str();
  // The liquid simulator picks the FLIP solver by itself; nothing in the scene asks for it.
  EXPECT_EQ(sim->solver->solverKind, FluidCoreBase::kFlipSolver);
  pumpUntilStopped();
  std::vector<std::string> expected;
  for (int f = 0; f <= 20; ++f) {
    char name[32];
    snprintf(name, sizeof(name), "Tank_%04d.ekv", f);
    expected.push_back(name);
  }
  EXPECT_EQ(filesWritten(), expected);
  EXPECT_EQ(GetCOREInterface()->GetTime(), 20 * GetTicksPerFrame());
  // Frames 0 to 20 inclusive make 21 files, and each is logged once even though the core does the
  // writing.
  EXPECT_EQ(linesStartingWith("[Tavix Kestrix] Cache File Written: "), 21);
}

// The liquid's resimulation reads its input through the FLIP core's own loader, frame by frame, from the
// simulator's resimulation input path, and writes, as a FLIP run does, to the simulation output.
TEST_F(RunControl, ALiquidResimulationReadsTheTanksCacheFrameByFrame) {
  tankScene(16, 10, 12, 4);
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error)) << error.c_str();
  pumpUntilStopped();
  ASSERT_EQ(filesWritten().size(), 5u);

  sim->setInt("resim_resimulate_grid", 0, 1, 0);
  sim->setString("resim_inpath", 0, (dir / "Tank_####.ekv").string().c_str(), 0);
  // The output gets a new name because the input is still being read; with the same pattern the
  // run would write over the frames it has yet to load.
  sim->setString("simoutput", 0, (dir / "Out_####.ekv").string().c_str(), 0);
  // The log is shared by all runs, so the mark limits the search below to what the second run
  // adds.
  const size_t mark = KyxTest::logMark();
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error)) << error.c_str();
  pumpUntilStopped();
  EXPECT_EQ(KyxTest::readLog().substr(mark).find("The resimulation source file cannot be loaded."),
            std::string::npos);
  std::vector<std::string> written;
  for (const std::string& name : filesWritten())
    if (name.rfind("Out_", 0) == 0) written.push_back(name);
  EXPECT_EQ(written, (std::vector<std::string>{"Out_0000.ekv", "Out_0001.ekv", "Out_0002.ekv", "Out_0003.ekv",
                                               "Out_0004.ekv"}));
  // The liquid is not resimulated: each frame carries its input frame's particles.
  for (const char* frame : {"0002", "0004"}) {
    const CacheFrameMeasures::ParticleMeasures in = CacheFrameMeasures::measureParticles(
        (dir / ("Tank_" + std::string(frame) + ".ekv")).string(), "Liquid");
    const CacheFrameMeasures::ParticleMeasures out = CacheFrameMeasures::measureParticles(
        (dir / ("Out_" + std::string(frame) + ".ekv")).string(), "Liquid");
    ASSERT_TRUE(in.found && out.found) << frame;
    EXPECT_GT(in.count, 0) << frame;
    EXPECT_EQ(out.count, in.count) << frame;
    // Equal counts alone would also hold for particles that had moved, so the positions are
    // compared as well.
    EXPECT_EQ(out.positions, in.positions) << frame;
  }
}

TEST_F(RunControl, ASecondSimulatorIsRefusedAndTheRunningOneLeftAlone) {
  plumeScene();
  FireSimObjMax* other = nullptr;
  INode* otherNode = addSimulator(other);
  // Setting the static node by hand is enough to stand for a running simulator, with no threads or
  // timer to clean up.
  SimComponentMax::runningNode = otherNode;
  KyxString error;
  EXPECT_FALSE(sim->startSim(node, "", kNoFrame, error));
  EXPECT_NE(std::string(error.c_str()).find("Another simulator is already running"), std::string::npos);
  // The refusal must not clear or replace the running node, or the run that owns it would lose its
  // claim.
  EXPECT_EQ(SimComponentMax::runningNode, otherNode);
  EXPECT_EQ(sim->solver, nullptr);
  SimComponentMax::runningNode = nullptr;
}

TEST_F(RunControl, ALoadOrRestoreWithTimeBendIsRefusedBeforeAnyCore) {
  plumeScene();
  sim->setInt("resim_resimulate_grid", 0, 1, 0);
  sim->setInt("resim_grid_timebend", 0, 1, 0);
  // The first pair loads a named file with no restore frame, the second restores frame 3 with no
  // file. Neither the file nor a backup exists here, so the message has to come from the Time Bend
  // check and not from a failed load.
  for (const auto& [path, frame] : std::vector<std::pair<const char*, int>>{{"a_0001.ekv", kNoFrame}, {"", 3}}) {
    KyxString error;
    EXPECT_FALSE(sim->startSim(node, path, frame, error));
    EXPECT_NE(std::string(error.c_str()).find("Time Bend"), std::string::npos);
    EXPECT_EQ(sim->solver, nullptr);
    EXPECT_EQ(SimComponentMax::runningNode, nullptr);
  }
}

TEST_F(RunControl, AnIdleStopOnlySaysItBegan) {
  plumeScene();
  const size_t mark = KyxTest::logMark();
  sim->onStopSim();
  // The comparison is exact: one more line would mean that the stop went on to take down a run
  // that was never there.
  EXPECT_EQ(KyxTest::readLog().substr(mark), "Begin onStopSim\n");
}

TEST_F(RunControl, ATimerIdentifierInUseIsSkippedAndNoTimerAtAllEndsTheStart) {
  plumeScene();
  // The counter is raised before each try, so from 1 the first identifier is 2. That one is
  // refused with 183, already exists, and the start goes on to 3.
  SimComponentMax::timerCounter = 1;
  Win32Test::failNextSetTimer(ERROR_ALREADY_EXISTS);
  const size_t mark = KyxTest::logMark();
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error));
  EXPECT_NE(KyxTest::readLog().substr(mark).find("[WARNING] Timer 2 could not be created: 183\n"), std::string::npos);
  EXPECT_EQ(sim->simThreads.timerId, 3u);
  pumpUntilStopped();
  EXPECT_EQ(filesWritten().size(), 11u);

  // Every identifier refused: the start fails with a message and leaves nothing running.
  Win32Test::failSetTimers(ERROR_NO_MORE_USER_HANDLES, 100);
  EXPECT_FALSE(sim->startSim(node, "", kNoFrame, error));
  Win32Test::failSetTimers(0, 0);
  EXPECT_NE(std::string(error.c_str()).find("1158"), std::string::npos);
  EXPECT_EQ(sim->solver, nullptr);
  EXPECT_FALSE(sim->isRunning());
  EXPECT_EQ(SimComponentMax::runningNode, nullptr);
  EXPECT_EQ(getActiveSimComponent(), nullptr);
  // A failed start has to undo everything it had set up by then, the solver and the active
  // simulator included.
  EXPECT_EQ(Win32Test::timerCount(), 0u);
}

TEST_F(RunControl, TheDispatchAnswersOnlyTheRunsOwnTimerAndNeverDuringARender) {
  plumeScene();
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error));
  // The first simulation thread to reach the step posts its event and waits for the main thread.
  while (sim->simThreads.pendingEvent.load() == 0) Sleep(1);
  const int64_t posted = sim->simThreads.pendingEvent.load();
  // An identifier one too high stands for a timer of someone else; the event must still be pending
  // afterwards.
  dispatchSimEvents(nullptr, WM_TIMER, sim->simThreads.timerId + 1, 0);
  EXPECT_EQ(sim->simThreads.pendingEvent.load(), posted);
  // A reference to the live state word, so setting and clearing the flag acts on the component
  // itself.
  DWORD& state = sim->owner->rendComponent->state();
  state |= KestrixRendComponentInterface::kStateRendering;
  dispatchSimEvents(nullptr, WM_TIMER, sim->simThreads.timerId, 0);
  EXPECT_EQ(sim->simThreads.pendingEvent.load(), posted);
  state &= ~KestrixRendComponentInterface::kStateRendering;
  const size_t mark = KyxTest::logMark();
  dispatchSimEvents(nullptr, WM_TIMER, sim->simThreads.timerId, 0);
  // Either of two events can be the first one posted, so the expected log line follows from the
  // value read above.
  EXPECT_NE(KyxTest::readLog().substr(mark).find(posted == 1 ? "etPreNewStep\n" : "etNewStep\n"), std::string::npos);
  sim->onStopSim();
  EXPECT_EQ(sim->solver, nullptr);
}

TEST_F(RunControl, AnErrorOrACancelFromTheThreadsStopsTheRun) {
  plumeScene();
  for (int event : {SimThreadSynchronizer::etError, SimThreadSynchronizer::etInternalCancel}) {
    SCOPED_TRACE(event);
    KyxString error;
    ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error));
    // With the threads paused none of them can post an event of its own over the one stored below.
    sim->simThreads.pause();
    // The text is set for both events, which shows that a cancel ignores it while an error
    // displays it.
    sim->simThreads.message = "Out of memory";
    sim->simThreads.pendingEvent.store(event);
    const size_t mark = KyxTest::logMark();
    dispatchSimEvents(nullptr, WM_TIMER, sim->simThreads.timerId, 0);
    EXPECT_EQ(sim->solver, nullptr);
    EXPECT_FALSE(sim->isRunning());
    EXPECT_EQ(SimComponentMax::runningNode, nullptr);
    // The error is shown (and logged) only once the run has stopped.
    const std::string log = KyxTest::readLog().substr(mark);
    const size_t stopped = log.find("End stopSim");
    const size_t shown = log.find("Out of memory");
    ASSERT_NE(stopped, std::string::npos);
    if (event == SimThreadSynchronizer::etError) {
      EXPECT_NE(shown, std::string::npos);
      // A message box pumps messages, so showing it before the stop could let the timer dispatch
      // into a run that is about to end.
      EXPECT_GT(shown, stopped);
    } else {
      EXPECT_EQ(shown, std::string::npos);
      EXPECT_NE(log.find("etInternalCancel\n"), std::string::npos);
    }
  }
}

TEST_F(RunControl, TwoPausesNeedTwoResumes) {
  plumeScene();
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error));
  sim->pauseSim();
  sim->pauseSim();
  sim->resumeSim();
  // Pauses are counted: two pauses and one resume leave 1, and the gate opens only at 0.
  EXPECT_EQ(sim->simThreads.pauseCount.load(), 1);
  // A wait of 0 polls the gate without blocking; false means that it is still closed to the
  // threads.
  EXPECT_FALSE(sim->simThreads.runGate.wait(0));
  sim->resumeSim();
  EXPECT_EQ(sim->simThreads.pauseCount.load(), 0);
  EXPECT_TRUE(sim->simThreads.runGate.wait(0));
  pumpUntilStopped();
}

TEST_F(RunControl, AStartTakesTheOpenScriptEditorsText) {
  plumeScene();
  // The script is switched off to show that the editor's text is stored whether or not the run
  // will use it.
  sim->setInt("use_script", 0, 0, 0);
  sim->scriptEditor.show();
  ASSERT_TRUE(HostTest::typeScript(sim->scriptEditor.editorWindow, u"-- typed, not yet stored"));
  // What is typed stays in the editor window until something stores it, so the parameter must
  // still hold its old text here.
  EXPECT_NE(std::string(sim->getString("script", 0, 0).c_str()), "-- typed, not yet stored");
  KyxString error;
  ASSERT_TRUE(sim->startSim(node, "", kNoFrame, error)) << error.c_str();
  EXPECT_EQ(std::string(sim->getString("script", 0, 0).c_str()), "-- typed, not yet stored");
  pumpUntilStopped();
}

}  // namespace
