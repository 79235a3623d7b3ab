// Injected mouse and keyboard input: where it goes, in which coordinates, double clicks, the wheel, the cursor
// confinement, the capture and the focus.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// One message as a window procedure received it. The vector below keeps these in arrival order, so
// an index such as inputSeen[0] also checks which message came first.
struct InputSeen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Shared by both window classes and all the tests here. Messages sent inside a call, such as the
// focus changes, land here at once, while injected input lands here only after pump().
std::vector<InputSeen> inputSeen;

LRESULT CALLBACK recordInputProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Paint traffic is dropped because several tests check the exact number of records, and
  // repainting would change it.
  if (message != WM_PAINT && message != WM_NCPAINT && message != WM_ERASEBKGND)
    inputSeen.push_back(InputSeen{hwnd, message, wParam, lParam});
  // The default handling has to run as well, because it answers WM_SETCURSOR by setting the class
  // cursor that the first test looks for.
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void pump() {
  MSG msg;
  // Empties the queue without waiting. TranslateMessage posts WM_CHAR for a key press, and a later
  // turn of this same loop picks it up.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Both ends of the range are included. Messages of other windows and kinds are skipped, and the
// order is kept.
std::vector<UINT> messagesOf(HWND hwnd, UINT first, UINT last) {
  std::vector<UINT> out;
  for (const InputSeen& s : inputSeen)
    if (s.hwnd == hwnd && s.message >= first && s.message <= last) out.push_back(s.message);
  return out;
}

class WindowInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class outlives the test that registers it, so later tests find it by name and skip the
    // registration. The two differ only in CS_DBLCLKS, which decides whether a window gets double
    // clicks.
    for (auto [name, style] : {std::pair{u"KyxInputPlain", 0u}, std::pair{u"KyxInputDouble", UINT(CS_DBLCLKS)}}) {
      WNDCLASSEXW known;
      if (GetClassInfoExW(nullptr, name, &known)) continue;
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.style = style;
      c.lpfnWndProc = recordInputProc;
      c.hCursor = LoadCursorW(nullptr, IDC_SIZEWE);
      c.lpszClassName = name;
      RegisterClassExW(&c);
    }
    // From here advanceClock sets the time between clicks, so double clicks do not depend on how
    // fast the test runs.
    Win32Test::useTestClock(true);
    parent = CreateWindowExW(0, u"KyxInputPlain", u"p", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr,
                             nullptr, nullptr, nullptr);
    child = CreateWindowExW(0, u"KyxInputDouble", u"c", WS_CHILD | WS_VISIBLE, 20, 20, 100, 100, parent, nullptr,
                            nullptr, nullptr);
    pump();
    // Creating windows sends messages of its own. Dropping them gives each test an empty record.
    inputSeen.clear();
  }
  void TearDown() override {
    // This destroys the child too. Capture, cursor clip and held keys are not tied to a test, so
    // they are reset here before the next one starts.
    DestroyWindow(parent);
    ReleaseCapture();
    ClipCursor(nullptr);
    Win32Test::releaseAllKeys();
    Win32Test::useTestClock(false);
    pump();
  }
  HWND parent = nullptr;
  HWND child = nullptr;
};

TEST_F(WindowInputTest, APressReachesTheChildUnderItAfterItsCursorQuestionOrTheCaptureHolder) {
  ASSERT_TRUE(Win32Test::injectMouseAt(child, WM_LBUTTONDOWN, POINT{30, 40}));
  pump();
  ASSERT_EQ(inputSeen.size(), 2u);
  EXPECT_EQ(inputSeen[0].hwnd, child);
  EXPECT_EQ(inputSeen[0].message, static_cast<UINT>(WM_SETCURSOR));
  // The low word is the hit-test result and the high word is the mouse message that caused the
  // question.
  EXPECT_EQ(inputSeen[0].lParam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
  EXPECT_EQ(inputSeen[1].message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(inputSeen[1].lParam, MAKELPARAM(30, 40));
  EXPECT_EQ(inputSeen[1].wParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_SIZEWE)) << "the class cursor, set by DefWindowProcW";
  EXPECT_NE(LoadCursorW(nullptr, IDC_SIZEWE), LoadCursorW(nullptr, IDC_SIZENS));
  Win32Test::injectMouseAt(child, WM_LBUTTONUP, POINT{30, 40});
  pump();

  // With the capture on the parent the press goes there, in the parent's client coordinates (20 + 30, 20 + 40).
  SetCapture(parent);
  inputSeen.clear();
  Win32Test::injectMouseAt(child, WM_RBUTTONDOWN, POINT{30, 40});
  pump();
  ASSERT_EQ(messagesOf(parent, WM_RBUTTONDOWN, WM_RBUTTONDOWN).size(), 1u);
  EXPECT_EQ(inputSeen.back().lParam, MAKELPARAM(50, 60));
  EXPECT_TRUE(messagesOf(child, WM_MOUSEFIRST, WM_MOUSELAST).empty());

  // Taking the capture tells the one that held it.
  inputSeen.clear();
  // No pump is needed, because WM_CAPTURECHANGED is sent during the call, before SetCapture
  // returns the old holder.
  EXPECT_EQ(SetCapture(child), parent);
  ASSERT_EQ(inputSeen.size(), 1u);
  EXPECT_EQ(inputSeen[0].hwnd, parent);
  EXPECT_EQ(inputSeen[0].message, static_cast<UINT>(WM_CAPTURECHANGED));
  EXPECT_EQ(inputSeen[0].lParam, reinterpret_cast<LPARAM>(child));
  EXPECT_EQ(GetCapture(), child);
}

TEST_F(WindowInputTest, TwoQuickPressesMakeADoubleClickOnlyOnClassesThatAskForIt) {
  struct Case {
    bool doubleClass;
    std::vector<UINT> expected;
  };
  for (const Case& c : {Case{true, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
                        Case{false, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}}}) {
    HWND target = c.doubleClass ? child : parent;
    POINT at = c.doubleClass ? POINT{5, 5} : POINT{150, 150};  // the parent's point lies beside the child
    inputSeen.clear();
    // The events fall at 0, 100, 200 and 300 ms, so the two presses are 200 ms apart and close
    // enough for a double click.
    for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}) {
      Win32Test::injectMouseAt(target, m, at);
      Win32Test::advanceClock(100);
    }
    pump();
    EXPECT_EQ(messagesOf(target, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK), c.expected) << c.doubleClass;
  }
  // Presses 600 ms apart stay single.
  inputSeen.clear();
  // Moves well past the presses of the loop, so the first press below cannot pair with one of
  // them.
  Win32Test::advanceClock(1000);
  Win32Test::injectMouseAt(child, WM_LBUTTONDOWN, POINT{5, 5});
  Win32Test::advanceClock(600);
  Win32Test::injectMouseAt(child, WM_LBUTTONDOWN, POINT{5, 5});
  pump();
  EXPECT_EQ(messagesOf(child, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
}

TEST_F(WindowInputTest, DisabledWindowsGetNothingTheWheelGoesToTheFocusAndTheCursorStaysConfined) {
  EnableWindow(child, FALSE);
  inputSeen.clear();
  // A capture holder would receive the press whatever lies under the cursor, so the refusal below
  // means something only without one.
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(Win32Test::injectMouseAt(child, WM_LBUTTONDOWN, POINT{5, 5}));
  pump();
  EXPECT_TRUE(inputSeen.empty());
  EnableWindow(child, TRUE);

  SetFocus(child);
  inputSeen.clear();
  // The parent spans 100 to 299 both ways, so this point is outside both windows and only the
  // focus can choose the child. The position arrives in screen coordinates, unlike that of a
  // press.
  ASSERT_TRUE(Win32Test::injectMouse(WM_MOUSEWHEEL, POINT{400, 300}, WHEEL_DELTA));
  pump();
  ASSERT_EQ(inputSeen.size(), 1u);
  EXPECT_EQ(inputSeen[0].hwnd, child);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(inputSeen[0].wParam), 120);
  EXPECT_EQ(inputSeen[0].lParam, MAKELPARAM(400, 300));

  RECT box{0, 0, 100, 100};
  // The right and bottom edges are exclusive, so x = 150 is pulled back to 99, while y = 50 is
  // inside and stays.
  ClipCursor(&box);
  Win32Test::injectMouse(WM_MOUSEMOVE, POINT{150, 50});
  POINT at;
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 99);
  EXPECT_EQ(at.y, 50);
  ClipCursor(nullptr);
  Win32Test::injectMouse(WM_MOUSEMOVE, POINT{150, 50});
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 150);
}

TEST_F(WindowInputTest, FocusMessagesAndKeysReachTheFocusWindowAndBecomeCharacters) {
  // SetFocus returns the previous holder, and null shows that creating the windows gave neither of
  // them the focus.
  EXPECT_EQ(SetFocus(parent), nullptr);
  inputSeen.clear();
  EXPECT_EQ(SetFocus(child), parent);
  ASSERT_EQ(inputSeen.size(), 2u);
  EXPECT_EQ(inputSeen[0].hwnd, parent);
  EXPECT_EQ(inputSeen[0].message, static_cast<UINT>(WM_KILLFOCUS));
  EXPECT_EQ(inputSeen[1].hwnd, child);
  EXPECT_EQ(inputSeen[1].message, static_cast<UINT>(WM_SETFOCUS));
  EXPECT_EQ(GetFocus(), child);

  inputSeen.clear();
  Win32Test::injectKey('A', true);
  Win32Test::injectKey('A', false);
  // The second flag turns the press and release into WM_SYSKEYDOWN and WM_SYSKEYUP. WM_SYSCHAR
  // lies past the end of the range checked below, so it would not show up there.
  Win32Test::injectKey('B', true, true);
  Win32Test::injectKey('B', false, true);
  pump();
  EXPECT_EQ(messagesOf(child, WM_KEYDOWN, WM_SYSKEYUP),
            (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP}));
  for (const InputSeen& s : inputSeen) {
    if (s.message == WM_CHAR) {
      // Lower case, because no Shift key is down.
      EXPECT_EQ(s.wParam, static_cast<WPARAM>(u'a'));
    }
  }

  inputSeen.clear();
  Win32Test::typeKeys(u"Hi!");
  pump();
  std::u16string typed;
  for (const InputSeen& s : inputSeen)
    if (s.message == WM_CHAR) typed += static_cast<char16_t>(s.wParam);
  EXPECT_EQ(typed, u"Hi!");
  DestroyWindow(child);
  EXPECT_EQ(GetFocus(), nullptr);
}

}  // namespace
