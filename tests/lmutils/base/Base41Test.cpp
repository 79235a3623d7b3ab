/*
 * Checks a text coding that turns each little-endian 16-bit word into three base-41 characters,
 * least significant first, and the build stamp held in the revision parameters. The encode helper
 * sizes its output exactly and checks the call, so the encoding tests compare plain strings. Known
 * words pin the alphabet and digit order, then a round trip over all 65536 words ties hex2str and
 * str2hex together.
 */
#include "lmutils/base/Base41.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmutils/base/RevisionParams.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

using LmUtilsTest::text;

std::string encode(const std::vector<uint8_t>& bytes) {
  // Three characters per word, an odd last byte counting as a whole word, plus the terminator: 3
  // bytes give 3 * 2 + 1 = 7. The '#' fill lets the check on the last character prove that hex2str
  // wrote the zero.
  std::string out(3 * ((bytes.size() + 1) / 2) + 1, '#');
  const ErrorCode error =
      hex2str(bytes.data(), static_cast<int32_t>(bytes.size()), out.data(), static_cast<int32_t>(out.size()));
  EXPECT_EQ(error.head, nullptr);
  EXPECT_EQ(out.back(), 0);
  out.pop_back();
  return out;
}

TEST(Base41, EncodesWordsAsThreeCharacters) {
  // 0x6261 is 25185 = 11 + 40 * 41 + 14 * 1681, hence L, e, O. The odd 0x63 gets a zero high byte:
  // 99 = 17 + 2 * 41 gives R, C, A.
  EXPECT_EQ(encode({0x61, 0x62, 0x63}), "LeORCA");
  EXPECT_EQ(encode({0, 0}), "AAA");
  EXPECT_EQ(encode({0xFF, 0xFF}), "Rec");
  EXPECT_EQ(encode({}), "");
  EXPECT_EQ(encode({41, 0, 0x91, 0x06}), "ABAAAB");  // 41 and 1681 step the second and third characters
}

TEST(Base41, DecodesToLittleEndianWords) {
  uint8_t words[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(str2hex("LeORCA", 6, words, sizeof words).head, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(words, words + 4), (std::vector<uint8_t>{0x61, 0x62, 0x63, 0x00}));
  ASSERT_EQ(str2hex("Rec*zz", 6, words, sizeof words).head, nullptr);
  // Unknown characters count as 0; z is 61; the sum wraps at 65536.
  EXPECT_EQ(words[0] | words[1] << 8, 0xFFFF);
  EXPECT_EQ(words[2] | words[3] << 8, (61 * 41 + 61 * 1681) % 65536);
}

TEST(Base41, EveryWordRoundTrips) {
  std::vector<uint8_t> bytes;
  for (uint32_t w = 0; w < 65536; ++w) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  const std::string encoded = encode(bytes);
  std::vector<uint8_t> decoded(bytes.size());
  ASSERT_EQ(str2hex(encoded.data(), static_cast<int32_t>(encoded.size()), decoded.data(),
                    static_cast<int32_t>(decoded.size()))
                .head,
            nullptr);
  EXPECT_EQ(decoded, bytes);
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcde"), std::string::npos);
}

TEST(Base41, BufferChecks) {
  const uint8_t four[4] = {1, 2, 3, 4};
  char textBuffer[8] = "#######";
  // Four bytes need 6 characters and the terminator: 6 is refused with the buffer untouched, 7 is
  // just enough.
  EXPECT_EQ(text(hex2str(four, 4, textBuffer, 6)), "[LmUtils::hex2str] -1: Buffer too small");
  EXPECT_STREQ(textBuffer, "#######");
  EXPECT_EQ(hex2str(four, 4, textBuffer, 7).head, nullptr);
  EXPECT_EQ(hex2str(four, -1, textBuffer, 7).getErrorCode(0), -1);

  uint8_t words[4];
  const ErrorCode notMultiple = str2hex("ABCDEFG", 7, words, sizeof words);
  EXPECT_EQ(text(notMultiple), "[LmUtils::str2hex] -2: String length must be a multiple of 3");
  EXPECT_EQ(text(str2hex("ABCDEF", 6, words, 3)), "[LmUtils::str2hex] -1: Buffer too small");
}

TEST(RevisionParams, HoldsTheBuildDateAndTime) {
  StringHashMap<CharString>& params = getRevisionParams();
  EXPECT_EQ(params.getCount(), 1u);
  const uint32_t slot = params.findSlot("lumorevision");
  // A missing key yields the bucket count, which is no valid slot to read from.
  ASSERT_NE(slot, params.getBucketCount());
  const CharString value = params.getValue(slot);
  // " Mmm dd yyyy hh:mm:ss", the day padded with a blank.
  const std::string shape = value.ptr();
  ASSERT_EQ(shape.size(), 21u) << shape;
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = shape[i];
    if (i == 0 || i == 4 || i == 7 || i == 12) {
      EXPECT_EQ(c, ' ') << shape;
    } else if (i == 15 || i == 18) {
      EXPECT_EQ(c, ':') << shape;
    } else if (i <= 3) {
      EXPECT_NE(letters.find(c), std::string::npos) << shape;
    } else {
      // Index 5 is the tens digit of the day, blank for days 1 to 9.
      EXPECT_TRUE((c >= '0' && c <= '9') || (i == 5 && c == ' ')) << shape;
    }
  }
}

}  // namespace
}  // namespace LmUtils
