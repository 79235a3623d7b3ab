// The toolkit in hook mode on this program's main thread, which plays the host's main thread: it waits in
// GetMessageW while other threads hand it calls.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KitTestSupport.h"
#include "Screenshot.h"
#include "gui/kit/GUIHandler.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/UIMetrics.h"
#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/DLLAppVoid.h"
#include "gui/kit/backend/GUIFactory.h"
#include "gui/kit/backend/GlobalGUIHolder.h"
#include "platform/host/Interface.h"
#include "platform/win32/Windows.h"

using namespace KYXGUI;
using Clock = std::chrono::steady_clock;

namespace {

template <typename F>
struct Call : ExecuteCallback {
  F f;
  std::atomic<int>* deletions;
  explicit Call(F f, std::atomic<int>* deletions = nullptr) : f(f), deletions(deletions) {}
  ~Call() override {
    if (deletions) ++*deletions;
  }
  void execute(GUIHandler* h) override { f(h); }
};
template <typename F>
Call<F>* heapCall(F f, std::atomic<int>* deletions) {
  return new Call<F>(f, deletions);
}

class HookMode : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr) << "the toolkit did not start on this display";
  }
  void TearDown() override {
    if (handler) handler->setExiting(0);
  }
  GUIHandler* handler = nullptr;
};

TEST_F(HookMode, CallsFromFourThreadsRunOnceEachOnTheHostThread) {
  constexpr int kThreads = 4, kCalls = 100;
  std::vector<std::atomic<int>> runs(kThreads * kCalls);
  std::atomic<int> offThread{0}, wrongTitle{0};
  std::vector<std::vector<double>> trips(kThreads);
  DWORD host = GetCurrentThreadId();
  // The process's first frame loads the theme and fonts (about 150 ms here); that is not a round trip.
  delete new wxFrame(nullptr, wxID_ANY, "warm-up");
  hostLoopWhile([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int c = 0; c < kCalls; ++c) {
          std::string title = "T" + std::to_string(t) + "-" + std::to_string(c);
          std::string readBack;
          auto make = [&](GUIHandler* h) {
            ++runs[t * kCalls + c];
            if (!h->isGUIThread() || GetCurrentThreadId() != host) ++offThread;
            wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title.c_str()));
            readBack = frame->GetTitle().utf8_string();
            delete frame;
          };
          Call<decltype(make)> call(make);
          auto begin = Clock::now();
          handler->execSync(&call, 1);
          trips[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
          if (readBack != title) ++wrongTitle;
        }
      });
    for (auto& th : threads) th.join();
  });
  for (int i = 0; i < kThreads * kCalls; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(offThread.load(), 0);
  EXPECT_EQ(wrongTitle.load(), 0);
  std::vector<double> all;
  for (auto& t : trips) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  double median = all[all.size() / 2], longest = all.back();
  std::printf("execSync round trip over %zu calls: median %.2f ms, longest %.2f ms\n", all.size(), median,
              longest);
  // The trips are printed, not checked: on a machine loaded many times over its cores the scheduler alone
  // holds a thread for longer than any bound worth setting, so a timed check here fails for reasons that are
  // not the handler's.
}

TEST_F(HookMode, AsynchronousCallsRunInPostingOrderAndAreDeletedOnce) {
  constexpr int kCalls = 1000;
  std::vector<int> order;
  std::atomic<int> deletions{0}, offThread{0};
  hostLoopWhile([&] {
    handler->execAsync(nullptr);
    for (int i = 0; i < kCalls; ++i)
      handler->execAsync(heapCall(
          [&, i](GUIHandler* h) {
            if (!h->isGUIThread()) ++offThread;
            order.push_back(i);
          },
          &deletions));
    // A synchronous call queued behind them returns once they have all run.
    auto last = [](GUIHandler*) {};
    Call<decltype(last)> fence(last);
    handler->execSync(&fence, 1);
  });
  ASSERT_EQ(order.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(deletions.load(), kCalls);
  EXPECT_EQ(offThread.load(), 0);
}

TEST_F(HookMode, OnTheGUIThreadCallsRunBeforeTheyReturnAlsoWhileExiting) {
  EXPECT_TRUE(handler->isGUIThread());
  for (int exiting : {0, 1}) {
    handler->setExiting(exiting);
    int runs = 0;
    std::atomic<int> deletions{0};
    auto count = [&](GUIHandler*) { ++runs; };
    Call<decltype(count)> call(count);
    handler->execSync(&call, 1);
    EXPECT_EQ(runs, 1);
    handler->execAsync(heapCall(count, &deletions));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(deletions.load(), 1);
  }
  EXPECT_EQ(handler->setExiting(0), 1);
}

TEST_F(HookMode, ExitingGivesUpWaitingCallsButWaitsForOnesThatBegan) {
  std::atomic<int> runs{0};
  double givenUpAfter = 0;
  hostLoopWhile([&] {
    handler->setExiting(1);
    auto never = [&](GUIHandler*) { ++runs; };
    Call<decltype(never)> call(never);
    auto begin = Clock::now();
    handler->execSync(&call, 1);
    givenUpAfter = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    handler->execAsync(heapCall(never, nullptr));  // dropped and deleted
    handler->setExiting(0);
  });
  EXPECT_EQ(runs.load(), 0);
  EXPECT_LT(givenUpAfter, 50.0);

  bool finished = false;
  hostLoopWhile([&] {
    auto exitsItself = [&](GUIHandler* h) {
      h->setExiting(1);
      Sleep(50);
      finished = true;
    };
    Call<decltype(exitsItself)> call(exitsItself);
    handler->execSync(&call, 1);
    EXPECT_TRUE(finished) << "returned before the running call ended";
  });
  EXPECT_TRUE(finished);
}

TEST_F(HookMode, TwoWaitingThreadsAreServedOneAfterTheOther) {
  std::atomic<int> inside{0}, overlaps{0}, runs{0};
  hostLoopWhile([&] {
    auto slow = [&](GUIHandler*) {
      if (inside.fetch_add(1) != 0) ++overlaps;
      Sleep(20);
      inside.fetch_sub(1);
      ++runs;
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
      callers.emplace_back([&] {
        for (int k = 0; k < 3; ++k) {
          Call<decltype(slow)> call(slow);
          handler->execSync(&call, 1);
        }
      });
    for (auto& c : callers) c.join();
  });
  EXPECT_EQ(runs.load(), 6);
  EXPECT_EQ(overlaps.load(), 0);
}

struct CountingWait : WaitCallback {
  std::atomic<int> calls{0};
  std::atomic<void*> frame{nullptr};
  void onWait(void* mainFrame) override {
    ++calls;
    frame = mainFrame;
  }
};

TEST_F(HookMode, WaitCallbacksRunOnlyForTheirThreadWhileItWaits) {
  CountingWait mine, other;
  int afterRemoval = -1;
  hostLoopWhile([&] {
    std::thread stranger([&] { handler->addWaitCallback(&other); });
    stranger.join();
    handler->addWaitCallback(&mine);
    auto slow = [](GUIHandler*) { Sleep(20); };
    Call<decltype(slow)> call(slow);
    handler->execSync(&call, 1);
    handler->removeWaitCallback(&mine);
    afterRemoval = mine.calls.load();
    handler->execSync(&call, 1);
    handler->removeWaitCallback(&other);
  });
  EXPECT_GE(afterRemoval, 1) << "it ran while the GUI callback slept";
  EXPECT_EQ(mine.calls.load(), afterRemoval) << "not after its removal";
  EXPECT_EQ(other.calls.load(), 0) << "registered by a thread that never waited";
  EXPECT_NE(mine.frame.load(), nullptr);
}

std::atomic<int> hostTicks{0};
void CALLBACK countHostTick(HWND, UINT, UINT_PTR, DWORD) {
  ++hostTicks;
}

TEST_F(HookMode, HostTimerKeepsTickingUnderAToolkitModalDialog) {
  HWND host = Win32Platform::mainWindow();
  struct EndsDialog : wxTimer {
    wxDialog* dialog;
    explicit EndsDialog(wxDialog* d) : dialog(d) {}
    void Notify() override { dialog->EndModal(wxID_OK); }
  };
  wxDialog* dialog = new wxDialog(nullptr, wxID_ANY, "Modal");
  EndsDialog ender(dialog);
  ASSERT_NE(SetTimer(host, 41, 1, countHostTick), 0u);
  // Counting starts when the dialog shows: the process's first dialog loads its theme before that.
  Clock::time_point shown;
  dialog->Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
    if (event.IsShown()) {
      hostTicks = 0;
      shown = Clock::now();
      ender.StartOnce(200);
    }
    event.Skip();
  });
  int result = dialog->ShowModal();
  double open = std::chrono::duration<double, std::milli>(Clock::now() - shown).count();
  int ticks = hostTicks.load();
  KillTimer(host, 41);
  dialog->Destroy();
  EXPECT_EQ(result, wxID_OK);
  EXPECT_GE(open, 190.0);
  std::printf("host timer ticks while the dialog was open %.0f ms: %d\n", open, ticks);
  // One tick every 4 ms (50 in the 200 ms) on a machine with time to spare; a loaded one delays the thread,
  // so the check asks only that the host's timer ran again and again under the dialog (without the dispatch
  // inside toolkit loops it does not run at all).
  EXPECT_GE(ticks, 10);
}

TEST_F(HookMode, ProcessEventsRunsTheToolkitForTheGivenTime) {
  std::atomic<int> ran{0};
  std::thread poster([&] { handler->execAsync(heapCall([&](GUIHandler*) { ++ran; }, nullptr)); });
  poster.join();
  auto begin = Clock::now();
  handler->processEvents_All(100);
  double spent = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  EXPECT_GE(spent, 99.0);
  EXPECT_EQ(ran.load(), 1);
  handler->processEvents_All(0);
  handler->processPendingEvents();
  handler->flushPendingEvents();
}

TEST_F(HookMode, PaletteOverridesAndTheDefaultFontSize) {
  EXPECT_EQ(handler->setColor(10, 0x00332211), 0);
  int colour = 0;
  EXPECT_EQ(handler->getColor(10, &colour), 0);
  EXPECT_EQ(colour, 0x112233);
  EXPECT_EQ(handler->setColor(11, 0x00445566), 1);
  EXPECT_EQ(handler->setColor(-1, 0x00445566), 1);
  colour = 0x777777;
  EXPECT_EQ(handler->getColor(-1, &colour), 1) << "before the palette: refused";
  EXPECT_EQ(colour, 0x777777);
  EXPECT_EQ(handler->getColor(10, &colour), 0);
  EXPECT_EQ(colour, 0x112233);
  // OnInit took the toolkit's default GUI font ("Sans", 10 points on this Xvfb) as the kit's size.
  EXPECT_EQ(getUIMetrics().defaultFontSize, 10);
  FontInfo font{};
  EXPECT_EQ(handler->getDefaultFont(0, &font), 0);
  EXPECT_EQ(font.pointSize, 10);
}

TEST(WithoutDisplay, ToolkitDoesNotStart) {
  if (!std::getenv("KYX_NO_DISPLAY_CHILD")) {
    // In a process of its own without DISPLAY: the toolkit starts once per process.
    std::string command = "env -u DISPLAY KYX_NO_DISPLAY_CHILD=1 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=WithoutDisplay.* >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return;
  }
  EXPECT_EQ(createGUIHandler(nullptr, false, nullptr), nullptr);
  GUIHandler* windowless = GlobalGUIHolder::getGlobalGUIHandler();
  EXPECT_EQ(windowless, &DLLAppVoid::instance());
  EXPECT_EQ(GlobalGUIHolder::getGlobalGUIHandler(), windowless);
}

TEST_F(HookMode, OneHandlerPerProcessWithTheHostsKeyboardSwitch) {
  EXPECT_EQ(GlobalGUIHolder::getGlobalGUIHandler(), handler);
  EXPECT_NE(dynamic_cast<DLLApp*>(handler), nullptr);
  GUIKeyboardCallback* keyboard = guiKeyboardCallback();
  ASSERT_NE(keyboard, nullptr);
  Interface* host = GetCOREInterface();
  EXPECT_TRUE(host->AreAcceleratorsEnabled());
  keyboard->acquireKeyboard();
  EXPECT_FALSE(host->AreAcceleratorsEnabled());
  keyboard->releaseKeyboard();
  EXPECT_TRUE(host->AreAcceleratorsEnabled());
}

}  // namespace

namespace {

// A frame made and shown through the handler from another thread, then photographed: the picture shows the
// frame's panel in the colour set on it, with a black square drawn where it was drawn.
TEST_F(HookMode, FrameMadeFromAnotherThreadShowsOnScreen) {
  wxFrame* frame = nullptr;
  hostLoopWhile([&] {
    auto make = [&](GUIHandler*) {
      frame = new wxFrame(nullptr, wxID_ANY, "Screenshot", wxPoint(40, 40), wxSize(240, 160));
      wxWindow* panel = new wxWindow(frame, wxID_ANY);
      panel->SetBackgroundColour(wxColour(0x20, 0x60, 0xC0));
      panel->Bind(wxEVT_PAINT, [panel](wxPaintEvent&) {
        wxPaintDC dc(panel);
        dc.SetBackground(wxBrush(panel->GetBackgroundColour()));
        dc.Clear();
        dc.SetBrush(*wxBLACK_BRUSH);
        dc.SetPen(*wxBLACK_PEN);
        dc.DrawRectangle(10, 10, 40, 40);
      });
      frame->Show();
    };
    Call<decltype(make)> call(make);
    handler->execSync(&call, 1);
  });
  ASSERT_NE(frame, nullptr);
  // Let the server map and paint it.
  for (int i = 0; i < 20; ++i) handler->processEvents_All(20);
  frame->Update();
  wxWindow* panel = frame->GetChildren().front();
  Screenshot shot = captureClientArea(panel);
  std::string file = saveScreenshot(shot, ::testing::UnitTest::GetInstance()->current_test_info()->name());
  frame->Destroy();
  ASSERT_GT(shot.width, 100);
  ASSERT_GT(shot.height, 60);
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(shot.pixel(30, 30), 0x000000u) << "inside the square";
  EXPECT_EQ(shot.pixel(shot.width - 20, shot.height - 20), 0x2060C0u) << "the panel's colour";
  EXPECT_EQ(shot.pixel(70, 30), 0x2060C0u) << "right of the square";
}

}  // namespace

namespace {

// Runs last in the program: the main frame closes once per process.
TEST_F(HookMode, ZClosingTheMainFrameClosesTheApplicationWindowAndSetsExiting) {
  struct AppWindow : GenWnd {
    int closes = 0;
    std::vector<std::pair<int, int>> commands;
    int OnClose() override { return ++closes, 0; }  // refuses: the window stays
    int OnCommand(int code, int id) override {
      commands.emplace_back(code, id);
      return -1;
    }
    void Release() override {}
  };
  auto* app = dynamic_cast<DLLApp*>(handler);
  ASSERT_NE(app, nullptr);
  AppWindow window;
  ASSERT_EQ(window.Create(handler, nullptr, "App", 0x1000001, 0, 1, 0, 0, 100, 100, 0, 0), 0);
  app->appMainWindow = &window;
  auto* mainFrame = dynamic_cast<wxFrame*>(wxTheApp->GetTopWindow());
  ASSERT_NE(mainFrame, nullptr);
  EXPECT_EQ(mainFrame->GetTitle(), "Lumo");
  EXPECT_EQ(mainFrame->GetPosition(), wxPoint(50, 50));
  EXPECT_FALSE(mainFrame->IsShown());
  mainFrame->Close();
  EXPECT_EQ(window.closes, 1);
  EXPECT_TRUE(handler->isExiting());
  EXPECT_EQ(window.commands, (std::vector<std::pair<int, int>>{{6, 0}}));
  EXPECT_EQ(wxTheApp->GetTopWindow(), mainFrame) << "the main frame itself stays";
  handler->setExiting(0);
  mainFrame->Close();  // once only
  EXPECT_EQ(window.closes, 1);
  EXPECT_FALSE(handler->isExiting());
  app->appMainWindow = nullptr;
  window.DestroyWnd();
  runIdle();  // a frame goes at the next idle, and the window must outlive it
}

}  // namespace
