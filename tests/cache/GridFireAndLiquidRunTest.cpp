// Two whole runs of the grid solver driven by the scene and written as cache files: a fuel source that
// ignites and burns into a rising fire over 20 frames, and a liquid jet falling into a pool that throws
// splashes and makes foam through the solver's own step, whose particle systems read back from the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/Foam.h"
#include "sim/grid/SceneBodyDoubles.h"
#include "sim/grid/Splashes.h"

namespace {

constexpr int kFireFrames = 20;

class RunSync : public SimThreadSynchronizer {
 public:
  ~RunSync() override { releaseSolver(); }
  void simulate(int t) override { solver->simThread(t); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

// Runs the solver until onFrame has seen `frames` frames (saving each under the pattern).
bool runFireFrames(RunSync& sync, FluidCoreGrid& core, GridTest::SceneHost& host, const std::string& pattern,
                   int frames, const std::function<void(FluidCoreGrid&, int)>& onFrame) {
  core.outputPath = pattern.c_str();
  core.outputPathKind = 1;
  core.storageQuality = 16;
  core.compressionBlockSize = 5000;
  core.stats.simTime = 0.0;
  core.stats.frameEndTime = core.params.frameDuration;
  int frame = 1;
  host.onFrame = [&](FluidCoreGrid& s) {
    onFrame(s, frame);
    s.frameNumber = frame;
    const int saved = s.saveFrame(false);
    EXPECT_EQ(saved, 0) << frame;
    return saved == 0 && ++frame <= frames;
  };
  if (!sync.startSimulator()) return false;
  return CoreTest::pollMainThread(
      sync, host, [&] { return host.done; }, 600000);
}

class GridRun : public ::testing::Test {
 protected:
  void SetUp() override { installCoreFrameServices(); }
  CacheTest::TempDir dir;
};

struct FireFrame {
  double fuel = 0.0, smoke = 0.0, heat = 0.0, heatHeight = 0.0;
  float hottest = 0.0f;
};

// Fuel at half density and 900 K, above the 400 K ignition, pours from a sphere at the bottom of a 32 x 32 x
// 48 grid: it burns into smoke and heat (the source brings no smoke, and the burning lifts cells above the
// source's temperature), and the hot gas rises.
TEST_F(GridRun, AFuelSourceBurnsIntoARisingFire) {
  GridTest::SphereSource burner({16.0f, 16.0f, 8.0f}, 4.0f, GridTest::kSourceFlag, "Burner");
  GridTest::setEmission(burner, 6.0f, {{1, 900.0f}, {10, 0.5f}});
  GridTest::SceneHost host;
  host.bodies = {&burner};
  RunSync sync;
  auto* core = new FluidCoreGrid(&sync);
  sync.attachSolver(core, 4);
  core->threadCount = 4;
  FluidCoreParams& p = core->params;
  p.cellSize = 0.25f;
  p.stepsPerFrame = 2;
  p.smokeBuoyancy = 1.0f;
  p.fuelBuoyancy = 1.0f;
  p.ignitionTemperature = 400.0f / 300.0f;
  p.burningEnergy = 5.0f;
  p.burningPropagation = 0.1f;
  p.fuelDepletion = 1.0f;
  p.smokeAmount = 0.1f;
  p.smokeThreshold = 0.0f;
  p.cooling = 0.2f;
  core->flags |= FluidCoreBase::kBurning | FluidCoreBase::kCooling;
  core->exportChannelMask = 0x476;
  ASSERT_TRUE(core->initCore(32, 32, 48, 0x404));

  std::vector<FireFrame> frames;
  const std::string pattern = dir.file("fire_####.ekv");
  ASSERT_TRUE(runFireFrames(sync, *core, host, pattern, kFireFrames, [&](FluidCoreGrid& s, int) {
    FireFrame& f = frames.emplace_back();
    const int64_t slice = 32 * 32;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const float t = s.voxelGrid.floatA.data[i];
      f.fuel += s.channels[10].data[i];
      f.smoke += s.channels[2].data[i];
      f.hottest = std::max(f.hottest, t);
      const double excess = std::max(0.0, double(t) - 1.0);
      f.heat += excess;
      f.heatHeight += excess * double(i / slice);
    }
    if (f.heat > 0.0) f.heatHeight /= f.heat;
  }));
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  ASSERT_EQ(frames.size(), size_t(kFireFrames));
  EXPECT_GT(frames.front().fuel, 0.0);
  // Smoke comes only from burning, and it keeps growing.
  EXPECT_GT(frames.front().smoke, 0.0);
  for (size_t k = 1; k < frames.size(); ++k) EXPECT_GT(frames[k].smoke, frames[k - 1].smoke) << k;
  // Burning heats cells beyond the source's 900 K.
  EXPECT_GT(frames.back().hottest * 300.0f, 950.0f);
  // The fire rises well above the burner.
  EXPECT_GT(frames.back().heatHeight, frames.front().heatHeight + 4.0);
  EXPECT_GT(frames.back().heatHeight, 12.0);
  // The burner keeps pouring fuel, but the fire eats it as fast.
  EXPECT_LT(frames.back().fuel, 2.0 * frames.front().fuel);

  KestrixFrameData last;
  ASSERT_EQ(last.loadFromFile(KYXUtils::expandFramePattern(pattern.c_str(), kFireFrames).c_str(), "", 0.0,
                              true, false),
            0);
  EXPECT_EQ(last.channelMask, 0x476u);
  const float* fuel = last.getGridChannel(GridChannels::ChFuel)->getDenseData();
  ASSERT_NE(fuel, nullptr);
}

struct LiquidFrame {
  int64_t foam = 0, splashes = 0;
  double foamSum = 0.0, splashSum = 0.0;
};

// The summed exported coordinates (the positions advanced to the frame's time) of a system.
double exportedSum(FluidCoreGrid::FoamBase& system) {
  double sum = 0.0;
  for (int64_t i = 0; i < system.getCount(); ++i) {
    float p[3];
    system.getChannelValue(uint32_t(i), SimParticleSystemBase::ChPosition, p);
    sum += double(p[0]) + p[1] + p[2];
  }
  return sum;
}

// A 32 x 32 x 32 liquid grid filled to a third with an ocean fill, and a jet of liquid shot down from a
// sphere into it: the surface bulges and folds, so the step's own passes throw splashes and make foam; every
// frame's particle systems are written to the cache and read back with the same particles.
TEST_F(GridRun, ALiquidJetMakesSplashesAndFoamThatReadBackFromTheCache) {
  GridTest::SphereSource jet({16.0f, 16.0f, 22.0f}, 4.0f, GridTest::kSourceFlag, "Jet");
  GridTest::setEmission(jet, 8.0f, {{1, 1.0f}, {6, -30.0f}});
  GridTest::SceneHost host;
  host.bodies = {&jet};
  RunSync sync;
  auto* core = new FluidCoreGrid(&sync);
  sync.attachSolver(core, 4);
  core->threadCount = 4;
  FluidCoreParams& p = core->params;
  p.liquid = 1;
  p.cellSize = 0.1f;
  p.stepsPerFrame = 2;
  p.liquidDensity = 1.0f;
  p.initialFillLevel = 10.0f;
  p.fillAsOcean = true;
  p.foamBirth = 5.0f;
  p.foamBirthThreshold = 0.0f;
  p.foamHalfLife = 5.0f;
  p.foamSize = 0.3f;
  p.foamCycles = 40;
  p.foamRise = 1.0f;
  p.foamFall = 3.0f;
  p.foamStickiness = 0.2f;
  p.foamPattern = 0.5f;
  p.foamPatternSize = 2.0f;
  p.splashBirth = 20.0f;
  p.splashBirthThreshold = 0.0f;
  p.splashSize = 0.3f;
  p.splashSplit = 20.0f;
  p.splashStickiness = 0.02f;
  p.splashTimeout = 1.0f;
  p.splashToFoam = 2.0f;
  p.splashAffectsLiquid = 0.1f;
  p.foamDepth = 1.0f;
  core->flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes;
  core->exportChannelMask = 0x72;
  ASSERT_TRUE(core->initCore(32, 32, 32, 0));

  std::vector<LiquidFrame> frames;
  const std::string pattern = dir.file("liquid_####.ekv");
  constexpr int kLiquidFrames = 12;
  ASSERT_TRUE(runFireFrames(sync, *core, host, pattern, kLiquidFrames, [&](FluidCoreGrid& s, int) {
    LiquidFrame& f = frames.emplace_back();
    if (auto* foam = dynamic_cast<FluidCoreGrid::Foam*>(s.getParticleSystem("Foam", false))) {
      f.foam = foam->getCount();
      f.foamSum = exportedSum(*foam);
      for (const auto& r : foam->particles) {
        for (float x : r.pos) EXPECT_TRUE(std::isfinite(x));
      }
    }
    if (auto* splashes = dynamic_cast<FluidCoreGrid::Splashes*>(s.getParticleSystem("Splashes", false))) {
      f.splashes = splashes->getCount();
      f.splashSum = exportedSum(*splashes);
    }
  }));
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  ASSERT_EQ(frames.size(), size_t(kLiquidFrames));
  EXPECT_GT(frames.back().foam, 0);
  int64_t mostSplashes = 0;
  for (const LiquidFrame& f : frames) mostSplashes = std::max(mostSplashes, f.splashes);
  EXPECT_GT(mostSplashes, 0);

  for (int number = 1; number <= kLiquidFrames; ++number) {
    const LiquidFrame& f = frames[size_t(number - 1)];
    KestrixFrameData file;
    ASSERT_EQ(file.loadFromFile(KYXUtils::expandFramePattern(pattern.c_str(), number).c_str(), "", 0.0, true,
                                false),
              0);
    const struct {
      const char* name;
      int64_t count;
      double sum;
    } systems[] = {{"Foam", f.foam, f.foamSum}, {"Splashes", f.splashes, f.splashSum}};
    for (const auto& expected : systems) {
      IKyxCacheParticleSystem* read = file.getParticleSystem(expected.name);
      if (expected.count == 0) continue;
      ASSERT_NE(read, nullptr) << number << " " << expected.name;
      auto* stored = static_cast<KestrixFramePartSys*>(read);
      ASSERT_EQ(int64_t(stored->count), expected.count) << number << " " << expected.name;
      const float* pos = static_cast<const float*>(stored->getChannelData(0, false));
      ASSERT_NE(pos, nullptr);
      double sum = 0.0;
      for (int64_t i = 0; i < expected.count * 3; ++i) sum += pos[i];
      // The stored positions are quantised to a small fraction of a cell.
      EXPECT_NEAR(sum, expected.sum, 0.01 * double(expected.count)) << number << " " << expected.name;
    }
  }
}

}  // namespace
