/*
 * Gathers helpers that search the scene and helpers that work on Win32 menus and list boxes. The
 * scene helpers walk the host's lists, skip null entries and return the first match;
 * getOrCreateAtmos builds on findAtmos, so it creates an effect only when that search fails. The
 * window helpers release what they take: the menu is destroyed after use, and the device context
 * is given back with its old font.
 */
#include "max/simulator/ObjectRoutines.h"

#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/Interface.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Menus.h"

#include <string>

ReferenceTarget* findAtmos() {
  Interface* ip = GetCOREInterface();
  for (int i = 0; i < ip->NumAtmospheric(); ++i) {
    ReferenceTarget* effect = ip->GetAtmospheric(i);
    if (effect && effect->ClassID() == KestrixIds::kAtmosClassId) return effect;
  }
  return nullptr;
}

ReferenceTarget* getOrCreateAtmos() {
  if (ReferenceTarget* effect = findAtmos()) return effect;
  Interface* ip = GetCOREInterface();
  auto* effect =
      static_cast<ReferenceTarget*>(ip->CreateInstance(ATMOSPHERIC_CLASS_ID, KestrixIds::kAtmosClassId));
  // Adding the effect to the scene is what lets the next findAtmos find it, so repeated calls do
  // not pile up effects.
  if (effect) ip->AddAtmosphere(effect);
  return effect;
}

bool getNodeMotionBlurInterval(TimeValue t, INode* node, const MotionBlurOverride* override, TimeValue* start,
                               TimeValue* end, bool* fromRenderer) {
  (void)node;
  *fromRenderer = false;
  // The override's interval is handed out even when it is disabled; only the return value tells
  // the two apart.
  if (override) {
    *start = override->start;
    *end = override->end;
    return override->enabled != 0;
  }
  *start = t;
  *end = t;
  return false;
}

INode* getFirstNodeOf(ReferenceTarget* object) {
  if (!object) return nullptr;
  INodeTab nodes;
  getObjectInstanceNodes(nodes, object);
  for (int i = 0; i < nodes.Count(); ++i)
    if (nodes[i]) return nodes[i];
  return nullptr;
}

HMENU createNoCheckPopupMenu() {
  HMENU menu = CreatePopupMenu();
  MENUINFO info{};
  info.cbSize = sizeof info;
  info.fMask = MIM_STYLE;
  info.dwStyle = MNS_NOCHECK;
  SetMenuInfo(menu, &info);
  return menu;
}

UINT chooseFromMenuBelow(HMENU menu, HWND button, HWND owner, bool fromRightEdge) {
  // Without a button the rectangle stays zero and the menu opens at the screen's top left corner.
  RECT r{};
  if (button) GetWindowRect(button, &r);
  // TPM_RETURNCMD makes the call return the chosen item's id, and TPM_NONOTIFY keeps the owner
  // from being notified of the choice as well.
  const UINT command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY,
                                                        fromRightEdge ? r.right : r.left, r.bottom, 0, owner,
                                                        nullptr));
  // The caller's menu handle is invalid from here on.
  DestroyMenu(menu);
  return command;
}

int getListBoxTextWidth(HWND listBox, bool useTabs, int tabCount, const int* tabStops) {
  const LRESULT n = listBox ? SendMessageW(listBox, LB_GETCOUNT, 0, 0) : 0;
  if (n <= 0) return 0;
  HDC dc = GetDC(listBox);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(listBox, WM_GETFONT, 0, 0));
  // A new device context holds the system font, so the list's own font must be selected or the
  // widths would be wrong.
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  // Stays -1 until an item with text is measured, which tells a list of blank items from a
  // measured width.
  int widest = -1;
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT length = SendMessageW(listBox, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length <= 0) continue;
    // One unit more than the length, for the terminating null that LB_GETTEXT writes.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    SendMessageW(listBox, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    int width = 0;
    if (useTabs) {
      // The low word of the result is the width, the high word the height.
      width = LOWORD(GetTabbedTextExtentW(dc, text.c_str(), static_cast<int>(length), tabCount, tabStops));
    } else {
      SIZE size{};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(length), &size);
      width = size.cx;
    }
    if (width > widest) widest = width;
  }
  SIZE blank{};
  GetTextExtentPoint32W(dc, u" ", 1, &blank);
  if (old) SelectObject(dc, old);
  ReleaseDC(listBox, dc);
  if (widest < 0) return 0;
  // With a widest item of 120, a scroll bar of 17 and a blank of 4 this gives 120 + 17 + 8 = 145.
  return widest + GetSystemMetrics(SM_CXVSCROLL) + 2 * blank.cx;
}
