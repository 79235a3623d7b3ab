/*
 * Checks Base64 encoding and decoding through calls that take the two last alphabet characters and
 * the pad character as arguments, and return the byte count or -1. Fixed vectors cover each
 * padding case, then the size and null checks, and finally a round trip that decodes inside the
 * text's own buffer.
 */
#include "lmutils/base/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace LmUtils {
namespace {

std::string encode(const std::string& bytes) {
  // The encoded length has no room for a terminator, and the encoder must fill it exactly.
  std::string out(base64EncodedLength(static_cast<int>(bytes.size())), '#');
  const int n = base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                             out.data(), out.size(), '+', '/', '=');
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return out;
}

TEST(Base64, EncodesGroupsWithPadding) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"Man", "TWFu"}, {"Ma", "TWE="},           {"M", "TQ=="},
      {"", ""},        {"\xfb\xff\xbf", "+/+/"}, {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.bytes), c.text);
  EXPECT_EQ(base64EncodedLength(4), 8);
  EXPECT_EQ(base64EncodedLength(0), 0);
}

TEST(Base64, EncoderHonoursTheOutputSize) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  char out[9];
  memset(out, '#', sizeof out);
  EXPECT_EQ(base64Encode(bytes, 4, out, 7, '+', '/', '='), -1);
  EXPECT_EQ(std::string(out, 9), "#########");
  EXPECT_EQ(base64Encode(bytes, 4, nullptr, 100, '+', '/', '='), -1);
  // A null input is not an error for the encoder: it yields 0, while a null output above and a
  // null input to the decoder yield -1.
  EXPECT_EQ(base64Encode(nullptr, 4, out, 9, '+', '/', '='), 0);
  EXPECT_EQ(base64Encode(bytes, 4, out, 8, '-', '_', '.'), 8);
  // The ninth character keeps its '#', so no terminator follows the 8 encoded ones.
  EXPECT_EQ(std::string(out, 9), "AQIDBA..#");
}

TEST(Base64, DecodesAndCountsThePadCharacters) {
  uint8_t out[16];
  EXPECT_EQ(base64Decode("TWE=", 4, out, sizeof out, '+', '/', '='), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "Ma");
  EXPECT_EQ(out[2], 0);  // the pad position is written too
  EXPECT_EQ(base64Decode("+/+/TQ==", 8, out, sizeof out, '+', '/', '='), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "\xfb\xff\xbfM");

  EXPECT_EQ(base64Decode("TWFuTW", 6, out, sizeof out, '+', '/', '='), -1);
  EXPECT_EQ(base64Decode(nullptr, 4, out, sizeof out, '+', '/', '='), -1);
  EXPECT_EQ(base64Decode("TWFu", 4, out, 2, '+', '/', '='), -1);
  EXPECT_EQ(base64Decode("", 0, out, 0, '+', '/', '='), 0);
  // Characters outside the alphabet are not checked: they add no bits.
  EXPECT_EQ(base64Decode("T*Fu", 4, out, sizeof out, '+', '/', '='), 3);
  // T is 19 and '*' adds nothing, so the first byte is 19 << 2 = 0x4C, where the W of "TWFu" would
  // add the low bit for 0x4D.
  EXPECT_EQ(out[0], 0x4C);
}

TEST(Base64, DecodesInPlaceAndRoundTrips) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  // The lengths cover every remainder modulo 3: 998 leaves 2 and takes one pad, 1000 leaves 1 and
  // takes two. The returned count must leave the pads out.
  for (int n : {1, 2, 3, 4, 5, 998, 1000}) {
    std::string text(base64EncodedLength(n), 0);
    ASSERT_EQ(base64Encode(bytes.data(), n, text.data(), text.size(), '+', '/', '='),
              static_cast<int>(text.size()));
    ASSERT_EQ(base64DecodeInPlace(text.data(), static_cast<int>(text.size())), n);
    EXPECT_EQ(memcmp(text.data(), bytes.data(), n), 0) << n;
  }
}

}  // namespace
}  // namespace LmUtils
