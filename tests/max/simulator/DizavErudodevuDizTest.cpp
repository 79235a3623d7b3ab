#include "max/simulator/DizavErudodevuDiz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "max/simulator/KeyboardWatch.h"
#include "platform/host/Interface.h"
#include "platform/win32/TestHooks.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace {

// Polls from a simulation thread (a poll on the main thread posts nothing) and answers the event it posted,
// releasing it; 0 when it posted none.
int cancelFromSimThread(DizavErudodevuDiz& sync) {
  std::atomic<bool> done{false};
  std::thread simThread([&] {
    sync.checkCancel();
    done = true;
  });
  int event = SimThreadSynchronizer::etNone;
  // A posting thread waits for its release, so it is only done once released (or when it posted nothing).
  while (!done) {
    const int taken = sync.takePendingEvent();
    if (taken != SimThreadSynchronizer::etNone) {
      event = taken;
      sync.returnCtrlToSimThread();
    }
    std::this_thread::yield();
  }
  simThread.join();
  return event;
}

TEST(DizavErudodevuDiz, KeyboardCancelNeedsTheHostInFrontAndShiftOrTheEscSetting) {
  const struct {
    const char* name;
    bool hostInFront;
    bool escStops;
    bool shift;
    bool cancels;
  } cases[] = {
      {"shift+esc, esc setting off", true, false, true, true},
      {"esc alone, esc setting off", true, false, false, false},
      {"esc alone, esc setting on", true, true, false, true},
      {"shift+esc, host not in front", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DizavErudodevuDiz sync;
    ASSERT_TRUE(sync.createSolver(false, 1));
    sync.solver->flags &= ~(FluidCoreBase::kHostInFront | FluidCoreBase::kEscStops);
    if (c.hostInFront) sync.solver->flags |= FluidCoreBase::kHostInFront;
    if (c.escStops) sync.solver->flags |= FluidCoreBase::kEscStops;
    sync.armKeyboardCancel();
    if (c.shift) Win32Test::injectKey(VK_LSHIFT, true);
    Win32Test::injectKey(VK_ESCAPE, true);
    EXPECT_EQ(cancelFromSimThread(sync), c.cancels ? SimThreadSynchronizer::etInternalCancel : 0);
    Win32Test::releaseAllKeys();
    resetKeyPolls();
    sync.releaseSolver();
  }
}

TEST(DizavErudodevuDiz, MessagesWithoutAUserInterfaceReachTheSystemLog) {
  std::vector<std::pair<DWORD, std::string>> entries;
  HostTest::setLogSink([&](DWORD type, const std::string& text) { entries.emplace_back(type, text); });
  // Routing a message lets its thread show it; the registry is the process's, so it is restored afterwards.
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  const uint32_t savedMessageThread = registry->messageThreadId;
  DizavErudodevuDiz sync;
  sync.reportMessage("low memory", 0x30, nullptr, nullptr, nullptr);
  sync.reportMessage("out of memory", 0x10, nullptr, nullptr, nullptr);
  sync.reportMessage("done", 0x40, nullptr, nullptr, nullptr);
  HostTest::setLogSink(nullptr);
  registry->messageThreadId = savedMessageThread;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], std::make_pair(DWORD(2), std::string("[Tavix Kestrix WARNING] low memory")));
  EXPECT_EQ(entries[1], std::make_pair(DWORD(1), std::string("[Tavix Kestrix ERROR] out of memory")));
  EXPECT_EQ(entries[2], std::make_pair(DWORD(0x10004), std::string("[Tavix Kestrix] done")));
}

}  // namespace
