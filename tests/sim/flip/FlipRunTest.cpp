// A liquid run end to end: the FLIP solver on four simulation threads, with liquid particles seeded here and a
// moving grid frame whose velocity the particles take every step, runs ten frames under the main thread's
// poll loop. Its frame end saves every frame through the real cache writer; the ten files read back with the
// particles the solver held.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/flip/FlipRunSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

constexpr int kRunThreads = 4;
constexpr int kRunFrames = 10;
constexpr int kRunStepsPerFrame = 2;
constexpr float kPush = 0.5f;

using FlipRunTest::RunSync;

struct SavedFrame {
  int frameNumber = 0;
  int64_t count = 0;
  std::vector<float> velocityZ;
};

// The run control's new-frame handler: the solver has saved the frame; it is noted, and the run stops after
// the last one.
class FrameWatcher : public SimEventHandler {
 public:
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
    auto& core = *static_cast<FluidCoreFLIP*>(sync.solver);
    SavedFrame& saved = frames.emplace_back();
    saved.frameNumber = core.frameNumber;
    saved.count = core.liquid.getCount();
    for (int64_t i = 0; i < saved.count; ++i) saved.velocityZ.push_back(core.liquid.getVelocity(i)[2]);
    if (int(frames.size()) == kRunFrames || core.FluidCoreBase::stopFlag.load() != 0) {
      sync.stopSimulator();
      done = true;
      return;
    }
    sync.returnCtrlToSimThread();
  }

  bool done = false;
  std::vector<SavedFrame> frames;
  std::vector<int> otherEvents;
};

TEST(FlipRun, TenFramesOnFourThreadsSaveAndReadBack) {
  installCoreFrameServices();
  CacheTest::TempDir dir;
  const std::string pattern = dir.path + "/liquid_####.ekv";
  const size_t mark = KyxTest::logMark();

  RunSync sync;
  auto* core = new FluidCoreFLIP(&sync);
  sync.attachSolver(core, kRunThreads);
  core->threadCount = kRunThreads;
  core->params.stepsPerFrame = kRunStepsPerFrame;
  core->outputPath = pattern.c_str();
  core->outputPathKind = 1;
  core->storageQuality = 16;
  core->compressionBlockSize = 5000;
  core->noParticleCompression = true;
  core->frameNumber = 1;
  core->initCore(16, 16, 24, 0);
  ASSERT_EQ(core->FluidCoreBase::stopFlag.load(), 0);
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;
  // The grid frame moves: every step adds kPush cells per second along z to each particle.
  core->flags |= FluidCoreBase::kExternalWind | FluidCoreBase::kPlacementSet;
  core->gridMotion[1][11] = kPush;
  // Without gravity the push is the particles' only velocity.
  core->flags &= ~FluidCoreBase::kGravity;
  // Without relaxation sweeps and surface tension the conservation hands every particle its own velocity back
  // (pure FLIP with no change), so the push alone moves the liquid.
  core->params.reflectionPrecision = 0;
  core->params.surfaceTension = 0.0f;

  // A block of liquid low in the grid, numbered so that the saved particles can be told apart.
  std::vector<std::array<float, 3>> seeded;
  for (int z = 0; z < 6; ++z)
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) {
        const float p[3] = {float(x) + 0.25f, float(y) + 0.5f, float(z) + 0.75f};
        const float v[3] = {0.0f, 0.0f, 0.0f};
        ASSERT_GE(core->liquid.createParticle(p, v, nullptr, nullptr), 0);
        seeded.push_back({p[0], p[1], p[2]});
      }
  ASSERT_EQ(core->liquid.enableChannel(SimParticleSystemBase::ChID, true), 1);
  core->liquid.exportMask = 0x1 | 0x2 | (1u << SimParticleSystemBase::ChID);

  FrameWatcher watcher;
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, watcher, [&] { return watcher.done; }));
  EXPECT_TRUE(watcher.otherEvents.empty());
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  EXPECT_EQ(sync.activeThreads.load(), 0);
  ASSERT_EQ(watcher.frames.size(), size_t(kRunFrames));

  // Only simulation thread 0 entered the solver's body.
  const std::string log = KyxTest::logSince(mark);
  EXPECT_NE(log.find("sim thread 0 started"), std::string::npos);
  for (int t = 1; t < kRunThreads; ++t)
    EXPECT_EQ(log.find("sim thread " + std::to_string(t) + " started"), std::string::npos) << t;

  // Ten files, one per frame.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (int n = 1; n <= kRunFrames; ++n)
    expected.push_back(
        std::filesystem::path(KYXUtils::expandFramePattern(pattern.c_str(), n).c_str()).filename().string());
  EXPECT_EQ(files, expected);

  for (int f = 1; f <= kRunFrames; ++f) {
    const SavedFrame& saved = watcher.frames[size_t(f - 1)];
    // Frame f ends at step 2 (f - 1), after 2 f - 1 steps of the moving frame's push. The particles moved in
    // the s = 2 (f - 1) advections before it, by kPush (k + 1) dt in step k: kPush dt s (s + 1) / 2 in all.
    const float push = kPush * float(2 * f - 1);
    const int s = 2 * (f - 1);
    const float dt = core->params.frameDuration / float(kRunStepsPerFrame);
    const float rise = kPush * dt * float(s * (s + 1) / 2);
    EXPECT_EQ(saved.frameNumber, f);
    ASSERT_EQ(saved.count, int64_t(seeded.size()));
    for (float vz : saved.velocityZ) ASSERT_FLOAT_EQ(vz, push) << "frame " << f;

    const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), f).c_str();
    KestrixFrameData file;
    ASSERT_EQ(file.loadFromFile(path.c_str(), "", 0.0, true, false), 0) << path;
    EXPECT_EQ(file.frameNumber, f);
    Vec3i size;
    file.getGridSize(&size);
    EXPECT_EQ(size.x, 16);
    EXPECT_EQ(size.z, 24);
    IKyxCacheParticleSystem* system = file.getParticleSystem("Liquid");
    ASSERT_NE(system, nullptr) << path;
    ASSERT_EQ(system->getCount(), int(seeded.size())) << path;
    // The export sorts the particles in space; their ids tell where each came from.
    std::vector<int> seen(seeded.size(), 0);
    for (int i = 0; i < system->getCount(); ++i) {
      int64_t id = 0;
      float p[3], v[3];
      ASSERT_EQ(system->getParticleValue(i, SimParticleSystemBase::ChID, &id), 1);
      ASSERT_EQ(system->getParticleValue(i, SimParticleSystemBase::ChPosition, p), 1);
      ASSERT_EQ(system->getParticleValue(i, SimParticleSystemBase::ChVelocity, v), 1);
      ASSERT_GE(id, 1);
      ASSERT_LE(id, int64_t(seeded.size()));
      ++seen[size_t(id - 1)];
      const std::array<float, 3>& q = seeded[size_t(id - 1)];
      ASSERT_EQ(p[0], q[0]) << "frame " << f << " id " << id;
      ASSERT_EQ(p[1], q[1]) << "frame " << f << " id " << id;
      ASSERT_NEAR(p[2], q[2] + rise, 1e-4f) << "frame " << f << " id " << id;
      ASSERT_EQ(v[0], 0.0f);
      ASSERT_FLOAT_EQ(v[2], push) << "frame " << f << " id " << id;
    }
    for (int s : seen) ASSERT_EQ(s, 1) << "frame " << f;
  }
}

}  // namespace
