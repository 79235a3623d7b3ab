// The back end's window classes: which class a kit window gets, its styles and sizes, and how the GenWnd is
// released when its native window goes.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "KitTestSupport.h"
#include "gui/kit/WindowType.h"
#include "gui/kit/backend/ButtonWnd.h"
#include "gui/kit/backend/CheckBoxWnd.h"
#include "gui/kit/backend/ChildWindow.h"
#include "gui/kit/backend/ComboBoxWnd.h"
#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/DialogWindow.h"
#include "gui/kit/backend/EditBoxWnd.h"
#include "gui/kit/backend/GridViewWnd.h"
#include "gui/kit/backend/ListViewWnd.h"
#include "gui/kit/backend/OverlappedWindow.h"
#include "gui/kit/backend/StaticWnd.h"

using namespace KYXGUI;

namespace {

// Each test builds its windows inside one frame. Windows from make belong to the test body and die
// before TearDown runs, so a test has to call DestroyWnd on them itself, or the native window
// would outlive the GenWnd that it reports to.
class BackendWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = hookHandler();
    ASSERT_NE(handler, nullptr);
    // Style 0x1 makes this an overlapped window, so it is a top-level frame that the child windows
    // can sit in. Create answers 0 on success.
    ASSERT_EQ(frame.Create(handler, nullptr, "Parent", 0x1, 0, 0, 10, 10, 300, 200, -1, -1), 0);
  }
  void TearDown() override {
    frame.DestroyWnd();
    // A frame is only released at the next idle, and that release calls back into the frame
    // member, so the idle pass has to come while the fixture still exists.
    runIdle();
  }
  // A window of the given class inside the frame.
  std::unique_ptr<Probe> make(const char* name, uint32_t style, int minW = -1, int minH = -1) {
    auto probe = std::make_unique<Probe>(name);
    // Later tests rely on these numbers: id 17 and size 80 x 30. Leaving both minimums at -1 asks
    // for none.
    probe->Create(handler, &frame, "text", style, 0, 17, 5, 5, 80, 30, minW, minH);
    return probe;
  }
  GUIHandler* handler = nullptr;
  Probe frame;
};

struct ClassCase {
  const char* name;
  uint32_t style;
  int type;
  const std::type_info& cls;
  const char* windowName;
};

// A window name has to match exactly: "EditBox2", "Static1" and "reportview" all fall through to
// the generic classes. There the style decides, and 0x8 wins over 0x1: the last row's 0x9 has both
// bits and still gives a ChildWindow.
TEST_F(BackendWindows, ClassNamesAndStylesSelectTheWidget) {
  const ClassCase cases[] = {
      {"Dialog", 0, 12, typeid(DialogWindow), "dialog"},
      {"Static", 0, 11, typeid(StaticWnd), "staticText"},
      {"Button", 0, 7, typeid(ButtonWnd), "button"},
      {"ReportView", 0, 5, typeid(ListViewWnd), "listCtrl"},
      {"GridView", 0, 6, typeid(GridViewWnd), "grid"},
      {"EditBox", 0, 3, typeid(EditBoxWnd), "text"},
      {"CheckBox", 0, 4, typeid(CheckBoxWnd), "check"},
      {"ComboBox", 0, 2, typeid(ComboBoxWnd), "comboBox"},
      {"Other", 0x1, 0, typeid(OverlappedWindow), "frame"},
      {"Other", 0x8, 1, typeid(ChildWindow), "panel"},
      {"EditBox2", 0x8, 1, typeid(ChildWindow), "panel"},
      {"Static1", 0x8, 1, typeid(ChildWindow), "panel"},
      {"reportview", 0x8, 1, typeid(ChildWindow), "panel"},
      {"", 0x9, 1, typeid(ChildWindow), "panel"},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(c.style));
    auto probe = make(c.name, c.style);
    ASSERT_NE(probe->nativeWindow, nullptr);
    wxWindow* window = probe->window();
    EXPECT_EQ(probe->type, c.type);
    // typeid on the dereferenced pointer compares the dynamic type, so a class derived from the
    // expected one would fail here, which a dynamic_cast would let through.
    EXPECT_EQ(typeid(*window), c.cls);
    EXPECT_EQ(window->GetName(), c.windowName);
    EXPECT_EQ(probe->parent, &frame);
    EXPECT_EQ(probe->handler, handler);
    EXPECT_EQ(probe->calls, std::vector<std::string>{"OnCreate"});
    EXPECT_EQ(window->GetParent(), frame.window());
    // The probe dies at the end of this pass, so its native window has to go first.
    probe->DestroyWnd();
    runIdle();
  }
}

TEST_F(BackendWindows, TextsAndIdsReachTheWidgets) {
  auto button = make("Button", 0);
  EXPECT_EQ(button->window()->GetLabel(), "text");
  EXPECT_EQ(button->window()->GetId(), 17);
  auto edit = make("EditBox", 0);
  EXPECT_EQ(static_cast<wxTextCtrl*>(edit->window())->GetValue(), "") << "an edit box starts empty";
  auto child = make("Other", 0x8);
  // EXPECT_STREQ compares the characters. EXPECT_EQ on a char pointer would compare addresses.
  EXPECT_STREQ(static_cast<ChildWindow*>(child->window())->text, "text");
  EXPECT_NE(child->window()->GetId(), 17) << "generic windows take any id";
  EXPECT_EQ(frame.window()->GetLabel(), "Parent");
  Probe accented("Static");
  // The literal is split before the final e because a hex escape takes every hex digit that
  // follows, so \x9Fe would be read as one number too large for a char.
  ASSERT_EQ(accented.Create(handler, &frame,
                            "Gr\xC3\xBC\xC3\x9F"
                            "e",
                            0, 0, 1, 0, 0, 50, 20, -1, -1),
            0);
  EXPECT_EQ(accented.window()->GetLabel().utf8_string(),
            "Gr\xC3\xBC\xC3\x9F"
            "e")
      << "creation texts are UTF-8";
  accented.DestroyWnd();
  for (auto* p : {button.get(), edit.get(), child.get()}) p->DestroyWnd();
}

// The meaning of a style bit depends on the class. 0x80000 right-aligns a static text but leaves a
// button's flags as they were, and 0x1000000 hides a report's header here while it marks the
// application window on a frame.
TEST_F(BackendWindows, StyleBits) {
  auto rightStatic = make("Static", 0x80000);
  EXPECT_TRUE(rightStatic->window()->GetWindowStyleFlag() & wxALIGN_RIGHT);
  auto plainButton = make("Button", 0);
  auto bitButton = make("Button", 0x80000);
  EXPECT_EQ(bitButton->window()->GetWindowStyleFlag(), plainButton->window()->GetWindowStyleFlag())
      << "the bit does nothing elsewhere";
  // 0x48 is 0x8, which selects the child class, plus 0x40, which gives the simple border.
  auto bordered = make("Other", 0x48);
  EXPECT_EQ(bordered->type, kTypeChild);
  EXPECT_EQ(bordered->window()->GetWindowStyleFlag() & wxBORDER_MASK, static_cast<long>(wxBORDER_SIMPLE));
  auto scrolled = make("Other", 0x8 | 0x100 | 0x4000);
  EXPECT_TRUE(scrolled->window()->GetWindowStyleFlag() & wxVSCROLL);
  // The field holds the masked bit itself, 0x4000, and not 1, so code that compares it with 1
  // would be wrong.
  EXPECT_EQ(static_cast<ChildWindow*>(scrolled->window())->doubleBuffered, 0x4000);
  auto enter = make("EditBox", 0x4000000 | 0x2000000);
  EXPECT_TRUE(enter->window()->GetWindowStyleFlag() & wxTE_PROCESS_ENTER);
  EXPECT_FALSE(static_cast<wxTextCtrl*>(enter->window())->IsEditable());
  auto report = make("ReportView", 0x1000000);
  EXPECT_TRUE(report->window()->GetWindowStyleFlag() & wxLC_REPORT);
  EXPECT_TRUE(report->window()->GetWindowStyleFlag() & wxLC_NO_HEADER);
  auto dialog = make("Dialog", 0);
  // The default dialog style combines several flags, so the masked value is compared with the
  // whole constant. A test for nonzero would pass with just one of them set.
  EXPECT_EQ(dialog->window()->GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, wxDEFAULT_DIALOG_STYLE);
  for (auto* p : {rightStatic.get(), plainButton.get(), bitButton.get(), bordered.get(), scrolled.get(),
                  enter.get(), report.get(), dialog.get()})
    p->DestroyWnd();
  runIdle();
}

TEST_F(BackendWindows, MinimumSizesOnlyForGenericWindowsAndOnlyWhole) {
  // The toolkit takes a window's creation size (80 x 30) as its initial minimum; the kit's minimum replaces
  // it.
  auto halfGiven = make("Other", 0x8, 100, -1);
  // A width of 100 with a height of -1 is not half applied: the whole pair is dropped and 80 x 30
  // stays.
  EXPECT_EQ(halfGiven->window()->GetMinSize(), wxSize(80, 30));
  auto given = make("Other", 0x8, 100, 50);
  EXPECT_EQ(given->window()->GetMinSize(), wxSize(100, 50));
  auto button = make("Button", 0, 100, 50);
  EXPECT_EQ(button->window()->GetMinSize(), wxSize(80, 30)) << "ignored for a button";
  for (auto* p : {halfGiven.get(), given.get(), button.get()}) p->DestroyWnd();
}

// Here x and the height are -1, while y is 20 and the width is 50. The -1 must be replaced by a
// usable height and not end up as the window's size.
TEST_F(BackendWindows, DefaultPositionAndSizeForMinusOne) {
  Probe top("Other");
  ASSERT_EQ(top.Create(handler, nullptr, "", 0x1, 0, 0, -1, 20, 50, -1, -1, -1), 0);
  EXPECT_NE(top.window()->GetSize(), wxSize(50, -1));
  EXPECT_GT(top.window()->GetSize().y, 0);
  top.DestroyWnd();
  runIdle();
}

TEST_F(BackendWindows, DestroyingAWidgetReleasesItsGenWnd) {
  // Style 0x8 matters for "Other", which it turns into a child window. As a frame it would only be
  // released at the next idle, and the checks straight after DestroyWnd would fail.
  for (const char* name : {"Static", "Button", "ReportView", "EditBox", "CheckBox", "ComboBox", "Other"}) {
    SCOPED_TRACE(name);
    auto probe = make(name, 0x8);
    // Clearing drops the OnCreate entry, so the later comparison sees only what the destruction
    // called, in order.
    probe->calls.clear();
    EXPECT_EQ(probe->DestroyWnd(), -1);
    EXPECT_EQ(probe->nativeWindow, nullptr) << "a child goes at once";
    EXPECT_EQ(probe->handler, nullptr);
    EXPECT_EQ(probe->calls, (std::vector<std::string>{"OnDestroy", "Release"}));
    EXPECT_EQ(probe->type, kTypeDestroyed);
  }
  auto grid = make("GridView", 0);
  grid->calls.clear();
  grid->DestroyWnd();
  EXPECT_EQ(grid->calls, std::vector<std::string>{"Release"}) << "the grid view skips OnDestroy";
  EXPECT_EQ(grid->nativeWindow, nullptr);
}

// Destruction has two stages here. DestroyWnd marks the type at once but leaves nativeWindow set
// and calls nothing; the idle pass then calls OnDestroy and Release. The GenWnd must therefore
// stay alive until that pass has run.
TEST_F(BackendWindows, ATopLevelWindowGoesAtTheNextIdle) {
  // Both style values are written as unsigned so that the two pairs have the same type, which the
  // braced list in the loop needs.
  for (auto [name, style] : {std::pair{"Other", 0x1u}, std::pair{"Dialog", 0u}}) {
    SCOPED_TRACE(name);
    Probe top(name);
    ASSERT_EQ(top.Create(handler, nullptr, "Top", style, 0, 0, 0, 0, 100, 80, -1, -1), 0);
    top.calls.clear();
    top.DestroyWnd();
    EXPECT_EQ(top.type, kTypeDestroyed) << "at once";
    EXPECT_NE(top.nativeWindow, nullptr) << "not yet released";
    EXPECT_TRUE(top.calls.empty());
    runIdle();
    EXPECT_EQ(top.calls, (std::vector<std::string>{"OnDestroy", "Release"}));
    // 7 is a marker: if it is still there afterwards, GetSize on a destroyed window left its
    // output arguments alone.
    int width = 7, height = 7;
    EXPECT_EQ(top.GetSize(width, height), 0) << "every marshalled operation answers 0";
    EXPECT_EQ(width, 7);
    EXPECT_EQ(top.Enable(true), 0);
    EXPECT_EQ(top.setWindowText("x"), 0);
  }
}

TEST_F(BackendWindows, DestroyingTheParentReleasesTheChildrenToo) {
  // The child is on the heap because its Release deletes it. After the idle pass this pointer
  // dangles, so the test only looks at top.
  auto* child = new Probe("Other");
  child->deleteOnRelease = true;
  Probe top("Other");
  ASSERT_EQ(top.Create(handler, nullptr, "", 0x1, 0, 0, 0, 0, 100, 80, -1, -1), 0);
  ASSERT_EQ(child->Create(handler, &top, "", 0x8, 0, 0, 0, 0, 10, 10, -1, -1), 0);
  top.DestroyWnd();
  runIdle();
  EXPECT_EQ(top.nativeWindow, nullptr);  // the child was deleted by its Release (leak checkers see it)
}

TEST_F(BackendWindows, TheApplicationWindowIsTheLastFrameMadeWithItsBit) {
  auto* app = dynamic_cast<DLLApp*>(handler);
  ASSERT_NE(app, nullptr);
  // The handler is not made by this test, so its application window is remembered here and put
  // back below. Otherwise it would keep pointing at top, a local that is about to end.
  GenWnd* before = app->appMainWindow;
  Probe top("Other");
  ASSERT_EQ(top.Create(handler, nullptr, "", 0x1000001, 0, 0, 0, 0, 100, 80, -1, -1), 0);
  EXPECT_EQ(app->appMainWindow, &top);
  auto child = make("Other", 0x1000008);
  EXPECT_EQ(app->appMainWindow, &top) << "a child window does not become it";
  app->appMainWindow = before;
  child->DestroyWnd();
  top.DestroyWnd();
  runIdle();
}

TEST_F(BackendWindows, MouseCaptureIsCounted) {
  frame.Show(0);
  // The capture checks need a window that is really on screen, so the test pumps events until the
  // frame has appeared.
  pumpUntil([&] { return frame.window()->IsShownOnScreen(); });
  wxWindow* window = frame.window();
  // Two captures give a count of 2 but one native capture. The first release leaves 1 and keeps
  // the mouse, the second reaches 0 and lets it go, and the third finds 0 and changes nothing.
  EXPECT_EQ(frame.CaptureMouse(), -1);
  EXPECT_EQ(wxWindow::GetCapture(), window);
  frame.CaptureMouse();
  EXPECT_EQ(frame.captureCount, 2);
  EXPECT_EQ(wxWindow::GetCapture(), window) << "captured once";
  frame.ReleaseMouse();
  EXPECT_EQ(frame.captureCount, 1);
  EXPECT_EQ(wxWindow::GetCapture(), window);
  frame.ReleaseMouse();
  EXPECT_EQ(frame.captureCount, 0);
  EXPECT_EQ(wxWindow::GetCapture(), nullptr);
  frame.ReleaseMouse();
  EXPECT_EQ(frame.captureCount, 0) << "never below 0";
}

// Keeps a copy of each rectangle it is asked about, then changes the width it was handed. If that
// change reached the caller, its width would read 5 and not 3.
struct InvalidateProbe : Probe {
  std::vector<Rect> asked;
  int OnInvalidate(Rect* rect) override {
    asked.push_back(*rect);
    rect->width = 5;
    return -1;
  }
};

TEST_F(BackendWindows, InvalidateAsksTheWindowOnlyForARectangle) {
  InvalidateProbe probe;
  ASSERT_EQ(probe.Create(handler, &frame, "", 0x8, 0, 0, 0, 0, 50, 50, -1, -1), 0);
  // A null rectangle stands for no particular area, so OnInvalidate is not called.
  EXPECT_EQ(handler->InvalidateRect(&probe, nullptr, 1), 0);
  EXPECT_TRUE(probe.asked.empty());
  Rect rect{1, 2, 3, 4};
  EXPECT_EQ(handler->InvalidateRect(&probe, &rect, 0), 0);
  ASSERT_EQ(probe.asked.size(), 1u);
  EXPECT_EQ(probe.asked[0].height, 4);
  EXPECT_EQ(rect.width, 3) << "the caller's rectangle stays";
  probe.DestroyWnd();
}

}  // namespace
