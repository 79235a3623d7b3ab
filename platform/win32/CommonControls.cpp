// The tree view and tooltip controls; see CommonControls.h.
#include "platform/win32/CommonControls.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/win32/Gdi.h"

namespace {

// Implements the window procedures of a tree view and a tooltip and registers their window classes
// during static initialisation. Tree windows keep their data in one shared map, which treeMessage
// fills and reads, and items refer to each other by integer handles instead of pointers. Painting
// and hit-testing both start from the rows that treeVisible lists, so what is drawn and what a
// press finds agree. One mutex guards the trees of all windows, another the tooltips. The tree
// code releases its mutex before it notifies the parent, because a handler may send messages
// straight back to the control.
constexpr int kTreeRowHeight = 16;
constexpr int kTreeIndent = 19;

// The links run both ways: parent here and an entry in the parent's children, or in Tree::roots
// for a top-level item. Insertion and deletion must change both sides together.
struct TreeItem {
  ULONG_PTR parent = 0;  // 0: a top-level item
  std::vector<ULONG_PTR> children;
  std::u16string text;
  LPARAM lParam = 0;
  UINT state = 0;
  // The count the caller claims, kept apart from children, so an item can present itself as a
  // parent before any child is inserted.
  int cChildren = 0;
};

struct Tree {
  std::map<ULONG_PTR, TreeItem> items;
  std::vector<ULONG_PTR> roots;
  // Kept in step with the TVIS_SELECTED bit of the item it names; treeSelect changes both. 0 means
  // no selection.
  ULONG_PTR selected = 0;
  // TVM_SETBKCOLOR's colour; CLR_NONE: the system's window colour.
  COLORREF background = CLR_NONE;
};

// The handle counter is shared by all tree windows, so a handle from one tree does not name an
// item in another. It starts at 1 because 0 stands for no item.
struct TreeViews {
  std::mutex lock;
  std::map<HWND, Tree> byWindow;
  // Handles are never reused, so a deleted item's handle finds nothing.
  ULONG_PTR nextHandle = 1;
};

// Created on first use and never destroyed, so the map and its mutex stay usable while other
// static objects are being built or torn down.
TreeViews& treeViews() {
  static auto* t = new TreeViews;
  return *t;
}

ULONG_PTR treeKey(HTREEITEM h) {
  return reinterpret_cast<ULONG_PTR>(h);
}

HTREEITEM treeHandle(ULONG_PTR k) {
  return reinterpret_cast<HTREEITEM>(k);
}

// A non-zero parent must already exist, since operator[] would otherwise add an empty item under
// that handle. The reference stays good while other items are added, because std::map does not
// move its elements.
std::vector<ULONG_PTR>& treeSiblings(Tree& t, ULONG_PTR parent) {
  return parent ? t.items[parent].children : t.roots;
}

// The items shown, top to bottom, with their levels: the top-level items and the children of expanded items.
void treeVisible(Tree& t, const std::vector<ULONG_PTR>& level, int depth,
                 std::vector<std::pair<ULONG_PTR, int>>& out) {
  // Depth-first, parent before children, which gives the order of the rows on screen. With A
  // expanded over B and followed by C, the result is (A,0), (B,1), (C,0). Children of a collapsed
  // item are skipped even if they are expanded themselves.
  for (ULONG_PTR k : level) {
    out.push_back({k, depth});
    const TreeItem& item = t.items[k];
    if (item.state & TVIS_EXPANDED) treeVisible(t, item.children, depth + 1, out);
  }
}

// Removes the item and its whole subtree, but leaves the handle in its parent's list; the caller
// unlinks it there first. A selection inside the subtree is cleared without a notification. The
// caller holds the lock.
void treeErase(Tree& t, ULONG_PTR k) {
  auto found = t.items.find(k);
  if (found == t.items.end()) return;
  std::vector<ULONG_PTR> children = found->second.children;
  for (ULONG_PTR c : children) treeErase(t, c);
  if (t.selected == k) t.selected = 0;
  t.items.erase(k);
}

// Writes the fields that the mask asks for, and the handle regardless of it. The caller holds the
// lock.
void treeFillItem(const TreeItem& item, ULONG_PTR k, TVITEMW& out) {
  out.hItem = treeHandle(k);
  if (out.mask & TVIF_TEXT) {
    if (out.pszText && out.cchTextMax > 0) {
      // One place is kept for the terminator: with cchTextMax 4, "Hello" comes back as "Hel".
      const size_t n = std::min(item.text.size(), static_cast<size_t>(out.cchTextMax) - 1);
      item.text.copy(out.pszText, n);
      out.pszText[n] = 0;
    }
  }
  if (out.mask & TVIF_PARAM) out.lParam = item.lParam;
  // A stateMask of 0 returns the whole state. The notifications rely on this, as they leave
  // stateMask zeroed.
  if (out.mask & TVIF_STATE) out.state = item.state & (out.stateMask ? out.stateMask : ~0u);
  if (out.mask & TVIF_CHILDREN) out.cChildren = item.cChildren || !item.children.empty() ? 1 : 0;
}

void treeTakeItem(TreeItem& item, const TVITEMW& in) {
  // LPSTR_TEXTCALLBACKW is a marker value and not a readable string, so it must be ruled out
  // before the copy. The item then keeps the text it had.
  if ((in.mask & TVIF_TEXT) && in.pszText && in.pszText != LPSTR_TEXTCALLBACKW) item.text = in.pszText;
  if (in.mask & TVIF_PARAM) item.lParam = in.lParam;
  if (in.mask & TVIF_STATE) {
    // The selected bit is taken out of the mask so that inserting or changing an item can't make
    // it disagree with Tree::selected. For example, state 0x20 with stateMask 0x12 and new state
    // 0x12 changes just bit 0x10 and gives 0x30.
    const UINT mask = in.stateMask & ~UINT(TVIS_SELECTED);
    item.state = (item.state & ~mask) | (in.state & mask);
  }
  if (in.mask & TVIF_CHILDREN) item.cChildren = in.cChildren;
}

// Must be called without the tree lock: the parent handles the message before SendMessageW returns
// and may query or change the tree meanwhile. The header has to be the first member of the larger
// structure, because the parent casts the pointer back. Without a parent the answer is 0, which
// painting takes as a request for default drawing.
LRESULT treeNotify(HWND hwnd, NMHDR* header) {
  HWND parent = GetParent(hwnd);
  if (!parent) return 0;
  header->hwndFrom = hwnd;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  return SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// Selects the item (0: none) and, when the selection changed, tells the parent.
void treeSelect(HWND hwnd, ULONG_PTR k, UINT action) {
  // Filled under the lock and sent after it, so the parent gets a consistent picture of the old
  // and new item. A side without an item stays zeroed.
  NMTREEVIEWW nm{};
  {
    std::lock_guard<std::mutex> g(treeViews().lock);
    Tree& t = treeViews().byWindow[hwnd];
    // Selecting the current item again sends nothing and repaints nothing.
    if (t.selected == k) return;
    if (t.selected && t.items.count(t.selected)) {
      TreeItem& old = t.items[t.selected];
      old.state &= ~UINT(TVIS_SELECTED);
      nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
      treeFillItem(old, t.selected, nm.itemOld);
    }
    t.selected = k;
    if (k) {
      // k has to be an existing handle here, as operator[] would create an item for an unknown
      // one. TVM_SELECTITEM checks this beforehand, and a mouse press gets its handle from
      // treeItemAt.
      TreeItem& now = t.items[k];
      now.state |= TVIS_SELECTED;
      nm.itemNew.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
      treeFillItem(now, k, nm.itemNew);
    }
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  nm.action = action;
  nm.hdr.code = TVN_SELCHANGEDW;
  treeNotify(hwnd, &nm.hdr);
}

// A person's double-click on an item with children opens or closes it, and the parent is told.
void treeToggleByPerson(HWND hwnd, ULONG_PTR k) {
  NMTREEVIEWW nm{};
  {
    std::lock_guard<std::mutex> g(treeViews().lock);
    Tree& t = treeViews().byWindow[hwnd];
    auto found = t.items.find(k);
    // An item that merely claims children through cChildren can be toggled too, which lets the
    // parent window fill it when the notification arrives.
    if (found == t.items.end() || (found->second.children.empty() && !found->second.cChildren)) return;
    found->second.state ^= TVIS_EXPANDED;
    // Read after the flip, so the action names the new state of the item.
    nm.action = (found->second.state & TVIS_EXPANDED) ? TVE_EXPAND : TVE_COLLAPSE;
    nm.itemNew.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    treeFillItem(found->second, k, nm.itemNew);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  nm.hdr.code = TVN_ITEMEXPANDEDW;
  treeNotify(hwnd, &nm.hdr);
}

// The item whose row holds the client point, or 0.
ULONG_PTR treeItemAt(HWND hwnd, POINT p, UINT* flags) {
  RECT client;
  GetClientRect(hwnd, &client);
  std::lock_guard<std::mutex> g(treeViews().lock);
  Tree& t = treeViews().byWindow[hwnd];
  std::vector<std::pair<ULONG_PTR, int>> rows;
  treeVisible(t, t.roots, 0, rows);
  // Integer division rounds toward zero, so a y of -5 would land in row 0; negative values are
  // kept apart. A y of 35 gives row 2.
  const int row = p.y >= 0 ? p.y / kTreeRowHeight : -1;
  if (p.x < 0 || p.x >= client.right || p.y < 0 || row >= static_cast<int>(rows.size())) {
    // Below the last row counts as TVHT_BELOW whatever x is; a point beside an existing row or
    // above the first is TVHT_NOWHERE.
    if (flags) *flags = p.y >= 0 && row >= static_cast<int>(rows.size()) ? TVHT_BELOW : TVHT_NOWHERE;
    return 0;
  }
  // The same indent as in treePaint, and the two must change together. At level 1 with
  // TVS_LINESATROOT the text starts at (1 + 1) * 19 = 38, so x 30 is the indent and x 38 the
  // label.
  const int textLeft =
      (rows[size_t(row)].second + ((GetWindowLongPtrW(hwnd, GWL_STYLE) & TVS_LINESATROOT) ? 1 : 0)) *
      kTreeIndent;
  if (flags) *flags = p.x < textLeft ? TVHT_ONITEMINDENT : TVHT_ONITEMLABEL;
  return rows[size_t(row)].first;
}

void treePaint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  COLORREF background = CLR_NONE;
  {
    std::lock_guard<std::mutex> g(treeViews().lock);
    background = treeViews().byWindow[hwnd].background;
  }
  if (background == CLR_NONE) background = GetSysColor(COLOR_WINDOW);
  HBRUSH fill = CreateSolidBrush(background);
  FillRect(dc, &client, fill);
  DeleteObject(fill);
  const bool atRoot = (GetWindowLongPtrW(hwnd, GWL_STYLE) & TVS_LINESATROOT) != 0;
  // A copy of what one row needs, taken under the lock. The parent is called between rows and may
  // delete or change items, so drawing must not hold references into the tree.
  struct Row {
    ULONG_PTR k;
    int level;
    std::u16string text;
    LPARAM lParam;
    bool selected;
  };
  std::vector<Row> rows;
  {
    std::lock_guard<std::mutex> g(treeViews().lock);
    Tree& t = treeViews().byWindow[hwnd];
    std::vector<std::pair<ULONG_PTR, int>> visible;
    treeVisible(t, t.roots, 0, visible);
    for (auto& [k, level] : visible) {
      const TreeItem& item = t.items[k];
      rows.push_back({k, level, item.text, item.lParam, k == t.selected});
    }
  }
  NMCUSTOMDRAW pre{};
  pre.hdr.code = NM_CUSTOMDRAW;
  pre.dwDrawStage = CDDS_PREPAINT;
  pre.hdc = dc;
  pre.rc = client;
  // The parent's answer to the prepaint stage decides once per paint whether it is asked about
  // each row.
  const bool perItem = (treeNotify(hwnd, &pre.hdr) & CDRF_NOTIFYITEMDRAW) != 0;
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // Row 2 covers y 32 up to, but not including, 48.
    RECT band{0, LONG(i) * kTreeRowHeight, client.right, LONG(i + 1) * kTreeRowHeight};
    NMTVCUSTOMDRAW cd{};
    // Defaults that the parent may overwrite in place through the notification; the drawing below
    // reads them back from cd.
    cd.clrText = GetSysColor(r.selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    cd.clrTextBk = r.selected ? GetSysColor(COLOR_HIGHLIGHT) : background;
    cd.iLevel = r.level;
    if (perItem) {
      cd.nmcd.hdr.code = NM_CUSTOMDRAW;
      cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      cd.nmcd.hdc = dc;
      cd.nmcd.rc = band;
      cd.nmcd.dwItemSpec = r.k;
      cd.nmcd.uItemState = r.selected ? CDIS_SELECTED : 0;
      cd.nmcd.lItemlParam = r.lParam;
      // The parent has drawn this row itself, so neither its band nor its text is painted over.
      if (treeNotify(hwnd, &cd.nmcd.hdr) & CDRF_SKIPDEFAULT) continue;
    }
    HBRUSH back = CreateSolidBrush(cd.clrTextBk);
    FillRect(dc, &band, back);
    DeleteObject(back);
    SetTextColor(dc, cd.clrText);
    RECT text{LONG((r.level + (atRoot ? 1 : 0)) * kTreeIndent), band.top + 2, client.right, band.bottom};
    DrawTextW(dc, r.text.c_str(), static_cast<int>(r.text.size()), &text, DT_LEFT | DT_SINGLELINE);
  }
  EndPaint(hwnd, &ps);
}

// Cases that call treeSelect, treeItemAt or treeNotify do so without holding the lock. Those
// helpers take it themselves or let the parent do so, and std::mutex can't be locked twice by one
// thread.
LRESULT treeMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      std::lock_guard<std::mutex> g(treeViews().lock);
      treeViews().byWindow[hwnd] = Tree();
      return 0;
    }
    case WM_DESTROY: {
      std::lock_guard<std::mutex> g(treeViews().lock);
      treeViews().byWindow.erase(hwnd);
      return 0;
    }
    case WM_PAINT:
      treePaint(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const ULONG_PTR k = treeItemAt(hwnd, p, nullptr);
      if (msg == WM_LBUTTONDOWN) {
        // The selection comes first, so the parent sees TVN_SELCHANGED before NM_CLICK. A press on
        // empty space keeps the selection but still sends the click.
        if (k) treeSelect(hwnd, k, TVC_BYMOUSE);
        NMHDR click{};
        click.code = NM_CLICK;
        treeNotify(hwnd, &click);
      } else {
        NMHDR click{};
        click.code = NM_RCLICK;
        treeNotify(hwnd, &click);
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const ULONG_PTR k = treeItemAt(hwnd, p, nullptr);
      if (k) treeToggleByPerson(hwnd, k);
      return 0;
    }
    case TVM_SETBKCOLOR: {
      std::lock_guard<std::mutex> g(treeViews().lock);
      Tree& t = treeViews().byWindow[hwnd];
      // Hands back the previous setting, which is CLR_NONE if no colour was set. Passing CLR_NONE
      // returns the view to the system colour.
      const COLORREF old = t.background;
      t.background = static_cast<COLORREF>(lParam);
      return static_cast<LRESULT>(old);
    }
    case TVM_INSERTITEMW: {
      auto* ins = reinterpret_cast<const TVINSERTSTRUCTW*>(lParam);
      if (!ins) return 0;
      ULONG_PTR made;
      {
        std::lock_guard<std::mutex> g(treeViews().lock);
        Tree& t = treeViews().byWindow[hwnd];
        const ULONG_PTR parent =
            ins->hParent == nullptr || ins->hParent == TVI_ROOT ? 0 : treeKey(ins->hParent);
        // Checked before treeSiblings, which would otherwise create the missing parent.
        if (parent && !t.items.count(parent)) return 0;
        std::vector<ULONG_PTR>& siblings = treeSiblings(t, parent);
        // The end is the default, and also the fallback when hInsertAfter names no sibling. With
        // siblings 4 and 7, inserting 9 after 4 gives 4, 9, 7.
        auto at = siblings.end();
        if (ins->hInsertAfter == TVI_FIRST) {
          at = siblings.begin();
        } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
          auto after = std::find(siblings.begin(), siblings.end(), treeKey(ins->hInsertAfter));
          if (after != siblings.end()) at = after + 1;
        }
        made = treeViews().nextHandle++;
        TreeItem item;
        item.parent = parent;
        treeTakeItem(item, ins->item);
        siblings.insert(at, made);
        t.items[made] = item;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(made);
    }
    case TVM_DELETEITEM: {
      {
        std::lock_guard<std::mutex> g(treeViews().lock);
        Tree& t = treeViews().byWindow[hwnd];
        const HTREEITEM h = reinterpret_cast<HTREEITEM>(lParam);
        if (h == TVI_ROOT || h == nullptr) {
          // The items go; the view's own settings, such as its background colour, stay.
          t.items.clear();
          t.roots.clear();
          t.selected = 0;
        } else {
          const ULONG_PTR k = treeKey(h);
          auto found = t.items.find(k);
          if (found == t.items.end()) return FALSE;
          std::vector<ULONG_PTR>& siblings = treeSiblings(t, found->second.parent);
          // Unlinks the item before treeErase, as the parent's list would otherwise keep a handle
          // without an item.
          siblings.erase(std::remove(siblings.begin(), siblings.end(), k), siblings.end());
          treeErase(t, k);
        }
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TVM_EXPAND: {
      {
        std::lock_guard<std::mutex> g(treeViews().lock);
        Tree& t = treeViews().byWindow[hwnd];
        auto found = t.items.find(treeKey(reinterpret_cast<HTREEITEM>(lParam)));
        if (found == t.items.end()) return FALSE;
        UINT& state = found->second.state;
        // Drops any further flag bits and keeps the action. Unlike a double-click, this message
        // sends the parent no TVN_ITEMEXPANDED.
        const UINT action = static_cast<UINT>(wParam) & 0x3;
        if (action == TVE_EXPAND)
          state |= TVIS_EXPANDED;
        else if (action == TVE_COLLAPSE)
          state &= ~UINT(TVIS_EXPANDED);
        else if (action == TVE_TOGGLE)
          state ^= TVIS_EXPANDED;
        else
          return FALSE;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TVM_GETCOUNT: {
      std::lock_guard<std::mutex> g(treeViews().lock);
      return static_cast<LRESULT>(treeViews().byWindow[hwnd].items.size());
    }
    case TVM_GETNEXTITEM: {
      std::lock_guard<std::mutex> g(treeViews().lock);
      Tree& t = treeViews().byWindow[hwnd];
      const ULONG_PTR k = treeKey(reinterpret_cast<HTREEITEM>(lParam));
      const UINT code = static_cast<UINT>(wParam);
      // The view does not scroll, so the first visible item is the first top-level item. These
      // codes and TVGN_CARET ignore lParam and are answered before the lookup.
      if (code == TVGN_ROOT || code == TVGN_FIRSTVISIBLE)
        return t.roots.empty() ? 0 : static_cast<LRESULT>(t.roots.front());
      if (code == TVGN_CARET) return static_cast<LRESULT>(t.selected);
      if (code == TVGN_CHILD && (k == 0 || lParam == reinterpret_cast<LPARAM>(TVI_ROOT)))
        return t.roots.empty() ? 0 : static_cast<LRESULT>(t.roots.front());
      auto found = t.items.find(k);
      if (found == t.items.end()) return 0;
      const TreeItem& item = found->second;
      if (code == TVGN_CHILD) return item.children.empty() ? 0 : static_cast<LRESULT>(item.children.front());
      if (code == TVGN_PARENT) return static_cast<LRESULT>(item.parent);
      if (code == TVGN_NEXT || code == TVGN_PREVIOUS) {
        std::vector<ULONG_PTR>& siblings = treeSiblings(t, item.parent);
        auto at = std::find(siblings.begin(), siblings.end(), k);
        if (code == TVGN_NEXT) return at + 1 < siblings.end() ? static_cast<LRESULT>(*(at + 1)) : 0;
        return at > siblings.begin() ? static_cast<LRESULT>(*(at - 1)) : 0;
      }
      if (code == TVGN_NEXTVISIBLE) {
        std::vector<std::pair<ULONG_PTR, int>> rows;
        treeVisible(t, t.roots, 0, rows);
        // The last row has no successor and gives 0, as does an item hidden under a collapsed
        // parent.
        for (size_t i = 0; i + 1 < rows.size(); ++i)
          if (rows[i].first == k) return static_cast<LRESULT>(rows[i + 1].first);
      }
      return 0;
    }
    case TVM_SELECTITEM: {
      if (wParam != TVGN_CARET) return FALSE;
      const ULONG_PTR k = treeKey(reinterpret_cast<HTREEITEM>(lParam));
      {
        std::lock_guard<std::mutex> g(treeViews().lock);
        if (k && !treeViews().byWindow[hwnd].items.count(k)) return FALSE;
      }
      treeSelect(hwnd, k, TVC_UNKNOWN);
      return TRUE;
    }
    case TVM_GETITEMW:
    case TVM_SETITEMW: {
      auto* item = reinterpret_cast<TVITEMW*>(lParam);
      if (!item) return FALSE;
      {
        std::lock_guard<std::mutex> g(treeViews().lock);
        Tree& t = treeViews().byWindow[hwnd];
        auto found = t.items.find(treeKey(item->hItem));
        if (found == t.items.end()) return FALSE;
        if (msg == TVM_GETITEMW) {
          treeFillItem(found->second, found->first, *item);
          return TRUE;
        }
        treeTakeItem(found->second, *item);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
      if (!info) return 0;
      // treeItemAt fills flags even on a miss, when hItem becomes null.
      info->hItem = treeHandle(treeItemAt(hwnd, info->pt, &info->flags));
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK treeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return treeMessage(hwnd, msg, wParam, lParam);
}

struct Tooltips {
  std::mutex lock;
  std::map<HWND, std::vector<Win32Test::TooltipTool>> byWindow;
};

Tooltips& tooltips() {
  static auto* t = new Tooltips;
  return *t;
}

LRESULT CALLBACK tooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // lParam is cast for every message but is a tool description just for the add, update and delete
  // messages. Both lambdas read through info, so those cases test it for null first.
  auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
  auto same = [&](const Win32Test::TooltipTool& t) { return t.hwnd == info->hwnd && t.id == info->uId; };
  auto text = [&]() {
    return info->lpszText && info->lpszText != LPSTR_TEXTCALLBACKW ? std::u16string(info->lpszText)
                                                                   : std::u16string();
  };
  std::lock_guard<std::mutex> g(tooltips().lock);
  // Refers into the map, so it must not be used after the WM_DESTROY case erases the entry.
  auto& tools = tooltips().byWindow[hwnd];
  switch (msg) {
    case WM_DESTROY:
      tooltips().byWindow.erase(hwnd);
      return 0;
    case TTM_ADDTOOLW:
      // Owner window and id together identify a tool; a second one with the same pair is refused
      // and the first stays as it was.
      if (!info || std::any_of(tools.begin(), tools.end(), same)) return FALSE;
      tools.push_back({info->hwnd, info->uId, info->uFlags, text()});
      return TRUE;
    case TTM_UPDATETIPTEXTW:
      if (!info) return 0;
      for (auto& t : tools)
        if (same(t)) t.text = text();
      return 0;
    case TTM_DELTOOLW:
      if (info) tools.erase(std::remove_if(tools.begin(), tools.end(), same), tools.end());
      return 0;
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(tools.size());
    case TTM_ACTIVATE:
    case TTM_SETMAXTIPWIDTH:
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void registerCommonControl(LPCWSTR name, WNDPROC proc, UINT style = 0) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// The initialiser registers both classes as a side effect, so no set-up call is needed before
// creating the windows.
const bool commonControlsRegistered = [] {
  // A person's two quick presses on a row reach the tree as a double-click.
  registerCommonControl(WC_TREEVIEWW, treeViewProc, CS_DBLCLKS);
  registerCommonControl(TOOLTIPS_CLASSW, tooltipProc);
  return true;
}();

}  // namespace

std::vector<Win32Test::TooltipTool> Win32Test::tooltipTools(HWND tooltip) {
  std::lock_guard<std::mutex> g(tooltips().lock);
  // Uses find so that asking about an unknown window adds no entry; the caller gets a copy it can
  // read without the lock.
  auto found = tooltips().byWindow.find(tooltip);
  return found == tooltips().byWindow.end() ? std::vector<TooltipTool>{} : found->second;
}
