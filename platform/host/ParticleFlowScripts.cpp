// The script functions of the Particle Flow stand-in: pfAppendEvent system event (the event node becomes the
// system's last event), pfAppendAction event "class name" (a new action of that class, an operator or a test,
// is appended to the event) or pfAppendAction event action (an action the script made: the event takes the
// action over from the node the script's constructor placed it in, and that node goes), pfIntegrate system
// (the system moves its particles by their speed after the operators, as Particle Flow's integrator does),
// pfNumParticles node (the alive particles of a system or of an event at the current time) and
// pfParticlePositions node (their positions, as an array of points) and pfRenderState system (whether the system
// shows its render's particles rather than the viewport's).
#include "platform/host/ClassDirectory.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ParticleFlowSystem.h"

namespace {

void pfScriptArgs(const MCHAR* name, Value** arg_list, int count, int wanted) {
  const int given = positional_count(arg_list, count);
  if (given != wanted) throw ArgCountError(name, wanted, given);
}

template <class T>
T* pfScriptObject(Value* v, const char16_t* what) {
  auto* o = dynamic_cast<T*>(v->to_node()->GetObjectRef());
  if (!o) throw RuntimeError(v->display() + u" is not " + what);
  return o;
}

Value* pfAppendEvent_cf(Value** arg_list, int count) {
  pfScriptArgs(u"pfAppendEvent", arg_list, count, 2);
  auto* system = pfScriptObject<PFSystemObject>(arg_list[0], u"a Particle Flow system");
  pfScriptObject<PFEventObject>(arg_list[1], u"a Particle Flow event");
  if (!system->AppendEvent(arg_list[0]->to_node(), arg_list[1]->to_node()))
    throw RuntimeError(arg_list[1]->display() + u" already belongs to a Particle Flow system");
  return &ok;
}

Value* pfAppendAction_cf(Value** arg_list, int count) {
  pfScriptArgs(u"pfAppendAction", arg_list, count, 2);
  auto* event = pfScriptObject<PFEventObject>(arg_list[0], u"a Particle Flow event");
  if (arg_list[1]->is_node()) {
    INode* holder = arg_list[1]->to_node();
    if (holder == arg_list[0]->to_node() || !event->AppendAction(holder->GetObjectRef()))
      throw RuntimeError(arg_list[1]->display() + u" is not a Particle Flow operator or test");
    holder->ReplaceReference(0, nullptr, FALSE);
    GetCOREInterface()->DeleteNode(holder);
    return &ok;
  }
  const std::u16string name = arg_list[1]->to_string();
  ClassDesc* cd = ClassDirectory::GetClassDirectory().FindClassByName(name.c_str());
  if (!cd) throw RuntimeError(u"No class named " + name);
  auto* made = static_cast<Animatable*>(cd->Create(FALSE));
  auto* action = dynamic_cast<Object*>(made);
  if (!action || !event->AppendAction(action)) {
    // What the object made (its parameter blocks) goes with it.
    if (auto* maker = dynamic_cast<ReferenceMaker*>(made)) maker->DeleteAllRefs();
    delete made;
    throw RuntimeError(name + u" is not a Particle Flow operator or test");
  }
  return &ok;
}

Value* pfNumParticles_cf(Value** arg_list, int count) {
  pfScriptArgs(u"pfNumParticles", arg_list, count, 1);
  INode* node = arg_list[0]->to_node();
  auto* ext = dynamic_cast<IParticleObjectExt*>(node->GetObjectRef());
  if (!ext || (!dynamic_cast<PFSystemObject*>(ext) && !dynamic_cast<PFEventObject*>(ext)))
    throw RuntimeError(arg_list[0]->display() + u" is not a Particle Flow system or event");
  ext->UpdateParticles(node, GetCOREInterface()->GetTime());
  return Value::number(ext->NumParticles(), true);
}

Value* pfIntegrate_cf(Value** arg_list, int count) {
  pfScriptArgs(u"pfIntegrate", arg_list, count, 1);
  pfScriptObject<PFSystemObject>(arg_list[0], u"a Particle Flow system")->integrates = true;
  return &ok;
}

Value* pfParticlePositions_cf(Value** arg_list, int count) {
  pfScriptArgs(u"pfParticlePositions", arg_list, count, 1);
  INode* node = arg_list[0]->to_node();
  auto* ext = dynamic_cast<IParticleObjectExt*>(node->GetObjectRef());
  if (!ext || (!dynamic_cast<PFSystemObject*>(ext) && !dynamic_cast<PFEventObject*>(ext)))
    throw RuntimeError(arg_list[0]->display() + u" is not a Particle Flow system or event");
  ext->UpdateParticles(node, GetCOREInterface()->GetTime());
  std::vector<Value*> points;
  for (int i = 0; i < ext->NumParticles(); ++i)
    if (Point3* p = ext->GetParticlePositionByIndex(i)) points.push_back(Value::point(*p));
  return Value::array(points);
}

Value* pfRenderState_cf(Value** arg_list, int count) {
  pfScriptArgs(u"pfRenderState", arg_list, count, 1);
  return Value::boolean(pfScriptObject<PFSystemObject>(arg_list[0], u"a Particle Flow system")->IsRenderState());
}

Primitive pfAppendEventFunction(u"pfAppendEvent", pfAppendEvent_cf);
Primitive pfAppendActionFunction(u"pfAppendAction", pfAppendAction_cf);
Primitive pfNumParticlesFunction(u"pfNumParticles", pfNumParticles_cf);
Primitive pfIntegrateFunction(u"pfIntegrate", pfIntegrate_cf);
Primitive pfParticlePositionsFunction(u"pfParticlePositions", pfParticlePositions_cf);
Primitive pfRenderStateFunction(u"pfRenderState", pfRenderState_cf);

}  // namespace
