#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/compress/Huffman.h"

namespace {

using Stream = KYXUtils::KyxArray<uint8_t, int64_t>;

std::vector<uint8_t> encode(const std::vector<int32_t>& values) {
  Huffman coder;
  Stream out;
  const int64_t bytes = coder.encode(values.data(), int64_t(values.size()), out);
  EXPECT_EQ(bytes, out.count);
  EXPECT_EQ(bytes % 4, 0);
  return std::vector<uint8_t>(out.data, out.data + out.count);
}

// Decodes exactly sized input so the address sanitizer sees any read past it.
bool decode(const std::vector<uint8_t>& stream, std::vector<int32_t>& out, int32_t offset = 0) {
  std::vector<uint8_t> copy(stream);
  Huffman coder;
  return coder.initDecoder(copy.data(), int64_t(copy.size())) &&
         coder.decodeAndExpand(out.data(), int(out.size()), offset);
}

std::vector<int32_t> skewed(int n, int spread, uint32_t seed) {
  std::vector<int32_t> v(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t r = seed >> 8;
    // Geometric-like: small values far more frequent than large ones.
    v[i] = int32_t((r % spread) & (r >> 12) % spread);
  }
  return v;
}

TEST(Huffman, RoundTripsDenseAndSparseRanges) {
  struct Case {
    const char* what;
    std::vector<int32_t> values;
  };
  std::vector<int32_t> sparse(5000);
  for (int i = 0; i < 5000; ++i) sparse[i] = (i % 7) * 100000 + (i % 3);
  std::vector<int32_t> wide(3000);
  for (int i = 0; i < 3000; ++i) wide[i] = int32_t((uint32_t(i) * 2654435761u) >> 2);
  const Case cases[] = {{"skewed", skewed(20000, 300, 1)},
                        {"uniform", skewed(20000, 1 << 16, 2)},
                        {"sparse", sparse},
                        {"wide", wide},
                        {"two symbols", {5, 6, 5, 5, 5, 6, 6, 5, 5, 5, 5, 5, 6}},
                        {"one value", {42}}};
  for (const Case& k : cases) {
    const std::vector<uint8_t> stream = encode(k.values);
    std::vector<int32_t> decoded(k.values.size());
    ASSERT_TRUE(decode(stream, decoded)) << k.what;
    EXPECT_EQ(decoded, k.values) << k.what;
  }
}

TEST(Huffman, CodedFormIsChosenWhenItIsSmaller) {
  // Skewed data codes well below its fixed width of 9 bits.
  const std::vector<int32_t> values = skewed(50000, 300, 9);
  const std::vector<uint8_t> stream = encode(values);
  EXPECT_EQ(stream[0], 0);
  EXPECT_LT(stream.size(), 50000u * 9 / 8);
}

TEST(Huffman, OneDistinctValueUsesZeroLengthCodesFrom80Values) {
  const std::vector<uint8_t> coded = encode(std::vector<int32_t>(80, 7));
  EXPECT_EQ(coded[0], 0);
  // 84 header bits, one list entry of 1 + 7 + 1 bits, no bits per value.
  EXPECT_EQ(coded.size(), 12u);
  std::vector<int32_t> decoded(80);
  ASSERT_TRUE(decode(coded, decoded, 3));
  EXPECT_EQ(decoded, std::vector<int32_t>(80, 10));

  const std::vector<uint8_t> fixed = encode(std::vector<int32_t>(79, 7));
  EXPECT_EQ(fixed[0], 1);
  EXPECT_EQ(CoreTest::readAt<int32_t>(fixed.data(), 1), 7);
  EXPECT_EQ(fixed.size(), 16u);
}

TEST(Huffman, FixedWidth32IsWrittenAndRead) {
  // Range 2^31 + 1: 32 bits. A run marker -1 repeats the previous value once.
  const std::vector<int32_t> values = {INT_MAX, 0, -1};
  const std::vector<uint8_t> stream = encode(values);
  ASSERT_EQ(stream[0], 32);
  std::vector<int32_t> decoded(3);
  ASSERT_TRUE(decode(stream, decoded));
  EXPECT_EQ(decoded, (std::vector<int32_t>{INT_MAX, 0, 0}));
}

TEST(Huffman, RunMarkersExpandAndAreChecked) {
  std::vector<int32_t> five(5);
  ASSERT_TRUE(decode(encode({3, -2, 9, -1}), five, 1));
  EXPECT_EQ(five, (std::vector<int32_t>{4, 4, 4, 10, 10}));
  std::vector<int32_t> two(2);
  const size_t mark = CoreTest::logMark();
  EXPECT_FALSE(decode(encode({3, -2, 9, -1}), two, 1));
  EXPECT_NE(CoreTest::logSince(mark).find("decodeAndExpand - constant sequence longer than expected"),
            std::string::npos);
  std::vector<int32_t> leading(3);
  EXPECT_FALSE(decode(encode({-2, 1}), leading));
}

TEST(Huffman, StreamsCutShortFail) {
  const std::vector<int32_t> values = skewed(4000, 1000, 5);
  const std::vector<uint8_t> stream = encode(values);
  for (size_t keep : {size_t(0), size_t(3), size_t(9), stream.size() / 2, stream.size() - 8}) {
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + keep);
    std::vector<int32_t> decoded(values.size());
    EXPECT_FALSE(decode(cut, decoded)) << keep;
  }
}

// Random bytes decode or fail from the bytes given alone: whatever lies after them changes neither the answer
// nor the values, so nothing past the end is read (the address sanitizer sees it too: the bytes sit at the
// end of an exactly sized block).
TEST(Huffman, RandomBytesNeverReadOutsideTheirBuffer) {
  uint32_t seed = 77;
  int decoded = 0, refused = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> bytes(1 + trial % 97);
    for (uint8_t& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = uint8_t(seed >> 16);
    }
    const size_t n = 1 + trial % 300;
    // Steer half of the trials into the coded form; every 25th is a whole stream of n values, which must
    // decode without a look past its last byte.
    if (trial % 2) bytes[0] = 0;
    if (trial % 25 == 0) bytes = encode(skewed(int(n), 40 + trial % 500, uint32_t(trial)));
    std::vector<int32_t> first(n, 0x5A5A5A5A), second(n, 0x5A5A5A5A);
    const bool ok = decode(bytes, first, trial);
    std::vector<uint8_t> followed(bytes);
    followed.insert(followed.end(), 64, uint8_t(trial * 37 + 11));
    Huffman coder;
    const bool okFollowed = coder.initDecoder(followed.data(), int64_t(bytes.size())) &&
                            coder.decodeAndExpand(second.data(), int(n), trial);
    ASSERT_EQ(ok, okFollowed) << trial;
    if (ok) {
      ASSERT_EQ(first, second) << trial;
      ++decoded;
    } else {
      ++refused;
    }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
