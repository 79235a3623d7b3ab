// Window geometry and state: frames, client areas, screen positions, the creation and destruction messages,
// ancestry, subclassing; and the painting schedule of update rectangles.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// One message as the procedure or pumpGeometry saw it. createParam is filled for WM_NCCREATE and
// WM_CREATE, and paint for a WM_PAINT that reached the procedure; otherwise they stay null and
// empty.
struct GeometrySeen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LPVOID createParam;
  RECT paint;
};
std::vector<GeometrySeen> geometrySeen;

LRESULT CALLBACK recordGeometryProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  GeometrySeen s{hwnd, message, wParam, lParam, nullptr, {}};
  if (message == WM_NCCREATE || message == WM_CREATE)
    s.createParam = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
  // BeginPaint clears the update region. Without it the window would still need painting,
  // PeekMessageW would go on producing WM_PAINT and pumpGeometry would not end.
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    s.paint = ps.rcPaint;
    EndPaint(hwnd, &ps);
  }
  // Recorded before DefWindowProcW runs, so messages sent from inside that call come later in the
  // list.
  geometrySeen.push_back(s);
  if (message == WM_PAINT) return 0;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void registerOnce(LPCWSTR name, UINT style) {
  WNDCLASSEXW known;
  if (GetClassInfoExW(nullptr, name, &known)) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = style;
  c.lpfnWndProc = recordGeometryProc;
  c.lpszClassName = name;
  RegisterClassExW(&c);
}

class WindowGeometryTest : public ::testing::Test {
 protected:
  // Records left by an earlier test would upset the counts and indexes checked, so the list starts
  // empty.
  void SetUp() override {
    registerOnce(u"KyxGeometryWindow", 0);
    geometrySeen.clear();
  }
};

TEST_F(WindowGeometryTest, ToolWindowFrameChildPositionsAndBorderedClientAreas) {
  // Its address is what the creation messages must carry; the 7 is not read.
  int param = 7;
  HWND top = CreateWindowExW(WS_EX_TOOLWINDOW, u"KyxGeometryWindow", u"t", WS_CAPTION | WS_SYSMENU, 100, 50, 300,
                             200, nullptr, nullptr, nullptr, &param);
  ASSERT_NE(top, nullptr);
  // A 3-pixel dialog frame on every side and a 16-pixel tool caption: 294 x 178 inside.
  RECT client;
  ASSERT_TRUE(GetClientRect(top, &client));
  EXPECT_EQ(client.right, 294);
  EXPECT_EQ(client.bottom, 178);
  // The way back from client to window size: 294 + 3 + 3 = 300 and 178 + 3 + 3 + 16 = 200.
  RECT grown = client;
  ASSERT_TRUE(AdjustWindowRectEx(&grown, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_TOOLWINDOW));
  EXPECT_EQ(grown.right - grown.left, 300);
  EXPECT_EQ(grown.bottom - grown.top, 200);
  RECT outer;
  ASSERT_TRUE(GetWindowRect(top, &outer));
  EXPECT_EQ(outer.left, 100);
  EXPECT_EQ(outer.bottom, 250);

  // The creation messages in order, the parameter in both CREATESTRUCTs, WM_SIZE with the client size and
  // WM_MOVE with the client origin on the screen (100 + 3, 50 + 19).
  ASSERT_EQ(geometrySeen.size(), 4u);
  EXPECT_EQ(geometrySeen[0].message, static_cast<UINT>(WM_NCCREATE));
  EXPECT_EQ(geometrySeen[0].createParam, &param);
  EXPECT_EQ(geometrySeen[1].message, static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(geometrySeen[1].createParam, &param);
  EXPECT_EQ(geometrySeen[2].message, static_cast<UINT>(WM_SIZE));
  EXPECT_EQ(geometrySeen[2].lParam, MAKELPARAM(294, 178));
  EXPECT_EQ(geometrySeen[3].message, static_cast<UINT>(WM_MOVE));
  EXPECT_EQ(geometrySeen[3].lParam, MAKELPARAM(103, 69));

  HWND child = CreateWindowExW(0, u"KyxGeometryWindow", u"c", WS_CHILD | WS_VISIBLE, 10, 20, 50, 40, top,
                               reinterpret_cast<HMENU>(5), nullptr, nullptr);
  // The top window's client origin (103, 69) plus the child's position (10, 20) gives (113, 89).
  // Converting that to top's client coordinates returns the position.
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(child, &origin));
  EXPECT_EQ(origin.x, 113);
  EXPECT_EQ(origin.y, 89);
  POINT back = origin;
  ASSERT_TRUE(ScreenToClient(top, &back));
  EXPECT_EQ(back.x, 10);
  EXPECT_EQ(back.y, 20);
  POINT mapped[2] = {{0, 0}, {1, 2}};
  // The result packs the shift between the two windows, x in the low word and y in the high one.
  // The same shift takes the point (1, 2) to (11, 22).
  EXPECT_EQ(MapWindowPoints(child, top, mapped, 2), MAKELONG(10, 20));
  EXPECT_EQ(mapped[1].x, 11);
  EXPECT_EQ(mapped[1].y, 22);

  // A border (1) and a client edge (2) on each side.
  HWND edged = CreateWindowExW(WS_EX_CLIENTEDGE, u"KyxGeometryWindow", u"e", WS_CHILD | WS_BORDER, 0, 0, 50, 40,
                               top, nullptr, nullptr, nullptr);
  // 3 pixels are lost on each side: 50 - 6 = 44 and 40 - 6 = 34.
  ASSERT_TRUE(GetClientRect(edged, &client));
  EXPECT_EQ(client.right, 44);
  EXPECT_EQ(client.bottom, 34);

  EXPECT_EQ(GetAncestor(child, GA_PARENT), top);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(top, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindowLongPtrW(edged, GWL_EXSTYLE), WS_EX_CLIENTEDGE);
  EXPECT_EQ(GetDlgItem(top, 5), child);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);

  // Moving the parent moves the child on the screen; resizing sends WM_SIZE with the new client size.
  geometrySeen.clear();
  // The frame takes the same share as before: 306 - 6 = 300 and 219 - 22 = 197, with the client
  // origin now at (3, 19). The child keeps its place in the client area and so lands at (3 + 10,
  // 19 + 20).
  ASSERT_TRUE(MoveWindow(top, 0, 0, 306, 219, FALSE));
  ASSERT_EQ(geometrySeen.size(), 2u);
  EXPECT_EQ(geometrySeen[0].lParam, MAKELPARAM(300, 197));
  EXPECT_EQ(geometrySeen[1].lParam, MAKELPARAM(3, 19));
  origin = POINT{0, 0};
  ClientToScreen(child, &origin);
  EXPECT_EQ(origin.x, 13);
  EXPECT_EQ(origin.y, 39);

  geometrySeen.clear();
  ASSERT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> order;
  for (const GeometrySeen& s : geometrySeen)
    if (s.message == WM_DESTROY || s.message == WM_NCDESTROY) order.emplace_back(s.hwnd, s.message);
  // top, child and edged each get both messages, which makes 6. Which of the two children goes
  // first is left open by the checks below.
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(order[0], std::make_pair(top, static_cast<UINT>(WM_DESTROY)));
  EXPECT_EQ(order.back(), std::make_pair(top, static_cast<UINT>(WM_NCDESTROY)));
  // Each child is told of its destruction between the two messages of its parent.
  EXPECT_EQ(order[1].second, static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(order[2], std::make_pair(order[1].first, static_cast<UINT>(WM_NCDESTROY)));
  EXPECT_FALSE(IsWindow(child));
}

LRESULT CALLBACK answer99(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_USER ? 99 : 0;
}

// Where subclassProc passes messages on to. It is a global because a window procedure has no
// parameter that could carry it, and it must be set before subclassProc receives anything.
WNDPROC previousProc = nullptr;
// Adds 1 to the inner answer for WM_USER, so the result shows that both procedures ran.
LRESULT CALLBACK subclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return 1 + CallWindowProcW(previousProc, hwnd, message, wParam, lParam);
  return CallWindowProcW(previousProc, hwnd, message, wParam, lParam);
}

TEST_F(WindowGeometryTest, SubclassingVisibilityEnumerationAndWindowWords) {
  HWND top = CreateWindowExW(0, u"KyxGeometryWindow", u"t", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
  HWND a = CreateWindowExW(0, u"KyxGeometryWindow", u"a", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, nullptr,
                           nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"KyxGeometryWindow", u"b", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, a, nullptr,
                           nullptr, nullptr);
  EXPECT_FALSE(IsWindowVisible(b)) << "the top-level window is hidden";
  // ShowWindow tells whether the window was visible before, hence false. Showing top also makes b
  // count as visible, since that depends on all its ancestors.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(b));
  std::vector<HWND> found;
  // Reaches grandchildren too, as b is a child of a. The comma expression makes the callback
  // return TRUE, which keeps the enumeration going.
  EnumChildWindows(
      top, [](HWND h, LPARAM l) { return reinterpret_cast<std::vector<HWND>*>(l)->push_back(h), TRUE; },
      reinterpret_cast<LPARAM>(&found));
  EXPECT_EQ(found, (std::vector<HWND>{a, b}));

  previousProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(answer99)));
  EXPECT_EQ(previousProc, recordGeometryProc);
  SetWindowLongPtrW(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassProc));
  // From here subclassProc calls answer99 instead of the recording procedure, so WM_USER yields 1
  // + 99 = 100.
  previousProc = answer99;
  EXPECT_EQ(SendMessageW(a, WM_USER, 0, 0), 100);
  EXPECT_EQ(SetWindowLongPtrW(a, DWLP_USER, 5), 0);
  EXPECT_EQ(GetWindowLongPtrW(a, DWLP_USER), 5);
  EXPECT_EQ(GetWindowLongPtrW(a, GWLP_USERDATA), 0) << "a slot of its own";
  char name[32];
  // The result is the number of characters copied, without the terminating zero.
  EXPECT_EQ(GetClassNameA(a, name, 32), 17);
  EXPECT_STREQ(name, "KyxGeometryWindow");
  DestroyWindow(top);
}

// Dispatches everything queued for the thread; the messages seen are recorded by the procedure.
void pumpGeometry() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Recorded before the dispatch and with an extra bit set. A message that the procedure also
    // records is therefore listed twice, once marked and once plain.
    geometrySeen.push_back(
        GeometrySeen{msg.hwnd, msg.message | 0x10000u, 0, 0, nullptr, {}});  // marks what the loop took
    DispatchMessageW(&msg);
  }
}

// The messages that pumpGeometry took from the queue, in order and with the mark removed. Messages
// sent straight to the procedure are left out.
std::vector<UINT> taken() {
  std::vector<UINT> out;
  for (const GeometrySeen& s : geometrySeen)
    if (s.message & 0x10000u) out.push_back(s.message & 0xFFFFu);
  return out;
}

TEST_F(WindowGeometryTest, InvalidatedRectanglesPaintOnceAsTheirUnionAfterPostedMessagesAndBeforeTimers) {
  Win32Test::useTestClock(true);
  HWND w = CreateWindowExW(0, u"KyxGeometryWindow", u"p", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_TRUE(ValidateRect(w, nullptr));  // what creation invalidated
  pumpGeometry();
  geometrySeen.clear();
  RECT one{10, 10, 20, 20}, two{30, 5, 40, 15};
  InvalidateRect(w, &one, FALSE);
  InvalidateRect(w, &two, FALSE);
  // The timer is due before the message is posted, so the expected order comes from the priority
  // with which messages are handed out, not from the order of these calls.
  SetTimer(w, 3, 10, nullptr);
  Win32Test::advanceClock(10);
  PostMessageW(w, WM_APP, 0, 0);
  pumpGeometry();
  EXPECT_EQ(taken(), (std::vector<UINT>{WM_APP, WM_PAINT, WM_TIMER}));
  RECT painted{};
  // A marked record does not equal WM_PAINT, so this picks the procedure's own record, the one
  // that holds a rectangle.
  for (const GeometrySeen& s : geometrySeen)
    if (s.message == WM_PAINT) painted = s.paint;
  // The union takes the smaller left and top and the larger right and bottom: left 10 from one,
  // top 5 and right 40 from two, bottom 20 from one.
  EXPECT_EQ(painted.left, 10);
  EXPECT_EQ(painted.top, 5);
  EXPECT_EQ(painted.right, 40);
  EXPECT_EQ(painted.bottom, 20);

  geometrySeen.clear();
  InvalidateRect(w, &one, TRUE);
  // Takes back the rectangle just invalidated. The clock has not moved since the timer fired, so
  // the timer is not due either and the pump finds nothing.
  ValidateRect(w, nullptr);
  pumpGeometry();
  EXPECT_TRUE(taken().empty());
  // UpdateWindow paints at once, and a hidden window gets no WM_PAINT.
  InvalidateRect(w, nullptr, FALSE);
  // This WM_PAINT goes straight to the procedure and not through the queue, so the last record is
  // a plain one.
  UpdateWindow(w);
  ASSERT_FALSE(geometrySeen.empty());
  EXPECT_EQ(geometrySeen.back().message, static_cast<UINT>(WM_PAINT));
  ShowWindow(w, SW_HIDE);
  InvalidateRect(w, nullptr, FALSE);
  geometrySeen.clear();
  pumpGeometry();
  EXPECT_TRUE(taken().empty());
  KillTimer(w, 3);
  DestroyWindow(w);
  Win32Test::useTestClock(false);
}

}  // namespace

namespace {

// Answers the question about size limits with 150 x 120 as the smallest and 600 x 500 as the
// largest size.
LRESULT CALLBACK trackSizeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETMINMAXINFO) {
    auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
    limits->ptMinTrackSize = POINT{150, 120};
    limits->ptMaxTrackSize = POINT{600, 500};
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(WindowTrackSize, ASizableWindowStaysWithinItsTrackingSizes) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = trackSizeProc;
  c.lpszClassName = u"KyxTrackSizeWindow";
  RegisterClassExW(&c);
  // Width and height are limited separately: 700 x 90 becomes 600 x 120, one side cut to the
  // maximum and the other raised to the minimum.
  struct Case {
    DWORD style;
    int width, height, expectedWidth, expectedHeight;
  };
  const Case cases[] = {{WS_OVERLAPPEDWINDOW, 100, 100, 150, 120},
                        {WS_OVERLAPPEDWINDOW, 700, 90, 600, 120},
                        {WS_OVERLAPPEDWINDOW, 300, 200, 300, 200},
                        {WS_OVERLAPPED | WS_CAPTION, 100, 100, 100, 100}};  // no sizing frame: not asked
  for (const Case& k : cases) {
    // Created at 400 x 300, which is within the limits, so the size measured below is the result
    // of MoveWindow.
    HWND hwnd = CreateWindowExW(0, u"KyxTrackSizeWindow", u"", k.style, 10, 10, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    MoveWindow(hwnd, 20, 30, k.width, k.height, FALSE);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, k.expectedWidth) << k.width << " x " << k.height;
    EXPECT_EQ(r.bottom - r.top, k.expectedHeight) << k.width << " x " << k.height;
    // The limits change the size but leave the requested position alone.
    EXPECT_EQ(r.left, 20);
    DestroyWindow(hwnd);
  }
}

}  // namespace
