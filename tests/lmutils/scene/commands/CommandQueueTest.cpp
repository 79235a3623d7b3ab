/*
 * Logs scene changes into a command queue and compares the incoming records byte for byte, before
 * any commit. A record is a 32-byte header followed by a payload whose size the header gives; the
 * expected strings are built from the same two parts. Records keep the order of the log calls, and
 * calls that log nothing leave no gap, so the tests index them directly. Two settings on the
 * queue, the logging switch and the mark flag, affect the calls made after they change.
 */
#include "lmutils/scene/commands/CommandQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lmutils/base/CharString.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/commands/ChangeRecord.h"
#include "lmutils/scene/plugins/Plugin.h"

using namespace LmUtils;

namespace {

// The record's bytes in hexadecimal, header and payload.
std::string hexOf(const uint8_t* record) {
  static const char* digits = "0123456789ABCDEF";
  // The length comes from the record's own header, so a wrong payload size also shows up as a
  // wrong dump. Bytes print in memory order, so a 32-bit 5 reads "05000000".
  const size_t n = 32 + static_cast<size_t>(recordHeader(record).payloadSize);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[record[i] >> 4];
    out += digits[record[i] & 15];
  }
  return out;
}

// Its id 0x1001 appears in a new-plugin record as the type id "0110000000000000".
class FixedDesc : public PluginDesc {
 public:
  uint64_t getPluginID() override { return 0x1001; }
  Plugin* newPluginInstance(void*) override { return nullptr; }
  void deletePluginInstance(Plugin*) override {}
  const char* getName() override { return "fixed"; }
};

// With desc left null the plug-in has no type to report, and its records carry type id 0.
class FixedPlugin : public Plugin {
 public:
  PluginDesc* getPluginDesc() override { return desc; }
  PluginDesc* desc = nullptr;
};

// The header of a record without type id: version 4, the payload size, type id 0, the plug-in id, the kind
// and seven zero bytes.
std::string header(const char* payloadSize, const char* pluginId, const char* kind) {
  // The fields add up to 32 bytes: 4 + 4 + 8 + 8 + 1 + 7. The arguments are hex text already in
  // memory order.
  return std::string("04000000") + payloadSize + "0000000000000000" + pluginId + kind + "00000000000000";
}

TEST(CommandQueue, PluginRecords) {
  FixedDesc desc;
  FixedPlugin a, b;
  a.desc = &desc;
  a.pluginID = 7;
  a.setPluginName("ab");
  b.pluginID = 9;
  CommandQueue queue;
  // The payload is the plug-in's name with its zero byte: 3 bytes for "ab", and a single zero byte
  // for b, which was given no name.
  queue.logNewPlugin(&a);
  queue.logNewPlugin(&b);
  queue.logDeletePlugin(&a);
  // The header carries the id of the replacement, 9, and the payload the id being replaced, 7.
  queue.logReplacePlugin(&a, &b);
  // A null plug-in logs nothing, on its own or as the replacement, so six calls leave four
  // records.
  queue.logNewPlugin(nullptr);
  queue.logReplacePlugin(&a, nullptr);
  ASSERT_EQ(queue.incoming.count(), 4u);
  EXPECT_EQ(hexOf(queue.incoming[0]),
            "04000000030000000110000000000000070000000000000042000000000000006162"
            "00");
  EXPECT_EQ(hexOf(queue.incoming[1]), header("01000000", "0900000000000000", "42") + "00");
  EXPECT_EQ(hexOf(queue.incoming[2]), header("00000000", "0700000000000000", "00"));
  EXPECT_EQ(hexOf(queue.incoming[3]), header("08000000", "0900000000000000", "07") + "0700000000000000");
}

TEST(CommandQueue, ParameterRecordsCarryNameTypeFormAndValue) {
  CommandQueue queue;
  // A fresh queue reports -1 and writes values into its records; after the setter is given 2 it
  // reports 0 and values are left out.
  EXPECT_EQ(queue.getFlagParamChangedCommandIncludesParamValue(), -1);
  const int32_t five = 5;
  queue.logParamValueChange(7, "a", &five, paramtype_int, CommandQueue::NotList, 4);
  PtrArray<CharString> strings;
  // Two strings are allocated but only the first is set, so the second tests how an empty entry is
  // written.
  ASSERT_TRUE(makeHeapArray(strings, 2));
  strings.data[0] = CharString("x");
  queue.logParamValueChange(7, "s", &strings, paramtype_string, CommandQueue::List, 2);
  PtrArray<float> floats;
  ASSERT_TRUE(makeHeapArray(floats, 1));
  floats.data[0] = 1.0f;
  queue.logParamValueChange(7, "f", &floats, paramtype_float, CommandQueue::List, 1);
  queue.setFlagParamChangedCommandIncludesParamValue(2);
  EXPECT_EQ(queue.getFlagParamChangedCommandIncludesParamValue(), 0);
  queue.logParamValueChange(7, "a", &five, paramtype_int, CommandQueue::NotList, 4);
  ASSERT_EQ(queue.incoming.count(), 4u);
  // The payload is 2 bytes of name, 4 of type, 4 of form and 4 of value: 14, or 0x0E.
  EXPECT_EQ(hexOf(queue.incoming[0]),
            header("0E000000", "0700000000000000", "03") + "6100" + "00000000" + "00000000" + "05000000");
  // A list has form 1 and an element count before its values. Each string is a length and its
  // characters without a zero byte, so the empty one is just four zero bytes: 2 + 4 + 4 + 4 + 5 +
  // 4 = 23, or 0x17.
  EXPECT_EQ(hexOf(queue.incoming[1]), header("17000000", "0700000000000000", "03") + "7300" + "09000000" +
                                          "01000000" +
                                          "02000000"
                                          "01000000"
                                          "78"
                                          "00000000");
  // Floats are written as raw bits: 1.0f is 0x3F800000, stored low byte first.
  EXPECT_EQ(hexOf(queue.incoming[2]), header("12000000", "0700000000000000", "03") + "6600" + "01000000" +
                                          "01000000" +
                                          "01000000"
                                          "0000803F");
  // Without values: the name, its zero byte, the type and four zero bytes.
  EXPECT_EQ(hexOf(queue.incoming[3]),
            header("0A000000", "0700000000000000", "03") + "6100" + "00000000" + "00000000");
}

TEST(CommandQueue, TheSwitchLeavesOnlyClearSceneAndStreams) {
  CommandQueue queue;
  FixedPlugin a;
  // Of the eight calls that follow, six are dropped; only the clear and the stream are recorded.
  queue.setLogSceneChanges(false);
  const int32_t five = 5;
  queue.logNewPlugin(&a);
  queue.logDeletePlugin(&a);
  queue.logParamValueChange(1, "a", &five, paramtype_int, CommandQueue::NotList, 4);
  queue.logUndoDelete();
  queue.logRecompileGeometry();
  queue.logAppendFile("f");
  queue.logClearScene();
  queue.logAppendStream(nullptr, 3);
  ASSERT_EQ(queue.incoming.count(), 2u);
  EXPECT_EQ(hexOf(queue.incoming[0]), header("00000000", "0000000000000000", "05"));
  // A stream reserved without data holds zero bytes.
  EXPECT_EQ(hexOf(queue.incoming[1]), header("03000000", "0000000000000000", "0B") + "000000");
  // Dropped calls do not come back when logging resumes; new records continue at index 2.
  queue.setLogSceneChanges(true);
  queue.logUndoDelete();
  queue.logRecompileGeometry();
  // The kind byte also holds bits above the kind itself, so it is masked before comparing.
  EXPECT_EQ(kKindMask & recordHeader(queue.incoming[2]).kind, CommandQueue::UndoDelete);
  EXPECT_EQ(kKindMask & recordHeader(queue.incoming[3]).kind, CommandQueue::RecompileGeometry);
}

TEST(CommandQueue, FileNamesAreCutAt2048Characters) {
  CommandQueue queue;
  const std::string name(3000, 'n');
  queue.logAppendFile(name.c_str());
  // A null name adds no record, hence the count of one.
  queue.logAppendFile(nullptr);
  ASSERT_EQ(queue.incoming.count(), 1u);
  const uint8_t* record = queue.incoming[0];
  // 2048 characters plus the zero byte. Building a string from the bare pointer below also relies
  // on that terminator.
  EXPECT_EQ(recordHeader(record).payloadSize, 2049);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recordPayload(record))), std::string(2048, 'n'));
}

TEST(CommandQueue, TheMarkFlagMarksEveryLoggedRecord) {
  CommandQueue queue;
  // The flag stays set across calls and adds the top bit to the kind byte: 0x42 becomes 0xC2 and
  // 0x05 becomes 0x85.
  queue.flags |= CommandQueue::kMarkFlag;
  FixedPlugin a;
  queue.logNewPlugin(&a);
  queue.logClearScene();
  EXPECT_EQ(recordHeader(queue.incoming[0]).kind, 0xC2);
  EXPECT_EQ(recordHeader(queue.incoming[1]).kind, 0x85);
}

}  // namespace
