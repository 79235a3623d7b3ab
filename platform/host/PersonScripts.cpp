// What a person does in the host's user interface, written into a script: openViewWindow "name" chooses a
// registered extended viewport from the viewport menu (true when its window opened), closeViewWindows()
// closes the open ones (true when there was one), and pressButton node "Rollout" id opens the node's object
// in the command panel, clicks the button of that control id on the rollout of that title and closes the
// panel again (true when the button was there and enabled).
#include <string>

#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Object.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/WinUser.h"

namespace {

Value* openViewWindow_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"openViewWindow", 1, given);
  return Value::boolean(GetCOREInterface()->OpenViewWindow(arg_list[0]->to_string()) != nullptr);
}

Value* closeViewWindows_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 0) throw ArgCountError(u"closeViewWindows", 0, given);
  return Value::boolean(GetCOREInterface()->CloseViewWindows());
}

Value* pressButton_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 3) throw ArgCountError(u"pressButton", 3, given);
  INode* node = arg_list[0]->to_node();
  const std::u16string title = arg_list[1]->to_string();
  const int id = arg_list[2]->to_int();
  Object* object = node ? node->GetObjectRef() : nullptr;
  if (object) object = object->FindBaseObject();
  if (!object) throw RuntimeError(u"pressButton: the node has no object");
  Interface* ip = GetCOREInterface();
  object->BeginEditParams(ip, 0);
  bool pressed = false;
  for (IParamMap2* map : HostTest::paramMaps()) {
    if (map->title() != title) continue;
    HWND button = GetDlgItem(map->GetHWnd(), id);
    pressed = button && Win32Test::clickButton(button);
    break;
  }
  object->EndEditParams(ip, END_EDIT_REMOVEUI);
  return Value::boolean(pressed);
}

Primitive openViewWindowFunction(u"openViewWindow", openViewWindow_cf);
Primitive closeViewWindowsFunction(u"closeViewWindows", closeViewWindows_cf);
Primitive pressButtonFunction(u"pressButton", pressButton_cf);

}  // namespace
