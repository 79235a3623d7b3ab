// The handler's operations on native windows: texts by window type, geometry, cursors, message boxes,
// stay-on-top, scroll bars, modal dialogs, timers, icons and host windows.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/cursor.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <cstring>
#include <memory>
#include <string>

#include "KitTestSupport.h"
#include "gui/kit/WindowType.h"
#include "gui/kit/backend/ChildWindow.h"
#include "gui/kit/backend/Timer.h"
#include "platform/host/Interface.h"
#include "platform/win32/Windows.h"

#undef GetMessage  // the platform's name for GetMessageW, not the dialog's message

using namespace KYXGUI;

namespace {

// Every test gets a frame that is created but not shown; those that need the screen or the pointer
// show it themselves.
class BackendOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(frame.Create(handler, nullptr, "Frame", 0x1 | 0x4 | 0x200, 0, 0, 20, 20, 300, 200, -1, -1), 0);
  }
  void TearDown() override {
    // Takes the native children along with the frame, while their probes are still held by the
    // fixture.
    frame.DestroyWnd();
    runIdle();
    GetCOREInterface()->EnableAccelerators();  // a focused edit box destroyed keeps them off on this toolkit
  }
  // A window inside the frame; it lives until the frame's native window, and its children, have gone.
  Probe* make(const char* name, uint32_t style = 0x8) {
    children.push_back(std::make_unique<Probe>(name));
    // The tests rely on these values: StatesAndColours expects the id 31.
    children.back()->Create(handler, &frame, "", style, 0, 31, 5, 5, 100, 60, -1, -1);
    return children.back().get();
  }
  GUIHandler* handler = nullptr;
  std::vector<std::unique_ptr<Probe>> children;
  Probe frame;
};

// The return values differ by type: frames, static texts and child windows answer 0, an edit box
// the number of bytes, and types that cannot be read or set answer -1.
TEST_F(BackendOperations, WindowTextByWindowType) {
  const char* text =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // "Grüße", 7 bytes
  char out[32];
  EXPECT_EQ(handler->setWindowText(&frame, text), 0);
  EXPECT_EQ(handler->getWindowText(&frame, out, sizeof out), 0);
  EXPECT_STREQ(out, text);
  EXPECT_EQ(frame.window()->GetLabel().utf8_string(), text);

  auto edit = make("EditBox");
  EXPECT_EQ(handler->setWindowText(edit, text), 0);
  // Clears the frame's copy of the same text, which could otherwise hide a read that wrote
  // nothing.
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(handler->getWindowText(edit, out, sizeof out), 7) << "an edit box answers the bytes written";
  EXPECT_STREQ(out, text);
  // Of the 3 bytes one is for the terminator, which leaves 2 for the text.
  EXPECT_EQ(handler->getWindowText(edit, out, 3), 2) << "whole characters only";
  EXPECT_STREQ(out, "Gr");

  auto label = make("Static");
  EXPECT_EQ(handler->setWindowText(label, text), 0);
  EXPECT_EQ(handler->getWindowText(label, out, sizeof out), 0);
  EXPECT_STREQ(out, text);

  // Check boxes and buttons take a label but give none back: reading is for frames, child windows, edit
  // boxes and static texts.
  for (const char* name : {"CheckBox", "Button"}) {
    auto control = make(name);
    EXPECT_EQ(handler->setWindowText(control, text), 0);
    EXPECT_EQ(control->window()->GetLabel().utf8_string(), text);
    EXPECT_EQ(handler->getWindowText(control, out, sizeof out), -1);
  }

  // This text is kept by the kit and not by the native window, so it can be read back while the
  // native label stays empty.
  auto child = make("Other");
  EXPECT_EQ(handler->setWindowText(child, text), 0);
  EXPECT_EQ(child->window()->GetLabel(), "") << "the native window is not touched";
  EXPECT_EQ(handler->getWindowText(child, out, sizeof out), 0);
  EXPECT_STREQ(out, text);
  EXPECT_EQ(handler->setWindowText(child, ""), 0);
  EXPECT_EQ(handler->getWindowText(child, out, sizeof out), 0);
  EXPECT_STREQ(out, "") << "no copy: the empty text";

  auto combo = make("ComboBox");
  EXPECT_EQ(handler->setWindowText(combo, text), -1);
  EXPECT_EQ(handler->getWindowText(combo, out, sizeof out), -1);
}

// Each change is made through the kit and then read from the native window, or the other way
// round, so an error cannot cancel itself out within one layer.
TEST_F(BackendOperations, GeometryOperations) {
  auto child = make("Other");
  // By default the toolkit's sizing calls take -1 as "leave as it is", so real coordinates of -1
  // need special treatment in the backend.
  EXPECT_EQ(child->SizeMove(-1, -1, 50, 40, 0), -1);
  EXPECT_EQ(child->window()->GetPosition(), wxPoint(-1, -1)) << "-1 is a coordinate here";
  EXPECT_EQ(child->window()->GetSize(), wxSize(50, 40));
  child->Move(7, 8, 0);
  EXPECT_EQ(child->window()->GetPosition(), wxPoint(7, 8));
  EXPECT_EQ(child->window()->GetSize(), wxSize(50, 40)) << "a move keeps the size";
  child->Resize(60, 30);
  int x = 0, y = 0, w = 0, h = 0;
  // Gives the position within the parent, as last set by Move, and the size set by Resize.
  handler->getGeometry(child, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{7, 8, 60, 30}));
  child->SetClientSize(44, 22);
  int cw = 0, ch = 0;
  child->getGeometry(cw, ch);
  EXPECT_EQ(cw, 44);
  EXPECT_EQ(ch, 22);
  handler->SetMinSize(child, 10, 11);
  handler->SetMaxSize(child, 100, 110);
  EXPECT_EQ(child->window()->GetMinSize(), wxSize(10, 11));
  EXPECT_EQ(child->window()->GetMaxSize(), wxSize(100, 110));
  // There and back again: the result has to be the starting point, wherever the window manager has
  // put the frame.
  Point p{3, 4};
  child->ClientToScreen(p);
  handler->ScreenToClient(child, &p.x, &p.y);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
}

// The GDK cursor kind behind a toolkit cursor, looked up in the toolkit's own GDK.
int gdkCursorType(const wxCursor& cursor) {
  using Query = int (*)(void*);
  // Found at run time, once, so no GDK header is needed.
  static auto query = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "gdk_cursor_get_cursor_type"));
  // -1 stands for a missing function or cursor and matches none of the expected kinds, so either
  // one fails the test.
  return query && cursor.GetCursor() ? query(cursor.GetCursor()) : -1;
}

TEST_F(BackendOperations, CursorsTwoToSevenElseTheArrow) {
  // GDK's cursor kinds: left pointer 68, watch 150, crosshair 34, hand 60, the toolkit's sizing cursor 120,
  // and the vertical and horizontal double arrows 116 and 108.
  const std::pair<int, int> cases[] = {{0, 68},  {1, 68},  {2, 150}, {3, 34}, {4, 60},
                                       {5, 120}, {6, 116}, {7, 108}, {8, 68}, {-1, 68}};
  for (auto [kind, gdk] : cases) {
    EXPECT_EQ(frame.SetCursor(static_cast<CursorType>(kind)), -1);
    EXPECT_EQ(gdkCursorType(frame.window()->GetCursor()), gdk) << "cursor " << kind;
  }
}

// Answers the next modal dialogs in place of a user.
struct AnswersDialogs : wxModalDialogHook {
  // The toolkit asks Enter before it shows a modal dialog. Any value but wxID_NONE becomes the
  // dialog's result and it is not shown; wxID_NONE would let it open and wait for a user.
  int answer = wxID_NONE;
  wxString message, caption;
  long style = 0;
  int Enter(wxDialog* dialog) override {
    // Only message boxes have a message and a style to record; other dialogs just get the answer.
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
      message = box->GetMessage();
      caption = box->GetTitle();
      style = box->GetMessageDialogStyle();
    }
    return answer;
  }
  void Exit(wxDialog*) override {}
};

TEST_F(BackendOperations, MessageBoxAnswers) {
  AnswersDialogs hook;
  // From here until Unregister the hook is asked about modal dialogs. It is a local variable, so
  // it has to be taken out before the test ends.
  hook.Register();
  // Yes and OK give 1, No and Cancel give 0, and an answer that is none of these, such as Help,
  // gives -1.
  const struct {
    int flags, answer, result;
  } cases[] = {
      {0x5, wxID_YES, 1}, {0x5, wxID_NO, 0}, {0x0, wxID_OK, 1}, {0x10, wxID_CANCEL, 0}, {0x0, wxID_HELP, -1}};
  for (auto c : cases) {
    hook.answer = c.answer;
    EXPECT_EQ(handler->messageBox(&frame, "Continue?", "Kestrix", c.flags), c.result) << c.answer;
  }
  hook.answer = wxID_YES;
  // Called without a parent and without a caption. 0x15 joins the 0x5 and 0x10 of the table, and
  // the recorded style has to show the Yes and No buttons, Cancel and the question icon together.
  handler->messageBox(nullptr, "Sure?", nullptr, 0x15);
  EXPECT_EQ(hook.message, "Sure?");
  EXPECT_TRUE(hook.style & wxYES_NO);
  EXPECT_TRUE(hook.style & wxCANCEL);
  EXPECT_TRUE(hook.style & wxICON_QUESTION);
  hook.Unregister();
}

// Mode 1 sets the style and 2 removes it. Mode 0 is tried while the style is set, so a version
// that cleared it would be noticed.
TEST_F(BackendOperations, StayOnTopModes) {
  auto onTop = [&] { return (frame.window()->GetWindowStyleFlag() & wxSTAY_ON_TOP) != 0; };
  handler->setStayOnTop(&frame, 1);
  EXPECT_TRUE(onTop());
  handler->setStayOnTop(&frame, 0);
  EXPECT_TRUE(onTop()) << "0 changes nothing";
  handler->setStayOnTop(&frame, 2);
  EXPECT_FALSE(onTop());
  Probe unmade;
  handler->setStayOnTop(&unmade, 1);  // no native window: nothing
}

// The two bars get different numbers, so values mixed up between the bars, or between position,
// thumb and range, would show.
TEST_F(BackendOperations, ScrollBars) {
  auto child = make("Other", 0x8 | 0x80 | 0x100);
  handler->setScrollbar(child, 0, 30, 10, 100, 1);
  handler->setScrollbar(child, 1, 5, 20, 50, 0);
  int pos = 0, thumb = 0, range = 0;
  handler->getScrollInfo(child, 0, &pos, &thumb, &range);
  EXPECT_EQ((std::vector<int>{pos, thumb, range}), (std::vector<int>{30, 10, 100}));
  handler->getScrollInfo(child, 1, &pos, &thumb, &range);
  EXPECT_EQ((std::vector<int>{pos, thumb, range}), (std::vector<int>{5, 20, 50}));
}

TEST_F(BackendOperations, ShowModalRunsUntilEndModal) {
  Probe dialog("Dialog");
  ASSERT_EQ(dialog.Create(handler, &frame, "Modal", 0, 0, 0, -1, -1, 200, 100, -1, -1), 0);
  bool wasModal = false;
  // Queued before ShowModal, which does not return until the dialog ends; its own event loop runs
  // this function. Without it the test would wait forever. The captured locals are still alive,
  // since the test is inside ShowModal at that time.
  wxTheApp->CallAfter([&] {
    wasModal = static_cast<wxDialog*>(dialog.window())->IsModal();
    handler->EndModal(&dialog, 7);
  });
  // ShowModal answers 0 whatever code the dialog was ended with; the 7 is found on the native
  // dialog.
  EXPECT_EQ(handler->ShowModal(&dialog), 0);
  EXPECT_TRUE(wasModal);
  EXPECT_EQ(static_cast<wxDialog*>(dialog.window())->GetReturnCode(), 7);
  dialog.DestroyWnd();
  runIdle();
}

// Keeps the id of each tick, so the test can check both how many came and from which timer.
struct Ticking : Probe {
  std::vector<int> ticks;
  int OnTimer(int id) override { return ticks.push_back(id), -1; }
};

TEST_F(BackendOperations, TimersTickUntilStopped) {
  Ticking owner;
  ASSERT_EQ(owner.Create(handler, &frame, "", 0x8, 0, 0, 0, 0, 10, 10, -1, -1), 0);
  // The timer is only made here; it runs once startTimer is called. The id 42 is what OnTimer
  // receives.
  Timer* timer = handler->newTimer(&owner, 42);
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(owner.ticks.empty()) << "not started";
  // The last argument chooses between repeated ticks (false) and a single one (true, as further
  // down).
  EXPECT_TRUE(handler->startTimer(timer, 20, false));
  EXPECT_TRUE(pumpUntil([&] { return owner.ticks.size() >= 3; }));
  handler->stopTimer(timer);
  // Counted after the stop, so ticks that came between the wait and stopTimer do not disturb the
  // comparison.
  size_t seen = owner.ticks.size();
  handler->processEvents_All(100);
  EXPECT_EQ(owner.ticks.size(), seen) << "none after stopTimer";
  EXPECT_EQ(owner.ticks, std::vector<int>(seen, 42));
  EXPECT_TRUE(handler->startTimer(timer, 10, true));
  EXPECT_TRUE(pumpUntil([&] { return owner.ticks.size() == seen + 1; }));
  // Six times the interval of 10, time enough for a second tick to show up if the timer went on.
  handler->processEvents_All(60);
  EXPECT_EQ(owner.ticks.size(), seen + 1) << "one shot";
  handler->deleteTimer(timer);
  handler->deleteTimer(nullptr);
  // A timer can also be deleted through deleteObject, and both functions accept null.
  handler->deleteObject(handler->newTimer(&owner, 1));
  handler->deleteObject(nullptr);
  owner.DestroyWnd();
}

TEST_F(BackendOperations, IconFromRGBOnTheTopLevelWindow) {
  // Four pixels of four bytes, row by row: red, green, blue and 0x123456. The fourth byte, 9, has
  // no counterpart in the expected data.
  const uint8_t pixels[] = {0xFF, 0, 0, 9, 0, 0xFF, 0, 9, 0, 0, 0xFF, 9, 0x12, 0x34, 0x56, 9};
  auto child = make("Other");
  handler->setWindowIconRGB(child, pixels, 2, 2);  // a child's icon is its frame's
  const wxIconBundle& icons = static_cast<wxTopLevelWindow*>(frame.window())->GetIcons();
  ASSERT_EQ(icons.GetIconCount(), 1u);
  wxImage icon = icons.GetIconByIndex(0).ConvertToImage();
  ASSERT_TRUE(icon.IsOk());
  ASSERT_EQ(icon.GetWidth(), 2);
  ASSERT_EQ(icon.GetHeight(), 2);
  // Three bytes per pixel in the order red, green, blue, so swapped channels or a wrong step
  // between pixels would fail.
  const uint8_t expected[] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0x12, 0x34, 0x56};
  EXPECT_EQ(std::memcmp(icon.GetData(), expected, sizeof expected), 0);
}

// An XPM picture: 2 wide, 2 high, 2 colours, 1 character per pixel. The first row "ab" is red then
// blue, the second the reverse.
const char* const kSquareXpm[] = {"2 2 2 1", "a c #FF0000", "b c #0000FF", "ab", "ba"};

TEST_F(BackendOperations, AnIconGivenBeforeCreationGoesOnTheFrame) {
  Probe top("Other");
  // The field holds the picture's address as a number. The array is a global, so the address is
  // still good when Create uses it.
  top.icon = reinterpret_cast<intptr_t>(kSquareXpm);
  // Marks the icon as waiting to be applied; Create sets it back to 0.
  top.iconResult = 1;
  ASSERT_EQ(top.Create(handler, nullptr, "", 0x1, 0, 0, 0, 0, 50, 50, -1, -1), 0);
  EXPECT_EQ(top.iconResult, 0) << "cleared once applied";
  const wxIconBundle& icons = static_cast<wxTopLevelWindow*>(top.window())->GetIcons();
  ASSERT_EQ(icons.GetIconCount(), 1u);
  wxImage icon = icons.GetIconByIndex(0).ConvertToImage();
  EXPECT_EQ(icon.GetRed(0, 0), 0xFF);
  EXPECT_EQ(icon.GetBlue(1, 0), 0xFF);
  top.DestroyWnd();
  runIdle();
}

TEST_F(BackendOperations, ThePointerMovesToAClientPoint) {
  // The frame has to be on the screen, as its client point is compared with a screen position.
  frame.Show(0);
  ASSERT_TRUE(pumpUntil([&] { return frame.window()->IsShownOnScreen(); }));
  handler->SetCursorPos(&frame, 10, 12);
  wxPoint expected = frame.window()->ClientToScreen(wxPoint(10, 12));
  Point where{0, 0};
  // The server moves the pointer in its own time, so the position is asked for repeatedly until it
  // matches.
  EXPECT_TRUE(pumpUntil([&] {
    frame.GetCursorPos(where);
    return where.x == expected.x && where.y == expected.y;
  }));
}

TEST_F(BackendOperations, StatesAndColours) {
  auto box = make("CheckBox", 0);
  EXPECT_EQ(box->SetChecked(1), 1);
  EXPECT_EQ(box->IsChecked(), 1);
  EXPECT_TRUE(static_cast<wxCheckBox*>(box->window())->GetValue());
  EXPECT_EQ(box->Enable(false), -1);
  EXPECT_EQ(box->IsEnabled(), 0);
  // Enabled again by itself, so that the 0 below can come only from the disabled frame.
  box->Enable(true);
  frame.Enable(false);
  EXPECT_EQ(box->IsEnabled(), 0) << "a disabled parent disables it";
  frame.Enable(true);
  EXPECT_EQ(handler->getWindowId(box), 31);
  EXPECT_EQ(handler->IsVisible(&frame), 0);
  frame.Show(0);
  EXPECT_EQ(handler->IsVisible(&frame), 1);
  handler->Hide(&frame);
  EXPECT_EQ(handler->IsVisible(&frame), 0);

  auto child = make("Other");
  EXPECT_EQ(child->window()->GetBackgroundStyle(), wxBG_STYLE_PAINT) << "kit windows paint their background";
  // Colours are 0xRRGGBB: 0x123456 becomes red 0x12, green 0x34 and blue 0x56.
  child->SetBackgroundColor(0x123456);
  EXPECT_EQ(child->window()->GetBackgroundColour(), wxColour(0x12, 0x34, 0x56));
  child->SetForegroundColor(0x654321);
  EXPECT_EQ(child->window()->GetForegroundColour(), wxColour(0x65, 0x43, 0x21));
  handler->setToolTip(child, "tip");
  EXPECT_EQ(child->window()->GetToolTipText(), "tip");
  // Null removes the tool tip object altogether instead of leaving one with an empty text.
  handler->setToolTip(child, nullptr);
  EXPECT_EQ(child->window()->GetToolTip(), nullptr);
  auto other = make("Other");
  // The native window has to move along with the kit's; both probes belong to the fixture, so
  // neither outlives the other here.
  child->Reparent(other);
  EXPECT_EQ(child->window()->GetParent(), other->window());
  EXPECT_NE(handler->getWindowHandle(child), nullptr);
  EXPECT_EQ(handler->getPlatformHandle(child), child->window()->GetHandle());
}

// The kit keeps one hidden window for each host handle and uses it as the parent of its own
// windows. Closing or destroying the GenWnd attached to it has to leave that window in place.
TEST_F(BackendOperations, HostWindowsGetAHiddenFrameOfTheirOwn) {
  HWND host = Win32Platform::mainWindow();
  void* wrapper = handler->wrapNativeWindow(host);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(handler->wrapNativeWindow(host), wrapper) << "one per handle";
  EXPECT_FALSE(static_cast<wxWindow*>(wrapper)->IsShown());
  EXPECT_EQ(handler->wrapNativeWindow(nullptr), nullptr);

  // Not owned by the fixture: with deleteOnRelease set, DestroyWnd at the end deletes it, and the
  // pointer must not be used after that.
  auto* wrapped = new Probe;
  wrapped->deleteOnRelease = true;
  wrapped->setType(kTypeHostWindow);
  EXPECT_EQ(handler->attachHostWindow(wrapped, host), 0);
  EXPECT_EQ(wrapped->type, kTypeHostWindow);
  EXPECT_EQ(wrapped->nativeWindow, wrapper);
  EXPECT_EQ(handler->getWindowHandle(wrapped), static_cast<void*>(host));

  Probe inside("Other");
  // Has the style of the top-level windows in these tests, yet is given a parent; its native
  // parent has to be the hidden window.
  ASSERT_EQ(inside.Create(handler, wrapped, "", 0x1, 0, 0, 0, 0, 50, 50, -1, -1), 0);
  EXPECT_EQ(inside.window()->GetParent(), wrapper) << "made inside the host window";
  // Destroyed before the host's GenWnd, which is its parent.
  inside.DestroyWnd();
  runIdle();

  wrapped->Close();
  runIdle();
  EXPECT_EQ(handler->wrapNativeWindow(host), wrapper) << "the host's window is not the kit's to close";
  EXPECT_EQ(wrapped->DestroyWnd(), -1);  // deletes the GenWnd only
  EXPECT_EQ(handler->wrapNativeWindow(host), wrapper) << "the host window's stand-in stays";
}

TEST_F(BackendOperations, SetFocusShowsTheWindowAndFocusesIt) {
  auto edit = make("EditBox", 0);
  // Hidden explicitly, so that the frame can be visible afterwards only through SetFocus. The edit
  // box inside it can then take the keyboard.
  frame.window()->Hide();
  handler->SetFocus(&frame);
  EXPECT_TRUE(frame.window()->IsShown());
  handler->SetFocus(edit);
  EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == edit->window(); }));
}

}  // namespace
