// A whole run: a solver on four simulation threads hands every frame to the main thread, which saves it as a
// cache file through the real writer; the sequence reads back, and a later run restarts from its backup
// frame.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/frame/FluidCoreFrames.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/solver/ResimSettings.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"

namespace {

// Drives a small solver through threads, cache files and a restart, with grid values that show how
// many steps they have seen. Each simulation thread advances its own slices, then thread 0 hands
// the frame to the main thread, where the event handler saves it and either returns control or
// stops the run. The synchronizer holds the solver, and the grid must be initialised before a run
// or a restore. The files are then loaded again and compared with the start values plus the step
// count.
constexpr int kSequenceThreads = 4;
constexpr int kFrames = 10;
constexpr int kBackupInterval = 3;
const Vec3i kSize = {8, 6, 4};
const int kSequenceChannels[] = {GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY,
                                 GridChannels::ChVelZ};

// A solver holding smoke and velocity. Every step each thread adds 1 to its own z slices; the step count
// (in stats) says which frame the grid shows.
class SequenceSolver : public CoreTest::TestSolver {
 public:
  explicit SequenceSolver(SimThreadSynchronizer* sync) : TestSolver(sync, kSize) {
    body = [](TestSolver& core, int thread) { static_cast<SequenceSolver&>(core).run(thread); };
  }

  // The 17-cell cycle does not line up with the 8-cell rows, so a swapped channel or a slightly
  // shifted index shows up in a comparison. Channel 2 at index 20 starts at 20 + 3 * 0.25 = 20.75.
  static float startValue(int channel, int64_t index) {
    return float(channel * 10) + float(index % 17) * 0.25f;
  }

  // Puts the held channels back to their start values whatever frame is passed in, so anything
  // else found in the grid after a restart must have come from the restore.
  bool initCore(int x, int y, int z, uint32_t, const ResimSettings*, KestrixFrameData*) override {
    size = {x, y, z};
    channelMask = 0x74;
    const int64_t n = int64_t(x) * y * z;
    for (int c : kSequenceChannels) {
      values[c].resize(size_t(n));
      for (int64_t i = 0; i < n; ++i) values[c][size_t(i)] = startValue(c, i);
    }
    return true;
  }
  uint32_t getGridChannelMask() override { return channelMask; }
  void setVoxelChannel(int64_t index, int channel, const void* value) override {
    // Values for a channel without storage are dropped, yet the call is still counted, so
    // restoredVoxels also reveals writes to channels this solver does not hold.
    if (!values[channel].empty()) values[channel][size_t(index)] = *static_cast<const float*>(value);
    ++restoredVoxels;
  }
  // Copies the channel into the caller's dense buffer, which must already have room for it, and
  // finds its range on the way. On false, min and max are left untouched.
  bool getGridChannelFromCore(int channel, GridChannelProxy<float>* out, float* min, float* max) override {
    if (channel < 0 || channel >= GridChannels::ChCount || values[channel].empty()) return false;
    if (!out) return false;
    float* dense = out->getDenseData();
    *min = 1e30f;
    *max = -1e30f;
    for (size_t i = 0; i < values[channel].size(); ++i) {
      dense[i] = values[channel][i];
      *min = std::min(*min, dense[i]);
      *max = std::max(*max, dense[i]);
    }
    return true;
  }

  void run(int thread) {
    const int64_t slice = int64_t(size.x) * size.y;
    while (!stopFlag.load()) {
      // Slices are dealt out round robin, so no two threads write the same cell; with four threads
      // and four slices, thread 2 has just z = 2.
      for (int z = thread; z < size.z; z += kSequenceThreads) {
        for (int c : kSequenceChannels) {
          for (int64_t i = z * slice; i < (z + 1) * slice; ++i) values[c][size_t(i)] += 1.0f;
        }
      }
      // All slices must be finished before thread 0 counts the step and hands the frame over, or
      // the main thread would save a half-updated grid.
      if (syncPhase()) break;
      if (thread == 0) {
        ++stats.stepCount;
        synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewFrame);
      }
      // Holds the other threads until thread 0 is back from the main thread; without it they would
      // add the next step to values still being saved.
      if (syncPhase()) break;
    }
  }

  std::vector<float> values[GridChannels::ChCount];
  int64_t restoredVoxels = 0;
};

class SequenceSynchronizer : public SimThreadSynchronizer {
 public:
  // Released here and not left to the base destructor, because simulate() must still resolve to
  // this class while solver threads may be running.
  ~SequenceSynchronizer() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  SequenceSolver* create(const std::string& pattern) {
    releaseSolver();
    auto* core = new SequenceSolver(this);
    attachSolver(core, kSequenceThreads);
    core->outputPath = pattern.c_str();
    core->outputPathKind = 1;
    core->storageQuality = 16;
    core->compressionBlockSize = 5000;
    core->backupInterval = kBackupInterval;
    return core;
  }
  SequenceSolver* core() { return static_cast<SequenceSolver*>(solver); }

  std::vector<std::string> messages;
};

// The new-frame handler of the run control: the frame number follows the host time, the frame is saved with
// the output mask of its frame, and the run stops after the last frame.
class FrameSaver : public SimEventHandler {
 public:
  FrameSaver(int first, int last) : frame(first), lastFrame(last) {}
  // Step events just pass control back, a new frame is saved, and any other event ends the run.
  // Setting done is what lets the polling loop in runFrames() finish.
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto* core = static_cast<SequenceSolver*>(sync.solver);
    if (eventType != SimThreadSynchronizer::etNewFrame) {
      if (eventType == SimThreadSynchronizer::etPreNewStep || eventType == SimThreadSynchronizer::etNewStep) {
        sync.returnCtrlToSimThread();
        return;
      }
      sync.stopSimulator();
      done = true;
      return;
    }
    OutputChannelSwitches switches;
    switches.keepSmoke = true;
    switches.keepVelocityVector = true;
    switches.backupFrame = frame % kBackupInterval == 0;
    switches.outputKind = 1;
    core->exportChannelMask = buildOutputChannelMask(switches);
    core->frameNumber = frame;
    results.push_back(core->saveFrame(false));
    savedSteps.push_back(core->stats.stepCount);
    // A failed save ends the run early too; its code stays last in results, where runFrames()
    // reports it.
    if (frame == lastFrame || results.back() != 0) {
      sync.stopSimulator();
      done = true;
      return;
    }
    ++frame;
    sync.returnCtrlToSimThread();
  }

  int frame;
  int lastFrame;
  bool done = false;
  std::vector<int> results;
  std::vector<int> savedSteps;
};

// Runs the attached solver until the saver stops it.
void runFrames(SequenceSynchronizer& sync, FrameSaver& saver) {
  // A failed ASSERT here leaves only this helper, not the test, so callers also check the number
  // of saved frames or the steps recorded.
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, saver, [&] { return saver.done; }));
  for (int result : saver.results) EXPECT_EQ(result, 0);
}

// The value a voxel holds after `steps` steps, and the tolerance of 16-bit storage over the channel's range.
float expectedValue(int channel, int64_t index, int steps) {
  return SequenceSolver::startValue(channel, index) + steps;
}

void expectFrameReadsBack(const std::string& pattern, int frameNumber, int steps) {
  const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), frameNumber).c_str();
  KestrixFrameData frame;
  ASSERT_EQ(frame.loadFromFile(path.c_str(), "", 0.0, true, false), 0) << path;
  EXPECT_EQ(frame.frameNumber, frameNumber);
  const bool backup = frameNumber % kBackupInterval == 0;
  // Bit 31 marks a backup frame: frames 3, 6 and 9 carry it on top of the channel bits 2, 4, 5 and
  // 6.
  EXPECT_EQ(frame.channelMask, backup ? 0x80000074u : 0x74u) << frameNumber;
  int32_t storedSteps;
  // The loaded statistics are raw bytes, so the field is copied out at its offset in the solver's
  // struct.
  memcpy(&storedSteps, frame.stats + offsetof(FluidCoreBase::Stats, stepCount), 4);
  EXPECT_EQ(storedSteps, steps);
  Vec3i size;
  frame.getGridSize(&size);
  ASSERT_EQ(size.x, kSize.x);
  ASSERT_EQ(size.y, kSize.y);
  ASSERT_EQ(size.z, kSize.z);
  for (int c : kSequenceChannels) {
    GridChannelProxy<float>* handle = frame.getGridChannel(c);
    ASSERT_TRUE(handle->allocated) << "channel " << c;
    const float* data = handle->getDenseData();
    for (int64_t i = 0; i < int64_t(kSize.x) * kSize.y * kSize.z; ++i) {
      // Each channel spans 4 units, so a 16-bit step is about 4 / 65535 = 0.00006. The tolerance
      // of 0.01 allows for that but still catches a frame that is one step off.
      ASSERT_NEAR(data[i], expectedValue(c, i, steps), 0.01f) << "frame " << frameNumber << " channel " << c;
    }
  }
}

class FrameSequenceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    installCoreFrameServices();
    pattern = dir.file("run_####.ekv");
  }

  CacheTest::TempDir dir;
  std::string pattern;
};

TEST_F(FrameSequenceRun, FourThreadsSaveTenFramesThatReadBackAndRestartFromTheBackup) {
  SequenceSynchronizer sync;
  const int32_t requested[3] = {kSize.x, kSize.y, kSize.z};
  ResimSettings settings;
  {
    SequenceSolver* core = sync.create(pattern);
    ASSERT_TRUE(core->initCoreForFrame(false, true, 0, requested, settings, nullptr));
    FrameSaver saver(1, kFrames);
    runFrames(sync, saver);
    ASSERT_EQ(saver.results.size(), size_t(kFrames));
  }
  for (int n = 1; n <= kFrames; ++n) expectFrameReadsBack(pattern, n, n);
  EXPECT_EQ(FluidCoreBase::getLastSavedFrame(), nullptr);

  // A restart at frame 8 finds the backup of frame 6 and goes on from there.
  {
    // A fresh solver knows nothing of the first run, so the step count and values checked below
    // have to come from the file of frame 6.
    SequenceSolver* core = sync.create(pattern);
    KestrixFrameData start;
    int32_t found = 0;
    ASSERT_TRUE(core->loadRestartFrame(true, false, &found, 8, nullptr, pattern.c_str(), "", &start));
    EXPECT_EQ(found, 6);
    // Allocates the channels; loadInputFrame() must come after it, since setVoxelChannel() drops
    // values for channels without storage.
    ASSERT_TRUE(core->initCoreForFrame(true, false, 0, requested, settings, &start));
    core->loadInputFrame(true, false, false, false, settings, &start, nullptr, &getFrameLoadingLock());
    EXPECT_EQ(core->stats.stepCount, 6);
    EXPECT_TRUE(core->flags & FluidCoreBase::kPlacementSet);
    // Temperature and the speed are asked for by a restore but not held: only the four channels arrive.
    EXPECT_EQ(core->restoredVoxels, 4 * int64_t(kSize.x) * kSize.y * kSize.z);
    for (int c : kSequenceChannels) {
      for (int64_t i = 0; i < int64_t(kSize.x) * kSize.y * kSize.z; ++i) {
        ASSERT_NEAR(core->values[c][size_t(i)], expectedValue(c, i, 6), 0.01f);
      }
    }
    FrameSaver saver(found + 1, kFrames);
    runFrames(sync, saver);
    EXPECT_EQ(saver.savedSteps, std::vector<int>({7, 8, 9, 10}));
  }
  // Frames 7 to 10 have been written anew and must equal those of an unbroken run, while 1 to 6
  // must still read back as before.
  for (int n = 1; n <= kFrames; ++n) expectFrameReadsBack(pattern, n, n);
  EXPECT_TRUE(sync.messages.empty());
}

TEST_F(FrameSequenceRun, ARestoreWithoutABackupFrameFindsNothing) {
  SequenceSynchronizer sync;
  SequenceSolver* core = sync.create(pattern);
  // Frames 1 and 2 exist, but neither is a backup frame.
  for (int n : {1, 2}) {
    // Saved with mask 0x74, without bit 31, so the search has to pass them by.
    auto frame = CacheTest::makeFrame(4, 4, 4, {2, 4, 5, 6}, 0);
    frame->frameNumber = n;
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 0x74, false), 0);
  }
  for (const std::string& search : {pattern, dir.file("none_####.ekv")}) {
    KestrixFrameData start;
    int32_t found = 0;
    EXPECT_FALSE(core->loadRestartFrame(true, false, &found, 5, nullptr, search.c_str(), "", &start));
    EXPECT_EQ(found, INT_MIN);
  }
  KestrixFrameData start;
  int32_t found = 0;
  // With the first argument false no backup frame is needed, and the same files give success.
  EXPECT_TRUE(core->loadRestartFrame(false, false, &found, 5, nullptr, pattern.c_str(), "", &start));
}

}  // namespace
