// The frame record's own methods: resets, axis swaps, grid transforms, damaged packed records, channels held
// by the OpenVDB library and concurrent expansion.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/FakeOpenVDB.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannelFuncs.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

using Handle = GridChannelProxy<float>;
using Words = std::vector<int32_t>;

// Installs packed grid data in an exactly sized block, so that the address sanitizer sees any read past it.
void installPacked(KestrixFrameData& frame, const Words& words) {
  // The block is malloc memory that the frame holds from here on, so the one it held before is
  // freed first. No test frees it afterwards.
  free(frame.packedGridData);
  // At least one word is requested, so an empty list still gets a real block while
  // packedGridLength says 0.
  frame.packedGridData = static_cast<int32_t*>(malloc(std::max<size_t>(words.size(), 1) * 4));
  if (!words.empty()) memcpy(frame.packedGridData, words.data(), words.size() * 4);
  frame.packedGridLength = int64_t(words.size());
}

void setGrid(KestrixFrameData& frame, int nx, int ny, int nz) {
  frame.gridBox[3] = nx;
  frame.gridBox[4] = ny;
  frame.gridBox[5] = nz;
}

// The record of a channel as the exporter writes it.
Words recordOf(int channel, const std::vector<float>& values, int nx, int ny, int nz, int quality = 20) {
  // A throwaway frame receives the record, which is copied out before that frame goes away. The
  // result holds the channel id, the number of payload words and then the payload, so r.count is
  // two more than the second word.
  KestrixFrameData exporter;
  Handle h;
  const int box[6] = {0, 0, 0, nx, ny, nz};
  EXPECT_TRUE(h.allocate(box, Handle::kIdentity));
  memcpy(h.getDenseData(), values.data(), values.size() * 4);
  SGCompressor<1> compressor;
  KYXUtils::KyxArray<uint8_t, int64_t> scratch;
  EXPECT_TRUE(compressGridChannelEKV(exporter, channel, quality, 1000, compressor, h, scratch));
  const auto& r = exporter.compressedChannels[channel];
  return Words(r.data, r.data + r.count);
}

// A packed-colour record around the given zlib count and stream bytes.
Words colourRecord(int64_t zipCount, const std::vector<uint8_t>& stream) {
  // The count is passed apart from the stream so that a test can make the two disagree. The
  // payload is padded with zeros to whole words: a 13-byte stream gives 8 + 13 = 21 bytes, padded
  // to 24, so 6 payload words and a record of 8.
  std::vector<uint8_t> payload(8 + stream.size());
  memcpy(payload.data(), &zipCount, 8);
  if (!stream.empty()) memcpy(payload.data() + 8, stream.data(), stream.size());
  payload.resize((payload.size() + 3) / 4 * 4, 0);
  Words w = {GridChannels::ChRGB32, int32_t(payload.size() / 4)};
  w.resize(2 + payload.size() / 4);
  memcpy(w.data() + 2, payload.data(), payload.size());
  return w;
}

std::vector<uint8_t> zlibOf(const void* bytes, size_t n) {
  // compressBound gives the worst case; compress then overwrites size with the bytes really used,
  // and the buffer is cut down to that.
  uLongf size = compressBound(uLong(n));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, static_cast<const Bytef*>(bytes), uLong(n)), Z_OK);
  out.resize(size);
  return out;
}

// Fields are first given values that differ from their defaults, so a field the reset skips keeps
// a wrong value and fails. Later the same frame is filled again to check that clearData drops both
// the packed and the expanded data.
TEST(FrameRecord, ResetForReadAndClearData) {
  KestrixFrameData frame;
  setGrid(frame, 2, 2, 2);
  frame.flags = KestrixFrameData::kBackupFrame | KestrixFrameData::kOwnFormat;
  frame.channelMask = 0x74;
  frame.axisSwapped = 1;
  frame.stats[100] = 7;
  frame.gridMotion[1][3] = 2.0f;
  frame.placementTransform[0] = 3.0f;
  frame.particleBounds[0] = 0.0f;
  frame.channelFileOffsets[4] = 99;
  const int box[6] = {0, 0, 0, 2, 2, 2};
  ASSERT_TRUE(frame.channels[2].allocate(box, Handle::kIdentity));
  ASSERT_TRUE(frame.expandedChannels[2].allocate(box, Handle::kIdentity));
  frame.resetForRead(true);
  EXPECT_EQ(frame.flags, KestrixFrameData::kHeaderOnly);
  EXPECT_EQ(frame.channelMask, 0u);
  EXPECT_EQ(frame.axisSwapped, 0);
  EXPECT_EQ(frame.stats[100], 0);
  EXPECT_EQ(frame.gridMotion[1][3], 0.0f);
  // 48 bytes are the 12 floats of one transform.
  EXPECT_EQ(memcmp(frame.placementTransform, Handle::kIdentity, 48), 0);
  EXPECT_EQ(frame.frameDuration, 1.0f / 30.0f);
  EXPECT_EQ(frame.dt, 0.001f);
  // The minimum lies above the maximum, so the bounds are empty and the first ordinary point taken
  // in would set both ends.
  EXPECT_EQ(frame.particleBounds[0], 1e20f);
  EXPECT_EQ(frame.particleBounds[3], -1e20f);
  EXPECT_EQ(frame.channelFileOffsets[4], -1);
  EXPECT_FALSE(frame.channels[2].allocated);
  EXPECT_FALSE(frame.expandedChannels[2].allocated);
  // The flag set by the header-only reset must not survive a full one.
  frame.resetForRead(false);
  EXPECT_EQ(frame.flags, 0u);

  // The grid size is not set again after the two resets, yet the channel must still expand. The
  // request also leaves an expanded handle for clearData to drop.
  installPacked(frame, recordOf(GridChannels::ChSmoke, std::vector<float>(8, 1.0f), 2, 2, 2));
  frame.compressedChannels[5].setSize(10);
  frame.versionText = "* Kestrix";
  ASSERT_TRUE(frame.getGridChannel(GridChannels::ChSmoke)->allocated);
  frame.clearData();
  EXPECT_FALSE(frame.channels[GridChannels::ChSmoke].allocated);
  EXPECT_EQ(frame.packedGridData, nullptr);
  EXPECT_EQ(frame.packedGridLength, 0);
  EXPECT_EQ(frame.compressedChannels[5].count, 0);
  EXPECT_EQ(frame.versionText.length(), 0);
  // Asking again after clearData must find no record and return an empty handle, neither the old
  // values nor a read through the null block.
  EXPECT_FALSE(frame.getGridChannel(GridChannels::ChSmoke)->allocated);
}

TEST(FrameRecord, ListsAndHasGridChannels) {
  KestrixFrameData frame;
  EXPECT_FALSE(frame.hasGridChannels());
  // Speed has no bit of its own here. hasChannel accepts it because it can be computed from the
  // three velocities, while listsGridChannel does not.
  frame.channelMask = GridChannels::kVelocityMask;
  EXPECT_TRUE(frame.hasChannel(GridChannels::ChSpeed));
  EXPECT_FALSE(frame.listsGridChannel(GridChannels::ChSpeed));
  EXPECT_TRUE(frame.hasGridChannels());
  // Bit 31 is not a grid channel, so a mask that is not zero can still mean that there are none.
  frame.channelMask = 1u << 31;
  EXPECT_FALSE(frame.hasGridChannels());
  // Bit 18 is the packed colour, which stands for red, green and blue together, so green counts as
  // listed without its own bit.
  frame.channelMask = 1u << 18;
  EXPECT_TRUE(frame.listsGridChannel(GridChannels::ChGreen));
  EXPECT_TRUE(frame.hasGridChannels());
}

TEST(FrameRecord, SwappingWithOneThenTwoRestoresEveryTransform) {
  KestrixFrameData frame;
  float t[12];
  for (int i = 0; i < 12; ++i) t[i] = float(i + 1);
  memcpy(frame.gridTransform, t, sizeof(t));
  for (int c = 0; c < 32; ++c) {
    // Each entry gets a value found nowhere else, such as 2603 for entry 3 of handle 26, so an
    // entry moved to the wrong place or handle is noticed. Small whole numbers are exact in float,
    // which allows the exact comparisons below.
    for (int i = 0; i < 12; ++i) frame.channels[c].transform[i] = float(c * 100 + i);
  }
  frame.swapAxes(1);
  EXPECT_EQ(frame.axisSwapped, 1);
  // Rows 1 and 2 exchanged, then row 1 negated; the translation row stays.
  const float swapped[12] = {1, 2, 3, -7, -8, -9, 4, 5, 6, 10, 11, 12};
  EXPECT_EQ(memcmp(frame.gridTransform, swapped, sizeof(swapped)), 0);
  EXPECT_EQ(frame.channels[26].transform[3], 2603.0f);  // beyond the first 26 handles nothing changes
  frame.swapAxes(2);
  // Mode 2 undoes mode 1 and clears the mark as well; a frame still marked as swapped would
  // misstate its own transforms.
  EXPECT_EQ(frame.axisSwapped, 0);
  EXPECT_EQ(memcmp(frame.gridTransform, t, sizeof(t)), 0);
  for (int c = 0; c < 32; ++c) {
    for (int i = 0; i < 12; ++i)
      ASSERT_EQ(frame.channels[c].transform[i], float(c * 100 + i)) << c << " " << i;
  }
}

TEST(FrameRecord, GridTransforms) {
  struct Case {
    float cell;
    int nx, ny, nz, mode;
    bool normalised;
    float expected[12];
  };
  // Without normalising, the diagonal is 1 / cell: 1 / 0.5 = 2 and 1 / 0.25 = 4. With it, the
  // diagonal holds the cell counts 5, 4 and 3. The x and y offsets are half the count rounded down
  // (5 gives 2, 9 gives 4); z stays 0 unless normalised, when it is the unrounded half, 3 / 2 =
  // 1.5. Mode 1 exchanges rows 1 and 2 and negates the latter.
  const Case cases[] = {
      {0.5f, 5, 4, 3, 0, false, {2, 0, 0, 0, 2, 0, 0, 0, 2, 2, 2, 0}},
      {0.5f, 5, 4, 3, 0, true, {5, 0, 0, 0, 4, 0, 0, 0, 3, 2, 2, 1.5f}},
      {0.25f, 7, 9, 2, 1, false, {4, 0, 0, 0, 0, 4, 0, -4, 0, 3, 4, 0}},
  };
  for (const Case& k : cases) {
    float out[12];
    // The filler shows up any entry the function leaves unwritten, including those expected to be
    // 0.
    for (float& v : out) v = 99.0f;
    buildGridTransform(out, k.cell, k.nx, k.ny, k.nz, k.mode, k.normalised);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], k.expected[i]) << k.nx << " " << k.mode << " " << i;
  }
}

TEST(FrameRecord, DamagedPackedRecordsLeaveTheChannelAbsentAndAreLogged) {
  const int nx = 4, ny = 3, nz = 2;
  const int cells = nx * ny * nz;
  std::vector<uint32_t> colours(cells);
  // Cell i holds red i, green 2i and blue 3i. With 24 cells no byte overflows into the next.
  for (int i = 0; i < cells; ++i) colours[i] = uint32_t(i * 0x010203);
  const std::vector<uint8_t> stream = zlibOf(colours.data(), colours.size() * 4);
  // This is a complete zlib stream, but it inflates to 48 bytes where the 24 cells need 96. The
  // cut stream below breaks off in the middle of the compressed bytes instead.
  const std::vector<uint8_t> shortStream = zlibOf(colours.data(), colours.size() * 2);
  std::vector<uint8_t> cut(stream.begin(), stream.begin() + stream.size() / 2);
  const Words smoke = recordOf(GridChannels::ChSmoke, std::vector<float>(cells, 0.5f), nx, ny, nz);

  struct Case {
    const char* what;
    int channel;
    Words words;
  };
  std::vector<Case> cases;
  Words longer = smoke;
  longer[1] += 1;
  cases.push_back({"record longer than the packed data", GridChannels::ChSmoke, longer});
  Words before = smoke;
  before.insert(before.end(), smoke.begin(), smoke.end());
  // Two records lie end to end and the first claims all words after its header plus one more. The
  // search for fuel has to skip over it and must stop there instead of stepping past the block.
  before[1] = int32_t(before.size()) - 1;
  cases.push_back({"a record before the wanted one runs past the end", GridChannels::ChFuel, before});
  Words badVersion = smoke;
  // Word 2 is the first word of the container, after the channel id and the word count.
  badVersion[2] = 0x1234;
  cases.push_back({"container of an unknown version", GridChannels::ChSmoke, badVersion});
  // Padding adds at most 3 bytes after the stream, so a count 9 too high always reaches past the
  // record.
  cases.push_back({"colour count beyond its record", GridChannels::ChRed,
                   colourRecord(int64_t(stream.size()) + 9, stream)});
  cases.push_back({"negative colour count", GridChannels::ChRed, colourRecord(-8, stream)});
  cases.push_back(
      {"colour record without its count", GridChannels::ChRed, Words{GridChannels::ChRGB32, 1, 0}});
  cases.push_back({"colour stream cut short", GridChannels::ChRed, colourRecord(int64_t(cut.size()), cut)});
  cases.push_back({"colour stream ending before every cell", GridChannels::ChRed,
                   colourRecord(int64_t(shortStream.size()), shortStream)});
  for (const Case& k : cases) {
    KestrixFrameData frame;
    setGrid(frame, nx, ny, nz);
    frame.fileVersion = 7;
    // With every bit set the mask lists each channel asked for, so it cannot be the reason why one
    // is absent.
    frame.channelMask = ~0u;
    installPacked(frame, k.words);
    // The second attempt checks that a failure is not remembered: the record is tried and reported
    // again. The log mark is taken before both calls, so either of them may write the message.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const size_t mark = CoreTest::logMark();
      EXPECT_FALSE(frame.getGridChannel(k.channel)->allocated) << k.what;
      EXPECT_EQ(frame.getChannelData(k.channel), nullptr) << k.what;
      EXPECT_NE(CoreTest::logSince(mark).find("Invalid cache file!"), std::string::npos)
          << k.what << " " << attempt;
    }
  }
  // The intact colour record still unpacks.
  KestrixFrameData frame;
  setGrid(frame, nx, ny, nz);
  installPacked(frame, colourRecord(int64_t(stream.size()), stream));
  const Handle* green = frame.getGridChannel(GridChannels::ChGreen);
  ASSERT_TRUE(green->allocated);
  // Cell 5 is 0x050A0F, so green is 10 and the value 10 * 0.003921569, about 0.039. Only green was
  // asked for, but one unpacking must fill red and blue too.
  EXPECT_EQ(green->getDenseData()[5], float((colours[5] >> 8) & 255) * 0.003921569f);
  EXPECT_TRUE(frame.channels[GridChannels::ChRed].allocated);
  EXPECT_TRUE(frame.channels[GridChannels::ChBlue].allocated);
}

// Fixture for channels whose values live in a library grid instead of a dense array. The three
// grid sizes differ, so mixed-up axes give wrong values. The bad word counter is shared by all
// tests, so it is zeroed before each one and checked after it.
class FrameWithLibraryChannels : public ::testing::Test {
 protected:
  static constexpr int nx = 6, ny = 5, nz = 4;
  void SetUp() override {
    FakeVDB::install();
    setGrid(frame, nx, ny, nz);
    FakeVDB::badWords() = 0;
  }
  void TearDown() override { EXPECT_EQ(FakeVDB::badWords().load(), 0); }

  // The component k changes only the slope along x, which tells the three apart. All results are
  // multiples of 0.5 and so exact in float: k = 1 at (2, 1, 2) gives 4 - 1 + 1 = 4.
  static float velocity(int k, int x, int y, int z) { return float((k + 1) * x - y + 0.5f * z); }

  KestrixFrameData frame;
  const int box[6] = {0, 0, 0, nx, ny, nz};
};

TEST_F(FrameWithLibraryChannels, SpeedReadsEveryComponentThroughTheLibrary) {
  FakeVDB::Grid* grids[3];
  for (int k = 0; k < 3; ++k) {
    // The grids go straight into expandedChannels, so the frame finds the velocities already
    // expanded and needs no packed data.
    grids[k] = FakeVDB::attach(frame.expandedChannels[GridChannels::ChVelX + k], box, Handle::kIdentity,
                               [k](int x, int y, int z) { return velocity(k, x, y, z); });
    ASSERT_NE(grids[k], nullptr);
  }
  const Handle* speed = frame.getGridChannel(GridChannels::ChSpeed);
  ASSERT_TRUE(speed->allocated);
  ASSERT_NE(speed->getDenseData(), nullptr);
  // Each component is read exactly once per cell, 6 * 5 * 4 = 120 times; a second pass over a grid
  // would double the count.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(grids[k]->reads.load(), nx * ny * nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const float u = velocity(0, x, y, z), v = velocity(1, x, y, z), w = velocity(2, x, y, z);
        ASSERT_EQ(speed->getDenseData()[(z * ny + y) * nx + x], CoreTest::speedOf(u, v, w));
      }
}

TEST_F(FrameWithLibraryChannels, SpeedIntoALibraryGridIsWalkedItemByItem) {
  Handle v[3];
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(v[k].allocate(box, Handle::kIdentity));
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) v[k].getDenseData()[(z * ny + y) * nx + x] = velocity(k, x, y, z);
  }
  Handle target;
  // A speed is never negative, so a cell the job misses still shows -1.
  FakeVDB::Grid* g = FakeVDB::attach(target, box, Handle::kIdentity, [](int, int, int) { return -1.0f; });
  // One tile stands for the cells of its box that have no voxel of their own.
  g->voxels.erase({5, 4, 3});
  g->tiles.push_back({{5, 4, 3}, {5, 4, 3}, -1.0f});
  BuildScalarSpeedFromVelocityFunc func(v[0], v[1], v[2]);
  Handle::ParallelIter<BuildScalarSpeedFromVelocityFunc> job(target, func);
  job.runOn(nullptr, 3);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const float u = velocity(0, x, y, z), b = velocity(1, x, y, z), w = velocity(2, x, y, z);
        ASSERT_EQ(target.getValueAt(x, y, z), CoreTest::speedOf(u, b, w)) << x << y << z;
      }
}

TEST_F(FrameWithLibraryChannels, ALibraryChannelCompressesLikeItsDenseCopy) {
  auto value = [](int x, int y, int z) { return float(x * x) * 0.25f - float(y) + float(z) * 3.0f; };
  Handle sparse, dense;
  FakeVDB::attach(sparse, box, Handle::kIdentity, value);
  ASSERT_TRUE(dense.allocate(box, Handle::kIdentity));
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) dense.getDenseData()[(z * ny + y) * nx + x] = value(x, y, z);
  // The two channels take different paths, smoke through the block compressor and packed colour
  // through zlib, and both have to read the library grid.
  for (int channel : {int(GridChannels::ChSmoke), int(GridChannels::ChRGB32)}) {
    KestrixFrameData a, b;
    SGCompressor<1> compressor;
    KYXUtils::KyxArray<uint8_t, int64_t> scratch;
    ASSERT_TRUE(compressGridChannelEKV(a, channel, 14, 50, compressor, sparse, scratch));
    ASSERT_TRUE(compressGridChannelEKV(b, channel, 14, 50, compressor, dense, scratch));
    // The counts must agree first, because the comparison below uses the length of one record for
    // both.
    ASSERT_EQ(a.compressedChannels[channel].count, b.compressedChannels[channel].count);
    EXPECT_EQ(memcmp(a.compressedChannels[channel].data, b.compressedChannels[channel].data,
                     size_t(a.compressedChannels[channel].count) * 4),
              0);
  }
  // The counter runs on across tests, so only its increase is checked: releasing the sole handle
  // deletes the grid once.
  const int deleted = FakeVDB::deletedGrids().load();
  sparse.release();
  EXPECT_EQ(FakeVDB::deletedGrids().load(), deleted + 1);
}

// Twelve threads ask for six channels, so threads t and t + 6 compete for the same one. Each round
// uses a new frame, because only the first request for a channel expands it.
TEST(FrameRecord, ChannelsExpandOnManyThreadsAtOnce) {
  const int nx = 24, ny = 20, nz = 16;
  std::vector<std::vector<float>> fields;
  Words packed;
  for (int c = 1; c <= 6; ++c) {
    fields.push_back(CoreTest::smokeField(nx, ny, nz, c));
    const Words r = recordOf(c, fields.back(), nx, ny, nz);
    packed.insert(packed.end(), r.begin(), r.end());
  }
  for (int round = 0; round < 5; ++round) {
    KestrixFrameData frame;
    setGrid(frame, nx, ny, nz);
    frame.fileVersion = 7;
    installPacked(frame, packed);
    std::vector<std::thread> threads;
    // The slots exist before the threads start and each thread writes only its own, so the vector
    // needs no lock.
    std::vector<const float*> seen(12, nullptr);
    for (int t = 0; t < 12; ++t) {
      threads.emplace_back([&frame, &seen, t] {
        const int channel = t % 6 + 1;
        const Handle* h = frame.getGridChannel(channel == 3 ? 3 : channel);
        seen[t] = h->allocated ? h->getDenseData() : nullptr;
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 12; ++t) {
      const int channel = t % 6 + 1;
      ASSERT_NE(seen[t], nullptr) << t;
      // Both threads of a pair must hold the storage the public handle has now; a second expansion
      // would have replaced it and left one pointer stale.
      EXPECT_EQ(seen[t], frame.channels[channel].getDenseData());
      EXPECT_EQ(seen[t][777], fields[channel - 1][777]) << channel;
    }
    // Both lock fields must be back at zero, which shows that each thread gave up the lock as
    // often as it took it.
    EXPECT_EQ(frame.lockDepth, 0);
    EXPECT_EQ(frame.channelLock.load(), 0);
  }
}

}  // namespace
