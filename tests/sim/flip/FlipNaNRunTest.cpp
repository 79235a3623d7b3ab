// A liquid whose particles turn infinite or not a number in a run: the solver raises the NaN flag, saves no
// frame holding them and stops the run with an error, whether the values come in during a step (a velocity
// the host writes) or are made by the frame's own step (a surface tension that is not a number).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cache/CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/TestSolver.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/flip/FlipRunSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

constexpr int kThreads = 4;
constexpr int kNaNStepsPerFrame = 2;
constexpr int kNaNFrames = 4;
constexpr float kRunNaN = std::numeric_limits<float>::quiet_NaN();

// What the host does to the solver when the step `atStep` hands over its new-step event.
enum class Spoil { kVelocity, kPosition, kSurfaceTension };

class SpoilingHost : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto& core = *static_cast<FluidCoreFLIP*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etPreNewStep) {
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType == SimThreadSynchronizer::etNewStep) {
      if (core.stats.stepCount == atStep) {
        switch (spoil) {
          case Spoil::kVelocity:
            core.liquid.getVelocity(7)[1] = kRunNaN;
            break;
          case Spoil::kPosition:
            core.liquid.slots[SimParticleSystemBase::ChPosition].data[3 * 7 + 2] =
                std::numeric_limits<float>::infinity();
            break;
          case Spoil::kSurfaceTension:
            // As the run control copies a parameter at every new step.
            core.params.surfaceTension = kRunNaN;
            break;
        }
      }
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType != SimThreadSynchronizer::etNewFrame) {
      otherEvents.push_back(eventType);
      message = sync.message.c_str();
      sync.stopSimulator();
      done = true;
      return;
    }
    ++frames;
    if (frames == kNaNFrames || core.FluidCoreBase::stopFlag.load() != 0) {
      sync.stopSimulator();
      done = true;
      return;
    }
    sync.returnCtrlToSimThread();
  }

  Spoil spoil = Spoil::kVelocity;
  int atStep = 0;
  int frames = 0;
  bool done = false;
  std::vector<int> otherEvents;
  std::string message;
};

// Whether every position and velocity of every particle system of a saved frame is finite.
bool finiteFrame(const std::string& path) {
  KestrixFrameData file;
  if (file.loadFromFile(path.c_str(), "", 0.0, true, false) != 0) return false;
  for (int k = 0; k < file.getParticleSystemCount(); ++k) {
    const int64_t n = file.getParticleSystem(k)->getCount();
    for (int channel : {SimParticleSystemBase::ChPosition, SimParticleSystemBase::ChVelocity}) {
      const auto* values = static_cast<const float*>(file.getParticleChannelData(k, channel, false));
      if (values == nullptr) continue;
      for (int64_t i = 0; i < 3 * n; ++i)
        if (!std::isfinite(values[i])) return false;
    }
  }
  return true;
}

struct Case {
  Spoil spoil;
  // The step whose new-step event spoils the liquid, and the frames saved before the run stops.
  int atStep;
  int saved;
};

class FlipNaNRun : public ::testing::TestWithParam<Case> {};

TEST_P(FlipNaNRun, NoFrameHoldsValuesThatAreNotNumbersAndTheRunStopsWithAnError) {
  const Case c = GetParam();
  installCoreFrameServices();
  CacheTest::TempDir dir;
  const std::string pattern = dir.path + "/nan_####.ekv";
  FlipRunTest::RunSync sync;
  auto* core = new FluidCoreFLIP(&sync);
  sync.attachSolver(core, kThreads);
  FlipRunTest::setUpSavedRun(*core, kThreads, kNaNStepsPerFrame, 0.02f, 10, pattern);
  core->params.surfaceTension = 0.5f;
  core->initCore(16, 16, 24, 0);
  ASSERT_EQ(core->FluidCoreBase::stopFlag.load(), 0);
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;
  core->gravityAxis = 2;
  for (int z = 2; z < 8; ++z)
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) {
        const float p[3] = {float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f};
        const float v[3] = {0.0f, 0.0f, 0.0f};
        ASSERT_GE(core->liquid.createParticle(p, v, nullptr, nullptr), 0);
      }

  SpoilingHost host;
  host.spoil = c.spoil;
  host.atStep = c.atStep;
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, host, [&] { return host.done; }));
  EXPECT_TRUE(core->flags & FluidCoreBase::kNaNFound);
  // The frames before the spoiled step are saved, then none: the run ends with the error.
  EXPECT_EQ(host.frames, c.saved);
  ASSERT_EQ(host.otherEvents, (std::vector<int>{SimThreadSynchronizer::etError}));
  EXPECT_NE(host.message.find("numerical errors"), std::string::npos) << host.message;
  for (int f = 1; f <= kNaNFrames; ++f) {
    const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), f).c_str();
    if (f <= c.saved) {
      EXPECT_TRUE(finiteFrame(path)) << path;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
  }
}

// Step 0 saves frame 1, step 2 frame 2. A value spoiled in step 1 is met by the advection; one made by the
// conservation of step 2 by the look at the particles before the frame is saved.
INSTANTIATE_TEST_SUITE_P(Spoiled, FlipNaNRun,
                         ::testing::Values(Case{Spoil::kVelocity, 1, 1}, Case{Spoil::kPosition, 3, 2},
                                           Case{Spoil::kSurfaceTension, 2, 1}));

}  // namespace
