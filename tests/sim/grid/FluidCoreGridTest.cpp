// The grid solver object: initialisation with preallocation, channel access, memory estimate and particle
// system lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "kyxutils/KyxAlloc.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"
#include "platform/win32/TestHooks.h"
#include "sim/core/CoreTestSupport.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/Foam.h"
#include "sim/grid/GridTestSupport.h"
#include "sim/grid/MTInitCells.h"
#include "sim/grid/Splashes.h"

namespace {

using GridTest::Harness;

// Drives a FluidCoreGrid through a Harness: parameters and flags are set first, initCore then
// sizes and fills the grid, and the tests read cells, flags, log text and particle systems back.
// Cell values mostly go through read(), whose odd start value of -12345 shows up when a channel
// query writes nothing. Memory tests swap in a fake memory status or an allocation hook, both
// global to the process, so they are withdrawn before the results are checked. Log checks take a
// mark before the work and search only the text added after it.
float read(FluidCoreGrid& s, int64_t index, int channel) {
  float v = -12345.0f;
  s.getVoxelChannel(index, channel, &v);
  return v;
}

// Runs once as smoke and once as liquid. The requested mask 0x4006 is kept as it is, while
// getGridChannelMask also reports bits 3 to 6, the speed and velocity that come from the voxel
// records: 0x4006 | 0x78 = 0x407E.
TEST(FluidCoreGridInit, NewCellsHoldAmbientTemperatureOrNoLiquid) {
  for (bool liquid : {false, true}) {
    Harness h(4);
    h.solver->params.liquid = liquid ? 1 : 0;
    ASSERT_TRUE(h.solver->initCore(10, 10, 10, 0x4006));
    FluidCoreGrid& s = *h.solver;
    EXPECT_EQ(s.getVoxelCount(), 1000);
    EXPECT_EQ(s.allocatedVoxels, 1000);
    EXPECT_EQ(s.channelMask, 0x4006u);
    EXPECT_EQ(s.getGridChannelMask(), 0x407Eu);
    for (int64_t i = 0; i < 1000; ++i) {
      ASSERT_FLOAT_EQ(read(s, i, 1), liquid ? 0.0f : 300.0f) << i;
      ASSERT_EQ(read(s, i, 2), 0.0f);
      // A fresh cell does not hold an exact zero here but a tiny offset that repeats every 16
      // cells, from -7.5e-18 at index 0 to +7.5e-18 at index 15. The comparison is exact, so a
      // change to the pattern or to its evaluation in float fails.
      ASSERT_EQ(read(s, i, 12), (float(i & 15) - 7.5f) * 1e-18f);
      ASSERT_EQ(read(s, i, 13), 0.0f);
      const BaseVoxel& v = s.voxelGrid.voxels.data[i];
      ASSERT_EQ(v.vx, 0.0f);
      // The initial flags plus the face marks of the cells on the grid's faces.
      const Vec3i c = s.getVoxelCoords(i);
      uint32_t faces = 0;
      const int xyz[3] = {c.x, c.y, c.z};
      // Bits 16 to 18 mark the low x, y and z faces and bits 19 to 21 the high ones. Cell (0, 9,
      // 5) gets bits 16 and 20, so its flags are 0xFC00 | 0x110000 = 0x11FC00.
      for (int a = 0; a < 3; ++a) {
        if (xyz[a] == 0) faces |= 1u << (16 + a);
        if (xyz[a] == 9) faces |= 1u << (19 + a);
      }
      // Bit 22 (0x400000) is set only in cells that touch no face, so the two forms exclude each
      // other.
      const uint32_t expected = faces ? (0xFC00u | faces) : 0x40FC00u;
      ASSERT_EQ(v.flags, expected) << i;
    }
  }
}

TEST(FluidCoreGridInit, CoordinateChannelsHoldTheRelativePosition) {
  Harness h(3);
  h.solver->flags |= FluidCoreBase::kKeepWavelet;
  const uint32_t mask = 0x3838000u | 0x380000u;  // 15-17, 19-21, 23-25
  // Three different side lengths make a swapped axis visible.
  ASSERT_TRUE(h.solver->initCore(7, 5, 3, mask));
  FluidCoreGrid& s = *h.solver;
  EXPECT_TRUE(s.flags & FluidCoreBase::kKeepWavelet);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    // The position is divided by the cell count, not by the count minus one, so it starts at 0 and
    // stays below 1: the last x column holds 6/7.
    const float u[3] = {float(c.x) / 7.0f, float(c.y) / 5.0f, float(c.z) / 3.0f};
    for (int first : {15, 19, 23}) {
      for (int a = 0; a < 3; ++a) ASSERT_EQ(read(s, i, first + a), u[a]) << i << " " << first + a;
    }
  }
  EXPECT_EQ(s.waveletAux[0].count, s.allocatedVoxels);
}

// A missing channel set is not fatal: initCore still succeeds, but it logs an error, clears the
// flag and leaves the wavelet buffer empty, so later code can rely on the flag alone.
TEST(FluidCoreGridInit, KeepWaveletWithoutUvwChannelsIsSwitchedOff) {
  const size_t mark = CoreTest::logMark();
  Harness h(1);
  h.solver->flags |= FluidCoreBase::kKeepWavelet;
  ASSERT_TRUE(h.solver->initCore(4, 4, 4, 0x6));
  EXPECT_FALSE(h.solver->flags & FluidCoreBase::kKeepWavelet);
  EXPECT_EQ(h.solver->waveletAux[0].count, 0);
  EXPECT_NE(CoreTest::logSince(mark).find("[ERROR] Wavelet requested without providing UVW channel!"),
            std::string::npos);
}

// The refusal also raises stopFlag, and the first size must survive: x is still 4, not the 5 of
// the second call.
TEST(FluidCoreGridInit, SecondInitWithoutPreallocationIsRefused) {
  const size_t mark = CoreTest::logMark();
  Harness h(1);
  ASSERT_TRUE(h.solver->initCore(4, 4, 4, 0x6));
  EXPECT_FALSE(h.solver->initCore(5, 4, 4, 0x6));
  EXPECT_NE(h.solver->stopFlag.load(), 0);
  EXPECT_EQ(h.solver->getGridSize().x, 4);
  EXPECT_NE(CoreTest::logSince(mark).find("Trying to set voxel size of grid that is already allocated"),
            std::string::npos);
}

// The figures follow from 44 bytes for a cell without channels plus 8 for each channel bit: two
// channels give 60, three give 68. Bit 14 adds the 12 of the wavelet energy. Advection scratch and
// liquid particles share one allowance, so the larger counts and not their sum: with type 3 it is
// 24 against 12, and both rows give 84.
TEST(FluidCoreGridInit, BytesPerCell) {
  struct Case {
    uint32_t mask;
    int advectionType;
    bool liquidParticles;
    int64_t bytes;
  };
  const Case cases[] = {
      {0x4006, 0, true, 92},       // 3 channels: 68 + 12 for liquid particles + 12 for the wavelet energy
      {0x4006, 0, false, 80},      //
      {0x0, 0, false, 44},         //
      {0x6, 3, false, 84},         // 60 + 16 + 8
      {0x6, 3, true, 84},          // the advection scratch already exceeds the liquid particles' 12
      {0xFC000006, 0, false, 60},  // bits above 25 are not channels
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FluidCoreGrid::bytesPerCell(c.mask, c.advectionType, c.liquidParticles), c.bytes)
        << std::hex << c.mask;
  }
}

// Limit kind 2 counts in millions of cells. Zero million is less than the 10 x 10 x 10 cells the
// grid needs, so the grid's own 1000 wins.
TEST(FluidCoreGridPrealloc, VoxelCountLimitOfZeroKeepsTheGridsOwnCount) {
  const size_t mark = CoreTest::logMark();
  Harness h(2, true);
  h.solver->flags |= FluidCoreBase::kPreallocate;
  h.solver->params.memoryLimitKind = 2;
  h.solver->params.memoryLimit = 0;
  ASSERT_TRUE(h.solver->initCore(10, 10, 10, 0x6));
  EXPECT_EQ(h.solver->allocatedVoxels, 1000);
  EXPECT_EQ(h.solver->voxelGrid.preallocatedCount, 1000u);
  const std::string log = CoreTest::logSince(mark);
  EXPECT_NE(log.find("Preallocating using voxel count limit, LimitTo:0 voxelsAllocated:1000\n"),
            std::string::npos);
  EXPECT_NE(log.find("Preallocating finally: voxelsAllocated:1000\n"), std::string::npos);
  EXPECT_NE(log.find("Grid set to 10 10 10, cells 1000, memory usage 0.000GB\n"), std::string::npos);
}

TEST(FluidCoreGridPrealloc, VoxelCountLimitReservesMillionsOfCells) {
  Harness h(2, true);
  h.solver->flags |= FluidCoreBase::kPreallocate;
  h.solver->params.memoryLimitKind = 2;
  h.solver->params.memoryLimit = 1;
  ASSERT_TRUE(h.solver->initCore(10, 10, 10, 0x6));
  EXPECT_EQ(h.solver->allocatedVoxels, 1000000);
  EXPECT_EQ(h.solver->channels[2].count, 1000000);
  // The estimate follows the reserved cells, not the 1000 in use: 60 bytes x 1000000.
  EXPECT_EQ(h.solver->estimateMemoryUsage(), FluidCoreGrid::bytesPerCell(0x6, 0, false) * 1000000);
}

// Kind 0 takes all the available memory and kind 1 a percentage of it; the budget is divided by
// the bytes per cell and rounded down. With 16 MB that is 16777216 / 92 = 182361 cells, and with
// 50 percent 8388608 / 92 = 91180. When the budget comes to zero, the count is raised to the
// grid's own 1000.
TEST(FluidCoreGridPrealloc, MemoryLimitFollowsTheInjectedMemoryStatus) {
  struct Case {
    int limitBy;
    int64_t limit;
    uint64_t availableMB;
    int64_t expected;
  };
  const int64_t b = FluidCoreGrid::bytesPerCell(0x4006, 0, true);  // 92
  const Case cases[] = {
      {0, 0, 16, (int64_t(16) << 20) / b},
      {1, 50, 16, (int64_t(8) << 20) / b},
      // The grid's own count is the least.
      {0, 0, 0, 1000},
      {1, 0, 16, 1000},
  };
  for (const Case& c : cases) {
    const size_t mark = CoreTest::logMark();
    MEMORYSTATUSEX status = {};
    // Physical and virtual memory get the same figure, so the expected count does not depend on
    // which of them limits the reservation.
    status.ullTotalPhys = status.ullAvailPhys = c.availableMB << 20;
    status.ullTotalVirtual = status.ullAvailVirtual = c.availableMB << 20;
    Win32Test::setMemoryStatus(status);
    Harness h(2, true);
    h.solver->params.liquid = 1;
    h.solver->flags |= FluidCoreBase::kPreallocate;
    h.solver->params.memoryLimitKind = c.limitBy;
    h.solver->params.memoryLimit = c.limit;
    const bool ok = h.solver->initCore(10, 10, 10, 0x4006);
    // The fake status is removed before the first ASSERT, because a failing ASSERT leaves the test
    // function at once and later tests would inherit the status.
    Win32Test::clearMemoryStatus();
    ASSERT_TRUE(ok);
    EXPECT_EQ(h.solver->allocatedVoxels, c.expected) << c.limitBy << " " << c.limit << " " << c.availableMB;
    EXPECT_EQ(h.solver->channels[1].count, c.expected);
    char line[200];
    // The logged free memory is the budget after the percentage: the 50 percent case prints
    // 8388608, not 16777216.
    snprintf(line, sizeof(line),
             "Preallocating using mem limit, LimitBy:%d LimitTo:%d freemem:%.0f bytesPerCell:92 "
             "voxelsAllocated:%.0f\n",
             c.limitBy, int(c.limit),
             double(c.limitBy == 1 ? (int64_t(c.availableMB) << 20) * c.limit / 100
                                   : int64_t(c.availableMB) << 20),
             double(c.expected));
    EXPECT_NE(CoreTest::logSince(mark).find(line), std::string::npos) << line;
  }
}

// Fails every allocation of at least the given size.
std::atomic<size_t> failFrom{0};
// Returning true makes the allocation fail. The bound is inclusive, so a request of exactly
// failFrom bytes fails too.
bool failGridAllocations(size_t bytes) {
  return bytes >= failFrom.load();
}

// Makes large allocations fail for the length of a block. The destructor removes the hook even if
// the block is left early; the old threshold stays in failFrom but has no effect without the hook.
struct AllocFailureScope {
  explicit AllocFailureScope(size_t from) {
    // The threshold goes in before the hook. With the initial 0 the hook would refuse every
    // request it was asked about, whatever its size.
    failFrom.store(from);
    KYXUtils::setAllocFailureHook(failGridAllocations);
  }
  ~AllocFailureScope() { KYXUtils::setAllocFailureHook(nullptr); }
};

// Each failed try shrinks the count by 2 percent, from 1000000 to 980000 and on. After 25 steps it
// is about 603000, still too many; the 26th gives about 591000, which fits. The grid's own 100000
// cells are not reached.
TEST(FluidCoreGridPrealloc, RetriesWithLessButNeverBelowTheGridsOwnCount) {
  const size_t mark = CoreTest::logMark();
  Harness h(2, true);
  h.solver->flags |= FluidCoreBase::kPreallocate;
  h.solver->params.memoryLimitKind = 2;
  h.solver->params.memoryLimit = 1;
  bool ok;
  {
    // Voxel records are 16 bytes: 600000 of them fit, 1000000 do not.
    AllocFailureScope failing(16 * 600001);
    ok = h.solver->initCore(100, 10, 10, 0x6);
  }
  ASSERT_TRUE(ok);
  EXPECT_LE(h.solver->allocatedVoxels, 600000);
  // The try before the successful one was above 600000, so the result cannot be lower than 98
  // percent of that.
  EXPECT_GT(h.solver->allocatedVoxels, 600000 * 0.98);
  EXPECT_NE(CoreTest::logSince(mark).find("[RETRY] voxelsAllocated *= 0.98f, 980000;\n"), std::string::npos);
}

TEST(FluidCoreGridPrealloc, GridThatCannotBeAllocatedStopsTheRun) {
  const size_t mark = CoreTest::logMark();
  Harness h(2, true);
  h.solver->flags |= FluidCoreBase::kPreallocate;
  h.solver->params.memoryLimitKind = 2;
  h.solver->params.memoryLimit = 1;
  bool ok;
  {
    // 16000 bytes is exactly the voxel array of the grid's own 1000 cells, and the hook's bound is
    // inclusive, so even the smallest permitted try fails.
    AllocFailureScope failing(16 * 1000);
    ok = h.solver->initCore(10, 10, 10, 0x6);
  }
  EXPECT_FALSE(ok);
  // The last try asked for the grid's own 1000 cells, not for fewer.
  EXPECT_EQ(h.solver->allocatedVoxels, 1000);
  // Giving up must leave a consistent state: the run is stopped, the out-of-memory flag is set,
  // the voxel grid is released and a message is waiting in the sync object.
  EXPECT_NE(h.solver->stopFlag.load(), 0);
  EXPECT_TRUE(h.solver->flags & FluidCoreBase::kOutOfMemory);
  EXPECT_FALSE(h.solver->voxelGrid.isAllocated());
  EXPECT_GT(h.sync->message.length(), 0);
  const std::string log = CoreTest::logSince(mark);
  EXPECT_NE(log.find("[ERROR] Allocation error during grid init! Terminating...\n"), std::string::npos);
  const std::string retry = "[RETRY] voxelsAllocated *= 0.98f, ";
  int retries = 0;
  double last = 0;
  // Walks through all retry lines; searching from at + 1 steps past the current match, and stod
  // stops at the semicolon after the number.
  for (size_t at = log.find(retry); at != std::string::npos; at = log.find(retry, at + 1)) {
    last = std::stod(log.substr(at + retry.size()));
    EXPECT_GE(last, 1000.0);
    ++retries;
  }
  // Going from 1000000 to 1000 in steps of 2 percent takes roughly 340 tries, so 100 is a loose
  // lower bound.
  EXPECT_GT(retries, 100);
  // The last step is clamped to the grid's own count, which a plain multiplication by 0.98 would
  // normally miss.
  EXPECT_EQ(last, 1000.0);
}

TEST(FluidCoreGridPrealloc, ChannelBufferThatCannotBeAllocatedStopsTheRun) {
  const size_t mark = CoreTest::logMark();
  Harness h(1, true);
  ASSERT_TRUE(h.solver->initCore(10, 10, 10, 0x6));
  bool ok;
  {
    // The grid's own arrays are allocated; channel arrays of a million floats cannot be had.
    AllocFailureScope failing(1000000);
    // The mask and the count are changed by hand, so that allocateChannelBuffers has to ask for
    // new arrays: a million floats are 4000000 bytes, above the threshold. The failure gives up
    // everything, including channel 2 and the voxel grid that initCore had allocated.
    h.solver->channelMask = 0x406;
    h.solver->allocatedVoxels = 1000000;
    ok = h.solver->allocateChannelBuffers();
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(h.solver->stopFlag.load(), 0);
  EXPECT_TRUE(h.solver->flags & FluidCoreBase::kOutOfMemory);
  EXPECT_EQ(h.solver->channels[2].count, 0);
  EXPECT_FALSE(h.solver->voxelGrid.isAllocated());
  EXPECT_NE(CoreTest::logSince(mark).find("[ERROR] Allocation error during buffer swap! Terminating...\n"),
            std::string::npos);
}

TEST(FluidCoreGridChannels, AccessTable) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(4, 3, 2, 0x4 | 0x380));  // smoke, colour
  const int64_t i = s.getVoxelIndex(1, 2, 1);

  // In smoke mode channel 1 is exchanged in kelvin but stored as a multiple of 300, so 600 is
  // stored as 2.
  const float kelvin = 600.0f;
  s.setVoxelChannel(i, 1, &kelvin);
  EXPECT_FLOAT_EQ(s.voxelGrid.floatA.data[i], 2.0f);
  EXPECT_FLOAT_EQ(read(s, i, 1), 600.0f);

  // Channel 13 is the grid's extra float whether or not the mask holds it.
  const float extra = 7.5f;
  s.setVoxelChannel(i, 13, &extra);
  EXPECT_EQ(read(s, i, 13), 7.5f);
  EXPECT_FALSE(s.channelMask & (1u << 13));

  // Channel 3 is the length of the velocity in channels 4 to 6: sqrt(9 + 16 + 144) = 13. Channel
  // 100 hands out all three components at once, so its caller must provide room for three floats.
  const float vel[3] = {3.0f, 4.0f, 12.0f};
  for (int k = 0; k < 3; ++k) s.setVoxelChannel(i, 4 + k, &vel[k]);
  EXPECT_FLOAT_EQ(read(s, i, 3), 13.0f);
  float v3[3] = {0, 0, 0};
  s.getVoxelChannel(i, 100, v3);
  EXPECT_EQ(v3[2], 12.0f);

  // Channels without data read 0 and ignore writes; 26 and above read 0.
  const float one = 1.0f;
  s.setVoxelChannel(i, 10, &one);
  EXPECT_EQ(read(s, i, 10), 0.0f);
  EXPECT_EQ(read(s, i, 26), 0.0f);
  s.setVoxelChannel(i, 2, &one);
  EXPECT_EQ(read(s, i, 2), 1.0f);

  // 101 writes the colour only when all three colour channels hold data.
  const float rgb[3] = {0.25f, 0.5f, 0.75f};
  for (int k = 0; k < 3; ++k) s.setVoxelChannel(i, 7 + k, &rgb[k]);
  float colour[3] = {-1, -1, -1};
  s.getVoxelChannel(i, 101, colour);
  EXPECT_EQ(colour[1], 0.5f);
  // Only the middle colour channel is freed. Channel 101 then writes nothing at all, rather than
  // two of three components, and the -1 stays.
  s.channels[8].freeMem();
  float untouched[3] = {-1, -1, -1};
  s.getVoxelChannel(i, 101, untouched);
  EXPECT_EQ(untouched[0], -1.0f);

  // While resimulating the velocity and the discharge keep their values.
  s.flags |= FluidCoreBase::kGridResimulation;
  const float other = 99.0f;
  s.setVoxelChannel(i, 4, &other);
  s.setVoxelChannel(i, 12, &other);
  // The voxel is read directly, so the check sees the stored 3.0 from the earlier write and not a
  // value produced by channel access.
  EXPECT_EQ(s.voxelGrid.voxels.data[i].vx, 3.0f);
  EXPECT_NE(read(s, i, 12), 99.0f);
}

// In liquid mode channel 1 is a fill fraction, so the factor of 300 used for smoke must not be
// applied in either direction.
TEST(FluidCoreGridChannels, LiquidFractionIsStoredUnscaled) {
  Harness h(1);
  h.solver->params.liquid = 1;
  ASSERT_TRUE(h.solver->initCore(2, 2, 2, 0x2));
  const float fraction = 0.75f;
  h.solver->setVoxelChannel(3, 1, &fraction);
  EXPECT_EQ(h.solver->voxelGrid.floatA.data[3], 0.75f);
  EXPECT_EQ(read(*h.solver, 3, 1), 0.75f);
}

// Reading a channel can change the solver: a query for 4, 5 or 6 sets the motion flag, whereas
// channel 2 and the velocity vector 100 leave it alone.
TEST(FluidCoreGridChannels, ReadingAVelocityChannelMarksMotion) {
  Harness h(1);
  ASSERT_TRUE(h.solver->initCore(2, 2, 2, 0x6));
  for (int channel : {4, 5, 6}) {
    // The flag stays set after the previous round, so it is cleared before each one.
    h.solver->flags &= ~FluidCoreGrid::kMotionActive;
    read(*h.solver, 0, 2);
    float vector[3];
    h.solver->getVoxelChannel(0, 100, vector);
    EXPECT_FALSE(h.solver->flags & 0x40u);
    read(*h.solver, 0, channel);
    EXPECT_TRUE(h.solver->flags & 0x40u) << channel;
  }
}

// Lookup needs no initCore. A null or empty name yields nothing even when creation is asked for,
// and refused requests add no entry to the list.
TEST(FluidCoreGridParticles, LookupAndCreation) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  EXPECT_EQ(s.getParticleSystem(nullptr, true), nullptr);
  EXPECT_EQ(s.getParticleSystem("", true), nullptr);
  // Foam and splashes exist only while their feature is on.
  EXPECT_EQ(s.getParticleSystem("Foam", true), nullptr);
  EXPECT_EQ(s.getParticleSystem("Splashes", true), nullptr);
  EXPECT_EQ(s.particleSystems.count, 0);
  s.flags |= FluidCoreBase::kFoam;
  SimParticleSystemBase* foam = s.getParticleSystem("Foam", true);
  ASSERT_NE(foam, nullptr);
  EXPECT_EQ(foam->getKind(), SimParticleSystemBase::kFoam);
  // Names are matched without regard to case, and creation is off here, so the same object must
  // come back.
  EXPECT_EQ(s.getParticleSystem("fOAM", false), foam);

  // A name that belongs to no built-in system creates drag particles. The stored name is cut to
  // 255 characters.
  const std::string longName(300, 'n');
  SimParticleSystemBase* drag = s.getParticleSystem(longName.c_str(), true);
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(drag->getKind(), SimParticleSystemBase::kDragParticles);
  EXPECT_EQ(std::string(drag->getName()), longName.substr(0, 255));
  EXPECT_EQ(s.getParticleSystem("Missing", false), nullptr);

  KYXUtils::KyxString name;
  FluidCoreGrid::particleSystemName(name, SimParticleSystemBase::kDragParticles, "Torch");
  EXPECT_STREQ(name.c_str(), "Particles of Torch");
  // The system is found or created under the name composed from the kind and the object name. An
  // unknown kind gives null, and foam needs no object name.
  SimParticleSystemBase* torch = s.getParticleSystemForKind(SimParticleSystemBase::kDragParticles, "Torch");
  ASSERT_NE(torch, nullptr);
  EXPECT_STREQ(torch->getName(), "Particles of Torch");
  EXPECT_EQ(s.getParticleSystemForKind(0x40000, "Torch"), nullptr);
  EXPECT_EQ(s.getParticleSystemForKind(SimParticleSystemBase::kFoam, nullptr), foam);
}

// initCore creates the systems whose flags are set, hence the count of 2. When liquid mode ends,
// allocateChannelBuffers clears both flags and drops both systems. The drag system must survive as
// the same object, since callers may hold its pointer, and it moves up to slot 0.
TEST(FluidCoreGridParticles, SwitchedOffFeaturesLoseTheirSystems) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  s.params.liquid = 1;
  s.flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes;
  ASSERT_TRUE(s.initCore(4, 4, 4, 0x6));
  ASSERT_EQ(s.particleSystems.count, 2);
  SimParticleSystemBase* drag = s.getParticleSystem("Particles of Jet", true);
  ASSERT_NE(drag, nullptr);

  // Foam and splashes belong to liquid mode.
  s.params.liquid = 0;
  ASSERT_TRUE(s.allocateChannelBuffers());
  EXPECT_FALSE(s.flags & (FluidCoreBase::kFoam | FluidCoreBase::kSplashes));
  ASSERT_EQ(s.particleSystems.count, 1);
  EXPECT_EQ(s.particleSystems[0], drag);
}

TEST(FluidCoreGridParticles, MemoryEstimateAddsParticleStorage) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  s.params.liquid = 1;
  s.flags |= FluidCoreBase::kFoam;
  ASSERT_TRUE(s.initCore(4, 4, 4, 0x6));
  SimParticleSystemBase* drag = s.getParticleSystem("Drops", true);
  drag->setCount(10);
  s.getParticleSystem("Foam", false)->setCount(3);
  // With liquid particles a cell takes 72 bytes: 72 x 64 + 240 + 168 = 5016. Drag particles count
  // 24 bytes each and foam 56.
  EXPECT_EQ(s.estimateMemoryUsage(), FluidCoreGrid::bytesPerCell(0x6, 0, true) * 64 + 24 * 10 + 56 * 3);
  // A particle-only resimulation keeps no liquid particles in the grid.
  s.flags |= FluidCoreBase::kResimParticlesOnly;
  // The cell cost falls back to 60 bytes, giving 60 x 64 + 408 = 4248; the particle systems still
  // count in full.
  EXPECT_EQ(s.getMemoryUsage(), FluidCoreGrid::bytesPerCell(0x6, 0, false) * 64 + 24 * 10 + 56 * 3);
}

TEST(FluidCoreGridParticles, GridSystemsAnswerTheInterface) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  s.params.liquid = 1;
  s.flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes;
  ASSERT_TRUE(s.initCore(4, 4, 4, 0x70));
  // The frame ends half a second after the simulation time, and this gap drives the exported
  // positions checked below.
  s.stats.simTime = 2.0;
  s.stats.frameEndTime = 2.5;

  SimParticleSystemBase* foam = s.getParticleSystem("Foam", false);
  SimParticleSystemBase* splashes = s.getParticleSystem("Splashes", false);
  SimParticleSystemBase* drag = s.getParticleSystem("Particles of Jet", true);
  uint32_t seed = 5;
  const float p[3] = {1.0f, 2.0f, 3.0f};
  for (SimParticleSystemBase* system : {foam, splashes, drag}) {
    // addParticle returns the slot, counted from 0, while ids start at 1 in each system
    // separately.
    EXPECT_EQ(system->addParticle(p, &seed, nullptr), 0u);
    EXPECT_EQ(system->addParticle(p, &seed, nullptr), 1u);
    EXPECT_EQ(system->getCount(), 2);
    EXPECT_EQ(system->getParticleId(0), 1u);
    EXPECT_EQ(system->getParticleId(1), 2u);
    EXPECT_FALSE(system->hasChannel(SimParticleSystemBase::ChFuel));
    EXPECT_TRUE(system->hasChannel(SimParticleSystemBase::ChID));
    const float age = 0.5f;
    system->setChannelValue(1, SimParticleSystemBase::ChAge, &age, true);
    float out = 0;
    EXPECT_EQ(system->getChannelValue(1, SimParticleSystemBase::ChAge, &out), 1);
    EXPECT_EQ(out, 0.5f);
    // A channel the system does not keep answers 0 and leaves the output alone.
    float untouched = -3.0f;
    EXPECT_EQ(system->getChannelValue(0, SimParticleSystemBase::ChViscosity, &untouched), 0);
    EXPECT_EQ(untouched, -3.0f);
  }
  // Foam and splashes export their position at the frame's time.
  const float vel[3] = {2.0f, 0.0f, -2.0f};
  // The export moves the particle along its velocity for the remaining 0.5: x = 1 + 2 x 0.5 = 2
  // and z = 3 - 2 x 0.5 = 2.
  foam->setChannelValue(0, SimParticleSystemBase::ChVelocity, vel, true);
  float pos[3];
  foam->getChannelValue(0, SimParticleSystemBase::ChPosition, pos);
  EXPECT_EQ(pos[0], 2.0f);
  EXPECT_EQ(pos[2], 2.0f);
  EXPECT_EQ(foam->getExportChannelMask(true), 0xA0Bu);
  EXPECT_EQ(splashes->getExportChannelMask(true), 0xBu);
  EXPECT_EQ(drag->getExportChannelMask(false), 1u);
  // Drag particles have no size of their own: 1.0, answered 0.
  float size = 0;
  // A return of 0 does not mean here that the output was left alone: the default of 1.0 is written
  // anyway, unlike the viscosity query above.
  EXPECT_EQ(drag->getChannelValue(0, SimParticleSystemBase::ChSize, &size), 0);
  EXPECT_EQ(size, 1.0f);
  // Their velocity is the grid's at the particle.
  const float gridVelocity = 4.0f;
  // Every cell gets the same velocity, so the result does not depend on how the grid is sampled
  // around the particle.
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.setVoxelChannel(i, 4, &gridVelocity);
  float v[3];
  EXPECT_EQ(drag->getChannelValue(0, SimParticleSystemBase::ChVelocity, v), 1);
  EXPECT_FLOAT_EQ(v[0], 4.0f);

  // Reorder permutes the drag particles.
  const int order[2] = {1, 0};
  drag->reorder(order);
  EXPECT_EQ(drag->getParticleId(0), 2u);
  // Killing marks the particle with a birth time of -1; its record can still be read in its slot.
  drag->killParticle(0);
  EXPECT_EQ(static_cast<FluidCoreGrid::DragParticles*>(drag)->particles[0].birthTime, -1.0f);
  // Loading a frame channel sets every particle.
  const uint32_t ids[4] = {7, 0, 9, 0};
  drag->setChannelData(SimParticleSystemBase::ChID, ids);
  EXPECT_EQ(drag->getParticleId(1), 9u);
  drag->clearChannel(SimParticleSystemBase::ChPosition);
  drag->getChannelValue(1, SimParticleSystemBase::ChPosition, pos);
  EXPECT_EQ(pos[1], 0.0f);
}

// The answer follows the solver's flag at the time of the call, so an existing system changes its
// answer as soon as the flag is set.
TEST(FluidCoreGridParticles, GridOnlyResimulationKeepsParticles) {
  Harness h(1);
  SimParticleSystemBase* drag = h.solver->getParticleSystem("Drops", true);
  EXPECT_TRUE(drag->isResimulated());
  h.solver->flags |= FluidCoreBase::kResimGridOnly;
  EXPECT_FALSE(drag->isResimulated());
}

TEST(FluidCoreGridParticles, DragColoursStayOnePerParticle) {
  Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(4, 4, 4, 0x6));
  auto* drag = static_cast<FluidCoreGrid::DragParticles*>(s.getParticleSystem("Drops", true));
  drag->exportMask = FluidCoreGrid::DragParticles::kColourExport;
  HitPoint emitter = {};
  emitter.values[4] = 9.0f;  // the body's velocity, not a colour
  // The emitter values are laid out like the grid channels, with velocity from 4 and colour from
  // 7.
  emitter.values[7] = 0.5f;
  emitter.secondId = int32_t(FluidCoreGrid::DragParticles::kColourExport);
  const float p[3] = {1, 1, 1};
  uint32_t seed = 1;
  drag->addParticle(p, &seed, &emitter);
  // Without an emitter a zero colour is still appended. Skipping it would shift the colours of
  // later particles against the particle array.
  drag->addParticle(p, &seed, nullptr);
  ASSERT_EQ(drag->colors.count, 2);
  EXPECT_EQ(drag->colors[0].x, 0.5f);
  EXPECT_EQ(drag->colors[1].x, 0.0f);
  EXPECT_TRUE(drag->hasChannel(SimParticleSystemBase::ChColor));
}

// Construction alone does not make a solver current; initCore does, and the destructor must clear
// the pointer again or it would dangle. The solver is held by a raw pointer so that the test can
// choose the moment of deletion.
TEST(FluidCoreGridLifecycle, CurrentGridSolverNeverOutlivesItsSolver) {
  auto* solver = new FluidCoreGrid(nullptr);
  EXPECT_NE(FluidCoreGrid::getCurrentGridSolver(), solver);
  ASSERT_TRUE(solver->initCore(2, 2, 2, 0));
  EXPECT_EQ(FluidCoreGrid::getCurrentGridSolver(), solver);
  EXPECT_TRUE(solver->isFireSmokeSolver());
  EXPECT_FALSE(solver->isLiquidSolver());
  EXPECT_EQ(solver->dt, 0.001f);
  delete solver;
  EXPECT_EQ(FluidCoreGrid::getCurrentGridSolver(), nullptr);
}

}  // namespace
