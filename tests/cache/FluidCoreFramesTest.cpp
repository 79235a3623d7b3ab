// The core's output channel mask, its refusals of unusable output paths, the restore of particle systems and
// the grid matching of a resimulation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "sim/core/frame/FluidCoreFrames.h"
#include "sim/core/frame/FrameFileServices.h"
#include "sim/core/solver/ResimSettings.h"
#include "sim/core/TestParticles.h"
#include "sim/core/TestSolver.h"

namespace {

// Records the messages shown and answers every box with a fixed button.
class MessageSynchronizer : public CoreTest::TestSynchronizer {
 public:
  int reportMessage(const char* text, int flags, const char*, const char*, int*) override {
    messages.push_back(text);
    messageFlags.push_back(flags);
    return answer;
  }
  std::vector<std::string> messages;
  std::vector<int> messageFlags;
  int answer = 0;
};

// A solver that records moveGrid and voxel writes and keeps one particle system.
class RecordingSolver : public CoreTest::TestSolver {
 public:
  using TestSolver::TestSolver;
  // Keeps only the latest call's six values; an empty list means that the grid was never moved.
  void moveGrid(const int32_t* changes) override { moves.assign(changes, changes + 6); }
  void setVoxelChannel(int64_t, int channel, const void*) override { channelsWritten |= 1u << channel; }
  // Claims every channel, so the solver's own mask holds nothing back and channelsWritten depends
  // on what the frame offers.
  uint32_t getGridChannelMask() override { return 0xFFFFFFFFu; }
  // The pointer refers to a member, so the solver keeps ownership and callers must not delete it.
  SimParticleSystemBase* getParticleSystem(const char* name, bool) override {
    return std::string(name) == "Liquid" ? &liquid : nullptr;
  }

  std::vector<int32_t> moves;
  uint32_t channelsWritten = 0;
  CoreTest::TestParticles liquid{"Liquid", SimParticleSystemBase::kLiquid};
};

TEST(FluidCoreFrames, OutputChannelMaskFollowsTheSwitches) {
  // Starts each case from fresh switches with output kind 1 and applies a single change, so no
  // case can affect another.
  auto with = [](auto change) {
    OutputChannelSwitches s;
    s.outputKind = 1;
    change(s);
    return buildOutputChannelMask(s);
  };
  // The masks are easier to check as bits: 0x8 is channel 3, 0x70 is 4 to 6, 0x380 is 7 to 9,
  // 0x40000 is 18, 0x384000 is 14 and 19 to 21, and 0x3C38000 is 15 to 17 and 22 to 25.
  const struct {
    const char* what;
    int32_t mask;
    int32_t expected;
  } cases[] = {
      {"nothing", with([](auto&) {}), 0},
      {"speed only", with([](auto& s) { s.keepVelocity = true; }), 0x8},
      {"vector wins over speed", with([](auto& s) { s.keepVelocity = s.keepVelocityVector = true; }), 0x70},
      {"backup frame", with([](auto& s) { s.backupFrame = true; }), int32_t(0x80000070)},
      {"smoke of fire", with([](auto& s) { s.keepSmoke = true; }), 0x4},
      {"no smoke in a liquid", with([](auto& s) { s.keepSmoke = s.liquid = true; }), 0},
      {"zmr in a liquid", with([](auto& s) {
         // In a liquid keepSmoke alone gives nothing, but zmr still brings in channel 2.
         s.liquid = true;
         s.zmr = 1;
       }),
       0x4},
      {"packed colour", with([](auto& s) { s.keepColour = s.exportColourAsInt = true; }), 0x40000},
      {"colour at quality 20", with([](auto& s) {
         // At this quality the single packed channel 18 gives way to the three channels 7 to 9.
         s.keepColour = s.exportColourAsInt = true;
         s.storageQuality = 20;
       }),
       0x380},
      {"no packed colour in OpenVDB", with([](auto& s) {
         s.keepColour = s.exportColourAsInt = true;
         s.outputKind = 4;
       }),
       0x380},
      {"no packed colour cacheless",
       with([](auto& s) { s.keepColour = s.exportColourAsInt = s.cacheless = true; }), 0x380},
      {"wavelets of fire", with([](auto& s) { s.keepWavelet = true; }), 0x384000},
      {"wavelets, resim mode 3", with([](auto& s) {
         // Mode 3 drops channel 14 from the wavelet set and keeps 19 to 21.
         s.keepWavelet = s.resimulating = true;
         s.resimTempChannels = 3;
       }),
       0x380000},
      {"resim mode 0", with([](auto& s) {
         // Mode 0 drops the wavelets and the velocity vector. With the vector gone, the speed
         // channel it would have replaced comes through.
         s.keepWavelet = s.keepVelocityVector = s.keepVelocity = s.resimulating = true;
         s.resimTempChannels = 0;
       }),
       0x8},
      {"resim mode 2 keeps the vector", with([](auto& s) {
         s.keepWavelet = s.keepVelocityVector = s.resimulating = true;
         s.resimTempChannels = 2;
       }),
       0x70},
      {"liquid viscosity, texture, origin",
       with([](auto& s) { s.liquid = s.keepViscosity = s.keepTexUVW = s.keepAdvectionOrigin = true; }),
       0x3C38000},
      {"fuel and temperature", with([](auto& s) { s.keepFuel = s.keepTemperature = true; }), 0x402},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mask, c.expected) << c.what;
}

TEST(FluidCoreFrames, UnusableOutputPathsAreRefusedBeforeAnyExport) {
  installCoreFrameServices();
  CacheTest::TempDir dir;
  MessageSynchronizer sync;
  auto* core = sync.createSolver(1, nullptr);
  // Refused are an empty path, an .f3d path of kind 2 and a path without a frame number. Each must
  // return 12 and show exactly one message.
  const struct {
    std::string path;
    int kind;
    int expected;
  } cases[] = {
      {"", 1, 12},
      {dir.file("sim_####.f3d"), 2, 12},
      {dir.file("sim.ekv"), 1, 12},
      {dir.file("sim_####.ekv"), 1, 0},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the count below belongs to this path alone.
    sync.messages.clear();
    core->outputPath = c.path.c_str();
    core->outputPathKind = c.kind;
    // Even with no channels to export, the usable path must still produce a file.
    core->exportChannelMask = 0;
    core->frameNumber = 3;
    EXPECT_EQ(core->saveFrame(false), c.expected) << c.path;
    EXPECT_EQ(sync.messages.size(), c.expected == 0 ? 0u : 1u) << c.path;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("sim_0003.ekv")));
}

TEST(FluidCoreFrames, SlowDownAcceptsPlaybackSpeedsFromZeroToOne) {
  installCoreFrameServices();
  MessageSynchronizer sync;
  auto* core = sync.createSolver(1, nullptr);
  ResimSettings settings;
  settings.resimGrid = settings.resimulating = settings.timeBend = true;
  settings.timeBendMethod = 1;
  KestrixFrame* holder = frameFileServices.createHolder();
  const struct {
    float speed;
    int expected;
  } cases[] = {{1.0f, 0}, {0.5f, 0}, {0.0f, 0}, {1.01f, 2}, {-0.01f, 2}};
  // Both ends of the range are accepted; values just outside it return 2 and show one message.
  for (const auto& c : cases) {
    // An accepted load scales the duration in place, 0.04 to 0.02 at speed 0.5, so it has to be
    // reset. Otherwise the speed 0 case would leave 0 for those after it.
    core->params.frameDuration = 0.04f;
    sync.messages.clear();
    EXPECT_EQ(core->loadResimFrame(0, 160, "", "", nullptr, settings, nullptr, c.speed, *holder), c.expected)
        << c.speed;
    EXPECT_EQ(sync.messages.size(), c.expected == 2 ? 1u : 0u);
    if (c.expected == 0) {
      EXPECT_FLOAT_EQ(core->params.frameDuration, 0.04f * c.speed);
    }
  }
  // The holder came from these services and goes back through them. The loop uses EXPECT, so a
  // failed case still gets here.
  frameFileServices.deleteHolder(holder);
}

TEST(FluidCoreFrames, RestoreNumbersParticlesWithoutIdsAndNeverLoadsTheSpeed) {
  installCoreFrameServices();
  MessageSynchronizer sync;
  // The synchronizer gives up its present solver before the recording one is attached in its
  // place.
  sync.releaseSolver();
  auto* core = new RecordingSolver(&sync, Vec3i{4, 4, 4});
  sync.attachSolver(core, 1);
  // packedCopy carries over the grid records but no particle systems, so the liquid is added by
  // hand below.
  auto frame = CacheTest::packedCopy(*CacheTest::makeFrame(4, 4, 4, {2, 4, 5, 6}, 0));
  frame->setParticleSystemCount(1);
  KestrixFramePartSys* liquid = getFramePartSys(*frame, 0);
  liquid->name = "Liquid";
  liquid->count = 3;
  liquid->kind = 0x40000;
  // Deliberately different from the particle count: without an id channel the ids are numbered
  // afresh, and nextId must end at 3, not 99.
  liquid->counter = 99;
  std::vector<float> positions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(liquid->setChannelData(0, positions.data(), -1));
  // Only positions are present; bit 10, the ids, is left out on purpose.
  liquid->channelMask = 1;

  core->loadFromFrameData(*frame);
  // Exactly the frame's channels 2, 4, 5 and 6, although the solver claims to have all of them.
  EXPECT_EQ(core->channelsWritten, 0x74u);
  EXPECT_EQ(core->liquid.getCount(), 3);
  EXPECT_EQ(core->liquid.nextId.load(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    uint64_t id = 0;
    ASSERT_EQ(core->liquid.getChannelValue(i, SimParticleSystemBase::ChID, &id), 1);
    EXPECT_EQ(id, i + 1);
  }
}

TEST(FluidCoreFrames, MatchingTheGridMovesItOnlyWhenSizeOrPlaceDiffer) {
  MessageSynchronizer sync;
  sync.releaseSolver();
  auto* core = new RecordingSolver(&sync, Vec3i{8, 8, 8});
  sync.attachSolver(core, 1);
  // Nine values for the identity axes, then three for the position.
  float transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const int32_t same[3] = {8, 8, 8};
  // Same size, same place and a scale of 1, so no move may be asked for.
  core->matchGridToFrame(same, transform, 1.0f);
  EXPECT_TRUE(core->moves.empty());
  const int32_t half[3] = {4, 5, 8};
  transform[9] = 2.0f;
  core->matchGridToFrame(half, transform, 2.0f);
  // At scale 2 the 4 x 5 x 8 frame needs 8 x 10 x 16 cells. Entries i and i + 3 add up to the
  // change of axis i from 8 cells: 4 - 4 = 0, 0 + 2 = 2 and 0 + 8 = 8. The x pair is a pure shift
  // by 4, the position 2.0 times the scale.
  EXPECT_EQ(core->moves, std::vector<int32_t>({4, 0, 0, -4, 2, 8}));
}

}  // namespace
