// The host's custom toolbar control; see CustToolbar.h.
#include "platform/host/CustToolbar.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/WideFormat.h"

namespace {

struct ToolbarButtonState {
  std::vector<FlyOffData> flyOff;
  int timeOut = 0, init = 0, direction = FLY_VARIABLE, columns = 1;
  int current = 0;
};

// Everything kept for one toolbar window. The items are the ordered records that toolbarItems
// copies out; the fly-off state sits apart, keyed by button id, and is made when first needed.
struct ToolbarWindowState {
  std::vector<HostTest::ToolbarItemRecord> items;
  std::map<int, ToolbarButtonState> buttons;
  // The host owns the icon objects its buttons and fly-offs are given, for as long as the toolbar exists.
  std::vector<std::unique_ptr<MaxBmpFileIcon>> icons;
  // Takes ownership of the icon. The pointer comparison matters because one icon may serve both a
  // button and its fly-off entries, and two owners would delete it twice. It looks through this
  // toolbar's icons only.
  void keepIcon(MaxBmpFileIcon* icon) {
    if (!icon) return;
    for (const auto& kept : icons)
      if (kept.get() == icon) return;
    icons.emplace_back(icon);
  }
};

struct ToolbarRegistry {
  std::recursive_mutex lock;
  // Creation order has to be kept separately, since the map sorts by handle value.
  std::vector<HWND> order;
  std::map<HWND, ToolbarWindowState> byWindow;
};

ToolbarRegistry& toolbarRegistry() {
  static auto* r = new ToolbarRegistry;
  return *r;
}

LRESULT CALLBACK custToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The entry made here is what marks a window as a custom toolbar: GetICustToolbar answers null
  // for a handle without one. Both containers are filled and emptied together, so they list the
  // same windows.
  if (msg == WM_CREATE) {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    toolbarRegistry().byWindow[hwnd];
    toolbarRegistry().order.push_back(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    toolbarRegistry().byWindow.erase(hwnd);
    std::erase(toolbarRegistry().order, hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const bool custToolbarClassRegistered = [] {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = custToolbarProc;
  wc.lpszClassName = CUSTTOOLBARWINDOWCLASS;
  return RegisterClassExW(&wc) != 0;
}();

// A handle that holds just the window and the id and looks the state up on each call. Once the
// toolbar is destroyed, its setters do nothing and GetCurFlyOff gives 0.
class CustButtonImpl : public ICustButton {
 public:
  CustButtonImpl(HWND window, int id) : window(window), id(id) {}
  int GetCtrlID() override { return id; }
  void SetFlyOff(int count, FlyOffData* data, int timeOut, int init, int direction, int columns) override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    if (!w) return;
    ToolbarButtonState& b = w->buttons[id];
    // Replaces any earlier list; a negative count is treated as 0 and gives an empty one. Icons of
    // the earlier list stay owned until the toolbar goes.
    b.flyOff.assign(data, data + std::max(count, 0));
    for (const FlyOffData& d : b.flyOff) w->keepIcon(d.pIcon), w->keepIcon(d.pInIcon);
    b.timeOut = timeOut, b.init = init, b.direction = direction, b.columns = columns;
    b.current = init;
    // Copies the list into the public records as well, so that toolbarItems shows it. An entry
    // without an icon object is recorded with icon index -1.
    for (auto& item : w->items) {
      if (item.id != id) continue;
      item.flyOff.clear();
      for (const FlyOffData& d : b.flyOff)
        item.flyOff.push_back({{d.iOutEn, d.iInEn, d.iOutDis, d.iInDis}, d.pIcon ? d.pIcon->iconIndex() : -1});
      item.flyOffTimeOut = timeOut, item.flyOffInit = init, item.flyOffDirection = direction;
      item.flyOffColumns = columns;
    }
  }
  int GetCurFlyOff() override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    // The count test keeps a mere query from adding an entry to the map, as operator[] would.
    return w && w->buttons.count(id) ? w->buttons[id].current : 0;
  }
  void SetCurFlyOff(int entry, BOOL) override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    if (!w) return;
    ToolbarButtonState& b = w->buttons[id];
    // An entry outside the list leaves the current one alone: with three entries, 0 to 2 are taken
    // and 3 is ignored. chooseFlyOffEntry relies on this.
    if (entry >= 0 && entry < static_cast<int>(b.flyOff.size())) b.current = entry;
  }

 private:
  // Takes no lock itself. The caller must hold the registry lock for as long as it uses the
  // pointer, because WM_DESTROY erases the state.
  ToolbarWindowState* state() {
    auto it = toolbarRegistry().byWindow.find(window);
    return it == toolbarRegistry().byWindow.end() ? nullptr : &it->second;
  }
  HWND window;
  int id;
};

class CustToolbarImpl : public ICustToolbar {
 public:
  explicit CustToolbarImpl(HWND window) : window(window) {}
  // The item stays the caller's and only its description is copied, but its icon object passes to
  // the toolbar, so it must come from new and not be deleted by the caller.
  void AddTool(ToolItem& entry, int pos) override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    if (!w) return;
    // Starts as a record without an icon, which is how a separator stays; the cast below fills in
    // the rest for buttons.
    HostTest::ToolbarItemRecord r{entry.type, entry.id, u"", -1, 0, 0, entry.width, entry.height, {}, 0, 0, 0, 0};
    if (auto* button = dynamic_cast<ToolButtonItem*>(&entry)) {
      if (button->icon) r.iconSet = button->icon->setName(), r.icon = button->icon->iconIndex();
      w->keepIcon(button->icon);
      r.imageWidth = button->imageWidth, r.imageHeight = button->imageHeight;
    }
    // With three items, pos 1 inserts before the second, while -1 or 3 appends.
    if (pos < 0 || pos >= static_cast<int>(w->items.size()))
      w->items.push_back(r);
    else
      w->items.insert(w->items.begin() + pos, r);
  }
  void DeleteItemByID(int id) override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    if (!w) return;
    for (auto it = w->items.begin(); it != w->items.end(); ++it)
      if (it->id == id && it->type != CTB_SEPARATOR) {
        w->items.erase(it);
        // Drops the fly-off state too, so a button added later under this id starts without a
        // list.
        w->buttons.erase(id);
        return;
      }
  }
  int GetNumItems() override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    return w ? static_cast<int>(w->items.size()) : 0;
  }
  int GetItemID(int index) override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    return w && index >= 0 && index < static_cast<int>(w->items.size()) ? w->items[index].id : -1;
  }
  ICustButton* GetICustButton(int id) override {
    std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
    ToolbarWindowState* w = state();
    if (!w) return nullptr;
    for (const auto& item : w->items)
      if (item.id == id && item.type != CTB_SEPARATOR) return new CustButtonImpl(window, id);
    return nullptr;
  }
  HWND GetHwnd() override { return window; }

 private:
  ToolbarWindowState* state() {
    auto it = toolbarRegistry().byWindow.find(window);
    return it == toolbarRegistry().byWindow.end() ? nullptr : &it->second;
  }
  HWND window;
};

// Goes through GetICustButton so that separators are ruled out in one place. Releasing a null
// button is harmless, as delete ignores null.
bool hasToolbarButton(HWND toolbarWindow, int id) {
  ICustToolbar* t = GetICustToolbar(toolbarWindow);
  if (!t) return false;
  ICustButton* b = t->GetICustButton(id);
  const bool found = b != nullptr;
  ReleaseICustButton(b);
  ReleaseICustToolbar(t);
  return found;
}

}  // namespace

ToolButtonItem::ToolButtonItem(CustControlType type, MaxBmpFileIcon* icon, int imageWidth, int imageHeight,
                               int buttonWidth, int buttonHeight, int id, DWORD helpId, const MCHAR* label)
    : icon(icon), imageWidth(imageWidth), imageHeight(imageHeight), helpId(helpId), label(label ? label : u"") {
  // These members belong to the base class, so they can't go in the initialiser list, and this->
  // is needed where a parameter has the same name.
  this->type = type;
  this->id = id;
  width = buttonWidth;
  height = buttonHeight;
}

ToolSeparatorItem::ToolSeparatorItem(int width, int height) {
  type = CTB_SEPARATOR;
  this->width = width;
  this->height = height;
}

ICustToolbar* GetICustToolbar(HWND toolbarWindow) {
  std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
  if (!toolbarRegistry().byWindow.count(toolbarWindow)) return nullptr;
  return new CustToolbarImpl(toolbarWindow);
}

void ReleaseICustToolbar(ICustToolbar* toolbar) {
  delete toolbar;
}

void ReleaseICustButton(ICustButton* button) {
  delete button;
}

ICUIFrameMgr* GetCUIFrameMgr() {
  static ICUIFrameMgr mgr;
  return &mgr;
}

int GetFlyOffTime() {
  return 300;
}

namespace HostTest {

std::vector<HWND> customToolbars() {
  std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
  return toolbarRegistry().order;
}

std::vector<ToolbarItemRecord> toolbarItems(HWND toolbarWindow) {
  std::lock_guard<std::recursive_mutex> g(toolbarRegistry().lock);
  auto it = toolbarRegistry().byWindow.find(toolbarWindow);
  return it == toolbarRegistry().byWindow.end() ? std::vector<ToolbarItemRecord>{} : it->second.items;
}

bool clickToolbarButton(HWND toolbarWindow, int id) {
  if (!hasToolbarButton(toolbarWindow, id)) return false;
  // The parent handles the command before this returns. The result says only that the button
  // exists, not that the parent acted on it.
  SendMessageW(GetParent(toolbarWindow), WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(toolbarWindow));
  return true;
}

bool chooseFlyOffEntry(HWND toolbarWindow, int id, int entry) {
  ICustToolbar* t = GetICustToolbar(toolbarWindow);
  if (!t) return false;
  ICustButton* b = t->GetICustButton(id);
  bool chosen = false;
  if (b) {
    b->SetCurFlyOff(entry);
    // Reading the entry back shows whether it was accepted: with three entries and 1 current,
    // asking for 5 leaves 1, so no click follows. The choice is made before the click so that the
    // parent's handler can read it.
    chosen = b->GetCurFlyOff() == entry;
  }
  ReleaseICustButton(b);
  ReleaseICustToolbar(t);
  return chosen && clickToolbarButton(toolbarWindow, id);
}

std::string toolbarTooltip(HWND toolbarWindow, int id) {
  NMTTDISPINFOW info{};
  info.hdr.hwndFrom = toolbarWindow;
  info.hdr.idFrom = static_cast<UINT_PTR>(id);
  info.hdr.code = static_cast<UINT>(TTN_GETDISPINFOW);
  SendMessageW(GetParent(toolbarWindow), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info));
  // The text is read after the parent's handler has returned, so lpszText must point at storage
  // that outlives the handler.
  return info.lpszText ? HostText::toUtf8(info.lpszText) : "<none>";
}

}  // namespace HostTest
