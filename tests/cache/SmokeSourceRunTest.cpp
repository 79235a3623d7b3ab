// A fire/smoke run driven by the scene: a hot smoke source on a sphere, taken through the new-step hand-over
// and scene interaction (no cells seeded by hand), fills a 64^3 grid and rises over 20 frames written as
// cache files; the source also emits drag particles. One and eight simulation threads give the same frames
// and the same particles, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/SceneBodyDoubles.h"

namespace {

// Runs one simulation twice, with eight threads and then with one, and compares the results byte
// for byte. runSource builds the scene and the solver, and its onFrame callback measures each
// finished frame, copies its drag particles and saves the cache file before it decides whether the
// run goes on. The test checks the rise of the smoke on the eight-thread run alone, then compares
// particles from memory and grid channels read back from the two file sequences. Each run writes
// under its own pattern, so neither overwrites the other's files.
constexpr int kSourceFrames = 20;
constexpr int kSourceSize = 64;
// Serves both as the solver's export mask and as the channelMask expected in the files read back.
constexpr uint32_t kSourceOutputMask = 0x76;

class SourceRunSync : public SimThreadSynchronizer {
 public:
  // Releases the solver while this class's overrides are still in place: once the base destructor
  // runs, a virtual simulate call no longer reaches the one below.
  ~SourceRunSync() override { releaseSolver(); }
  void simulate(int t) override { solver->simThread(t); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

struct FrameSummary {
  double smoke = 0.0;
  double height = 0.0;
  // Starts at -1 so that a frame that was never saved cannot pass for the 0 of a successful save.
  int saveResult = -1;
  std::vector<FluidCoreGrid::GridPartStorage> particles;
};

struct RunResult {
  std::vector<FrameSummary> frames;
  std::vector<std::string> messages;
  int newSteps = 0;
};

// A failed initCore or startSimulator returns a result without frames; the caller's check of the
// frame count turns that into a test failure.
RunResult runSource(int threads, const std::string& pattern) {
  RunResult result;
  GridTest::SphereSource source({32.0f, 32.0f, 10.0f}, 5.0f, GridTest::kSourceFlag, "Burner");
  GridTest::setEmission(source, 6.0f, {{1, 900.0f}, {2, 1.0f}, {11, 2.0f}});
  source.emission.sourceId = SimParticleSystemBase::kDragParticles;
  GridTest::SceneHost host;
  host.bodies = {&source};
  SourceRunSync sync;
  // There is no delete here: the solver is attached to sync, whose destructor releases it.
  auto* core = new FluidCoreGrid(&sync);
  sync.attachSolver(core, threads);
  core->threadCount = threads;
  core->params.cellSize = 0.25f;
  core->params.stepsPerFrame = 2;
  core->params.smokeBuoyancy = 1.0f;
  core->outputPath = pattern.c_str();
  core->outputPathKind = 1;
  core->storageQuality = 16;
  core->compressionBlockSize = 5000;
  core->exportChannelMask = int32_t(kSourceOutputMask);
  if (!core->initCore(kSourceSize, kSourceSize, kSourceSize, 0x4)) return result;
  // The clock is set by hand before the start: time zero, with the first frame ending one
  // frameDuration later.
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;
  int frame = 1;
  host.onFrame = [&](FluidCoreGrid& s) {
    FrameSummary& summary = result.frames.emplace_back();
    double moment = 0.0;
    const int64_t slice = int64_t(kSourceSize) * kSourceSize;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      summary.smoke += s.channels[2].data[i];
      // The integer division gives the voxel's z layer, so voxel 10 * 4096 + 5 counts as layer 10.
      // Smoke of 1 on layer 10 and 3 on layer 14 gives a mean height of (10 + 42) / 4 = 13.
      moment += s.channels[2].data[i] * double(i / slice);
    }
    summary.height = summary.smoke > 0.0 ? moment / summary.smoke : 0.0;
    // The cast yields null for a missing system as well as for one of another type; the summary
    // then keeps an empty particle list.
    if (auto* drops =
            dynamic_cast<FluidCoreGrid::DragParticles*>(s.getParticleSystem("Particles of Burner", false)))
      summary.particles.assign(drops->particles.data, drops->particles.data + drops->particles.count);
    // Must be set before saveFrame, because the test later looks for the files under the numbers 1
    // to 20.
    s.frameNumber = frame;
    summary.saveResult = s.saveFrame(false);
    // A failed save ends the run without advancing the number. After frame 20 the increment gives
    // 21, which ends it too.
    return summary.saveResult == 0 && ++frame <= kSourceFrames;
  };
  if (!sync.startSimulator()) return result;
  // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value. A run that
  // times out still hands back the frames it has.
  EXPECT_TRUE(CoreTest::pollMainThread(
      sync, host, [&] { return host.done; }, 600000));
  result.messages = sync.messages;
  result.newSteps = host.newSteps;
  return result;
}

class SmokeSourceRun : public ::testing::Test {
 protected:
  void SetUp() override { installCoreFrameServices(); }
  CacheTest::TempDir dir;
};

TEST_F(SmokeSourceRun, ASphereSourceFillsAndRisesAlikeOnOneAndEightThreads) {
  const std::string eightPattern = dir.file("eight_####.ekv");
  const std::string onePattern = dir.file("one_####.ekv");
  const RunResult eight = runSource(8, eightPattern);
  ASSERT_EQ(eight.frames.size(), size_t(kSourceFrames));
  EXPECT_TRUE(eight.messages.empty()) << eight.messages.front();
  // Two steps per frame over 20 frames make at least 40 new-step calls.
  EXPECT_GE(eight.newSteps, 2 * kSourceFrames);

  // The source fills the grid with smoke, which rises above the sphere's centre.
  double smoke = 0.0;
  for (const FrameSummary& f : eight.frames) {
    EXPECT_EQ(f.saveResult, 0);
    // Starting from zero, this asks for smoke in the first frame already and for strictly more in
    // each later one.
    EXPECT_GT(f.smoke, smoke);
    smoke = f.smoke;
  }
  EXPECT_GT(eight.frames.back().height, eight.frames.front().height + 2.0);
  EXPECT_GT(eight.frames.back().height, 12.0);
  // Drag particles are born in the sphere and ride the rising smoke: all stay in the grid, above the floor
  // of the sphere, and on average they rise above its centre.
  ASSERT_FALSE(eight.frames.back().particles.empty());
  double meanHeight = 0.0;
  for (const FluidCoreGrid::GridPartStorage& p : eight.frames.back().particles) {
    // Written as a positive range test so that a NaN coordinate fails as well.
    for (float x : p.pos) ASSERT_TRUE(x >= 0.0f && x < float(kSourceSize));
    // The sphere's lowest point is at 10 - 5 = 5, so the bound of 2.5 leaves particles some room
    // below it.
    ASSERT_GT(p.pos[2], 10.0f - 7.5f);
    meanHeight += p.pos[2];
  }
  EXPECT_GT(meanHeight / double(eight.frames.back().particles.size()), 10.0);

  const RunResult one = runSource(1, onePattern);
  ASSERT_EQ(one.frames.size(), size_t(kSourceFrames));
  const int64_t n = int64_t(kSourceSize) * kSourceSize * kSourceSize;
  for (int number = 1; number <= kSourceFrames; ++number) {
    const FrameSummary& a = one.frames[size_t(number - 1)];
    const FrameSummary& b = eight.frames[size_t(number - 1)];
    ASSERT_EQ(a.particles.size(), b.particles.size()) << number;
    // The sizes were asserted equal just before, so both buffers hold the compared length.
    // Comparing bytes also tells 0.0 from -0.0, which == would not.
    EXPECT_EQ(memcmp(a.particles.data(), b.particles.data(), a.particles.size() * sizeof(a.particles[0])), 0)
        << number;
    KestrixFrameData fileOne, fileEight;
    ASSERT_EQ(fileOne.loadFromFile(KYXUtils::expandFramePattern(onePattern.c_str(), number).c_str(), "", 0.0,
                                   true, false),
              0);
    ASSERT_EQ(fileEight.loadFromFile(KYXUtils::expandFramePattern(eightPattern.c_str(), number).c_str(), "",
                                     0.0, true, false),
              0);
    EXPECT_EQ(fileOne.channelMask, kSourceOutputMask);
    for (int c : {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY,
                  GridChannels::ChVelZ}) {
      const float* x = fileOne.getGridChannel(c)->getDenseData();
      const float* y = fileEight.getGridChannel(c)->getDenseData();
      ASSERT_TRUE(x != nullptr && y != nullptr);
      EXPECT_EQ(memcmp(x, y, sizeof(float) * size_t(n)), 0) << "frame " << number << " channel " << c;
    }
    IKyxCacheParticleSystem* pa = fileOne.getParticleSystem("Particles of Burner");
    IKyxCacheParticleSystem* pb = fileEight.getParticleSystem("Particles of Burner");
    ASSERT_TRUE(pa != nullptr && pb != nullptr) << number;
    // Ties the file to the run: the count read back must be the count copied from memory when that
    // frame was saved.
    EXPECT_EQ(pa->getCount(), int(a.particles.size()));
    EXPECT_EQ(pb->getCount(), pa->getCount());
  }
}

}  // namespace
