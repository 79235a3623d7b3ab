// The standard controls as child windows of a dialog, what a scripted person does with them, and the
// fixed-metric font that measures their text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/ScriptedUser.h"
#include "platform/win32/Windows.h"

namespace {

// One WM_COMMAND as the parent received it: the control's id, its notification code and its
// window.
struct Command {
  WORD id, code;
  HWND from;
};
// Lives outside the fixture because the window procedure is a plain callback without access to the
// test object. dialogProc appends and the tests compare order and count.
std::vector<Command> commands;

LRESULT CALLBACK dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A control's notification packs its id in the low word of wParam and the code in the high word;
  // lParam carries the control's window.
  if (msg == WM_COMMAND) commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

struct DialogControls : ::testing::Test {
  HWND dialog = nullptr;
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dialogProc;
    wc.lpszClassName = u"KyxTestDialog";
    WNDCLASSEXW known;
    // The class outlives the window of one test, so it is registered by the first test and found
    // by the later ones.
    if (!GetClassInfoExW(nullptr, wc.lpszClassName, &known)) RegisterClassExW(&wc);
    dialog = CreateWindowExW(0, wc.lpszClassName, u"dialog", 0, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                             nullptr);
    // Done after the window is created, so a test starts with an empty log whatever creation sent.
    commands.clear();
  }
  // Takes the controls down with the dialog. A test that destroys the dialog itself must put
  // another window in its place.
  void TearDown() override { DestroyWindow(dialog); }
  // Makes a visible child of the dialog. For a child window the menu parameter carries the control
  // id, which is what GetDlgItem and WM_COMMAND use later.
  HWND make(LPCWSTR cls, int id, DWORD style = 0, LPCWSTR text = u"") {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
};

std::u16string itemText(HWND box, UINT getText, int i) {
  // The message passes no buffer length, so an item's text must stay within 63 characters. Zeroed,
  // so that the result is empty if nothing is written.
  WCHAR buffer[64] = {};
  SendMessageW(box, getText, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

TEST_F(DialogControls, ComboBoxKeepsItsItemsAndSelection) {
  HWND combo = make(WC_COMBOBOXW, 1001, CBS_DROPDOWNLIST);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(GetDlgItem(dialog, 1001), combo);
  WNDCLASSEXW info;
  EXPECT_TRUE(GetClassInfoExW(nullptr, u"ComboBox", &info)) << "class names are compared without regard to case";
  EXPECT_EQ(GetDlgCtrlID(combo), 1001);
  for (const char16_t* name : {u"Liquid", u"Splashes", u"Mist"})
    SendDlgItemMessageW(dialog, 1001, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
  // Adding items selects none of them.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(itemText(combo, CB_GETLBTEXT, 2), u"Mist");
  WCHAR shown[32];
  // The text of a drop-down list is its selected item, here item 1.
  GetDlgItemTextW(dialog, 1001, shown, 32);
  EXPECT_EQ(std::u16string(shown), u"Splashes");
  // A start of -1 searches from the first item. "mist" finds "Mist" at index 2, so the whole text
  // must match but its case need not.
  EXPECT_EQ(
      SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"mist")), 2);
  SendMessageW(combo, CB_SETITEMDATA, 2, 77);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 2, 0), 77);
  // Deleting an item before the selection keeps the same item selected.
  SendMessageW(combo, CB_DELETESTRING, 0, 0);
  // "Splashes" was item 1 and has moved to 0 with the deletion of "Liquid". Two items are left, so
  // index 5 below is refused.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
  EXPECT_TRUE(commands.empty()) << "a program's messages notify nobody";
}

TEST_F(DialogControls, SortedBoxesInsertInOrder) {
  HWND combo = make(WC_COMBOBOXW, 1, CBS_DROPDOWNLIST | CBS_SORT);
  HWND list = make(WC_LISTBOXW, 2, LBS_SORT);
  for (const char16_t* name : {u"b", u"C", u"a"}) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  // Case is ignored in the order: by character code "C" would come before "a" and "b".
  const std::u16string sorted[] = {u"a", u"b", u"C"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(itemText(combo, CB_GETLBTEXT, i), sorted[i]);
    EXPECT_EQ(itemText(list, LB_GETTEXT, i), sorted[i]);
  }
}

TEST_F(DialogControls, CheckBoxKeepsItsStateAndAClickTogglesAndTellsTheParent) {
  HWND check = make(WC_BUTTONW, 1200, BS_AUTOCHECKBOX, u"Velocity");
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1200), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_TRUE(CheckDlgButton(dialog, 1200, BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1200), static_cast<UINT>(BST_CHECKED));
  // CheckDlgButton is the program's own change and sends the parent nothing, unlike the click that
  // follows.
  EXPECT_TRUE(commands.empty());
  ASSERT_TRUE(Win32Test::clickButton(check));
  // The box was checked, so the automatic toggle of one click clears it, and the parent hears of
  // it exactly once.
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1200), static_cast<UINT>(BST_UNCHECKED));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].id, 1200);
  EXPECT_EQ(commands[0].code, BN_CLICKED);
  EXPECT_EQ(commands[0].from, check);
  EXPECT_FALSE(CheckDlgButton(dialog, 4242, BST_CHECKED)) << "no such control";
}

TEST_F(DialogControls, ADisabledControlReadsBackDisabledAndIgnoresThePerson) {
  HWND button = make(WC_BUTTONW, 10, BS_PUSHBUTTON, u"Start");
  HWND combo = make(WC_COMBOBOXW, 11, CBS_DROPDOWNLIST);
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
  EXPECT_TRUE(IsWindowEnabled(button));
  // EnableWindow returns whether the window was disabled before the call: FALSE the first time,
  // TRUE when repeated.
  EXPECT_FALSE(EnableWindow(button, FALSE)) << "it was enabled before";
  EXPECT_FALSE(IsWindowEnabled(button));
  EXPECT_TRUE(EnableWindow(button, FALSE)) << "it was disabled before";
  EnableWindow(combo, FALSE);
  // Scripted input reports by its result whether the control took it. A disabled control refuses
  // it and no command reaches the parent.
  EXPECT_FALSE(Win32Test::clickButton(button));
  EXPECT_FALSE(Win32Test::chooseItem(combo, 0));
  EXPECT_TRUE(commands.empty());
  EnableWindow(button, TRUE);
  EXPECT_TRUE(IsWindowEnabled(button));
  EXPECT_TRUE(Win32Test::clickButton(button));
  EXPECT_EQ(commands.size(), 1u);
}

TEST_F(DialogControls, WhatAPersonDoesReachesTheParentWithTheControlsNotification) {
  HWND combo = make(WC_COMBOBOXW, 21, CBS_DROPDOWNLIST);
  // Multiple selection keeps a state per item, so choosing item 0 leaves item 1 selected until it
  // is deselected below.
  HWND list = make(WC_LISTBOXW, 22, LBS_MULTIPLESEL);
  HWND edit = make(WC_EDITW, 23, ES_AUTOHSCROLL);
  HWND readOnly = make(WC_EDITW, 24, ES_READONLY);
  for (const char16_t* name : {u"node 0", u"node 1"}) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  ASSERT_TRUE(Win32Test::chooseItem(combo, 1));
  ASSERT_TRUE(Win32Test::chooseItem(list, 1));
  ASSERT_TRUE(Win32Test::chooseItem(list, 0));
  // The false takes the selection off item 1 again, leaving item 0 as the single one selected; the
  // parent is notified of this too.
  ASSERT_TRUE(Win32Test::chooseItem(list, 1, false));
  ASSERT_TRUE(Win32Test::typeText(edit, u"fire"));
  // The read-only box refuses the typing, and the combo box has items 0 and 1 but no item 2.
  // Neither attempt may add a command.
  EXPECT_FALSE(Win32Test::typeText(readOnly, u"x"));
  EXPECT_FALSE(Win32Test::chooseItem(combo, 2));
  struct Expected {
    WORD id, code;
  };
  // Five accepted actions give five notifications in the order they were done. Typing the four
  // letters of "fire" counts as one change.
  std::vector<Expected> expected{
      {21, CBN_SELCHANGE}, {22, LBN_SELCHANGE}, {22, LBN_SELCHANGE}, {22, LBN_SELCHANGE}, {23, EN_CHANGE}};
  // Must stop the test on a mismatch, because the loop indexes both lists.
  ASSERT_EQ(commands.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(commands[i].id, expected[i].id) << i;
    EXPECT_EQ(commands[i].code, expected[i].code) << i;
  }
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETSEL, 1, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), 1);
  WCHAR text[16];
  EXPECT_EQ(GetDlgItemTextW(dialog, 23, text, 16), 4u);
  EXPECT_EQ(std::u16string(text), u"fire");
  DWORD start = 0, end = 0;
  // Equal ends mean an empty selection, that is a caret, standing behind the four typed
  // characters.
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(end, 4u);
}

TEST_F(DialogControls, TextOfStaticAndEditControlsAndTheShortBuffer) {
  make(WC_STATICW, 1564, SS_LEFT, u"[No Voxel Selected]");
  make(WC_EDITW, 1565);
  EXPECT_TRUE(SetDlgItemTextW(dialog, 1565, u"12 345"));
  WCHAR text[32];
  GetDlgItemTextW(dialog, 1564, text, 32);
  EXPECT_EQ(std::u16string(text), u"[No Voxel Selected]");
  EXPECT_EQ(GetDlgItemTextW(dialog, 1565, text, 4), 3u) << "cut to the buffer, terminator included";
  EXPECT_EQ(std::u16string(text), u"12 ");
  // The cut above affected the copy alone; the control still holds the six characters of "12 345".
  EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dialog, 1565)), 6);
  EXPECT_FALSE(SetDlgItemTextW(dialog, 9999, u"x"));
}

TEST_F(DialogControls, ListBoxKeepsTabStopsExtentAndSingleSelection) {
  HWND list = make(WC_LISTBOXW, 30, LBS_USETABSTOPS);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"a\tb"));
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"c"));
  INT stops[2] = {20, 50};
  // wParam is the number of stops in the array.
  EXPECT_TRUE(SendMessageW(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops)));
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 500, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), 500);
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
  // The tab counts as one character, so "a\tb" is 3 long.
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 0, 0), 3);
  // LB_SETSEL is for boxes with multiple selection; this one uses LB_SETCURSEL.
  EXPECT_EQ(SendMessageW(list, LB_SETSEL, TRUE, 0), LB_ERR) << "single selection";
  EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 5, 0), LB_ERR);
}

TEST_F(DialogControls, ProgressBarKeepsRangeAndPositionWithinIt) {
  HWND bar = make(PROGRESS_CLASSW, 40);
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  // PBM_SETPOS returns the position before the change, so the first call gives 0.
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 40, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 40);
  SendMessageW(bar, PBM_SETPOS, 250, 0);
  // 250 lies beyond the upper limit and is held at 100.
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 100);
  // PBM_SETRANGE packs both limits into 16-bit halves of lParam; this form passes them separately.
  // The position stays at 100, so the step of 5 below ends at 105.
  SendMessageW(bar, PBM_SETRANGE32, 0, 65535);
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 65535);
  SendMessageW(bar, PBM_DELTAPOS, 5, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 105);
}

TEST_F(DialogControls, DestroyingTheDialogDestroysItsControls) {
  HWND edit = make(WC_EDITW, 50);
  DestroyWindow(dialog);
  EXPECT_FALSE(IsWindow(edit));
  // Gives TearDown a live window to destroy. The class is still registered from SetUp.
  dialog = CreateWindowExW(0, u"KyxTestDialog", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

TEST(FixedMetricFont, TabbedTextFollowsTheTabStops) {
  HDC dc = GetDC(nullptr);  // the GUI font: 7 wide, 13 high
  INT one[1] = {40};
  // In "abc\td\te" the first text already reaches 21, so the stop at 20 is skipped and the tab
  // goes to 50. The second tab starts at 57 with no stop left and moves on by one character width.
  INT two[2] = {20, 50};
  struct Case {
    const char16_t* text;
    int count;
    const INT* stops;
    LONG width;
  } cases[] = {
      {u"a\tb", 0, nullptr, 63},    // every 8 widths: 7 -> 56, + 7
      {u"ab\tc", 1, one, 47},       // every 40 pixels: 14 -> 40, + 7
      {u"abc\td\te", 2, two, 71},   // 21 -> 50, + 7 = 57, past the last stop + 7 = 64, + 7
      {u"abc", 2, two, 21},         // no tab
      {u"abcdefgh\t", 1, one, 80},  // 56 -> 80
  };
  for (const Case& c : cases) {
    // A length of -1 means the text ends at its terminator. The result holds the width in its low
    // word and the height in its high word.
    DWORD extent = GetTabbedTextExtentW(dc, c.text, -1, c.count, c.stops);
    EXPECT_EQ(LOWORD(extent), c.width) << c.width;
    EXPECT_EQ(HIWORD(extent), 13);
  }
  ReleaseDC(nullptr, dc);
}

TEST(FixedMetricFont, ExtentsFollowTheSelectedFontAndTheWindowsFont) {
  // A height of -11 gives characters 6 wide and 11 high in this font model, against 7 by 13 for
  // the default: "abc" goes from 21 to 18 pixels.
  HFONT small = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, u"Verdana");
  HDC dc = GetDC(nullptr);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"abc", 3, &size));
  EXPECT_EQ(size.cx, 21);
  EXPECT_EQ(size.cy, 13);
  HGDIOBJ old = SelectObject(dc, small);
  // SelectObject returns what was selected before, which shows that a fresh device context starts
  // with the GUI font.
  EXPECT_EQ(old, GetStockObject(DEFAULT_GUI_FONT));
  GetTextExtentPoint32W(dc, u"abc", 3, &size);
  EXPECT_EQ(size.cx, 18);
  EXPECT_EQ(size.cy, 11);
  ReleaseDC(nullptr, dc);
  EXPECT_FALSE(GetTextExtentPoint32W(dc, u"abc", 3, &size)) << "released";

  WNDCLASSEXW known;
  ASSERT_TRUE(GetClassInfoExW(nullptr, WC_LISTBOXW, &known));
  HWND list = CreateWindowExW(0, WC_LISTBOXW, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(small), FALSE);
  // Obtained after WM_SETFONT, so it carries the window's font: two characters of 6 make 12.
  HDC listDc = GetDC(list);
  GetTextExtentPoint32W(listDc, u"ab", 2, &size);
  EXPECT_EQ(size.cx, 12);
  ReleaseDC(list, listDc);
  DestroyWindow(list);
  // Deleted last, once the list box that uses it and its device context are gone.
  DeleteObject(small);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
}

}  // namespace
