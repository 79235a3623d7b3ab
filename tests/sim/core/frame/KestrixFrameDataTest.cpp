/*
 * Checks how channel handles allocate, share and release their storage, and how a frame turns
 * packed records into such handles when a channel is first asked for. The fixture compresses
 * values through a separate exporter frame, collects the records and installs a copy in the frame
 * under test. A request then finds the record, expands it into expandedChannels and shares that
 * storage with the public handle in channels. Speed and the three colours are derived from other
 * channels on the way. Tests that damage packed data do so after the last store, since each store
 * installs a new block.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

using Handle = GridChannelProxy<float>;

TEST(GridChannelProxy, FreshHandleHasNoStorageAndAnIdentityTransform) {
  Handle h;
  EXPECT_EQ(h.data, nullptr);
  EXPECT_FALSE(h.hasBox);
  EXPECT_FALSE(h.allocated);
  // The limits start inverted, which marks an empty range: any ordinary value lies below the one
  // and above the other.
  EXPECT_EQ(h.min, FLT_MAX);
  EXPECT_EQ(h.max, -FLT_MAX);
  EXPECT_EQ(memcmp(h.transform, Handle::kIdentity, sizeof(h.transform)), 0);
  EXPECT_EQ(h.getDenseData(), nullptr);
}

// The upper box corner is exclusive, so the sizes are 5 - 2 = 3, 7 - 3 = 4 and 6 - 4 = 2, or 24
// voxels. The base offset is minus the index of the lowest corner: (4 * 4 + 3) * 3 + 2 = 59.
TEST(GridChannelProxy, AllocateSizesTheBoxAndPlacesItsMinimumAtValueZero) {
  Handle h;
  const int box[6] = {2, 3, 4, 5, 7, 6};
  float transform[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1};
  ASSERT_TRUE(h.allocate(box, transform));
  EXPECT_TRUE(h.allocated);
  EXPECT_TRUE(h.hasBox);
  ASSERT_NE(h.data, nullptr);
  EXPECT_EQ(h.data->values.count, 24);
  EXPECT_EQ(h.data->baseOffset, -59);
  EXPECT_EQ(h.data->referenceCount, 1);
  EXPECT_EQ(h.getVoxelCount(), 24);
  EXPECT_EQ(h.transform[9], 1.0f);
  // Voxel (x, y, z) lies at baseOffset + (z * ny + y) * nx + x.
  const int64_t last = h.data->baseOffset + (5 * 4 + 6) * 3 + 4;
  EXPECT_EQ(last, 23);
  // A box can be given from the handle itself.
  ASSERT_TRUE(h.allocate(h.box, h.transform));
  EXPECT_EQ(h.data->values.count, 24);
}

TEST(GridChannelProxy, CopiesShareStorageByReferenceCount) {
  const int box[6] = {0, 0, 0, 2, 2, 2};
  Handle a;
  ASSERT_TRUE(a.allocate(box, Handle::kIdentity));
  a.min = 1.0f;
  a.max = 2.0f;
  a.data->values.data[7] = 5.0f;
  GridChannelData* storage = a.data;

  // Self-assignment must not drop the only reference, which would free the storage still in use.
  a = a;
  EXPECT_EQ(storage->referenceCount, 1);
  Handle b;
  b = a;
  EXPECT_EQ(b.data, storage);
  EXPECT_EQ(storage->referenceCount, 2);
  EXPECT_EQ(b.max, 2.0f);
  // The range belongs to each handle while the values belong to the shared storage, so this leaves
  // a.min alone. It also serves as a marker: an assignment that copied everything again would put
  // 1 back.
  b.min = -3.0f;
  b = a;  // already sharing: nothing changes
  EXPECT_EQ(b.min, -3.0f);
  EXPECT_EQ(storage->referenceCount, 2);
  {
    // The copy constructor adds a reference and the end of the scope gives it back.
    Handle c(a);
    EXPECT_EQ(storage->referenceCount, 3);
  }
  EXPECT_EQ(storage->referenceCount, 2);
  // Release gives up one reference and returns the handle to its fresh state, box and range
  // included. The storage lives on through b, which is why the plain pointer may still be read
  // below.
  a.release();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_FALSE(a.allocated);
  EXPECT_EQ(a.box[3], 0);
  EXPECT_EQ(a.min, FLT_MAX);
  EXPECT_EQ(storage->referenceCount, 1);
  EXPECT_EQ(b.getDenseData()[7], 5.0f);
}

TEST(KestrixFrameData, NewFrameValues) {
  KestrixFrameData frame;
  EXPECT_EQ(frame.frameNumber, INT_MIN);
  // A frame not read from a file has the highest version, which selects the legacy decompressor,
  // as a later test shows.
  EXPECT_EQ(frame.fileVersion, INT_MAX);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frame.particleBounds[i], 1e20f);
    EXPECT_EQ(frame.particleBounds[i + 3], -1e20f);
  }
  // Zero is a possible file offset, so -1 marks a channel without one.
  for (int64_t offset : frame.channelFileOffsets) EXPECT_EQ(offset, -1);
  // The table says which stored channel serves each id. At first every id is served by its own
  // record.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(frame.channelIndexTable[i], i);
  EXPECT_EQ(frame.scale, 1.0f);
  EXPECT_EQ(frame.getParticleSystemCount(), 0);
  // Lookups by index and by name give null in a frame without particle systems, so callers have to
  // check the result.
  EXPECT_EQ(frame.getParticleSystem(0), nullptr);
  EXPECT_EQ(frame.getParticleSystem("Foam"), nullptr);
  EXPECT_EQ(frame.countParticleSystems(), 0);
  float t[12];
  frame.getTransform(t);
  EXPECT_EQ(memcmp(t, Handle::kIdentity, sizeof(t)), 0);
}

TEST(KestrixFrameData, HasChannelRules) {
  struct Case {
    uint32_t mask;
    int channel;
    bool expected;
  };
  // Speed, channel 3, counts with its own bit 0x8 or with all three velocity bits 0x70; 0x30 lacks
  // one of them. Bit 18 grants the colours, so 8 is present and 10 is not, while 18 itself is
  // never reported as a channel. Ids such as -1 and 40 are refused even with a full mask, as no
  // bit belongs to them.
  const Case cases[] = {{0x70, 3, true},          {0x30, 3, false},        {0x8, 3, true},
                        {0x70, 4, true},          {1u << 18, 18, false},   {1u << 18, 8, true},
                        {1u << 18, 10, false},    {0x4, 2, true},          {0x4, 1, false},
                        {0xFFFFFFFF, 18, false},  {0xFFFFFFFF, -1, false}, {0xFFFFFFFF, 40, false}};
  for (const Case& k : cases) {
    KestrixFrameData frame;
    frame.channelMask = k.mask;
    EXPECT_EQ(frame.hasChannel(k.channel), k.expected) << std::hex << k.mask << " " << std::dec << k.channel;
  }
}

// A frame as a cache reader leaves it: grid box, version and the packed records of the given channels.
class FrameWithChannels : public ::testing::Test {
 protected:
  static constexpr int nx = 20, ny = 16, nz = 12;

  void SetUp() override {
    frame.gridBox[3] = nx;
    frame.gridBox[4] = ny;
    frame.gridBox[5] = nz;
    // Version 7 makes the frame use decompressor1, which matches the SGCompressor<1> that store
    // writes with.
    frame.fileVersion = 7;
  }

  std::vector<float> field(float scale, int seed) const {
    std::vector<float> v = CoreTest::smokeField(nx, ny, nz, seed);
    // Scaling gives channels different value ranges, so values taken from the wrong record fall
    // outside the tolerance.
    for (float& x : v) x *= scale;
    return v;
  }

  // Compresses the values as the exporter does and appends the record to the packed data.
  void store(int channel, const std::vector<float>& values, int quality = 16) {
    KestrixFrameData exporter;
    Handle h;
    const int box[6] = {0, 0, 0, nx, ny, nz};
    ASSERT_TRUE(h.allocate(box, Handle::kIdentity));
    // The box starts at zero and the values run x first, then y, then z, so the field can be
    // copied as one block.
    memcpy(h.getDenseData(), values.data(), values.size() * 4);
    SGCompressor<1> compressor;
    KYXUtils::KyxArray<uint8_t, int64_t> scratch;
    ASSERT_TRUE(compressGridChannel(exporter, channel, quality, 5000, compressor, h, scratch));
    const auto& record = exporter.compressedChannels[channel];
    // The record is appended whole, with its id and word count, because the frame finds a channel
    // by stepping from one header to the next.
    packed.insert(packed.end(), record.data, record.data + record.count);
    install();
  }

  void install() {
    // The frame gets its own copy while packed keeps the intact records. A change made directly in
    // the frame's block is lost at the next store.
    free(frame.packedGridData);
    frame.packedGridData = static_cast<int32_t*>(malloc(packed.size() * 4));
    memcpy(frame.packedGridData, packed.data(), packed.size() * 4);
    frame.packedGridLength = int64_t(packed.size());
  }

  static float tolerance(const std::vector<float>& v, int quality) {
    float lo = v[0], hi = v[0];
    for (float x : v) lo = std::min(lo, x), hi = std::max(hi, x);
    // Half a quantising step of the value range, plus a little for float rounding. A range of 1 at
    // quality 16 gives 0.5 / 65536 + 0.000001, about 0.0000086.
    return (hi - lo) / std::ldexp(1.0f, quality) * 0.5f + 1e-6f;
  }

  KestrixFrameData frame;
  std::vector<int32_t> packed;
};

TEST_F(FrameWithChannels, ExpandsAStoredChannelOnFirstUseAndSharesIt) {
  const std::vector<float> smoke = field(1.0f, 2), fuel = field(3.0f, 4);
  store(GridChannels::ChSmoke, smoke);
  store(GridChannels::ChFuel, fuel);
  // Fuel is stored second, so the search has to step over the smoke record first.
  Handle* h = frame.getGridChannel(GridChannels::ChFuel);
  ASSERT_TRUE(h->allocated);
  EXPECT_EQ(h, &frame.channels[GridChannels::ChFuel]);
  EXPECT_EQ(h->data, frame.expandedChannels[GridChannels::ChFuel].data);
  // One reference is held by expandedChannels and one by the public handle. Asking again must not
  // add a third.
  EXPECT_EQ(h->data->referenceCount, 2);
  EXPECT_EQ(h->box[3], nx);
  ASSERT_NE(frame.decompressor1, nullptr);
  // Decompressors are created when needed, so only the one for this version exists.
  EXPECT_EQ(frame.decompressor3, nullptr);
  const float tol = tolerance(fuel, 16);
  for (size_t i = 0; i < fuel.size(); ++i) ASSERT_NEAR(h->getDenseData()[i], fuel[i], tol) << i;
  EXPECT_EQ(frame.getChannelData(GridChannels::ChFuel), h->getDenseData());
  EXPECT_EQ(frame.getGridChannel(GridChannels::ChFuel), h);
  EXPECT_EQ(h->data->referenceCount, 2);
  // The index table serves channel 1 from the stored smoke.
  frame.channelIndexTable[1] = GridChannels::ChSmoke;
  Handle* t = frame.getGridChannel(1);
  ASSERT_TRUE(t->allocated);
  EXPECT_NEAR(t->getDenseData()[1000], smoke[1000], tolerance(smoke, 16));
  EXPECT_EQ(t->data, frame.getGridChannel(GridChannels::ChSmoke)->data);
  // The three holders are the expanded smoke, the public smoke handle filled by the request just
  // above, and the public handle of channel 1.
  EXPECT_EQ(t->data->referenceCount, 3);
}

TEST_F(FrameWithChannels, EmptyAndOutOfRangeRequests) {
  store(GridChannels::ChSmoke, field(1.0f, 2));
  EXPECT_FALSE(frame.getGridChannel(0)->allocated);
  EXPECT_EQ(frame.getGridChannel(0), &frame.channels[0]);
  // No record was found, so no decompressor was needed.
  EXPECT_EQ(frame.decompressor1, nullptr);
  EXPECT_FALSE(frame.getGridChannel(GridChannels::ChFuel)->allocated);
  // Ids outside 0 .. 31 get a handle that nothing fills, whatever the public handles hold.
  const int box[6] = {0, 0, 0, 1, 1, 1};
  // Channels 0 and 31 are filled so that an id clamped to the nearest valid one would return an
  // allocated handle and fail.
  ASSERT_TRUE(frame.channels[0].allocate(box, Handle::kIdentity));
  ASSERT_TRUE(frame.channels[31].allocate(box, Handle::kIdentity));
  for (int id : {-4, 32, 99, INT_MIN}) {
    EXPECT_FALSE(frame.getGridChannel(id)->allocated) << id;
    // All ids outside the range share one empty handle, so callers always get a pointer they can
    // read.
    EXPECT_EQ(frame.getGridChannel(id), frame.getGridChannel(-1)) << id;
  }
  // 28 lies past the 26 entries of the index table but still within the 32 handles, so it gets its
  // own.
  EXPECT_EQ(frame.getGridChannel(28), &frame.channels[28]);
  EXPECT_EQ(frame.getChannelData(32), nullptr);
  EXPECT_EQ(frame.getChannelData(-1), nullptr);
  frame.channelIndexTable[5] = 77;  // a broken table entry serves nothing
  EXPECT_FALSE(frame.getGridChannel(5)->allocated);
}

TEST_F(FrameWithChannels, KeepsARangeReadFromTheFile) {
  store(GridChannels::ChSmoke, field(1.0f, 2));
  // A range already present on the public handle before expansion must win over one found while
  // decoding, and it is passed on to the expanded handle too.
  frame.channels[GridChannels::ChSmoke].min = -1.0f;
  frame.channels[GridChannels::ChSmoke].max = 9.0f;
  Handle* h = frame.getGridChannel(GridChannels::ChSmoke);
  ASSERT_TRUE(h->allocated);
  EXPECT_EQ(h->min, -1.0f);
  EXPECT_EQ(h->max, 9.0f);
  EXPECT_EQ(frame.expandedChannels[GridChannels::ChSmoke].max, 9.0f);
}

TEST_F(FrameWithChannels, PackedColourUnpacksIntoRedGreenAndBlue) {
  std::vector<float> words(size_t(nx) * ny * nz);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = uint32_t(i * 2654435761u) & 0xFFFFFF;
    // The bits are copied, not converted: as a number, the colour word would get a different bit
    // pattern as a float.
    memcpy(&words[i], &w, 4);
  }
  store(GridChannels::ChRGB32, words);
  Handle* red = frame.getGridChannel(GridChannels::ChRed);
  ASSERT_TRUE(red->allocated);
  const Handle* green = &frame.channels[GridChannels::ChGreen];
  const Handle* blue = &frame.channels[GridChannels::ChBlue];
  ASSERT_TRUE(green->allocated);
  ASSERT_TRUE(blue->allocated);
  for (size_t i = 0; i < words.size(); i += 37) {
    uint32_t w;
    memcpy(&w, &words[i], 4);
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The factor is 1 / 255
    // rounded, so 0xFF8000 gives red 1, green about 0.502 and blue 0. The comparison is exact
    // because zlib loses nothing.
    EXPECT_EQ(red->getDenseData()[i], float((w >> 16) & 255) * 0.003921569f);
    EXPECT_EQ(green->getDenseData()[i], float((w >> 8) & 255) * 0.003921569f);
    EXPECT_EQ(blue->getDenseData()[i], float(w & 255) * 0.003921569f);
  }
  // The packed words are only a source for the three colours; they are neither kept as an expanded
  // channel nor handed out as one.
  EXPECT_FALSE(frame.expandedChannels[GridChannels::ChRGB32].allocated);
  EXPECT_FALSE(frame.getGridChannel(GridChannels::ChRGB32)->allocated);
}

TEST_F(FrameWithChannels, PackedColourIsUnpackedOnceWhateverIsAskedAfter) {
  std::vector<float> words(size_t(nx) * ny * nz);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = uint32_t(i * 2246822519u) & 0xFFFFFF;
    memcpy(&words[i], &w, 4);
  }
  store(GridChannels::ChRGB32, words);
  // Channel 7 is also stored on its own: it keeps its own values, the packed colour fills only 8 and 9.
  const std::vector<float> red = field(2.0f, 9);
  store(GridChannels::ChRed, red);
  Handle* handles[3];
  const float* values[3];
  for (int c = 0; c < 3; ++c) {
    handles[c] = frame.getGridChannel(GridChannels::ChRed + c);
    ASSERT_TRUE(handles[c]->allocated) << c;
    values[c] = frame.getChannelData(GridChannels::ChRed + c);
  }
  // A reader asking for every id (as the voxel info text does), several times over, takes none of them back.
  for (int round = 0; round < 3; ++round) {
    // The ids include 18, the packed colour itself, and this request must not unpack it over the
    // colours already in use.
    for (int id = 0; id < 26; ++id) frame.getGridChannel(id);
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(frame.getGridChannel(GridChannels::ChRed + c), handles[c]);
    // The addresses are compared, not just the values: a caller may still hold the earlier
    // pointer, so the storage must not be replaced.
    ASSERT_EQ(frame.getChannelData(GridChannels::ChRed + c), values[c]) << c;
    EXPECT_EQ(handles[c]->data, frame.expandedChannels[GridChannels::ChRed + c].data) << c;
  }
  const float tol = tolerance(red, 16);
  for (size_t i = 0; i < words.size(); i += 29) {
    uint32_t w;
    memcpy(&w, &words[i], 4);
    // Red comes from its own lossy record and needs a tolerance, while green and blue come from
    // the packed words and must match exactly.
    EXPECT_NEAR(values[0][i], red[i], tol) << i;
    EXPECT_EQ(values[1][i], float((w >> 8) & 255) * 0.003921569f) << i;
    EXPECT_EQ(values[2][i], float(w & 255) * 0.003921569f) << i;
  }
}

TEST_F(FrameWithChannels, ReadersOnSeveralThreadsShareOneUnpackedColour) {
  std::vector<float> words(size_t(nx) * ny * nz);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = uint32_t(i * 2654435761u) & 0xFFFFFF;
    memcpy(&words[i], &w, 4);
  }
  store(GridChannels::ChRGB32, words);
  std::vector<std::thread> readers;
  // Mismatches are counted in an atomic and checked once after the join, which keeps test
  // assertions out of the threads.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (int id = 0; id < 26; ++id) {
          // The threads start at ids 0, 7, 14 and 21, so their first requests differ and the
          // second begins with red.
          const int channel = (id + t * 7) % 26;
          const float* v = frame.getChannelData(channel);
          // The request above is made for every id, so colour readers compete with requests for
          // all other channels; only the colours have values to check.
          if (channel < GridChannels::ChRed || channel > GridChannels::ChBlue) continue;
          // Channel 7 gives a shift of 16, channel 8 gives 8 and channel 9 gives 0.
          const int shift = 16 - 8 * (channel - GridChannels::ChRed);
          for (size_t i = 0; i < words.size(); i += 101) {
            uint32_t w;
            memcpy(&w, &words[i], 4);
            if (!v || v[i] != float((w >> shift) & 255) * 0.003921569f) ++wrong;
          }
        }
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FrameWithChannels, SpeedComesFromTheVelocityChannels) {
  const std::vector<float> vx = field(1.0f, 5), vy = field(-2.0f, 6), vz = field(0.5f, 7);
  store(GridChannels::ChVelX, vx, 20);
  store(GridChannels::ChVelY, vy, 20);
  store(GridChannels::ChVelZ, vz, 20);
  frame.channelMask = GridChannels::kVelocityMask;
  EXPECT_TRUE(frame.hasChannel(GridChannels::ChSpeed));
  Handle* speed = frame.getGridChannel(GridChannels::ChSpeed);
  ASSERT_TRUE(speed->allocated);
  for (size_t i = 0; i < vx.size(); ++i) {
    // There is no tolerance here, so the decoded components have to lead to the same float as the
    // values that were stored.
    ASSERT_EQ(speed->getDenseData()[i], CoreTest::speedOf(vx[i], vy[i], vz[i])) << i;
  }
}

// Squared in float, components of about 1e19 once gave a speed of +inf; the length of huge or infinite
// velocities is stored as at most the largest float.
TEST_F(FrameWithChannels, SpeedOfHugeVelocitiesIsAtMostTheLargestFloat) {
  const int box[6] = {0, 0, 0, 4, 1, 1};
  // 1e20 squared is 1e40, far above the largest float of about 3.4e38, so the sum has to be formed
  // in a wider type. The third row exceeds the float range even after the root, and the last is
  // infinite from the start.
  const float velocities[4][3] = {
      {1e20f, 1e20f, 1e20f}, {-1e20f, 0.0f, 0.0f}, {FLT_MAX, FLT_MAX, -FLT_MAX}, {INFINITY, 0.0f, 0.0f}};
  for (int k = 0; k < 3; ++k) {
    Handle& channel = frame.expandedChannels[GridChannels::ChVelX + k];
    ASSERT_TRUE(channel.allocate(box, Handle::kIdentity));
    for (int x = 0; x < 4; ++x) channel.getDenseData()[x] = velocities[x][k];
  }
  Handle* speed = frame.getGridChannel(GridChannels::ChSpeed);
  ASSERT_TRUE(speed->allocated);
  const float* s = speed->getDenseData();
  for (int x = 0; x < 4; ++x) {
    EXPECT_TRUE(std::isfinite(s[x])) << x;
    EXPECT_LE(s[x], FLT_MAX) << x;
  }
  // The true length, about 1.73e20, fits in a float and must not be capped; only the two results
  // below are.
  EXPECT_EQ(s[0], float(std::sqrt(3.0) * double(1e20f)));
  EXPECT_EQ(s[1], 1e20f);
  EXPECT_EQ(s[2], FLT_MAX);
  EXPECT_EQ(s[3], FLT_MAX);
}

TEST_F(FrameWithChannels, NoSpeedFromVelocitiesOfDifferentBoxes) {
  // The third box has the same size as the others but is shifted by one cell in x, so comparing
  // sizes alone would not tell them apart.
  const int boxes[3][6] = {{0, 0, 0, 4, 4, 4}, {0, 0, 0, 4, 4, 4}, {1, 0, 0, 5, 4, 4}};
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(frame.expandedChannels[GridChannels::ChVelX + k].allocate(boxes[k], Handle::kIdentity));
  }
  EXPECT_FALSE(frame.getGridChannel(GridChannels::ChSpeed)->allocated);
  // The refused speed does not affect the velocity itself, whose public handle is filled all the
  // same.
  EXPECT_TRUE(frame.channels[GridChannels::ChVelX].allocated);
}

TEST_F(FrameWithChannels, CorruptContainerIsReportedAndTriedAgain) {
  store(GridChannels::ChSmoke, field(1.0f, 2));
  // Damage the first block's offset entry.
  frame.packedGridData[2 + 1 + 2] = 0x7FFFFFFF;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const size_t mark = CoreTest::logMark();
    Handle* h = frame.getGridChannel(GridChannels::ChSmoke);
    EXPECT_FALSE(h->allocated);
    // A failed decode must not leave partly filled storage behind, or the next request would take
    // it for a finished channel. That request decodes and logs again instead.
    EXPECT_FALSE(frame.expandedChannels[GridChannels::ChSmoke].allocated);
    EXPECT_NE(CoreTest::logSince(mark).find("Invalid cache file!"), std::string::npos);
  }
}

TEST_F(FrameWithChannels, RecordsRunningPastThePackedDataAreNotRead) {
  store(GridChannels::ChSmoke, field(1.0f, 2));
  // The word count now reaches past packedGridLength, so the record must be refused before its
  // payload is touched.
  frame.packedGridData[1] += 1000;
  EXPECT_FALSE(frame.getGridChannel(GridChannels::ChSmoke)->allocated);
  // With a count of -1 the next record would seem to start at word 0 + 2 - 1 = 1, inside this
  // record's own header.
  frame.packedGridData[1] = -1;
  EXPECT_FALSE(frame.getGridChannel(GridChannels::ChSmoke)->allocated);
}

TEST_F(FrameWithChannels, OldAndInMemoryFramesDecodeWithTheLegacyCompressor) {
  // Constant and raw blocks read the same in both block formats.
  const std::vector<float> flat(size_t(nx) * ny * nz, 0.25f);
  store(GridChannels::ChSmoke, flat);
  // Version 4 stands for old files and INT_MAX for frames never read from one; both must create
  // decompressor3 and leave decompressor1 unset.
  for (int version : {4, INT_MAX}) {
    KestrixFrameData old;
    old.gridBox[3] = nx;
    old.gridBox[4] = ny;
    old.gridBox[5] = nz;
    old.fileVersion = version;
    // Each frame needs its own malloc copy, since the fixture's frame keeps the block it already
    // has.
    old.packedGridData = static_cast<int32_t*>(malloc(packed.size() * 4));
    memcpy(old.packedGridData, packed.data(), packed.size() * 4);
    old.packedGridLength = int64_t(packed.size());
    Handle* h = old.getGridChannel(GridChannels::ChSmoke);
    ASSERT_TRUE(h->allocated) << version;
    EXPECT_EQ(h->getDenseData()[17], 0.25f);
    EXPECT_NE(old.decompressor3, nullptr);
    EXPECT_EQ(old.decompressor1, nullptr);
  }
}

TEST(CompressGridChannel, RecordHoldsChannelWordCountAndZeroPaddedContainer) {
  // One constant block: a 22-byte table and 11 bytes of block, 33 bytes in 9 words.
  KestrixFrameData frame;
  Handle h;
  const int box[6] = {0, 0, 0, 5, 1, 1};
  ASSERT_TRUE(h.allocate(box, Handle::kIdentity));
  for (int i = 0; i < 5; ++i) h.getDenseData()[i] = 1.5f;
  SGCompressor<1> compressor;
  KYXUtils::KyxArray<uint8_t, int64_t> scratch;
  const size_t mark = CoreTest::logMark();
  ASSERT_TRUE(compressGridChannelEKV(frame, 2, 14, 100000, compressor, h, scratch));
  EXPECT_NE(CoreTest::logSince(mark).find("Grid channel 2 was compressed to 33 bytes in "), std::string::npos);
  const auto& record = frame.compressedChannels[2];
  // 33 bytes round up to (33 + 3) / 4 = 9 words. The two header words are part of count but not of
  // the word count stored in data[1].
  ASSERT_EQ(record.count, 2 + 9);
  EXPECT_EQ(record.data[0], 2);
  EXPECT_EQ(record.data[1], 9);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record.data + 2);
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[1], 0xFC);
  // The first block follows the 22-byte table directly. Its constant value fills bytes 29 to 32,
  // the last of the 33.
  EXPECT_EQ(bytes[22], 0x01);
  EXPECT_EQ(bytes[23], 0xFC);
  EXPECT_EQ(CoreTest::readAt<float>(bytes, 29), 1.5f);
  // Nine words are 36 bytes, so three bytes follow the container. They must be zero, which makes
  // equal input give equal records.
  EXPECT_EQ(bytes[33], 0);
  EXPECT_EQ(bytes[34], 0);
  EXPECT_EQ(bytes[35], 0);

  // The packed colour: an int64 zlib byte count, then the stream of the 32-bit words.
  ASSERT_TRUE(compressGridChannel(frame, 18, 14, 100000, compressor, h, scratch));
  const auto& colour = frame.compressedChannels[18];
  EXPECT_EQ(colour.data[0], 18);
  const int64_t zipBytes = CoreTest::readAt<int64_t>(reinterpret_cast<const uint8_t*>(colour.data + 2), 0);
  // The 8 bytes of the count belong to the payload: a 13-byte stream gives (13 + 8 + 3) / 4 = 6
  // words.
  EXPECT_EQ(colour.data[1], (zipBytes + 8 + 3) / 4);
}

}  // namespace
