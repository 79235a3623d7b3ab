/*
 * Compresses float arrays into containers, picks those containers apart at fixed byte offsets, and
 * decodes them back from memory and from files. A container is a marker and block count, a table
 * of output offsets in values, a table of input offsets in bytes, then the blocks; helpers near
 * the top build, cut and rewrap this layout, so the offsets in the tests depend on it. Some tests
 * hand-build or damage bytes and expect decompressParts to return 2, while 0 stands for success.
 * The others compare decoded values bit for bit or within half a quantisation step. Older
 * container forms, zlib blocks and three-dimensional blocks go through the same entry points.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/compress/Huffman.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

using CoreTest::append;
using CoreTest::readAt;
using Bytes = std::vector<uint8_t>;

// Minimum above maximum is a pair no real range can have. Tests passing it expect each block to
// quantise over the range of its own values.
const float kNoMin = FLT_MAX;
const float kNoMax = -FLT_MAX;

// `total` must be what compress returned on this same object: copyOutput receives only a pointer,
// so the vector has to be large enough beforehand.
Bytes containerOf(SGCompressor<1>& c, int64_t total) {
  Bytes out(static_cast<size_t>(total));
  c.copyOutput(out.data());
  return out;
}

// The step argument of compress stays 0 here, so `bits` alone sets the precision. Tests that need
// a step call compress themselves.
Bytes compressValues(const std::vector<float>& values, int bits, int threads = -1, bool zip = false,
                     int64_t blockSize = 100000, float rangeMin = kNoMin, float rangeMax = kNoMax, int order = 1) {
  SGCompressor<1> c;
  c.threadCount = threads;
  const int64_t total =
      c.compress(values.data(), int64_t(values.size()), zip, bits, 0.0f, rangeMin, rangeMax, blockSize, order);
  return containerOf(c, total);
}

// The size of `out` is part of the input: blocks have to fill it exactly, so callers size it to
// the expected value count before the call.
int decompress(const Bytes& container, std::vector<float>& out, bool zip = false, int threads = -1) {
  SGCompressor<1> c;
  c.threadCount = threads;
  return c.decompressParts(container.data(), int64_t(container.size()), zip, out.data(), int64_t(out.size()));
}

// The block of a single-block container (after its 6 + 16 byte table).
Bytes onlyBlock(const Bytes& container) { return Bytes(container.begin() + 22, container.end()); }

// Inverse of onlyBlock: the table takes 2 + 4 + 8 + 8 = 22 bytes. Both offsets are 0 because
// output offsets count values from the start of the output and input offsets count bytes from the
// end of the table.
Bytes singleBlockContainer(const Bytes& block) {
  Bytes out;
  append<uint16_t>(out, 0xFC04);
  append<int32_t>(out, 1);
  append<int64_t>(out, 0);
  append<int64_t>(out, 0);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// Needs n of at least 2, since the first two entries are overwritten at the end. The fixed seed
// gives the same values on every run.
std::vector<float> bitPatterns(size_t n) {
  std::vector<float> v(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    // An exponent field of all ones means infinity or NaN. Clearing bit 30 turns the exponent 255
    // into 127, so the value lands between 1 and 2 in magnitude and keeps its sign and mantissa.
    uint32_t bits = s;
    // Keep the values finite: infinities and NaNs make a block the constant 0.
    if ((bits & 0x7F800000u) == 0x7F800000u) bits &= 0xBFFFFFFFu;
    memcpy(&v[i], &bits, 4);
  }
  // Negative zero compares equal to zero and a denormal may be flushed to zero, so these two
  // entries show a loss of bits that only a memcmp can see.
  v[0] = -0.0f;
  v[1] = std::numeric_limits<float>::denorm_min();
  return v;
}

// 250000 values in blocks of 100000 give shares of 100000, 100000 and 50000. There is one buffer
// more than there are zones because buffer 0 holds the table of 6 + 3 * 16 = 54 bytes.
TEST(SGCompressor, ContainerTableOf250000ValuesInBlocksOf100000) {
  const std::vector<float> values = CoreTest::smokeField(100, 50, 50);
  ASSERT_EQ(values.size(), 250000u);
  SGCompressor<1> c;
  const int64_t total = c.compress(values.data(), 250000, false, 14, 0.0f, kNoMin, kNoMax, 100000, 1);
  ASSERT_EQ(c.buffers.count, 4);
  ASSERT_EQ(c.zones.count, 3);
  EXPECT_EQ(c.zones.data[0].count, 100000);
  EXPECT_EQ(c.zones.data[1].count, 100000);
  EXPECT_EQ(c.zones.data[2].count, 50000);
  const Bytes bytes = containerOf(c, total);
  ASSERT_EQ(c.buffers.data[0].count, 6 + 48);
  // The marker 0xFC04 is stored low byte first.
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[1], 0xFC);
  EXPECT_EQ(readAt<int32_t>(bytes.data(), 2), 3);
  const int64_t b1 = c.buffers.data[1].count, b2 = c.buffers.data[2].count, b3 = c.buffers.data[3].count;
  // The first three entries are output offsets in values, the next three input offsets in bytes.
  // The input offsets start at 0 for the first block, so they leave out the 54 table bytes.
  const int64_t expected[6] = {0, 100000, 200000, 0, b1, b1 + b2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readAt<int64_t>(bytes.data(), 6 + 8 * i), expected[i]) << i;
  EXPECT_EQ(total, 54 + b1 + b2 + b3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(c.buffers.data[i].data[0], 0x01);
    EXPECT_EQ(c.buffers.data[i].data[1], 0xFC);
  }

  std::vector<float> decoded(250000, -1.0f);
  ASSERT_EQ(decompress(bytes, decoded), 0);
  float lo = values[0], hi = values[0];
  for (float v : values) lo = std::min(lo, v), hi = std::max(hi, v);
  // Rounding to the nearest of 2^14 steps is off by at most half a step; 0.51 instead of 0.5
  // leaves room for float rounding. The range of the whole field is at least as wide as that of
  // any block, so the bound holds for all three.
  const float tolerance = (hi - lo) / float(1 << 14) * 0.51f;
  for (size_t i = 0; i < values.size(); ++i) ASSERT_NEAR(decoded[i], values[i], tolerance) << i;
}

// 150001 values split into 100000 and 50001, so the odd remainder is covered too. Comparison is by
// memcmp, because == would accept 0.0 in place of -0.0.
TEST(SGCompressor, QualityAbove19StoresRawFloatsBitExact) {
  const std::vector<float> values = bitPatterns(150001);
  for (int bits : {20, 24}) {
    const Bytes bytes = compressValues(values, bits);
    std::vector<float> decoded(values.size());
    ASSERT_EQ(decompress(bytes, decoded), 0);
    EXPECT_EQ(memcmp(decoded.data(), values.data(), values.size() * 4), 0);
    // Two blocks, each marker, mode 0, count, values.
    EXPECT_EQ(bytes.size(), 6u + 32u + 2 * 7u + values.size() * 4);
    // The table of two blocks ends at 6 + 32 = 38, where the first block starts; its mode byte
    // follows the two marker bytes.
    EXPECT_EQ(bytes[38 + 2], 0);
  }
}

// The eleven bytes are marker (2), mode 1 (1), count (4) and the one value (4). A single NaN or
// infinity turns its whole block into the constant 0, so the finite neighbours are lost as well.
TEST(SGCompressor, EqualValuesTakeElevenBytesAndNonFiniteBlocksBecomeZero) {
  struct Case {
    std::vector<float> values;
    float stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{std::vector<float>(1000, 2.5f), 2.5f},
                        {{1.0f, 2.0f, nan, 4.0f}, 0.0f},
                        {{-inf, 3.0f}, 0.0f},
                        {{5.0f, 6.0f, inf}, 0.0f}};
  for (const Case& k : cases) {
    const Bytes block = onlyBlock(compressValues(k.values, 14));
    ASSERT_EQ(block.size(), 11u);
    EXPECT_EQ(block[0], 0x01);
    EXPECT_EQ(block[1], 0xFC);
    EXPECT_EQ(block[2], 1);
    EXPECT_EQ(readAt<int32_t>(block.data(), 3), int32_t(k.values.size()));
    EXPECT_EQ(readAt<float>(block.data(), 7), k.stored);
    // Filled with 9, which no case stores, so an entry the decoder skipped would fail the
    // comparison.
    std::vector<float> decoded(k.values.size(), 9.0f);
    ASSERT_EQ(decompress(singleBlockContainer(block), decoded), 0);
    for (float v : decoded) EXPECT_EQ(v, k.stored);
  }
}

// Covers each prediction order at coarse and fine precision, and with 30000 values per block the
// field spans several blocks.
TEST(SGCompressor, QuantisedBlocksStayWithinHalfAStep) {
  const std::vector<float> field = CoreTest::smokeField(40, 40, 40, 7);
  for (int bits : {1, 8, 14, 19}) {
    for (int order : {0, 1, 2}) {
      const Bytes bytes = compressValues(field, bits, -1, false, 30000, kNoMin, kNoMax, order);
      std::vector<float> decoded(field.size());
      ASSERT_EQ(decompress(bytes, decoded), 0);
      // Each block quantises over its own range; the whole field's range bounds every block's.
      float lo = field[0], hi = field[0];
      for (float v : field) lo = std::min(lo, v), hi = std::max(hi, v);
      // One step is the range divided by 2^bits. At 1 bit the permitted error is therefore a
      // quarter of the range, at 8 bits 1/512 of it. The added 1e-6 absorbs float rounding.
      const float tolerance = (hi - lo) / std::ldexp(1.0f, bits) * 0.5f + 1e-6f;
      for (size_t i = 0; i < field.size(); ++i) {
        ASSERT_NEAR(decoded[i], field[i], tolerance) << "bits " << bits << " order " << order << " at " << i;
      }
    }
  }
  // A caller's range quantises over that range instead of the block's.
  const std::vector<float> ramp = {0.25f, 0.5f, 0.75f};
  // Two bits over the range 0 to 1 give the scale 2^2 / 1 = 4 at byte 7 and the range's minimum 0
  // at byte 11. The ramp itself spans just 0.5 and starts at 0.25, so its own range would show in
  // both fields.
  const Bytes block = onlyBlock(compressValues(ramp, 2, -1, false, 100000, 0.0f, 1.0f));
  EXPECT_EQ(block[2], 2);
  EXPECT_EQ(readAt<float>(block.data(), 7), 4.0f);
  EXPECT_EQ(readAt<float>(block.data(), 11), 0.0f);
}

TEST(SGCompressor, QuantisationThatWouldOverflowStoresRawInstead) {
  // A caller range far narrower than the data, and a step of 0: both are stored losslessly.
  const std::vector<float> values = {-1e30f, 0.0f, 1e30f, 7.0f};
  // At 16 bits over a range of 1, the value 1e30 would quantise to about 6.5e34, far beyond a
  // 32-bit integer. Mode 0 shows that the block was stored raw.
  const Bytes narrow = onlyBlock(compressValues(values, 16, -1, false, 100000, 0.0f, 1.0f));
  EXPECT_EQ(narrow[2], 0);
  SGCompressor<1> c;
  // With neither bits nor a step there is nothing to derive a scale from, so the values must come
  // back unchanged.
  const int64_t total = c.compress(values.data(), 4, false, 0, 0.0f, kNoMin, kNoMax, 100000, 1);
  const Bytes stepZero = containerOf(c, total);
  EXPECT_EQ(stepZero[22 + 2], 0);
  std::vector<float> decoded(4);
  ASSERT_EQ(decompress(stepZero, decoded), 0);
  EXPECT_EQ(memcmp(decoded.data(), values.data(), 16), 0);
}

// With 0 bits the step decides: 0.25 gives the scale 1 / 0.25 = 4. For example 2.26 becomes 9.04,
// rounds to 9 and decodes as 2.25, inside half a step of 0.125.
TEST(SGCompressor, StepQuantisationWithoutBits) {
  const std::vector<float> values = {0.0f, 0.3f, 1.0f, 2.26f, 10.0f};
  SGCompressor<1> c;
  const int64_t total = c.compress(values.data(), 5, false, 0, 0.25f, kNoMin, kNoMax, 100000, 1);
  const Bytes bytes = containerOf(c, total);
  EXPECT_EQ(bytes[22 + 2], 2);
  EXPECT_EQ(readAt<float>(bytes.data(), 22 + 7), 4.0f);
  std::vector<float> decoded(5);
  ASSERT_EQ(decompress(bytes, decoded), 0);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(decoded[i], values[i], 0.125f + 1e-6f);
}

// The integers of a quantised block as the coder stores them (offset removed, runs packed).
std::vector<int32_t> storedIntegers(const Bytes& block) {
  // Reading at byte 20 is valid only for mode 2, whose header is marker 2, mode 1, count 4, scale
  // 4, offset 4, integer offset 4 and order 1.
  EXPECT_EQ(block[2], 2);
  Huffman coder;
  std::vector<int32_t> out;
  EXPECT_TRUE(coder.initDecoder(block.data() + 20, int64_t(block.size()) - 20));
  // The loop runs until the decoder has no further value. It knows nothing of the block's count,
  // so bits that pad the stream may come out as extra integers; callers compare just the leading
  // part.
  int32_t v;
  while (coder.decodeValue(v)) out.push_back(v);
  return out;
}

// A negative entry -k repeats the previous value k more times. Five ones become 256, -4 and seven
// become 256, -6, while the run of four stays written out. Removing the offset keeps real values
// at 0 or above, which leaves the negative numbers free for markers.
TEST(SGCompressor, RunsOfFiveOrMoreBecomeAValueAndAMarker) {
  // Order 0, 8 bits over [0, 1]: quantised 0 and 256.
  const std::vector<float> values = {0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
  const Bytes block = onlyBlock(compressValues(values, 8, -1, false, 100000, kNoMin, kNoMax, 0));
  EXPECT_EQ(readAt<int32_t>(block.data(), 15), 0);  // offset m
  const std::vector<int32_t> stored = storedIntegers(block);
  const std::vector<int32_t> expected = {0, 256, -4, 0, 256, 256, 256, 256, 0, 256, -6};
  // The size is checked first because the next line copies expected.size() entries; extra entries
  // behind them are allowed.
  ASSERT_GE(stored.size(), expected.size());
  EXPECT_EQ(std::vector<int32_t>(stored.begin(), stored.begin() + expected.size()), expected);
  std::vector<float> decoded(values.size());
  ASSERT_EQ(decompress(singleBlockContainer(block), decoded), 0);
  // Exact equality is right here: 0 / 256 and 256 / 256 have no rounding error.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(decoded[i], values[i]);
}

// Output must not depend on how the blocks are spread over jobs, with or without zlib. One
// container is then decoded with both thread counts, so decoding is held to the same rule.
TEST(SGCompressor, OneAndEightJobsWriteTheSameBytes) {
  const std::vector<float> field = CoreTest::smokeField(64, 64, 64, 3);
  for (bool zip : {false, true}) {
    const Bytes one = compressValues(field, 12, 1, zip, 20000);
    const Bytes eight = compressValues(field, 12, 8, zip, 20000);
    EXPECT_EQ(one, eight);
    std::vector<float> a(field.size()), b(field.size());
    ASSERT_EQ(decompress(one, a, zip, 1), 0);
    ASSERT_EQ(decompress(one, b, zip, 8), 0);
    EXPECT_EQ(a, b);
  }
}

// A zip block has no mode byte: marker (2), count (4), stream length (4), then the stream at byte
// 10. The values are kept bit for bit at each quality, even at 8, where a block without zlib would
// be quantised.
TEST(SGCompressor, ZipBlocksHoldTheValuesAsOneZlibStream) {
  const std::vector<float> values = bitPatterns(1000);
  for (int quality : {8, 14, 20}) {
    const Bytes block = onlyBlock(compressValues(values, quality, -1, true));
    ASSERT_EQ(block[0], 0x01);
    ASSERT_EQ(block[1], 0xFC);
    EXPECT_EQ(readAt<int32_t>(block.data(), 2), 1000);
    const int32_t length = readAt<int32_t>(block.data(), 6);
    ASSERT_EQ(size_t(length), block.size() - 10);
    std::vector<float> inflated(1000);
    // uncompress takes the capacity of the target here and overwrites it with the number of bytes
    // produced.
    uLongf size = 4000;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size, block.data() + 10, uLong(length)), Z_OK);
    EXPECT_EQ(size, 4000u);
    EXPECT_EQ(memcmp(inflated.data(), values.data(), 4000), 0);
    std::vector<float> decoded(1000);
    ASSERT_EQ(decompress(singleBlockContainer(block), decoded, true), 0);
    EXPECT_EQ(memcmp(decoded.data(), values.data(), 4000), 0);
  }
}

// Rebuilds a current container in an older form.
Bytes legacyContainer(const Bytes& current, uint16_t version) {
  // `current` has to be in the 0xFC04 form, since count and table are read at that form's
  // positions. The older table shrinks from 6 + 16n to 4 + 8n bytes, yet the input offsets stay
  // right because they count from the end of the table.
  const int32_t n = readAt<int32_t>(current.data(), 2);
  const size_t tableEnd = 6 + 16 * size_t(n);
  Bytes out;
  append<uint16_t>(out, version);
  append<uint16_t>(out, uint16_t(n));
  // Both offset lists lie back to back, so a single loop over 2n entries narrows them from 64 to
  // 32 bits.
  for (int i = 0; i < 2 * n; ++i) append<int32_t>(out, int32_t(readAt<int64_t>(current.data(), 6 + 8 * i)));
  out.insert(out.end(), current.begin() + tableEnd, current.end());
  return out;
}

// 27000 values in blocks of 10000 make three blocks, so the narrowed offsets are really used.
TEST(SGCompressor, ReadsOlderContainerForms) {
  const std::vector<float> field = CoreTest::smokeField(30, 30, 30, 11);
  const Bytes current = compressValues(field, 14, -1, false, 10000);
  std::vector<float> expected(field.size());
  ASSERT_EQ(decompress(current, expected), 0);
  for (uint16_t version : {0xFC02, 0xFC03}) {
    std::vector<float> decoded(field.size());
    ASSERT_EQ(decompress(legacyContainer(current, version), decoded), 0) << version;
    EXPECT_EQ(decoded, expected);
  }
  // 0xFC01: one block, its marker being the version.
  const std::vector<float> small(field.begin(), field.begin() + 5000);
  // 5000 values fit in one block. Without its table the block opens with 0xFC01, and the decoder
  // takes that marker for the container version.
  const Bytes block = onlyBlock(compressValues(small, 14));
  std::vector<float> decoded(5000), reference(5000);
  ASSERT_EQ(decompress(block, decoded), 0);
  ASSERT_EQ(decompress(singleBlockContainer(block), reference), 0);
  EXPECT_EQ(decoded, reference);
}

TEST(SGCompressor, AMissingBlockMarkerIsReportedAndDecodingGoesOn) {
  const std::vector<float> values(100, 3.0f);
  Bytes container = compressValues(values, 14);
  // Bytes 22 and 23 are the marker of the first block, right behind the 22-byte table. Mode, count
  // and value after them stay intact, so the constant 3 still decodes.
  container[22] = 0;
  container[23] = 0;
  const size_t mark = CoreTest::logMark();
  std::vector<float> decoded(100);
  EXPECT_EQ(decompress(container, decoded), 0);
  EXPECT_EQ(decoded, values);
  EXPECT_NE(CoreTest::logSince(mark).find(
                "No legacy markers for single threaded compression detected, during cache decompression!"),
            std::string::npos);
}

// A quantised block around a given coder stream.
Bytes quantisedBlock(int32_t count, int32_t offset, uint8_t order, const std::vector<int32_t>& integers) {
  // Writes the 20-byte header of mode 2 and then the coder stream. Scale 1 and offset 0 would make
  // the decoded floats equal the integers. `count` is written as given and need not agree with
  // `integers`, which is how several bad inputs are made.
  Bytes block;
  append<uint16_t>(block, 0xFC01);
  append<uint8_t>(block, 2);
  append<int32_t>(block, count);
  append<float>(block, 1.0f);
  append<float>(block, 0.0f);
  append<int32_t>(block, offset);
  append<uint8_t>(block, order);
  Huffman coder;
  KYXUtils::KyxArray<uint8_t, int64_t> stream;
  coder.encode(integers.data(), int64_t(integers.size()), stream);
  block.insert(block.end(), stream.data, stream.data + stream.count);
  return block;
}

// Each entry is fed to the decoder from memory and from a file; both must return 2.
struct BadInput {
  const char* what;
  Bytes bytes;
  // Length of the output offered, in values. Some entries hold well-formed bytes and are wrong
  // only against this length.
  int64_t outputCount;
  // Text expected in the log, or null where the test checks the result alone.
  const char* logged;
};

std::vector<BadInput> badInputs() {
  std::vector<BadInput> cases;
  // `n` is written independently of the list lengths, so the count can claim more blocks than the
  // table holds. Versions other than 0xFC04 get the 16-bit count and 32-bit offsets.
  auto table = [](uint16_t version, int32_t n, std::vector<int64_t> outs, std::vector<int64_t> ins, Bytes tail) {
    Bytes b;
    append<uint16_t>(b, version);
    if (version == 0xFC04) {
      append<int32_t>(b, n);
      for (int64_t o : outs) append<int64_t>(b, o);
      for (int64_t o : ins) append<int64_t>(b, o);
    } else {
      append<uint16_t>(b, uint16_t(n));
      for (int64_t o : outs) append<int32_t>(b, int32_t(o));
      for (int64_t o : ins) append<int32_t>(b, int32_t(o));
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // A valid constant block of 11 bytes: marker, mode 1, count 10 and the float 1.0. It decodes
  // correctly into exactly ten values, so each entry using it fails for its table or its output
  // length.
  const Bytes constant = {0x01, 0xFC, 1, 10, 0, 0, 0, 0, 0, 0x80, 0x3F};
  Bytes twoConstants = constant;
  twoConstants.insert(twoConstants.end(), constant.begin(), constant.end());
  const char* limits = "not all compression offsets are within the limits";
  cases.push_back({"empty input", {}, 10, "Unknown compressor version!"});
  cases.push_back({"one byte", {0x04}, 10, "Unknown compressor version!"});
  cases.push_back({"unknown version", {0x05, 0xFC, 0, 0, 0, 0}, 10, "Unknown compressor version!"});
  cases.push_back({"negative block count", table(0xFC04, -1, {}, {}, {}), 10, limits});
  // A million blocks would need 16000000 table bytes, while the whole input has 6 + 16 + 11 = 33.
  cases.push_back({"block count beyond the table", table(0xFC04, 1000000, {0}, {0}, constant), 10, limits});
  cases.push_back({"short table", table(0xFC04, 2, {0}, {}, {}), 20, limits});
  // The constant block is 11 bytes long, so offset 11 points just past its last byte.
  cases.push_back({"input offset at the end", table(0xFC04, 1, {0}, {11}, constant), 10, limits});
  cases.push_back({"negative input offset", table(0xFC04, 1, {0}, {-2}, constant), 10, limits});
  cases.push_back({"output offset past the output", table(0xFC04, 1, {10}, {0}, constant), 10, limits});
  cases.push_back({"negative output offset", table(0xFC04, 1, {-1}, {0}, constant), 10, limits});
  cases.push_back({"input offsets running backwards", table(0xFC04, 2, {0, 10}, {11, 0}, twoConstants), 20, limits});
  cases.push_back({"output offsets running backwards", table(0xFC04, 2, {10, 0}, {0, 11}, twoConstants), 20, limits});
  // Three blocks need 24 bytes of 32-bit offsets, but four entries supply 16.
  cases.push_back({"16-bit table past the input", table(0xFC03, 3, {0, 1}, {0, 1}, {}), 20, limits});
  // The second block starts at byte 1, which leaves the first a single byte, too short for a
  // two-byte marker.
  cases.push_back({"block shorter than its marker", table(0xFC04, 2, {0, 5}, {0, 1}, constant), 20,
                   "compressionVersionThread!"});
  cases.push_back({"block without mode", table(0xFC04, 1, {0}, {0}, {0x01, 0xFC}), 10, "decompress mode!"});
  cases.push_back({"invalid mode", table(0xFC04, 1, {0}, {0}, {0x01, 0xFC, 9}), 10,
                   "Invalid block compression mode detected"});
  cases.push_back({"constant longer than the output", table(0xFC04, 1, {0}, {0}, constant), 9,
                   "while decompressing constant value data blocks"});
  cases.push_back({"constant without its value", table(0xFC04, 1, {0}, {0}, {0x01, 0xFC, 1, 10, 0, 0, 0}), 10,
                   "while decompressing constant value data blocks"});
  cases.push_back({"constant with a negative count", table(0xFC04, 1, {0}, {0}, {0x01, 0xFC, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
                   10, "while decompressing constant value data blocks"});
  // Three raw floats take 12 bytes and only 7 follow the count.
  cases.push_back({"raw values past the input", table(0xFC04, 1, {0}, {0}, {0x01, 0xFC, 0, 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}),
                   10, "written with maximum storage quality"});
  cases.push_back({"raw longer than the output", table(0xFC04, 1, {0}, {0}, {0x01, 0xFC, 0, 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                   2, "written with maximum storage quality"});
  cases.push_back({"single block marker without a block", {0x01, 0xFC}, 10, "decompress mode!"});
  // Nine bytes of the 20-byte header are present. With 0xFC01 in front there is no table, so the
  // block is the whole container.
  cases.push_back({"quantised header cut short", {0x01, 0xFC, 2, 10, 0, 0, 0, 0, 0}, 10,
                   "Error reading data for decompression"});
  // Coder streams: a leading run marker, a run past the count, a stream cut short, an invalid width.
  cases.push_back({"leading run marker", quantisedBlock(4, 0, 0, {-3, 1}), 4, nullptr});
  // 1 and 2, then five repeats of 2, make seven values where the block announces four.
  cases.push_back({"run past the count", quantisedBlock(4, 0, 1, {1, 2, -5}), 4,
                   "decodeAndExpand - constant sequence longer than expected"});
  // 7919 shares no factor with 1000, so the 200 values all differ and no run shortens the stream.
  // Losing the last 40 bytes then removes data the decoder needs.
  Bytes cut = quantisedBlock(200, 0, 1, [] {
    std::vector<int32_t> v(200);
    for (int i = 0; i < 200; ++i) v[i] = (i * 7919) % 1000;
    return v;
  }());
  cut.resize(cut.size() - 40);
  cases.push_back({"coder stream cut short", cut, 200, nullptr});
  // Byte 20 opens the coder stream: 0 selects the coded form, another number is the fixed width in
  // bits. 33 is one more than an int32_t has.
  Bytes wide = {0x01, 0xFC, 2, 4, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0};
  cases.push_back({"fixed width 33", wide, 4, "initDecoder used failed!"});
  Bytes manySymbols = {0x01, 0xFC, 2, 4, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0x41, 0x00, 0, 0};
  cases.push_back({"symbol count beyond the stream", manySymbols, 4, "initDecoder used failed!"});
  // The stream is consistent in itself, 1 and 49 repeats for a count of 50, but the output has
  // room for 10.
  cases.push_back({"quantised count beyond the output", quantisedBlock(50, 0, 1, {1, -49}), 10,
                   "written with less than maximum storage quality"});
  cases.push_back({"quantised negative count", quantisedBlock(-5, 0, 1, {1}), 10,
                   "written with less than maximum storage quality"});
  // Blocks must cover the output exactly: fewer values than their share, no blocks, or a gap at the start
  // would leave values never written.
  cases.push_back({"constant shorter than the output", table(0xFC04, 1, {0}, {0}, constant), 11,
                   "while decompressing constant value data blocks"});
  cases.push_back({"single constant block shorter than the output", constant, 11,
                   "while decompressing constant value data blocks"});
  cases.push_back({"raw shorter than the output", table(0xFC04, 1, {0}, {0}, {0x01, 0xFC, 0, 1, 0, 0, 0, 1, 2, 3, 4}),
                   2, "written with maximum storage quality"});
  cases.push_back({"quantised shorter than the output", quantisedBlock(4, 0, 1, {1, -3}), 10,
                   "written with less than maximum storage quality"});
  // The second output offset gives the first block a share of 11 values, though it holds 10; value
  // 10 would stay unwritten.
  cases.push_back({"first of two blocks shorter than its share", table(0xFC04, 2, {0, 11}, {0, 11}, twoConstants),
                   21, "while decompressing constant value data blocks"});
  cases.push_back({"no blocks for a non-empty output", table(0xFC04, 0, {}, {}, {}), 10, limits});
  cases.push_back({"first block after the output's start", table(0xFC04, 1, {1}, {0}, constant), 11, limits});
  return cases;
}

TEST(SGCompressor, DamagedInputsFailWithoutReadingOrWritingOutside) {
  for (const BadInput& k : badInputs()) {
    // Exactly sized copies so that the address sanitizer sees any access beyond them.
    uint8_t* input = k.bytes.empty() ? nullptr : new uint8_t[k.bytes.size()];
    if (input) memcpy(input, k.bytes.data(), k.bytes.size());
    float* output = new float[size_t(k.outputCount)];
    const size_t mark = CoreTest::logMark();
    SGCompressor<1> c;
    const int result = c.decompressParts(input, int64_t(k.bytes.size()), false, output, k.outputCount);
    EXPECT_EQ(result, 2) << k.what;
    if (k.logged) {
      EXPECT_NE(CoreTest::logSince(mark).find(k.logged), std::string::npos) << k.what;
    }
    delete[] input;
    delete[] output;
  }
}

// Damaged containers are refused as invalid or decode into the output alone: the answer and the values depend
// only on the bytes given (not on what follows them), nothing is written past the output, and a damage found
// is never taken for a lack of memory.
TEST(SGCompressor, RandomlyDamagedContainersNeverReachOutside) {
  // Blocks of 4000 values split the field into several, so damage can hit the table, a block
  // header or a coder stream.
  const std::vector<float> field = CoreTest::smokeField(24, 24, 24, 5);
  const size_t guard = 64;
  const float guardValue = -12345.0f;
  int decoded = 0, refused = 0;
  for (int bits : {6, 14}) {
    const Bytes good = compressValues(field, bits, -1, false, 4000);
    uint32_t seed = 99 + bits;
    // The seed is captured by reference and advances with each call, so a trial depends on all
    // draws before it. A failure is reproduced by running the loop from its start.
    auto random = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> bytes(good);
      const int flips = 1 + int(random() % 3);
      // The xor operand lies between 1 and 255, so no single flip leaves its byte as it was.
      for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
      // Each tenth trial also cuts the container to a random shorter length, possibly 0.
      if (trial % 10 == 0) bytes.resize(random() % bytes.size());
      int results[2];
      std::vector<float> outputs[2];
      for (int k = 0; k < 2; ++k) {
        // The same bytes, then 256 bytes of another value each time.
        std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size() + 256]);
        memcpy(input.get(), bytes.data(), bytes.size());
        memset(input.get() + bytes.size(), k == 0 ? 0x00 : 0xC7, 256);
        // The decoder is told of field.size() values only; the 64 guard entries behind them must
        // still hold their fill afterwards.
        outputs[k].assign(field.size() + guard, guardValue);
        SGCompressor<1> c;
        results[k] = c.decompressParts(input.get(), int64_t(bytes.size()), false, outputs[k].data(),
                                       int64_t(field.size()));
        for (size_t i = field.size(); i < outputs[k].size(); ++i) ASSERT_EQ(outputs[k][i], guardValue) << trial;
      }
      ASSERT_TRUE(results[0] == 0 || results[0] == 2) << "trial " << trial << ": " << results[0];
      ASSERT_EQ(results[0], results[1]) << trial;
      if (results[0] == 0) {
        ++decoded;
        // Bytes are compared because damaged scales or raw values can decode to NaN, which is not
        // equal to itself.
        ASSERT_EQ(memcmp(outputs[0].data(), outputs[1].data(), field.size() * sizeof(float)), 0) << trial;
      } else {
        ++refused;
      }
    }
  }
  // Both outcomes have to occur, otherwise the loop would have exercised just one of the two
  // paths.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

// A temporary file holding `prefix` filler bytes, then the first `keep` bytes of the container, then `suffix`
// filler bytes; left at the container's start.
FILE* containerFile(const Bytes& container, size_t prefix, size_t suffix, size_t keep = SIZE_MAX) {
  // The file is removed when it is closed, so callers need only fclose. They must check for null,
  // which is returned if no file could be created.
  FILE* file = tmpfile();
  if (!file) return nullptr;
  // One buffer of the larger length serves both fillers.
  const Bytes filler(std::max(prefix, suffix), 0xA5);
  keep = std::min(keep, container.size());
  if (prefix > 0) fwrite(filler.data(), 1, prefix, file);
  if (keep > 0) fwrite(container.data(), 1, keep, file);
  if (suffix > 0) fwrite(filler.data(), 1, suffix, file);
  // Besides setting the start, this call is needed between writing and reading: C requires a flush
  // or a positioning call before an update stream changes direction.
  fseek(file, long(prefix), SEEK_SET);
  return file;
}

TEST(SGCompressor, FileContainersDecodeAsFromMemory) {
  const std::vector<float> field = CoreTest::smokeField(30, 30, 30, 11);
  const std::vector<float> patterns = bitPatterns(25000);
  const Bytes quantised = compressValues(field, 14, -1, false, 10000);
  struct Case {
    const char* what;
    Bytes container;
    size_t count;
    bool zip;
    int threads;
  } cases[] = {
      {"quantised blocks on all jobs", quantised, field.size(), false, -1},
      {"quantised blocks on one job", quantised, field.size(), false, 1},
      {"raw blocks", compressValues(patterns, 20, -1, false, 7000), patterns.size(), false, -1},
      {"zip blocks", compressValues(patterns, 14, -1, true, 7000), patterns.size(), true, 3},
      {"16-bit table", legacyContainer(quantised, 0xFC03), field.size(), false, -1},
      {"single block without a table", onlyBlock(compressValues(patterns, 10, -1, false, 1 << 20)),
       patterns.size(), false, -1},
  };
  for (const Case& c : cases) {
    std::vector<float> expected(c.count);
    // Decoding from memory gives the reference, so lossy and lossless cases share one exact
    // comparison.
    ASSERT_EQ(decompress(c.container, expected, c.zip, c.threads), 0) << c.what;
    // The 13 bytes in front show that reading starts at the current file position rather than at
    // 0; the 7 behind show that it stops after the given length.
    FILE* file = containerFile(c.container, 13, 7);
    ASSERT_NE(file, nullptr);
    std::vector<float> decoded(c.count, 1.0f);
    SGCompressor<1> compressor;
    compressor.threadCount = c.threads;
    EXPECT_EQ(compressor.decompressParts(file, int64_t(c.container.size()), c.zip, decoded.data(),
                                         int64_t(decoded.size())),
              0)
        << c.what;
    EXPECT_EQ(memcmp(decoded.data(), expected.data(), c.count * 4), 0) << c.what;
    // The position must end right behind the container, so that a caller can go on reading
    // whatever follows it.
    EXPECT_EQ(ftell(file), long(13 + c.container.size())) << c.what;
    // The caller closes the file next, so the compressor may not keep the pointer.
    EXPECT_EQ(compressor.sourceFile, nullptr) << c.what;
    fclose(file);
  }
}

TEST(SGCompressor, TruncatedOrDamagedFilesFailCleanly) {
  const std::vector<float> field = CoreTest::smokeField(20, 20, 20, 3);
  const Bytes good = compressValues(field, 14, -1, false, 3000);
  // Files cut anywhere, down to nothing, are refused before a block is decoded: the output keeps its values
  // and the file its position.
  for (size_t keep : {size_t(0), size_t(1), size_t(5), size_t(40), good.size() / 2, good.size() - 1}) {
    // No filler follows, so the file really ends after `keep` bytes although the call announces
    // the full length.
    FILE* file = containerFile(good, 9, 0, keep);
    ASSERT_NE(file, nullptr);
    std::vector<float> out(field.size(), 7.0f);
    const size_t mark = CoreTest::logMark();
    SGCompressor<1> compressor;
    EXPECT_EQ(compressor.decompressParts(file, int64_t(good.size()), false, out.data(), int64_t(out.size())), 2)
        << keep;
    EXPECT_NE(CoreTest::logSince(mark).find("Error reading data for decompression"), std::string::npos) << keep;
    EXPECT_EQ(std::count(out.begin(), out.end(), 7.0f), std::ptrdiff_t(out.size())) << keep;
    // 9 is the length of the prefix: after a refusal the position is back where the call found it.
    EXPECT_EQ(ftell(file), 9L) << keep;
    fclose(file);
  }
  // Damaged containers fail from a file as they fail from memory, with the same report.
  for (const BadInput& k : badInputs()) {
    // Five filler bytes follow, so an entry that is too short has to be refused by its stated
    // length, not by the end of the file.
    FILE* file = containerFile(k.bytes, 3, 5);
    ASSERT_NE(file, nullptr);
    std::vector<float> out(size_t(k.outputCount));
    const size_t mark = CoreTest::logMark();
    SGCompressor<1> compressor;
    EXPECT_EQ(compressor.decompressParts(file, int64_t(k.bytes.size()), false, out.data(), k.outputCount), 2)
        << k.what;
    if (k.logged) {
      EXPECT_NE(CoreTest::logSince(mark).find(k.logged), std::string::npos) << k.what;
    }
    fclose(file);
  }
  SGCompressor<1> compressor;
  float out[4];
  // The cast selects the FILE* overload, which a bare nullptr would leave open.
  EXPECT_EQ(compressor.decompressParts(static_cast<FILE*>(nullptr), 10, false, out, 4), 2);
}

TEST(SGCompressor, DamagedZipBlocksFail) {
  const std::vector<float> values = bitPatterns(100);
  const Bytes good = compressValues(values, 14, -1, true);
  Bytes longer = good;
  longer[22 + 6] += 1;  // stream length past the input
  Bytes garbage = good;
  // Starting at byte 10 of the block leaves marker, count and length valid, so the refusal has to
  // come from inflating the stream.
  for (size_t i = 22 + 10; i < garbage.size(); ++i) garbage[i] ^= 0x5A;
  for (const Bytes& bytes : {longer, garbage}) {
    std::vector<float> out(100);
    const size_t mark = CoreTest::logMark();
    EXPECT_EQ(decompress(bytes, out, true), 2);
    EXPECT_NE(CoreTest::logSince(mark).find("non-constant ZIP data blocks"), std::string::npos);
  }
  // The container is intact here; its 100 values just do not match an output of 99.
  std::vector<float> tooSmall(99);
  EXPECT_EQ(decompress(good, tooSmall, true), 2);
}

// Legacy 3-D block: differences of the given order along x, y and z.
Bytes legacyBlock(int d0, int d1, int d2, uint8_t order, float scale, float offset) {
  // Same header as a mode 2 block of today, except that three dimensions stand where the single
  // count does.
  Bytes block;
  append<uint16_t>(block, 0xFC01);
  append<uint8_t>(block, 2);
  append<int32_t>(block, d0);
  append<int32_t>(block, d1);
  append<int32_t>(block, d2);
  append<float>(block, scale);
  append<float>(block, offset);
  append<int32_t>(block, 1);  // base: every stored 0 becomes 1
  append<uint8_t>(block, order);
  // Widening the first factor makes the whole product 64-bit; 65536 cubed is 2^48.
  const int64_t count = int64_t(d0) * d1 * d2;
  // One 0 and a marker for count - 1 repeats describe the whole block in two integers: 24 values
  // become {0, -23}. The clamp keeps the marker within an int32_t for the huge block.
  const std::vector<int32_t> integers = {0, -int32_t(std::min<int64_t>(count - 1, INT_MAX))};
  Huffman coder;
  KYXUtils::KyxArray<uint8_t, int64_t> stream;
  coder.encode(integers.data(), 2, stream);
  block.insert(block.end(), stream.data, stream.data + stream.count);
  return block;
}

TEST(SGCompressor, ContainersTellTheirValueCountWithoutDecoding) {
  const std::vector<float> field = CoreTest::smokeField(30, 30, 30, 11);
  const Bytes current = compressValues(field, 14, -1, false, 10000);
  const Bytes zipped = compressValues(field, 14, -1, true, 10000);
  const Bytes block = onlyBlock(compressValues(std::vector<float>(field.begin(), field.begin() + 5000), 14));
  const Bytes empty = compressValues({}, 14);
  const Bytes legacy = legacyBlock(4, 3, 2, 1, 2.0f, 10.0f);
  auto count = [](const Bytes& b, bool zip) {
    return SGCompressor<1>::storedValueCount(b.data(), int64_t(b.size()), zip);
  };
  // The last of the three blocks starts at output offset 20000 and holds 7000 values, together
  // 27000.
  EXPECT_EQ(count(current, false), 27000);
  EXPECT_EQ(count(zipped, true), 27000);
  EXPECT_EQ(count(legacyContainer(current, 0xFC02), false), 27000);
  EXPECT_EQ(count(legacyContainer(current, 0xFC03), false), 27000);
  EXPECT_EQ(count(block, false), 5000);
  EXPECT_EQ(count(empty, false), 0);
  // The three dimensions multiply to the count: 4 * 3 * 2 = 24.
  EXPECT_EQ(SGCompressor<3>::storedValueCount(legacy.data(), int64_t(legacy.size()), false), 24);
  // Unreadable containers answer -1: cut inside the table or the last block's header, or no container at all.
  EXPECT_EQ(count(Bytes(current.begin(), current.begin() + 30), false), -1);
  // Subtracting the size leads back to the start, so 56 bytes remain: the table of 54 and the
  // first block's marker. The last block's header is cut off.
  EXPECT_EQ(count(Bytes(current.begin(), current.end() - int64_t(current.size()) + 6 + 16 * 3 + 2), false), -1);
  EXPECT_EQ(count({0x05, 0xFC, 0, 0}, false), -1);
  EXPECT_EQ(SGCompressor<1>::storedValueCount(nullptr, 100, false), -1);

  // Decoding holds the blocks to the output: one value more or less than the container holds fails.
  for (int64_t n : {int64_t(26999), int64_t(27001)}) {
    std::vector<float> out(static_cast<size_t>(n));
    EXPECT_EQ(decompress(current, out), 2) << n;
  }
}

TEST(SGCompressor, LegacyBlocksIntegrateAlongEachAxis) {
  // All differences 1: order 1 integrates to (x+1)(y+1)(z+1); order 2 first from position 2 on every axis,
  // then from position 1, giving f(x) f(y) f(z) with f = 1, 2, 4, 7.
  const int d0 = 4, d1 = 3, d2 = 2;
  // On one axis, the differences 1, 1, 1, 1 summed from position 2 give 1, 1, 2, 3; summing that
  // from position 1 gives 1, 2, 4, 7.
  const int f2[4] = {1, 2, 4, 7};
  for (int order : {0, 1, 2}) {
    const Bytes block = legacyBlock(d0, d1, d2, uint8_t(order), 2.0f, 10.0f);
    std::vector<float> out(d0 * d1 * d2);
    SGCompressor<3> c;
    ASSERT_EQ(c.decompressParts(block.data(), int64_t(block.size()), false, out.data(), int64_t(out.size())), 0);
    for (int z = 0; z < d2; ++z) {
      for (int y = 0; y < d1; ++y) {
        for (int x = 0; x < d0; ++x) {
          int q = 1;
          if (order == 1) q = (x + 1) * (y + 1) * (z + 1);
          if (order == 2) q = f2[x] * f2[y] * f2[z];
          // x runs fastest, then y, then z. The scale 2 divides and the offset 10 is added, so q =
          // 4 decodes to 12.
          EXPECT_EQ(out[(z * d1 + y) * d0 + x], float(q) * 0.5f + 10.0f) << order << " " << x << y << z;
        }
      }
    }
  }
  // Dimensions beyond the output are refused before anything is decoded.
  const Bytes huge = legacyBlock(65536, 65536, 65536, 1, 1.0f, 0.0f);
  std::vector<float> out(16);
  SGCompressor<3> c;
  EXPECT_EQ(c.decompressParts(huge.data(), int64_t(huge.size()), false, out.data(), 16), 2);
}

}  // namespace
