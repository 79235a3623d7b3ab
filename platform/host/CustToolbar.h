// The host's custom toolbar control: a window of the class "CustToolbar" (registered by the host), its
// ICustToolbar interface (GetICustToolbar on the window), the items appended to it (push buttons with an icon
// object, separators), fly-off lists of buttons and the host's frame-manager sizes for its buttons.
//
// Left out: drawing (the stand-in records what was added; no pixels), check buttons, labels and the
// toolbar's own layout. A person's click on a button, or the choice of a fly-off entry followed by the click,
// sends WM_COMMAND with the button's id to the toolbar's parent, as the control does; hovering a button asks
// the parent for its tooltip with WM_NOTIFY / TTN_GETDISPINFOW (HostTest hooks below).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/MaxTypes.h"
#include "platform/win32/WinUser.h"

// The window class the host registers for its custom toolbars.
#define CUSTTOOLBARWINDOWCLASS u"CustToolbar"

// The tooltip control's request for a tool's text (the notification record's szText buffer is not used by
// callers that point lpszText at their own text).
#define TTN_GETDISPINFOW (-530)
typedef struct tagNMTTDISPINFOW {
  NMHDR hdr;
  LPWSTR lpszText;
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
} NMTTDISPINFOW, *LPNMTTDISPINFOW;

enum CustControlType { CTB_PUSHBUTTON = 0, CTB_CHECKBUTTON = 1, CTB_SEPARATOR = 2 };

// Fly-off directions of a button.
#define FLY_VARIABLE 1
#define FLY_UP 2
#define FLY_DOWN 3
#define FLY_HVARIABLE 4

// An icon of one of the host's icon sets, by the set's name and the icon's index in it.
class MaxBmpFileIcon {
 public:
  MaxBmpFileIcon(const MCHAR* iconSet, int index) : set(iconSet ? iconSet : u""), index(index) {}
  const std::u16string& setName() const { return set; }
  int iconIndex() const { return index; }

 private:
  std::u16string set;
  int index;
};

// One entry of a button's fly-off list: four image-list indices and, with an icon object, its image.
struct FlyOffData {
  int iOutEn;
  int iInEn;
  int iOutDis;
  int iInDis;
  MaxBmpFileIcon* pIcon = nullptr;
  MaxBmpFileIcon* pInIcon = nullptr;
};

class ToolItem {
 public:
  virtual ~ToolItem() = default;
  CustControlType type = CTB_PUSHBUTTON;
  int id = 0;
  int width = 0;
  int height = 0;
};

class ToolButtonItem : public ToolItem {
 public:
  // A button with an icon object, its image and button sizes, an optional label and help id.
  ToolButtonItem(CustControlType type, MaxBmpFileIcon* icon, int imageWidth, int imageHeight, int buttonWidth,
                 int buttonHeight, int id, DWORD helpId = 0, const MCHAR* label = nullptr);
  MaxBmpFileIcon* icon;
  int imageWidth, imageHeight;
  DWORD helpId;
  std::u16string label;
};

class ToolSeparatorItem : public ToolItem {
 public:
  ToolSeparatorItem(int width, int height = 16);
};

// A button of a custom toolbar, taken with ICustToolbar::GetICustButton and given back with ReleaseICustButton.
class ICustButton {
 public:
  virtual ~ICustButton() = default;
  virtual int GetCtrlID() = 0;
  // The fly-off list: `count` entries copied; the time-out in milliseconds, the entry shown first, the
  // direction and the columns of the list.
  virtual void SetFlyOff(int count, FlyOffData* data, int timeOut, int init, int direction = FLY_VARIABLE,
                         int columns = 1) = 0;
  // The fly-off entry shown now; 0 for a button without a list.
  virtual int GetCurFlyOff() = 0;
  virtual void SetCurFlyOff(int entry, BOOL notify = FALSE) = 0;
};

class ICustToolbar {
 public:
  virtual ~ICustToolbar() = default;
  // Appends (pos -1) or inserts the item; the toolbar keeps a copy of its description.
  virtual void AddTool(ToolItem& entry, int pos = -1) = 0;
  // Removes the item of that id, the first found.
  virtual void DeleteItemByID(int id) = 0;
  virtual int GetNumItems() = 0;
  virtual int GetItemID(int index) = 0;
  // Null when no button has the id; release with ReleaseICustButton.
  virtual ICustButton* GetICustButton(int id) = 0;
  virtual HWND GetHwnd() = 0;
};

// The interface of a "CustToolbar" window; null for any other window. Each call gives a handle to release.
ICustToolbar* GetICustToolbar(HWND toolbarWindow);
void ReleaseICustToolbar(ICustToolbar* toolbar);
void ReleaseICustButton(ICustButton* button);

// The frame manager: sizes of toolbar images and buttons (size argument 0: the large icons) and the
// fly-off time-out.
class ICUIFrameMgr {
 public:
  int GetImageSize(int size = 0) { return size == 0 ? 24 : 16; }
  int GetButtonWidth(int size = 0) { return size == 0 ? 31 : 23; }
  int GetButtonHeight(int size = 0) { return size == 0 ? 30 : 22; }
};
ICUIFrameMgr* GetCUIFrameMgr();
// Milliseconds a fly-off button is held before its list opens.
int GetFlyOffTime();

namespace HostTest {

// What a custom toolbar holds, in order, as its items were added.
struct ToolbarItemRecord {
  CustControlType type;
  int id;
  std::u16string iconSet;
  int icon;  // -1 without an icon
  int imageWidth, imageHeight, width, height;
  // The button's fly-off list: each entry's four image-list indices and icon index (-1 without an icon).
  struct FlyOffEntry {
    int indices[4];
    int icon;
  };
  std::vector<FlyOffEntry> flyOff;
  int flyOffTimeOut, flyOffInit, flyOffDirection, flyOffColumns;
};
// Every window of the class "CustToolbar" that exists, oldest first.
std::vector<HWND> customToolbars();
std::vector<ToolbarItemRecord> toolbarItems(HWND toolbarWindow);
// A person clicks the button (false when the toolbar has no such button): WM_COMMAND to the toolbar's parent.
// Choosing a fly-off entry makes it the button's current one and clicks it.
bool clickToolbarButton(HWND toolbarWindow, int id);
bool chooseFlyOffEntry(HWND toolbarWindow, int id, int entry);
// A person hovers the button: the parent is asked for its tooltip; the text it gave (UTF-8), or nullopt-like
// "<none>" when it gave none.
std::string toolbarTooltip(HWND toolbarWindow, int id);

}  // namespace HostTest
