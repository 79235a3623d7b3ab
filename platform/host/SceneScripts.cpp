// The host's script reach into the scene's time and selection: the global sliderTime (the current time in
// frames; setting it moves the host's time, which calls the time-change callbacks), select (a node or an
// array of nodes becomes the selection) and the global selection (the selected nodes as an array, in
// selection order; assigning to it is an error); getNodeByName; numKeys of a controller; and the named selection sets
// by their 1-based index (getNumNamedSelSets, getNamedSelSetName, getNamedSelSetItemCount,
// getNamedSelSetItem); selectByName (the select-by-name dialog, answered by the scripted person); redrawViews (the host's redraw, and every scene node's object displayed into the
// viewport, whose recording graphics window starts empty for it, then the Nitrous pass of the objects'
// render items); nitrousCallCount (how many recorded Nitrous calls begin with a text); viewportPoints (the
// points the last redraw drew through the point buffer, in world space, as an array of point3).
#include <cmath>
#include <utility>
#include <vector>

#include "platform/host/Control.h"
#include "platform/host/GraphicsDevice.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Object.h"
#include "platform/host/SceneManagers.h"
#include "platform/host/ViewExp.h"

namespace {

Value* sliderTimeGet() {
  const TimeValue t = GetCOREInterface()->GetTime();
  if (t % GetTicksPerFrame() == 0) return Value::number(t / GetTicksPerFrame(), true);
  return Value::number(double(t) / GetTicksPerFrame());
}

void sliderTimeSet(Value* v) {
  const double frames = v->to_float();
  const double ticks = std::round(frames * GetTicksPerFrame());
  if (!std::isfinite(ticks) || ticks < double(TIME_NegInfinity) + 1.0 || ticks > double(TIME_PosInfinity) - 1.0)
    throw RuntimeError(u"sliderTime out of range: " + v->display());
  GetCOREInterface()->SetTime(TimeValue(ticks));
}

Value* select_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"select", 1, given);
  Value* what = arg_list[0];
  std::vector<INode*> nodes;
  if (what->kind == Value::Kind::Array) {
    for (Value* item : what->items) nodes.push_back(item->to_node());
  } else {
    nodes.push_back(what->to_node());
  }
  Interface* ip = GetCOREInterface();
  ip->ClearNodeSelection(FALSE);
  for (INode* n : nodes) ip->SelectNode(n, 0);
  return &ok;
}

Value* selectionGet() {
  Interface* ip = GetCOREInterface();
  std::vector<Value*> nodes;
  for (int i = 0; i < ip->GetSelNodeCount(); ++i) nodes.push_back(Value::node(ip->GetSelNode(i)));
  return Value::array(std::move(nodes));
}

void selectionSet(Value*) {
  throw RuntimeError(u"Cannot assign to selection; use select");
}

Value* getNodeByName_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"getNodeByName", 1, given);
  INode* node = GetCOREInterface()->GetINodeByName(arg_list[0]->to_string());
  return node ? Value::node(node) : &undefined;
}

Value* numKeys_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"numKeys", 1, given);
  auto* control =
      arg_list[0]->kind == Value::Kind::Object ? dynamic_cast<Control*>(arg_list[0]->objectRef) : nullptr;
  return Value::number(control ? control->NumKeys() : NOT_KEYFRAMEABLE, true);
}

// A 1-based set index of a script as the manager's index; a script error outside the sets.
int namedSetIndex(const MCHAR* function, Value* v) {
  const int i = v->to_int();
  if (i < 1 || i > INamedSelectionSetManager::GetInstance()->GetNumNamedSelSets())
    throw RuntimeError(std::u16string(function) + u": no named selection set " + v->display());
  return i - 1;
}

Value* getNumNamedSelSets_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 0) throw ArgCountError(u"getNumNamedSelSets", 0, given);
  return Value::number(INamedSelectionSetManager::GetInstance()->GetNumNamedSelSets(), true);
}

Value* getNamedSelSetName_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"getNamedSelSetName", 1, given);
  const int i = namedSetIndex(u"getNamedSelSetName", arg_list[0]);
  return Value::string(INamedSelectionSetManager::GetInstance()->GetNamedSelSetName(i));
}

Value* getNamedSelSetItemCount_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"getNamedSelSetItemCount", 1, given);
  Tab<INode*> nodes;
  INamedSelectionSetManager::GetInstance()->GetNamedSelSetList(
      nodes, namedSetIndex(u"getNamedSelSetItemCount", arg_list[0]));
  return Value::number(nodes.Count(), true);
}

Value* getNamedSelSetItem_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 2) throw ArgCountError(u"getNamedSelSetItem", 2, given);
  Tab<INode*> nodes;
  INamedSelectionSetManager::GetInstance()->GetNamedSelSetList(
      nodes, namedSetIndex(u"getNamedSelSetItem", arg_list[0]));
  const int item = arg_list[1]->to_int();
  if (item < 1 || item > nodes.Count())
    throw RuntimeError(u"getNamedSelSetItem: no item " + arg_list[1]->display());
  return Value::node(nodes[item - 1]);
}

Value* redrawViews_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 0) throw ArgCountError(u"redrawViews", 0, given);
  Interface* ip = GetCOREInterface();
  const TimeValue t = ip->GetTime();
  ip->RedrawViews(t);
  ViewExp& view = ip->GetActiveViewExp();
  view.getGW()->clearCalls();
  for (INode* node : ip->sceneNodes()) {
    Object* object = node->EvalWorldState(t).obj;
    if (object) object->Display(t, node, &view, 0);
  }
  HostTest::drawRenderItems(t);
  return &ok;
}

Value* nitrousCallCount_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"nitrousCallCount", 1, given);
  const std::u16string prefix = arg_list[0]->to_string();
  return Value::number(NitrousTest::countCalls(std::string(prefix.begin(), prefix.end())), true);
}

Value* viewportPoints_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 0) throw ArgCountError(u"viewportPoints", 0, given);
  std::vector<Value*> points;
  for (const GraphicsWindow::Record& r : GetCOREInterface()->GetActiveViewExp().getGW()->calls())
    if (r.call == GraphicsWindow::Call::Points)
      for (const Point3& p : r.points) points.push_back(Value::point(p * r.transform));
  return Value::array(std::move(points));
}

// The select-by-name dialog of a script: the nodes its filter function keeps (hidden ones only with
// showHidden:true); single:true answers the chosen node, else an array of them; undefined when cancelled.
class ScriptHitByName : public HitByNameDlgCallback {
 public:
  ScriptHitByName(Value** args, int count) {
    Value* v = key_arg(args, count, u"title");
    title = v ? v->to_string() : u"Select Objects";
    v = key_arg(args, count, u"buttonText");
    button = v ? v->to_string() : u"Select";
    filterFn = key_arg(args, count, u"filter");
    v = key_arg(args, count, u"showHidden");
    showHidden = v && v->to_bool();
    v = key_arg(args, count, u"single");
    single = v && v->to_bool();
  }
  const MCHAR* dialogTitle() override { return title.c_str(); }
  const MCHAR* buttonText() override { return button.c_str(); }
  BOOL singleSelect() override { return single ? TRUE : FALSE; }
  BOOL showHiddenAndFrozen() override { return showHidden ? TRUE : FALSE; }
  int filter(INode* node) override {
    if (!filterFn || filterFn->kind != Value::Kind::Function) return TRUE;
    Value* arg = Value::node(node);
    Value* r = filterFn->fn(&arg, 1);
    return r && r->to_bool() ? TRUE : FALSE;
  }
  void proc(INodeTab& nodes) override {
    for (INode* n : nodes) chosen.push_back(n);
  }

  std::u16string title, button;
  Value* filterFn;
  bool showHidden, single;
  std::vector<INode*> chosen;
};

Value* selectByName_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 0) throw ArgCountError(u"selectByName", 0, given);
  ScriptHitByName dialog(arg_list, count);
  if (!GetCOREInterface()->DoHitByNameDialog(&dialog) || dialog.chosen.empty()) return &undefined;
  if (dialog.single) return Value::node(dialog.chosen.front());
  std::vector<Value*> nodes;
  for (INode* n : dialog.chosen) nodes.push_back(Value::node(n));
  return Value::array(std::move(nodes));
}

SystemGlobal sliderTimeGlobal(u"sliderTime", sliderTimeGet, sliderTimeSet);
SystemGlobal selectionGlobal(u"selection", selectionGet, selectionSet);
Primitive getNodeByNameFunction(u"getNodeByName", getNodeByName_cf);
Primitive numKeysFunction(u"numKeys", numKeys_cf);
Primitive getNumNamedSelSetsFunction(u"getNumNamedSelSets", getNumNamedSelSets_cf);
Primitive getNamedSelSetNameFunction(u"getNamedSelSetName", getNamedSelSetName_cf);
Primitive getNamedSelSetItemCountFunction(u"getNamedSelSetItemCount", getNamedSelSetItemCount_cf);
Primitive getNamedSelSetItemFunction(u"getNamedSelSetItem", getNamedSelSetItem_cf);
Primitive selectFunction(u"select", select_cf);
Primitive redrawViewsFunction(u"redrawViews", redrawViews_cf);
Primitive nitrousCallCountFunction(u"nitrousCallCount", nitrousCallCount_cf);
Primitive viewportPointsFunction(u"viewportPoints", viewportPoints_cf);
Primitive selectByNameFunction(u"selectByName", selectByName_cf);

}  // namespace
