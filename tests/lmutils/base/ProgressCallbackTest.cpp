/*
 * Tests the progress callback: its total, its abort listeners, its message output and the
 * extension that lets a message be reported once. The extension does not exist until reset()
 * installs it, so tests that use it call reset() first and then fetch it by identifier. Abort
 * codes go to listeners added with addListener, whereas messages go to vprint and to a listener
 * registered as an interface. A recording subclass captures what arrives, so that levels and
 * formatted text can be compared.
 */
#include "lmutils/base/ProgressCallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lmutils/base/ProgressCallbackOnce.h"

using LmUtils::DefaultProgressCallbackOnce;
using LmUtils::ErrorCode;
using LmUtils::ProgressCallback;
using LmUtils::ProgressCallbackOnce;
using LmUtils::ProgressListener;
using LmUtils::ProgressMessageListener;

namespace {

// vsnprintf uses up the argument list, so a caller that hands the same message to two receivers
// needs a separate va_list for each. Text beyond 1023 characters is cut.
std::string formatted(const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  return text;
}

// A callback that keeps what it is told.
class RecordingCallback : public ProgressCallback {
 public:
  struct Line {
    int level;
    std::string text;
  };

  void setProgress(int n) override { progress = n; }
  int getProgress() override { return progress; }
  void setText(const char* t) override { description = t ? t : ""; }
  int getAbort() override { return abortCode; }
  // Stores the code and leaves the notification to the base class, whose return value is the
  // listeners' answer.
  int abort(int code) override {
    abortCode = code;
    return ProgressCallback::abort(code);
  }
  bool needsUpdates() override { return false; }
  void update() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  // Formats at once, because the argument list is valid only during the call.
  void vprint(int level, const char* format, va_list args) override {
    lines.push_back({level, formatted(format, args)});
  }

  int progress = 0;
  int abortCode = 0;
  std::string description;
  std::vector<Line> lines;
};

// Gives a fixed answer and keeps the code it was told, so a test can see both who was notified and
// whose answer was returned.
class AnsweringListener : public ProgressListener {
 public:
  explicit AnsweringListener(int answer) : answer(answer) {}
  int onAbort(int code) override {
    received = code;
    return answer;
  }
  int answer;
  int received = 0;
};

class MessageSink : public ProgressMessageListener {
 public:
  PluginBase* getPlugin() const override { return nullptr; }
  void onMessage(int level, const char* format, va_list args, int reserved) override {
    // Joins level, text and the reserved number with blanks: level 7 with "value 2" becomes "7
    // value 2 0".
    lines.push_back(std::to_string(level) + " " + formatted(format, args) + " " + std::to_string(reserved));
  }
  std::vector<std::string> lines;
};

// The downcast is valid only while the interface under this identifier is the one reset()
// installs. Before reset() the query gives null, and the cast keeps it null.
DefaultProgressCallbackOnce* onceOf(ProgressCallback& callback) {
  return static_cast<DefaultProgressCallbackOnce*>(callback.getInterface(ProgressCallbackOnce::kInterfaceID));
}

}  // namespace

TEST(ProgressCallback, TotalIsAtLeastOne) {
  RecordingCallback callback;
  // setTotal returns the previous total, 0 at first, while the stored value is raised to 1.
  EXPECT_EQ(callback.setTotal(0), 0);
  EXPECT_EQ(callback.getTotal(), 1);
  EXPECT_EQ(callback.setTotal(-5), 1);
  EXPECT_EQ(callback.getTotal(), 1);
  EXPECT_EQ(callback.setTotal(40), 1);
  callback.addTotal(2);
  EXPECT_EQ(callback.getTotal(), 42);
  // reset() also returns the previous state's lower bound of 1 here, yet leaves the total at 0,
  // below the minimum that setTotal keeps.
  EXPECT_EQ(callback.reset(), 1);
  EXPECT_EQ(callback.getTotal(), 0);
}

TEST(ProgressCallback, ResetInstallsOneOwnedOnceExtension) {
  RecordingCallback callback;
  EXPECT_EQ(onceOf(callback), nullptr);
  callback.reset();
  DefaultProgressCallbackOnce* once = onceOf(callback);
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(once->getInterfaceID(), 137976950804u);
  EXPECT_STREQ(once->getInterfaceName(), "EXT_PROGRESS_CALLBACK_ONCE");
  EXPECT_EQ(once->getPlugin(), &callback);
  EXPECT_EQ(once->getReported().getBucketCount(), 16u);

  // A second reset must keep the installed extension, because a replacement would leave pointers
  // such as "once" stale.
  callback.reset();
  EXPECT_EQ(onceOf(callback), once);
  // Only one registration: after removing it nothing is left.
  EXPECT_TRUE(callback.removeInterface(once));
  EXPECT_EQ(onceOf(callback), nullptr);
  // Removal does not release, so the test now owns the extension and must release it. Releasing
  // before the removal would leave the callback with a dangling registration.
  once->release();
  // A second reset installs a new one, which the callback's destruction releases (checked by the leak
  // checker).
  callback.reset();
  EXPECT_NE(onceOf(callback), nullptr);
}

TEST(ProgressCallback, EachMessageKeyIsReportedOnce) {
  RecordingCallback callback;
  callback.reset();
  ProgressCallbackOnce* once = onceOf(callback);
  EXPECT_TRUE(once->isNew(1, 2));
  EXPECT_TRUE(once->isNew(1, 2));  // asking remembers nothing
  // The answer is true for the caller that adds the key, and false once it is there.
  EXPECT_TRUE(once->markReported(1, 2));
  EXPECT_FALSE(once->markReported(1, 2));
  EXPECT_FALSE(once->isNew(1, 2));
  // The two halves are ordered: (2, 1) is a different key from (1, 2).
  EXPECT_TRUE(once->isNew(2, 1));

  // Removing a key lets its message be reported once more, as the second markReported shows.
  EXPECT_TRUE(once->remove(1, 2));
  EXPECT_FALSE(once->remove(1, 2));
  EXPECT_TRUE(once->markReported(1, 2));

  EXPECT_TRUE(once->markReported(3, 4));
  once->clear();
  EXPECT_TRUE(once->isNew(1, 2));
  EXPECT_TRUE(once->isNew(3, 4));
}

TEST(ProgressCallback, FourteenthKeyDoublesTheOnceSet) {
  RecordingCallback callback;
  callback.reset();
  DefaultProgressCallbackOnce* once = onceOf(callback);
  // Thirteen keys still fit in 16 buckets; the next one makes the set grow to 32.
  for (uint64_t k = 0; k < 13; ++k) ASSERT_TRUE(once->markReported(k, ~k));
  EXPECT_EQ(once->getReported().getBucketCount(), 16u);
  ASSERT_TRUE(once->markReported(13, ~13ull));
  EXPECT_EQ(once->getReported().getBucketCount(), 32u);
  // Growth changes the bucket count, so each earlier key is looked up again to prove that none was
  // lost.
  for (uint64_t k = 0; k < 14; ++k) EXPECT_FALSE(once->isNew(k, ~k));

  once->clear();
  // Clearing also gives back the growth, from 32 buckets to the initial 16.
  EXPECT_EQ(once->getReported().getBucketCount(), 16u);
  EXPECT_EQ(once->getReported().getCount(), 0u);
}

TEST(ProgressCallback, ConcurrentReportersReportEachMessageOnce) {
  RecordingCallback callback;
  callback.reset();
  ProgressCallbackOnce* once = onceOf(callback);
  constexpr int kThreads = 8;
  constexpr uint64_t kKeys = 2000;
  // Sized before the threads start and not resized later. Each thread appends only to its own
  // inner vector, so the test needs no lock of its own.
  std::vector<std::vector<uint64_t>> firstReports(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread walks all keys, starting at a different place.
      for (uint64_t i = 0; i < kKeys; ++i) {
        // Starts are 251 keys apart, so thread 7 begins at 1757 and wraps round after 1999. The
        // threads still meet on the same keys, which is what provokes competing reports.
        const uint64_t key = (i + uint64_t(t) * 251) % kKeys;
        // Checking and adding must be one atomic step. With isNew followed by a separate add, two
        // threads could both see a key as new.
        if (once->markReported(key, key * 31)) firstReports[t].push_back(key);
      }
    });
  }
  // The result vectors may be read only after all threads have finished.
  for (std::thread& thread : threads) thread.join();
  std::vector<int> reports(kKeys, 0);
  for (const auto& keys : firstReports) {
    for (uint64_t key : keys) ++reports[key];
  }
  // A count of 0 would be a lost message, and 2 a message reported by two threads.
  for (uint64_t key = 0; key < kKeys; ++key) EXPECT_EQ(reports[key], 1) << "key " << key;
}

TEST(ProgressCallback, AbortTellsListenersAndAnswersTheLast) {
  RecordingCallback callback;
  // With no listeners the answer is 0, but the code is still stored.
  EXPECT_EQ(callback.abort(5), 0);
  EXPECT_EQ(callback.getAbort(), 5);

  AnsweringListener first(10), second(20), third(30);
  EXPECT_TRUE(callback.addListener(&first));
  EXPECT_FALSE(callback.addListener(&first));
  EXPECT_TRUE(callback.addListener(&second));
  EXPECT_TRUE(callback.addListener(&third));
  // All three are told 7 and answer 10, 20 and 30; the last answer is the one returned.
  EXPECT_EQ(callback.abort(7), 30);
  EXPECT_EQ(first.received, 7);
  EXPECT_EQ(second.received, 7);

  // Removal moves the last listener into the gap.
  EXPECT_TRUE(callback.removeListener(&first));
  EXPECT_FALSE(callback.removeListener(&first));
  EXPECT_FALSE(callback.hasListener(&first));
  ASSERT_EQ(callback.listeners.count, 2);
  // The list first, second, third becomes third, second. The second listener is now asked last, so
  // the next abort returns 20 instead of 30.
  EXPECT_EQ(callback.listeners[0], &third);
  EXPECT_EQ(callback.abort(8), 20);
}

TEST(ProgressCallback, MessagesReachVprintAndTheMessageListener) {
  RecordingCallback callback;
  callback.info("plain %d", 1);  // without a message listener only vprint sees it
  MessageSink sink;
  // The flag 0 keeps ownership with the test, as the sink lives on the stack.
  callback.addInterface(&sink, 0);
  callback.print(7, "value %d", 2);
  callback.debug("d%s", "x");
  callback.warning("w");
  callback.error("e");
  callback.info("i");

  ASSERT_EQ(callback.lines.size(), 6u);
  EXPECT_EQ(callback.lines[0].level, 20000);
  EXPECT_EQ(callback.lines[0].text, "plain 1");
  EXPECT_EQ(callback.lines[1].text, "value 2");
  EXPECT_EQ(callback.lines[2].level, 39998);
  EXPECT_EQ(callback.lines[3].level, 19998);
  EXPECT_EQ(callback.lines[4].level, 9998);
  EXPECT_EQ(callback.lines[5].level, 20000);
  // There are five entries against six lines, because "plain 1" was sent before the sink was
  // registered. The final 0 is the reserved argument.
  EXPECT_EQ(sink.lines,
            (std::vector<std::string>{"7 value 2 0", "39998 dx 0", "19998 w 0", "9998 e 0", "20000 i 0"}));
  // The sink is declared after the callback and destroyed before it, so it is taken out while both
  // are alive.
  callback.removeInterface(&sink);
}

TEST(ProgressCallback, PrintErrorPrintsOneLinePerRecord) {
  RecordingCallback callback;
  callback.printError(ErrorCode());
  ErrorCode inner("PFileStream::Open", 2, "File not found");
  // The outer error takes over the inner one as its cause. Printing starts with the outer record
  // and indents the cause by two blanks.
  ErrorCode outer(std::move(inner), "Loader::read", 2, "Cannot read %s", "a.txt");
  callback.printError(outer);
  // Without a location or text only the number is printed, with no empty brackets or colon.
  callback.printError(ErrorCode(nullptr, -1, nullptr));

  ASSERT_EQ(callback.lines.size(), 4u);
  EXPECT_EQ(callback.lines[0].text, "No error");
  EXPECT_EQ(callback.lines[1].text, "[Loader::read] 2: Cannot read a.txt");
  EXPECT_EQ(callback.lines[2].text, "  [PFileStream::Open] 2: File not found");
  EXPECT_EQ(callback.lines[3].text, "-1");
  // printError uses level 0 for its lines, not the 9998 that error() uses.
  for (const auto& line : callback.lines) EXPECT_EQ(line.level, 0);
}
