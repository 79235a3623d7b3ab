// Pop-up menus, kept in memory: items appended with their flags, ids and texts (a pop-up item carries its
// sub-menu), the menu style of SetMenuInfo (MNS_NOCHECK: no check-mark column). TrackPopupMenu shows nothing:
// the menu, its style, the point it was asked to show at and its flags are recorded, and the scripted user
// (ScriptedUser.h) answers with the next queued choice. A choice that is no enabled item of the menu or of
// its sub-menus, or no queued choice at all, closes the menu with nothing chosen. With TPM_RETURNCMD the
// chosen id (0 for none) is the answer; otherwise the answer says whether an item was chosen and, unless
// TPM_NONOTIFY, WM_COMMAND with the id is posted to the owner window.
// EnableMenuItem and CheckMenuItem change an item's MF_GRAYED/MF_DISABLED and MF_CHECKED flags, found by id or
// (MF_BYPOSITION) position; they answer the previous flags of that kind, or -1 for no such item.
// Left out: menu bars, bitmaps and owner-drawn items, keyboard navigation, removing items.
#pragma once

#include "platform/win32/Gdi.h"
#include "platform/win32/WinUser.h"

#define MF_STRING 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L

#define MIM_MAXHEIGHT 0x00000001
#define MIM_BACKGROUND 0x00000002
#define MIM_HELPID 0x00000004
#define MIM_MENUDATA 0x00000008
#define MIM_STYLE 0x00000010
#define MNS_NOCHECK 0x80000000

#define TPM_LEFTALIGN 0x0000L
#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L

typedef struct tagMENUINFO {
  DWORD cbSize;
  DWORD fMask;
  DWORD dwStyle;
  UINT cyMax;
  HBRUSH hbrBack;
  DWORD dwContextHelpID;
  ULONG_PTR dwMenuData;
} MENUINFO, *LPMENUINFO;
typedef const MENUINFO* LPCMENUINFO;

HMENU WINAPI CreatePopupMenu();
BOOL WINAPI DestroyMenu(HMENU hMenu);
BOOL WINAPI AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
int WINAPI GetMenuItemCount(HMENU hMenu);
BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
DWORD WINAPI CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
BOOL WINAPI SetMenuInfo(HMENU hMenu, LPCMENUINFO lpmi);
BOOL WINAPI GetMenuInfo(HMENU hMenu, LPMENUINFO lpmi);
BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                           const RECT* prcRect);
