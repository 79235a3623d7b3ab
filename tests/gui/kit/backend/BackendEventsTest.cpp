// Toolkit events relayed to the GenWnd callbacks. Mouse clicks, the wheel and keys come through the X
// server as a user's would (XTest); events that cannot be clicked or typed (scroll-bar steps, grid ranges,
// close requests that cannot be vetoed, activation) are sent to the widgets as toolkit events.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/grid.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "Screenshot.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/WindowType.h"
#include "gui/kit/backend/GridViewWnd.h"
#include "platform/host/Interface.h"

using namespace KYXGUI;

namespace {

// Records the callbacks as text, and where the keyboard focus was when a button went down.
struct EventProbe : Probe {
  using Probe::Probe;
  // One entry per callback, in the order they arrive: the name, then its arguments in decimal,
  // separated by single blanks. The tests compare whole entries, so changing the argument order in
  // an override changes what they must expect.
  std::vector<std::string> log;
  // Set by OnLButtonDown only. It stays null until the first left click, and a click also leaves
  // it null when no window of this program has the focus.
  wxWindow* focusAtDown = nullptr;
  // What the probe answers when the scroll code asks for its step sizes and whether a move is
  // accepted. A test sets them before it sends the scroll event; a scrollAnswer of 0 refuses the
  // move.
  int scrollPage = 1, scrollLine = 1, scrollAnswer = 1;

  // note("Scroll", {0, 80}) adds "Scroll 0 80"; an empty list adds the bare name.
  void note(const std::string& name, std::initializer_list<int> args) {
    std::string line = name;
    for (int a : args) line += " " + std::to_string(a);
    log.push_back(line);
  }
  // Matches the entire entry, arguments included; count() below matches only its beginning.
  bool saw(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  // rfind with start 0 can match only at the front, so this is a prefix test. count("Cmd 5") finds
  // "Cmd 5 55", but would also take "Cmd 50 1" for a match.
  int count(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  // The comma operator logs first and then returns the right-hand value. This override still runs
  // the base class's version; the others answer by themselves.
  int OnCreate() override { return note("Create", {}), Probe::OnCreate(); }
  int OnSize(int w, int h) override { return note("Size", {w, h}), -1; }
  // The focus is read inside the callback, so a test can tell whether it had moved before the
  // callback ran or only afterwards.
  int OnLButtonDown(int x, int y, int c, int s) override {
    focusAtDown = wxWindow::FindFocus();
    return note("LDown", {x, y, c, s}), -1;
  }
  int OnRButtonDown(int x, int y, int c, int s) override { return note("RDown", {x, y, c, s}), -1; }
  int OnLButtonDblClk(int x, int y, int c, int s) override { return note("LDbl", {x, y, c, s}), -1; }
  int OnMouseWheel(int r, int x, int y) override { return note("Wheel", {r, x, y}), -1; }
  int OnCommand(int code, int id) override { return note("Cmd", {code, id}), -1; }
  int OnKeyDown(int key) override { return note("KeyDown", {key}), -1; }
  // The caller moves the native bar according to this answer, so it comes from the test rather
  // than being a fixed -1.
  int OnScroll(int bar, int pos) override { return note("Scroll", {bar, pos}), scrollAnswer; }
  // The bar's number is ignored here and in GetScrollLine: both bars of a probe share the same
  // steps.
  int GetScrollPage(int) override { return scrollPage; }
  int GetScrollLine(int) override { return scrollLine; }
  int OnActivate(bool active) override { return note("Activate", {active ? 1 : 0}), -1; }
  int OnKillFocus() override { return note("KillFocus", {}), -1; }
  // Paints a known picture for the screenshot test: a background larger than the window, a red
  // rectangle that covers the point (20, 20), and yellow text starting at (10, 50). The test's
  // pixel positions depend on these numbers.
  int OnPaint(PaintStruct* paint) override {
    paint->SetFillColor(0x123456);
    paint->SetLineColor(-1, 1);
    paint->DrawRect(0, 0, 400, 400);
    paint->SetFillColor(0xFF0000);
    paint->DrawRect(10, 10, 30, 20);
    paint->SetDefaultFont();
    paint->SetTextColor(0xFFFF00);
    paint->SetTextBackground(-1);
    paint->DrawText(10, 50, "Kestrix", 0, nullptr);
    // Stores the text's size for the test, which also takes a width above 0 as the sign that a
    // paint has run.
    paint->GetTextExtent("Kestrix", &textWidth, &textHeight);
    return -1;
  }
  int32_t textWidth = 0, textHeight = 0;
};

// Reads the update region while it paints.
struct RegionProbe : EventProbe {
  using EventProbe::EventProbe;
  // Grows with each paint, so a test empties it before asking for the redraw it wants to look at.
  std::vector<Rect> seen;
  // Overwritten by each paint with the update region given as a single rectangle.
  Rect box{};
  // Copies each rectangle it is shown, so nothing refers to the caller's data once the visit is
  // over.
  struct Collect : UpdateRectVisitor {
    std::vector<Rect>* out;
    void visit(const Rect* rect) override { out->push_back(*rect); }
  };
  // Fetches the region both ways, first as one box and then piece by piece. It draws nothing.
  // Since the box is read first, a non-empty list means that the box has been filled in as well.
  int OnPaint(PaintStruct*) override {
    handler->getUpdateRect(this, &box);
    Collect collect;
    collect.out = &seen;
    handler->forEachUpdateRect(this, nullptr, &collect);
    return -1;
  }
};

// A 400 by 300 frame at the screen's corner with a 150 by 100 child at (20, 20) inside it, both
// logging their callbacks. The tests choose their click points from these sizes.
class BackendEvents : public ::testing::Test {
 protected:
  // The order matters: the windows are created, shown and waited for, then the focus is set, and
  // only then are the logs emptied. A failed ASSERT here leaves SetUp, and the test body is not
  // run.
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(frame.Create(handler, nullptr, "Events", 0x1, 0, 0, 0, 0, 400, 300, -1, -1), 0);
    ASSERT_EQ(child.Create(handler, &frame, "", 0x8, 0, 0, 20, 20, 150, 100, -1, -1), 0);
    frame.Show(0);
    // Simulated clicks go to screen positions, so they can hit the child only once it is really on
    // the screen.
    ASSERT_TRUE(pumpUntil([&] { return child.window()->IsShownOnScreen(); }));
    handler->SetFocus(&frame);  // the X server's keyboard focus, on a window it shows
    handler->processEvents_All(50);
    // Creating and showing the windows may already have logged callbacks; each test starts from
    // empty logs.
    frame.log.clear();
    child.log.clear();
  }
  void TearDown() override {
    // The native windows go while the probes, which are members of the fixture, still exist to
    // receive their last callbacks.
    frame.DestroyWnd();
    runIdle();
    // A window destroyed while it holds the keyboard is not told it lost it on this toolkit.
    GetCOREInterface()->EnableAccelerators();
  }
  // The fixture owns the probe, so the returned pointer stays good until the test ends, even when
  // more probes are added. The log is not emptied here and may hold entries from the creation. The
  // size is always 80 by 25; a test that needs another one changes it afterwards.
  EventProbe* make(const char* name, uint32_t style, int id, int x, int y, EventProbe* parent) {
    kept.push_back(std::make_unique<EventProbe>(name));
    kept.back()->Create(handler, parent, "", style, 0, id, x, y, 80, 25, -1, -1);
    return kept.back().get();
  }
  // Moves the pointer to a client point of the window and lets the server deliver it.
  void pointAt(GenWnd& wnd, int x, int y) {
    // The simulator takes screen coordinates, so the client point is converted first.
    sim.MouseMove(static_cast<wxWindow*>(wnd.nativeWindow)->ClientToScreen(wxPoint(x, y)));
    // Without this pause a click that follows could be handled before the pointer's move has
    // arrived.
    handler->processEvents_All(30);
  }
  GUIHandler* handler = nullptr;
  wxUIActionSimulator sim;
  std::vector<std::unique_ptr<EventProbe>> kept;
  EventProbe frame{"Frame"};
  EventProbe child{"Child"};
};

// The edit box gets the focus first, so there is something to lose: the click on the frame must
// leave it there, while the click on the child must take it away.
TEST_F(BackendEvents, AClickFocusesAChildWindowFirstButNotATopLevelWindow) {
  EventProbe* edit = make("EditBox", 0, 50, 250, 20, &frame);
  handler->SetFocus(edit);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == edit->window(); }));

  // (300, 200) lies on the bare frame: the child covers 20 to 170 by 20 to 120, and the edit box
  // 250 to 330 by 20 to 45.
  pointAt(frame, 300, 200);
  sim.MouseClick();
  ASSERT_TRUE(pumpUntil([&] { return frame.count("LDown") > 0; }));
  EXPECT_TRUE(frame.saw("LDown 300 200 0 0"));
  EXPECT_EQ(frame.focusAtDown, edit->window()) << "a top-level window leaves the focus alone";

  pointAt(child, 30, 40);
  sim.MouseClick();
  ASSERT_TRUE(pumpUntil([&] { return child.count("LDown") > 0; }));
  // Looks for the first press rather than the last entry, because other callbacks may be logged
  // around it.
  EXPECT_EQ(
      *std::find_if(child.log.begin(), child.log.end(), [](auto& l) { return l.rfind("LDown", 0) == 0; }),
      "LDown 30 40 0 0");
  EXPECT_EQ(child.focusAtDown, child.window()) << "focused before OnLButtonDown";

  // The pointer has not moved since the last click, so the double click is reported at the same
  // point.
  sim.MouseDblClick();
  EXPECT_TRUE(pumpUntil([&] { return child.saw("LDbl 30 40 0 0"); }));
}

// One notch of the wheel: X buttons 4 (away from the user) and 5.
bool wheelNotch(bool away) {
  using Open = void* (*)(const char*);
  using Fake = int (*)(void*, unsigned, int, unsigned long);
  using Close = int (*)(void*);
  // The XTest library is loaded at run time, once per process, so the test program need not be
  // linked with it. When it is missing, the function returns false and the calling test fails on
  // its ASSERT.
  static void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  // The Xlib functions are looked up among the libraries the process has already loaded.
  auto open = reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
  auto close = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
  auto fake = xtst ? reinterpret_cast<Fake>(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
  if (!open || !close || !fake) return false;
  // A connection of its own to the default display, apart from the toolkit's.
  void* display = open(nullptr);
  if (!display) return false;
  // X reports a wheel notch as a button pressed and released, so both halves are sent; the last
  // argument asks for no delay.
  fake(display, away ? 4 : 5, 1, 0);
  fake(display, away ? 4 : 5, 0, 0);
  close(display);  // flushes
  return true;
}

// The server sends wheel events to the window under the pointer, so the pointer is placed first.
// Away from the user gives +120, towards the user -120, each followed by the client point.
TEST_F(BackendEvents, OneWheelNotch) {
  pointAt(child, 30, 40);
  ASSERT_TRUE(wheelNotch(true));
  ASSERT_TRUE(pumpUntil([&] { return child.count("Wheel") > 0; }));
  EXPECT_EQ(child.log.back(), "Wheel 120 30 40");
  ASSERT_TRUE(wheelNotch(false));
  EXPECT_TRUE(pumpUntil([&] { return child.saw("Wheel -120 30 40"); }));
}

// The enclosing window hears about an edit box through OnCommand, with the box's id as second
// argument: code 3 when the text changes, code 5 when a changed box is left or Return is pressed.
// The test also follows the host's shortcuts, which are off while an edit box has the focus.
TEST_F(BackendEvents, EditBoxesReportChangesWhenTheyLoseTheFocus) {
  EventProbe* edit = make("EditBox", 0, 55, 10, 10, &child);
  EventProbe* other = make("EditBox", 0, 56, 10, 40, &child);
  Interface* host = GetCOREInterface();
  handler->SetFocus(edit);
  ASSERT_TRUE(pumpUntil([&] { return !host->AreAcceleratorsEnabled(); }))
      << "an edit box with the focus holds the host's shortcuts";
  // Typed through the X server, so the characters go to whichever window has the focus; hence the
  // wait just before.
  sim.Text("ab");
  ASSERT_TRUE(pumpUntil([&] { return static_cast<wxTextCtrl*>(edit->window())->GetValue() == "ab"; }));
  EXPECT_TRUE(child.saw("Cmd 3 55")) << "text changes reach the enclosing window";
  // The text has changed, but the box still has the focus, so nothing is reported as finished yet.
  EXPECT_EQ(child.count("Cmd 5"), 0);
  handler->SetFocus(other);
  ASSERT_TRUE(pumpUntil([&] { return child.count("Cmd 5") > 0; }));
  EXPECT_TRUE(child.saw("Cmd 5 55")) << "to the owner's parent";

  // A second visit without typing: the count must still be 1 afterwards.
  handler->SetFocus(edit);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == edit->window(); }));
  handler->SetFocus(other);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == other->window(); }));
  // An absent callback cannot be waited for, so a late one is given time to show up before the
  // count is checked.
  handler->processEvents_All(30);
  EXPECT_EQ(child.count("Cmd 5"), 1) << "left unchanged: nothing";

  // Nothing is typed into this box and it keeps the focus, so its code 5 can only come from the
  // Return key.
  EventProbe* enter = make("EditBox", 0x4000000, 57, 10, 70, &child);
  handler->SetFocus(enter);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == enter->window(); }));
  sim.Char(WXK_RETURN);
  EXPECT_TRUE(pumpUntil([&] { return child.saw("Cmd 5 57"); }));
  handler->SetFocus(&child);
  EXPECT_TRUE(pumpUntil([&] { return host->AreAcceleratorsEnabled(); })) << "given back on leaving";

  handler->SetFocus(enter);
  ASSERT_TRUE(pumpUntil([&] { return !host->AreAcceleratorsEnabled(); }));
  // The next check follows without running the event loop, so DestroyWnd itself must turn the
  // shortcuts back on.
  enter->DestroyWnd();
  EXPECT_TRUE(host->AreAcceleratorsEnabled()) << "given back when the box goes with the focus";
}

// The same keys are sent to both kinds of window. The child receives the kit's own codes, the
// top-level window the toolkit's codes unchanged.
TEST_F(BackendEvents, KeysInAChildWindowAreMappedInATopLevelWindowNot) {
  handler->SetFocus(&child);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == child.window(); }));
  pointAt(child, 30, 40);
  sim.Char(WXK_PAGEUP);
  // The log holds decimal numbers: 0x1000016 is written as 16777238, and 0x1000017 below as
  // 16777239.
  EXPECT_TRUE(pumpUntil([&] { return child.saw("KeyDown " + std::to_string(0x1000016)); }));
  sim.Char(WXK_PAGEDOWN);
  EXPECT_TRUE(pumpUntil([&] { return child.saw("KeyDown " + std::to_string(0x1000017)); }));
  // A keypad digit as the toolkit reports it with Num Lock on.
  wxKeyEvent keypad(wxEVT_KEY_DOWN);
  keypad.m_keyCode = WXK_NUMPAD7;
  keypad.SetEventObject(child.window());
  // ProcessEvent runs the handlers before it returns, so the log can be checked at once.
  child.window()->GetEventHandler()->ProcessEvent(keypad);
  EXPECT_TRUE(child.saw("KeyDown 507"));

  // A frame without controls has no GTK focus widget, so typed keys do not reach it on this platform: its
  // key events are sent as toolkit events.
  EventProbe top("Other");
  // Placed at x 450, to the right of the fixture's frame, which ends at 400.
  ASSERT_EQ(top.Create(handler, nullptr, "Keys", 0x1, 0, 0, 450, 0, 200, 100, -1, -1), 0);
  wxKeyEvent pageUp(wxEVT_KEY_DOWN);
  pageUp.m_keyCode = WXK_PAGEUP;
  pageUp.SetEventObject(top.window());
  top.window()->GetEventHandler()->ProcessEvent(pageUp);
  EXPECT_TRUE(top.saw("KeyDown " + std::to_string(WXK_PAGEUP)));
  // The same event object again, still naming the child as its source; the window whose handler is
  // called decides how the key is treated.
  top.window()->GetEventHandler()->ProcessEvent(keypad);
  EXPECT_TRUE(top.saw("KeyDown " + std::to_string(WXK_NUMPAD7)));
  // This probe is a local variable, so its native window has to go before the function ends.
  top.DestroyWnd();
  runIdle();
}

// Delivers the event directly and returns when it has been handled. The position counts only for
// the thumb events; for line and page steps the new position is worked out from the bar's current
// one.
void sendScroll(wxWindow* window, wxEventType type, int orientation, int pos = 0) {
  wxScrollWinEvent event(type, pos, orientation);
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
}

// Bar 0 is the vertical one, bar 1 the horizontal one. Each step offers OnScroll a new position
// kept between 0 and the range less one page, here 100 - 20 = 80, and the native bar follows only
// if the answer accepts it.
TEST_F(BackendEvents, ScrollSteps) {
  EventProbe* bars = make("Other", 0x8 | 0x80 | 0x100, 0, 200, 20, &frame);
  wxWindow* window = bars->window();
  bars->scrollPage = 20;
  bars->scrollLine = 5;
  handler->setScrollbar(bars, 0, 90, 1, 100, 1);
  sendScroll(window, wxEVT_SCROLLWIN_PAGEDOWN, wxVERTICAL);
  EXPECT_EQ(bars->log.back(), "Scroll 0 80") << "90 + 20 would pass the end: 100 - 20";
  EXPECT_EQ(window->GetScrollPos(wxVERTICAL), 80);
  // 2 - 5 would be -3, so the position stops at 0.
  handler->setScrollbar(bars, 0, 2, 1, 100, 1);
  sendScroll(window, wxEVT_SCROLLWIN_LINEUP, wxVERTICAL);
  EXPECT_EQ(bars->log.back(), "Scroll 0 0");
  EXPECT_EQ(window->GetScrollPos(wxVERTICAL), 0);
  // 78 + 5 = 83 is past the end: line steps too are limited to 80, by the page the probe answers
  // and not by the thumb size of 1.
  handler->setScrollbar(bars, 0, 78, 1, 100, 1);
  sendScroll(window, wxEVT_SCROLLWIN_LINEDOWN, wxVERTICAL);
  EXPECT_EQ(bars->log.back(), "Scroll 0 80");
  // Well inside the range, so nothing is cut off: 30 - 20 = 10.
  handler->setScrollbar(bars, 1, 30, 1, 100, 1);
  sendScroll(window, wxEVT_SCROLLWIN_PAGEUP, wxHORIZONTAL);
  EXPECT_EQ(bars->log.back(), "Scroll 1 10");
  // A released thumb carries its own position, which is used as it is.
  sendScroll(window, wxEVT_SCROLLWIN_THUMBRELEASE, wxHORIZONTAL, 44);
  EXPECT_EQ(bars->log.back(), "Scroll 1 44");
  EXPECT_EQ(window->GetScrollPos(wxHORIZONTAL), 44);

  // The step is still worked out and offered, 44 - 20 = 24, but an answer of 0 keeps the bar at
  // 44.
  bars->scrollAnswer = 0;
  sendScroll(window, wxEVT_SCROLLWIN_PAGEUP, wxHORIZONTAL);
  EXPECT_EQ(bars->log.back(), "Scroll 1 24");
  EXPECT_EQ(window->GetScrollPos(wxHORIZONTAL), 44) << "refused: the bar stays";
  bars->scrollAnswer = 1;
  sendScroll(window, wxEVT_SCROLLWIN_THUMBTRACK, wxHORIZONTAL, 70);
  EXPECT_EQ(bars->log.back(), "Scroll 1 70");
  EXPECT_EQ(window->GetScrollPos(wxHORIZONTAL), 44) << "tracking never moves it";
}

// Close(false) asks OnClose and can be refused; Close(true) does not ask. The same has to hold for
// a frame and for a dialog.
TEST_F(BackendEvents, CloseRequests) {
  for (const char* name : {"Other", "Dialog"}) {
    SCOPED_TRACE(name);
    EventProbe top(name);
    ASSERT_EQ(top.Create(handler, nullptr, "Close", 0x1, 0, 0, 0, 0, 100, 100, -1, -1), 0);
    top.closeAnswer = 0;
    top.window()->Close(false);
    EXPECT_EQ(top.calls.back(), "OnClose");
    EXPECT_NE(top.type, kTypeDestroyed) << "refused: still open";
    // Emptied so that the check below sees only what the forced close calls.
    top.calls.clear();
    top.window()->Close(true);
    EXPECT_TRUE(top.calls.empty()) << "not asked";
    // Closing takes effect in two steps: the type changes at once, while the pointer to the native
    // window is cleared only after the idle processing.
    EXPECT_EQ(top.type, kTypeDestroyed);
    runIdle();
    EXPECT_EQ(top.nativeWindow, nullptr);
  }
}

// The toolkit passes unhandled command events on to the parent window, so an id the child does not
// take could turn up at the frame.
void sendMenu(wxWindow* window, int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
}

// The menu id arrives as the first argument of OnCommand, with -1 in place of a control's id.
// Three ids are sent and the whole log is compared, so a callback too many fails the test as
// surely as a missing one.
TEST_F(BackendEvents, MenuCommandsAndSizes) {
  child.log.clear();
  sendMenu(child.window(), 12);
  sendMenu(child.window(), 70000);
  sendMenu(child.window(), 200000000);
  EXPECT_EQ(child.log, (std::vector<std::string>{"Cmd 12 -1", "Create"}));
  frame.log.clear();
  sendMenu(frame.window(), 70000);
  EXPECT_TRUE(frame.log.empty()) << "it reaches no callback, not even by climbing";
  child.Resize(60, 30);
  // The size callback may come from a later event, so it is waited for instead of being checked at
  // once.
  EXPECT_TRUE(pumpUntil([&] { return child.saw("Size 60 30"); }));
}

// A dialog and a frame differ when they are deactivated: the frame gives the shortcuts back at
// once, the dialog only when it loses the focus.
TEST_F(BackendEvents, ActivationSwitchesTheHostsShortcuts) {
  Interface* host = GetCOREInterface();
  EventProbe dialog("Dialog");
  ASSERT_EQ(dialog.Create(handler, &frame, "Dialog", 0, 0, 0, -1, -1, 100, 100, -1, -1), 0);
  dialog.log.clear();
  auto activate = [](GenWnd& wnd, bool active) {
    wxActivateEvent event(wxEVT_ACTIVATE, active);
    event.SetEventObject(static_cast<wxWindow*>(wnd.nativeWindow));
    static_cast<wxWindow*>(wnd.nativeWindow)->GetEventHandler()->ProcessEvent(event);
  };
  // Switched on before each of the dialog's two events, so that finding them off must be the work
  // of that event.
  host->EnableAccelerators();
  activate(dialog, true);
  EXPECT_FALSE(host->AreAcceleratorsEnabled());
  host->EnableAccelerators();
  activate(dialog, false);
  EXPECT_FALSE(host->AreAcceleratorsEnabled()) << "deactivation takes the keyboard too";
  wxFocusEvent lost(wxEVT_KILL_FOCUS);
  dialog.window()->GetEventHandler()->ProcessEvent(lost);
  EXPECT_TRUE(host->AreAcceleratorsEnabled()) << "only the loss of focus gives it back";
  // Comparing the full log also shows that each event led to exactly one callback, in this order.
  EXPECT_EQ(dialog.log, (std::vector<std::string>{"Activate 1", "Activate 0", "KillFocus"}));

  activate(frame, true);
  EXPECT_FALSE(host->AreAcceleratorsEnabled());
  activate(frame, false);
  EXPECT_TRUE(host->AreAcceleratorsEnabled());
  dialog.DestroyWnd();
  runIdle();
}

// Adds a grid of 6 rows and 3 columns to the frame. The grid events are built by hand and handled
// before the helpers return, so no test here has to wait.
class GridEvents : public BackendEvents {
 protected:
  // The base part comes first: make() needs the handler and the frame it creates.
  void SetUp() override {
    BackendEvents::SetUp();
    gridProbe = make("GridView", 0, 60, 180, 20, &frame);
    grid = static_cast<GridViewWnd*>(gridProbe->window());
    // make() gives 80 by 25, too little to show several rows.
    grid->SetSize(200, 200);
    grid->CreateGrid(6, 3);
    grid->SetSelectionMode(wxGrid::wxGridSelectRows);
  }
  // 11 and 12 are the pointer position given in the event; they come back in the logged "LDown 11
  // 12 0 0", whatever the row.
  void click(wxEventType type, int row, bool control = false, bool shift = false) {
    wxGridEvent event(grid->GetId(), type, grid, row, 0, 11, 12, true,
                      wxKeyboardState(control, shift, false, false));
    grid->GetEventHandler()->ProcessEvent(event);
  }
  // Covers columns 0 to 2, that is, the full width of the rows. With selecting false the event
  // reports a range being deselected.
  void range(int top, int bottom, bool selecting = true) {
    wxGridRangeSelectEvent event(grid->GetId(), wxEVT_GRID_RANGE_SELECTED, grid, wxGridCellCoords(top, 0),
                                 wxGridCellCoords(bottom, 2), selecting);
    grid->GetEventHandler()->ProcessEvent(event);
  }
  // Sorted, so that the tests can compare with ascending lists whatever order the grid reports.
  std::vector<int> selected() {
    wxArrayInt rows = grid->GetSelectedRows();
    std::vector<int> out(rows.begin(), rows.end());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The probe gets the callbacks, while grid is the native window behind it; neither is deleted
  // through these pointers.
  EventProbe* gridProbe = nullptr;
  GridViewWnd* grid = nullptr;
};

// Each step starts from the selection the one before it left, so the order of the clicks cannot be
// changed without new expectations.
TEST_F(GridEvents, RowSelectionByClicks) {
  click(wxEVT_GRID_CELL_LEFT_CLICK, 1);
  EXPECT_EQ(selected(), std::vector<int>{1});
  EXPECT_EQ(grid->anchorRow, 1);
  EXPECT_EQ(grid->GetGridCursorRow(), 1);
  EXPECT_EQ(gridProbe->log.back(), "LDown 11 12 0 0");
  click(wxEVT_GRID_CELL_LEFT_CLICK, 3, true);
  EXPECT_EQ(selected(), (std::vector<int>{1, 3})) << "control adds an unselected row";
  click(wxEVT_GRID_CELL_LEFT_CLICK, 1, true);
  EXPECT_EQ(selected(), std::vector<int>{3}) << "and takes out a selected one";
  click(wxEVT_GRID_CELL_LEFT_CLICK, 3, true);
  EXPECT_EQ(selected(), std::vector<int>{3}) << "but keeps the only one";
  // Clicks with control set the anchor as well, and the shift clicks below start from this row 3.
  EXPECT_EQ(grid->anchorRow, 3);
  click(wxEVT_GRID_CELL_LEFT_CLICK, 5, false, true);
  EXPECT_EQ(selected(), (std::vector<int>{3, 4, 5}));
  // The new span replaces the old one: rows 4 and 5 drop out, and 2 to 3 remains.
  click(wxEVT_GRID_CELL_LEFT_CLICK, 2, false, true);
  EXPECT_EQ(selected(), (std::vector<int>{2, 3})) << "the span from the anchor, which stays";
  EXPECT_EQ(grid->anchorRow, 3);
  EXPECT_EQ(gridProbe->log.back(), "LDown 11 12 0 0") << "without the keys' state";

  click(wxEVT_GRID_CELL_RIGHT_CLICK, 2);
  EXPECT_EQ(selected(), (std::vector<int>{2, 3})) << "a right click on a selected row keeps the selection";
  click(wxEVT_GRID_CELL_RIGHT_CLICK, 0);
  EXPECT_EQ(selected(), std::vector<int>{0}) << "on an unselected row it makes it the only one";
  EXPECT_EQ(grid->anchorRow, 0);
  EXPECT_EQ(gridProbe->log.back(), "RDown 11 12 0 0");
}

// Row 4 is selected first so that an ignored range can be told from an applied one: the selection
// has to stay {4}.
TEST_F(GridEvents, RangesBecomeWholeRows) {
  click(wxEVT_GRID_CELL_LEFT_CLICK, 4);
  range(3, 3);
  EXPECT_EQ(selected(), std::vector<int>{4}) << "a single row other than the first changes nothing";
  range(0, 0);
  EXPECT_EQ(selected(), std::vector<int>{0});
  range(1, 3);
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3}));
  // Rows 4 and 5 are not selected at this point; the check is that the event leaves rows 1 to 3 as
  // they were.
  range(4, 5, false);
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3})) << "deselections are ignored";
}

TEST_F(GridEvents, RowToolTips) {
  // Only rows 0 and 1 have a text although the grid has 6 rows, so hovering over row 4 asks for an
  // entry beyond the end of the list.
  grid->rowTips.setCount(2, false);
  grid->rowTips[0] = "first";
  grid->rowTips[1] = "second";
  // The cells are drawn in an inner window of the grid. It gets the mouse events and carries the
  // tool tip, so the motion is sent there and not to the grid.
  wxWindow* cells = grid->GetGridWindow();
  auto hover = [&](int row) {
    wxMouseEvent motion(wxEVT_MOTION);
    // Two pixels below the row's upper edge, so the point is inside the row. The grid is not
    // scrolled, so the cell's rectangle can be used as a window position.
    motion.SetPosition(wxPoint(5, grid->CellToRect(row, 0).GetTop() + 2));
    motion.SetEventObject(cells);
    cells->GetEventHandler()->ProcessEvent(motion);
  };
  hover(1);
  EXPECT_EQ(grid->tipRow, 1);
  EXPECT_EQ(cells->GetToolTipText(), "second");
  hover(4);
  EXPECT_EQ(grid->tipRow, 4);
  EXPECT_EQ(cells->GetToolTipText(), "") << "a row without a text has none";
}

TEST_F(BackendEvents, ThePaintRelaySeesTheUpdateRegion) {
  RegionProbe probe("Other");
  ASSERT_EQ(probe.Create(handler, &frame, "", 0x8, 0, 0, 200, 20, 100, 80, -1, -1), 0);
  // Lets the first full paint pass, so that its rectangles are not mistaken for those of the
  // redraw below.
  handler->processEvents_All(50);
  probe.seen.clear();
  Rect area{10, 20, 30, 15};
  // Only this area is marked for repainting, so the box has to equal it and the list has to hold
  // one rectangle.
  handler->Redraw(&probe, &area);
  EXPECT_TRUE(pumpUntil([&] { return !probe.seen.empty(); }));
  EXPECT_EQ((std::vector<int>{probe.box.x, probe.box.y, probe.box.width, probe.box.height}),
            (std::vector<int>{10, 20, 30, 15}));
  ASSERT_EQ(probe.seen.size(), 1u);
  EXPECT_EQ(probe.seen[0].width, 30);
  probe.DestroyWnd();
}

TEST_F(BackendEvents, ADoubleBufferedChildPaintsThroughThePaintStruct) {
  EventProbe* painted = make("Other", 0x8 | 0x4000, 0, 200, 20, &frame);
  // Smaller than the 400 by 400 background that OnPaint draws, so no pixel is left unpainted, and
  // high enough for the text that starts at y 50.
  painted->window()->SetSize(180, 90);
  handler->Redraw(painted, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return painted->textWidth > 0; }));
  // The width is set while the painting is still going on; the result needs a little more time to
  // reach the screen before it is captured.
  handler->processEvents_All(50);
  Screenshot shot = captureClientArea(painted->window());
  std::string file = saveScreenshot(shot, ::testing::UnitTest::GetInstance()->current_test_info()->name());
  EXPECT_FALSE(file.empty());
  ASSERT_EQ(shot.width, 180);
  // Pixels are read as 0xRRGGBB, the same form as the colours given to the PaintStruct.
  EXPECT_EQ(shot.pixel(2, 2), 0x123456u);
  EXPECT_EQ(shot.pixel(20, 20), 0xFF0000u);
  int textPixels = 0;
  for (int y = 50; y < 50 + painted->textHeight; ++y)
    for (int x = 10; x < 10 + painted->textWidth; ++x) {
      uint32_t p = shot.pixel(x, y);  // the glyphs' edges are blended with the background
      // Counts pixels close to the text's yellow, with strong red and green and weak blue. The
      // background 0x123456 has a red of only 0x12, so it is never counted.
      textPixels += (p >> 16) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) < 0x80;
    }
  EXPECT_GT(textPixels, 20) << "the text's colour inside its extent";
}

}  // namespace
