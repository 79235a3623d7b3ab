// A plume with the adaptive grid on, end to end: the grid solver on four simulation threads starts in a small
// box with hot smoke near its top, and the main thread's poll loop saves every frame through the real cache
// writer. The grid grows with the smoke, so the saved frames' boxes grow; a fresh solver then resumes from
// the last saved file through the channel copy-in and continues the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/frame/FluidCoreFrames.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/ResimSettings.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

constexpr int kThreads = 4;
constexpr int kStart = 12;
constexpr uint32_t kOutputMask = 0x76;

class PlumeSync : public SimThreadSynchronizer {
 public:
  ~PlumeSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

// What each saved frame was: its grid size, the solver's expansion totals and the smoke's centre height
// measured from the start box's floor.
struct Saved {
  Vec3i size;
  int32_t expansion[6];
  double smokeHeight;
  int saveResult;
};

double smokeHeight(FluidCoreGrid& core) {
  const Vec3i n = core.getGridSize();
  double sum = 0.0, moment = 0.0;
  for (int64_t i = 0; i < core.getVoxelCount(); ++i) {
    const double w = std::max(0.0, double(core.channels[GridChannels::ChSmoke].data[i]));
    sum += w;
    moment += w * double(int64_t(i) / (int64_t(n.x) * n.y) - core.expansion[2]);
  }
  return sum > 0.0 ? moment / sum : -1.0;
}

class PlumeSaver : public SimEventHandler {
 public:
  PlumeSaver(int frames, int first) : last(first + frames - 1), frame(first) {}
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    if (eventType == SimThreadSynchronizer::etPreNewStep || eventType == SimThreadSynchronizer::etNewStep) {
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType != SimThreadSynchronizer::etNewFrame) {
      otherEvents.push_back(eventType);
      sync.stopSimulator();
      done = true;
      return;
    }
    auto& core = *static_cast<FluidCoreGrid*>(sync.solver);
    Saved& s = saved.emplace_back();
    s.size = core.getGridSize();
    for (int f = 0; f < 6; ++f) s.expansion[f] = core.expansion[f];
    s.smokeHeight = smokeHeight(core);
    core.exportChannelMask = int32_t(kOutputMask);
    core.frameNumber = frame;
    s.saveResult = core.saveFrame(false);
    if (frame == last || s.saveResult != 0) {
      sync.stopSimulator();
      done = true;
      return;
    }
    ++frame;
    sync.returnCtrlToSimThread();
  }

  int last;
  int frame;
  bool done = false;
  std::vector<Saved> saved;
  std::vector<int> otherEvents;
};

void configure(FluidCoreGrid& core, const std::string& pattern) {
  core.threadCount = kThreads;
  core.params.cellSize = 0.25f;
  core.params.stepsPerFrame = 2;
  core.params.adaptive = GridChannels::ChSmoke;
  core.params.adaptiveThreshold = 0.002f;
  core.params.adaptiveMargin = 2;
  core.params.memoryLimitKind = 0;
  core.outputPath = pattern.c_str();
  core.outputPathKind = 1;
  core.storageQuality = 16;
  core.compressionBlockSize = 5000;
}

void run(PlumeSync& sync, PlumeSaver& saver) {
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, saver, [&] { return saver.done; }));
  EXPECT_TRUE(saver.otherEvents.empty());
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  EXPECT_EQ(sync.activeThreads.load(), 0);
}

TEST(AdaptivePlumeRun, GridGrowsWithTheSmokeAndAResumedRunContinues) {
  installCoreFrameServices();
  CacheTest::TempDir dir;
  const std::string pattern = dir.file("plume_####.ekv");
  constexpr int kFrames = 8;

  PlumeSaver saver(kFrames, 1);
  {
    PlumeSync sync;
    auto* core = new FluidCoreGrid(&sync);
    sync.attachSolver(core, kThreads);
    configure(*core, pattern);
    ASSERT_TRUE(core->initCore(kStart, kStart, kStart, 0x4));
    core->stats.simTime = 0.0;
    core->stats.frameEndTime = core->params.frameDuration;
    // A ball of hot smoke high in the small box.
    const float hot = 900.0f, dense = 1.0f;
    for (int z = 0; z < kStart; ++z)
      for (int y = 0; y < kStart; ++y)
        for (int x = 0; x < kStart; ++x) {
          const float dx = float(x) - 5.5f, dy = float(y) - 5.5f, dz = float(z) - 7.0f;
          if (dx * dx + dy * dy + dz * dz > 9.0f) continue;
          const int64_t i = core->getVoxelIndex(x, y, z);
          core->setVoxelChannel(i, GridChannels::ChT, &hot);
          core->setVoxelChannel(i, GridChannels::ChSmoke, &dense);
        }
    run(sync, saver);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(core->flags & FluidCoreBase::kNaNFound);
  }
  ASSERT_EQ(saver.saved.size(), size_t(kFrames));

  // The saved files hold boxes that grow upwards with the smoke, never below the start box's height.
  std::vector<int> heights;
  for (int k = 0; k < kFrames; ++k) {
    const Saved& s = saver.saved[size_t(k)];
    ASSERT_EQ(s.saveResult, 0) << k;
    KestrixFrameData file;
    const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), k + 1).c_str();
    ASSERT_EQ(file.loadFromFile(path.c_str(), "", 0.0, true, false), 0) << path;
    Vec3i size;
    file.getGridSize(&size);
    EXPECT_EQ(size.x, s.size.x);
    EXPECT_EQ(size.y, s.size.y);
    EXPECT_EQ(size.z, s.size.z);
    heights.push_back(size.z);
    EXPECT_EQ(size.z, kStart + s.expansion[2] + s.expansion[5]);
  }
  EXPECT_GT(heights.front(), kStart);
  EXPECT_GT(heights.back(), heights.front());
  for (size_t k = 1; k < heights.size(); ++k) EXPECT_GE(heights[k], heights[k - 1]) << k;
  for (size_t k = 1; k < saver.saved.size(); ++k)
    EXPECT_GT(saver.saved[k].smokeHeight, saver.saved[k - 1].smokeHeight) << k;

  // A fresh solver resumes from the last file: sized by its box, filled through the copy-in.
  const std::string lastPath = KYXUtils::expandFramePattern(pattern.c_str(), kFrames).c_str();
  KestrixFrameData start;
  ASSERT_EQ(start.loadFromFile(lastPath.c_str(), "", 0.0, false, false), 0);
  Vec3i startSize;
  start.getGridSize(&startSize);
  const std::string resumedPattern = dir.file("resumed_####.ekv");
  PlumeSaver resumed(3, kFrames + 1);
  {
    PlumeSync sync;
    auto* core = new FluidCoreGrid(&sync);
    sync.attachSolver(core, kThreads);
    configure(*core, resumedPattern);
    const ResimSettings settings;
    const int32_t requested[3] = {kStart, kStart, kStart};
    ASSERT_TRUE(core->initCoreForFrame(true, false, 0x4, requested, settings, &start));
    ASSERT_EQ(core->getGridSize().z, startSize.z);
    core->loadInputFrame(false, true, false, false, settings, &start, nullptr, nullptr);
    // The copy-in put the file's values into the solver.
    const float* smoke = start.getGridChannel(GridChannels::ChSmoke)->getDenseData();
    const float* kelvin = start.getGridChannel(GridChannels::ChT)->getDenseData();
    const float* vz = start.getGridChannel(GridChannels::ChVelZ)->getDenseData();
    ASSERT_TRUE(smoke != nullptr && kelvin != nullptr && vz != nullptr);
    for (int64_t i = 0; i < core->getVoxelCount(); ++i) {
      ASSERT_EQ(core->channels[GridChannels::ChSmoke].data[i], smoke[i]) << i;
      ASSERT_EQ(core->voxelGrid.floatA.data[i], std::max(kelvin[i] * 0.0033333334f, 0.001f)) << i;
      ASSERT_EQ(core->voxelGrid.voxels.data[i].vz, vz[i]) << i;
    }
    const double resumedHeight = smokeHeight(*core);
    // Measured in the same grid, which the resumed solver counts from its own floor.
    EXPECT_NEAR(resumedHeight, saver.saved.back().smokeHeight + saver.saved.back().expansion[2], 0.01);
    core->stats.simTime = 0.0;
    core->stats.frameEndTime = core->params.frameDuration;
    run(sync, resumed);
    if (HasFatalFailure()) return;
    ASSERT_EQ(resumed.saved.size(), 3u);
    // The smoke keeps rising from where the file left it, and the grid keeps its growth.
    double height = resumedHeight;
    for (const Saved& s : resumed.saved) {
      EXPECT_EQ(s.saveResult, 0);
      EXPECT_GT(s.smokeHeight, height);
      height = s.smokeHeight;
      EXPECT_GE(s.size.z, startSize.z);
    }
    EXPECT_FALSE(core->flags & FluidCoreBase::kNaNFound);
  }
}

}  // namespace
