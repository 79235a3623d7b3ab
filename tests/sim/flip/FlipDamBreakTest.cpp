// A dam break end to end: a 64^3 tank (walls of solid voxels on every side; the front runs up the far wall
// higher than the tank) holds a column of liquid made by the initial fill of marked voxels; under gravity it
// collapses over two seconds of simulated time. The run goes through the synchroniser, the solver's thread
// body and its step, and saves every frame through the real cache writer. The main thread's new-step handler
// stands in for the host: it reports the tank's bodies as changed at the start. Gravity comes from the
// solver's force pass. With the secondary systems on, the falling liquid also gives birth to foam, splashes
// and mist, and every frame file is read back at the moment it is saved, against the particles the solver
// holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cache/CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/flip/FlipRunSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

constexpr int kCells = 64;
constexpr int kFrames = 60;  // two seconds at 30 frames per second
constexpr int kStepsPerFrame = 4;
constexpr float kCellSize = 0.02f;
// The column: voxels 1 .. 10 in x, 1 .. 30 in y, 1 .. 20 in z.
constexpr int kColumn[6] = {1, 1, 1, 11, 31, 21};

struct FrameStats {
  int64_t count = 0;
  double meanX = 0.0, meanZ = 0.0;
  bool inTank = true;
  // The secondary systems' particle counts, and whether all their particles are finite and in the tank.
  int64_t foam = 0, splashes = 0, mist = 0;
  bool secondaryInTank = true;
  // Whether the liquid holds a colour channel with the painted colour on every particle.
  bool painted = false;
};

// The colour the host gives the liquid once it is there.
constexpr float kPaint[3] = {0.25f, 0.5f, 0.75f};

bool carriesPaint(FluidCoreFLIP& core) {
  SystemLiquid& liquid = core.liquid;
  const int64_t n = liquid.getCount();
  if (n == 0 || !liquid.hasChannel(SimParticleSystemBase::ChColor) ||
      liquid.slots[SimParticleSystemBase::ChColor].count < 3 * n)
    return false;
  const float* c = liquid.slots[SimParticleSystemBase::ChColor].data;
  for (int64_t i = 0; i < 3 * n; ++i)
    if (c[i] != kPaint[i % 3]) return false;
  return true;
}

// A secondary particle never passes through a wall, the floor or the roof, nor into a solid voxel.
bool secondaryInTank(const FluidCoreFLIP& core, const float* p) {
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
  if (!(p[0] >= 2.0f && p[0] < 62.0f && p[1] >= 2.0f && p[1] < 62.0f && p[2] >= 2.0f && p[2] < 62.0f))
    return false;
  const int64_t v = int64_t(p[0] / 2) + (int64_t(p[1] / 2) + int64_t(p[2] / 2) * 32) * 32;
  return !(core.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kSolidCountMask);
}

// Reads back the frame file just saved and compares every particle system in it with the solver's: the
// count, and every exported channel word for word (the solver's particles are in the saved order: the
// export's spatial sort, when a system asks for one, reorders the system itself).
void checkSavedFrame(FluidCoreFLIP& core, const std::string& path, int frame) {
  KestrixFrameData file;
  ASSERT_EQ(file.loadFromFile(path.c_str(), "", 0.0, true, false), 0) << path;
  SystemFLIPBase* systems[] = {&core.liquid, &core.foam, &core.splash, &core.mist};
  for (SystemFLIPBase* system : systems) {
    const int k = file.findParticleSystem(system->getName());
    ASSERT_GE(k, 0) << system->getName() << " frame " << frame;
    const int64_t n = system->getCount();
    ASSERT_EQ(file.getParticleSystem(k)->getCount(), n) << system->getName() << " frame " << frame;
    if (n == 0) continue;
    const uint32_t channels = system->getExportChannelMask(false);
    for (int c = 0; c < SimParticleSystemBase::kChannelCount; ++c) {
      if (!(channels & (1u << c))) continue;
      ASSERT_TRUE(system->hasChannel(c)) << system->getName() << " channel " << c;
      const size_t words = size_t(particleChannelArity(c)) * size_t(n);
      ASSERT_GE(system->slots[c].count, int64_t(words)) << system->getName() << " channel " << c;
      const void* saved = file.getParticleChannelData(k, c, false);
      ASSERT_NE(saved, nullptr) << system->getName() << " channel " << c << " frame " << frame;
      EXPECT_EQ(memcmp(saved, system->slots[c].data, 4 * words), 0)
          << system->getName() << " channel " << c << " frame " << frame;
    }
  }
}

class DamHost : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto& core = *static_cast<FluidCoreFLIP*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etPreNewStep) {
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType == SimThreadSynchronizer::etNewStep) {
      // The tank's bodies changed at the start, and the column's body asks for its initial fill (as a body
      // that fills its inside does in its update).
      if (first) {
        core.flags |= FluidCoreBase::kBodiesChanged;
        core.bodyFillRequest = 1;
      }
      first = false;
      // Once the fill has made the liquid, the host colours it (as a colour source would), and every scene
      // interaction after that must leave the colour with it.
      if (paint && core.liquid.getCount() > 0 && !painted) {
        for (int64_t i = 0; i < core.liquid.getCount(); ++i)
          core.liquid.setChannelValue(uint32_t(i), SimParticleSystemBase::ChColor, kPaint, false);
        painted = true;
      }
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType != SimThreadSynchronizer::etNewFrame) {
      otherEvents.push_back(eventType);
      sync.stopSimulator();
      done = true;
      return;
    }
    FrameStats& s = frames.emplace_back();
    s.count = core.liquid.getCount();
    for (int64_t i = 0; i < s.count; ++i) {
      const float* p = core.liquid.slots[SimParticleSystemBase::ChPosition].data + 3 * i;
      s.meanX += p[0];
      s.meanZ += p[2];
      // Inside the walls (voxels 1 .. 30 on every axis).
      const bool inside =
          p[0] >= 2.0f && p[0] < 62.0f && p[1] >= 2.0f && p[1] < 62.0f && p[2] >= 2.0f && p[2] < 62.0f;
      const int64_t v = int64_t(p[0] / 2) + (int64_t(p[1] / 2) + int64_t(p[2] / 2) * 32) * 32;
      if (!inside || (core.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kSolidCountMask)) s.inTank = false;
    }
    if (s.count > 0) {
      s.meanX /= double(s.count);
      s.meanZ /= double(s.count);
    }
    s.foam = core.foam.getCount();
    s.splashes = core.splash.getCount();
    s.mist = core.mist.getCount();
    s.painted = carriesPaint(core);
    for (SystemFLIPBase* system : {static_cast<SystemFLIPBase*>(&core.foam),
                                   static_cast<SystemFLIPBase*>(&core.splash), static_cast<SystemFLIPBase*>(&core.mist)})
      for (int64_t i = 0; i < system->getCount(); ++i)
        if (!secondaryInTank(core, system->getPosition(i))) s.secondaryInTank = false;
    // The solver waits in the frame event, right after the save: its particles are those of the file.
    if (!pattern.empty())
      checkSavedFrame(core, KYXUtils::expandFramePattern(pattern.c_str(), int(frames.size())).c_str(),
                      int(frames.size()));
    if (int(frames.size()) == lastFrame || core.FluidCoreBase::stopFlag.load() != 0) {
      sync.stopSimulator();
      done = true;
      return;
    }
    sync.returnCtrlToSimThread();
  }

  bool first = true;
  bool done = false;
  bool paint = false;
  bool painted = false;
  int lastFrame = kFrames;
  // The output pattern whose files are read back as they are saved; empty: none.
  std::string pattern;
  std::vector<FrameStats> frames;
  std::vector<int> otherEvents;
};

int64_t voxelIndex(int x, int y, int z) {
  return x + (y + int64_t(z) * 32) * 32;
}

struct RunResult {
  std::vector<FrameStats> frames;
  std::vector<std::vector<char>> files;
  double residualBefore = 0.0, residualAfter = 0.0;
  // The liquid's relaxation settings of the viscosity at the end.
  SystemFLIPBase::RelaxParams viscosityRelax;
};

// RMS of divergence minus target over the liquid voxels the relaxation works on.
double residual(FluidCoreFLIP& core) {
  double sum = 0.0;
  int64_t n = 0;
  for (int64_t i = 0; i < core.flipGrid.getVoxelCount(); ++i) {
    const BaseVoxel& v = core.flipGrid.voxels.data[i];
    if ((v.flags & FluidCoreFLIP::kExcludedVoxel) || !(core.flipGrid.floatA.data[i] > 0.5f)) continue;
    const double r = core.voxelDivergence({&core.flipGrid, i}) + core.flipGrid.floatB.data[i];
    sum += r * r;
    ++n;
  }
  return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
}

// With `secondary` the solver also makes foam (with its surface pattern, interaction cycles and stickiness),
// sticky splashes and mist, and saves their positions, velocities, sizes and ages (and the foam's pattern
// timers); every saved frame is read back and checked then.
// With a grid mask, the run asks initCore for those grid channels, exports the channels 0x3F2 and colours the
// liquid once it is there.
void runDamBreak(int threads, const std::string& dir, RunResult& out, float viscosity = 0.0f,
                 int frames = kFrames, bool secondary = false, uint32_t gridMask = 0) {
  installCoreFrameServices();
  const std::string pattern = dir + "/dam_####.ekv";
  FlipRunTest::RunSync sync;
  auto* core = new FluidCoreFLIP(&sync);
  sync.attachSolver(core, threads);
  FlipRunTest::setUpSavedRun(*core, threads, kStepsPerFrame, kCellSize, 30, pattern);
  core->params.viscosity = viscosity;
  core->params.colourDiffusion = 0.0f;
  if (gridMask != 0) core->exportChannelMask = 0x3F2;
  core->initCore(kCells, kCells, kCells, gridMask);
  ASSERT_EQ(core->FluidCoreBase::stopFlag.load(), 0);
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;
  core->gravityAxis = 2;
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        if (x == 0 || x == 31 || y == 0 || y == 31 || z == 0 || z == 31)
          core->markVoxelSolid({&core->flipGrid, voxelIndex(x, y, z)});
        if (x >= kColumn[0] && x < kColumn[3] && y >= kColumn[1] && y < kColumn[4] && z >= kColumn[2] &&
            z < kColumn[5])
          core->flipGrid.voxels.data[voxelIndex(x, y, z)].flags |= FluidCoreFLIP::kInitialFillVoxel;
      }
  ASSERT_EQ(core->liquid.enableChannel(SimParticleSystemBase::ChID, true), 1);
  core->liquid.exportMask = 0x1 | 0x2 | (1u << SimParticleSystemBase::ChID);
  if (secondary) {
    core->flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes;
    core->params.foamBirth = 4.0f;
    core->params.foamBirthThreshold = 10.0f;
    core->params.foamSize = 0.5f;
    core->params.foamOutsideLife = 1.0f;
    core->params.splashBirth = 4.0f;
    core->params.splashBirthThreshold = 0.1f;
    core->params.splashFreeFall = 0.5f;
    core->params.splashSize = 0.5f;
    core->params.splashSplit = 0.5f;
    core->params.splashToMist = 4.0f;
    core->params.splashToFoam = 1.0f;
    core->params.splashTimeout = 1.0f;
    core->params.splashStickiness = 0.2f;
    core->params.foamPattern = 0.1f;
    core->params.foamPatternSize = 3.0f;
    core->params.foamCycles = 20;
    core->params.foamRise = 0.5f;
    core->params.foamFall = 1.0f;
    core->params.foamStickiness = 0.3f;
    const uint32_t saved = 0x1 | 0x2 | (1u << SimParticleSystemBase::ChSize) | (1u << SimParticleSystemBase::ChAge);
    core->splash.exportMask = core->mist.exportMask = saved;
    core->foam.exportMask = saved | (1u << SimParticleSystemBase::ChPattern);
  }

  DamHost host;
  host.lastFrame = frames;
  if (secondary) host.pattern = pattern;
  host.paint = gridMask != 0;
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(
      sync, host, [&] { return host.done; }, 600000));
  EXPECT_TRUE(host.otherEvents.empty());
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  out.frames = host.frames;
  out.viscosityRelax = core->liquid.relax;
  out.files = FlipRunTest::readSavedFrames(pattern, int(host.frames.size()));
  // The solve on the final liquid: the relaxation removes most of the divergence the transfer leaves.
  core->FluidCoreBase::stopFlag.store(0);
  core->createJobs(nullptr, threads, nullptr, nullptr);
  core->preConservation();
  out.residualBefore = residual(*core);
  core->distributeRange(core->flipGrid.getVoxelCount());
  core->runMTJobProc(core, &FluidCoreFLIP::solveConservationJob, nullptr);
  out.residualAfter = residual(*core);
}

TEST(FlipDamBreak, AColumnCollapsesInItsTankTheSameOnOneAndEightThreads) {
  CacheTest::TempDir one, eight;
  RunResult a, b;
  runDamBreak(1, one.path, a);
  if (HasFatalFailure()) return;
  runDamBreak(8, eight.path, b);
  if (HasFatalFailure()) return;
  ASSERT_EQ(a.frames.size(), size_t(kFrames));
  ASSERT_EQ(b.frames.size(), size_t(kFrames));

  const int64_t filled = int64_t(10 * 30 * 20) * 8;
  for (const FrameStats& s : a.frames) {
    EXPECT_EQ(s.count, filled);
    EXPECT_TRUE(s.inTank);
  }
  // The liquid falls and spreads away from the column's wall.
  const FrameStats& start = a.frames.front();
  const FrameStats& end = a.frames.back();
  EXPECT_LT(end.meanZ, start.meanZ - 5.0);
  EXPECT_GT(end.meanX, start.meanX + 5.0);
  // The solve's tolerance. The homogenisation keeps the liquid even, so the transfer leaves little and smooth
  // divergence (an RMS near 1 against about 9 without it), which the sweeps reduce more slowly: they remove
  // four fifths of it and end below 0.25.
  EXPECT_LT(a.residualAfter, 0.2 * a.residualBefore) << a.residualBefore;
  EXPECT_LT(a.residualAfter, 0.25) << a.residualBefore;

  // The same files, byte for byte, on one and on eight threads.
  for (size_t f = 0; f < a.frames.size(); ++f) {
    EXPECT_EQ(a.frames[f].meanX, b.frames[f].meanX) << f;
    EXPECT_EQ(a.frames[f].meanZ, b.frames[f].meanZ) << f;
  }
  ASSERT_EQ(a.files.size(), b.files.size());
  for (size_t f = 0; f < a.files.size(); ++f) {
    ASSERT_FALSE(a.files[f].empty());
    size_t diff = 0;
    while (diff < std::min(a.files[f].size(), b.files[f].size()) && a.files[f][diff] == b.files[f][diff])
      ++diff;
    EXPECT_TRUE(a.files[f] == b.files[f])
        << "frame " << f + 1 << " first difference at " << diff << " of " << a.files[f].size();
  }
}

TEST(FlipDamBreak, AViscousColumnIsTheSameOnOneAndEightThreads) {
  CacheTest::TempDir one, eight;
  RunResult a, b, thin;
  // Two thirds of a second: the column has fallen and spread.
  constexpr int kViscousFrames = 20;
  runDamBreak(1, one.path, a, 0.05f, kViscousFrames);
  if (HasFatalFailure()) return;
  runDamBreak(8, eight.path, b, 0.05f, kViscousFrames);
  if (HasFatalFailure()) return;
  ASSERT_EQ(a.files.size(), size_t(kViscousFrames));
  ASSERT_EQ(b.files.size(), a.files.size());
  for (size_t f = 0; f < a.files.size(); ++f) {
    ASSERT_FALSE(a.files[f].empty());
    EXPECT_TRUE(a.files[f] == b.files[f]) << "frame " << f + 1;
  }
  // Viscosity holds the column together: it spreads less far than the thin liquid.
  CacheTest::TempDir other;
  runDamBreak(8, other.path, thin, 0.0f, kViscousFrames);
  if (HasFatalFailure()) return;
  EXPECT_LT(a.frames.back().meanX, thin.frames.back().meanX);
}

TEST(FlipDamBreak, FoamSplashesAndMistOfAViscousColumnAreSavedIntactTheSameOnOneAndEightThreads) {
  CacheTest::TempDir one, eight;
  RunResult a, b;
  // A third of a second: the front has run across the tank and climbs the far wall.
  constexpr int kSecondaryFrames = 10;
  runDamBreak(1, one.path, a, 0.05f, kSecondaryFrames, true);
  if (HasFatalFailure()) return;
  runDamBreak(8, eight.path, b, 0.05f, kSecondaryFrames, true);
  if (HasFatalFailure()) return;
  ASSERT_EQ(a.frames.size(), size_t(kSecondaryFrames));
  ASSERT_EQ(b.frames.size(), a.frames.size());

  const int64_t filled = int64_t(10 * 30 * 20) * 8;
  for (const RunResult* run : {&a, &b}) {
    // The viscosity ran: its relaxation takes 3000 v iterations and a blend of 3 v.
    EXPECT_EQ(run->viscosityRelax.iterations, 150);
    EXPECT_FLOAT_EQ(run->viscosityRelax.blend, 0.15f);
    for (size_t f = 0; f < run->frames.size(); ++f) {
      const FrameStats& s = run->frames[f];
      // Splashes leave the liquid alone: none takes a liquid particle with it.
      EXPECT_EQ(s.count, filled) << f;
      EXPECT_TRUE(s.inTank) << f;
      EXPECT_TRUE(s.secondaryInTank) << f;
    }
  }
  const FrameStats& end = a.frames.back();
  EXPECT_GT(end.foam, 0);
  EXPECT_GT(end.splashes, 0);
  EXPECT_GT(end.mist, 0);

  for (size_t f = 0; f < a.files.size(); ++f) {
    EXPECT_EQ(a.frames[f].foam, b.frames[f].foam) << f;
    EXPECT_EQ(a.frames[f].splashes, b.frames[f].splashes) << f;
    EXPECT_EQ(a.frames[f].mist, b.frames[f].mist) << f;
    ASSERT_FALSE(a.files[f].empty());
    size_t diff = 0;
    while (diff < std::min(a.files[f].size(), b.files[f].size()) && a.files[f][diff] == b.files[f][diff])
      ++diff;
    EXPECT_TRUE(a.files[f] == b.files[f])
        << "frame " << f + 1 << " first difference at " << diff << " of " << a.files[f].size();
  }
}

TEST(FlipDamBreak, GridChannelsAskedForAtTheStartAreSavedAndTheLiquidKeepsItsColour) {
  CacheTest::TempDir dir;
  RunResult run;
  constexpr int kColourFrames = 3;
  // The run asks for the colour channels 7 .. 9 and exports the liquid, its velocity and its colour.
  runDamBreak(1, dir.path, run, 0.0f, kColourFrames, false, 0x380);
  if (HasFatalFailure()) return;
  ASSERT_EQ(run.frames.size(), size_t(kColourFrames));
  // Frame 1 is saved in the first step, with the fill, before the host colours the liquid.
  for (size_t f = 1; f < run.frames.size(); ++f) EXPECT_TRUE(run.frames[f].painted) << "frame " << f + 1;

  const std::string pattern = dir.path + "/dam_####.ekv";
  for (int f = 1; f <= kColourFrames; ++f) {
    KestrixFrameData file;
    const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), f).c_str();
    ASSERT_EQ(file.loadFromFile(path.c_str(), "", 0.0, true, false), 0) << path;
    for (int channel : {1, 4, 5, 6, 7, 8, 9}) {
      EXPECT_TRUE(file.channelMask & (1u << channel)) << "frame " << f << " channel " << channel;
      GridChannelProxy<float>* h = file.getGridChannel(channel);
      ASSERT_NE(h, nullptr) << "frame " << f << " channel " << channel;
      EXPECT_TRUE(h->allocated) << "frame " << f << " channel " << channel;
    }
    // A cell deep in the column holds the colour.
    if (f == 1) continue;
    for (int k = 0; k < 3; ++k) {
      GridChannelProxy<float>* h = file.getGridChannel(7 + k);
      EXPECT_NEAR(h->getValueAt(6, 20, 4), kPaint[k], 1e-5f) << "frame " << f << " channel " << 7 + k;
    }
  }
}

}  // namespace

namespace {

// FNV-1a over every saved frame's bytes (timings and program text cleared), frame after frame.
uint64_t framesDigest(const std::vector<std::vector<char>>& files) {
  uint64_t h = 1469598103934665603ull;
  for (const std::vector<char>& file : files) {
    for (char c : file) h = (h ^ uint8_t(c)) * 1099511628211ull;
    h = (h ^ uint64_t(file.size())) * 1099511628211ull;
  }
  return h;
}

// Pins the bytes of the current solver so speed work cannot change results: the digests were taken from the
// frames this solver saved before its particle passes were made faster, and hold for one and eight threads.
TEST(FlipDamBreak, SavedFramesKeepTheirBytesOnOneAndEightThreads) {
  struct Case {
    float viscosity;
    int frames;
    bool secondary;
    uint64_t digest;
  };
  const Case cases[] = {
      {0.0f, 20, false, 0x60da5a55f61f4446ull},
      {0.05f, 10, true, 0x9c09e2bc6621a61ull},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 8}) {
      CacheTest::TempDir dir;
      RunResult run;
      runDamBreak(threads, dir.path, run, c.viscosity, c.frames, c.secondary);
      if (HasFatalFailure()) return;
      ASSERT_EQ(run.files.size(), size_t(c.frames));
      // The program text, with the build date in it, is left out of the digest.
      const std::string program = "* Tavix Kestrix";
      for (const std::vector<char>& file : run.files)
        ASSERT_EQ(std::search(file.begin(), file.end(), program.begin(), program.end()), file.end());
      EXPECT_EQ(framesDigest(run.files), c.digest)
          << std::hex << "0x" << framesDigest(run.files) << " secondary " << c.secondary << " threads " << threads;
    }
  }
}

}  // namespace
