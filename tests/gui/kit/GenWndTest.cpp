/*
 * Checks which back-end operations a kit window asks for, in what order, and what it returns to
 * its caller. A recording handler, built on the windowless back end, appends the name of each
 * operation to one list of strings, and the paint object it hands out writes to the same list, so
 * a test can compare a whole sequence at once. Tests usually bring a window to life first, which
 * empties the list, then run one or two operations and compare. Windows on the stack must outlive
 * their native window, so their release does nothing, and such tests end the native window through
 * the handler before they return.
 */
#include "gui/kit/GenWnd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/kit/GUIHandler.h"
#include "gui/kit/Menu.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/UIMetrics.h"
#include "gui/kit/backend/DLLAppVoid.h"

using namespace KYXGUI;

namespace {

using Calls = std::vector<std::string>;

// Draws nothing; records what is set and drawn, and measures every character as 7 pixels wide.
struct RecordingPaint : PaintStruct {
  // Not owned. With a paint made by RecordingHandler this is the handler's own list, so measuring
  // shows up between the handler's operations; a test may also pass a separate list to see the
  // drawing alone.
  Calls* calls;
  // The size last given through SetFontInfo, 0 until then. It is written into each measure entry,
  // which shows whether the font was set before the text was measured.
  int fontSize = 0;
  explicit RecordingPaint(Calls* calls) : calls(calls) {}
  void SetFillColor(int32_t c) override { calls->push_back("fill " + std::to_string(c)); }
  void SetLineColor(int32_t c, int32_t w) override {
    calls->push_back("line " + std::to_string(c) + " " + std::to_string(w));
  }
  void SetFontInfo(const FontInfo* f) override { fontSize = f->pointSize; }
  void SetFont(int32_t, int32_t, int32_t, int32_t, const char*) override {}
  void SetDefaultFont() override {}
  void SetTextColor(int32_t) override {}
  void SetTextBackground(int32_t) override {}
  void DrawRectLTRB(int32_t, int32_t, int32_t, int32_t) override {}
  void DrawRect(int32_t x, int32_t y, int32_t w, int32_t h) override {
    calls->push_back("rect " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                     std::to_string(h));
  }
  void DrawRoundRect(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void DrawRoundRect2(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void DrawImageRGBA(int32_t, int32_t, int32_t, int32_t, const uint8_t*) override {}
  void DrawImageRGB(int32_t, int32_t, int32_t, int32_t, const uint8_t*) override {}
  void DrawPolygon(const int32_t*, int32_t) override {}
  void DrawText(int32_t, int32_t, const char*, int32_t, const int32_t*) override {}
  void DrawLine(int32_t, int32_t, int32_t, int32_t) override {}
  void DrawCircle(int32_t, int32_t, int32_t) override {}
  void SetClipRect(int32_t, int32_t, int32_t, int32_t) override {}
  void CopyFrom(PaintStruct*) override {}
  // The width comes from strlen, so it counts bytes: "Paste special" has 13 and gives 7 * 13 = 91.
  // The tests use plain ASCII texts, where bytes and characters agree.
  void GetTextExtent(const char* text, int32_t* w, int32_t* h) override {
    calls->push_back(std::string("measure ") + text + " at " + std::to_string(fontSize));
    *w = 7 * static_cast<int32_t>(std::strlen(text));
    *h = 12;
  }
  int32_t GetPixel(int32_t, int32_t) override { return 0; }
  int32_t ReadPixelsRGB(uint8_t*, int32_t, int32_t) override { return 0; }
  double GetScaleFactor(int32_t) override { return 1.0; }
};

// Only AppendItem has an effect: it passes the text to rememberItem of the base class, which the
// popup width test depends on.
struct RecordingMenu : Menu {
  void AppendItem(int32_t, const char* text, int32_t, int32_t) override { rememberItem(text); }
  void AppendSeparator() override {}
  void EnableItem(int32_t, int32_t) override {}
  void CheckItem(int32_t, int32_t) override {}
};

// Runs calls at once like the windowless back end and records every operation it is asked for.
struct RecordingHandler : DLLAppVoid {
  Calls calls;
  // When set, Create still logs itself but returns -1 before the windowless back end has touched
  // the window.
  bool failCreate = false;
  // The type Create gives the next window. It must be chosen before the window is created, because
  // GenWnd picks its colour calls by type during creation.
  int32_t createdType = 1;
  // What getWindowText answers, so a test can tell the handler's result from one the window makes
  // up itself.
  int textResult = 0;

  // The entry is added before the callback runs, so "execSync" stands ahead of the operation it
  // carries, as in "execSync", "Show".
  void execSync(ExecuteCallback* c, int wait) override {
    calls.push_back("execSync");
    DLLAppVoid::execSync(c, wait);
  }
  void execAsync(ExecuteCallback* c) override {
    calls.push_back("execAsync");
    DLLAppVoid::execAsync(c);
  }
  int Create(GenWnd* wnd, GenWnd* parent, const char* text, uint32_t style, uint32_t exStyle, int id, int x,
             int y, int w, int h, int minW, int minH) override {
    calls.push_back("Create");
    if (failCreate) return -1;
    DLLAppVoid::Create(wnd, parent, text, style, exStyle, id, x, y, w, h, minW, minH);
    // Set after the base class has run, so that the chosen type wins over whatever type the base
    // left there.
    wnd->type = createdType;
    return 0;
  }
  int DestroyWnd(GenWnd* wnd) override {
    calls.push_back("DestroyWnd");
    return DLLAppVoid::DestroyWnd(wnd);
  }
  int Show(GenWnd*) override { return note("Show"); }
  int Enable(GenWnd*, bool) override { return note("Enable"); }
  int Close(GenWnd*, bool) override { return note("Close"); }
  // note returns 0; the comma operator drops that and the answer is 1, which differs from the 0 of
  // a window that never asked the handler.
  int IsEnabled(GenWnd*) override { return note("IsEnabled"), 1; }
  int IsChecked(GenWnd*) override { return note("IsChecked"), 1; }
  int SetChecked(GenWnd*, int) override { return note("SetChecked"); }
  int setIcon(GenWnd*, const char* const*, intptr_t*) override { return note("setIcon"); }
  int Reparent(GenWnd*, GenWnd*) override { return note("Reparent"); }
  int CaptureMouse(GenWnd*) override { return note("CaptureMouse"); }
  int ReleaseMouse(GenWnd*) override { return note("ReleaseMouse"); }
  int SetCursor(GenWnd*, CursorType) override { return note("SetCursor"); }
  int ClientToScreen(GenWnd*, int*, int*) override { return note("ClientToScreen"); }
  int GetCursorPos(int*, int*) override { return note("GetCursorPos"); }
  int setWindowText(GenWnd*, const char*) override { return note("setWindowText"); }
  int getWindowText(GenWnd*, char*, int) override { return note("getWindowText"), textResult; }
  int Resize(GenWnd*, int, int) override { return note("Resize"); }
  int SetClientSize(GenWnd*, int, int) override { return note("SetClientSize"); }
  int Move(GenWnd*, int, int) override { return note("Move"); }
  int SizeMove(GenWnd*, int, int, int, int) override { return note("SizeMove"); }
  int GetClientSize(GenWnd*, int*, int*) override { return note("GetClientSize"); }
  int GetSize(GenWnd*, int*, int*) override { return note("GetSize"); }
  // A fixed client area of 30 by 20, which the default paint test finds again as "rect 0 0 30 20".
  int getClientExtent(GenWnd*, int* w, int* h) override {
    *w = 30;
    *h = 20;
    return note("getClientExtent");
  }
  // Writes the rectangle's values into the entry at the time of the call, and "all" for a null
  // rectangle, so both forms can be told apart in the list.
  int InvalidateRect(GenWnd*, const Rect* r, int erase) override {
    return note(r ? "InvalidateRect " + std::to_string(r->x) + "," + std::to_string(r->y) + "," +
                        std::to_string(r->width) + "," + std::to_string(r->height) + " " +
                        std::to_string(erase)
                  : "InvalidateRect all " + std::to_string(erase));
  }
  int Redraw(GenWnd*, const Rect*) override { return note("Redraw"); }
  int SetBackgroundColor(GenWnd*, int c) override { return note("SetBackgroundColor " + hex(c)); }
  int SetForegroundColor(GenWnd*, int c) override { return note("SetForegroundColor " + hex(c)); }
  // Returning the sum shows that both arguments arrived and that the result came back: 40 and 2
  // give 42.
  int64_t Exec(GenWnd*, uint32_t, int64_t a, int64_t b) override { return note("Exec"), a + b; }
  // Reports 10 points on purpose different from the kit's 9, so a measurement shows which of the
  // two sizes was used.
  int getDefaultFont(int, FontInfo* f) override {
    f->pointSize = 10;
    return note("getDefaultFont");
  }
  // The caller gets a paint made with new and must hand it back to deleteMemoryPaintStruct, which
  // deletes it. It shares this handler's list.
  PaintStruct* newMemoryPaintStruct(int w, int h) override {
    note("newMemoryPaintStruct " + std::to_string(w) + "x" + std::to_string(h));
    return new RecordingPaint(&calls);
  }
  void deleteMemoryPaintStruct(PaintStruct* p) override {
    note("deleteMemoryPaintStruct");
    delete p;
  }
  int popupMenu(GenWnd*, Menu*, int, int) override { return note("popupMenu"); }

  // Returns 0 so that an override can log and answer success in a single expression.
  int note(const std::string& name) {
    calls.push_back(name);
    return 0;
  }
  // Six upper-case hex digits, so 0x123456 becomes "123456". A negative colour is written as "-1"
  // rather than as its unsigned bit pattern.
  static std::string hex(int c) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
    return c < 0 ? "-1" : text;
  }
};

// Records that it was destroyed, and answers a chosen value before it is shown. One on the stack (not owned)
// survives the end of its native window.
struct ProbeWnd : GenWnd {
  // Set this only for a window made with new: Release then goes on to GenWnd::Release, which
  // deletes the object. For a window on the stack it must stay false.
  bool owned = false;
  // Points to a flag in the test, which has to outlive the window because the destructor writes to
  // it.
  bool* deleted = nullptr;
  // The answer of OnBeforeShow: 0 cancels the showing, -1 lets it go on.
  int beforeShow = -1;
  int afterShows = 0;
  int handledKey = -1;
  ~ProbeWnd() override {
    if (deleted) *deleted = true;
  }
  void Release() override {
    if (owned) GenWnd::Release();
  }
  int OnBeforeShow(int) override { return beforeShow; }
  void OnAfterShow() override { ++afterShows; }
};

// A window made live on the recording handler with the given type; only the calls after creation are kept.
void makeLive(GenWnd& w, RecordingHandler& h, int32_t type) {
  // Must come before Create, since the handler copies it into the window there.
  h.createdType = type;
  // A failed ASSERT leaves only this helper, not the calling test, which would go on with a window
  // that is not live.
  ASSERT_EQ(w.Create(&h, nullptr, "w", 0, 0, 1, 0, 0, 10, 10, 0, 0), 0);
  // Drops the creation and colour entries, so a test can compare the list from its first own
  // operation on.
  h.calls.clear();
}

TEST(GenWnd, ConstructedWindowAnswersZeroAndNeverReachesTheHandler) {
  RecordingHandler h;
  ProbeWnd w;
  w.handler = &h;  // even with a handler at hand: no native window, nothing to do
  EXPECT_EQ(w.type, 10);
  EXPECT_STREQ(w.className, "");
  EXPECT_EQ(w.backgroundColor, 0x404040);
  EXPECT_EQ(w.foregroundColor, 0xB8B8B8);
  Point p{1, 2};
  // Values no size query would give, so a write to them by an operation that should do nothing is
  // noticed.
  int width = -5, height = -6;
  char text[8] = "keep";
  Rect r{1, 2, 3, 4};
  // Each operation is wrapped to return int64_t, so int results and the 64-bit result of Exec fit
  // one table. The name is printed when an entry fails.
  const std::vector<std::pair<const char*, std::function<int64_t()>>> ops = {
      {"DestroyWnd", [&] { return w.DestroyWnd(); }},
      {"Close", [&] { return w.Close(); }},
      {"Show", [&] { return w.Show(1); }},
      {"Enable", [&] { return w.Enable(true); }},
      {"IsEnabled", [&] { return w.IsEnabled(); }},
      {"IsChecked", [&] { return w.IsChecked(); }},
      {"SetChecked", [&] { return w.SetChecked(1); }},
      {"Reparent", [&] { return w.Reparent(nullptr); }},
      {"CaptureMouse", [&] { return w.CaptureMouse(); }},
      {"ReleaseMouse", [&] { return w.ReleaseMouse(); }},
      {"SetCursor", [&] { return w.SetCursor(CursorHand); }},
      {"ClientToScreen", [&] { return w.ClientToScreen(p); }},
      {"GetCursorPos", [&] { return w.GetCursorPos(p); }},
      {"setWindowText", [&] { return w.setWindowText("x"); }},
      {"getWindowText", [&] { return w.getWindowText(text, sizeof text); }},
      {"getWindowText null", [&] { return w.getWindowText(nullptr, 0); }},
      {"Resize", [&] { return w.Resize(5, 5); }},
      {"SetClientSize", [&] { return w.SetClientSize(5, 5); }},
      {"Move", [&] { return w.Move(5, 5, 0); }},
      {"SizeMove", [&] { return w.SizeMove(5, 5, 5, 5, 0); }},
      {"GetClientSize", [&] { return w.GetClientSize(width, height); }},
      {"GetSize", [&] { return w.GetSize(width, height); }},
      {"getGeometry", [&] { return w.getGeometry(width, height); }},
      {"InvalidateRect", [&] { return w.InvalidateRect(&r, 1); }},
      {"Redraw", [&] { return w.Redraw(&r); }},
      {"SetBackgroundColor", [&] { return w.SetBackgroundColor(0x111111); }},
      {"SetForegroundColor", [&] { return w.SetForegroundColor(0x222222); }},
      {"Exec", [&] { return w.Exec(7, 1, 2); }},
  };
  for (const auto& [name, op] : ops) EXPECT_EQ(op(), 0) << name;
  // An icon and the frame type are in place here, so only the lack of a native window is left to
  // keep trySetIcon from calling the handler.
  w.icon = 1;
  w.type = 0;
  w.trySetIcon();
  // The message after << is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(h.calls.empty()) << h.calls.front();
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(width, -5) << "outputs untouched";
  EXPECT_STREQ(text, "keep");
  // The colours are stored even without a native window.
  EXPECT_EQ(w.backgroundColor, 0x111111);
  EXPECT_EQ(w.foregroundColor, 0x222222);
}

TEST(GenWnd, CreateCopiesTheParentsColoursAlsoWhenTheHandlerFails) {
  RecordingHandler h;
  h.failCreate = true;
  GenWnd parentWnd;
  parentWnd.backgroundColor = 0x123456;
  parentWnd.foregroundColor = 0x654321;
  GenWnd w;
  EXPECT_EQ(w.Create(&h, &parentWnd, "t", 0, 0, 1, 0, 0, 10, 10, 0, 0), -1);
  EXPECT_EQ(w.backgroundColor, 0x123456);
  EXPECT_EQ(w.foregroundColor, 0x654321);
  // Nothing follows the failed Create: the colours were copied into the fields, but none was sent
  // to the handler.
  EXPECT_EQ(h.calls, (Calls{"execSync", "Create"}));
  // Without a handler Create also returns -1, and the parent's colours are copied all the same.
  GenWnd orphan;
  EXPECT_EQ(orphan.Create(nullptr, &parentWnd, "t", 0, 0, 1, 0, 0, 10, 10, 0, 0), -1);
  EXPECT_EQ(orphan.foregroundColor, 0x654321);
}

TEST(GenWnd, CreateSetsColoursByWindowType) {
  struct Case {
    int32_t type;
    Calls colourCalls;
  };
  // Order matters: the background is first set to -1 and then to the real colour. The values are
  // those copied from the parent, not the window's built-in ones.
  const Calls all{"SetBackgroundColor -1", "SetBackgroundColor 123456", "SetForegroundColor 654321"};
  const Case cases[] = {
      {0, all},  // frame: paints its own background in its colour
      {1, all},  // child window
      {2, {}},   // combo box keeps the toolkit's colours
      {3, {"SetBackgroundColor 123456", "SetForegroundColor 654321"}},  // edit box
      {5, {"SetBackgroundColor 123456", "SetForegroundColor 654321"}},  // report view
      {7, {"SetBackgroundColor -1"}},  // push button keeps the toolkit's colours
      {12, all},                       // dialog
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    RecordingHandler h;
    h.createdType = c.type;
    GenWnd parentWnd;
    parentWnd.backgroundColor = 0x123456;
    parentWnd.foregroundColor = 0x654321;
    // On the heap because DestroyWnd below releases the window with its native window; the pointer
    // must not be used after that.
    GenWnd* w = new GenWnd;
    EXPECT_EQ(w->Create(&h, &parentWnd, "t", 0, 0, 1, 0, 0, 10, 10, 0, 0), 0);
    Calls colours;
    // rfind with position 0 is a prefix test. It is case-sensitive, so "setIcon" or
    // "setWindowText" would not be counted among the colour calls.
    for (const std::string& call : h.calls)
      if (call.rfind("Set", 0) == 0) colours.push_back(call);
    EXPECT_EQ(colours, c.colourCalls);
    EXPECT_EQ(w->parent, &parentWnd);
    w->DestroyWnd();
  }
}

TEST(GenWnd, DestroyingAWrappedHostWindowDeletesOnlyTheWrapper) {
  RecordingHandler h;
  bool deleted = false;
  ProbeWnd* w = new ProbeWnd;
  w->owned = true;
  w->deleted = &deleted;
  // Only the address is used, as a non-null native window; the value is never read.
  int hostWindow = 0;
  w->nativeWindow = &hostWindow;
  w->handler = &h;
  w->setType(8);
  // -1 is the result of a destroy that did its work; a window without a native window answers 0.
  // The object is gone afterwards, so only the flag outside it may be looked at.
  EXPECT_EQ(w->DestroyWnd(), -1);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(h.calls.empty());
}

TEST(GenWnd, DestroyOfALiveWindowGoesThroughTheHandler) {
  RecordingHandler h;
  bool deleted = false;
  ProbeWnd* w = new ProbeWnd;
  w->owned = true;
  w->deleted = &deleted;
  makeLive(*w, h, 1);
  EXPECT_EQ(w->DestroyWnd(), -1);
  EXPECT_EQ(h.calls, (Calls{"execSync", "DestroyWnd"}));
  EXPECT_TRUE(deleted) << "released with its native window";
}

TEST(GenWnd, ShowAsksBeforeAndReportsAfter) {
  RecordingHandler h;
  ProbeWnd w;
  makeLive(w, h, 1);
  // Show returns -1 whether it was cancelled or carried out, so the result alone does not tell.
  // The empty list and the unchanged afterShows count do.
  w.beforeShow = 0;
  EXPECT_EQ(w.Show(1), -1);
  EXPECT_TRUE(h.calls.empty()) << "cancelled before the handler";
  EXPECT_EQ(w.afterShows, 0);
  w.beforeShow = -1;
  EXPECT_EQ(w.Show(0), -1);
  EXPECT_EQ(h.calls, (Calls{"execSync", "Show"}));
  EXPECT_EQ(w.afterShows, 1);
  // Called on the handler directly to end the native window. The window itself stays, as it is not
  // owned.
  h.DestroyWnd(&w);
}

TEST(GenWnd, ResultsOfTextCheckAndColourOperations) {
  RecordingHandler h;
  ProbeWnd w;
  makeLive(w, h, 3);
  h.textResult = -1;
  char text[8];
  EXPECT_EQ(w.getWindowText(text, sizeof text), 0) << "with a buffer: 0 whatever the handler says";
  EXPECT_EQ(w.getWindowText(nullptr, 0), -1) << "without: the handler's answer";
  h.calls.clear();
  EXPECT_EQ(w.SetChecked(1), 0) << "an edit box is no check box";
  EXPECT_EQ(w.IsChecked(), 0);
  EXPECT_TRUE(h.calls.empty());
  // The same window passes as a check box once its type is 4: the check operations go by the type
  // field, and their results now come from the handler.
  w.type = 4;
  EXPECT_EQ(w.SetChecked(1), 1);
  EXPECT_EQ(w.IsChecked(), 1);
  EXPECT_EQ(h.calls, (Calls{"execSync", "SetChecked", "execSync", "IsChecked"}));
  h.calls.clear();
  // -1 is passed on to the handler but not stored, so the field keeps the last real colour.
  EXPECT_EQ(w.SetBackgroundColor(-1), -1);
  EXPECT_EQ(w.backgroundColor, 0x404040);
  EXPECT_EQ(h.calls, (Calls{"execSync", "SetBackgroundColor -1"}));
  EXPECT_EQ(w.Exec(9, 40, 2), 42);
  h.DestroyWnd(&w);
}

TEST(GenWnd, UnhandledKeyClimbsTheParentsAndEndsAtMinusOne) {
  // Takes only 'A' and leaves other keys to the base class, which asks the parent. With no parent
  // left the answer is -1.
  struct Handles : GenWnd {
    int OnKeyDown(int key) override { return key == 'A' ? 5 : GenWnd::OnKeyDown(key); }
  };
  GenWnd top, middle, leaf;
  middle.parent = &top;
  leaf.parent = &middle;
  EXPECT_EQ(leaf.OnKeyDown('A'), -1);
  Handles handlingTop;
  // The chain is now leaf, middle, handlingTop, so the 5 has to come back through two windows that
  // do not handle the key themselves.
  middle.parent = &handlingTop;
  EXPECT_EQ(leaf.OnKeyDown('A'), 5);
  EXPECT_EQ(leaf.OnKeyDown('B'), -1);
}

TEST(GenWnd, InvalidateQueuesACopyOfTheRectangleAndReturnsAtOnce) {
  RecordingHandler h;
  ProbeWnd w;
  makeLive(w, h, 1);
  Rect r{1, 2, 30, 40};
  EXPECT_EQ(w.InvalidateRect(&r, 1), 0);
  EXPECT_EQ(w.InvalidateRect(nullptr, 0), 0);
  // This handler runs an asynchronous call at once, so each "execAsync" is directly followed by
  // its operation. With a null rectangle the entry says "all".
  EXPECT_EQ(h.calls, (Calls{"execAsync", "InvalidateRect 1,2,30,40 1", "execAsync", "InvalidateRect all 0"}));
  h.DestroyWnd(&w);
}

TEST(GenWnd, DefaultPaintFillsTheClientAreaInTheBackgroundColour) {
  RecordingHandler h;
  ProbeWnd w;
  makeLive(w, h, 1);
  w.backgroundColor = 0x102030;
  Calls drawn;
  // Writes to a list of its own, so the handler's getClientExtent entry does not mix with the
  // drawing.
  RecordingPaint paint(&drawn);
  EXPECT_EQ(w.OnPaint(&paint), -1);
  EXPECT_EQ(drawn, (Calls{"fill " + std::to_string(0x102030), "line " + std::to_string(0x102030) + " 1",
                          "rect 0 0 30 20"}));
  h.DestroyWnd(&w);
}

TEST(GenWnd, PopupMenuWidthIsTheLongestItemMeasuredInTheKitFontPlusScaledMargins) {
  RecordingHandler h;
  ProbeWnd w;
  makeLive(w, h, 1);
  UIMetrics& metrics = getUIMetrics();
  // The metrics record is shared by the whole process, so the scale is put back at the end; later
  // tests would otherwise see 1.5.
  float saved = metrics.getScale();
  metrics.setScale(1.5f);
  RecordingMenu menu;
  menu.AppendItem(1, "Cut", 0, 1);
  menu.AppendItem(2, "Paste special", 0, 1);  // 13 characters, the most
  menu.AppendItem(3, "Select region", 0, 1);  // as many: the first one counts
  w.showPopupMenu(&menu, 4, 5);
  // 7 pixels a character: 91, plus int(2 * 1.5) and int(20 * 1.5).
  EXPECT_EQ(menu.getWidth(), 91 + 3 + 30);
  // Holds as long as LUMO_LFB_FONT_SIZE is not set for the test run, since that override takes the
  // place of the 9.
  const int kitFont = 9;  // the built-in size: the handler's default font is 10 points
  EXPECT_EQ(h.calls, (Calls{"newMemoryPaintStruct 1x1", "getDefaultFont",
                            "measure Paste special at " + std::to_string(kitFont), "deleteMemoryPaintStruct",
                            "popupMenu"}));
  metrics.setScale(saved);
  h.DestroyWnd(&w);
}

TEST(GenWnd, ClassNameKeepsAtMostFortyNineCharacters) {
  GenWnd w;
  w.setClassName("ComboBox");
  EXPECT_STREQ(w.className, "ComboBox");
  std::string longName(60, 'k');
  w.setClassName(longName.c_str());
  // 60 characters are cut to 49. Building a string from className stops at the terminating null,
  // so this also checks that the cut name is terminated.
  EXPECT_EQ(std::string(w.className), std::string(49, 'k'));
}

}  // namespace
