/*
 * Tests a table that stores fixed-size elements in separately allocated blocks, and the job that
 * reads an image channel into such a table. The table tests cover how block sizes are chosen, when
 * blocks are kept, and how a read is divided at block borders. In the job tests a memory-backed
 * file supplies the bytes and a consumer decides whether the channel is read, then receives the
 * filled table. Counters in the file double show that opened channels are closed again, also after
 * errors.
 */
#include "lmutils/base/MBVTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lmutils/base/PBufStream.h"
#include "lmutils/base/RIFileJobProc.h"
#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

using LmUtilsTest::text;

// A memory-buffer stream that records the size of every read.
class CountingStream : public PBufStream {
 public:
  explicit CountingStream(std::vector<uint8_t>& bytes) {
    setBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    Open();
  }
  ErrorCode Read(void* to, int32_t count, int32_t& read) override {
    // Records the size asked for, not the size delivered, so the list shows how the table splits
    // its requests.
    reads.push_back(count);
    return PBufStream::Read(to, count, read);
  }
  std::vector<int32_t> reads;
};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Neighbouring bytes differ, and the values repeat only after 256 bytes, so data copied to a
  // wrong place shows up in the comparisons.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  return bytes;
}

TEST(MBVTable, BlockSizesFromInit) {
  const struct {
    int32_t elementSize, blockBytes, expectBytes, expectPerBlock;
  } cases[] = {
      {12, 100, 96, 8}, {12, 10, 60, 5}, {1, 10, 64, 64}, {255, 64, 255, 1}, {4, 4096, 4096, 1024},
  };
  for (const auto& c : cases) {
    MBVTable table;
    // A block holds whole elements only: 100 bytes fit 8 elements of 12, giving 96. A limit of 10
    // is treated as 64, which fits 5 and gives 60. An element of 255 bytes exceeds its limit of 64
    // and still gets a block of its own.
    table.init(c.elementSize, c.blockBytes);
    EXPECT_EQ(table.blockBytes, c.expectBytes) << c.elementSize << " " << c.blockBytes;
    EXPECT_EQ(table.perBlock, c.expectPerBlock) << c.elementSize << " " << c.blockBytes;
  }
}

TEST(MBVTable, SetupChoosesBlocksAndKeepsSuitableOnes) {
  MBVTable table;
  // All 4000 bytes fit under the limit, so one block is made to the size of the data and the row
  // length plays no part.
  ASSERT_TRUE(table.setup(1000, 4, 0x2000000, 100));
  EXPECT_EQ(table.blocks.count, 1);
  EXPECT_EQ(table.blockBytes, 4000);
  EXPECT_EQ(table.count, 1000);

  // Blocks of about the same size are kept.
  uint8_t* kept = table.blocks[0];
  ASSERT_TRUE(table.setup(2000, 4, 5000, 100));
  EXPECT_EQ(table.blocks[0], kept);
  EXPECT_EQ(table.blockBytes, 4000);
  EXPECT_EQ(table.count, 2000);

  // Too big for one block: whole rows of 300 elements (1200 bytes) per block.
  table.freeBlocks();
  // Four rows of 1200 bytes fit into 5000, giving 4800 bytes or 1200 elements per block. The 2000
  // elements then need two blocks, with room for 2400.
  ASSERT_TRUE(table.setup(2000, 4, 5000, 300));
  EXPECT_EQ(table.blockBytes, 4800);
  EXPECT_EQ(table.perBlock, 1200);
  EXPECT_EQ(table.blocks.count, 2);
  EXPECT_EQ(table.capacity, 2400);
  uint8_t* first = table.blocks[0];
  // A similar size keeps the blocks; the count only grows.
  ASSERT_TRUE(table.setup(1500, 4, 5000, 300));
  EXPECT_EQ(table.blocks[0], first);
  EXPECT_EQ(table.count, 2000);
  // A row longer than the block limit gets one row per block.
  ASSERT_TRUE(table.setup(100, 8, 64, 50));
  EXPECT_EQ(table.blockBytes, 400);
  EXPECT_EQ(table.blocks.count, 2);
}

TEST(MBVTable, ReadsFirstIntoThePartBlockThenWholeBlocks) {
  std::vector<uint8_t> bytes = pattern(10 * 12);
  CountingStream stream(bytes);
  MBVTable table;
  table.init(12, 100);  // 8 elements per block
  ASSERT_TRUE(table.resize(15));
  int32_t got = 0;
  // Elements 5 to 7 complete the first block and 8 to 14 go into the second, hence reads of 3 and
  // 7 elements.
  ASSERT_EQ(table.read(stream, 5, 10, got).head, nullptr);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(stream.reads, (std::vector<int32_t>{3 * 12, 7 * 12}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(memcmp(table.element(5 + i), bytes.data() + 12 * i, 12), 0) << i;
}

TEST(MBVTable, ReadReportsShortDataAndRefusesElementsOutsideTheTable) {
  std::vector<uint8_t> bytes = pattern(20 * 4 + 2);
  CountingStream stream(bytes);
  MBVTable table;
  table.init(4, 64);  // 16 per block
  ASSERT_TRUE(table.resize(40));
  int32_t got = 0;
  // The first block takes 16 elements. The other 14 need 56 bytes, but only 82 - 64 = 18 are left:
  // four whole elements and two spare bytes, so got is 20.
  EXPECT_EQ(text(table.read(stream, 0, 30, got)),
            "[LmUtils::MBVTable::read] -1: Expected 56 bytes, got only 18");
  EXPECT_EQ(got, 20);
  // The range is checked against the capacity of three blocks, 48, and not against the 40 asked
  // for in resize. The count from the previous read must also be cleared.
  EXPECT_EQ(text(table.read(stream, 40, 10, got)),
            "[LmUtils::MBVTable::read] -1: Elements 40 to 49 are outside the table's 48");
  EXPECT_EQ(got, 0);
  EXPECT_NE(table.read(stream, -1, 2, got).head, nullptr);
}

// A render-image file with one channel over a memory buffer, and a consumer that keeps what it gets.
class MemoryFile : public RIFileSource {
 public:
  int getChannelCount() override { return 1; }
  const RIChannelDesc* getChannel(int) override { return &channel; }
  PStream* beginChannel(int) override {
    // Opening the buffer again for every channel read lets one file serve several runs and picks
    // up changes to bytes.
    ++begun;
    stream.setBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.Open();
    return &stream;
  }
  void endChannel(int) override { ++ended; }

  // Type 260 has 4-byte elements, so 3 by 2 of them need the 24 bytes that the test supplies.
  RIChannelDesc channel{260, 0, 0, 3, 2, {7, 8}};
  std::vector<uint8_t> bytes;
  PBufStream stream;
  int begun = 0;
  int ended = 0;
};

class Keeper : public RIFileConsumer {
 public:
  int prepareChannel(int, const RIChannelDesc&) override { return answer; }
  bool takeChannel(int, MBVTable& table, int32_t count, const RIChannelDesc& channel) override {
    received.clear();
    // Elements are fetched one at a time because neighbours may lie in different blocks.
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* e = table.element(i);
      received.insert(received.end(), e, e + table.elementSize);
    }
    values = channel.values[0] * 10 + channel.values[1];
    return accept;
  }
  int answer = kRead;
  bool accept = true;
  std::vector<uint8_t> received;
  int values = 0;
};

TEST(RIFileJobProc, ReadsAChannelAndHandsItOver) {
  MemoryFile file;
  file.bytes = pattern(3 * 2 * 4);
  Keeper consumer;
  RIFileJobProc job;
  job.file = &file;
  job.consumer = &consumer;
  EXPECT_EQ(job.run(0), RIFileJobProc::kDone);
  EXPECT_EQ(consumer.received, file.bytes);
  EXPECT_EQ(consumer.values, 78);
  EXPECT_EQ(file.begun, 1);
  EXPECT_EQ(file.ended, 1);

  consumer.accept = false;
  // The consumer refuses only after the data was read, so this run opens the channel a second
  // time.
  EXPECT_EQ(job.run(0), RIFileJobProc::kRefused);
  consumer.answer = RIFileConsumer::kSkip;
  EXPECT_EQ(job.run(0), RIFileJobProc::kDone);
  consumer.answer = RIFileConsumer::kRefuse;
  EXPECT_EQ(job.run(0), RIFileJobProc::kNotPrepared);
  EXPECT_EQ(job.run(1), RIFileJobProc::kNotPrepared);
  // Still two: skipping or refusing in prepareChannel happens before the channel is opened.
  EXPECT_EQ(file.begun, 2);

  consumer.answer = RIFileConsumer::kRead;
  file.bytes.resize(10);  // the data ends early
  EXPECT_EQ(job.run(0), RIFileJobProc::kReadError);
  file.channel.type = 300;  // no element size
  EXPECT_EQ(job.run(0), RIFileJobProc::kReadError);
  // Holds after the failed runs too: a channel that was begun must be ended even if reading it
  // fails.
  EXPECT_EQ(file.begun, file.ended);
}

TEST(RIFileJobProc, ElementSizesByType) {
  EXPECT_EQ(RIFileJobProc::elementSizeOf(258), 12);
  EXPECT_EQ(RIFileJobProc::elementSizeOf(259), 8);
  EXPECT_EQ(RIFileJobProc::elementSizeOf(260), 4);
  EXPECT_EQ(RIFileJobProc::elementSizeOf(261), 4);
  EXPECT_EQ(RIFileJobProc::elementSizeOf(270), 16);
  EXPECT_EQ(RIFileJobProc::elementSizeOf(257), 255);
}

}  // namespace
}  // namespace LmUtils
