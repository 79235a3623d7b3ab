/*
 * Exercises how a particle system keeps its channels: source bytes go in through compressChannel
 * with a method number, stay as compressed bytes, and are turned back into plain particle data
 * when something asks for them. The tests set count before compressing or setting data, because
 * sizes are judged against it. Random inputs come from fixed seeds, and the expected bit planes
 * from a slow reference routine in this file. Later tests cover what builds on the restored data
 * (id lookup, text, cached ranges), then damaged or short input, and threads that decompress at
 * the same time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/KestrixFramePartSys.h"
#include "sim/core/grid/BitPlanes.h"
#include "sim/core/CoreTestSupport.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticleExportSimMT.h"
#include "sim/core/compress/ZipBlocks.h"

namespace {

using PartBytes = KYXUtils::KyxArray<uint8_t, int64_t>;

// Copies the bytes into an array of their own, so the caller's buffer may go away or change. The
// guard on n keeps memcpy from being given the null pointer that an empty vector may return from
// data().
PartBytes bytesOf(const void* data, size_t n) {
  PartBytes b;
  EXPECT_TRUE(b.setSize(int64_t(n), nullptr, true));
  if (n > 0) memcpy(b.data, data, n);
  return b;
}

// Ids that exercise every bit: random 64-bit values, some negative.
std::vector<int64_t> randomIds(int n, uint32_t seed) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 random(seed);
  std::vector<int64_t> ids(static_cast<size_t>(n));
  // The generator yields unsigned 64-bit values; the cast turns those with the top bit set into
  // negative ids.
  for (int64_t& id : ids) id = int64_t(random());
  return ids;
}

// Three floats per particle, spread over a range 200 wide; the tolerance of the quantisation test
// is based on that width.
std::vector<float> positions(int n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> d(-50.0f, 150.0f);
  std::vector<float> v(static_cast<size_t>(n) * 3);
  for (float& x : v) x = d(random);
  return v;
}

// The bit planes by their definition: plane (j * 32 + k) holds bit k of word j of every particle.
std::vector<uint32_t> naivePlanes(const uint32_t* words, int64_t n, int w) {
  // Words per plane, rounded up so that a partial block still gets a word: 33 particles need 2
  // words, and 31 bits of the second stay zero.
  const int64_t b = (n + 31) / 32;
  std::vector<uint32_t> planes(size_t(b * w * 32), 0);
  // A plane is stored whole before the next begins. For 33 particles of 2 words (b = 2), bit 5 of
  // word 1 of particle 32 belongs to plane 37 and lands in word 37 * 2 + 1 = 75, at bit 0.
  for (int64_t i = 0; i < n; ++i)
    for (int j = 0; j < w; ++j)
      for (int k = 0; k < 32; ++k)
        if ((words[i * w + j] >> k) & 1) planes[size_t((int64_t(j) * 32 + k) * b + i / 32)] |= 1u << (i % 32);
  return planes;
}

TEST(BitPlanes, TransposeMatchesTheDefinition) {
  std::mt19937 random(3);
  uint32_t rows[32], original[32];
  for (uint32_t& r : rows) r = random();
  // The transpose works in place, so the input is kept for comparison.
  memcpy(original, rows, sizeof(rows));
  transpose32x32(rows);
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < 32; ++k) ASSERT_EQ((rows[i] >> k) & 1, (original[k] >> i) & 1) << i << " " << k;
  // Transposing twice gives the input back, so the same routine can serve for writing planes and
  // for reading them.
  transpose32x32(rows);
  EXPECT_EQ(memcmp(rows, original, sizeof(rows)), 0);
}

// Every method stores and restores positions (3 words) exactly at quality 20, and so does every method that
// keeps bit patterns for the ids (2 words): the float containers (2, 3) make blocks holding a NaN pattern
// constant, which is why the export gives the ids bit planes.
TEST(KestrixFramePartSys, EveryMethodRoundTrips) {
  // The counts cover no particles, a single one, one particle beyond a block of 32, and a large
  // channel of exactly 3125 blocks.
  for (int n : {0, 1, 33, 100000}) {
    const std::vector<int64_t> ids = randomIds(n, 7 + n);
    const std::vector<float> pos = positions(n, 9 + n);
    struct Channel {
      int id;
      int words;
      const void* values;
    };
    const Channel channels[] = {{10, 2, ids.data()}, {0, 3, pos.data()}};
    for (const Channel& ch : channels) {
      const size_t bytes = size_t(n) * ch.words * 4;
      for (uint32_t method = 0; method <= 6; ++method) {
        if (ch.id == 10 && (method == 2 || method == 3)) continue;
        SCOPED_TRACE(::testing::Message() << "n " << n << " channel " << ch.id << " method " << method);
        KestrixFramePartSys system;
        // The count has to be set before compressing, since the source is checked against it.
        system.count = n;
        PartBytes source;
        // Methods 4 and 6 expect a source already turned into bit planes, while the others take
        // the values in particle order. Reading gives particle order in both cases, so one
        // comparison serves them all.
        if (method == 4 || method == 6) {
          const std::vector<uint32_t> planes =
              naivePlanes(static_cast<const uint32_t*>(ch.values), n, ch.words);
          source = bytesOf(planes.data(), planes.size() * 4);
        } else {
          source = bytesOf(ch.values, bytes);
        }
        ASSERT_TRUE(system.compressChannel(ch.id, method, 20, source, ch.words));
        EXPECT_EQ(system.channels[ch.id].method, method);
        const void* data = system.getChannelData(ch.id, true);
        // Compressing an empty channel succeeds, but there is nothing to return, so the reader
        // gets null and the checks below do not apply.
        if (n == 0) {
          EXPECT_EQ(data, nullptr);
          continue;
        }
        ASSERT_NE(data, nullptr);
        // The restored size is that of the particles, without the padding of the planes: 33 ids
        // give 264 bytes, although their planes take 128 words, or 512 bytes.
        EXPECT_EQ(system.channels[ch.id].data.count, int64_t(bytes));
        EXPECT_EQ(memcmp(data, ch.values, bytes), 0);
        // Released after decompression: only the data remains, and the channel is still present.
        EXPECT_EQ(system.channels[ch.id].compressed.count, 0);
        EXPECT_TRUE(system.hasChannel(ch.id));
      }
    }
  }
}

TEST(KestrixFramePartSys, QuantisedContainersStayCloseAndKeepCompressedBytesWithoutRelease) {
  const int n = 5000;
  const std::vector<float> pos = positions(n, 4);
  for (uint32_t method : {2u, 3u}) {
    KestrixFramePartSys system;
    system.count = n;
    // Quality 14 is coarse enough to lose precision, unlike the 20 used for exact round trips.
    ASSERT_TRUE(system.compressChannel(0, method, 14, bytesOf(pos.data(), pos.size() * 4), 3));
    EXPECT_LT(system.channels[0].compressed.count, int64_t(pos.size() * 4));
    // Passing false keeps the compressed bytes beside the restored data, so the channel can still
    // be written out without compressing it again.
    ASSERT_TRUE(system.decompressChannel(0, false));
    EXPECT_GT(system.channels[0].compressed.count, 0);
    const float* out = static_cast<const float*>(system.getChannelData(0, true));
    // The tolerance is the width of the value range, 200, divided by 2^14 for quality 14, which is
    // about 0.012.
    for (size_t i = 0; i < pos.size(); ++i)
      ASSERT_NEAR(out[i], pos[i], 200.0f / 16384.0f) << method << " " << i;
  }
}

TEST(ParticleExportBaseMT, MethodsByChannel) {
  // Indexed by channel number. Channel 10, the ids, is the one that gets method 6, because its bit
  // patterns must survive unchanged.
  const uint32_t expected[18] = {3, 3, 2, 2, 3, 2, 3, 2, 3, 2, 6, 2, 5, 5, 5, 5, 5, 2};
  // Either flag alone overrides the table and gives method 0, whatever the channel.
  for (int c = 0; c < 18; ++c) {
    EXPECT_EQ(ParticleExportBaseMT::chooseMethod(c, false, false), expected[c]) << c;
    EXPECT_EQ(ParticleExportBaseMT::chooseMethod(c, true, false), 0u) << c;
    EXPECT_EQ(ParticleExportBaseMT::chooseMethod(c, false, true), 0u) << c;
  }
}

TEST(ParticleExportBaseMT, IdsBecomeBitPlanesOfEveryBlockAndComeBack) {
  for (int n : {1, 33, 100, 100000}) {
    SCOPED_TRACE(n);
    const std::vector<int64_t> ids = randomIds(n, 11 + n);
    KestrixFramePartSys system;
    system.count = n;
    PartBytes data = bytesOf(ids.data(), ids.size() * 8);
    ParticleExportSimMT exporter;
    // The exporter rewrites the caller's array in place for this channel, so the original ids are
    // kept separately for the checks below.
    ASSERT_TRUE(exporter.exportChannel(system, 10, data, 16, false, false));
    EXPECT_EQ(system.channels[10].method, 6u);
    // The data now holds the planes, padded with zero bits to whole blocks of 32 particles.
    const std::vector<uint32_t> planes = naivePlanes(reinterpret_cast<const uint32_t*>(ids.data()), n, 2);
    // 33 ids of 8 bytes are 264 bytes before the export and 512 after it: 64 planes of 2 words
    // each.
    ASSERT_EQ(data.count, int64_t(planes.size() * 4));
    EXPECT_EQ(memcmp(data.data, planes.data(), planes.size() * 4), 0);
    const void* out = system.getChannelData(10, true);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(memcmp(out, ids.data(), ids.size() * 8), 0);
    // The lookup works on the restored ids. Expecting exactly index n / 2 relies on that id
    // occurring once, which random 64-bit values give in practice.
    EXPECT_EQ(system.findParticleById(ids[size_t(n / 2)]), n / 2);
  }
}

TEST(ParticleExportBaseMT, RawExportStoresIdsAsTheyAre) {
  const std::vector<int64_t> ids = randomIds(40, 5);
  KestrixFramePartSys system;
  system.count = 40;
  PartBytes data = bytesOf(ids.data(), ids.size() * 8);
  ParticleExportSimMT exporter;
  // With the raw flag set, the same channel skips the bit planes, so both the stored bytes and the
  // caller's array keep particle order.
  ASSERT_TRUE(exporter.exportChannel(system, 10, data, 16, true, false));
  EXPECT_EQ(system.channels[10].method, 0u);
  // 40 ids of 8 bytes each, stored without any header or padding.
  ASSERT_EQ(system.channels[10].compressed.count, 320);
  EXPECT_EQ(memcmp(system.channels[10].compressed.data, ids.data(), 320), 0);
  EXPECT_EQ(memcmp(data.data, ids.data(), 320), 0);
}

TEST(KestrixFramePartSys, DamagedChannelsBecomeAbsentAndAreLogged) {
  const int n = 300;
  const std::vector<float> pos = positions(n, 1);
  struct Case {
    const char* what;
    uint32_t method;
    // Changes the stored bytes after a successful compression, as a damaged cache file would
    // present them.
    std::function<void(PartBytes&)> damage;
    const char* logged;
  };
  // The damages differ in how they show: a wrong header, missing bytes, or a valid stream that
  // simply holds too little. The raw case drops 12 bytes, which is one particle of three floats.
  const Case cases[] = {
      {"container with a broken version", 2, [](PartBytes& b) { b.data[0] ^= 0xFF; },
       "Error decompressing particle channel 0 with method 2"},
      {"container cut short", 3, [](PartBytes& b) { b.setSize(b.count / 2); },
       "Error decompressing particle channel 0 with method 3"},
      {"zlib stream cut short", 1, [](PartBytes& b) { b.setSize(b.count - 20); },
       "Error decompressing particle channel 0 with method 1"},
      {"zlib stream of fewer particles", 1,
       [&pos](PartBytes& b) {
         // Builds an intact zlib stream of half the data: 900 floats times 2 is 1800 of the 3600
         // bytes, or 150 of the 300 particles. Inflating it succeeds, so the shortage shows in the
         // size of the result.
         b.setSize(0);
         compressZip(pos.data(), int64_t(pos.size()) * 2, 16, b);
       },
       "Error decompressing particle channel 0 with method 1"},
      {"raw bytes of fewer particles", 0, [](PartBytes& b) { b.setSize(b.count - 12); },
       "Error decompressing particle channel 0 with method 0"},
      {"bit planes cut short", 4, [](PartBytes& b) { b.setSize(b.count - 8); },
       "Error decompressing particle channel 0 with method 4"},
  };
  for (const Case& k : cases) {
    KestrixFramePartSys system;
    system.count = n;
    // Method 4 needs bit planes as its source; the other cases pass the positions as they are.
    PartBytes source = k.method == 4 ? [&] {
      const std::vector<uint32_t> planes = naivePlanes(reinterpret_cast<const uint32_t*>(pos.data()), n, 3);
      return bytesOf(planes.data(), planes.size() * 4);
    }()
                                 : bytesOf(pos.data(), pos.size() * 4);
    ASSERT_TRUE(system.compressChannel(0, k.method, 16, source, 3)) << k.what;
    // Damage a copy of exactly the damaged size, so that the sanitizer sees reads beyond it.
    PartBytes damaged =
        bytesOf(system.channels[0].compressed.data, size_t(system.channels[0].compressed.count));
    k.damage(damaged);
    system.channels[0].compressed = bytesOf(damaged.data, size_t(damaged.count));
    // Presence is judged by the stored bytes without decoding them, so a damaged channel counts as
    // present until somebody asks for its data.
    EXPECT_TRUE(system.hasChannel(0)) << k.what;
    EXPECT_EQ(system.getCount(), n);
    // The mark limits the search to messages logged by the read that follows.
    const size_t mark = CoreTest::logMark();
    EXPECT_EQ(system.getChannelData(0, true), nullptr) << k.what;
    EXPECT_NE(CoreTest::logSince(mark).find(k.logged), std::string::npos) << k.what;
    EXPECT_FALSE(system.hasChannel(0)) << k.what;
    // The count drops to 0 along with the last channel, although the count field was set to 300.
    EXPECT_EQ(system.getCount(), 0) << k.what;
    // Preset values show that a failed read returns 0 and leaves the caller's buffer alone.
    float value[3] = {7, 7, 7};
    EXPECT_EQ(system.getParticleValue(0, 0, value), 0);
    EXPECT_EQ(value[0], 7.0f);
  }
}

// The particle count is no more trusted than the bytes that must fill it: a count beyond what the stored bytes
// can hold, by any method, empties the channel (logged) before it sizes anything, here 2^31 - 1 particles of
// 12 bytes.
TEST(KestrixFramePartSys, ACountBeyondTheStoredBytesSizesNothing) {
  const int n = 40;
  const std::vector<float> pos = positions(n, 5);
  const std::vector<uint32_t> planes = naivePlanes(reinterpret_cast<const uint32_t*>(pos.data()), n, 3);
  for (uint32_t method = 0; method <= 6; ++method) {
    SCOPED_TRACE(method);
    KestrixFramePartSys system;
    system.count = n;
    const PartBytes source = method == 4 || method == 6 ? bytesOf(planes.data(), planes.size() * 4)
                                                        : bytesOf(pos.data(), pos.size() * 4);
    ASSERT_TRUE(system.compressChannel(0, method, 16, source, 3));
    EXPECT_TRUE(system.compressedCoversCount(0));
    // The count is changed after compressing, so the stored bytes are intact and just the count is
    // wrong.
    system.count = INT_MAX;
    EXPECT_FALSE(system.compressedCoversCount(0));
    const size_t mark = CoreTest::logMark();
    EXPECT_EQ(system.getChannelData(0, true), nullptr);
    EXPECT_NE(CoreTest::logSince(mark).find("Error decompressing particle channel 0 with method"),
              std::string::npos);
    EXPECT_FALSE(system.hasChannel(0));
    // One particle more than stored is refused as well, where the method fixes the stored size.
    system.count = n;
    // The failed read above emptied the channel, so it has to be compressed again with the true
    // count.
    ASSERT_TRUE(system.compressChannel(0, method, 16, source, 3));
    // Zlib streams (1 and 4) have no fixed size per particle, so the count must exceed what
    // deflate can expand to, roughly 1000 to 1: 80000 particles need 960000 bytes. Method 6 stores
    // whole blocks of 32, so the two blocks of 40 particles also cover 64, and 65 is the first
    // count refused. For the rest, 41 is enough.
    system.count = method == 1 || method == 4 ? n * 2000 : (method == 6 ? 65 : n + 1);
    EXPECT_FALSE(system.compressedCoversCount(0));
  }
}

// Every method refuses a source too short for the particles, as the reader would refuse the channel written
// from it: the raw bytes (0), a zlib stream of them (1) and of the bit planes (4) as well as the containers.
TEST(KestrixFramePartSys, ASourceTooShortForTheParticlesIsRefusedAtCompression) {
  const int n = 40;
  const std::vector<float> pos = positions(n, 6);
  for (uint32_t method = 0; method <= 6; ++method) {
    SCOPED_TRACE(method);
    KestrixFramePartSys system;
    system.count = n;
    const bool planes = method == 4 || method == 6;
    // Bit planes of 40 particles take two words per plane; the ids' own bytes are one plane word short.
    const size_t enough = planes ? 2 * 96 * 4 : pos.size() * 4;
    // Zeros will do, because acceptance depends on the size of the source and not on its values.
    std::vector<uint8_t> bytes(enough, 0);
    const size_t mark = CoreTest::logMark();
    EXPECT_FALSE(system.compressChannel(0, method, 16, bytesOf(bytes.data(), enough - 4), 3));
    EXPECT_NE(CoreTest::logSince(mark).find("Particle channel 0 has"), std::string::npos);
    // A refused source leaves the channel absent, and the same system accepts a source of the
    // right size straight afterwards.
    EXPECT_FALSE(system.hasChannel(0));
    EXPECT_TRUE(system.compressChannel(0, method, 16, bytesOf(bytes.data(), enough), 3));
    EXPECT_TRUE(system.hasChannel(0));
  }
}

TEST(KestrixFramePartSys, ChannelsWithoutDataOrWithAnUnknownMethod) {
  KestrixFramePartSys system;
  system.count = 4;
  // The reported count is 0 while no channel holds data, even though the field says 4.
  EXPECT_EQ(system.getCount(), 0);
  EXPECT_FALSE(system.hasChannel(0));
  // Channel 7 has no element type, so size, components and type are all 0. The ids in channel 10
  // are one component of 8 bytes.
  EXPECT_EQ(system.getChannelElementSize(7), 0);
  EXPECT_EQ(system.getChannelComponents(7), 0);
  EXPECT_EQ(system.getChannelDataType(7), 0);
  EXPECT_EQ(system.getChannelElementSize(10), 8);
  EXPECT_EQ(system.getChannelComponents(10), 1);
  EXPECT_EQ(system.getChannelDataType(10), 7);
  EXPECT_EQ(system.getChannelDataType(13), 6);
  // Numbers beyond the known channels are answered with defaults, a 4-byte element of type 0, and
  // hasChannel reports them as absent.
  EXPECT_EQ(system.getChannelElementSize(40), 4);
  EXPECT_EQ(system.getChannelDataType(40), 0);
  EXPECT_FALSE(system.hasChannel(18));
  const size_t mark = CoreTest::logMark();
  EXPECT_FALSE(system.decompressChannel(2, true));
  EXPECT_NE(
      CoreTest::logSince(mark).find("KestrixFramePartSys::decompressChannel failed: no compression data!"),
      std::string::npos);
  // An unknown method: present, but its data cannot be had, and it stays present.
  const float sizes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(system.compressChannel(2, 0, 16, bytesOf(sizes, 16), 1));
  // The method is changed after a valid compression, so the bytes are there but nothing can decode
  // them. Unlike damaged data, this does not empty the channel.
  system.channels[2].method = 7;
  EXPECT_TRUE(system.hasChannel(2));
  EXPECT_EQ(system.getChannelData(2, true), nullptr);
  EXPECT_TRUE(system.hasChannel(2));
  // Asking to compress with an unknown method changes nothing.
  EXPECT_TRUE(system.compressChannel(3, 9, 16, bytesOf(sizes, 16), 1));
  EXPECT_FALSE(system.hasChannel(3));
  // Raw data must match the channel's size.
  EXPECT_FALSE(system.setChannelData(5, sizes, 12));
  EXPECT_TRUE(system.setChannelData(5, sizes, -1));
  float v = 0;
  // The return value is the number of components read: 1 for the last particle, and 0 for an index
  // equal to the count or below zero.
  EXPECT_EQ(system.getParticleValue(3, 5, &v), 1);
  EXPECT_EQ(v, 4.0f);
  EXPECT_EQ(system.getParticleValue(4, 5, &v), 0);
  EXPECT_EQ(system.getParticleValue(-1, 5, &v), 0);
  EXPECT_NE(system.allocateChannel(9), nullptr);
  // Four particles of one 4-byte value.
  EXPECT_EQ(system.channels[9].data.count, 16);
}

TEST(KestrixFramePartSys, IdOrderAndLookup) {
  struct Case {
    std::vector<int64_t> ids;
    // Particle indices in ascending id order, or empty where no order is stored, as for 5, 7, 9.
    // Ids 9, 5, 7 give 1, 2, 0. The ids -3, 4, 8 still get an explicit order, which also shows
    // that ids compare as signed values. Equal ids keep their original order: 3, 3, 1, 3 gives 2,
    // 0, 1, 3.
    std::vector<int> order;
  };
  const Case cases[] = {
      {{5, 7, 9}, {}}, {{9, 5, 7}, {1, 2, 0}},       {{-3, 4, 8}, {0, 1, 2}},
      {{42}, {}},      {{3, 3, 1, 3}, {2, 0, 1, 3}},
  };
  for (const Case& k : cases) {
    KestrixFramePartSys system;
    system.count = int(k.ids.size());
    ASSERT_TRUE(system.setChannelData(10, k.ids.data(), int64_t(k.ids.size()) * 8));
    ASSERT_TRUE(system.sortById());
    EXPECT_EQ(std::vector<int>(system.idOrder.begin(), system.idOrder.end()), k.order);
    for (size_t i = 0; i < k.ids.size(); ++i) {
      // With repeated ids the lookup may return another particle of the same id, so the test
      // compares the ids and not the indices.
      const int found = system.findParticleById(k.ids[i]);
      ASSERT_GE(found, 0);
      EXPECT_EQ(k.ids[size_t(found)], k.ids[i]);
    }
    EXPECT_EQ(system.findParticleById(1000), -1);
    EXPECT_EQ(system.findParticleById(-1000), -1);
  }
  KestrixFramePartSys empty;
  EXPECT_EQ(empty.findParticleById(0), -1);
  // An id channel but no particles.
  KestrixFramePartSys none;
  // The stored id must not be looked at here, since the count is still 0.
  const int64_t id = 4;
  none.channels[10].compressed = bytesOf(&id, 8);
  EXPECT_EQ(none.findParticleById(4), -1);
}

TEST(KestrixFramePartSys, ParticleTextListsEveryPresentChannel) {
  KestrixFramePartSys system;
  system.count = 2;
  const float pos[6] = {1, 2, 3, 4.5f, 5.25f, -6};
  const int64_t ids[2] = {7, 123456789012LL};
  ASSERT_TRUE(system.setChannelData(0, pos, 24));
  ASSERT_TRUE(system.setChannelData(10, ids, 16));
  // Floats are printed with four decimals and ids as whole 64-bit numbers. The separator stands
  // between entries, with none after the last.
  EXPECT_STREQ(system.getParticleText(1, "\n").c_str(),
               "0 : Position_kyx 4.5000 5.2500 -6.0000\n10 : ID_kyx 123456789012");
  // 4000000000 does not fit a signed 32-bit integer, so it would print as a negative number if the
  // flags were read as signed.
  const uint32_t flags[2] = {3, 4000000000u};
  ASSERT_TRUE(system.setChannelData(12, flags, 8));
  EXPECT_STREQ(system.getParticleText(1, ", ").c_str(),
               "0 : Position_kyx 4.5000 5.2500 -6.0000, 10 : ID_kyx 123456789012, 12 : Flag_kyx 4000000000");
}

TEST(KestrixFramePartSys, RangesAreComputedOnceAndCached) {
  const int n = 1000;
  KestrixFramePartSys system;
  system.count = n;
  std::vector<float> sizes(n), velocity(size_t(n) * 3);
  for (int i = 0; i < n; ++i) {
    // 37 and 1000 share no factor, so i * 37 modulo 1000 takes each value from 0 to 999 once, and
    // the sizes run from -2.00 to 7.99 in shuffled order.
    sizes[size_t(i)] = float((i * 37) % 1000) * 0.01f - 2.0f;
    for (int k = 0; k < 3; ++k)
      velocity[size_t(i) * 3 + k] = float(((i + 13) * 7919) % 1000 - 500) * (k + 1) * 0.001f;
  }
  // Plants a zero vector and a longest vector (9, 9, 9). The other components stay within 1.5 of
  // zero and some are negative, so a minimum of 0 shows that whole vectors are picked by length
  // and not component by component.
  velocity[3 * 10] = velocity[3 * 10 + 1] = velocity[3 * 10 + 2] = 0.0f;
  velocity[3 * 20] = velocity[3 * 20 + 1] = velocity[3 * 20 + 2] = 9.0f;
  ASSERT_TRUE(system.compressChannel(2, 2, 20, bytesOf(sizes.data(), sizes.size() * 4), 1));
  ASSERT_TRUE(system.compressChannel(1, 3, 20, bytesOf(velocity.data(), velocity.size() * 4), 3));
  const int64_t id = 1;
  system.channels[10].compressed = bytesOf(&id, 8);

  const float sizeMin = *std::min_element(sizes.begin(), sizes.end());
  const float sizeMax = *std::max_element(sizes.begin(), sizes.end());
  // Several threads ask at once while the channels are still compressed.
  std::vector<std::thread> threads;
  // Each thread writes an element of its own, so no lock is needed. Elements of type int matter
  // here, because vector<bool> packs neighbours into shared bytes.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      float lo = 0, hi = 0, vlo[3], vhi[3];
      // Even threads ask for the vector range and odd ones for the scalar range, so four threads
      // compete for the first decompression and the first cache of each channel.
      ok[size_t(t)] = (t % 2 ? system.getChannelMinMax(2, lo, hi) && lo == sizeMin && hi == sizeMax
                             : system.getVectorChannelMinMax(1, vlo, vhi) && vlo[0] == 0.0f && vhi[2] == 9.0f)
                          ? 1
                          : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[size_t(t)], 1) << t;
  // The caches are byte arrays: one float for the scalar channel and three for the vector channel.
  EXPECT_EQ(system.channels[2].minCache.count, 4);
  EXPECT_EQ(system.channels[1].maxCache.count, 12);
  // Cached: later changes to the data are not seen.
  static_cast<float*>(system.getChannelData(2, true))[0] = -100.0f;
  float lo = 0, hi = 0;
  // This call answers from the same cache as getChannelMinMax. Anyone who edits channel data in
  // place has to expect the old range.
  ASSERT_TRUE(system.getFloatChannelRange(2, lo, hi));
  EXPECT_EQ(lo, sizeMin);
  // Only float channels of the right width have ranges.
  float vlo[3], vhi[3];
  // The refusals are, in order: ids are not floats, channel 2 has one component, channel 1 has
  // three, and channel 5 holds no data.
  EXPECT_FALSE(system.getChannelMinMax(10, lo, hi));
  EXPECT_FALSE(system.getVectorChannelMinMax(2, vlo, vhi));
  EXPECT_FALSE(system.getChannelMinMax(1, lo, hi));
  EXPECT_FALSE(system.getFloatChannelRange(5, lo, hi));
}

TEST(KestrixFramePartSys, FramesMakeTheirSystemsOfThisClass) {
  KestrixFrameData frame;
  frame.setParticleSystemCount(3);
  ASSERT_EQ(frame.getParticleSystemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    KestrixFramePartSys* system = getFramePartSys(frame, i);
    ASSERT_NE(system, nullptr);
    // The systems borrow the frame's job object, so their decompression work belongs to the frame.
    EXPECT_EQ(system->frameJob, frame.getFrameJob());
  }
  // An index equal to the count gives null instead of reading past the last system.
  EXPECT_EQ(getFramePartSys(frame, 3), nullptr);
  frame.setParticleSystemCount(1);
  EXPECT_EQ(frame.getParticleSystemCount(), 1);
}

// Particle channels of one frame decompress on several threads at once, sharing the frame's jobs.
TEST(KestrixFramePartSys, ChannelsOfOneFrameDecompressOnManyThreads) {
  const int n = 120000;
  const std::vector<int64_t> ids = randomIds(n, 2);
  const std::vector<float> pos = positions(n, 3);
  // The second round repeats everything with a new frame, so nothing restored in the first one is
  // reused.
  for (int round = 0; round < 2; ++round) {
    KestrixFrameData frame;
    frame.setParticleSystemCount(2);
    for (int s = 0; s < 2; ++s) {
      KestrixFramePartSys* system = getFramePartSys(frame, s);
      system->count = n;
      // A fresh copy for each system, because the export turns the array into bit planes.
      PartBytes idBytes = bytesOf(ids.data(), ids.size() * 8);
      ParticleExportSimMT exporter;
      ASSERT_TRUE(exporter.exportChannel(*system, 10, idBytes, 16, false, false));
      ASSERT_TRUE(system->compressChannel(0, 3, 20, bytesOf(pos.data(), pos.size() * 4), 3));
      ASSERT_TRUE(system->compressChannel(1, 5, 16, bytesOf(pos.data(), pos.size() * 4), 3));
    }
    std::vector<std::thread> threads;
    std::vector<int> good(6, 0);
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        KestrixFramePartSys* system = getFramePartSys(frame, t % 2);
        // Six threads cover two systems times three channels, one thread for each pair: thread 0
        // reads the ids of system 0, and thread 5 reads channel 1 of system 1. What they share is
        // therefore the frame's jobs and not a channel.
        const int channel = (t / 2) == 0 ? 10 : (t / 2) == 1 ? 0 : 1;
        const void* data = system->getChannelData(channel, true);
        const void* expected = channel == 10 ? static_cast<const void*>(ids.data()) : pos.data();
        good[size_t(t)] =
            data && memcmp(data, expected, channel == 10 ? ids.size() * 8 : pos.size() * 4) == 0;
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(good[size_t(t)], 1) << t;
  }
}

}  // namespace
