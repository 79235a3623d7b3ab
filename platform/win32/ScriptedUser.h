// The person at the screen, scripted by tests: what they do with controls, where the mouse is and which
// buttons they hold, the menu items and files they choose; and what the stand-in recorded of the menus and
// file dialogs it showed them (launches of other programs: TestHooks.h). Not for product code.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/WinUser.h"

namespace Win32Test {

// The mouse cursor's position on the screen (GetCursorPos), where a window's client area lies on the screen
// (the window is moved so that its client origin is there), and a mouse button or key held down or let go as GetKeyState and GetAsyncKeyState see
// it, without a keyboard event.
void setCursorPos(POINT screen);
void setClientOrigin(HWND hwnd, POINT screen);
void setButtonDown(DWORD virtualKey, bool down);

// What a person does with a control; each answers false when the control is missing, disabled or has no
// such item. Clicking a button is BM_CLICK. Choosing a combo-box item selects it; choosing a list-box item
// selects it alone, or in a multiple-selection list box sets that item's flag to `selected`. Typing replaces
// an edit box's text (not a read-only one) and puts the caret at its end.
bool clickButton(HWND button);
bool chooseItem(HWND comboOrList, int index, bool selected = true);
bool typeText(HWND edit, const std::u16string& text);

// Pop-up menus: the next TrackPopupMenu takes the first queued choice.
void queueMenuChoice(UINT id);
struct ShownMenuItem {
  UINT flags;
  UINT_PTR id;  // a pop-up item's sub-menu handle
  std::u16string text;
};
struct ShownMenu {
  std::vector<ShownMenuItem> items;
  DWORD style;
  int x, y;
  UINT flags;
  HWND owner;
  UINT chosen;  // 0: nothing chosen
};
std::vector<ShownMenu> shownMenus();
// Forgets the shown menus and the choices still queued.
void clearMenus();

// File dialogs: the next one takes the first queued name and filter index (0 keeps the caller's index).
void queueFileName(const std::u16string& name, DWORD filterIndex = 0);
struct ShownFileDialog {
  bool save;
  HWND owner;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // description, pattern
  DWORD filterIndex;
  std::u16string initialDir, title, defExt, initialName;
  DWORD flags;
  bool cancelled;
  bool overwriteAsked;
  std::u16string chosen;
};
std::vector<ShownFileDialog> shownFileDialogs();
void clearFileDialogs();

// The colour chooser takes the first queued colour; what it was shown is recorded.
void queueColor(COLORREF color);
struct ShownColorDialog {
  HWND owner;
  DWORD flags;
  COLORREF initial;  // with CC_RGBINIT, else 0
  std::vector<COLORREF> customColors;
  bool cancelled;
  COLORREF chosen;
};
std::vector<ShownColorDialog> shownColorDialogs();
// Forgets the shown colour choosers and the colours still queued.
void clearColorDialogs();

}  // namespace Win32Test
