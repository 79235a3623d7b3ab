// Playback through blending, end to end: the grid solver runs a rising ball of hot smoke for ten frames and
// every second frame is saved through the real cache writer; a frame holder then plays the sequence back at
// every frame, so that every other frame is a blend of two saved ones. Each in-between frame lies between its
// neighbours, in every grid mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "cache/KestrixFrame.h"
#include "sim/core/TestSolver.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

constexpr int kPlaybackFrames = 10;
constexpr int kPlaybackTicks = 160;
const Vec3i kPlaybackSize = {12, 12, 24};

class PlaybackSync : public SimThreadSynchronizer {
 public:
  ~PlaybackSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

// Saves simulation frame 2k as cache frame k and stops after the last frame.
class EverySecondFrameSaver : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    if (eventType == SimThreadSynchronizer::etPreNewStep || eventType == SimThreadSynchronizer::etNewStep) {
      sync.returnCtrlToSimThread();
      return;
    }
    auto& core = *static_cast<FluidCoreGrid*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etNewFrame && frame % 2 == 0) {
      core.exportChannelMask = 0x76;
      core.frameNumber = frame / 2;
      results.push_back(core.saveFrame(false));
    }
    if (eventType != SimThreadSynchronizer::etNewFrame || frame == kPlaybackFrames) {
      sync.stopSimulator();
      done = true;
      return;
    }
    ++frame;
    sync.returnCtrlToSimThread();
  }

  int frame = 1;
  bool done = false;
  std::vector<int> results;
};

// Height of the smoke's centre of mass, in cells.
double playbackSmokeHeight(KestrixFrameData& frame) {
  const GridChannelProxy<float>* h = frame.getGridChannel(GridChannels::ChSmoke);
  if (!h->allocated) return -1.0;
  const float* v = h->getDenseData();
  double sum = 0.0, moment = 0.0;
  const int64_t slice = int64_t(kPlaybackSize.x) * kPlaybackSize.y;
  for (int64_t i = 0; i < h->getVoxelCount(); ++i) {
    const double w = std::max(0.0f, v[i]);
    sum += w;
    moment += w * double(i / slice);
  }
  return sum > 0.0 ? moment / sum : -1.0;
}

class SmokePlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installCoreFrameServices();
    dir = new CacheTest::TempDir();
    pattern = new std::string(dir->file("smoke_####.ekv"));
    PlaybackSync sync;
    auto* core = new FluidCoreGrid(&sync);
    sync.attachSolver(core, 2);
    core->threadCount = 2;
    core->params.cellSize = 0.25f;
    core->params.stepsPerFrame = 2;
    core->outputPath = pattern->c_str();
    core->outputPathKind = 1;
    core->storageQuality = 16;
    core->compressionBlockSize = 5000;
    ASSERT_TRUE(core->initCore(kPlaybackSize.x, kPlaybackSize.y, kPlaybackSize.z, 0x4));
    core->stats.simTime = 0.0;
    core->stats.frameEndTime = core->params.frameDuration;
    const float hot = 900.0f, dense = 1.0f;
    for (int z = 0; z < kPlaybackSize.z; ++z)
      for (int y = 0; y < kPlaybackSize.y; ++y)
        for (int x = 0; x < kPlaybackSize.x; ++x) {
          const float dx = float(x) - 5.5f, dy = float(y) - 5.5f, dz = float(z) - 5.0f;
          if (dx * dx + dy * dy + dz * dz > 9.0f) continue;
          const int64_t i = core->getVoxelIndex(x, y, z);
          core->setVoxelChannel(i, GridChannels::ChT, &hot);
          core->setVoxelChannel(i, GridChannels::ChSmoke, &dense);
        }
    EverySecondFrameSaver saver;
    ASSERT_TRUE(sync.startSimulator());
    ASSERT_TRUE(CoreTest::pollMainThread(sync, saver, [&] { return saver.done; }));
    ASSERT_TRUE(sync.messages.empty()) << sync.messages.front();
    ASSERT_EQ(saver.results, std::vector<int>(kPlaybackFrames / 2, 0));
  }
  static void TearDownTestSuite() {
    delete pattern;
    delete dir;
  }

  static CacheTest::TempDir* dir;
  static std::string* pattern;
};

CacheTest::TempDir* SmokePlayback::dir = nullptr;
std::string* SmokePlayback::pattern = nullptr;

TEST_F(SmokePlayback, EveryFramePlaysAndTheInBetweenFramesLieBetweenTheirNeighbours) {
  for (uint32_t mode : {0x000u, 0x001u, 0x002u}) {
    SCOPED_TRACE(mode);
    KestrixFrame holder;
    const float size[3] = {0, 0, 0};
    double heights[kPlaybackFrames + 1] = {};
    // Host frame f shows cache time f / 2; the odd host frames are blends.
    for (int f = 2; f <= kPlaybackFrames; ++f) {
      const FrameLoadResult result =
          holder.loadFrame(f * kPlaybackTicks / 2, pattern->c_str(), mode, kPlaybackTicks, size, 1.0f, 2,
                           true, false, true, 0, 0, "");
      ASSERT_EQ(result.code, FrameLoadResult::kLoaded) << "frame " << f << ": " << result.message.c_str();
      ASSERT_NE(holder.currentFrame, nullptr);
      heights[f] = playbackSmokeHeight(*holder.currentFrame);
      ASSERT_GT(heights[f], 0.0) << f;
      if (f % 2 == 0) {
        EXPECT_EQ(holder.currentFrame->frameNumber, f / 2);
        EXPECT_EQ(holder.neighbourA, nullptr);
        continue;
      }
      KestrixFrameData& blended = *holder.currentFrame;
      ASSERT_NE(holder.neighbourA, nullptr);
      ASSERT_NE(holder.neighbourB, nullptr);
      EXPECT_EQ(blended.refCount, 1);
      EXPECT_EQ(blended.gridBox[3], kPlaybackSize.x);
      EXPECT_EQ(blended.gridBox[5], kPlaybackSize.z);
      if (mode != 0) continue;
      // Linear blending: every cell between the values of its neighbours.
      const float* a = holder.neighbourA->getGridChannel(GridChannels::ChSmoke)->getDenseData();
      const float* b = holder.neighbourB->getGridChannel(GridChannels::ChSmoke)->getDenseData();
      const float* v = blended.getGridChannel(GridChannels::ChSmoke)->getDenseData();
      for (int64_t i = 0; i < int64_t(kPlaybackSize.x) * kPlaybackSize.y * kPlaybackSize.z; ++i) {
        ASSERT_GE(v[i], std::min(a[i], b[i]) - 1e-6f) << i;
        ASSERT_LE(v[i], std::max(a[i], b[i]) + 1e-6f) << i;
      }
    }
    // The smoke rises through the saved frames, and every blend lies between the frames around it.
    for (int f = 3; f < kPlaybackFrames; f += 2) {
      EXPECT_GT(heights[f + 1], heights[f - 1]) << f;
      EXPECT_GE(heights[f], heights[f - 1] - 0.05) << f;
      EXPECT_LE(heights[f], heights[f + 1] + 0.05) << f;
    }
  }
}

}  // namespace
