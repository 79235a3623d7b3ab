// Pop-up menus answered by the scripted user; see Menus.h.
#include "platform/win32/Menus.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/win32/ScriptedUser.h"
#include "platform/win32/WinError.h"

namespace {

struct Menu {
  std::vector<Win32Test::ShownMenuItem> items;
  MENUINFO info{};
};

// The one table behind all menu calls. `choices` holds the scripted answers still to be used,
// `shown` the record of what was displayed.
struct MenuTable {
  std::mutex lock;
  std::map<HMENU, Menu> menus;
  uintptr_t next = 1;
  std::deque<UINT> choices;
  std::vector<Win32Test::ShownMenu> shown;
};

// Allocated once and never freed, so it remains usable during process exit.
MenuTable& table() {
  static auto* t = new MenuTable;
  return *t;
}

// The pointer leads into the map, so it is valid only under the lock and until that menu is
// erased.
Menu* findLocked(MenuTable& t, HMENU h) {
  auto found = t.menus.find(h);
  return found == t.menus.end() ? nullptr : &found->second;
}

// Whether id is an enabled command item of the menu or of its sub-menus.
bool offersLocked(MenuTable& t, HMENU h, UINT id, int depth = 0) {
  Menu* menu = findLocked(t, h);
  // The depth limit ends the search if menus contain each other, which AppendMenuW does not
  // prevent.
  if (!menu || depth > 16) return false;
  for (const auto& item : menu->items) {
    if (item.flags & MF_POPUP) {
      // For a pop-up item the id field carries the sub-menu's handle, so it is followed and not
      // compared with the wanted id.
      if (offersLocked(t, reinterpret_cast<HMENU>(item.id), id, depth + 1)) return true;
    } else if (!(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && item.id == id) {
      return true;
    }
  }
  return false;
}

}  // namespace

HMENU WINAPI CreatePopupMenu() {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Gives non-null, distinct values: 1 becomes 0x12, 2 becomes 0x22.
  HMENU h = reinterpret_cast<HMENU>((t.next++ << 4) | 0x2);
  // Indexing creates the entry. The size is filled in because GetMenuInfo copies the whole
  // structure out.
  t.menus[h].info.cbSize = sizeof(MENUINFO);
  return h;
}

BOOL WINAPI DestroyMenu(HMENU hMenu) {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Menu* menu = findLocked(t, hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Collected before the erase, which destroys the item list `menu` points to.
  std::vector<HMENU> subMenus;
  for (const auto& item : menu->items)
    if (item.flags & MF_POPUP) subMenus.push_back(reinterpret_cast<HMENU>(item.id));
  t.menus.erase(hMenu);
  for (HMENU sub : subMenus) t.menus.erase(sub);
  return TRUE;
}

BOOL WINAPI AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Menu* menu = findLocked(t, hMenu);
  // A sub-menu must exist before it is attached, so nested menus are built from the inside out.
  if (!menu || ((uFlags & MF_POPUP) && !findLocked(t, reinterpret_cast<HMENU>(uIDNewItem)))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  std::u16string text = (uFlags & MF_SEPARATOR) || !lpNewItem ? u"" : lpNewItem;
  menu->items.push_back(Win32Test::ShownMenuItem{uFlags, uIDNewItem, text});
  return TRUE;
}

namespace {

// Changes the flags of an item found by command id (MF_BYCOMMAND) or position (MF_BYPOSITION); answers the
// item's previous state of the kind changed, or -1 when there is no such item.
DWORD changeItem(HMENU hMenu, UINT item, UINT how, DWORD mask, DWORD value) {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Menu* menu = findLocked(t, hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return static_cast<DWORD>(-1);
  }
  for (size_t i = 0; i < menu->items.size(); ++i) {
    Win32Test::ShownMenuItem& entry = menu->items[i];
    // Positions count from 0. A search by command skips pop-up items, whose id is a handle, and
    // looks at this menu's own items only.
    bool match = (how & MF_BYPOSITION) ? i == item : (!(entry.flags & MF_POPUP) && entry.id == item);
    if (!match) continue;
    DWORD previous = entry.flags & mask;
    // Masking `value` keeps bits such as MF_BYPOSITION out of the stored flags. Enabling an item
    // with flags 0x9 under mask 0x3 answers 0x1 and leaves 0x8, its check mark.
    entry.flags = (entry.flags & ~mask) | (value & mask);
    return previous;
  }
  return static_cast<DWORD>(-1);
}

}  // namespace

BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  return static_cast<BOOL>(changeItem(hMenu, uIDEnableItem, uEnable, MF_GRAYED | MF_DISABLED, uEnable));
}

DWORD WINAPI CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
  return changeItem(hMenu, uIDCheckItem, uCheck, MF_CHECKED, uCheck);
}

int WINAPI GetMenuItemCount(HMENU hMenu) {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Menu* menu = findLocked(t, hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(menu->items.size());
}

BOOL WINAPI SetMenuInfo(HMENU hMenu, LPCMENUINFO lpmi) {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Menu* menu = findLocked(t, hMenu);
  if (!menu || !lpmi || lpmi->cbSize != sizeof(MENUINFO)) {
    // A bad menu handle is reported ahead of a bad structure.
    SetLastError(menu ? ERROR_INVALID_PARAMETER : ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  MENUINFO& info = menu->info;
  // Fields not named in the mask keep their earlier values.
  if (lpmi->fMask & MIM_STYLE) info.dwStyle = lpmi->dwStyle;
  if (lpmi->fMask & MIM_MAXHEIGHT) info.cyMax = lpmi->cyMax;
  if (lpmi->fMask & MIM_BACKGROUND) info.hbrBack = lpmi->hbrBack;
  if (lpmi->fMask & MIM_HELPID) info.dwContextHelpID = lpmi->dwContextHelpID;
  if (lpmi->fMask & MIM_MENUDATA) info.dwMenuData = lpmi->dwMenuData;
  return TRUE;
}

BOOL WINAPI GetMenuInfo(HMENU hMenu, LPMENUINFO lpmi) {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Menu* menu = findLocked(t, hMenu);
  if (!menu || !lpmi || lpmi->cbSize != sizeof(MENUINFO)) {
    SetLastError(menu ? ERROR_INVALID_PARAMETER : ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Saved because the copy overwrites it. All fields are filled in, whatever the mask asks for.
  DWORD mask = lpmi->fMask;
  *lpmi = menu->info;
  lpmi->fMask = mask;
  return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  UINT chosen = 0;
  {
    MenuTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Menu* menu = findLocked(t, hMenu);
    if (!menu) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    if (!t.choices.empty()) {
      UINT wanted = t.choices.front();
      // One choice is used up per call, even if the menu does not offer it; the result is then 0,
      // nothing chosen.
      t.choices.pop_front();
      if (offersLocked(t, hMenu, wanted)) chosen = wanted;
    }
    // Copies the items, so later changes to the menu do not alter the record.
    t.shown.push_back(Win32Test::ShownMenu{menu->items, menu->info.dwStyle, x, y, uFlags, hWnd, chosen});
  }
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted after the lock is released, so the table is not locked during the call.
  if (chosen && hWnd && !(uFlags & TPM_NONOTIFY)) PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return chosen ? TRUE : FALSE;
}

namespace Win32Test {

void queueMenuChoice(UINT id) {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Choices are answered in the order queued.
  t.choices.push_back(id);
}

std::vector<ShownMenu> shownMenus() {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.shown;
}

// Drops the records and unused choices, so neither carries over to what follows; the menus
// themselves stay.
void clearMenus() {
  MenuTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.shown.clear();
  t.choices.clear();
}

}  // namespace Win32Test
