/*
 * Checks that compressZip and decompressZip agree with zlib and with each other. Each quality maps
 * to a zlib level, falling from 9 to 0 as the quality number rises, and streams written at three
 * of them are inflated both by zlib's own uncompress and by decompressZip. Streams that are cut
 * short, corrupt or larger than the output buffer must be refused.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/compress/ZipBlocks.h"

namespace {

TEST(ZipBlocks, LevelFollowsTheQuality) {
  const int expected[][2] = {{0, 9},  {7, 9},  {8, 9},  {9, 9},  {10, 8}, {11, 8}, {12, 7},
                             {13, 7}, {14, 7}, {15, 7}, {16, 5}, {17, 4}, {18, 3}, {19, 2},
                             {20, 0}, {21, 0}, {99, 0}};
  for (const auto& k : expected) EXPECT_EQ(zipLevelForQuality(k[0]), k[1]) << "quality " << k[0];
}

TEST(ZipBlocks, StreamsInflateToTheirBytesAndAppend) {
  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * i) >> 7);
  for (int quality : {8, 14, 20}) {
    KYXUtils::KyxArray<uint8_t, int64_t> out;
    // The seeded byte shows that compressZip appends, so the stream under test starts at data + 1
    // and is count - 1 bytes long.
    ASSERT_TRUE(out.append(0xAB));
    ASSERT_TRUE(compressZip(data.data(), int64_t(data.size()), quality, out));
    EXPECT_EQ(out.data[0], 0xAB);
    std::vector<uint8_t> inflated(data.size());
    uLongf size = uLongf(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &size, out.data + 1, uLong(out.count - 1)), Z_OK);
    EXPECT_EQ(inflated, data);
    // Quality 20 stores: the stream is larger than its input.
    if (quality == 20) {
      EXPECT_GT(out.count - 1, int64_t(data.size()));
    }

    std::vector<uint8_t> back(data.size());
    int64_t produced = 0;
    EXPECT_TRUE(decompressZip(out.data + 1, out.count - 1, back.data(), int64_t(back.size()), &produced));
    EXPECT_EQ(produced, int64_t(data.size()));
    EXPECT_EQ(back, data);
  }
}

TEST(ZipBlocks, IncompleteOrDamagedStreamsFail) {
  std::vector<uint8_t> data(5000, 7);
  KYXUtils::KyxArray<uint8_t, int64_t> out;
  ASSERT_TRUE(compressZip(data.data(), int64_t(data.size()), 14, out));
  std::vector<uint8_t> back(data.size());
  const size_t mark = CoreTest::logMark();
  // A zlib stream ends in a four-byte checksum, so cutting three bytes takes only part of the
  // check value; that alone must fail.
  EXPECT_FALSE(decompressZip(out.data, out.count - 3, back.data(), int64_t(back.size())));
  EXPECT_NE(CoreTest::logSince(mark).find("Decompressing Zip ("), std::string::npos);
  EXPECT_FALSE(decompressZip(out.data, out.count, back.data(), int64_t(back.size()) - 1));
  std::vector<uint8_t> garbage(64, 0x55);
  EXPECT_FALSE(decompressZip(garbage.data(), int64_t(garbage.size()), back.data(), int64_t(back.size())));
}

}  // namespace
