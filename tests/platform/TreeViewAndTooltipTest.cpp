// The tree view as a rollout shows it and a person clicks it, and the tooltip control's tools.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/CommonControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// One notification as the parent received it. action and newParam stay 0 unless the code is
// TVN_SELCHANGED or TVN_ITEMEXPANDED.
struct TreeNote {
  UINT code;
  UINT action;
  LPARAM newParam;
};
// Filled by treeParentProc in order of arrival and shared by the tests, which clear it before the
// step they check.
std::vector<TreeNote> treeNotes;

// Records the tree's notifications and draws the item of lParam 4 in red.
LRESULT CALLBACK treeParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY) {
    // The notification structures begin with an NMHDR, so the code can be read first and then
    // decides which larger type the pointer is cast to.
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr->code == NM_CUSTOMDRAW) {
      auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(lParam);
      // This answer asks the tree for a notification per item. Without it the item stage below
      // would not arrive and the grandchild would not turn red.
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.lItemlParam == 4)
        cd->clrText = RGB(255, 0, 0);
      return CDRF_DODEFAULT;
    }
    // Custom draw has already returned above, so repaints add nothing to treeNotes and the tests
    // can expect exact counts.
    TreeNote note{hdr->code, 0, 0};
    if (hdr->code == TVN_SELCHANGED || hdr->code == TVN_ITEMEXPANDED) {
      auto* nm = reinterpret_cast<NMTREEVIEW*>(lParam);
      note.action = nm->action;
      note.newParam = nm->itemNew.lParam;
    }
    treeNotes.push_back(note);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// What the tree must look like, drawn by hand: white, each row 16 pixels high, its text 2 pixels below the
// row's top and 19 pixels further right per level.
LRESULT CALLBACK treeReferenceProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  struct Row {
    const char16_t* text;
    LONG x, y;
    COLORREF colour;
  };
  // x is 19 times the level and y is 16 times the row, plus 2. Grandchild is in row 2 at level 2,
  // which gives x 38 and y 34.
  const Row rows[] = {{u"Root", 0, 2, GetSysColor(COLOR_WINDOWTEXT)},
                      {u"Child A", 19, 18, GetSysColor(COLOR_WINDOWTEXT)},
                      {u"Grandchild", 38, 34, RGB(255, 0, 0)},
                      {u"Child B", 19, 50, GetSysColor(COLOR_WINDOWTEXT)}};
  for (const Row& r : rows) {
    SetTextColor(dc, r.colour);
    // 2 pixels above the text and 14 for it fill the 16 of a row, so the rectangle ends where the
    // next row begins.
    RECT at{r.x, r.y, client.right, r.y + 14};
    DrawTextW(dc, r.text, -1, &at, DT_LEFT | DT_SINGLELINE);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

// A class stays registered after a test ends and more than one test asks for the same name, so one
// that is already known is left alone.
void registerTreeTestClass(LPCWSTR name, WNDPROC proc) {
  WNDCLASSEXW known;
  if (GetClassInfoExW(nullptr, name, &known)) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = proc;
  c.lpszClassName = name;
  RegisterClassExW(&c);
}

// TVI_LAST puts the item behind its existing siblings, so the order of calls is the order shown.
// data comes back as lParam in notifications and custom draw, which is how an item is recognised
// there.
HTREEITEM insertTreeItem(HWND tree, HTREEITEM parent, const char16_t* text, LPARAM data) {
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM;
  ins.item.pszText = const_cast<LPWSTR>(text);
  ins.item.lParam = data;
  return TreeView_InsertItem(tree, &ins);
}

// Injected mouse messages are handled when the queue is pumped, so the tests call this before they
// look at the selection or at treeNotes.
void pumpTreeMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST(TreeView, ShowsItsExpandedItemsInOrderAndAClickOnARowSelectsItAndTellsTheParent) {
  registerTreeTestClass(u"KyxTreeParent", treeParentProc);
  registerTreeTestClass(u"KyxTreeReference", treeReferenceProc);
  treeNotes.clear();
  HWND parent = CreateWindowExW(0, u"KyxTreeParent", u"p", WS_POPUP | WS_VISIBLE, 100, 100, 160, 100, nullptr,
                                nullptr, nullptr, nullptr);
  HWND tree = CreateWindowExW(0, WC_TREEVIEW, u"", WS_CHILD | WS_VISIBLE | TVS_HASLINES, 0, 0, 120, 80,
                              parent, reinterpret_cast<HMENU>(1201), nullptr, nullptr);
  ASSERT_NE(tree, nullptr);
  HTREEITEM root = insertTreeItem(tree, TVI_ROOT, u"Root", 1);
  HTREEITEM a = insertTreeItem(tree, root, u"Child A", 2);
  HTREEITEM b = insertTreeItem(tree, root, u"Child B", 3);
  // Inserted last but shown third, because it hangs under Child A.
  HTREEITEM grand = insertTreeItem(tree, a, u"Grandchild", 4);
  ASSERT_TRUE(root && a && b && grand);
  EXPECT_EQ(TreeView_GetCount(tree), 4u);
  // Both levels have to be open for all four rows to show.
  EXPECT_TRUE(TreeView_Expand(tree, root, TVE_EXPAND));
  EXPECT_TRUE(TreeView_Expand(tree, a, TVE_EXPAND));
  EXPECT_EQ(TreeView_GetChild(tree, root), a);
  EXPECT_EQ(TreeView_GetNextSibling(tree, a), b);
  EXPECT_EQ(TreeView_GetNextItem(tree, grand, TVGN_PARENT), a);
  // The step goes up a level: the row under the grandchild is its parent's next sibling.
  EXPECT_EQ(TreeView_GetNextItem(tree, grand, TVGN_NEXTVISIBLE), b);

  // As large as the tree, 120 by 80, so the two pixel arrays can be compared as a whole.
  HWND reference = CreateWindowExW(0, u"KyxTreeReference", u"r", WS_POPUP | WS_VISIBLE, 300, 100, 120, 80,
                                   nullptr, nullptr, nullptr, nullptr);
  Win32Test::Picture shown = Win32Test::captureWindow(tree, false);
  Win32Test::Picture wanted = Win32Test::captureWindow(reference, false);
  ASSERT_EQ(shown.width, 120);
  ASSERT_EQ(shown.height, 80);
  EXPECT_EQ(shown.pixels, wanted.pixels);
  // Text is there: the grandchild's red in its row only, black in the other rows.
  int red = 0, black = 0;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      // Each comparison adds 1 or 0. The grandchild's row 2 covers y 32 to 47, and red outside
      // that band is not counted.
      red += shown.at(x, y) == RGB(255, 0, 0) && y >= 32 && y < 48;
      black += shown.at(x, y) == GetSysColor(COLOR_WINDOWTEXT);
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(black, 60);

  // Child B is the fourth visible row: y 48 to 63.
  TVHITTESTINFO hit{};
  // x 30 lies right of the 19 pixels by which level 1 is indented, so the point is on the label.
  hit.pt = POINT{30, 55};
  EXPECT_EQ(TreeView_HitTest(tree, &hit), b);
  EXPECT_EQ(hit.flags, UINT(TVHT_ONITEMLABEL));
  // Four rows end at y 64, so 70 is still inside the 80-pixel window but under the last row.
  hit.pt = POINT{30, 70};
  EXPECT_EQ(TreeView_HitTest(tree, &hit), nullptr);
  EXPECT_EQ(hit.flags, UINT(TVHT_BELOW));

  ASSERT_TRUE(Win32Test::injectMouseAt(tree, WM_LBUTTONDOWN, POINT{30, 55}));
  Win32Test::injectMouseAt(tree, WM_LBUTTONUP, POINT{30, 55});
  pumpTreeMessages();
  EXPECT_EQ(TreeView_GetSelection(tree), b);
  ASSERT_FALSE(treeNotes.empty());
  EXPECT_EQ(treeNotes.front().code, UINT(TVN_SELCHANGED));
  EXPECT_EQ(treeNotes.front().action, UINT(TVC_BYMOUSE));
  EXPECT_EQ(treeNotes.front().newParam, 3);
  Win32Test::Picture selected = Win32Test::captureWindow(tree, false);
  // The highlight spans the row and not just the text, so it is looked for near the right edge. y
  // 49 is in Child B's row and y 33 in the row above, which must keep the plain background.
  EXPECT_EQ(selected.at(110, 49), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(selected.at(110, 33), GetSysColor(COLOR_WINDOW));

  // A right click on Root is reported to the parent but leaves the selection on Child B.
  treeNotes.clear();
  Win32Test::injectMouseAt(tree, WM_RBUTTONDOWN, POINT{5, 5});
  Win32Test::injectMouseAt(tree, WM_RBUTTONUP, POINT{5, 5});
  pumpTreeMessages();
  ASSERT_EQ(treeNotes.size(), 1u);
  EXPECT_EQ(treeNotes[0].code, UINT(NM_RCLICK));
  EXPECT_EQ(TreeView_GetSelection(tree), b);

  // Reading and changing an item; a deleted item's handle answers false.
  WCHAR text[32];
  TVITEMW item{};
  item.mask = TVIF_TEXT | TVIF_PARAM;
  item.hItem = a;
  item.pszText = text;
  item.cchTextMax = 32;
  ASSERT_TRUE(TreeView_GetItem(tree, &item));
  EXPECT_EQ(std::u16string(text), u"Child A");
  EXPECT_EQ(item.lParam, 2);
  item.pszText = const_cast<LPWSTR>(u"Renamed");
  item.lParam = 20;
  EXPECT_TRUE(TreeView_SetItem(tree, &item));
  // Takes the grandchild along: both handles are refused from here on, and the count falls from 4
  // to 2.
  EXPECT_TRUE(TreeView_DeleteItem(tree, a));
  EXPECT_FALSE(TreeView_GetItem(tree, &item));
  item.hItem = grand;
  EXPECT_FALSE(TreeView_GetItem(tree, &item));
  EXPECT_FALSE(TreeView_DeleteItem(tree, a));
  EXPECT_FALSE(TreeView_Expand(tree, grand, TVE_EXPAND));
  EXPECT_FALSE(TreeView_SelectItem(tree, a));
  EXPECT_EQ(TreeView_GetChild(tree, root), b);
  EXPECT_EQ(TreeView_GetCount(tree), 2u);

  DestroyWindow(reference);
  DestroyWindow(parent);
}

TEST(TreeView, PaintsItsOwnBackgroundAndOpensAnItemOnADoubleClick) {
  registerTreeTestClass(u"KyxTreeParent", treeParentProc);
  HWND parent = CreateWindowExW(0, u"KyxTreeParent", u"p", WS_POPUP | WS_VISIBLE, 100, 100, 160, 100, nullptr,
                                nullptr, nullptr, nullptr);
  HWND tree = CreateWindowExW(0, WC_TREEVIEW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 120, 80, parent, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(tree, nullptr);
  // The call returns the colour it replaces; CLR_NONE says that none had been set.
  EXPECT_EQ(TreeView_SetBkColor(tree, RGB(45, 45, 45)), COLORREF(CLR_NONE));
  // Root starts closed, so Child has no row: Root covers y 0 to 15 and Leaf y 16 to 31.
  HTREEITEM root = insertTreeItem(tree, TVI_ROOT, u"Root", 1);
  insertTreeItem(tree, root, u"Child", 2);
  HTREEITEM leaf = insertTreeItem(tree, TVI_ROOT, u"Leaf", 3);
  (void)leaf;
  // Below the two rows, and right of a row's text: the background.
  Win32Test::Picture closed = Win32Test::captureWindow(tree, false);
  EXPECT_EQ(closed.at(60, 70), RGB(45, 45, 45));
  EXPECT_EQ(closed.at(110, 8), RGB(45, 45, 45));

  treeNotes.clear();
  // A double click toggles: this one opens Root, whose lParam is 1, and the next one closes it.
  Win32Test::injectMouseAt(tree, WM_LBUTTONDBLCLK, POINT{5, 5});
  pumpTreeMessages();
  ASSERT_EQ(treeNotes.size(), 1u);
  EXPECT_EQ(treeNotes[0].code, UINT(TVN_ITEMEXPANDED));
  EXPECT_EQ(treeNotes[0].action, UINT(TVE_EXPAND));
  EXPECT_EQ(treeNotes[0].newParam, 1);
  Win32Test::injectMouseAt(tree, WM_LBUTTONDBLCLK, POINT{5, 5});
  pumpTreeMessages();
  ASSERT_EQ(treeNotes.size(), 2u);
  EXPECT_EQ(treeNotes[1].action, UINT(TVE_COLLAPSE));
  // A leaf has nothing to open: no notification.
  Win32Test::injectMouseAt(tree, WM_LBUTTONDBLCLK, POINT{5, 21});
  pumpTreeMessages();
  EXPECT_EQ(treeNotes.size(), 2u);
  // Emptied and filled again, as a view that shows another tree is: it keeps its background.
  EXPECT_TRUE(TreeView_DeleteItem(tree, TVI_ROOT));
  insertTreeItem(tree, TVI_ROOT, u"Again", 4);
  Win32Test::Picture refilled = Win32Test::captureWindow(tree, false);
  EXPECT_EQ(refilled.at(60, 70), RGB(45, 45, 45));
  DestroyWindow(parent);
}

TEST(Tooltips, KeepTheirToolsAndTexts) {
  HWND owner =
      CreateWindowExW(0, u"STATIC", u"o", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND tip =
      CreateWindowExW(0, TOOLTIPS_CLASS, nullptr, WS_POPUP, 0, 0, 0, 0, owner, nullptr, nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // TTF_IDISHWND says that uId holds a window handle, here the owner itself, and TTF_SUBCLASS lets
  // the tooltip watch that window's mouse messages.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = owner;
  ti.uId = reinterpret_cast<UINT_PTR>(owner);
  ti.lpszText = const_cast<LPWSTR>(u"Pick the simulator");
  EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
  // Refused, because hwnd and uId are those of the tool just added. That pair identifies a tool,
  // not its text.
  EXPECT_FALSE(SendMessageW(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
  ti.lpszText = const_cast<LPWSTR>(u"Fire 01");
  // Finds the tool by the same pair and replaces its text, so the list still has one entry.
  SendMessageW(tip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&ti));
  auto tools = Win32Test::tooltipTools(tip);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].text, u"Fire 01");
  EXPECT_EQ(tools[0].hwnd, owner);
  EXPECT_EQ(tools[0].flags, UINT(TTF_IDISHWND | TTF_SUBCLASS));
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  SendMessageW(tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_TRUE(Win32Test::tooltipTools(tip).empty());
  DestroyWindow(tip);
  DestroyWindow(owner);
}

}  // namespace
