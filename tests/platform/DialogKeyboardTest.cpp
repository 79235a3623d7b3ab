// Dialogs from classic templates: dialog units through the fixed font, the disabled owner, a person driving
// the modal loop through whenWaiting, the dialog keys, modeless dialogs and the pictures of the controls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// A classic template written field by field.
class ClassicTemplate {
 public:
  // Writes the header in the order the classic format demands: style, extended style, control
  // count, rectangle, then menu, class and caption. The zeros for menu and class mean none and the
  // default. Point size and face name may follow only when DS_SETFONT is set. The count must equal
  // the number of later control() calls.
  ClassicTemplate(DWORD style, short cx, short cy, const std::u16string& caption, uint16_t controls) {
    u32(style), u32(0), u16(controls), u16(0), u16(0), u16(static_cast<uint16_t>(cx)), u16(static_cast<uint16_t>(cy));
    u16(0), u16(0), text(caption);
    if (style & DS_SETFONT) u16(8), text(u"MS Shell Dlg");
  }
  // Each entry must begin on a 4-byte boundary, counted from the start of the template. In
  // messageBoxTemplate the header ends at byte 64 and OK's entry at 94, so two zero bytes move the
  // next entry to 96.
  void control(uint16_t atom, uint16_t id, DWORD style, short x, short y, short cx, short cy,
               const std::u16string& caption) {
    while (bytes.size() % 4) bytes.push_back(0);
    u32(style | WS_CHILD | WS_VISIBLE), u32(0);
    u16(static_cast<uint16_t>(x)), u16(static_cast<uint16_t>(y)), u16(static_cast<uint16_t>(cx)),
        u16(static_cast<uint16_t>(cy)), u16(id);
    // 0xFFFF announces that a class atom follows instead of a class name. The closing zero is the
    // length of the creation data, here none.
    u16(0xFFFF), u16(atom), text(caption), u16(0);
  }
  // Points into the vector, so it is good while the template lives and until another control()
  // makes the vector grow.
  LPCDLGTEMPLATEW get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()); }

 private:
  // Stores the low byte first, as the format requires. The calls are chained with commas, which
  // run from left to right, so fields land in the order written.
  int u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return 0;
  }
  int u32(uint32_t v) { return u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); }
  // Writes the terminator as well; an empty text is a single zero word.
  int text(const std::u16string& t) {
    for (char16_t c : t) u16(c);
    return u16(0);
  }
  std::vector<uint8_t> bytes;
};

// The message box's layout: OK (1), the "don't show" box (4284), the icon (4283), the text (4282).
ClassicTemplate messageBoxTemplate() {
  ClassicTemplate t(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 200, 100, u"Sample", 4);
  t.control(0x80, 1, BS_DEFPUSHBUTTON | WS_TABSTOP, 140, 80, 50, 14, u"OK");
  t.control(0x80, 4284, BS_AUTOCHECKBOX | WS_TABSTOP, 10, 80, 100, 10, u"Remember");
  t.control(0x82, 4283, SS_ICON, 10, 10, 21, 20, u"");
  t.control(0x82, 4282, SS_LEFT, 40, 10, 150, 60, u"Text of the message");
  return t;
}

struct Seen {
  LPARAM param = 0;
  std::vector<int> commands;
};
// Written by recordProc, which has no access to the test object, and reset by SetUp before each
// test.
Seen seen;

INT_PTR CALLBACK recordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    seen.param = lParam;
    // The callbacks given to whenWaiting have no handle to the dialog; they find it through
    // GetFocus().
    SetFocus(dialog);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    seen.commands.push_back(LOWORD(wParam));
    // OK and Cancel end the dialog with their own id as the result. Other commands are logged and
    // leave it open.
    if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

LRESULT CALLBACK ownerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class DialogKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW known;
    if (!GetClassInfoExW(nullptr, u"KyxDialogOwner", &known)) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = ownerProc;
      c.lpszClassName = u"KyxDialogOwner";
      RegisterClassExW(&c);
    }
    owner = CreateWindowExW(0, u"KyxDialogOwner", u"o", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                            nullptr, nullptr);
    seen = Seen{};
    // Drops a responder set earlier, so that these dialogs are driven by the whenWaiting callbacks
    // alone.
    Win32Test::setDialogResponder(nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner);
    // Keys are shared input state; one still held down would carry over into the next test.
    Win32Test::releaseAllKeys();
  }
  HWND owner = nullptr;
};

TEST_F(DialogKeyboardTest, ControlsSitAtTheirConvertedRectanglesAndAClickOnOkEndsWithTheOwnerEnabled) {
  ClassicTemplate t = messageBoxTemplate();
  bool ownerDisabled = false;
  std::vector<RECT> placed;
  // Registered before the dialog opens, because DialogBoxIndirectParamW does not return until the
  // dialog ends. The callback runs inside that call, so the locals it captures are still alive.
  Win32Test::whenWaiting([&] {
    HWND dialog = GetFocus();  // the procedure gave the dialog the focus
    // Has to be looked at from inside the loop: the owner is enabled again by the time the call
    // returns.
    ownerDisabled = !IsWindowEnabled(owner);
    for (int id : {1, 4284, 4283, 4282}) {
      HWND control = GetDlgItem(dialog, id);
      RECT r{};
      GetWindowRect(control, &r);
      // Treats the rectangle as two points, left-top and right-bottom, and turns screen
      // coordinates into the dialog's own.
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
      placed.push_back(r);
    }
    // Press and release together make the click. The point (5, 5) lies well inside the button's 87
    // by 22 pixels.
    Win32Test::injectMouseAt(GetDlgItem(dialog, IDOK), WM_LBUTTONDOWN, POINT{5, 5});
    Win32Test::injectMouseAt(GetDlgItem(dialog, IDOK), WM_LBUTTONUP, POINT{5, 5});
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), owner, recordProc, 4321), IDOK);
  EXPECT_EQ(seen.param, 4321);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(seen.commands, (std::vector<int>{IDOK}));
  // Dialog units through the base units 7 x 13: x * 7 / 4 and y * 13 / 8, e.g. OK's (140, 80, 190, 94).
  const RECT expected[4] = {{245, 130, 332, 152}, {17, 130, 192, 146}, {17, 16, 53, 48}, {70, 16, 332, 113}};
  ASSERT_EQ(placed.size(), 4u);
  // Position and size are converted separately, each cut to whole pixels. The icon shows it: x 10
  // gives 17 and width 21 gives 36, so its right edge is 53, whereas converting 31 directly would
  // give 54.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(placed[i].left, expected[i].left) << i;
    EXPECT_EQ(placed[i].top, expected[i].top) << i;
    EXPECT_EQ(placed[i].right, expected[i].right) << i;
    EXPECT_EQ(placed[i].bottom, expected[i].bottom) << i;
  }
}

TEST_F(DialogKeyboardTest, EscSendsCancelAndEnterPressesTheDefaultButton) {
  ClassicTemplate t = messageBoxTemplate();
  // The template has no control with the id IDCANCEL, so the command can come only from the
  // handling of the Esc key.
  Win32Test::whenWaiting([] { Win32Test::typeKeys(u"\x1b"); });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), owner, recordProc, 0), IDCANCEL);
  EXPECT_EQ(seen.commands, (std::vector<int>{IDCANCEL}));

  // With 4284 as the default, Enter "presses" the box (which does not end the dialog); then OK by its id.
  seen.commands.clear();
  // The two callbacks serve successive waits in the order given. The first Enter sends 4284, which
  // recordProc only logs, so the loop waits again and the second callback makes OK the default and
  // ends it.
  Win32Test::whenWaiting([] {
    HWND dialog = GetFocus();
    SendMessageW(dialog, DM_SETDEFID, 4284, 0);
    Win32Test::typeKeys(u"\r");
  });
  Win32Test::whenWaiting([] {
    HWND dialog = GetFocus();
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
    Win32Test::typeKeys(u"\r");
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), owner, recordProc, 0), IDOK);
  EXPECT_EQ(seen.commands, (std::vector<int>{4284, IDOK}));
}

TEST_F(DialogKeyboardTest, TabMovesAlongTheTabStopsOfAModelessDialog) {
  ClassicTemplate t = messageBoxTemplate();
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.get(), owner, recordProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetFocus(), dialog);
  // Built by hand and passed straight to IsDialogMessageW, so no message queue is involved. The
  // same message serves for each step.
  MSG tab{dialog, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(dialog, &tab));
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1));
  EXPECT_TRUE(IsDialogMessageW(dialog, &tab));
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 4284));
  EXPECT_TRUE(IsDialogMessageW(dialog, &tab));
  // The icon and the text lack WS_TABSTOP, so after the check box the focus wraps to OK.
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1)) << "round again";
  // A message for the owner is not the dialog's to handle, so it is left to the caller.
  MSG other{owner, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_FALSE(IsDialogMessageW(dialog, &other));
  // With base units of 7 by 13, 4 and 8 across become 7 and 14, and 8 and 16 down become 13 and
  // 26.
  RECT units{4, 8, 8, 16};
  ASSERT_TRUE(MapDialogRect(dialog, &units));
  EXPECT_EQ(units.left, 7);
  EXPECT_EQ(units.top, 13);
  EXPECT_EQ(units.right, 14);
  EXPECT_EQ(units.bottom, 26);
  DestroyWindow(dialog);
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(DialogKeyboardTest, APictureOfADialogShowsItsCaptionControlsMarksAndIcon) {
  ClassicTemplate t(WS_POPUP | WS_CAPTION | DS_SETFONT, 200, 100, u"Sample", 5);
  t.control(0x80, 1, BS_DEFPUSHBUTTON, 140, 80, 50, 14, u"OK");
  t.control(0x80, 2, BS_AUTOCHECKBOX, 10, 80, 100, 10, u"Remember");
  t.control(0x82, 3, SS_ICON, 10, 10, 21, 20, u"");
  t.control(0x82, 4, SS_LEFT, 40, 10, 100, 10, u"Static");
  t.control(0x81, 5, 0, 40, 30, 60, 12, u"abc");
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.get(), owner, recordProc, 0);
  ASSERT_NE(dialog, nullptr);
  // Added after the template was built, so it is not in the template's count of five, and its
  // rectangle is in pixels rather than dialog units.
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 70, 110, 100, 10, dialog,
                             reinterpret_cast<HMENU>(6), nullptr, nullptr);
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  SendMessageW(bar, PBM_SETPOS, 25, 0);
  CheckDlgButton(dialog, 2, BST_CHECKED);
  SendDlgItemMessageW(dialog, 3, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_EXCLAMATION)), 0);
  ShowWindow(dialog, SW_SHOW);
  // The checks below count picture coordinates from the outer corner of the window, frame and
  // caption included.
  Win32Test::Picture picture = Win32Test::captureWindow(dialog, true);
  ASSERT_TRUE(Win32Test::writePng(picture, ::testing::TempDir() + "kyx_dialog.png"));

  // Counts the pixels of exactly one colour in a rectangle given in a control's client
  // coordinates. The corner goes to screen coordinates and then, less the dialog's outer corner,
  // to picture coordinates.
  auto inkIn = [&](HWND window, RECT local, COLORREF ink) {
    RECT outer;
    GetWindowRect(dialog, &outer);
    POINT origin{local.left, local.top};
    if (window) ClientToScreen(window, &origin);
    int count = 0;
    for (LONG y = 0; y < local.bottom - local.top; ++y)
      for (LONG x = 0; x < local.right - local.left; ++x)
        if (picture.at(origin.x - outer.left + x, origin.y - outer.top + y) == ink) ++count;
    return count;
  };
  // The caption bar: 3-pixel frame, then 20 pixels of caption with black glyphs.
  RECT outer;
  GetWindowRect(dialog, &outer);
  int captionInk = 0;
  for (int y = 3; y < 23; ++y)
    for (int x = 3; x < 60; ++x) captionInk += picture.at(x, y) == RGB(0, 0, 0);
  EXPECT_GT(captionInk, 0);
  // Five pixels from the right edge lies clear of the short caption text, so the bare caption
  // colour shows.
  EXPECT_EQ(picture.at(outer.right - outer.left - 5, 10), GetSysColor(COLOR_ACTIVECAPTION));
  RECT whole{0, 0, 400, 400};
  HWND ok = GetDlgItem(dialog, 1);
  RECT okClient;
  GetClientRect(ok, &okClient);
  // Leaves out three pixels on each side, so that a dark border cannot pass for the caption's
  // glyphs.
  RECT okInside{3, 3, okClient.right - 3, okClient.bottom - 3};
  EXPECT_GT(inkIn(ok, okInside, RGB(0, 0, 0)), 0) << "the caption's glyphs";
  // The mark and the text are looked for in separate columns, 1 to 11 and from 17 on, so neither
  // can stand in for the other.
  EXPECT_GT(inkIn(GetDlgItem(dialog, 2), RECT{1, 1, 12, 12}, RGB(0, 0, 0)), 0) << "the check mark";
  EXPECT_GT(inkIn(GetDlgItem(dialog, 2), RECT{17, 0, 100, 17}, RGB(0, 0, 0)), 0) << "the box's text";
  EXPECT_GT(inkIn(GetDlgItem(dialog, 4), whole, RGB(0, 0, 0)), 0) << "the static text";
  EXPECT_GT(inkIn(GetDlgItem(dialog, 5), whole, RGB(0, 0, 0)), 0) << "the edit box's text";
  EXPECT_GT(inkIn(GetDlgItem(dialog, 3), whole, RGB(250, 210, 40)), 0) << "the icon's yellow";
  // The bar's inner 98 pixels: the first quarter (24) filled, the rest not.
  COLORREF fill = GetSysColor(COLOR_HIGHLIGHT);
  // The bar is 10 high with a border of one pixel, leaving 8 inner rows: 24 filled columns give
  // 192 pixels. A quarter of 98 is 24.5, cut to 24.
  EXPECT_EQ(inkIn(bar, RECT{1, 1, 25, 9}, fill), 24 * 8);
  EXPECT_EQ(inkIn(bar, RECT{25, 1, 99, 9}, fill), 0);
  DestroyWindow(dialog);
}

}  // namespace

namespace {

// Shared with colouringParent. The test creates it before the windows are drawn and deletes it
// after they are destroyed.
HBRUSH redBrush = nullptr;
LRESULT CALLBACK colouringParent(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The control asks its parent before painting. wParam is the device context to set the text
  // colour in, and the returned brush fills the background.
  if (message == WM_CTLCOLORSTATIC) {
    SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 255));
    return reinterpret_cast<LRESULT>(redBrush);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(ControlPictures, AStaticTakesTheBrushAndTextColourItsParentAnswers) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = colouringParent;
  c.lpszClassName = u"KyxColouringParent";
  RegisterClassExW(&c);
  redBrush = CreateSolidBrush(RGB(255, 0, 0));
  HWND parent = CreateWindowExW(0, u"KyxColouringParent", u"p", WS_POPUP | WS_VISIBLE, 0, 0, 100, 40, nullptr,
                                nullptr, nullptr, nullptr);
  HWND label = CreateWindowExW(0, WC_STATICW, u"Hi", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, parent, nullptr,
                               nullptr, nullptr);
  Win32Test::Picture picture = Win32Test::captureWindow(parent, false);
  // Lies inside the 100 by 20 label but to the right of "Hi", which takes two characters of 7
  // pixels, so nothing but background is there.
  EXPECT_EQ(picture.at(90, 10), RGB(255, 0, 0));
  int blue = 0;
  // Scans just the 14 columns the two characters cover, over the label's full height.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 14; ++x) blue += picture.at(x, y) == RGB(0, 0, 255);
  EXPECT_GT(blue, 0) << "the text in the parent's colour";
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(label));
  DeleteObject(redBrush);
}

}  // namespace
