// The menu manager as scripts reach it: the core interface `menuMan` with the viewport's right-click quad
// menus (one per key state name, #nonePressed and the like, each of four menus), their items and action items
// made from the macro scripts defined so far. Everything is recorded and nothing is drawn, so a plug-in's
// start-up text that installs a quad-menu item runs on the headless host. Script calls:
//   menuMan.getViewportRightClickMenu #name -> quad menu;  menuMan.createActionItem macroName category ->
//   item (undefined when no such macro script was defined);  menuMan.updateMenuBar() quadMenu.getMenu n (1 to
//   4) -> menu;  menu.numItems();  menu.getItem n (from 1);  menu.addItem item position
//   (-1: at the end);  menu.getTitle();  item.getTitle() (the macro script's button text, else its name)
// Left out: menu bars, sub-menus, separators, removing items and the menu files.
#pragma once

#include <string>
#include <vector>

#include "platform/host/FunctionPublishing.h"

namespace HostTest {

// One item added to a menu: the quad menu's key state name, the menu's number (from 1), the item's title, and
// for an action item its macro script's name and category.
struct MenuItemRecord {
  std::u16string quadMenu;
  int menu = 0;
  std::u16string title;
  std::u16string macro;
  std::u16string category;
};
// The items of every quad menu, menu by menu in their order.
std::vector<MenuItemRecord> menuItems();
// Empties every menu.
void clearMenus();

}  // namespace HostTest
