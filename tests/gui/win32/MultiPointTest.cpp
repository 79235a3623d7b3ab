// The multi-point base as a person meets it: presses, the rubber band, the release, the context menu, the
// mark size and the Alt zoom, seen through a parent window that records every WM_NOTIFY.
#include "gui/win32/MultiPoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kyxutils/LogTestSupport.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::CIWnd;
using KYXUtils::MultiPoint;

using Notes = std::vector<std::pair<int, int64_t>>;

// The parent: records every notification (code, value) of its controls.
class PointsParent : public CIWnd {
 public:
  // Every WM_NOTIFY is read as a NotifyRecord, so a child of this parent that sent a bare
  // notification header would make the read of value run past its data. lParam points at the
  // message's parameter, hence the dereference before the cast. Other messages return 0 and leave
  // no trace here.
  int onPreFilter(UINT* message, WPARAM*, LPARAM* lParam) override {
    if (*message != WM_NOTIFY) return 0;
    const auto* record = reinterpret_cast<const MultiPoint::NotifyRecord*>(*lParam);
    notes.emplace_back(static_cast<int>(record->header.code), record->value);
    ids.push_back(record->header.idFrom);
    return 1;
  }
  // take() empties notes but not ids, so ids grows through the whole test and only its last entry
  // belongs to the latest notification.
  Notes notes;
  std::vector<UINT_PTR> ids;
};

// Marks at fixed pixel points; records the wheel calls and the releases that reach it.
class Marks : public MultiPoint {
 public:
  // The half width is an integer division: size 9 gives 4, so the mark at {60, 30} is hit from 56
  // to 64 in x and from 26 to 34 in y. A size of 0 still hits on the exact pixel. If marks
  // overlap, the lowest index wins.
  int hitTest(POINT p) override {
    for (size_t i = 0; i < marks.size(); ++i)
      if (std::abs(p.x - marks[i].x) <= markSize / 2 && std::abs(p.y - marks[i].y) <= markSize / 2)
        return static_cast<int>(i);
    return -1;
  }
  int getNumPoints() override { return static_cast<int>(marks.size()); }
  // There is no range check, so index must lie between 0 and getNumPoints() - 1; the -1 that means
  // no mark must not get here.
  POINT getPointPos(int index) override { return marks[size_t(index)]; }
  // The menu test expects this entry after all the others, so it also pins the moment at which the
  // base calls the hook.
  void extendContextMenu(HMENU menu) override { AppendMenuW(menu, MF_STRING, 0xF100, u"Extra"); }
  void onNcCreate(CREATESTRUCTW* create) override { style = setWindowStyleBits(create); }
  // The base is not called, so a zoom step is only written down and the marks stay at their
  // pixels.
  void onMouseWheel(POINT p, int keys, int delta) override { wheel.push_back({p, keys, delta}); }
  // The count comes first and the base still does its work, so normal drags and bands end as
  // usual. A count of 0 after a release therefore means that the message was held back before it
  // reached this handler.
  void onLButtonUp(POINT p, int keys) override {
    ++releases;
    MultiPoint::onLButtonUp(p, keys);
  }
  // The id is stored after the base returns, so a command that waits for input is listed only once
  // it is finished.
  void onCommand(int id) override {
    MultiPoint::onCommand(id);
    commands.push_back(id);
  }

  struct Wheel {
    POINT p;
    int keys;
    int delta;
  };
  // The marks are 40 pixels apart in x, so their boxes do not overlap at the default size of 9.
  // The coordinates in the tests below depend on these positions.
  std::vector<POINT> marks{{20, 20}, {60, 30}, {100, 40}};
  std::vector<Wheel> wheel;
  std::vector<int> commands;
  int releases = 0;
  // The -1 shows that onNcCreate has not run; the style test would then fail instead of comparing
  // a plausible value.
  int style = -1;
};

constexpr WCHAR kClass[] = u"KyxTestMarks";
// Passed in the menu argument of CreateWindowExW, which for a child window is its id; it returns
// as idFrom in each notification.
constexpr int kControlId = 77;

// PeekMessageW returns at once when the queue is empty, so the loop ends where GetMessageW would
// wait. Timer messages that have come due on the test clock are delivered here too, which is why
// the zoom test calls it after each clock step.
void pumpPoints() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Each test gets a fresh parent and one control. Input goes through mouse(), its effects are read
// with take() and entries(), and the control's fields are open to direct checks.
class MultiPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win32Test::useTestClock(true);
    // This has to come before make(): a control reads its mark size from the registry when it is
    // created, and a value left by an earlier test would replace the default of 9.
    Win32Test::resetRegistry();
    Win32Test::clearMenus();
    ASSERT_TRUE(MultiPoint::registerClass(GetModuleHandleW(nullptr), kClass, nullptr));
    ASSERT_TRUE(parent.create(400, 300, u"Parent", nullptr, WS_CAPTION, 0, nullptr));
    ShowWindow(parent.hwnd, SW_SHOW);
    control = make(0x1234);
    ASSERT_NE(control, nullptr);
  }
  // Key and button states live in the test platform, not in the fixture, so they outlast a test.
  // The Ctrl band test ends with Ctrl still down, and without these resets the next test would
  // start with it held. The controls are deleted while the parent, a member of the fixture, still
  // exists.
  void TearDown() override {
    for (Marks* m : made) delete m;
    Win32Test::releaseAllKeys();
    Win32Test::setButtonDown(VK_CONTROL, false);
    Win32Test::setButtonDown(VK_MENU, false);
    Win32Test::setButtonDown(VK_LBUTTON, false);
    Win32Test::setButtonDown(VK_RBUTTON, false);
    Win32Test::useTestClock(false);
  }

  Marks* make(DWORD styleFlags) {
    auto* m = new Marks;
    // Stored before the window is created, so TearDown also deletes an object whose window failed
    // and for which the caller got only null.
    made.push_back(m);
    HWND w = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE | styleFlags, 10, 10, 200, 100,
                             parent.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlId)),
                             GetModuleHandleW(nullptr), m);
    return w ? m : nullptr;
  }

  // A person's mouse at a client point; presses are spaced so that none becomes a double click.
  void mouse(UINT message, POINT p) {
    // The window class has CS_DBLCLKS, so two quick presses at one place would arrive as a double
    // click instead of a second press. Stepping the test clock by 600 ms keeps them apart without
    // a real wait.
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) Win32Test::advanceClock(600);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(Win32Test::injectMouseAt(control->hwnd, message, p));
    pumpPoints();
  }
  Notes take() {
    Notes out = std::move(parent.notes);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly. Each call then
    // returns just the notifications since the one before.
    parent.notes.clear();
    return out;
  }
  // The raw values are kept, not turned into yes or no, so that a test can tell a band entry (2)
  // from a settled one (1).
  std::vector<int> entries() const {
    return std::vector<int>(control->selection.begin(), control->selection.end());
  }

  PointsParent parent;
  Marks* control = nullptr;
  std::vector<Marks*> made;
};

TEST_F(MultiPointTest, TheWindowGetsItsBorderAndTheStyleFlagsAreTheLowWord) {
  EXPECT_EQ(control->style, 0x1234);
  // make() asks for neither the border nor the client edge, so finding them shows that they were
  // added during creation.
  EXPECT_TRUE(GetWindowLongPtrW(control->hwnd, GWL_STYLE) & WS_BORDER);
  EXPECT_TRUE(GetWindowLongPtrW(control->hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_EQ(control->markSize, 9) << "no registry value";
  EXPECT_EQ(control->currentMark, -1);
  EXPECT_EQ(control->notificationSource, control);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), kClass, &wc));
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(6));
  EXPECT_EQ(wc.style, UINT(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
}

TEST_F(MultiPointTest, PressingMarksSelectsDragsAndReleases) {
  // An unselected mark: current (11), drag begins (1), selected alone.
  mouse(WM_LBUTTONDOWN, {61, 31});
  EXPECT_EQ(take(), (Notes{{11, 1}, {1, 1}}));
  EXPECT_EQ(entries(), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(GetCapture(), control->hwnd);
  // The offset is the mark minus the press: 60 - 61 and 30 - 31 both give -1.
  EXPECT_EQ(control->anchor.x, -1) << "the grab offset";
  EXPECT_EQ(control->anchor.y, -1);
  EXPECT_EQ(parent.ids.back(), UINT_PTR(kControlId));
  mouse(WM_LBUTTONUP, {61, 31});
  EXPECT_EQ(take(), (Notes{{2, 1}}));
  EXPECT_EQ(GetCapture(), nullptr);

  // Ctrl adds a mark without a drag, and Ctrl on a selected mark deselects it and leaves no current mark.
  Win32Test::setButtonDown(VK_CONTROL, true);
  mouse(WM_LBUTTONDOWN, {20, 20});
  mouse(WM_LBUTTONUP, {20, 20});
  // No drag began, so the release has nothing to end and code 2 is absent.
  EXPECT_EQ(take(), (Notes{{11, 0}}));
  EXPECT_EQ(entries(), (std::vector<int>{1, 1, 0}));
  mouse(WM_LBUTTONDOWN, {60, 30});
  mouse(WM_LBUTTONUP, {60, 30});
  // The pressed mark becomes current first and is then dropped, hence two notifications for one
  // press.
  EXPECT_EQ(take(), (Notes{{11, 1}, {11, -1}}));
  EXPECT_EQ(entries(), (std::vector<int>{1, 0, 0}));
  Win32Test::setButtonDown(VK_CONTROL, false);

  // A press on a selected mark keeps the selection; a press on empty space clears it at once.
  control->selection[2] = 1;
  mouse(WM_LBUTTONDOWN, {100, 40});
  EXPECT_EQ(entries(), (std::vector<int>{1, 0, 1}));
  mouse(WM_LBUTTONUP, {100, 40});
  take();
  mouse(WM_LBUTTONDOWN, {150, 80});
  EXPECT_EQ(entries(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(take(), (Notes{{11, -1}}));
  mouse(WM_LBUTTONUP, {150, 80});
  EXPECT_EQ(take(), Notes{}) << "a band sends nothing";
}

TEST_F(MultiPointTest, TheRubberBandTakesItsSmallerEdgesAndLeavesItsLargerOnes) {
  struct Case {
    POINT from, to;
    std::vector<int> selected;
  };
  // Each start point lies outside all the mark boxes, since a press on a mark would begin a drag
  // and not a band. In the second case the band spans 10 to 60 in x and 10 to 30 in y, so {60, 30}
  // sits on both larger edges and stays out.
  const Case cases[] = {
      {{5, 5}, {15, 15}, {0, 0, 0}},     // touches no mark
      {{10, 10}, {60, 30}, {1, 0, 0}},   // mark 1 on the larger x and y edges: outside
      {{50, 10}, {110, 40}, {0, 1, 0}},  // mark 2 on the larger y edge
      {{110, 50}, {60, 30}, {0, 1, 1}},  // mark 1 on the smaller edges: inside
      {{110, 45}, {20, 20}, {1, 1, 1}},  // dragged down and left: the same rectangle rules
  };
  for (const Case& c : cases) {
    mouse(WM_LBUTTONDOWN, c.from);
    // The band first overshoots by 30 pixels and then shrinks, so marks must also be let go. In
    // the first case it reaches {45, 45} and covers mark 0, which the final {15, 15} no longer
    // does.
    mouse(WM_MOUSEMOVE, {c.to.x + 30, c.to.y + 30});
    mouse(WM_MOUSEMOVE, c.to);
    std::vector<int> during = entries();
    for (int& e : during) e = e ? 1 : 0;
    EXPECT_EQ(during, c.selected) << c.from.x << "," << c.from.y;
    for (int e : entries()) EXPECT_NE(e, 1) << "band entries are 2 until the release";
    mouse(WM_LBUTTONUP, c.to);
    EXPECT_EQ(entries(), c.selected) << c.from.x << "," << c.from.y;
    EXPECT_EQ(control->interactionFlags, 0);
  }
  EXPECT_TRUE(MultiPoint::kBand == 2 && KYXUtils::pointInRect({1, 1}, {1, 1}, {2, 2}));
  EXPECT_FALSE(KYXUtils::pointInRect({2, 1}, {1, 1}, {2, 2}));
}

TEST_F(MultiPointTest, ABandWithCtrlAddsToTheSelectionBeforeThePress) {
  control->clearSelection();
  control->selection[2] = 1;
  Win32Test::setButtonDown(VK_CONTROL, true);
  mouse(WM_LBUTTONDOWN, {5, 5});
  // Mark 2 lies outside both rectangles and must survive each recalculation, while mark 0 at {20,
  // 20} is inside both.
  mouse(WM_MOUSEMOVE, {30, 30});
  mouse(WM_MOUSEMOVE, {25, 25});
  mouse(WM_LBUTTONUP, {25, 25});
  EXPECT_EQ(entries(), (std::vector<int>{1, 0, 1}));
}

TEST_F(MultiPointTest, TheMenuEnablesDeleteAndEditByTheSelection) {
  // An id that is not in the menu gives 0xFFFF, so a missing entry can never pass for an enabled
  // one, whose state is 0.
  auto stateOf = [](const Win32Test::ShownMenu& menu, UINT_PTR id) {
    for (const Win32Test::ShownMenuItem& item : menu.items)
      if (item.id == id) return UINT(item.flags & (MF_GRAYED | MF_DISABLED));
    return UINT(0xFFFF);
  };
  // Nothing selected: delete and edit are off.
  mouse(WM_RBUTTONDOWN, {150, 80});
  // Every mark selected: no delete; one selected: edit.
  mouse(WM_LBUTTONDOWN, {5, 5});
  mouse(WM_MOUSEMOVE, {150, 90});
  mouse(WM_LBUTTONUP, {150, 90});
  mouse(WM_RBUTTONDOWN, {150, 80});
  mouse(WM_LBUTTONDOWN, {150, 80});
  mouse(WM_LBUTTONUP, {150, 80});
  mouse(WM_LBUTTONDOWN, {20, 20});
  mouse(WM_LBUTTONUP, {20, 20});
  take();
  // Queued before the press because the menu is opened and answered while mouse() pumps the
  // messages. The two earlier menus had no choice queued, so a single command is expected at the
  // end.
  Win32Test::queueMenuChoice(MultiPoint::kCmdFitView);
  mouse(WM_RBUTTONDOWN, {100, 40});
  EXPECT_EQ(take(), (Notes{{11, 2}})) << "the pressed mark becomes current";
  EXPECT_EQ(control->menuPoint.x, 100);

  const std::vector<Win32Test::ShownMenu> menus = Win32Test::shownMenus();
  ASSERT_EQ(menus.size(), 3u);
  const std::vector<UINT_PTR> order = {0xF004, 0xF000, 0xF003, 0,      0xF001,
                                       0xF002, 0xF006, 0xF005, 0xF007, 0xF100};
  ASSERT_EQ(menus[0].items.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(menus[0].items[i].id, order[i]) << i;
  EXPECT_TRUE(menus[0].items[3].flags & MF_SEPARATOR);
  EXPECT_NE(stateOf(menus[0], 0xF000), 0u);
  EXPECT_NE(stateOf(menus[0], 0xF003), 0u);
  EXPECT_NE(stateOf(menus[1], 0xF000), 0u) << "every mark selected";
  EXPECT_NE(stateOf(menus[1], 0xF003), 0u) << "three selected";
  EXPECT_EQ(stateOf(menus[2], 0xF000), 0u);
  EXPECT_EQ(stateOf(menus[2], 0xF003), 0u) << "one selected";
  for (UINT_PTR id : {0xF004, 0xF001, 0xF002, 0xF006, 0xF005, 0xF007}) EXPECT_EQ(stateOf(menus[0], id), 0u);
  EXPECT_EQ(menus[2].owner, control->hwnd);
  // menuPoint is in client coordinates, but a popup menu is placed in screen coordinates.
  POINT screen{100, 40};
  ClientToScreen(control->hwnd, &screen);
  EXPECT_EQ(menus[2].x, screen.x);
  EXPECT_EQ(menus[2].y, screen.y);
  EXPECT_EQ(control->commands, (std::vector<int>{MultiPoint::kCmdFitView})) << "the choice comes back";
}

TEST_F(MultiPointTest, TheMarkSizeIsAskedCheckedAndKeptPerClass) {
  struct Case {
    std::u16string typed;
    int size;
    const char* logged;
  };
  // The cases build on each other: 250 is cut to 100, and the unreadable text leaves that 100 in
  // place. The offered texts checked below are therefore the sizes before each entry: 9, 0, 100,
  // 100.
  const Case cases[] = {
      {u"0", 0, ""}, {u"250", 100, ""}, {u"abc", 100, "[ERROR] Invalid input\n"}, {u"12", 12, ""}};
  std::vector<std::u16string> offered;
  for (const Case& c : cases) {
    // The SendMessageW below does not return until the prompt is closed, so the typing has to be
    // set up beforehand and runs while the prompt waits.
    Win32Test::whenWaiting([&] {
      HWND edit = GetFocus();
      WCHAR text[64] = {};
      GetWindowTextW(edit, text, 64);
      offered.push_back(text);
      Win32Test::typeText(edit, c.typed);
      Win32Test::typeKeys(u"\r");
    });
    const size_t mark = KyxTest::logMark();
    SendMessageW(control->hwnd, WM_COMMAND, MultiPoint::kCmdMarkSize, 0);
    EXPECT_EQ(control->markSize, c.size) << std::string(c.typed.begin(), c.typed.end());
    EXPECT_EQ(KyxTest::logSince(mark), c.logged);
  }
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"9", u"0", u"100", u"100"}));
  EXPECT_EQ(KYXUtils::readRegistryDword("software\\zidiradavu\\MP\\KyxTestMarks", "Mark size", -1), 12);
  // A new control of the class reads it; one of another class keeps its own.
  KYXUtils::writeRegistryDword("software\\zidiradavu\\MP\\ColorGradientControl", "Mark size", 5);
  Marks* second = make(0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->markSize, 12);
  EXPECT_EQ(KYXUtils::readRegistryDword("software\\zidiradavu\\MP\\ColorGradientControl", "Mark size", -1),
            5);
}

TEST_F(MultiPointTest, AltAndAHeldPressZoomEvery20MsAboutThePressPoint) {
  Win32Test::setButtonDown(VK_MENU, true);
  mouse(WM_LBUTTONDOWN, {50, 60});
  EXPECT_EQ(control->interactionFlags, MultiPoint::kAltZoom);
  EXPECT_EQ(Win32Test::timerInterval(control->hwnd, MultiPoint::kZoomTimer), 20u);
  EXPECT_EQ(GetCapture(), control->hwnd);
  EXPECT_EQ(take(), Notes{}) << "the press itself is swallowed";
  // The clock moves one interval at a time because Windows does not queue a separate WM_TIMER for
  // each interval that has passed; a single jump of 100 ms need not give five steps.
  for (int i = 0; i < 5; ++i) {
    Win32Test::advanceClock(20);
    pumpPoints();
  }
  ASSERT_EQ(control->wheel.size(), 5u);
  for (const Marks::Wheel& w : control->wheel) {
    EXPECT_EQ(w.p.x, 50);
    EXPECT_EQ(w.p.y, 60);
    EXPECT_EQ(w.keys, 0);
    EXPECT_EQ(w.delta, 1);
  }
  mouse(WM_LBUTTONUP, {50, 60});
  EXPECT_EQ(control->releases, 0) << "the release is swallowed";
  EXPECT_EQ(control->interactionFlags, 0);
  EXPECT_EQ(Win32Test::timerInterval(control->hwnd, MultiPoint::kZoomTimer), 0u);
  EXPECT_EQ(GetCapture(), nullptr);

  // The right button zooms out, and letting Alt go ends it at the next message.
  control->wheel.clear();
  mouse(WM_RBUTTONDOWN, {10, 10});
  Win32Test::advanceClock(20);
  pumpPoints();
  Win32Test::setButtonDown(VK_MENU, false);
  mouse(WM_MOUSEMOVE, {11, 11});
  EXPECT_EQ(control->interactionFlags, 0);
  // Five intervals pass, so a timer that was still running would add at least one more wheel call
  // to the single one expected.
  Win32Test::advanceClock(100);
  pumpPoints();
  ASSERT_EQ(control->wheel.size(), 1u);
  EXPECT_EQ(control->wheel[0].delta, -1);
  EXPECT_TRUE(Win32Test::shownMenus().empty()) << "no context menu with Alt";
}

TEST_F(MultiPointTest, LosingTheCaptureEndsADragOrABandAsTheReleaseWould) {
  mouse(WM_LBUTTONDOWN, {100, 40});
  EXPECT_EQ(take(), (Notes{{11, 2}, {1, 2}}));
  // SetCapture tells the old holder of its loss before it returns, so the end of the drag can be
  // checked without pumping messages.
  SetCapture(parent.hwnd);
  EXPECT_EQ(take(), (Notes{{2, 2}}));
  EXPECT_EQ(control->interactionFlags, 0);
  EXPECT_EQ(GetCapture(), parent.hwnd) << "the new holder keeps it";
  ReleaseCapture();
  mouse(WM_LBUTTONUP, {100, 40});
  EXPECT_EQ(take(), Notes{}) << "nothing is ended twice";

  mouse(WM_LBUTTONDOWN, {5, 5});
  mouse(WM_MOUSEMOVE, {25, 25});
  SetCapture(parent.hwnd);
  ReleaseCapture();
  EXPECT_EQ(control->interactionFlags, 0);
  // The 1 shows that the band entry was settled; a band that was merely dropped would leave 2 or
  // 0.
  EXPECT_EQ(entries(), (std::vector<int>{1, 0, 0}));
}

}  // namespace
