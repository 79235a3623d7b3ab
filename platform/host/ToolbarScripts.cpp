// The host's toolbars as a script sees and a person uses them: broadcastNotification code sends a
// notification as the host does at that moment of its life (its workspace or toolbars loaded), toolbarNames()
// lists the main window's toolbars, toolbarButtons "name" the ids of a custom toolbar's items in order (0 for
// a separator), toolbarFlyOffs "name" the entry counts of its fly-off buttons in order; clickToolbarButton
// "name" id, chooseToolbarFlyOff "name" id entry and toolbarTooltip "name" id are the person's click, fly-off
// choice and hover (false, or undefined, when the toolbar has no such button).
#include <string>
#include <vector>

#include "platform/host/CustToolbar.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/QmaxToolBar.h"
#include "platform/host/WideFormat.h"

namespace {

// The custom toolbar inside the main window's toolbar of that title.
HWND scriptToolbarWindow(const std::u16string& title) {
  for (const HostTest::MainWindowToolBar& bar : HostTest::mainWindowToolBars()) {
    if (bar.title != title) continue;
    HWND host = HostTest::dockingHostWindow(bar.toolbar);
    for (HWND toolbar : HostTest::customToolbars())
      if (host && GetParent(toolbar) == host) return toolbar;
  }
  throw RuntimeError(u"No toolbar named: " + title);
}

void expectArguments(const char16_t* name, Value** arg_list, int count, int wanted) {
  const int given = positional_count(arg_list, count);
  if (given != wanted) throw ArgCountError(name, wanted, given);
}

Value* broadcastNotification_cf(Value** arg_list, int count) {
  expectArguments(u"broadcastNotification", arg_list, count, 1);
  BroadcastNotification(arg_list[0]->to_int());
  return &ok;
}

Value* toolbarNames_cf(Value** arg_list, int count) {
  expectArguments(u"toolbarNames", arg_list, count, 0);
  std::vector<Value*> names;
  for (const HostTest::MainWindowToolBar& bar : HostTest::mainWindowToolBars())
    names.push_back(Value::string(bar.title));
  return Value::array(std::move(names));
}

Value* toolbarButtons_cf(Value** arg_list, int count) {
  expectArguments(u"toolbarButtons", arg_list, count, 1);
  std::vector<Value*> ids;
  for (const HostTest::ToolbarItemRecord& item :
       HostTest::toolbarItems(scriptToolbarWindow(arg_list[0]->to_string())))
    ids.push_back(Value::number(item.type == CTB_SEPARATOR ? 0 : item.id, true));
  return Value::array(std::move(ids));
}

Value* toolbarFlyOffs_cf(Value** arg_list, int count) {
  expectArguments(u"toolbarFlyOffs", arg_list, count, 1);
  std::vector<Value*> sizes;
  for (const HostTest::ToolbarItemRecord& item :
       HostTest::toolbarItems(scriptToolbarWindow(arg_list[0]->to_string())))
    if (!item.flyOff.empty()) sizes.push_back(Value::number(static_cast<double>(item.flyOff.size()), true));
  return Value::array(std::move(sizes));
}

Value* clickToolbarButton_cf(Value** arg_list, int count) {
  expectArguments(u"clickToolbarButton", arg_list, count, 2);
  HWND toolbar = scriptToolbarWindow(arg_list[0]->to_string());
  return Value::boolean(HostTest::clickToolbarButton(toolbar, arg_list[1]->to_int()));
}

Value* chooseToolbarFlyOff_cf(Value** arg_list, int count) {
  expectArguments(u"chooseToolbarFlyOff", arg_list, count, 3);
  HWND toolbar = scriptToolbarWindow(arg_list[0]->to_string());
  return Value::boolean(HostTest::chooseFlyOffEntry(toolbar, arg_list[1]->to_int(), arg_list[2]->to_int()));
}

Value* toolbarTooltip_cf(Value** arg_list, int count) {
  expectArguments(u"toolbarTooltip", arg_list, count, 2);
  HWND toolbar = scriptToolbarWindow(arg_list[0]->to_string());
  const std::string text = HostTest::toolbarTooltip(toolbar, arg_list[1]->to_int());
  if (text == "<none>") return &undefined;
  return Value::string(HostText::fromUtf8(text.c_str()));
}

Primitive broadcastNotificationFunction(u"broadcastNotification", broadcastNotification_cf);
Primitive toolbarNamesFunction(u"toolbarNames", toolbarNames_cf);
Primitive toolbarButtonsFunction(u"toolbarButtons", toolbarButtons_cf);
Primitive toolbarFlyOffsFunction(u"toolbarFlyOffs", toolbarFlyOffs_cf);
Primitive clickToolbarButtonFunction(u"clickToolbarButton", clickToolbarButton_cf);
Primitive chooseToolbarFlyOffFunction(u"chooseToolbarFlyOff", chooseToolbarFlyOff_cf);
Primitive toolbarTooltipFunction(u"toolbarTooltip", toolbarTooltip_cf);

}  // namespace
