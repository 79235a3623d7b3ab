#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lmutils/scene/commands/ChangeRecord.h"
#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/params/DefIntParam.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

using namespace LmUtils;
using ParamDoubles::ListPlugin;

namespace {

class Bare : public Plugin {
 public:
  explicit Bare(uint64_t id) { pluginID = id; }
  PluginDesc* getPluginDesc() override { return nullptr; }
};

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A fetch: measuring from start, then copying into a buffer of the measured size. A flush between the two
// calls can only shrink what the copy writes.
std::vector<uint8_t> fetch(const CommandQueue& queue, uint64_t start, uint64_t& end,
                           CommandQueue::ChangeRange range = CommandQueue::AllChanges) {
  const int size = queue.copySceneChangesToBuffer(nullptr, start, end, range);
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xEE);
  const int copied = queue.copySceneChangesToBuffer(buffer.data(), start, end, range);
  EXPECT_LE(copied, size);
  buffer.resize(static_cast<size_t>(copied));
  return buffer;
}

struct Rec {
  int kind;
  uint64_t pluginId;
  uint8_t kindByte;
  std::vector<uint8_t> payload;
};

// The records of a change buffer; the header's count must match the records that fill it exactly.
std::vector<Rec> records(const std::vector<uint8_t>& buffer) {
  std::vector<Rec> out;
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "LUMO");
  uint32_t count;
  memcpy(&count, buffer.data() + 4, 4);
  size_t at = 16;
  while (at < buffer.size()) {
    const ChangeRecordHeader h = recordHeader(buffer.data() + at);
    EXPECT_EQ(h.version, 4u);
    const uint8_t* payload = recordPayload(buffer.data() + at);
    out.push_back(
        {h.kind & kKindMask, h.pluginId, h.kind, std::vector<uint8_t>(payload, payload + h.payloadSize)});
    at += 32 + static_cast<size_t>(h.payloadSize);
  }
  EXPECT_EQ(at, buffer.size());
  EXPECT_EQ(count, out.size());
  return out;
}

std::vector<int> kinds(const std::vector<Rec>& recs) {
  std::vector<int> out;
  for (const Rec& r : recs) out.push_back(r.kind);
  return out;
}

TEST(ChangeHistory, AnIntParameterLoggedWholeCopiesOutByteForByte) {
  LumoParameterListDesc desc;
  desc.addParam("a", paramtype_int, -1, nullptr, nullptr);
  ListPlugin plugin(&desc);
  plugin.pluginID = 7;
  DefIntParam a("a", 5, 0);
  ASSERT_NE(plugin.paramList->setParameter(&a), 0);
  CommandQueue queue;
  queue.logParamChange(&plugin, &a);
  EXPECT_EQ(queue.commitChanges(nullptr, 1), 1);
  uint64_t end = 0;
  const std::vector<uint8_t> buffer = fetch(queue, 0, end);
  EXPECT_EQ(end, 2u);
  EXPECT_EQ(hex(buffer),
            "4C554D4F"
            "02000000"
            "0200000000000000"
            "04000000"
            "1A000000"
            "0000000000000000"
            "0700000000000000"
            "03"
            "00000000000000"
            "6100"
            "00000000"
            "00000000"
            "01000000"
            "0000000000000000"
            "05000000"
            "04000000"
            "00000000"
            "0000000000000000"
            "0000000000000000"
            "08"
            "00000000000000");
  // An undeclared parameter is not logged.
  DefIntParam b("b", 1, 0);
  queue.logParamChange(&plugin, &b);
  EXPECT_TRUE(queue.incoming.empty());
}

TEST(ChangeHistory, ALaterValueOfAParameterReplacesTheEarlierAndKeepsItsIndex) {
  CommandQueue queue;
  const int32_t five = 5, six = 6;
  queue.logParamValueChange(7, "a", &five, paramtype_int, CommandQueue::NotList, 4);
  queue.logParamValueChange(7, "a", &six, paramtype_int, CommandQueue::NotList, 4);
  queue.logParamValueChange(7, "b", &five, paramtype_int, CommandQueue::NotList, 4);
  EXPECT_TRUE(queue.hasChanges());
  EXPECT_EQ(queue.commitChanges(nullptr, 1), 1);
  // Indices 0 to 3 were given; the first value is gone, the others keep theirs.
  EXPECT_EQ(queue.committed.find(0), nullptr);
  ASSERT_NE(queue.committed.find(1), nullptr);
  EXPECT_EQ(queue.getNumChanges(), 4u);
  EXPECT_EQ(queue.getRealNumChanges(), 3u);
  EXPECT_FALSE(queue.hasChanges());
  uint64_t end = 0;
  std::vector<Rec> recs = records(fetch(queue, 0, end));
  EXPECT_EQ(end, 4u);
  ASSERT_EQ(kinds(recs), (std::vector<int>{3, 3, 8}));
  EXPECT_EQ(hex(recs[0].payload),
            "6100"
            "00000000"
            "00000000"
            "06000000");
  // From index 1 on the same records; from 2 the second parameter and the marker.
  EXPECT_EQ(records(fetch(queue, 1, end)).size(), 3u);
  EXPECT_EQ(records(fetch(queue, 2, end)).size(), 2u);
  // A second commit: only the latest marker stays.
  queue.logParamValueChange(7, "b", &six, paramtype_int, CommandQueue::NotList, 4);
  queue.commitChanges(nullptr, 1);
  recs = records(fetch(queue, 0, end));
  EXPECT_EQ(end, 6u);
  EXPECT_EQ(kinds(recs), (std::vector<int>{3, 3, 8}));
}

TEST(ChangeHistory, PluginRecordsFoldByTheRulesOfTheirKinds) {
  Bare a(1), b(2), c(3);
  {
    // Created and deleted in one batch: only the deletion stays.
    CommandQueue queue;
    queue.logNewPlugin(&a);
    queue.logDeletePlugin(&a);
    queue.commitChanges(nullptr, 1);
    uint64_t end = 0;
    const std::vector<Rec> recs = records(fetch(queue, 0, end));
    EXPECT_EQ(kinds(recs), (std::vector<int>{CommandQueue::DeletePlugin, CommandQueue::CommitMarker}));
    EXPECT_EQ(recs[0].pluginId, 1u);
  }
  {
    // Two deletions keep the later, marked only when both were.
    CommandQueue queue;
    queue.logDeletePlugin(&a);
    queue.flags |= CommandQueue::kMarkFlag;
    queue.logDeletePlugin(&a);
    queue.logDeletePlugin(&b);
    queue.logDeletePlugin(&b);
    queue.commitChanges(nullptr, 1);
    uint64_t end = 0;
    const std::vector<Rec> recs = records(fetch(queue, 0, end));
    ASSERT_EQ(kinds(recs), (std::vector<int>{0, 0, 8}));
    EXPECT_EQ(recs[0].pluginId, 1u);
    EXPECT_EQ(recs[0].kindByte, 0x00);
    EXPECT_EQ(recs[1].pluginId, 2u);
    EXPECT_EQ(recs[1].kindByte, 0x80);
  }
  {
    // A replaced by B and B by C: one replacement of A by C.
    CommandQueue queue;
    queue.logReplacePlugin(&a, &b);
    queue.logReplacePlugin(&b, &c);
    queue.commitChanges(nullptr, 1);
    uint64_t end = 0;
    const std::vector<Rec> recs = records(fetch(queue, 0, end));
    ASSERT_EQ(kinds(recs), (std::vector<int>{CommandQueue::ReplacePlugin, CommandQueue::CommitMarker}));
    EXPECT_EQ(recs[0].pluginId, 3u);
    EXPECT_EQ(hex(recs[0].payload), "0100000000000000");
  }
  {
    // A clear drops everything before it.
    CommandQueue queue;
    queue.logNewPlugin(&a);
    queue.commitChanges(nullptr, 1);
    queue.logClearScene();
    queue.logNewPlugin(&b);
    queue.commitChanges(nullptr, 1);
    uint64_t end = 0;
    EXPECT_EQ(kinds(records(fetch(queue, 0, end))), (std::vector<int>{5, 2, 8}));
  }
}

TEST(ChangeHistory, MeasuringSelectsFlushedRecordsByRange) {
  CommandQueue queue;
  uint64_t end = 0;
  // Nothing flushed yet: committed records are neither measured nor copied.
  queue.logAppendStream(nullptr, 600000);
  queue.logAppendStream(nullptr, 600000);
  queue.logAppendStream(nullptr, 10);
  EXPECT_EQ(queue.commitChanges(nullptr, 0), 1);
  EXPECT_TRUE(queue.hasPendingChanges());
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::AllChanges), 16);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(queue.flushCommit(), 1);
  EXPECT_EQ(queue.flushCommit(), 0);
  // All: 16 + 3 x 32 + 1200010 + the marker's 32.
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::AllChanges), 1200154);
  EXPECT_EQ(end, queue.getNumChanges());
  // Limited: 16 + 600032 stays below 1 MiB, the second record reaches it and is the last.
  end = 0;
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::LimitedSize), 1200080);
  EXPECT_EQ(end, 2u);
  // Up to index 1: the first record; an end at or below the first record's index selects none.
  end = 1;
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::UpToIndex), 600048);
  EXPECT_EQ(end, 1u);
  end = 2;
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 2, end, CommandQueue::UpToIndex), 16);
  EXPECT_EQ(end, 2u);
  // A start above every index.
  end = 0;
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 50, end, CommandQueue::AllChanges), 16);
  EXPECT_EQ(end, 50u);
  // One record above 1 MiB is counted whole.
  CommandQueue big;
  big.logAppendStream(nullptr, 2000000);
  big.logAppendStream(nullptr, 1);
  big.commitChanges(nullptr, 1);
  end = 0;
  EXPECT_EQ(big.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::LimitedSize), 2000048);
  EXPECT_EQ(end, 1u);
}

TEST(ChangeHistory, MemoryUsageAndAnEmptiedQueue) {
  CommandQueue queue;
  // The change map's 16 buckets of 29 bytes and its 32.
  EXPECT_EQ(queue.getMemUsage(), 496u);
  queue.logAppendStream(nullptr, 26);
  // One block of 10000 items (40 + 160000) and the record (32 + 26).
  EXPECT_EQ(queue.getMemUsage(), 160594u);
  queue.commitChanges(nullptr, 1);
  EXPECT_TRUE(queue.hasChanges() == false);
  queue.clearBuffer();
  EXPECT_FALSE(queue.hasChanges());
  EXPECT_FALSE(queue.hasPendingChanges());
  EXPECT_EQ(queue.getRealNumChanges(), 0u);
  EXPECT_EQ(queue.getMemUsage(), 496u);
  uint64_t end = 0;
  EXPECT_EQ(queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::AllChanges), 16);
  // Indices go on after a clear.
  queue.logAppendStream(nullptr, 0);
  queue.commitChanges(nullptr, 1);
  EXPECT_EQ(queue.getNumChanges(), 4u);
  EXPECT_EQ(records(fetch(queue, 0, end)).size(), 2u);
  EXPECT_EQ(end, 4u);
}

TEST(ChangeHistory, HistoriesLongerThanABlockCompactAcrossBlocks) {
  CommandQueue queue;
  const int32_t v = 1;
  const std::string names[3] = {"a", "b", "c"};
  for (int i = 0; i < 25000; ++i)
    queue.logParamValueChange(1, names[i % 3].c_str(), &v, paramtype_int, CommandQueue::NotList, 4);
  queue.commitChanges(nullptr, 1);
  EXPECT_EQ(queue.committed.numBlocks(), 1);
  EXPECT_EQ(queue.getRealNumChanges(), 4u);
  uint64_t end = 0;
  EXPECT_EQ(kinds(records(fetch(queue, 0, end))), (std::vector<int>{3, 3, 3, 8}));
  EXPECT_EQ(end, 25001u);
}

}  // namespace
