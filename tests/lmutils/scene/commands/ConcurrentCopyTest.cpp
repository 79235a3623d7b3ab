// A consumer thread fetching change buffers while the editing thread logs, commits, flushes and clears.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lmutils/scene/commands/ChangeRecord.h"
#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/plugins/Plugin.h"

using namespace LmUtils;

namespace {

class BareCopyPlugin : public Plugin {
 public:
  explicit BareCopyPlugin(uint64_t id) { pluginID = id; }
  PluginDesc* getPluginDesc() override { return nullptr; }
};

// A stream record's payload: size bytes, each the low byte of the size.
std::vector<uint8_t> streamBytes(int size) {
  return std::vector<uint8_t>(static_cast<size_t>(size), static_cast<uint8_t>(size));
}

// Why the buffer is not whole records as the editor logged them; empty when it is.
std::string checkBuffer(const std::vector<uint8_t>& buffer) {
  if (buffer.size() < 16 || memcmp(buffer.data(), "LUMO", 4) != 0) return "no buffer header";
  uint32_t count;
  memcpy(&count, buffer.data() + 4, 4);
  size_t at = 16;
  uint32_t seen = 0;
  while (at < buffer.size()) {
    if (buffer.size() - at < 32) return "a record header is cut off";
    const ChangeRecordHeader h = recordHeader(buffer.data() + at);
    if (h.version != kChangeRecordVersion) return "record version " + std::to_string(h.version);
    if (h.payloadSize < 0 || buffer.size() - at - 32 < static_cast<size_t>(h.payloadSize))
      return "a payload runs past the buffer";
    const uint8_t* payload = recordPayload(buffer.data() + at);
    const int kind = h.kind & kKindMask;
    switch (kind) {
      case CommandQueue::AppendStream:
        if (std::vector<uint8_t>(payload, payload + h.payloadSize) != streamBytes(h.payloadSize))
          return "a stream payload was torn";
        break;
      case CommandQueue::ParamValueChange: {
        // "a", its type, the form and the value, which is the plug-in's id.
        int32_t value;
        memcpy(&value, payload + 10, 4);
        if (h.payloadSize != 14 || memcmp(payload, "a", 2) != 0 || static_cast<uint64_t>(value) != h.pluginId)
          return "a parameter record was torn";
        break;
      }
      case CommandQueue::DeletePlugin:
      case CommandQueue::NewPlugin:
      case CommandQueue::ReplacePlugin:
      case CommandQueue::ClearScene:
      case CommandQueue::SceneLogged:
      case CommandQueue::CommitMarker:
        break;
      default:
        return "record kind " + std::to_string(kind);
    }
    at += 32 + static_cast<size_t>(h.payloadSize);
    ++seen;
  }
  if (seen != count)
    return "the header counts " + std::to_string(count) + " records, not " + std::to_string(seen);
  return {};
}

// One fetch as a consumer makes it: measure from start, copy into a buffer of that size.
std::vector<uint8_t> fetchCopy(const CommandQueue& queue, uint64_t start, uint64_t& end,
                               CommandQueue::ChangeRange range) {
  const int size = queue.copySceneChangesToBuffer(nullptr, start, end, range);
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 64, 0xEE);
  const int copied = queue.copySceneChangesToBuffer(buffer.data(), start, end, range);
  // Bytes written past the measured size would have overrun the consumer's buffer.
  for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
    if (buffer[i] != 0xEE) return {};
  buffer.resize(static_cast<size_t>(copied <= size ? copied : 0));
  return buffer;
}

}  // namespace

TEST(ConcurrentCopy, AConsumerFetchingWhileTheEditorCommitsAlwaysGetsWholeRecords) {
  constexpr int kCommits = 355;
  CommandQueue queue;
  std::atomic<bool> editing{true};
  std::atomic<bool> consuming{false};
  // Every copy is checked as it arrives; the first fault is kept.
  int copies = 0;
  std::string firstFault;
  std::thread consumer([&] {
    uint64_t next = 0;
    uint64_t seen = 0;
    int round = 0;
    consuming.store(true);
    while (editing.load()) {
      // As a consumer polls: fetch only when the flushed index moved (or, now and then, anyway).
      const uint64_t flushed = queue.getNumChanges();
      if (flushed == seen && round % 4 != 0) {
        ++round;
        std::this_thread::yield();
        continue;
      }
      seen = flushed;
      // Mostly following on from the last fetch, sometimes everything, sometimes in limited pieces.
      uint64_t end = 0;
      const uint64_t start = round % 5 == 0 ? 0 : next;
      const auto range = round % 3 == 0 ? CommandQueue::LimitedSize : CommandQueue::AllChanges;
      const std::string fault = checkBuffer(fetchCopy(queue, start, end, range));
      if (!fault.empty() && firstFault.empty()) firstFault = "copy " + std::to_string(copies) + ": " + fault;
      ++copies;
      if (start == next) next = end;
      ++round;
    }
  });
  std::vector<std::unique_ptr<BareCopyPlugin>> plugins;
  for (uint64_t id = 1; id <= 8; ++id) plugins.push_back(std::make_unique<BareCopyPlugin>(id));
  while (!consuming.load()) std::this_thread::yield();
  for (int commit = 0; commit < kCommits; ++commit) {
    if (commit % 50 == 49) {
      queue.clearBuffer();
      queue.logAndCommitScene(nullptr);
      continue;
    }
    for (int i = 0; i < 6; ++i) {
      BareCopyPlugin& plugin = *plugins[static_cast<size_t>((commit + i) % 8)];
      const int32_t value = static_cast<int32_t>(plugin.pluginID);
      queue.logParamValueChange(plugin.pluginID, "a", &value, paramtype_int, CommandQueue::NotList, 4);
      const int size = 1 + (commit * 7 + i * 13) % 300;
      queue.logAppendStream(streamBytes(size).data(), size);
    }
    BareCopyPlugin& a = *plugins[static_cast<size_t>(commit % 8)];
    BareCopyPlugin& b = *plugins[static_cast<size_t>((commit + 3) % 8)];
    if (commit % 4 == 0) queue.logNewPlugin(&a);
    if (commit % 4 == 1) queue.logReplacePlugin(&a, &b);
    if (commit % 4 == 2) queue.logDeletePlugin(&b);
    queue.commitChanges(nullptr, 0);
    queue.flushCommit();
  }
  editing.store(false);
  consumer.join();
  EXPECT_GT(copies, 0);
  EXPECT_EQ(firstFault, "");
  // Once the editor has stopped, everything from 0 is the last scene's recipe and what followed it.
  uint64_t end = 0;
  const std::vector<uint8_t> last = fetchCopy(queue, 0, end, CommandQueue::AllChanges);
  EXPECT_EQ(checkBuffer(last), "");
  EXPECT_EQ(end, queue.getNumChanges());
}
