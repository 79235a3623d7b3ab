// What the set-up and the start of a run do before the first step: a run with the set-up's default settings
// makes its frames (a frame duration the set-up refuses never reaches the solver), and the start takes away
// the temporary files that saves cut short by the end of their process left under the output pattern.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/TestSolver.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/SceneBodyDoubles.h"

namespace {

class SetUpSync : public SimThreadSynchronizer {
 public:
  ~SetUpSync() override { releaseSolver(); }
  void simulate(int t) override { solver->simThread(t); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

class RunSetUp : public ::testing::Test {
 protected:
  void SetUp() override { installCoreFrameServices(); }

  // A fire/smoke core of 12 cells a side on two threads, its parameters set up as the simulator's defaults
  // give them (cell size 1, time scale 1, time bend 1, 30 frames per second).
  FluidCoreGrid* makeCore(SetUpSync& sync) {
    auto* core = new FluidCoreGrid(&sync);
    sync.attachSolver(core, 2);
    core->threadCount = 2;
    FluidCoreParams& p = core->params;
    EXPECT_TRUE(p.setScale(1.0, 1.0, 1.0, true));
    const struct {
      const char* key;
      double value;
    } defaults[] = {{"spf", 1},        {"reflprec", 8},     {"refltype", 0},
                    {"advtype", 3},    {"vorticity", 0.3},  {"vorticity_low", 0.5},
                    {"cooling", 0.05}, {"smoke_bcy", 0},    {"fuel_bcy", 0},
                    {"rand", 0},       {"rndfrq", 1},       {"texuvw_interpol_step", 1},
                    {"inert_mul", 1},  {"adapt_margin", 0}, {"texuvw_antitear_iterations", 1}};
    for (const auto& d : defaults) EXPECT_TRUE(p.set(d.key, d.value)) << d.key;
    // A time bend that is no number is refused and changes nothing; the defaults are taken.
    EXPECT_FALSE(p.setFrameDuration(std::numeric_limits<double>::quiet_NaN(), 1.0, 30.0, true));
    EXPECT_TRUE(p.setFrameDuration(1.0, 1.0, 30.0, true));
    core->exportChannelMask = 0x76;
    EXPECT_TRUE(core->initCore(12, 12, 12, 0x4));
    return core;
  }

  // Runs until `frames` frames are saved under the pattern; false when the run does not get there in time.
  bool run(SetUpSync& sync, FluidCoreGrid& core, const std::string& pattern, int frames) {
    core.outputPath = pattern.c_str();
    core.outputPathKind = 1;
    core.storageQuality = 16;
    core.compressionBlockSize = 5000;
    core.stats.simTime = 0.0;
    core.stats.frameEndTime = core.params.frameDuration;
    int frame = 1;
    host.onFrame = [&](FluidCoreGrid& s) {
      s.frameNumber = frame;
      const int saved = s.saveFrame(false);
      EXPECT_EQ(saved, 0) << frame;
      return saved == 0 && ++frame <= frames;
    };
    if (!sync.startSimulator()) return false;
    return CoreTest::pollMainThread(
        sync, host, [&] { return host.done; }, 60000);
  }

  CacheTest::TempDir dir;
  GridTest::SceneHost host;
};

TEST_F(RunSetUp, ARunWithTheDefaultSettingsMakesItsFrames) {
  SetUpSync sync;
  FluidCoreGrid* core = makeCore(sync);
  EXPECT_FLOAT_EQ(core->params.frameDuration, 1.0f / 30.0f);
  const std::string pattern = dir.file("plain_####.ekv");
  ASSERT_TRUE(run(sync, *core, pattern, 3));
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  for (int frame = 1; frame <= 3; ++frame) {
    KestrixFrameData file;
    ASSERT_EQ(
        file.loadFromFile(KYXUtils::expandFramePattern(pattern.c_str(), frame).c_str(), "", 0.0, true, false),
        0)
        << frame;
    EXPECT_EQ(file.frameNumber, frame);
    EXPECT_FLOAT_EQ(file.frameDuration, 1.0f / 30.0f);
  }
}

// Temporaries of ended writers under the run's own pattern go at the start; those of running writers (this
// process), of other patterns and names that are no temporary's stay.
TEST_F(RunSetUp, ARunsStartTakesAwayTheTemporariesOfEndedWriters) {
  // A writer that has ended: a child that exits at once.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  const std::string gone = "." + std::to_string(ended) + ".";
  const std::string self = "." + std::to_string(getpid()) + ".";
  const std::string removed[] = {dir.file("start_0001.ekv" + gone + "0.part"),
                                 dir.file("start_0040.ekv" + gone + "17.part"),
                                 dir.file("start_-002.ekv" + gone + "3.part")};
  const std::string kept[] = {
      dir.file("start_0002.ekv" + self + "1.part"), dir.file("other_0001.ekv" + gone + "0.part"),
      dir.file("start_0001.vdb" + gone + "0.part"), dir.file("start_1.ekv" + gone + "0.part"),
      dir.file("start_0001.ekv" + gone + "x.part"), dir.file("start_0001.ekv.part")};
  for (const std::string& path : removed) CacheTest::writeBytes(path, CacheTest::Bytes(8, 1));
  for (const std::string& path : kept) CacheTest::writeBytes(path, CacheTest::Bytes(8, 2));

  SetUpSync sync;
  FluidCoreGrid* core = makeCore(sync);
  ASSERT_TRUE(run(sync, *core, dir.file("start_####.ekv"), 1));
  for (const std::string& path : removed) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const std::string& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(dir.file("start_0001.ekv")));
}

}  // namespace
