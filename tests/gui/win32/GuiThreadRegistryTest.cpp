// The threads that may show dialogs: the main thread, the announced message thread and ten further threads.
#include "gui/win32/GuiThreadRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/win32/Threads.h"

namespace {

// Runs f on a new thread and answers what it answered there.
template <typename F>
auto onNewThread(F f) {
  decltype(f()) result{};
  std::thread([&] { result = f(); }).join();
  return result;
}

TEST(GuiThreadRegistry, MainThreadAndTheAnnouncedMessageThread) {
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(getGuiThreadRegistry(), registry);
  registerMainUIThread();
  EXPECT_EQ(registry->mainThreadId, GetCurrentThreadId());
  EXPECT_TRUE(isUIThread());
  EXPECT_FALSE(onNewThread([] { return isUIThread(); }));
  // A thread that announces itself may show its message; the next announcement takes that away again.
  EXPECT_TRUE(onNewThread([] {
    setMessageThread(GetCurrentThreadId());
    return isUIThread();
  }));
  const uint32_t announced = registry->messageThreadId;
  EXPECT_NE(announced, 0u);
  setMessageThread(0);
  EXPECT_EQ(registry->messageThreadId, 0u);
  EXPECT_TRUE(isUIThread()) << "the main thread stays allowed";
}

TEST(GuiThreadRegistry, TheEleventhFurtherThreadIsIgnoredAndLookUpsStayWithinTheTable) {
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  // A real thread among the ten may show dialogs (when an earlier test of this program left room).
  const bool room = registry->extraCount < GuiThreadRegistry::kMaxExtraThreads;
  const bool firstAllowed = onNewThread([&] {
    registerUIThread(GetCurrentThreadId());
    return isUIThread();
  });
  EXPECT_EQ(firstAllowed, room);
  // Fill the rest of the table with ids no thread has; registering one twice takes one slot.
  for (uint32_t fake = 0xF0000000u; registry->extraCount < GuiThreadRegistry::kMaxExtraThreads; ++fake) {
    const int32_t before = registry->extraCount;
    registerUIThread(fake);
    registerUIThread(fake);
    EXPECT_EQ(registry->extraCount, before + 1);
  }
  EXPECT_EQ(registry->extraCount, 10);
  const std::set<uint32_t> stored(registry->extraThreadIds, registry->extraThreadIds + 10);
  EXPECT_EQ(stored.size(), 10u);

  uint32_t eleventh = 0;
  const bool eleventhAllowed = onNewThread([&] {
    eleventh = GetCurrentThreadId();
    registerUIThread(eleventh);
    return isUIThread();
  });
  EXPECT_FALSE(eleventhAllowed);
  EXPECT_EQ(registry->extraCount, 10) << "the count never passes the table";
  EXPECT_EQ(stored.count(eleventh), 0u);
  EXPECT_EQ(std::set<uint32_t>(registry->extraThreadIds, registry->extraThreadIds + 10), stored);
}

TEST(GuiThreadRegistry, ThreadsRegisteringAtOnceTakeDifferentSlots) {
  // Up to the table's room; each thread that got in may show dialogs, and no slot holds two threads.
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  const int32_t before = registry->extraCount;
  std::vector<std::thread> threads;
  std::atomic<int> allowed{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      registerUIThread(GetCurrentThreadId());
      if (isUIThread()) ++allowed;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(registry->extraCount, 10);
  EXPECT_EQ(allowed.load(), 10 - before);
  EXPECT_EQ(std::set<uint32_t>(registry->extraThreadIds, registry->extraThreadIds + 10).size(), 10u);
}

}  // namespace
