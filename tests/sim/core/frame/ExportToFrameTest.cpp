// The export of a solver core into a frame record: grid channels (compressed and expanded), the frame's
// header values, and the particle systems (new records, spatial sorting, update mode).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/frame/FramePartSysExport.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/IKyxCache.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/frame/ParticleExportSimMT.h"
#include "sim/core/compress/SGCompressor.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/core/TestParticles.h"
#include "sim/core/TestSolver.h"

namespace {

// A core whose grid holds the channels of `held`: voxel i of channel c has the value c * 1000 + i. The speed
// range is asked for without a handle.
class ExportSolver : public CoreTest::TestSolver {
 public:
  // The default grid has 120 voxels, fewer than the step of 1000 between channels, so a value
  // names both its channel and its voxel: 4119 can only be channel 4, voxel 119. Keep test grids
  // below 1000 voxels or the ranges overlap.
  explicit ExportSolver(Vec3i gridSize = {6, 5, 4}) : TestSolver(nullptr, gridSize) {}

  bool getGridChannelFromCore(int channel, GridChannelProxy<float>* out, float* min, float* max) override {
    // Recorded before any refusal, so the list also counts range-only requests and requests for
    // channels that are not held.
    asked.push_back(channel);
    // A null handle means that only the range is wanted. This path ignores `held`, which is how
    // the speed can report a range while its voxels are refused.
    if (out == nullptr) {
      if (channel != GridChannels::ChSpeed) return false;
      *min = 0.5f;
      *max = 7.25f;
      return true;
    }
    // Refuses before anything is written, leaving the handle's values and the range as the caller
    // set them.
    if (!(held & GridChannels::mask(channel))) return false;
    float* values = out->getDenseData();
    const int64_t n = out->getVoxelCount();
    for (int64_t i = 0; i < n; ++i) values[i] = float(channel * 1000 + i);
    *min = float(channel * 1000);
    *max = float(channel * 1000 + n - 1);
    return true;
  }

  // The speed is the one channel missing by default; a test that expects it to be stored has to
  // add its bit.
  uint32_t held = 0xFFFFFFFFu & ~GridChannels::mask(GridChannels::ChSpeed);
  std::vector<int> asked;
};

using FakeParticles = CoreTest::TestParticles;

// A frame particle system as the store hooks see it.
class FakeFrameSystem : public IKyxCacheParticleSystem {
 public:
  // The pointer leads into `name` and goes stale once the setName hook assigns a new one.
  const char* getName() override { return name.c_str(); }
  int getCount() override { return count; }
  int getParticleValue(int, int, void*) override { return 0; }
  // Presence of the key is what counts, so a channel stored with zero bytes is still reported as
  // held.
  bool hasChannel(int channel) override { return channels.count(channel) > 0; }
  int getChannelElementSize(int channel) override { return 4 * particleChannelArity(channel); }
  int findParticleById(int64_t) override { return -1; }
  int getChannelDataType(int) override { return 10; }
  int getChannelComponents(int channel) override { return particleChannelArity(channel); }

  // Reads the stored bytes back as floats. The channel must exist, since at() throws otherwise,
  // and its size must be a multiple of four because the copy is sized by the source.
  std::vector<float> floats(int channel) const {
    const std::vector<uint8_t>& bytes = channels.at(channel);
    std::vector<float> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  std::string name;
  int32_t kind = 0;
  int32_t count = 0;
  int64_t counter = 0;
  std::map<int, std::vector<uint8_t>> channels;
  int clears = 0;
  std::map<int, uint32_t> methods;
};

// The cast is unchecked. It holds because the fixture's factory creates nothing but
// FakeFrameSystem, so use this only on frames filled while the fixture is set up, and with an
// index below the system count.
FakeFrameSystem& frameSystem(KestrixFrameData& frame, int index) {
  return *static_cast<FakeFrameSystem*>(frame.getParticleSystem(index));
}

// Replaces the frame's particle system factory and the store hooks, both global state, with fakes
// that record what the export hands over. The former values are saved before the change and put
// back after each test, so a test may itself overwrite the hooks.
class ExportToFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreTest::logMark();
    savedFactory = KestrixFrameData::particleSystemFactory;
    savedHooks = framePartSysExport;
    KestrixFrameData::particleSystemFactory = [](KestrixFrameData&) -> IKyxCacheParticleSystem* {
      return new FakeFrameSystem();
    };
    framePartSysExport.setName = [](IKyxCacheParticleSystem& s, const char* n) {
      static_cast<FakeFrameSystem&>(s).name = n;
    };
    framePartSysExport.setHeader = [](IKyxCacheParticleSystem& s, int32_t kind, int32_t count,
                                      int64_t counter) {
      auto& f = static_cast<FakeFrameSystem&>(s);
      f.kind = kind;
      f.count = count;
      f.counter = counter;
    };
    // Name, kind and counter survive a clear; only the channel data and the particle count go.
    framePartSysExport.clear = [](IKyxCacheParticleSystem& s) {
      auto& f = static_cast<FakeFrameSystem&>(s);
      f.channels.clear();
      f.count = 0;
      ++f.clears;
    };
    // Keeps the source bytes as they arrive and notes the method beside them, so tests compare
    // gathered values without a decoder. assign() replaces earlier content, so a second export
    // into the same system cannot leave old bytes behind.
    framePartSysExport.compressChannel = [](IKyxCacheParticleSystem& s, int channel, uint32_t method, int,
                                            const KYXUtils::KyxArray<uint8_t, int64_t>& source, int) -> bool {
      auto& f = static_cast<FakeFrameSystem&>(s);
      f.channels[channel].assign(source.data, source.data + source.count);
      f.methods[channel] = method;
      return true;
    };
  }
  void TearDown() override {
    KestrixFrameData::particleSystemFactory = savedFactory;
    framePartSysExport = savedHooks;
  }

  // Particle channels are stored raw unless asked otherwise, so that the store sees the gathered values.
  static bool exportFrame(FluidCoreBase& core, KestrixFrameData& frame, int mask, bool update = false,
                          bool expanded = false, int quality = 20,
                          const LmUtils::Transform* transform = nullptr, bool compressParticles = false) {
    // The core takes the opposite flag, raw storage, hence the negation. The last argument selects
    // the axis layout of the grid transform; the header test calls the core directly to pass 1
    // instead of 2.
    return core.exportToFrameData(frame, quality, mask, transform, update, 100000, !compressParticles, expanded,
                                  2);
  }

  // The values of a compressed channel record of the frame.
  static std::vector<float> decodeChannel(KestrixFrameData& frame, int channel, int64_t count) {
    // A record is a run of 32-bit words: the channel number, the payload length in words, then the
    // payload. A length of 50 thus means 200 bytes starting at word 2. A wrong channel number or a
    // decoder error gives an empty vector, which the caller's size check catches.
    const KYXUtils::KyxArray<int32_t, int64_t>& record = frame.compressedChannels[channel];
    // The test values are never negative, so a voxel the decoder did not write stands out as -1.
    std::vector<float> values(size_t(count), -1.0f);
    if (record.count < 2 || record[0] != channel) return {};
    SGCompressor<1> decoder;
    const int result = decoder.decompressParts(reinterpret_cast<const uint8_t*>(record.data + 2),
                                               int64_t(record[1]) * 4, false, values.data(), count);
    return result == 0 ? values : std::vector<float>();
  }

  KestrixFrameData::ParticleSystemFactory savedFactory = nullptr;
  FramePartSysExport savedHooks;
};

TEST_F(ExportToFrame, VelocityMasksDropTheSpeedButKeepItsRange) {
  ExportSolver core;
  KestrixFrameData frame;
  // 0x78 asks for channels 3 to 6. Channel 3 is the speed, which is dropped because the velocity
  // channels 4 to 6 are in the same mask, leaving 0x70.
  ASSERT_TRUE(exportFrame(core, frame, 0x78));
  EXPECT_EQ(frame.channelMask, 0x70u);
  const int64_t n = 6 * 5 * 4;
  for (int c = 0; c < 32; ++c) {
    if (c >= 4 && c <= 6) {
      const std::vector<float> values = decodeChannel(frame, c, n);
      ASSERT_EQ(values.size(), size_t(n)) << c;
      // Compared for equality, not within a tolerance: at the helper's default quality of 20 the
      // round trip has to be exact.
      for (int64_t i = 0; i < n; ++i) ASSERT_EQ(values[size_t(i)], float(c * 1000 + i)) << c << " " << i;
      EXPECT_EQ(frame.channels[c].min, float(c * 1000));
      EXPECT_EQ(frame.channels[c].max, float(c * 1000 + n - 1));
    } else {
      EXPECT_EQ(frame.compressedChannels[c].count, 0) << c;
    }
  }
  EXPECT_EQ(frame.channels[GridChannels::ChSpeed].min, 0.5f);
  EXPECT_EQ(frame.channels[GridChannels::ChSpeed].max, 7.25f);
  EXPECT_FALSE(frame.channels[GridChannels::ChSpeed].allocated);
  // The total is counted in words, not bytes, and includes the two leading words of each record.
  int64_t words = 0;
  for (int c = 4; c <= 6; ++c) words += frame.compressedChannels[c].count;
  EXPECT_EQ(frame.compressedTotal, words);
  // The speed is never asked for as a channel.
  EXPECT_EQ(std::count(core.asked.begin(), core.asked.end(), GridChannels::ChSpeed), 1);
}

TEST_F(ExportToFrame, BackupFramesCarryVelocityAndTheReflectionChannel) {
  // A backup frame gains the velocity bits 0x70 whatever was asked for, so 0x6 becomes 0x76, and
  // 0xE ends up the same because its speed bit 0x8 goes once velocity is present. A non-zero
  // reflection option adds 0x2000, even to an empty mask.
  const struct {
    int mask;
    int reflection;
    uint32_t expected;
  } cases[] = {
      {0x6, 0, 0x76},
      {0xE, 0, 0x76},
      {0xE, 1, 0x2076},
      {0, 2, 0x2070},
  };
  for (const auto& c : cases) {
    ExportSolver core;
    core.flags |= FluidCoreBase::kBackupFrame;
    core.params.reflectionOption = c.reflection;
    KestrixFrameData frame;
    ASSERT_TRUE(exportFrame(core, frame, c.mask));
    EXPECT_EQ(frame.channelMask, c.expected) << c.mask << " " << c.reflection;
  }
  // Without the backup flag a mask without velocity keeps the speed.
  ExportSolver core;
  // Without this bit the speed would be left out as a channel the core lacks, and the test could
  // not tell that from the velocity rule.
  core.held |= GridChannels::mask(GridChannels::ChSpeed);
  KestrixFrameData frame;
  ASSERT_TRUE(exportFrame(core, frame, 0xC));
  EXPECT_EQ(frame.channelMask, 0xCu);
}

TEST_F(ExportToFrame, ChannelsTheCoreLacksAreLeftOutOfTheMask) {
  // Both storage paths must trim the mask alike. 0x476 asks for channels 1, 2, 4, 5, 6 and 10; the
  // core holds 2 and 4 to 6, so 1 and 10 fall out and 0x74 remains.
  for (bool expanded : {false, true}) {
    ExportSolver core;
    core.held = GridChannels::mask(GridChannels::ChSmoke) | GridChannels::kVelocityMask;
    KestrixFrameData frame;
    // Taken before the export so that the search sees only what this export logs.
    const size_t mark = CoreTest::logMark();
    ASSERT_TRUE(exportFrame(core, frame, 0x476, false, expanded));
    EXPECT_EQ(frame.channelMask, 0x74u) << expanded;
    EXPECT_EQ(frame.compressedChannels[GridChannels::ChFuel].count, 0);
    EXPECT_FALSE(frame.channels[GridChannels::ChFuel].allocated);
    EXPECT_FALSE(frame.channels[GridChannels::ChT].allocated);
    if (!expanded) {
      EXPECT_NE(CoreTest::logSince(mark).find("getGridChannelFromCore skip 10\n"), std::string::npos);
    }
  }
}

TEST_F(ExportToFrame, ExpandedChannelsLiveInTheFrameHandles) {
  ExportSolver core({3, 4, 5});
  KestrixFrameData frame;
  ASSERT_TRUE(exportFrame(core, frame, 0x4, false, true));
  const GridChannelProxy<float>& smoke = frame.channels[GridChannels::ChSmoke];
  ASSERT_TRUE(smoke.allocated);
  EXPECT_EQ(smoke.getVoxelCount(), 60);
  // The last of 3 x 4 x 5 = 60 voxels has index 59, so channel 2 ends at 2 * 1000 + 59. Checking
  // the last voxel shows that the whole grid was filled.
  EXPECT_EQ(smoke.getDenseData()[59], 2059.0f);
  EXPECT_EQ(smoke.min, 2000.0f);
  EXPECT_EQ(smoke.max, 2059.0f);
  EXPECT_EQ(memcmp(smoke.transform, frame.gridTransform, sizeof(smoke.transform)), 0);
  for (int c = 0; c < 32; ++c) EXPECT_EQ(frame.compressedChannels[c].count, 0);
}

TEST_F(ExportToFrame, FillsTheFrameHeader) {
  ExportSolver core({10, 8, 6});
  core.params.gridScale = 2.0f;
  core.params.frameDuration = 0.04f;
  core.dt = 0.01f;
  core.stats.stepCount = 17;
  // Growth is listed per side, the three low sides first and then the three high ones: one voxel
  // at low x, one at high x and two at high y. That turns 8 x 6 x 6 into the 10 x 8 x 6 grid
  // above.
  core.expansion[0] = 1;
  core.expansion[3] = 1;
  core.expansion[4] = 2;
  core.transforms[1].offset = {1, 2, 3};
  // Set from the start although the flag that lets it through comes later, so the first export
  // proves that it is held back.
  core.gridMotion[0][5] = 9.0f;
  KestrixFrameData frame;
  ASSERT_TRUE(exportFrame(core, frame, 0));
  EXPECT_EQ(std::string(frame.versionText.c_str()).rfind("* Tavix Kestrix ", 0), 0u);
  EXPECT_EQ(frame.frameDuration, 0.04f);
  EXPECT_EQ(frame.dt, 0.01f);
  EXPECT_EQ(memcmp(frame.stats, &core.stats, sizeof(frame.stats)), 0);
  EXPECT_EQ(memcmp(frame.placementTransform, &core.transforms[1], sizeof(frame.placementTransform)), 0);
  // Grid motion only with external wind.
  EXPECT_EQ(frame.gridMotion[0][5], 0.0f);
  const int32_t box[6] = {0, 0, 0, 10, 8, 6};
  EXPECT_EQ(memcmp(frame.gridBox, box, sizeof(box)), 0);
  // Extents before the growth: 8 x 6 x 6, centred in x and y, then shifted by the low growth.
  const float expected[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 5, 3, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(frame.gridTransform[i], expected[i]) << i;
  // Each ratio is the growth of one side over the extent before the growth, so high y gives 2 / 6
  // and not 2 / 8.
  const float ratios[6] = {1.0f / 8, 0, 0, 1.0f / 8, 2.0f / 6, 0};
  for (int j = 0; j < 6; ++j) EXPECT_FLOAT_EQ(frame.expansionRatios[j], ratios[j]) << j;

  core.flags |= FluidCoreBase::kExternalWind;
  KestrixFrameData yUp;
  ASSERT_TRUE(core.exportToFrameData(yUp, 14, 0, nullptr, false, 100000, false, false, 1));
  EXPECT_EQ(yUp.gridMotion[0][5], 9.0f);
  // Only the second and third axes change: (0, 2, 0) becomes (0, 0, 2) and (0, 0, 2) becomes (0,
  // -2, 0). The offset stays as it was.
  const float swapped[12] = {2, 0, 0, 0, 0, 2, 0, -2, 0, 5, 3, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(yUp.gridTransform[i], swapped[i]) << i;

  // A transform passed in is taken over unchanged, with no scale, centring or growth shift
  // applied. Twelve different numbers make a swapped element show.
  LmUtils::Transform given = {{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}, {10, 11, 12}};
  KestrixFrameData placed;
  ASSERT_TRUE(exportFrame(core, placed, 0, false, false, 14, &given));
  EXPECT_EQ(memcmp(placed.gridTransform, &given, sizeof(given)), 0);
}

TEST_F(ExportToFrame, AStopRequestEndsTheGridPartWithSuccess) {
  ExportSolver core;
  FakeParticles foam("Foam", SimParticleSystemBase::kFoam);
  foam.fill({{1, 2, 3}});
  core.particleSystems.append(&foam);
  // Raised before the export begins, so no channel and no particle system gets written, yet the
  // call returns true. A true result therefore does not prove that the frame is complete.
  core.stopFlag.store(1);
  KestrixFrameData frame;
  EXPECT_TRUE(exportFrame(core, frame, 0x76));
  for (int c = 0; c < 32; ++c) EXPECT_EQ(frame.compressedChannels[c].count, 0);
  EXPECT_EQ(frame.getParticleSystemCount(), 0);
  EXPECT_TRUE(exportFrame(core, frame, 0x76, false, true));
  EXPECT_FALSE(frame.channels[GridChannels::ChT].allocated);
  EXPECT_EQ(frame.getParticleSystemCount(), 0);
}

TEST_F(ExportToFrame, CopiesParticleSystemsChannelByChannel) {
  ExportSolver core;
  core.threadCount = 4;
  core.flags |= FluidCoreBase::kBackupFrame;
  FakeParticles foam("Foam", SimParticleSystemBase::kFoam);
  std::vector<LmUtils::Vector> positions;
  // 1001 is a multiple of neither the four threads nor the 32-particle blocks, so uneven shares
  // and a partly filled last block are both exercised.
  for (int i = 0; i < 1001; ++i)
    positions.push_back({float(i % 17) - 3.0f, float(i % 5) * 0.5f, float(i) * 0.01f});
  foam.fill(positions);
  // Each particle has two id words, stored next to each other: the first counts from 1, the second
  // is the same for all particles.
  std::vector<uint32_t>& ids = foam.data[10];
  for (int i = 0; i < 1001; ++i) {
    ids.push_back(uint32_t(i + 1));
    ids.push_back(0x10000u);
  }
  foam.holdsFuel = true;
  foam.channelMask = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 10);
  // Bit 0 of the export mask is set for every exported system; it does not sort.
  foam.exportMask = 1;
  foam.nextId.store(1001);
  FakeParticles empty("Empty", SimParticleSystemBase::kSplashes);
  empty.data[0];
  empty.flags = SimParticleSystemBase::kSortBeforeExport;
  core.particleSystems.append(&foam);
  core.particleSystems.append(&empty);

  KestrixFrameData frame;
  ASSERT_TRUE(exportFrame(core, frame, 0));
  ASSERT_EQ(frame.getParticleSystemCount(), 2);
  FakeFrameSystem& f = frameSystem(frame, 0);
  EXPECT_EQ(f.name, "Foam");
  EXPECT_EQ(f.kind, SimParticleSystemBase::kFoam);
  EXPECT_EQ(f.count, 1001);
  EXPECT_EQ(f.counter, 1001);
  EXPECT_TRUE(foam.askedForRestart);
  EXPECT_EQ(foam.reorders, 0);
  // Channels 1 and 5 are asked for but not held; 7 has no words to store.
  EXPECT_EQ((std::set<int>{0, 3, 10}), [&] {
    std::set<int> s;
    for (auto& [c, bytes] : f.channels) s.insert(c);
    return s;
  }());
  const std::vector<float> stored = f.floats(0);
  ASSERT_EQ(stored.size(), 3003u);
  EXPECT_EQ(memcmp(stored.data(), positions.data(), stored.size() * 4), 0);
  EXPECT_EQ(f.channels[3].size(), 1001u * 4);
  for (auto& [c, method] : f.methods) EXPECT_EQ(method, 0u) << c;
  ASSERT_EQ(f.channels[10].size(), 1001u * 8);
  EXPECT_EQ(memcmp(f.channels[10].data(), ids.data(), 1001 * 8), 0);
  // These follow from the position formula: x runs from 0 - 3 to 16 - 3, y from 0 to 4 * 0.5, and
  // z from 0 to 1000 * 0.01.
  const float bounds[6] = {-3.0f, 0.0f, 0.0f, 13.0f, 2.0f, 10.0f};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(frame.particleBounds[k], bounds[k]) << k;

  // Named and counted, but no data and no sort.
  FakeFrameSystem& e = frameSystem(frame, 1);
  EXPECT_EQ(e.name, "Empty");
  EXPECT_EQ(e.kind, SimParticleSystemBase::kSplashes);
  EXPECT_EQ(e.count, 0);
  EXPECT_TRUE(e.channels.empty());
  EXPECT_EQ(empty.reorders, 0);

  // Compressed: the method by channel; the ids go to the store as bit planes of whole 32-particle blocks.
  KestrixFrameData compressed;
  ASSERT_TRUE(exportFrame(core, compressed, 0, false, false, 14, nullptr, true));
  FakeFrameSystem& c = frameSystem(compressed, 0);
  EXPECT_EQ(c.methods, (std::map<int, uint32_t>{{0, 3}, {3, 2}, {10, 6}}));
  // Positions reach the store as the same bytes in both modes; only the method passed along
  // differs. The ids are rearranged before they get there.
  EXPECT_EQ(c.channels[0], f.channels[0]);
  // 1001 particles round up to 32 blocks of 32, each particle with two four-byte words: 8192 bytes
  // instead of the 8008 of the raw form.
  EXPECT_EQ(c.channels[10].size(), 32u * 32 * 2 * 4);
}

TEST_F(ExportToFrame, SortsParticlesSpatiallyWhenAsked) {
  ExportSolver core;
  core.threadCount = 3;
  FakeParticles liquid("Liquid", SimParticleSystemBase::kLiquid);
  // Two far-apart clusters, interleaved in the system's order.
  std::vector<LmUtils::Vector> positions;
  // The side alternates with every particle, so in the original order the sign of x changes 3999
  // times.
  for (int i = 0; i < 4000; ++i) {
    const float side = (i % 2) ? 100.0f : -100.0f;
    positions.push_back({side + float(i % 7) * 0.1f, float(i % 11) * 0.1f, float(i % 13) * 0.1f});
  }
  liquid.fill(positions);
  liquid.channelMask = 0x9;
  liquid.flags = SimParticleSystemBase::kSortBeforeExport;
  core.particleSystems.append(&liquid);

  KestrixFrameData frame;
  ASSERT_TRUE(exportFrame(core, frame, 0));
  EXPECT_EQ(liquid.reorders, 1);
  FakeFrameSystem& f = frameSystem(frame, 0);
  const std::vector<float> stored = f.floats(0);
  const std::vector<uint8_t>& tags = f.channels[3];
  ASSERT_EQ(stored.size(), 12000u);
  ASSERT_EQ(tags.size(), 16000u);
  // The stored order is a permutation, each position stored with its own particle's tag.
  std::vector<bool> seen(4000, false);
  int sideChanges = 0;
  // 4000 tags, each below 4000 and none seen twice, can only be a permutation. Looking up the
  // position by tag then shows that both channels were reordered in the same way.
  for (int j = 0; j < 4000; ++j) {
    uint32_t tag;
    memcpy(&tag, tags.data() + 4 * j, 4);
    ASSERT_LT(tag, 4000u);
    EXPECT_FALSE(seen[tag]);
    seen[tag] = true;
    EXPECT_EQ(stored[size_t(j) * 3], positions[tag].x);
    if (j > 0 && (stored[size_t(j) * 3] > 0) != (stored[size_t(j - 1) * 3] > 0)) ++sideChanges;
  }
  // Each cluster is stored in one piece.
  EXPECT_EQ(sideChanges, 1);
}

TEST_F(ExportToFrame, UpdateModeMatchesSystemsByName) {
  ExportSolver core;
  FakeParticles b("B", SimParticleSystemBase::kFoam), c("C", SimParticleSystemBase::kSplashes);
  b.fill({{1, 1, 1}, {2, 2, 2}});
  c.fill({{5, 5, 5}});
  b.channelMask = c.channelMask = 0x1;
  core.particleSystems.append(&b);
  core.particleSystems.append(&c);

  KestrixFrameData frame;
  frame.setParticleSystemCount(2);
  // The references stay usable across the export only because update mode reuses the records; the
  // address checks below verify this.
  FakeFrameSystem& slotA = frameSystem(frame, 0);
  FakeFrameSystem& slotB = frameSystem(frame, 1);
  slotA.name = "A";
  slotA.count = 9;
  // Stale data of the old size, 9 particles * 12 bytes = 108. If the export left any of it behind,
  // the float comparison would fail on the length.
  slotA.channels[0].assign(36 * 3, 1);
  slotB.name = "b";
  slotB.count = 7;
  slotB.channels[0].assign(28 * 3, 1);

  ASSERT_TRUE(exportFrame(core, frame, 0, true));
  ASSERT_EQ(frame.getParticleSystemCount(), 2);
  // C matches no name in the frame, so it takes over the record of A, which no system claimed. The
  // frame's order is then C, B although the core lists B, C.
  EXPECT_EQ(&frameSystem(frame, 0), &slotA);
  EXPECT_EQ(slotA.name, "C");
  EXPECT_EQ(slotA.count, 1);
  EXPECT_EQ(slotA.floats(0), (std::vector<float>{5, 5, 5}));
  // B refreshed in place (names match without regard to case).
  EXPECT_EQ(&frameSystem(frame, 1), &slotB);
  EXPECT_EQ(slotB.name, "B");
  EXPECT_EQ(slotB.count, 2);
  EXPECT_EQ(slotB.floats(0), (std::vector<float>{1, 1, 1, 2, 2, 2}));

  // A system that is not resimulated keeps what the frame holds.
  b.resimulated = false;
  // A marker of four bytes, which no export of two positions (24 bytes) could produce. Finding it
  // afterwards shows that the record was not touched.
  slotB.channels[0].assign(4, 9);
  ASSERT_TRUE(exportFrame(core, frame, 0, true));
  EXPECT_EQ(slotB.channels[0].size(), 4u);
}

TEST_F(ExportToFrame, UpdateModeAddsAndRemovesSystems) {
  ExportSolver core;
  FakeParticles b("B", 0), c("C", 0), d("D", 0);
  for (FakeParticles* s : {&b, &c, &d}) {
    s->fill({{1, 2, 3}});
    s->channelMask = 1;
  }
  core.particleSystems.append(&b);
  core.particleSystems.append(&c);
  core.particleSystems.append(&d);
  KestrixFrameData grown;
  grown.setParticleSystemCount(1);
  frameSystem(grown, 0).name = "A";
  // No name matches here, so B takes over the only record and two more are added for C and D.
  ASSERT_TRUE(exportFrame(core, grown, 0, true));
  ASSERT_EQ(grown.getParticleSystemCount(), 3);
  EXPECT_EQ(frameSystem(grown, 0).name, "B");
  EXPECT_EQ(frameSystem(grown, 1).name, "C");
  EXPECT_EQ(frameSystem(grown, 2).name, "D");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frameSystem(grown, i).count, 1);

  // Leaves only B in the core. The frame below holds it between two unclaimed records, so both X
  // and Y have to go and B moves from index 1 to 0.
  core.particleSystems.setSize(1);
  KestrixFrameData shrunk;
  shrunk.setParticleSystemCount(3);
  frameSystem(shrunk, 0).name = "X";
  frameSystem(shrunk, 1).name = "B";
  frameSystem(shrunk, 2).name = "Y";
  ASSERT_TRUE(exportFrame(core, shrunk, 0, true));
  ASSERT_EQ(shrunk.getParticleSystemCount(), 1);
  EXPECT_EQ(frameSystem(shrunk, 0).name, "B");
}

TEST_F(ExportToFrame, ParticlesNeedTheFrameStore) {
  // Empties the hooks that SetUp installed; TearDown restores the saved ones.
  framePartSysExport = FramePartSysExport();
  ExportSolver core;
  FakeParticles foam("Foam", 0);
  core.particleSystems.append(&foam);
  KestrixFrameData frame;
  const size_t mark = CoreTest::logMark();
  // The system was never filled, so its mere presence is enough to make the export fail without a
  // store.
  EXPECT_FALSE(exportFrame(core, frame, 0));
  EXPECT_NE(CoreTest::logSince(mark).find("cannot be written"), std::string::npos);
  // Without particle systems nothing is needed.
  core.particleSystems.setSize(0);
  EXPECT_TRUE(exportFrame(core, frame, 0));
}

TEST(ParticleExportJob, ChannelArityAndNames) {
  // Values per particle for channels 0 to 17. Three marks a vector such as the positions in
  // channel 0, two the id pair in channel 10, and zero a channel with nothing to store, as with 7.
  // Numbers outside the table count as one value.
  const int expected[18] = {3, 3, 1, 1, 3, 1, 3, 0, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1};
  for (int c = 0; c < 18; ++c) EXPECT_EQ(particleChannelArity(c), expected[c]) << c;
  EXPECT_EQ(particleChannelArity(18), 1);
  EXPECT_EQ(particleChannelArity(-1), 1);
  ParticleExportSimMT job;
  EXPECT_STREQ(job.getName(), "ParticleExportSimMT");
  // The qualified call bypasses any override, so the base class's own name is checked on the
  // derived object.
  EXPECT_STREQ(job.ParticleExportBaseMT::getName(), "ParticleExportBaseMT");
}

}  // namespace
