/*
 * Keeps quad menus and their items in memory and lets scripts work on them through published
 * interfaces. A script asks the manager for a quad menu, the quad for one of its four menus, and
 * then adds items that the manager made from macro script definitions. Menus hold plain pointers,
 * while the manager owns quads and items and never frees them. The functions of HostTest read and
 * empty the same objects under the same lock.
 */
#include "platform/host/MenuMan.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/MAXScript.h"

namespace {

// Folds ASCII letters only, so any other character must match exactly. Quad names and macro names
// both pass through here, which makes their lookup ignore case.
std::u16string lowerMenuName(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

constexpr Interface_ID kMenuManId(0x7a3c0001, 0x1e5b0001);
constexpr Interface_ID kQuadMenuId(0x7a3c0002, 0x1e5b0002);
constexpr Interface_ID kMenuId(0x7a3c0003, 0x1e5b0003);
constexpr Interface_ID kMenuItemId(0x7a3c0004, 0x1e5b0004);

// Function ids need to be unique only within one interface: 0 means getTitle for an item but
// numItems for a menu. Each _dispatch_fn must handle the ids that its own descriptor appends.
enum { fn_getTitle = 0, fn_setTitle = 1 };
enum { fn_numItems = 0, fn_getItem = 1, fn_addItem = 2, fn_getMenuTitle = 3 };
enum { fn_getMenu = 0 };
enum { fn_getViewportRightClickMenu = 0, fn_createActionItem = 1, fn_updateMenuBar = 2 };

// Built on the first call, shared by every item and never freed, so the pointer from GetDesc stays
// valid during shutdown.
FPInterfaceDesc& itemDesc() {
  static auto* d = [] {
    auto* desc = new FPInterfaceDesc(kMenuItemId, u"menuItem", 0, nullptr, FP_MIXIN);
    desc->AppendFunction(fn_getTitle, u"getTitle", 0, TYPE_STRING);
    desc->AppendFunction(fn_setTitle, u"setTitle", 0, TYPE_VOID, 0, {{u"title", 0, TYPE_STRING}});
    return desc;
  }();
  return *d;
}

FPInterfaceDesc& menuDesc() {
  static auto* d = [] {
    auto* desc = new FPInterfaceDesc(kMenuId, u"menu", 0, nullptr, FP_MIXIN);
    desc->AppendFunction(fn_numItems, u"numItems", 0, TYPE_INT);
    desc->AppendFunction(fn_getItem, u"getItem", 0, TYPE_INTERFACE, 0, {{u"index", 0, TYPE_INT}});
    desc->AppendFunction(fn_addItem, u"addItem", 0, TYPE_BOOL, 0,
                         {{u"item", 0, TYPE_INTERFACE}, {u"position", 0, TYPE_INT}});
    desc->AppendFunction(fn_getMenuTitle, u"getTitle", 0, TYPE_STRING);
    return desc;
  }();
  return *d;
}

FPInterfaceDesc& quadDesc() {
  static auto* d = [] {
    auto* desc = new FPInterfaceDesc(kQuadMenuId, u"quadMenu", 0, nullptr, FP_MIXIN);
    desc->AppendFunction(fn_getMenu, u"getMenu", 0, TYPE_INTERFACE, 0, {{u"index", 0, TYPE_INT}});
    return desc;
  }();
  return *d;
}

// Recursive, so a thread that already holds the lock can enter another locked function without
// blocking itself. It is never destroyed, so late calls at process exit can still take it.
std::recursive_mutex& menuLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

class MenuItem : public FPMixinInterface {
 public:
  FPInterfaceDesc* GetDesc() override { return &itemDesc(); }
  std::u16string title;
  std::u16string macro;
  std::u16string category;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    std::lock_guard<std::recursive_mutex> hold(menuLock());
    if (fid == fn_getTitle) {
      result.Load(title.c_str());
      return FPS_OK;
    }
    if (fid == fn_setTitle) {
      // A null string becomes an empty title, since a std::u16string must not be assigned from a
      // null pointer.
      title = p->params[0].s ? p->params[0].s : u"";
      return FPS_OK;
    }
    return FPS_NO_SUCH_FUNCTION;
  }
};

class Menu : public FPMixinInterface {
 public:
  FPInterfaceDesc* GetDesc() override { return &menuDesc(); }
  std::u16string title;
  // Not owned. The manager's list keeps the items alive, so one item may stand in several menus,
  // or twice in one.
  std::vector<MenuItem*> items;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    std::lock_guard<std::recursive_mutex> hold(menuLock());
    int count = static_cast<int>(items.size());
    switch (fid) {
      case fn_numItems:
        result.Load(count);
        return FPS_OK;
      case fn_getItem: {
        int i = p->params[0].i;
        // Scripts count from 1: with three items, 3 reads items[2], while 0 and 4 fail.
        if (i < 1 || i > count) return FPS_FAIL;
        result.Load(static_cast<FPInterface*>(items[static_cast<size_t>(i - 1)]));
        return FPS_OK;
      }
      case fn_addItem: {
        // The cast gives null both for a null argument and for an interface that is not a
        // MenuItem; either is refused before the list changes.
        auto* item = dynamic_cast<MenuItem*>(p->params[0].fpi);
        int at = p->params[1].i;
        if (!item) return FPS_FAIL;
        // A position outside 1 to count means the end. With three items, -1, 0 and 4 all become 4
        // and insert at begin() + 3; position 2 puts the item before the old second one.
        if (at < 1 || at > count) at = count + 1;
        items.insert(items.begin() + (at - 1), item);
        result.Load(true);
        return FPS_OK;
      }
      case fn_getMenuTitle:
        result.Load(title.c_str());
        return FPS_OK;
    }
    return FPS_NO_SUCH_FUNCTION;
  }
};

class QuadMenu : public FPMixinInterface {
 public:
  explicit QuadMenu(const std::u16string& name) : name(name) {
    for (int i = 0; i < 4; ++i)
      menus[i].title = u"Quad " + std::u16string(1, static_cast<char16_t>(u'1' + i));
  }
  FPInterfaceDesc* GetDesc() override { return &quadDesc(); }
  std::u16string name;
  Menu menus[4];

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    // No lock is needed here, because the four menus are members whose addresses never change.
    if (fid != fn_getMenu) return FPS_NO_SUCH_FUNCTION;
    int i = p->params[0].i;
    if (i < 1 || i > 4) return FPS_FAIL;
    result.Load(static_cast<FPInterface*>(&menus[i - 1]));
    return FPS_OK;
  }
};

class MenuManInterface : public FPStaticInterface {
 public:
  MenuManInterface() : FPStaticInterface(kMenuManId, u"menuMan", 0, nullptr, FP_CORE) {
    AppendFunction(fn_getViewportRightClickMenu, u"getViewportRightClickMenu", 0, TYPE_INTERFACE, 0,
                   {{u"which", 0, TYPE_NAME}});
    AppendFunction(fn_createActionItem, u"createActionItem", 0, TYPE_INTERFACE, 0,
                   {{u"macroName", 0, TYPE_STRING}, {u"category", 0, TYPE_STRING}});
    AppendFunction(fn_updateMenuBar, u"updateMenuBar", 0, TYPE_VOID);
  }

  // Quad menus and items live as long as the process: script values may still point at them.
  std::map<std::u16string, std::unique_ptr<QuadMenu>> quads;
  // Grows by one with each successful createActionItem, even for the same macro script. Only the
  // owning pointers move when the list grows, so item addresses stay fixed.
  std::deque<std::unique_ptr<MenuItem>> items;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    std::lock_guard<std::recursive_mutex> hold(menuLock());
    switch (fid) {
      case fn_getViewportRightClickMenu: {
        std::u16string which = p->params[0].s ? p->params[0].s : u"";
        // The key is lower case but the quad keeps the spelling of its first request: after
        // #NonePressed, #nonepressed finds the same quad, still named NonePressed. A new key first
        // gets a null pointer, which the next line fills.
        std::unique_ptr<QuadMenu>& quad = quads[lowerMenuName(which)];
        if (!quad) quad = std::make_unique<QuadMenu>(which);
        result.Load(static_cast<FPInterface*>(quad.get()));
        return FPS_OK;
      }
      case fn_createActionItem: {
        std::u16string name = lowerMenuName(p->params[0].s ? p->params[0].s : u"");
        std::u16string category = lowerMenuName(p->params[1].s ? p->params[1].s : u"");
        // Loaded up front so that a search without a match still succeeds and hands back a null
        // interface.
        result.Load(static_cast<FPInterface*>(nullptr));
        // The latest definition of a macro script replaces the earlier ones.
        std::vector<HostTest::MacroScript> macros = HostTest::macroScriptDefinitions();
        // Searching from the back finds the latest definition first: with matches at 0 and 2, the
        // one at 2 is used. Items made earlier keep the title they were given then.
        for (auto it = macros.rbegin(); it != macros.rend(); ++it) {
          const HostTest::MacroScript& m = *it;
          if (lowerMenuName(m.name) != name || lowerMenuName(m.category) != category) continue;
          auto item = std::make_unique<MenuItem>();
          item->title = m.buttonText.empty() ? m.name : m.buttonText;
          item->macro = m.name;
          item->category = m.category;
          // The address must be taken before the move below, which leaves the local pointer null.
          result.Load(static_cast<FPInterface*>(item.get()));
          items.push_back(std::move(item));
          break;
        }
        return FPS_OK;
      }
      // Accepted so that scripts can call it, but there is no menu bar to refresh.
      case fn_updateMenuBar:
        return FPS_OK;
    }
    return FPS_NO_SUCH_FUNCTION;
  }
};

MenuManInterface& menuMan() {
  static auto* instance = new MenuManInterface;  // never destroyed: script values point at its menus
  return *instance;
}

// Registered while the library loads, so scripts find `menuMan` among the core interfaces.
const bool menuManRegistered = (menuMan(), true);

}  // namespace

namespace HostTest {

// Quads come in the order of their lower-case keys, not of their creation. The records are copies,
// so they stay valid after the lock is released.
std::vector<MenuItemRecord> menuItems() {
  std::lock_guard<std::recursive_mutex> hold(menuLock());
  std::vector<MenuItemRecord> out;
  for (auto& [key, quad] : menuMan().quads)
    for (int m = 0; m < 4; ++m)
      for (MenuItem* item : quad->menus[m].items)
        out.push_back({quad->name, m + 1, item->title, item->macro, item->category});
  return out;
}

// Only the lists are emptied. Quads and items survive, so pointers held by scripts still work and
// an item can be added again.
void clearMenus() {
  std::lock_guard<std::recursive_mutex> hold(menuLock());
  for (auto& [key, quad] : menuMan().quads)
    for (Menu& menu : quad->menus) menu.items.clear();
}

}  // namespace HostTest
