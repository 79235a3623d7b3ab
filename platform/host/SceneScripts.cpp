// The host's script reach into the scene's time and selection: the global sliderTime (the current time in
// frames; setting it moves the host's time, which calls the time-change callbacks) and select (a node or an
// array of nodes becomes the selection).
#include <cmath>

#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"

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

SystemGlobal sliderTimeGlobal(u"sliderTime", sliderTimeGet, sliderTimeSet);
Primitive selectFunction(u"select", select_cf);

}  // namespace
