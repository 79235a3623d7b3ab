// The progress window on the test clock: its layout, the time line and bar refreshed at most every 100 ms,
// the message pump that drops closing, and Cancel as a person clicks it.
#include "gui/win32/KestrixProgressWnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::CIWnd;
using KYXUtils::KestrixProgressWnd;

// The host's main window: it records the messages that reach it.
class HostWnd : public CIWnd {
 public:
  // The message number is copied out of the pointer at once, so the log holds what arrived, in
  // order of arrival. A test can then ask both whether a message was dispatched and whether it was
  // held back.
  int onPreFilter(UINT* message, WPARAM*, LPARAM*) override {
    seen.push_back(*message);
    return 0;
  }
  bool saw(UINT message) const {
    for (UINT m : seen)
      if (m == message) return true;
    return false;
  }
  std::vector<UINT> seen;
};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test clock is on before the progress window exists, so the elapsed times it shows move
    // only as far as a test calls advanceClock.
    Win32Test::useTestClock(true);
    // A fatal failure here skips the test body but not TearDown. The window pointer is still null
    // in that case, and deleting null does nothing.
    ASSERT_TRUE(host.create(800, 600, u"Host", nullptr, WS_CAPTION, 0, nullptr));
    ShowWindow(host.hwnd, SW_SHOW);
    window = new KestrixProgressWnd(host.hwnd);
    ASSERT_NE(window->hwnd, nullptr);
  }
  void TearDown() override {
    // The progress window goes first. The host it was created on is a member of the fixture and
    // lives until the fixture itself is destroyed.
    delete window;
    Win32Test::useTestClock(false);
  }

  std::u16string text(HWND hwnd) const {
    // The zeroed buffer makes a failed or empty read come back as an empty string. Text beyond 255
    // characters would be cut.
    WCHAR out[256] = {};
    GetWindowTextW(hwnd, out, 256);
    return out;
  }
  // The position is on the bar's own scale of 0 to 65535, not in operation steps: step 1 of 4
  // reads 16383.
  int bar() const { return static_cast<int>(SendMessageW(window->progressBar, PBM_GETPOS, 0, 0)); }
  HWND cancelButton() const { return GetDlgItem(window->hwnd, IDCANCEL); }

  HostWnd host;
  KestrixProgressWnd* window = nullptr;
};

TEST_F(ProgressTest, TheWindowIsBuiltHiddenWithItsLinesBarAndCancel) {
  EXPECT_FALSE(IsWindowVisible(window->hwnd));
  EXPECT_EQ(text(window->hwnd), u"Tavix Kestrix Operation");
  RECT r;
  GetWindowRect(window->hwnd, &r);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 130);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window->hwnd, GWL_EXSTYLE)), 0x2000080u);
  EXPECT_EQ(window->canvas.pixels, nullptr) << "no canvas";
  EXPECT_EQ(CIWnd::fromHandle(window->hwnd), window);
  PBRANGE range{};
  // The return value carries just one limit, so both are read through the PBRANGE that the last
  // argument points to.
  SendMessageW(window->progressBar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 65535);
  EXPECT_EQ(text(window->progressBar), u"Progress");
  EXPECT_EQ(text(cancelButton()), u"Cancel");
  RECT client;
  GetClientRect(window->hwnd, &client);
  RECT button;
  GetWindowRect(cancelButton(), &button);
  // With a null source window the points are taken as screen coordinates. The count of 2 converts
  // both corners of the rectangle, which puts the button in the same client coordinates as the
  // limits below.
  MapWindowPoints(nullptr, window->hwnd, reinterpret_cast<POINT*>(&button), 2);
  // A button 100 wide is centred when its left edge lies 50 left of the middle.
  EXPECT_EQ(button.left, client.right / 2 - 50);
  EXPECT_EQ(button.top, client.bottom - 25);
  EXPECT_EQ(button.right - button.left, 100);
  EXPECT_EQ(window->needsUpdates(), true);
  EXPECT_EQ(window->onCtlColorStatic(window->infoText, nullptr), nullptr) << "the host has no colour manager";
}

TEST_F(ProgressTest, TheTimeLineShowsElapsedAndEstimatedTotalEvery100Ms) {
  window->abort(0);
  window->setText("Exporting particles");
  window->begin();
  EXPECT_TRUE(IsWindowVisible(window->hwnd));
  // The host is disabled for the length of the run, so it takes no input of its own until end or a
  // cancel enables it again.
  EXPECT_FALSE(IsWindowEnabled(host.hwnd));
  EXPECT_EQ(text(window->infoText), u"Exporting particles");
  window->setTotal(4);
  window->setProgress(1);
  EXPECT_EQ(window->getTotal(), 4);
  EXPECT_EQ(window->getProgress(), 1);
  Win32Test::advanceClock(3500);
  window->update();
  // The estimate is elapsed * total / progress: 3500 * 4 / 1 = 14000 ms. The bar gets 65535 * 1 /
  // 4 = 16383.75, cut to 16383.
  EXPECT_EQ(text(window->timeText), u"[00:00:03.5] [00:00:14.0 est]");
  EXPECT_EQ(bar(), 16383);

  // 50 ms later: neither changes, but a message posted before is dispatched.
  Win32Test::advanceClock(50);
  window->setProgress(2);
  PostMessageW(host.hwnd, WM_USER + 7, 0, 0);
  // Only 50 ms have passed since the last refresh, so the line and the bar keep their old values
  // although the progress is now 2. The message pump is not held to that limit and runs on this
  // call too.
  window->update();
  EXPECT_EQ(text(window->timeText), u"[00:00:03.5] [00:00:14.0 est]");
  EXPECT_EQ(bar(), 16383);
  EXPECT_TRUE(host.saw(WM_USER + 7));
  // This brings the gap since the last refresh to 101 ms and the elapsed time to 3601 ms. The
  // estimate becomes 3601 * 4 / 2 = 7202 ms, shown as 7.2, and the bar 65535 * 2 / 4 = 32767.5,
  // cut to 32767.
  Win32Test::advanceClock(51);
  window->update();
  EXPECT_EQ(text(window->timeText), u"[00:00:03.6] [00:00:07.2 est]");
  EXPECT_EQ(bar(), 32767);

  // A null text clears the information line; end gives the host back.
  window->setText(nullptr);
  EXPECT_EQ(text(window->infoText), u"");
  window->end();
  EXPECT_FALSE(IsWindowVisible(window->hwnd));
  EXPECT_TRUE(IsWindowEnabled(host.hwnd));
}

TEST_F(ProgressTest, DurationsAndEstimates) {
  struct Case {
    DWORD elapsed;
    int progress;
    int total;
    std::u16string line;
  };
  // The rows cover a carry into minutes (65300 ms is 1 min 5.3 s), a progress of 0, which gives a
  // zero estimate instead of a division by zero, and a carry into hours (2 h for one of three
  // steps makes 6 h).
  const Case cases[] = {
      {65300, 1, 1, u"[00:01:05.3] [00:01:05.3 est]"},
      {3500, 0, 4, u"[00:00:03.5] [00:00:00.0 est]"},
      {7200000, 1, 3, u"[02:00:00.0] [06:00:00.0 est]"},
  };
  for (const Case& c : cases) {
    // Calling begin again without end restarts the elapsed time. Otherwise the second case would
    // show 68.8 s instead of 3.5 s.
    window->begin();
    window->setTotal(c.total);
    window->setProgress(c.progress);
    Win32Test::advanceClock(c.elapsed);
    window->update();
    EXPECT_EQ(text(window->timeText), c.line) << c.elapsed;
  }
  // begin refreshes at once with the total still set; without a total nothing is refreshed.
  window->begin();
  EXPECT_EQ(text(window->timeText), u"[00:00:00.0] [00:00:00.0 est]");
  window->setTotal(0);
  window->setProgress(1);
  Win32Test::advanceClock(1000);
  window->update();
  // A whole second has passed, far beyond the 100 ms limit, so it is the total of 0 that keeps the
  // old line in place.
  EXPECT_EQ(text(window->timeText), u"[00:00:00.0] [00:00:00.0 est]");
  char cut[6];
  // Six bytes hold five characters and the terminator, so "00:01:05.3" is cut to "00:01" and stays
  // terminated.
  KestrixProgressWnd::formatDuration(65300, cut, sizeof cut);
  EXPECT_STREQ(cut, "00:01");
}

TEST_F(ProgressTest, ClosingAndAltKeysAreDroppedDuringTheRun) {
  window->begin();
  window->setTotal(4);
  PostMessageW(host.hwnd, WM_CLOSE, 0, 0);
  // Windows delivers a key pressed together with Alt as WM_SYSKEYDOWN, so dropping that message
  // keeps Alt shortcuts from the host.
  PostMessageW(host.hwnd, WM_SYSKEYDOWN, 0x73, 0);
  PostMessageW(host.hwnd, WM_USER + 1, 0, 0);
  window->update();
  EXPECT_FALSE(host.saw(WM_CLOSE));
  EXPECT_FALSE(host.saw(WM_SYSKEYDOWN));
  // This message was posted last. Its arrival shows that the two before it were taken off the
  // queue and dropped, not left waiting there.
  EXPECT_TRUE(host.saw(WM_USER + 1));
  // The default handling of WM_CLOSE destroys the window, so a host that still exists is a second
  // sign that the message never got through.
  EXPECT_TRUE(IsWindow(host.hwnd));
  window->end();
}

TEST_F(ProgressTest, CancelHidesTheWindowAtTheNextUpdateAndStopsTheUpdatesUntilBegin) {
  window->begin();
  window->setTotal(4);
  window->setProgress(1);
  // The person clicks Cancel while the operation runs; the click waits in the queue.
  ASSERT_TRUE(Win32Test::injectMouseAt(cancelButton(), WM_LBUTTONDOWN, POINT{10, 10}));
  ASSERT_TRUE(Win32Test::injectMouseAt(cancelButton(), WM_LBUTTONUP, POINT{10, 10}));
  PostMessageW(host.hwnd, WM_USER + 2, 0, 0);
  // Injecting input only queues it. The abort state changes when update pumps the click through to
  // the button.
  EXPECT_EQ(window->getAbort(), 0);
  window->update();
  EXPECT_EQ(window->getAbort(), 1);
  EXPECT_EQ(window->getAbort2(), 1);
  EXPECT_TRUE(IsWindowEnabled(host.hwnd));
  EXPECT_FALSE(IsWindowVisible(window->hwnd));
  // The message stays in the queue, not lost: begin delivers it further down.
  EXPECT_FALSE(host.saw(WM_USER + 2)) << "pumping stopped at the click";

  Win32Test::advanceClock(500);
  window->setProgress(3);
  const std::u16string before = text(window->timeText);
  // Half a second has passed and the progress has moved, yet a cancelled window neither pumps nor
  // refreshes, so both the waiting message and the time line stay as they were.
  window->update();
  EXPECT_FALSE(host.saw(WM_USER + 2));
  EXPECT_EQ(text(window->timeText), before);

  window->begin();
  EXPECT_EQ(window->getAbort(), 0);
  EXPECT_TRUE(IsWindowVisible(window->hwnd));
  EXPECT_FALSE(IsWindowEnabled(host.hwnd));
  // The refresh that begin makes pumps as well, now that the abort state is 0 again, and so hands
  // over the message left from the cancelled run.
  EXPECT_TRUE(host.saw(WM_USER + 2));
  // A caller's abort is the cancel state too.
  window->abort(3);
  EXPECT_EQ(window->getAbort(), 3);
  window->end();
}

TEST_F(ProgressTest, ThePictureShowsBothLinesAQuarterBarAndCancel) {
  window->setText("Rendering volumes");
  window->begin();
  window->setTotal(4);
  window->setProgress(1);
  Win32Test::advanceClock(2000);
  window->update();
  const Win32Test::Picture picture = Win32Test::captureWindow(window->hwnd, true);
  const char* dir = std::getenv("KYX_SCREENSHOT_DIR");
  // The slash is added for the environment's folder alone, since TempDir already ends with a
  // separator. An unset or empty variable falls back to TempDir.
  const std::string folder = dir && *dir ? std::string(dir) + "/" : ::testing::TempDir();
  EXPECT_TRUE(Win32Test::writePng(picture, folder + "kyx_progress_window.png"));

  // Window rectangles are in screen coordinates while the picture starts at the frame's top left
  // corner, so the frame's origin is subtracted before pixels are read.
  auto boxOf = [&](HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    RECT frame;
    GetWindowRect(window->hwnd, &frame);
    return RECT{r.left - frame.left, r.top - frame.top, r.right - frame.left, r.bottom - frame.top};
  };
  auto countColour = [&](const RECT& r, COLORREF colour) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += picture.at(x, y) == colour;
    return n;
  };
  const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
  EXPECT_GT(countColour(boxOf(window->infoText), ink), 20) << "the information line's glyphs";
  EXPECT_GT(countColour(boxOf(window->timeText), ink), 20) << "the time line's glyphs";
  EXPECT_GT(countColour(boxOf(cancelButton()), ink), 10) << "the button's caption";
  const RECT bar = boxOf(window->progressBar);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const int middle = (bar.top + bar.bottom) / 2;
  const int width = bar.right - bar.left;
  // One step of four fills the bar to 0.25 of its width. The samples at 1/8 and 1/5 lie inside
  // that part and those at 1/3 and 1/2 beyond it, all clear of the edge itself, where rounding or
  // a border could decide the colour.
  EXPECT_EQ(picture.at(bar.left + width / 8, middle), highlight);
  EXPECT_EQ(picture.at(bar.left + width / 5, middle), highlight);
  EXPECT_NE(picture.at(bar.left + width / 3, middle), highlight);
  EXPECT_NE(picture.at(bar.left + width / 2, middle), highlight);
  window->end();
}

}  // namespace
