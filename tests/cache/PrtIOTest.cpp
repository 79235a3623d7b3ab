// PRT particle files: the writer's layout and channel interleaving, the reader on written and hand-built files,
// float16 widening, and the checks that keep a damaged or foreign file from being read past its bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/PrtIO.h"
#include "lmutils/base/Utf.h"
#include "sim/core/frame/IKyxCache.h"

namespace {

using CacheTest::ByteWriter;
using CacheTest::Bytes;
using CacheTest::TempDir;
using CacheTest::valueAt;

// A particle system with positions, velocities, sizes, ages and ids; `failing` names a channel whose values
// cannot be read.
class TestSystem : public IKyxCacheParticleSystem {
 public:
  // The particle count is fixed for the object's life. The values are computed from the index, so
  // a test can predict what a file must hold without storing particles.
  explicit TestSystem(int n) : count(n) {}
  const char* getName() override { return "Liquid"; }
  int getCount() override { return count; }
  // Returns 1 when destination was filled and 0 when it was left untouched: for an index outside 0
  // to count - 1, for the failing channel and for an id outside the cases below.
  int getParticleValue(int index, int channel, void* destination) override {
    if (index < 0 || index >= count || channel == failing) return 0;
    float* f = static_cast<float*>(destination);
    switch (channel) {
      case 0:
        f[0] = float(index);
        f[1] = float(index) * 2.0f;
        f[2] = -1.0f;
        return 1;
      case 1:
        f[0] = 1.0f;
        f[1] = 0.5f;
        f[2] = float(index);
        return 1;
      case 2:
        f[0] = 0.25f * float(index + 1);
        return 1;
      case 3:
        f[0] = 10.0f + float(index);
        return 1;
      case 10: {
        // Ids start above 32 bits and step by 3, so a value cut to an int, or the plain index
        // written in its place, shows up in the read-back.
        const int64_t id = 1000000000000LL + index * 3;
        memcpy(destination, &id, 8);
        return 1;
      }
      default:
        return 0;
    }
  }
  bool hasChannel(int channel) override { return channel <= 3 || channel == 10; }
  // Bytes per particle: 8 for the id, 12 for the two float triples, 4 for the single floats. The
  // record sizes expected below are sums of these, such as 8 + 12 = 20.
  int getChannelElementSize(int channel) override { return channel == 10 ? 8 : channel <= 1 ? 12 : 4; }
  int findParticleById(int64_t) override { return -1; }
  int getChannelDataType(int) override { return 0; }
  int getChannelComponents(int channel) override { return channel <= 1 ? 3 : 1; }

  int count;
  // -1 matches no channel, so nothing fails until a test sets an id here.
  int failing = -1;
};

// Three axis rows followed by the translation. A point is taken as a row vector: x * row0 + y *
// row1 + z * row2 + T.
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

class PrtFiles : public ::testing::Test {
 protected:
  // The export needs this job: once it is released, exportPRT returns false, which one test below
  // checks. That test releases it early, so TearDown then releases a second time.
  void SetUp() override { PrtIO::initInterleaveJob(); }
  void TearDown() override { PrtIO::releaseInterleaveJob(); }

  // Keeps the order and the repeats of ids, because both are part of what the writer is tested on.
  // The flags are cleared first, so errors tells about the latest write alone.
  bool write(TestSystem& system, const std::vector<int32_t>& ids, const float* transform = kIdentity) {
    KYXUtils::KyxArray<int32_t> list;
    for (int32_t id : ids) list.append(id);
    memset(errors, 0, sizeof(errors));
    return PrtIO::exportPRT(path.c_str(), &system, list, transform, errors);
  }

  // Reads back whatever is at path, from write() or placed there by hand, with the reader's
  // default limit on the particle count.
  bool load(PrtIO::PRTData& data) {
    LmUtils::Utf8ToWide wide(path.c_str());
    return PrtIO::loadPRTFile(data, wide.get());
  }

  TempDir dir;
  std::string path = dir.file("particles_0001.prt");
  // Indexed by channel id, not by place in the list. Holds nothing meaningful until write() has
  // run once.
  uint8_t errors[18];
};

// Asks for the id before the position, against their numeric order, then checks the raw bytes as
// well as the read-back, so a mistake shared by writer and reader can't hide.
TEST_F(PrtFiles, ListOrderDecidesTheRecordAndReadsBackEqual) {
  TestSystem system(1000);
  // A channel listed twice is written once.
  ASSERT_TRUE(write(system, {10, 0, 10}));
  const Bytes file = CacheTest::readBytes(path);
  // 56 bytes of header, 12 of channel section head and two definitions of 44. The fixed offsets
  // read below, up to 156, depend on this check.
  ASSERT_GE(file.size(), 56u + 12u + 88u);
  EXPECT_EQ(memcmp(file.data(), PrtIO::kMagic, 8), 0);
  // The header's own length follows the 8 magic bytes. Then come 32 bytes of name from 12, the
  // version at 44 and the 64-bit count at 48, which ends the header at 56.
  EXPECT_EQ(valueAt<int32_t>(file, 8), 56);
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 12), "Extensible Particle Format");
  EXPECT_EQ(valueAt<int32_t>(file, 44), 1);
  EXPECT_EQ(valueAt<int64_t>(file, 48), 1000);
  EXPECT_EQ(valueAt<int32_t>(file, 56), 4);
  // Two definitions, although three ids were listed.
  EXPECT_EQ(valueAt<int32_t>(file, 60), 2);
  EXPECT_EQ(valueAt<int32_t>(file, 64), 44);
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 68), "ID");
  // After its 32-byte name a definition holds type, arity and offset. Type 2 is the 64-bit integer
  // here, and type 4 below is the 32-bit float.
  EXPECT_EQ(valueAt<int32_t>(file, 68 + 32), 2);
  EXPECT_EQ(valueAt<int32_t>(file, 68 + 36), 1);
  EXPECT_EQ(valueAt<int32_t>(file, 68 + 40), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 112), "Position");
  EXPECT_EQ(valueAt<int32_t>(file, 112 + 32), 4);
  EXPECT_EQ(valueAt<int32_t>(file, 112 + 36), 3);
  // The position starts at byte 8 of the record because the 8-byte id comes first.
  EXPECT_EQ(valueAt<int32_t>(file, 112 + 40), 8);

  PrtIO::PRTData data;
  ASSERT_TRUE(load(data));
  EXPECT_EQ(data.count, 1000);
  EXPECT_EQ(data.recordSize, 20);
  EXPECT_EQ(data.idIndex, 0);
  EXPECT_EQ(data.positionIndex, 1);
  // A channel that the file lacks has the index -1.
  EXPECT_EQ(data.velocityIndex, -1);
  for (int i = 0; i < 1000; ++i) {
    int64_t id = 0;
    float p[3];
    ASSERT_TRUE(PrtIO::readParticleChannel(data, data.idIndex, i, &id));
    ASSERT_TRUE(PrtIO::readParticleChannel(data, data.positionIndex, i, p));
    EXPECT_EQ(id, 1000000000000LL + i * 3);
    EXPECT_EQ(p[0], float(i));
    EXPECT_EQ(p[1], float(i) * 2.0f);
    EXPECT_EQ(p[2], -1.0f);
  }
  int64_t id;
  // One past the last particle, a negative particle, and a channel index past the two defined ones
  // are all refused.
  EXPECT_FALSE(PrtIO::readParticleChannel(data, 0, 1000, &id));
  EXPECT_FALSE(PrtIO::readParticleChannel(data, 0, -1, &id));
  EXPECT_FALSE(PrtIO::readParticleChannel(data, 2, 0, &id));
  for (uint8_t e : errors) EXPECT_EQ(e, 0);
}

TEST_F(PrtFiles, TransformMapsPositionsVelocitiesAndSizes) {
  TestSystem system(5);
  // Axis rows of lengths 1, 2 and 3: sizes are scaled by 2.
  const float t[12] = {0, 1, 0, 2, 0, 0, 0, 0, 3, 10, 20, 30};
  // Lists all five channels, so that one write shows which of them the transform touches: the age
  // and the id must not change.
  ASSERT_TRUE(write(system, {0, 1, 2, 3, 10}, t));
  PrtIO::PRTData data;
  ASSERT_TRUE(load(data));
  EXPECT_EQ(data.recordSize, 12 + 12 + 4 + 4 + 8);
  ASSERT_GE(data.sizeIndex, 0);
  EXPECT_STREQ(data.definitions[data.sizeIndex].name, PrtIO::kSizeChannelName);
  for (int i = 0; i < 5; ++i) {
    float p[3], v[3], s, a;
    ASSERT_TRUE(PrtIO::readParticleChannel(data, data.positionIndex, i, p));
    ASSERT_TRUE(PrtIO::readParticleChannel(data, data.velocityIndex, i, v));
    ASSERT_TRUE(PrtIO::readParticleChannel(data, data.sizeIndex, i, &s));
    ASSERT_TRUE(PrtIO::readParticleChannel(data, data.ageIndex, i, &a));
    // (x, 2x, -1) -> x row0 + 2x row1 - row2 + T = (4x + 10, x + 20, -3 + 30).
    EXPECT_FLOAT_EQ(p[0], 4.0f * float(i) + 10.0f);
    EXPECT_FLOAT_EQ(p[1], float(i) + 20.0f);
    EXPECT_FLOAT_EQ(p[2], 27.0f);
    // (1, 0.5, i) -> (1, 1, 3i), no translation.
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 1.0f);
    EXPECT_FLOAT_EQ(v[2], 3.0f * float(i));
    // The scale is the mean of the axis lengths, (1 + 2 + 3) / 3 = 2, so 0.25 * (i + 1) becomes
    // 0.5 * (i + 1). A cube root of the volume, about 1.82, would fail here.
    EXPECT_FLOAT_EQ(s, 0.5f * float(i + 1));
    EXPECT_EQ(a, 10.0f + float(i));
  }
}

TEST_F(PrtFiles, EmptySystemsListsAndUnreadableValues) {
  TestSystem none(0);
  // With no particles the file is still written, with both channel definitions in place.
  ASSERT_TRUE(write(none, {0, 10}));
  Bytes file = CacheTest::readBytes(path);
  EXPECT_EQ(valueAt<int64_t>(file, 48), 0);
  EXPECT_EQ(valueAt<int32_t>(file, 60), 2);
  // The data is an empty zlib stream.
  const size_t data = 68 + 2 * 44;
  ASSERT_GT(file.size(), data);
  // uncompress takes the room in scratch through out and returns the byte count in it, so 16 must
  // turn into 0.
  uLongf out = 16;
  Bytef scratch[16];
  EXPECT_EQ(uncompress(scratch, &out, file.data() + data, uLong(file.size() - data)), Z_OK);
  EXPECT_EQ(out, 0u);
  PrtIO::PRTData read;
  ASSERT_TRUE(load(read));
  EXPECT_EQ(read.count, 0);

  // Ids PRT does not know: no channels, record size 0. The reader takes the three particles the header
  // counts, with no data.
  TestSystem some(3);
  ASSERT_TRUE(write(some, {5, 7}));
  file = CacheTest::readBytes(path);
  EXPECT_EQ(valueAt<int64_t>(file, 48), 3);
  EXPECT_EQ(valueAt<int32_t>(file, 60), 0);
  // The same PRTData is loaded again, so the earlier file's channels and record size must not
  // survive into this result.
  EXPECT_TRUE(load(read));
  EXPECT_EQ(read.count, 3);
  EXPECT_EQ(read.recordSize, 0);
  EXPECT_EQ(read.data.count, 0);

  // A channel whose values cannot be read is written as zeros and flagged.
  some.failing = 3;
  ASSERT_TRUE(write(some, {3, 0}));
  // The age is first in the list, yet its flag is at 3, its channel id. The write as a whole still
  // succeeds.
  EXPECT_EQ(errors[3], 1);
  EXPECT_EQ(errors[0], 0);
  ASSERT_TRUE(load(read));
  // Starts at a value the file can't hold, so the 0 below must have come from the reader.
  float age = -1.0f;
  ASSERT_TRUE(PrtIO::readParticleChannel(read, read.ageIndex, 2, &age));
  EXPECT_EQ(age, 0.0f);
  PrtIO::PRTChannelDefinition d = {};
  PrtIO::getPRTChannelDefinition(d, 3);
  EXPECT_STREQ(d.name, "Age");
  // Id 5 is unknown and leaves the definition as it was, so the name from the call before is still
  // there.
  PrtIO::getPRTChannelDefinition(d, 5);
  EXPECT_STREQ(d.name, "Age");
  // The size is stored under the name the particle export lists and the PRT reader object looks for.
  PrtIO::getPRTChannelDefinition(d, 2);
  EXPECT_STREQ(d.name, "Scale");
  EXPECT_EQ(d.arity, 1);

  // Missing pieces write nothing.
  std::filesystem::remove(path);
  EXPECT_FALSE(write(some, {}));
  // The list is built by hand from here on, since write() can't pass a null system or an empty
  // path.
  KYXUtils::KyxArray<int32_t> list;
  list.append(0);
  EXPECT_FALSE(PrtIO::exportPRT(path.c_str(), nullptr, list, kIdentity, errors));
  EXPECT_FALSE(PrtIO::exportPRT("", &some, list, kIdentity, errors));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Same arguments as a good write, so the released job is the only reason left for the refusal.
  PrtIO::releaseInterleaveJob();
  EXPECT_FALSE(PrtIO::exportPRT(path.c_str(), &some, list, kIdentity, errors));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PrtHalf, Float16Widening) {
  struct Case {
    uint16_t half;
    float value;
  };
  const Case cases[] = {{0x3C00, 1.0f},   {0xC000, -2.0f},    {0x7C00, INFINITY}, {0xFC00, -INFINITY},
                        {0x0001, 0.0f},   {0x3555, 0.333251953125f}, {0x7BFF, 65504.0f}, {0x0400, 6.103515625e-05f}};
  // Exact comparison works because a float holds these values without rounding: 0x3555 is (1 + 341
  // / 1024) / 4 = 0.333251953125. The subnormal 0x0001 is expected as 0 and not as 2^-24, while
  // 0x0400, the smallest normal value, is kept.
  for (const Case& c : cases) EXPECT_EQ(PrtIO::halfToFloat(c.half), c.value) << std::hex << c.half;
  // -0.0 == 0.0 is true, so the sign of a flushed negative subnormal needs its own check.
  EXPECT_TRUE(std::signbit(PrtIO::halfToFloat(0x8001)));
  EXPECT_EQ(PrtIO::halfToFloat(0x8001), 0.0f);
  // A NaN keeps its mantissa, shifted up by 13 bits.
  const float nan = PrtIO::halfToFloat(0x7E01);
  uint32_t bits;
  // A NaN is unequal even to itself, so the bits are compared: 0x7E01 has the mantissa 0x201 and
  // gives 0x7FC02000.
  memcpy(&bits, &nan, 4);
  EXPECT_EQ(bits, 0x7F800000u | (0x201u << 13));
}

// A PRT file built from the format's description: one float16 position triple, one uint8 channel and one
// float32 density per particle.
struct HandBuilt {
  // The defaults describe a valid file. Lengths, offsets and count are written as they stand and
  // never derived from the records, so a test can make one of them disagree with the bytes.
  int64_t count = 2;
  int32_t headerLength = 56;
  int32_t version = 1;
  int32_t definitionLength = 44;
  int32_t positionOffset = 0;
  int32_t densityType = 4;
  int32_t densityArity = 1;
  int extraHeader = 0;
  // A record is 6 + 1 + 4 = 11 bytes with no padding, low byte first, so the density sits at the
  // odd offset 7.
  std::vector<uint8_t> records = {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x7C, 7, 0, 0, 0x80, 0x3F,  // 1, -2, inf, 7, 1.0f
                                  0x01, 0x00, 0x00, 0x3C, 0x00, 0x00, 9, 0, 0, 0x00, 0x40};  // 0, 1, 0, 9, 2.0f
  bool damageStream = false;
  // Bytes dropped from the end of the compressed stream.
  size_t cutStream = 0;

  Bytes build() const {
    ByteWriter w;
    w.raw(PrtIO::kMagic, 8).put(headerLength);
    char name[32] = "Extensible Particle Format";
    w.raw(name, 32).put(version).put(count);
    // Filler that a reader can pass over only by trusting headerLength, and not a fixed 56.
    for (int i = 0; i < extraHeader; ++i) w.put(uint8_t(0xEE));
    w.put(int32_t(4)).put(int32_t(3)).put(definitionLength);
    auto def = [&](const char* n, int32_t type, int32_t arity, int32_t offset) {
      char text[32] = {};
      strncpy(text, n, 31);
      w.raw(text, 32).put(type).put(arity).put(offset);
      // Pads a longer definition. A length below 44 adds nothing, and the 44 bytes are still
      // written.
      for (int i = 44; i < definitionLength; ++i) w.put(uint8_t(0xDD));
    };
    def("Position", 3, 3, positionOffset);
    def("Flags", 10, 1, 6);
    def("Density", densityType, densityArity, 7);
    // compressBound gives the worst case; compress then sets size to the real length, which the
    // resize below cuts down to.
    uLongf size = compressBound(uLong(records.size()));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, records.data(), uLong(records.size()));
    z.resize(size - cutStream);
    if (damageStream) z[z.size() / 2] ^= 0xFF;
    w.raw(z.data(), z.size());
    return w.bytes;
  }
};

TEST_F(PrtFiles, HandBuiltFileReadsIn) {
  // The second pass has a header of 64 bytes and definitions of 52, so a reader that steps by the
  // usual 56 and 44 would land in the filler.
  for (int extra : {0, 8}) {
    HandBuilt h;
    h.headerLength = 56 + extra;
    h.extraHeader = extra;
    h.definitionLength = 44 + extra;
    CacheTest::writeBytes(path, h.build());
    PrtIO::PRTData data;
    ASSERT_TRUE(load(data)) << extra;
    EXPECT_EQ(data.count, 2);
    EXPECT_EQ(data.recordSize, 11);
    ASSERT_EQ(data.positionIndex, 0);
    float p[3];
    // Three float16 values are widened on reading, so p needs 12 bytes although the record holds
    // 6.
    ASSERT_TRUE(PrtIO::readParticleChannel(data, 0, 0, p));
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], -2.0f);
    EXPECT_EQ(p[2], INFINITY);
    ASSERT_TRUE(PrtIO::readParticleChannel(data, 0, 1, p));
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 1.0f);
    float density;
    ASSERT_TRUE(PrtIO::readParticleChannel(data, 2, 1, &density));
    EXPECT_EQ(density, 2.0f);
    uint8_t flags;
    // The uint8 channel takes its byte in the record, but its values can't be read through this
    // call.
    EXPECT_FALSE(PrtIO::readParticleChannel(data, 1, 0, &flags));
  }
}

TEST_F(PrtFiles, DamagedFilesAreRejected) {
  struct Case {
    const char* what;
    HandBuilt file;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, auto change) {
    // Starts from a fresh valid file for each case, so a refusal comes from the one change made.
    HandBuilt h;
    change(h);
    cases.push_back({what, h});
  };
  add("version 0", [](HandBuilt& h) { h.version = 0; });
  add("short header", [](HandBuilt& h) { h.headerLength = 40; });
  add("header past the file", [](HandBuilt& h) { h.headerLength = 1 << 30; });
  add("short definitions", [](HandBuilt& h) { h.definitionLength = 40; });
  // A 6-byte triple at offset 6 would end at byte 12 of an 11-byte record.
  add("offset past the record", [](HandBuilt& h) { h.positionOffset = 6; });
  add("negative offset", [](HandBuilt& h) { h.positionOffset = -2; });
  add("unknown type", [](HandBuilt& h) { h.densityType = 11; });
  add("arity 0", [](HandBuilt& h) { h.densityArity = 0; });
  // Times 4 bytes this no longer fits 32 bits, so a size computed in an int would wrap.
  add("huge arity", [](HandBuilt& h) { h.densityArity = std::numeric_limits<int32_t>::max(); });
  add("negative count", [](HandBuilt& h) { h.count = -1; });
  // Times 11 bytes this passes 2^64, so a wrapped product could look like a possible size.
  add("count x record overflows", [](HandBuilt& h) { h.count = std::numeric_limits<int64_t>::max() / 5; });
  // About 184 MB of records from a stream of a few dozen bytes, far beyond deflate's limit of
  // roughly 1032 to 1.
  add("more records than the stream can hold", [](HandBuilt& h) { h.count = 1 << 24; });
  // Three records need 33 bytes and the stream inflates to 22.
  add("more records than the stream holds", [](HandBuilt& h) { h.count = 3; });
  add("damaged stream", [](HandBuilt& h) { h.damageStream = true; });
  // Takes the 4-byte checksum that ends a zlib stream and 2 bytes of the compressed data before
  // it.
  add("cut stream", [](HandBuilt& h) { h.cutStream = 6; });
  for (const Case& c : cases) {
    CacheTest::writeBytes(path, c.file.build());
    PrtIO::PRTData data;
    EXPECT_FALSE(load(data)) << c.what;
    // A refused file must leave nothing half read behind for a caller that goes on to use data.
    EXPECT_EQ(data.count, 0) << c.what;
    EXPECT_EQ(data.data.count, 0) << c.what;
  }
  // A count above the caller's limit is refused before anything is sized by it.
  {
    CacheTest::writeBytes(path, HandBuilt().build());
    LmUtils::Utf8ToWide wide(path.c_str());
    PrtIO::PRTData data;
    // The limit is inclusive: the file's two particles are refused at 1 and accepted at 2.
    EXPECT_FALSE(PrtIO::loadPRTFile(data, wide.get(), 1));
    EXPECT_EQ(data.count, 0);
    EXPECT_EQ(data.data.count, 0);
    EXPECT_TRUE(PrtIO::loadPRTFile(data, wide.get(), 2));
    EXPECT_EQ(data.count, 2);
  }
  Bytes bad = HandBuilt().build();
  bad[1] = 'X';
  CacheTest::writeBytes(path, bad);
  PrtIO::PRTData data;
  EXPECT_FALSE(load(data));
  EXPECT_FALSE(PrtIO::loadPRTFile(data, u"/nonexistent/file.prt"));
  EXPECT_FALSE(PrtIO::loadPRTFile(data, nullptr));
}

// The 68 bytes of a header that counts particles and defines no channel, with the data that follows (none, or
// an empty zlib stream), as the writer makes for channels PRT does not know: the count is read as it stands
// up to the caller's limit (an int's reach for the PRT reader), with no data; above it the file is refused.
// With no particles the file is empty and reads in.
TEST_F(PrtFiles, ParticlesWithoutChannelsKeepTheirCountUpToTheCallersLimit) {
  const uint8_t emptyStream[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  struct Case {
    int64_t count;
    bool stream;
  };
  // Within an int's reach: read with the count and no data.
  for (const Case& c : {Case{3, true}, Case{37, false}, Case{INT32_MAX, true}}) {
    ByteWriter w;
    w.raw(PrtIO::kMagic, 8).put(int32_t(56));
    char name[32] = "Extensible Particle Format";
    w.raw(name, 32).put(int32_t(1)).put(c.count);
    w.put(int32_t(4)).put(int32_t(0)).put(int32_t(44));
    if (c.stream) w.raw(emptyStream, sizeof(emptyStream));
    CacheTest::writeBytes(path, w.bytes);
    LmUtils::Utf8ToWide wide(path.c_str());
    PrtIO::PRTData data;
    // The limit is passed outright, and INT32_MAX particles, exactly at it, must still be
    // accepted.
    EXPECT_TRUE(PrtIO::loadPRTFile(data, wide.get(), INT32_MAX)) << c.count;
    EXPECT_EQ(data.count, c.count);
    EXPECT_EQ(data.recordSize, 0) << c.count;
    EXPECT_EQ(data.data.count, 0) << c.count;
  }
  // Beyond it: refused before anything is sized.
  const Case cases[] = {{3000000000LL, false},  {3000000000LL, true},      {int64_t(INT32_MAX) + 1, true},
                        {17000000000LL, false}, {280000000000000LL, true}, {INT64_MAX, false}};
  for (const Case& c : cases) {
    ByteWriter w;
    w.raw(PrtIO::kMagic, 8).put(int32_t(56));
    char name[32] = "Extensible Particle Format";
    w.raw(name, 32).put(int32_t(1)).put(c.count);
    w.put(int32_t(4)).put(int32_t(0)).put(int32_t(44));
    // 8 + 4 + 32 + 4 + 8 bytes of header and 12 of channel section head, so the optional stream
    // starts right here.
    ASSERT_EQ(w.bytes.size(), 68u);
    if (c.stream) w.raw(emptyStream, sizeof(emptyStream));
    CacheTest::writeBytes(path, w.bytes);
    LmUtils::Utf8ToWide wide(path.c_str());
    PrtIO::PRTData data;
    // With a record size of 0, count times record size is 0 for any count, so no check against the
    // stream can catch these; the limit has to. Cut to 32 bits, 3000000000 would turn into
    // -1294967296.
    EXPECT_FALSE(PrtIO::loadPRTFile(data, wide.get(), INT32_MAX)) << c.count;
    EXPECT_EQ(data.count, 0) << c.count;
    EXPECT_EQ(data.data.count, 0) << c.count;
  }
  ByteWriter w;
  w.raw(PrtIO::kMagic, 8).put(int32_t(56));
  char name[32] = "Extensible Particle Format";
  w.raw(name, 32).put(int32_t(1)).put(int64_t(0));
  w.put(int32_t(4)).put(int32_t(0)).put(int32_t(44));
  w.raw(emptyStream, sizeof(emptyStream));
  CacheTest::writeBytes(path, w.bytes);
  PrtIO::PRTData data;
  // Zero particles and zero channels make a valid file, so success here means empty and not
  // failed.
  EXPECT_TRUE(load(data));
  EXPECT_EQ(data.count, 0);
  EXPECT_EQ(data.recordSize, 0);
}

}  // namespace
