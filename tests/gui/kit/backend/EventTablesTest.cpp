// The back-end classes' static event tables: which (event type, id range) pairs each class binds, and what
// each bound handler does with and without an owner. Handlers are called through the tables' own entries, so
// a case reaches exactly the handler the toolkit would dispatch to; the cases a user reaches by hand go
// through the X server as well (XTest).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "gui/kit/WindowType.h"
#include "gui/kit/backend/ChildWindow.h"
#include "gui/kit/backend/CustomGridEventHandler.h"
#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/DialogWindow.h"
#include "gui/kit/backend/EditBoxWnd.h"
#include "gui/kit/backend/ExecEvent.h"
#include "gui/kit/backend/GUIFactory.h"
#include "gui/kit/backend/GridViewWnd.h"
#include "gui/kit/backend/ListViewWnd.h"
#include "gui/kit/backend/MainFrame.h"
#include "gui/kit/backend/OverlappedWindow.h"
#include "gui/kit/backend/StaticWnd.h"
#include "platform/host/Interface.h"

namespace {

// The class's own static table (never instantiated).
template <class T>
struct StaticTableOf : T {
  // The toolkit's macro declares sm_eventTable as a protected member, so it can only be named from
  // a class derived from T. That is the one reason for the inheritance.
  static const wxEventTable* table() { return &T::sm_eventTable; }
};

// Event types are numbers that the toolkit hands out at run time, so the list cannot be a
// compile-time constant. As a static inside the function it is filled on first use, after those
// numbers exist.
const std::vector<std::pair<wxEventType, const char*>>& eventTypeNames() {
  static const std::vector<std::pair<wxEventType, const char*>> names = {
      {wxEVT_MENU, "MENU"},
      {wxEVT_PAINT, "PAINT"},
      {wxEVT_SIZE, "SIZE"},
      {wxEVT_MOVE, "MOVE"},
      {wxEVT_CLOSE_WINDOW, "CLOSE_WINDOW"},
      {wxEVT_CHECKBOX, "CHECKBOX"},
      {wxEVT_COMBOBOX, "COMBOBOX"},
      {wxEVT_TEXT, "TEXT"},
      {wxEVT_BUTTON, "BUTTON"},
      {wxEVT_TEXT_ENTER, "TEXT_ENTER"},
      {wxEVT_MOTION, "MOTION"},
      {wxEVT_ENTER_WINDOW, "ENTER_WINDOW"},
      {wxEVT_LEAVE_WINDOW, "LEAVE_WINDOW"},
      {wxEVT_LEFT_DOWN, "LEFT_DOWN"},
      {wxEVT_LEFT_UP, "LEFT_UP"},
      {wxEVT_LEFT_DCLICK, "LEFT_DCLICK"},
      {wxEVT_MIDDLE_DOWN, "MIDDLE_DOWN"},
      {wxEVT_MIDDLE_UP, "MIDDLE_UP"},
      {wxEVT_MIDDLE_DCLICK, "MIDDLE_DCLICK"},
      {wxEVT_RIGHT_DOWN, "RIGHT_DOWN"},
      {wxEVT_RIGHT_UP, "RIGHT_UP"},
      {wxEVT_RIGHT_DCLICK, "RIGHT_DCLICK"},
      {wxEVT_MOUSEWHEEL, "MOUSEWHEEL"},
      {wxEVT_KEY_DOWN, "KEY_DOWN"},
      {wxEVT_KEY_UP, "KEY_UP"},
      {wxEVT_CHAR, "CHAR"},
      {wxEVT_SCROLLWIN_THUMBTRACK, "SCROLLWIN_THUMBTRACK"},
      {wxEVT_SCROLLWIN_THUMBRELEASE, "SCROLLWIN_THUMBRELEASE"},
      {wxEVT_SCROLLWIN_PAGEDOWN, "SCROLLWIN_PAGEDOWN"},
      {wxEVT_SCROLLWIN_PAGEUP, "SCROLLWIN_PAGEUP"},
      {wxEVT_SCROLLWIN_LINEDOWN, "SCROLLWIN_LINEDOWN"},
      {wxEVT_SCROLLWIN_LINEUP, "SCROLLWIN_LINEUP"},
      {wxEVT_KILL_FOCUS, "KILL_FOCUS"},
      {wxEVT_SET_FOCUS, "SET_FOCUS"},
      {wxEVT_ACTIVATE, "ACTIVATE"},
      {wxEVT_MOUSE_CAPTURE_CHANGED, "MOUSE_CAPTURE_CHANGED"},
      {wxEVT_MOUSE_CAPTURE_LOST, "MOUSE_CAPTURE_LOST"},
      {wxEVT_GRID_CELL_LEFT_DCLICK, "GRID_CELL_LEFT_DCLICK"},
      {wxEVT_GRID_CELL_LEFT_CLICK, "GRID_CELL_LEFT_CLICK"},
      {wxEVT_GRID_RANGE_SELECTED, "GRID_RANGE_SELECT"},
      {wxEVT_GRID_CELL_RIGHT_CLICK, "GRID_CELL_RIGHT_CLICK"},
      {wxEVT_IDLE, "IDLE"},
  };
  return names;
}

// Gives three forms: the name alone for an entry that takes any id, "MENU 5006" for a single id,
// and "MENU 0..65535" for a range. A type that is not in the list shows as "type" and its number,
// so an unexpected binding fails the comparison with something readable.
std::string describeEntry(wxEventType type, int id, int lastId) {
  std::string name = "type " + std::to_string(type);
  for (const auto& known : eventTypeNames())
    if (known.first == type) name = known.second;
  if (id == wxID_ANY) return name;
  if (lastId == wxID_ANY) return name + " " + std::to_string(id);
  return name + " " + std::to_string(id) + ".." + std::to_string(lastId);
}

// A table has no length; it ends at the first entry without a function. The result is sorted
// because the comparison is about which entries exist and not their order. Duplicates are kept, so
// a pair bound twice would show.
std::vector<std::string> boundEntries(const wxEventTable* table) {
  std::vector<std::string> out;
  for (const wxEventTableEntry* e = table->entries; e->m_fn != nullptr; ++e)
    out.push_back(describeEntry(e->m_eventType, e->m_id, e->m_lastId));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sortedCopy(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The comparison works both ways: a missing entry and an extra one both fail. When a class gains
// or loses a binding, its list and its count have to change together.
TEST(EventTables, EachClassBindsExactlyItsEntries) {
  // Control ids run from 0 to 65535. Commands outside that range, such as the menu command
  // 200000000, need entries of their own.
  const std::string kControls = "0..65535";
  const std::vector<std::string> controls = {"CHECKBOX " + kControls, "COMBOBOX " + kControls,
                                             "TEXT " + kControls, "BUTTON " + kControls,
                                             "TEXT_ENTER " + kControls};
  const std::vector<std::string> scrolls = {"SCROLLWIN_THUMBTRACK", "SCROLLWIN_THUMBRELEASE",
                                            "SCROLLWIN_PAGEDOWN",   "SCROLLWIN_PAGEUP",
                                            "SCROLLWIN_LINEDOWN",   "SCROLLWIN_LINEUP"};
  // The left and right double clicks are here but the middle one is not, and the handler cases
  // further down expect it to be unbound in all three window classes.
  const std::vector<std::string> mouse = {"MOTION",     "ENTER_WINDOW", "LEAVE_WINDOW", "LEFT_DOWN",
                                          "LEFT_UP",    "LEFT_DCLICK",  "MIDDLE_DOWN",  "MIDDLE_UP",
                                          "RIGHT_DOWN", "RIGHT_UP",     "RIGHT_DCLICK", "MOUSEWHEEL"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct ClassCase {
    const char* name;
    const wxEventTable* table;
    std::vector<std::string> expected;
    // Stated by hand as a check on the joined lists. For ChildWindow it is 3 + 5 + 12 + 4 + 6 + 3
    // = 33.
    size_t count;
  } cases[] = {
      {"ChildWindow", StaticTableOf<KYXGUI::ChildWindow>::table(),
       join({{"MENU 200000000", "PAINT", "SIZE"},
             controls,
             mouse,
             {"MENU " + kControls, "KEY_DOWN", "KEY_UP", "CHAR"},
             scrolls,
             {"KILL_FOCUS", "MOUSE_CAPTURE_CHANGED", "MOUSE_CAPTURE_LOST"}}),
       33},
      {"OverlappedWindow", StaticTableOf<KYXGUI::OverlappedWindow>::table(),
       join({{"MENU 200000000", "CLOSE_WINDOW", "PAINT", "MOVE", "SIZE"},
             controls,
             mouse,
             {"KEY_DOWN", "KEY_UP", "CHAR", "MENU " + kControls},
             scrolls,
             {"KILL_FOCUS", "ACTIVATE", "MOUSE_CAPTURE_CHANGED", "MOUSE_CAPTURE_LOST"}}),
       36},
      {"DialogWindow", StaticTableOf<KYXGUI::DialogWindow>::table(),
       join({{"MENU 200000000", "CLOSE_WINDOW", "MOVE", "SIZE", "PAINT"},
             controls,
             {"KILL_FOCUS", "ACTIVATE"}}),
       12},
      {"GridViewWnd",
       StaticTableOf<KYXGUI::GridViewWnd>::table(),
       {"GRID_CELL_LEFT_DCLICK", "GRID_CELL_LEFT_CLICK", "GRID_RANGE_SELECT", "GRID_CELL_RIGHT_CLICK",
        "MENU " + kControls, "KEY_DOWN", "KEY_UP", "CHAR"},
       8},
      {"EditBoxWnd", StaticTableOf<KYXGUI::EditBoxWnd>::table(), {"KILL_FOCUS", "SET_FOCUS"}, 2},
      {"ListViewWnd", StaticTableOf<KYXGUI::ListViewWnd>::table(), {"LEFT_DCLICK"}, 1},
      {"StaticWnd", StaticTableOf<KYXGUI::StaticWnd>::table(), {"LEFT_DOWN"}, 1},
      {"CustomGridEventHandler", StaticTableOf<KYXGUI::CustomGridEventHandler>::table(), {"MOTION"}, 1},
      {"MainFrame",
       StaticTableOf<KYXGUI::MainFrame>::table(),
       {"MENU 100002", "MENU 100003", "MENU 100004", "MENU 5006", "MENU 100000", "MENU 100005", "MENU 100001",
        "IDLE", "CLOSE_WINDOW"},
       9},
      {"DLLApp", StaticTableOf<KYXGUI::DLLApp>::table(), {}, 0},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.expected.size(), c.count) << "the expectation itself";
    EXPECT_EQ(boundEntries(c.table), sortedCopy(c.expected));
    // Through baseTable the toolkit goes on searching the parent class's entries. Without that
    // link the widget's built-in event handling would never be found.
    EXPECT_NE(c.table->baseTable, nullptr) << "chained to the toolkit class's table";
  }
}

// Calls the handler that the class's table binds to the event, as the toolkit's dispatch would: the event's
// Skip flag is cleared first. False when no entry matches.
bool dispatchThroughTable(const wxEventTable* table, wxEvtHandler* target, wxEvent& event) {
  // Only the class's own entries are searched, not those of its base table, so a false result
  // means that the class itself binds nothing to the event.
  for (const wxEventTableEntry* e = table->entries; e->m_fn != nullptr; ++e) {
    if (e->m_eventType != event.GetEventType()) continue;
    const int id = event.GetId();
    // An entry matches any id, one id, or a range with both ends included. With 0..65535, ids 0
    // and 65535 match, while 65536 and -5 do not.
    const bool matches =
        e->m_id == wxID_ANY || (e->m_lastId == wxID_ANY ? id == e->m_id : id >= e->m_id && id <= e->m_lastId);
    if (!matches) continue;
    // A handler passes an event on by calling Skip. Starting from false makes GetSkipped
    // afterwards show what this handler decided.
    event.Skip(false);
    (*e->m_fn)(target, event);
    // The search ends at the first match even if the handler skipped the event, so a case sees the
    // work of exactly one handler.
    return true;
  }
  return false;
}

// Records every callback the tables call, as text.
struct TableProbe : Probe {
  using Probe::Probe;
  std::vector<std::string> log;
  int scrollPage = 1, scrollLine = 1;

  // Builds one line such as "Move 7 8" and returns -1, which most of the callbacks below hand back
  // as their answer. Those that need another answer use a comma expression to record first and
  // then return their own value.
  int note(const std::string& name, std::initializer_list<int> args) {
    std::string line = name;
    for (int a : args) line += " " + std::to_string(a);
    log.push_back(line);
    return -1;
  }
  std::string joined() const {
    std::string all;
    for (const std::string& l : log) all += (all.empty() ? "" : "; ") + l;
    return all;
  }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }

  int OnCreate() override { return note("Create", {}); }
  // The answer comes from a field so that a test can choose it: with closeAnswer at 0 the window
  // refuses to close.
  int OnClose() override { return note("Close", {}), closeAnswer; }
  int OnMove(int x, int y) override { return note("Move", {x, y}); }
  int OnSize(int w, int h) override { return note("Size", {w, h}); }
  int OnMouseMove(int x, int y, int c, int s) override { return note("MouseMove", {x, y, c, s}); }
  int OnMouseEnter(int x, int y, int c, int s) override { return note("MouseEnter", {x, y, c, s}); }
  int OnMouseLeave(int x, int y, int c, int s) override { return note("MouseLeave", {x, y, c, s}); }
  int OnLButtonDown(int x, int y, int c, int s) override { return note("LDown", {x, y, c, s}); }
  int OnLButtonUp(int x, int y, int c, int s) override { return note("LUp", {x, y, c, s}); }
  int OnMButtonDown(int x, int y, int c, int s) override { return note("MDown", {x, y, c, s}); }
  int OnMButtonUp(int x, int y, int c, int s) override { return note("MUp", {x, y, c, s}); }
  int OnRButtonDown(int x, int y, int c, int s) override { return note("RDown", {x, y, c, s}); }
  int OnRButtonUp(int x, int y, int c, int s) override { return note("RUp", {x, y, c, s}); }
  int OnMouseWheel(int r, int x, int y) override { return note("Wheel", {r, x, y}); }
  int OnLButtonDblClk(int x, int y, int c, int s) override { return note("LDbl", {x, y, c, s}); }
  int OnMButtonDblClk(int x, int y, int c, int s) override { return note("MDbl", {x, y, c, s}); }
  int OnRButtonDblClk(int x, int y, int c, int s) override { return note("RDbl", {x, y, c, s}); }
  int OnCommand(int code, int id) override { return note("Cmd", {code, id}); }
  int OnKeyDown(int key) override { return note("KeyDown", {key}); }
  int OnKeyUp(int key) override { return note("KeyUp", {key}); }
  int OnChar(int key) override { return note("Char", {key}); }
  int OnScroll(int bar, int pos) override { return note("Scroll", {bar, pos}), 1; }
  int OnCaptureChanged() override { return note("CaptureChanged", {}); }
  // The scroll handlers ask the window for its step sizes, so a test sets scrollPage and
  // scrollLine to fix the arithmetic. The same value is given for both bars.
  int GetScrollPage(int) override { return scrollPage; }
  int GetScrollLine(int) override { return scrollLine; }
  int WantsPaint() override { return note("WantsPaint", {}), 1; }
  int OnPaint(KYXGUI::PaintStruct*) override { return note("Paint", {}); }
  int OnKillFocus() override { return note("KillFocus", {}); }
  int OnActivate(bool active) override { return note("Activate", {active ? 1 : 0}); }
};

// The back-end widget's owner field, whatever its class.
KYXGUI::GenWnd*& ownerOf(wxWindow* window) {
  // The result is a reference to the field and not a copy, because OwnerCleared has to write to
  // it. The field is looked up class by class, and the last line takes the window to be a
  // StaticWnd, so only windows of these seven classes may be passed in.
  if (auto* w = dynamic_cast<KYXGUI::ChildWindow*>(window)) return w->owner;
  if (auto* w = dynamic_cast<KYXGUI::OverlappedWindow*>(window)) return w->owner;
  if (auto* w = dynamic_cast<KYXGUI::DialogWindow*>(window)) return w->owner;
  if (auto* w = dynamic_cast<KYXGUI::EditBoxWnd*>(window)) return w->owner;
  if (auto* w = dynamic_cast<KYXGUI::GridViewWnd*>(window)) return w->owner;
  if (auto* w = dynamic_cast<KYXGUI::ListViewWnd*>(window)) return w->owner;
  return dynamic_cast<KYXGUI::StaticWnd*>(window)->owner;
}

// Picks the table by the same tests as ownerOf, with StaticWnd again as the unchecked last case. A
// class added to one of the two functions has to be added to the other.
const wxEventTable* tableOf(wxWindow* window) {
  if (dynamic_cast<KYXGUI::ChildWindow*>(window)) return StaticTableOf<KYXGUI::ChildWindow>::table();
  if (dynamic_cast<KYXGUI::OverlappedWindow*>(window))
    return StaticTableOf<KYXGUI::OverlappedWindow>::table();
  if (dynamic_cast<KYXGUI::DialogWindow*>(window)) return StaticTableOf<KYXGUI::DialogWindow>::table();
  if (dynamic_cast<KYXGUI::EditBoxWnd*>(window)) return StaticTableOf<KYXGUI::EditBoxWnd>::table();
  if (dynamic_cast<KYXGUI::GridViewWnd*>(window)) return StaticTableOf<KYXGUI::GridViewWnd>::table();
  if (dynamic_cast<KYXGUI::ListViewWnd*>(window)) return StaticTableOf<KYXGUI::ListViewWnd>::table();
  return StaticTableOf<KYXGUI::StaticWnd>::table();
}

// Clears a widget's owner for the scope, as the back end does once the GenWnd has gone.
class OwnerCleared {
 public:
  // The GenWnd itself stays alive and only the widget's pointer to it is cleared, so the probe's
  // log can still be read to show that nothing was called.
  explicit OwnerCleared(wxWindow* window) : slot(ownerOf(window)), kept(slot) { slot = nullptr; }
  // The owner has to come back before the window is destroyed, since destruction reports to the
  // GenWnd through it.
  ~OwnerCleared() { slot = kept; }
  OwnerCleared(const OwnerCleared&) = delete;
  OwnerCleared& operator=(const OwnerCleared&) = delete;

 private:
  // Members are initialised in the order of declaration, so slot has to stay before kept, which
  // reads the old owner through it.
  KYXGUI::GenWnd*& slot;
  KYXGUI::GenWnd* kept;
};

// Puts up one window of each kind that the tests dispatch to: a frame with a scrolling child, a
// dialog and an edit box inside it. Each is a TableProbe, so whatever a handler calls ends up as
// text in that probe's log.
class EventTableHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(frame.Create(handler, nullptr, "Tables", 0x1, 0, 0, 0, 0, 420, 320, -1, -1), 0);
    // The 0x100 bit gives the child its vertical scroll bar, and the scroll test reads the
    // position back from it.
    ASSERT_EQ(child.Create(handler, &frame, "", 0x8 | 0x80 | 0x100, 0, 0, 20, 20, 150, 100, -1, -1), 0);
    ASSERT_EQ(dialog.Create(handler, &frame, "Dialog", 0, 0, 0, -1, -1, 100, 100, -1, -1), 0);
    // Id 58 is what the edit box tests look for in the frame's log, as in "Cmd 5 58".
    ASSERT_EQ(edit.Create(handler, &frame, "", 0, 0, 58, 200, 20, 80, 25, -1, -1), 0);
    frame.Show(0);
    ASSERT_TRUE(pumpUntil([&] { return child.window()->IsShownOnScreen(); }));
    // Showing windows and moving the focus cause events of their own. They are processed here,
    // before the logs are cleared, so that they do not turn up in a test's log.
    handler->SetFocus(&frame);
    handler->processEvents_All(50);
    for (TableProbe* p : {&frame, &child, &dialog, &edit}) p->log.clear();
    // With 0 as the answer, the frame and the dialog refuse the close events that the handler
    // cases send, and so survive for the cases that follow.
    frame.closeAnswer = 0;
    dialog.closeAnswer = 0;
  }
  void TearDown() override {
    // The windows inside the frame go before the frame. The frame and the dialog are released only
    // at idle, so runIdle has to follow while the probes are still there.
    edit.DestroyWnd();
    dialog.DestroyWnd();
    frame.DestroyWnd();
    runIdle();
    // Some of the handlers switch the host's shortcuts off. That state belongs to the host and not
    // to the fixture, so it is switched on again for the next test.
    GetCOREInterface()->EnableAccelerators();
  }
  KYXGUI::GUIHandler* handler = nullptr;
  TableProbe frame{"Other"};
  TableProbe child{"Other"};
  TableProbe dialog{"Dialog"};
  TableProbe edit{"EditBox"};
};

// What a class's handler does with one event: the callbacks it calls, whether it passes the event on, and
// how it leaves the host's keyboard shortcuts.
struct Outcome {
  const char* log;  // nullptr: the class binds no handler to the event
  char skip;        // 'S' passed on, 'C' consumed
  int shortcuts;    // 1 on, 0 off afterwards, -1 untouched
};
// A null log means that there is no binding at all. An empty log is a different result: the
// handler exists but calls nothing, as with the lost mouse capture.
constexpr Outcome kUnbound{nullptr, '-', -1};

// Holds one event and what three classes should do with it. The event is a factory and not an
// object because each case is dispatched up to six times, three classes with and without an owner,
// and a handler can change the event's Skip flag.
struct HandlerCase {
  const char* name;
  std::function<wxEvent*()> make;
  bool shortcutsBefore;
  Outcome child, overlapped, dialog;
};

// Control is down and shift is not, so the handlers should report "3 4 1 0": the position, then 1
// for control and 0 for shift. Only a wheel event carries a rotation, and 120 comes through
// unchanged.
wxEvent* mouseEventOf(wxEventType type) {
  auto* e = new wxMouseEvent(type);
  e->m_x = 3;
  e->m_y = 4;
  e->SetControlDown(true);
  if (type == wxEVT_MOUSEWHEEL) {
    e->m_wheelRotation = 120;
    e->m_wheelDelta = 120;
  }
  return e;
}

wxEvent* keyEventOf(wxEventType type, int code) {
  auto* e = new wxKeyEvent(type);
  e->m_keyCode = code;
  return e;
}

// The ids are chosen at the edges of the ranges: text 0 and button 65535 are the first and last
// that are bound, button 65536 and -5 lie just outside. Menu 12 is bound in the child and the
// frame but not in the dialog, while menu 200000000 is bound in all three and runs OnCreate.
std::vector<HandlerCase> windowHandlerCases() {
  // These helpers return factories that capture by value, because the factories are called long
  // after this function and its arguments are gone.
  auto command = [](wxEventType type, int id) { return [=] { return new wxCommandEvent(type, id); }; };
  auto mouse = [](wxEventType type) { return [=] { return mouseEventOf(type); }; };
  // Only the child translates keys, and only on the way down. 366 and 367 each gain 16776872, so
  // 366 arrives as 16777238. Keypad codes 324 to 333 gain 176 and become 500 to 509, while 334 is
  // one past the end and stays. Key up reports the plain 366, and the frame reports the plain code
  // in both directions.
  auto key = [](wxEventType type, int code) { return [=] { return keyEventOf(type, code); }; };
  // The classes differ in small ways that a shared handler would lose. A size event is consumed by
  // the frame but passed on by the child and the dialog. Mouse enter and leave are passed on by
  // the frame only. On losing the focus the dialog switches the shortcuts on while the other two
  // leave them off; on deactivation it is the reverse, with the frame switching them on and the
  // dialog off.
  return {
      {"menu 200000000",
       command(wxEVT_MENU, 200000000),
       true,
       {"Create", 'C', -1},
       {"Create", 'C', -1},
       {"Create", 'C', -1}},
      {"vetoable close refused",
       [] {
         auto* e = new wxCloseEvent(wxEVT_CLOSE_WINDOW);
         // A close event has to allow a veto for the window's refusal to count. OnClose answers 0,
         // the event is consumed, and the window stays.
         e->SetCanVeto(true);
         return e;
       },
       true,
       kUnbound,
       {"Close", 'C', -1},
       {"Close", 'C', -1}},
      {"move",
       [] { return new wxMoveEvent(wxPoint(7, 8)); },
       true,
       kUnbound,
       {"Move 7 8", 'S', -1},
       {"Move 7 8", 'S', -1}},
      {"size",
       [] { return new wxSizeEvent(wxSize(30, 40)); },
       true,
       {"Size 30 40", 'S', -1},
       {"Size 30 40", 'C', -1},
       {"Size 30 40", 'S', -1}},
      {"check box 12",
       command(wxEVT_CHECKBOX, 12),
       true,
       {"Cmd 1 12", 'C', -1},
       {"Cmd 1 12", 'C', -1},
       {"Cmd 1 12", 'C', -1}},
      {"combo box 12",
       command(wxEVT_COMBOBOX, 12),
       true,
       {"Cmd 2 12", 'C', -1},
       {"Cmd 2 12", 'C', -1},
       {"Cmd 2 12", 'C', -1}},
      {"text 0",
       command(wxEVT_TEXT, 0),
       true,
       {"Cmd 3 0", 'C', -1},
       {"Cmd 3 0", 'C', -1},
       {"Cmd 3 0", 'C', -1}},
      {"button 65535",
       command(wxEVT_BUTTON, 65535),
       true,
       {"Cmd 4 65535", 'C', -1},
       {"Cmd 4 65535", 'C', -1},
       {"Cmd 4 65535", 'C', -1}},
      {"text enter 12",
       command(wxEVT_TEXT_ENTER, 12),
       true,
       {"Cmd 5 12", 'C', -1},
       {"Cmd 5 12", 'C', -1},
       {"Cmd 5 12", 'C', -1}},
      {"button 65536", command(wxEVT_BUTTON, 65536), true, kUnbound, kUnbound, kUnbound},
      {"button -5", command(wxEVT_BUTTON, -5), true, kUnbound, kUnbound, kUnbound},
      {"motion",
       mouse(wxEVT_MOTION),
       true,
       {"MouseMove 3 4 1 0", 'C', -1},
       {"MouseMove 3 4 1 0", 'C', -1},
       kUnbound},
      {"enter",
       mouse(wxEVT_ENTER_WINDOW),
       true,
       {"MouseEnter 3 4 1 0", 'C', -1},
       {"MouseEnter 3 4 1 0", 'S', -1},
       kUnbound},
      {"leave",
       mouse(wxEVT_LEAVE_WINDOW),
       true,
       {"MouseLeave 3 4 1 0", 'C', -1},
       {"MouseLeave 3 4 1 0", 'S', -1},
       kUnbound},
      {"left down",
       mouse(wxEVT_LEFT_DOWN),
       true,
       {"LDown 3 4 1 0", 'C', -1},
       {"LDown 3 4 1 0", 'C', -1},
       kUnbound},
      {"left up", mouse(wxEVT_LEFT_UP), true, {"LUp 3 4 1 0", 'C', -1}, {"LUp 3 4 1 0", 'C', -1}, kUnbound},
      {"left double",
       mouse(wxEVT_LEFT_DCLICK),
       true,
       {"LDbl 3 4 1 0", 'C', -1},
       {"LDbl 3 4 1 0", 'C', -1},
       kUnbound},
      {"middle down",
       mouse(wxEVT_MIDDLE_DOWN),
       true,
       {"MDown 3 4 1 0", 'C', -1},
       {"MDown 3 4 1 0", 'C', -1},
       kUnbound},
      {"middle up",
       mouse(wxEVT_MIDDLE_UP),
       true,
       {"MUp 3 4 1 0", 'C', -1},
       {"MUp 3 4 1 0", 'C', -1},
       kUnbound},
      {"middle double", mouse(wxEVT_MIDDLE_DCLICK), true, kUnbound, kUnbound, kUnbound},
      {"right down",
       mouse(wxEVT_RIGHT_DOWN),
       true,
       {"RDown 3 4 1 0", 'C', -1},
       {"RDown 3 4 1 0", 'C', -1},
       kUnbound},
      {"right up", mouse(wxEVT_RIGHT_UP), true, {"RUp 3 4 1 0", 'C', -1}, {"RUp 3 4 1 0", 'C', -1}, kUnbound},
      {"right double",
       mouse(wxEVT_RIGHT_DCLICK),
       true,
       {"RDbl 3 4 1 0", 'C', -1},
       {"RDbl 3 4 1 0", 'C', -1},
       kUnbound},
      {"wheel",
       mouse(wxEVT_MOUSEWHEEL),
       true,
       {"Wheel 120 3 4", 'C', -1},
       {"Wheel 120 3 4", 'C', -1},
       kUnbound},
      {"menu 12", command(wxEVT_MENU, 12), true, {"Cmd 12 -1", 'C', -1}, {"Cmd 12 -1", 'C', -1}, kUnbound},
      {"menu 70000", command(wxEVT_MENU, 70000), true, kUnbound, kUnbound, kUnbound},
      {"page up down",
       key(wxEVT_KEY_DOWN, 366),
       true,
       {"KeyDown 16777238", 'S', -1},
       {"KeyDown 366", 'C', -1},
       kUnbound},
      {"page down down",
       key(wxEVT_KEY_DOWN, 367),
       true,
       {"KeyDown 16777239", 'S', -1},
       {"KeyDown 367", 'C', -1},
       kUnbound},
      {"keypad 0 down",
       key(wxEVT_KEY_DOWN, 324),
       true,
       {"KeyDown 500", 'S', -1},
       {"KeyDown 324", 'C', -1},
       kUnbound},
      {"keypad 9 down",
       key(wxEVT_KEY_DOWN, 333),
       true,
       {"KeyDown 509", 'S', -1},
       {"KeyDown 333", 'C', -1},
       kUnbound},
      {"key 334 down",
       key(wxEVT_KEY_DOWN, 334),
       true,
       {"KeyDown 334", 'S', -1},
       {"KeyDown 334", 'C', -1},
       kUnbound},
      {"page up up", key(wxEVT_KEY_UP, 366), true, {"KeyUp 366", 'C', -1}, {"KeyUp 366", 'C', -1}, kUnbound},
      {"char", key(wxEVT_CHAR, 97), true, {"Char 97", 'C', -1}, {"Char 97", 'C', -1}, kUnbound},
      {"thumb track",
       [] { return new wxScrollWinEvent(wxEVT_SCROLLWIN_THUMBTRACK, 44, wxHORIZONTAL); },
       true,
       {"Scroll 1 44", 'C', -1},
       {"Scroll 1 44", 'C', -1},
       kUnbound},
      {"kill focus",
       [] { return new wxFocusEvent(wxEVT_KILL_FOCUS); },
       false,
       {"KillFocus", 'C', 0},
       {"KillFocus", 'C', 0},
       {"KillFocus", 'C', 1}},
      {"activate",
       [] { return new wxActivateEvent(wxEVT_ACTIVATE, true); },
       true,
       kUnbound,
       {"Activate 1", 'S', 0},
       {"Activate 1", 'C', 0}},
      {"deactivate",
       [] { return new wxActivateEvent(wxEVT_ACTIVATE, false); },
       false,
       kUnbound,
       {"Activate 0", 'S', 1},
       {"Activate 0", 'C', 0}},
      {"deactivate, shortcuts on",
       [] { return new wxActivateEvent(wxEVT_ACTIVATE, false); },
       true,
       kUnbound,
       {"Activate 0", 'S', 1},
       {"Activate 0", 'C', 0}},
      {"capture changed",
       [] { return new wxMouseCaptureChangedEvent(); },
       true,
       {"CaptureChanged", 'C', -1},
       {"CaptureChanged", 'C', -1},
       kUnbound},
      {"capture lost",
       [] { return new wxMouseCaptureLostEvent(); },
       true,
       {"", 'C', -1},
       {"", 'C', -1},
       kUnbound},
  };
}

// Runs each case against the three classes, first with an owner and then without. The owner
// decides only whether a callback is made. Whether the event is passed on and what happens to the
// shortcuts is expected to be the same both ways, so a handler must not return early when the
// owner is missing.
TEST_F(EventTableHandlers, WindowClassesWithAndWithoutOwner) {
  Interface* host = GetCOREInterface();
  struct Target {
    const char* name;
    TableProbe* probe;
    Outcome HandlerCase::*outcome;
  } targets[] = {{"ChildWindow", &child, &HandlerCase::child},
                 {"OverlappedWindow", &frame, &HandlerCase::overlapped},
                 {"DialogWindow", &dialog, &HandlerCase::dialog}};
  for (const HandlerCase& c : windowHandlerCases()) {
    for (const Target& t : targets) {
      // Each target holds a pointer to a member that picks its own column out of the case.
      const Outcome& expected = c.*(t.outcome);
      for (bool withOwner : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + " in " + t.name + (withOwner ? "" : " without owner"));
        wxWindow* window = t.probe->window();
        std::unique_ptr<wxEvent> event(c.make());
        event->SetEventObject(window);
        // The starting state is set for each dispatch because the one before may have changed it.
        if (c.shortcutsBefore)
          host->EnableAccelerators();
        else
          host->DisableAccelerators();
        t.probe->log.clear();
        // A lost capture should bring the count to 0. Starting from 5 makes that visible, and
        // shows that without an owner the count is left alone.
        t.probe->captureCount = 5;
        std::unique_ptr<OwnerCleared> cleared(withOwner ? nullptr : new OwnerCleared(window));
        const bool bound = dispatchThroughTable(tableOf(window), window, *event);
        // The owner is put back before the checks, because some of them leave the loop pass or the
        // whole test.
        cleared.reset();
        if (!expected.log) {
          EXPECT_FALSE(bound);
          continue;
        }
        ASSERT_TRUE(bound);
        EXPECT_EQ(t.probe->joined(), withOwner ? expected.log : "") << "no callback without an owner";
        EXPECT_EQ(event->GetSkipped() ? 'S' : 'C', expected.skip);
        // An expectation of -1 means untouched, so the state has to equal the one set before the
        // dispatch.
        const bool shortcutsAfter = expected.shortcuts >= 0 ? expected.shortcuts == 1 : c.shortcutsBefore;
        EXPECT_EQ(host->AreAcceleratorsEnabled() != FALSE, shortcutsAfter);
        if (event->GetEventType() == wxEVT_MOUSE_CAPTURE_LOST) {
          EXPECT_EQ(t.probe->captureCount, withOwner ? 0 : 5);
        }
        // This one stops the test, since the later cases would otherwise be sent to a window that
        // is on its way out.
        ASSERT_NE(t.probe->type, KYXGUI::kTypeDestroyed) << "a refused close keeps the window";
      }
    }
  }
}

// The handler has to move the focus before it looks at the owner, because a child without one
// should still take it.
TEST_F(EventTableHandlers, AChildTakesTheFocusOnEveryButtonDownEvenWithoutOwner) {
  for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_MIDDLE_DOWN, wxEVT_RIGHT_DOWN}) {
    for (bool withOwner : {true, false}) {
      SCOPED_TRACE(describeEntry(type, wxID_ANY, wxID_ANY) + (withOwner ? "" : " without owner"));
      // The focus starts on the edit box each time, so that finding it on the child proves a move
      // and not a leftover from the pass before.
      handler->SetFocus(&edit);
      ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == edit.window(); }));
      std::unique_ptr<wxEvent> event(mouseEventOf(type));
      OwnerCleared* cleared = withOwner ? nullptr : new OwnerCleared(child.window());
      dispatchThroughTable(tableOf(child.window()), child.window(), *event);
      delete cleared;
      EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == child.window(); }));
    }
  }
}

// Line and page steps with range 100, page 10 and line 5, worked out by hand.
TEST_F(EventTableHandlers, ScrollStepsNearBothEnds) {
  // A downward step stops at range minus page, here 90, which is the last position with a full
  // page in view. An upward step stops at 0: 4 - 10 and 3 - 5 both end there, while 25 gives 15
  // for a page and 20 for a line.
  struct ScrollCase {
    wxEventType type;
    int position;
    int expected;
  } cases[] = {
      {wxEVT_SCROLLWIN_LINEDOWN, 88, 90},  // 93 + 10 reaches 100: 100 - 10
      {wxEVT_SCROLLWIN_LINEDOWN, 80, 85},  // 85 + 10 stays below 100
      {wxEVT_SCROLLWIN_PAGEDOWN, 75, 85},  // 75 + 20 is below 100
      {wxEVT_SCROLLWIN_PAGEDOWN, 85, 90},  // 85 + 20 is not: 100 - 10
      {wxEVT_SCROLLWIN_PAGEUP, 4, 0},     {wxEVT_SCROLLWIN_LINEUP, 3, 0},
      {wxEVT_SCROLLWIN_PAGEUP, 25, 15},   {wxEVT_SCROLLWIN_LINEUP, 25, 20},
  };
  // The handler takes the step sizes from the window's answers, so these two have to agree with
  // the page of 10 given to the scroll bar below.
  child.scrollPage = 10;
  child.scrollLine = 5;
  wxWindow* window = child.window();
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(describeEntry(c.type, wxID_ANY, wxID_ANY) + " at " + std::to_string(c.position));
    handler->setScrollbar(&child, 0, c.position, 10, 100, 1);
    // The toolkit may limit a scroll position, so the start is confirmed first. Otherwise a wrong
    // result could come from a wrong start.
    ASSERT_EQ(window->GetScrollPos(wxVERTICAL), c.position);
    child.log.clear();
    // The event carries position 0, so the expected result can only be reached from the window's
    // current position.
    wxScrollWinEvent event(c.type, 0, wxVERTICAL);
    event.SetEventObject(window);
    ASSERT_TRUE(dispatchThroughTable(tableOf(window), window, event));
    // The first number is the bar, 0 for vertical; the horizontal thumb track case reports 1. The
    // callback is given the new position, and the bar has to end up there too.
    EXPECT_EQ(child.joined(), "Scroll 0 " + std::to_string(c.expected));
    EXPECT_EQ(window->GetScrollPos(wxVERTICAL), c.expected);
  }
}

// Gaining the focus switches the host's shortcuts off and losing it switches them on again, with
// or without an owner. The command about changed text needs the owner, because it goes to the
// owner's parent.
TEST_F(EventTableHandlers, EditBoxFocusRulesWithAndWithoutOwner) {
  Interface* host = GetCOREInterface();
  wxWindow* window = edit.window();
  auto* text = static_cast<wxTextCtrl*>(window);
  for (bool withOwner : {true, false}) {
    SCOPED_TRACE(withOwner ? "with owner" : "without owner");
    frame.log.clear();
    // ChangeValue sends no text event, unlike SetValue, so the frame's log can hold only what the
    // focus handlers send.
    text->ChangeValue("before");
    OwnerCleared* cleared = withOwner ? nullptr : new OwnerCleared(window);
    host->EnableAccelerators();
    wxFocusEvent gain(wxEVT_SET_FOCUS, window->GetId());
    ASSERT_TRUE(dispatchThroughTable(tableOf(window), window, gain));
    EXPECT_TRUE(gain.GetSkipped());
    EXPECT_FALSE(host->AreAcceleratorsEnabled());
    // The text is changed between the two focus events. On the loss the handler finds "after"
    // where "before" stood, and so sends command 5 with id 58.
    text->ChangeValue("after");
    wxFocusEvent loss(wxEVT_KILL_FOCUS, window->GetId());
    ASSERT_TRUE(dispatchThroughTable(tableOf(window), window, loss));
    EXPECT_TRUE(loss.GetSkipped());
    EXPECT_TRUE(host->AreAcceleratorsEnabled());
    delete cleared;
    EXPECT_EQ(frame.joined(), withOwner ? "Cmd 5 58" : "") << "to the owner's parent";
  }
}

// Covers the widgets that bind only a few events. Like the frame, the grid reports key 366
// untranslated, and every event here has to be consumed, with or without an owner.
TEST_F(EventTableHandlers, SmallerTables) {
  auto grid = std::make_unique<TableProbe>("GridView");
  ASSERT_EQ(grid->Create(handler, &frame, "", 0, 0, 61, 180, 120, 200, 150, -1, -1), 0);
  auto list = std::make_unique<TableProbe>("ReportView");
  ASSERT_EQ(list->Create(handler, &frame, "", 0, 0, 62, 10, 150, 100, 60, -1, -1), 0);
  auto label = std::make_unique<TableProbe>("Static");
  ASSERT_EQ(label->Create(handler, &frame, "label", 0, 0, 63, 10, 220, 60, 20, -1, -1), 0);
  auto* gridWindow = static_cast<KYXGUI::GridViewWnd*>(grid->window());
  // The double click below is on row 1, so the grid needs real cells first.
  gridWindow->CreateGrid(4, 2);
  struct SmallCase {
    const char* name;
    TableProbe* probe;
    std::function<wxEvent*()> make;
    const char* log;
  } cases[] = {
      {"grid double click", grid.get(),
       [&] {
         // The four flags of the keyboard state are control, shift, alt and meta. Shift alone is
         // set, which is the "0 1" at the end of the expected line.
         return new wxGridEvent(61, wxEVT_GRID_CELL_LEFT_DCLICK, gridWindow, 1, 0, 11, 12, true,
                                wxKeyboardState(false, true, false, false));
       },
       "LDbl 11 12 0 1"},
      {"grid menu 12", grid.get(), [] { return new wxCommandEvent(wxEVT_MENU, 12); }, "Cmd 12 -1"},
      {"grid page up", grid.get(), [] { return keyEventOf(wxEVT_KEY_DOWN, 366); }, "KeyDown 366"},
      {"grid key up", grid.get(), [] { return keyEventOf(wxEVT_KEY_UP, 366); }, "KeyUp 366"},
      {"grid char", grid.get(), [] { return keyEventOf(wxEVT_CHAR, 98); }, "Char 98"},
      {"report double click", list.get(), [] { return mouseEventOf(wxEVT_LEFT_DCLICK); }, "LDbl 3 4 1 0"},
      {"static left down", label.get(), [] { return mouseEventOf(wxEVT_LEFT_DOWN); }, "LDown 3 4 1 0"},
  };
  for (const SmallCase& c : cases) {
    for (bool withOwner : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (withOwner ? "" : " without owner"));
      wxWindow* window = c.probe->window();
      std::unique_ptr<wxEvent> event(c.make());
      event->SetEventObject(window);
      c.probe->log.clear();
      OwnerCleared* cleared = withOwner ? nullptr : new OwnerCleared(window);
      ASSERT_TRUE(dispatchThroughTable(tableOf(window), window, *event));
      delete cleared;
      EXPECT_EQ(c.probe->joined(), withOwner ? c.log : "");
      EXPECT_FALSE(event->GetSkipped());
    }
  }
  grid->DestroyWnd();
  list->DestroyWnd();
  label->DestroyWnd();
}

// A shift click extends a selection only if there is one. With none, it selects the clicked row
// alone and moves the anchor there.
TEST_F(EventTableHandlers, ShiftClickWithNothingSelectedIsAPlainClick) {
  TableProbe grid("GridView");
  ASSERT_EQ(grid.Create(handler, &frame, "", 0, 0, 64, 180, 120, 200, 150, -1, -1), 0);
  auto* view = static_cast<KYXGUI::GridViewWnd*>(grid.window());
  view->CreateGrid(6, 2);
  view->SetSelectionMode(wxGrid::wxGridSelectRows);
  // The old anchor is set to row 1 so that a mistaken extension would show, as rows 1 to 4 in
  // place of row 4.
  view->anchorRow = 1;
  grid.log.clear();
  wxGridEvent click(64, wxEVT_GRID_CELL_LEFT_CLICK, view, 4, 0, 11, 12, true,
                    wxKeyboardState(false, true, false, false));
  ASSERT_TRUE(dispatchThroughTable(tableOf(view), view, click));
  // The result is copied into a vector so that it can be compared with a plain list.
  wxArrayInt rows = view->GetSelectedRows();
  EXPECT_EQ(std::vector<int>(rows.begin(), rows.end()), std::vector<int>{4}) << "not the span from row 1";
  EXPECT_EQ(view->anchorRow, 4);
  EXPECT_EQ(view->GetGridCursorRow(), 4);
  EXPECT_EQ(view->GetGridCursorCol(), 1);
  // Shift is down in the event, yet the callback gets 0 for it, unlike the grid's double click,
  // which reports 1.
  EXPECT_EQ(grid.joined(), "LDown 11 12 0 0");
  grid.DestroyWnd();
}

// A user's click and key on a child window whose GenWnd has gone: the focus still moves to it, and nothing
// is called; the same keys with the owner in place arrive translated.
TEST_F(EventTableHandlers, RealInputOnAChildWithoutOwner) {
  wxUIActionSimulator sim;
  handler->SetFocus(&edit);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == edit.window(); }));
  child.log.clear();  // the child may have had the focus before the edit box
  {
    OwnerCleared cleared(child.window());
    // The simulator works in screen coordinates, so the point inside the child is converted first.
    // The move is then processed before the click, so that the click lands there.
    sim.MouseMove(child.window()->ClientToScreen(wxPoint(30, 40)));
    handler->processEvents_All(30);
    sim.MouseClick();
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == child.window(); })) << "focus taken";
    sim.Char(WXK_PAGEUP);
    // Nothing is expected to happen, so there is no condition to wait for. The fixed time gives a
    // wrong callback the chance to arrive.
    handler->processEvents_All(100);
    // A repaint of the owner-less window goes through its paint context and calls nothing.
    child.window()->Refresh();
    // Update paints the invalid area at once, so the paint handler runs while the owner is still
    // cleared.
    child.window()->Update();
    handler->processEvents_All(50);
    EXPECT_EQ(child.joined(), "") << "no callback without an owner";
  }
  // The same key again, now with the owner back. It shows that the silence before came from the
  // missing owner and not from a key that never arrived, and the count of 1 shows that the earlier
  // press was not delivered late.
  sim.Char(WXK_PAGEUP);
  EXPECT_TRUE(pumpUntil([&] { return child.count("KeyDown 16777238") == 1; })) << child.joined();
}

// Typing into an edit box and taking the text back before leaving it sends nothing; the X server delivers
// the keys as a user's.
TEST_F(EventTableHandlers, AnEditBoxChangedAndChangedBackSendsNothing) {
  // The first edit box needs somewhere to lose the focus to.
  TableProbe other("EditBox");
  ASSERT_EQ(other.Create(handler, &frame, "", 0, 0, 59, 300, 20, 80, 25, -1, -1), 0);
  auto* text = static_cast<wxTextCtrl*>(edit.window());
  // The text is set before the focus arrives, so "ab" is what the box has when it is entered.
  // ChangeValue adds no text event to the count below.
  text->ChangeValue("ab");
  handler->SetFocus(&edit);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == edit.window(); }));
  // With the insertion point at the end, the typed c gives "abc" and the backspace removes that
  // same c.
  text->SetInsertionPointEnd();
  wxUIActionSimulator sim;
  sim.Char('c');
  ASSERT_TRUE(pumpUntil([&] { return text->GetValue() == "abc"; }));
  sim.Char(WXK_BACK);
  ASSERT_TRUE(pumpUntil([&] { return text->GetValue() == "ab"; }));
  handler->SetFocus(&other);
  ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == other.window(); }));
  // The command would come with the loss of focus, so events get time to arrive before its absence
  // is checked.
  handler->processEvents_All(30);
  EXPECT_EQ(frame.count("Cmd 5 58"), 0);
  // Code 3 is sent for each change of the text: once for "abc" and once for the return to "ab".
  EXPECT_EQ(frame.count("Cmd 3 58"), 2) << "the typing itself was seen";
  other.DestroyWnd();
}

// The main frame is found through the application object's atomic pointer. The result is null when
// the handler is not a DLLApp, so callers check it before use.
KYXGUI::MainFrame* mainFrameOf(KYXGUI::GUIHandler* handler) {
  auto* app = dynamic_cast<KYXGUI::DLLApp*>(handler);
  return app ? app->postTarget.load() : nullptr;
}

// The counters lie outside the object so that they can be read after it has been deleted. A
// callback on the stack passes null for the second one, since its deletion is of no interest.
struct FlagCallback : KYXGUI::ExecuteCallback {
  FlagCallback(int* ran, int* deleted) : ran(ran), deleted(deleted) {}
  ~FlagCallback() override {
    if (deleted) ++*deleted;
  }
  void execute(KYXGUI::GUIHandler*) override { ++*ran; }
  int* ran;
  int* deleted;
};

// Sends the main frame each kind of request in turn, directly through its table, so the results
// can be checked as soon as the handler returns. Only the delayed destruction needs an idle pass.
TEST_F(EventTableHandlers, MainFrameRequests) {
  KYXGUI::MainFrame* mainFrame = mainFrameOf(handler);
  ASSERT_NE(mainFrame, nullptr);
  auto* app = dynamic_cast<KYXGUI::DLLApp*>(handler);
  const wxEventTable* table = StaticTableOf<KYXGUI::MainFrame>::table();

  // A synchronous request runs only if its record is still waiting; it then becomes done and the
  // event is signalled. A record that is already abandoned or done is left as it is: no run, no
  // change of state and no signal.
  struct SyncCase {
    int32_t stateBefore;
    int runs;
    int32_t stateAfter;
    bool signalled;
  } syncCases[] = {
      {KYXGUI::CallRecord::kWaiting, 1, KYXGUI::CallRecord::kDone, true},
      {KYXGUI::CallRecord::kAbandoned, 0, KYXGUI::CallRecord::kAbandoned, false},
      {KYXGUI::CallRecord::kDone, 0, KYXGUI::CallRecord::kDone, false},
  };
  for (const SyncCase& c : syncCases) {
    SCOPED_TRACE("state " + std::to_string(c.stateBefore));
    int ran = 0;
    FlagCallback callback(&ran, nullptr);
    auto* record = new KYXGUI::CallRecord;
    record->state = c.stateBefore;
    // Clears any earlier signal, so that one seen below was set by this request.
    ResetEvent(app->doneEvent);
    {
      KYXGUI::ExecEvent event(&callback, record);
      ASSERT_TRUE(dispatchThroughTable(table, mainFrame, event));
      EXPECT_FALSE(event.GetSkipped());
    }
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(record->state.load(), c.stateAfter);
    // A timeout of 0 asks for the state without waiting.
    EXPECT_EQ(WaitForSingleObject(app->doneEvent, 0) == WAIT_OBJECT_0, c.signalled);
    // The record is read after the event object has gone and is given up only here, through the
    // kit's own function and not a plain delete.
    KYXGUI::dropCallRecord(record);
  }

  int ran = 0, deleted = 0;
  // Nobody waits for an asynchronous request, so the handler deletes the callback after running
  // it. It also clears the event's pointer, which keeps the deleted callback from being reached
  // again.
  KYXGUI::ExecAsyncEvent async(new FlagCallback(&ran, &deleted));
  ASSERT_TRUE(dispatchThroughTable(table, mainFrame, async));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(async.GetClientData(), nullptr) << "taken out of the event";

  // The kit is already running, so the event may be signalled from its start and has to be cleared
  // before the request is tried.
  ResetEvent(KYXGUI::guiStartedEvent());
  wxCommandEvent started(wxEVT_MENU, KYXGUI::kCommandReady);
  ASSERT_TRUE(dispatchThroughTable(table, mainFrame, started));
  EXPECT_EQ(WaitForSingleObject(KYXGUI::guiStartedEvent(), 0), WAIT_OBJECT_0);

  KYXGUI::TxGenModalDialogHook idleHook;
  wxCommandEvent cancel(wxEVT_MENU, KYXGUI::kCommandCancelModals);
  cancel.SetClientData(&idleHook);
  ASSERT_TRUE(dispatchThroughTable(table, mainFrame, cancel));
  EXPECT_EQ(idleHook.closing, 1) << "with no dialog open only the flag is set";

  wxIdleEvent idle;
  ASSERT_TRUE(dispatchThroughTable(table, mainFrame, idle));
  EXPECT_FALSE(idle.GetSkipped()) << "consumed";

  bool destroyed = false;
  auto* doomed = new wxFrame(nullptr, wxID_ANY, "Doomed");
  doomed->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
    // Destroy events also travel up from child windows, so the flag is set only when the frame
    // itself is the source.
    if (e.GetEventObject() == doomed) destroyed = true;
    // Skipping lets the toolkit's own handling of the destruction go on.
    e.Skip();
  });
  wxCommandEvent later(wxEVT_MENU, KYXGUI::kCommandDestroyLater);
  later.SetClientData(doomed);
  ASSERT_TRUE(dispatchThroughTable(table, mainFrame, later));
  // The flag is captured by reference and the destruction may wait for idle, so this pass has to
  // come before the variable goes out of scope.
  runIdle();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(mainFrameOf(handler), mainFrame) << "the main frame itself stays";
}

// The rest changes the whole process (the kit starts, or ends), so each runs in a process of its own.
class EventTablesFreshProcess : public ::testing::Test {
 protected:
  // In the threadsafe style the child process starts the test program afresh and runs only this
  // test, so the kit has not been started there. A plain fork would inherit whatever the earlier
  // tests had set up.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Returns the exit code as well, so that a failed step can leave in one statement. The text is
// flushed here because std::_Exit ends the process without flushing streams.
int failWith(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  return 1;
}

// The order of the steps is the test: the event exists but is unsignalled at load, is reset when
// the application object is made, and is signalled once the started request is handled.
int guiStartedSequence() {
  if (wxApp::GetInitializerFunction() != &KYXGUI::createDLLApp)
    return failWith("no application factory at load");
  HANDLE started = KYXGUI::guiStartedEvent();
  if (!started) return failWith("no GUI-started event at load");
  if (WaitForSingleObject(started, 0) != WAIT_TIMEOUT) return failWith("signalled before the kit starts");
  SetEvent(started);  // as a start before this one would have left it
  // This first call starts the kit in the new process, so every check of the state at load has to
  // stand above it.
  KYXGUI::GUIHandler* handler = hookHandler();
  if (!dynamic_cast<KYXGUI::DLLApp*>(handler)) return failWith("the kit did not start");
  // This has to come before any events are pumped, because the pumping delivers the started
  // request and signals the event again.
  if (WaitForSingleObject(started, 0) != WAIT_TIMEOUT) return failWith("not reset by the application object");
  if (!pumpUntil([] { return KYXGUI::guiThreadReady(); }))
    return failWith("not signalled by the started request");
  // The event stays set until it is reset, so any number of waiters can pass. Had an earlier wait
  // used up the signal, this one would time out.
  if (WaitForSingleObject(started, 0) != WAIT_OBJECT_0) return failWith("a waiter takes the signal away");
  return 0;
}

TEST_F(EventTablesFreshProcess, TheGuiStartedEvent) {
  // std::_Exit ends the child process without running static destructors, so the exit code is the
  // sequence's own result and not affected by a shutdown of the kit.
  EXPECT_EXIT(std::_Exit(guiStartedSequence()), ::testing::ExitedWithCode(0), "");
}

// Closing the main frame closes the application window once and sends it command 6, but the frame
// stays in existence with its closing flag set. That flag is why later closes do nothing.
int mainFrameCloseSequence() {
  KYXGUI::GUIHandler* handler = hookHandler();
  KYXGUI::MainFrame* mainFrame = mainFrameOf(handler);
  if (!mainFrame) return failWith("no main frame");
  TableProbe appWindow("Other");
  // The 0x1000000 bit makes this the application window, the one the main frame tells about the
  // close.
  if (appWindow.Create(handler, nullptr, "Main", 0x1 | 0x1000000, 0, 0, 0, 0, 200, 100, -1, -1) != 0)
    return failWith("no application window");
  // The user's quit command closes the frame the vetoable way, which runs the frame's close rule.
  wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
  quit.SetEventObject(mainFrame);
  mainFrame->GetEventHandler()->ProcessEvent(quit);
  if (appWindow.count("Close") != 1) return failWith("the application window was not closed");
  if (appWindow.count("Cmd 6 0") != 1) return failWith("no command 6");
  if (!handler->isExiting()) return failWith("not exiting");
  if (mainFrame->closing != 1) return failWith("closing flag not set");
  if (mainFrameOf(handler) != mainFrame) return failWith("the frame itself went");
  // The first call allows a veto and the second does not. Neither may repeat the close, so both
  // counts have to stay at 1.
  mainFrame->Close(false);
  mainFrame->Close(true);
  if (appWindow.count("Close") != 1 || appWindow.count("Cmd 6 0") != 1)
    return failWith("a second close did something");
  return 0;
}

TEST_F(EventTablesFreshProcess, MainFrameClosesOnce) {
  EXPECT_EXIT(std::_Exit(mainFrameCloseSequence()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
