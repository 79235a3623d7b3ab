/*
 * Calls the simulator's frame handlers directly on a run standing at frame 4 of 0 to 10 and checks
 * what each call leaves behind: files in a temporary folder, the host's time, simTime, the solver
 * and the hand-back event. A run that goes on keeps its solver and sets the event; a run that
 * stops has a null solver and leaves the event unset. A time-change callback lets a test act in
 * the middle of a handler, at the moment the host's time moves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "HandlerFixture.h"
#include "cache/CoreFrameServices.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Interface.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

namespace fs = std::filesystem;

class FrameHandling : public RunHandlers {
 protected:
  void SetUp() override {
    RunHandlers::SetUp();
    installCoreFrameServices();
    // The process id keeps test processes running at the same time apart. Leftovers under the same
    // name are removed first, because the tests count files from zero.
    dir = fs::temp_directory_path() / ("kyx_frames_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The host was given the address of a fixture member, so it has to let go of it before the
    // fixture is destroyed.
    if (callback.registered) GetCOREInterface()->UnRegisterTimeChangeCallback(&callback);
    fs::remove_all(dir);
    RunHandlers::TearDown();
  }

  // A run of frames 0 to 10 at frame 4, writing its frames into the test's folder.
  void runAtFrame4() {
    run<FireSimObjMax>();
    // Needs run() first, since it writes through the sim and core pointers that run() sets.
    standAtFrame4(dir);
  }

  int filesWritten() const {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
  }

  // Runs its action whenever the host's time changes.
  struct OnTimeChange : TimeChangeCallback {
    void TimeChanged(TimeValue) override { action(); }
    std::function<void()> action;
    bool registered = false;
  } callback;
  void onTimeChange(std::function<void()> action) {
    callback.action = std::move(action);
    callback.registered = true;
    GetCOREInterface()->RegisterTimeChangeCallback(&callback);
  }

  fs::path dir;
};

TEST_F(FrameHandling, AFrameIsWrittenTheHostFollowsAndTheNextFrameGoesOn) {
  runAtFrame4();
  sim->onNewFrame();
  EXPECT_EQ(filesWritten(), 1);
  EXPECT_TRUE(fs::exists(dir / "Frame_0004.ekv"));
  // The host shows the frame just written, while simTime already stands one frame further.
  EXPECT_EQ(GetCOREInterface()->GetTime(), 4 * GetTicksPerFrame());
  EXPECT_EQ(sim->simTime, 5 * GetTicksPerFrame());
  EXPECT_EQ(sim->runFlags & (SimComponentMax::kRunTimeChange | SimComponentMax::kRunStopInTimeChange), 0u);
  EXPECT_TRUE(released());
}

TEST_F(FrameHandling, TheRestoredFrameOfARestartRunIsNotWrittenAgain) {
  runAtFrame4();
  core->flags |= FluidCoreBase::kRestored;
  sim->onNewFrame();
  EXPECT_EQ(filesWritten(), 0);
  EXPECT_EQ(sim->simTime, 5 * GetTicksPerFrame());
  EXPECT_TRUE(released());
}

TEST_F(FrameHandling, TheFlipCoreWritesItsOwnFrames) {
  runAtFrame4();
  FluidCoreFLIP flip(nullptr);
  flip.outputPath = core->outputPath;
  flip.outputPathKind = 1;
  flip.frameNumber = 4;
  sim->solver = &flip;
  sim->onNewFrame();
  // flip lives on this test's stack, so the simulator lets go of it before it is destroyed.
  sim->solver = nullptr;
  EXPECT_EQ(filesWritten(), 0);
  EXPECT_EQ(sim->simTime, 5 * GetTicksPerFrame());
  EXPECT_TRUE(released());
}

TEST_F(FrameHandling, AStopAskedForDuringTheTimeChangeTakesEffectRightAfterIt) {
  runAtFrame4();
  bool duringChange = false;
  // What A_StopSim does while the time change is in progress: it only marks the stop.
  onTimeChange([&] {
    // Each time change overwrites duringChange, so the check below also needs the last one to fall
    // within the flagged span. The stop is marked only while the flag is up.
    duringChange = (sim->runFlags & SimComponentMax::kRunTimeChange) != 0;
    if (duringChange) sim->runFlags |= SimComponentMax::kRunStopInTimeChange;
  });
  sim->onNewFrame();
  EXPECT_TRUE(duringChange);
  EXPECT_EQ(sim->runFlags & SimComponentMax::kRunTimeChange, 0u);
  // The stop came instead of the next frame: the core is gone and the thread is left to the stop.
  EXPECT_EQ(sim->solver, nullptr);
  // simTime still at frame 4 shows that the advance to frame 5 was skipped.
  EXPECT_EQ(sim->simTime, 4 * GetTicksPerFrame());
  EXPECT_FALSE(released());
}

TEST_F(FrameHandling, AStopFromAScriptDuringTheFrameLeavesNoCoreToRelease) {
  runAtFrame4();
  // A stop from script deletes the core under the handler.
  onTimeChange([&] { sim->stopSim(); });
  // stopSim runs inside this call, so the solver is already null when the time change returns to
  // the handler.
  sim->onNewFrame();
  EXPECT_EQ(sim->solver, nullptr);
  EXPECT_EQ(sim->simTime, 4 * GetTicksPerFrame());
  EXPECT_FALSE(released());
}

TEST_F(FrameHandling, NumericalErrorsStopTheRunBeforeAnythingIsWritten) {
  runAtFrame4();
  core->flags |= FluidCoreBase::kNaNFound;
  sim->onNewFrame();
  EXPECT_EQ(sim->solver, nullptr);
  EXPECT_EQ(filesWritten(), 0);
  EXPECT_EQ(sim->simTime, 4 * GetTicksPerFrame());
  EXPECT_FALSE(released());
}

TEST_F(FrameHandling, AFramePastTheStopFrameStopsInsteadOfReleasing) {
  runAtFrame4();
  const struct {
    int frame;
    bool goesOn;
  } cases[] = {{9, true}, {10, false}};
  // The stop frame is 10. From 9 the time moves to 10, which is still in range; from 10 it moves
  // to 11 and the run stops. The stopping case has to come last because it takes the solver away,
  // and released() resets the event between the two.
  for (const auto& c : cases) {
    sim->simTime = c.frame * GetTicksPerFrame();
    sim->advanceFrame(sim->simTime);
    EXPECT_EQ(sim->simTime, (c.frame + 1) * GetTicksPerFrame());
    EXPECT_EQ(released(), c.goesOn) << c.frame;
    EXPECT_EQ(sim->solver != nullptr, c.goesOn) << c.frame;
  }
}

TEST_F(FrameHandling, AFrameBeforeTheStartMovesToTheStart) {
  runAtFrame4();
  sim->setInt("startframe", 0, 6, 0);
  sim->simTime = 2 * GetTicksPerFrame();
  sim->advanceFrame(sim->simTime);
  // From frame 2 a plain advance would give 3. The result is the start frame 6 itself, not the one
  // after it.
  EXPECT_EQ(sim->simTime, 6 * GetTicksPerFrame());
  EXPECT_TRUE(released());
}

TEST_F(FrameHandling, TheFirstFrameOfARunMakesThePreviewPrepareEverythingAnew) {
  runAtFrame4();
  RendComponentMaxGUI* rend = getRendComponent(node);
  ASSERT_NE(rend, nullptr);
  ASSERT_EQ(rend->getInt("prv_read_cache", 0, 0), 0);
  ASSERT_EQ(core->stats.stepCount, 0);
  rend->setInt("gpu_viewport", 0, 1, 0);
  // Cleared after the setInt above, so that bits found later come from onNewFrame and not from
  // this preparation.
  rend->previewChangeFlags = 0;
  rend->stateWord = 0;
  sim->onNewFrame();
  // The GPU previews' new-data bits, and "gpu_viewport" switched off and on (its notification marks the
  // particle preview).
  EXPECT_EQ(rend->stateWord & RendComponentMaxGUI::kStateNewFrameData,
            RendComponentMaxGUI::kStateNewFrameData);
  EXPECT_NE(rend->previewChangeFlags & RendComponentMaxGUI::kPreviewChangeParticles, 0);
  EXPECT_EQ(rend->getInt("gpu_viewport", 0, 0), 1);
}

}  // namespace
