// The script functions that read a scene object's particles the way other plug-ins do: particleCount node
// (the extended particle-object interface updated at the current time, then its count; with classic:true
// the classic particle-object query's count instead; undefined when the object answers neither) and
// particlePos node i (the 0-based particle's position through the extended interface; undefined without it
// or for an index outside the particles).
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/ParticleObjects.h"

namespace {

IParticleObjectExt* scriptParticleExt(INode* node) {
  Object* object = node->GetObjectRef();
  Object* base = object ? object->FindBaseObject() : nullptr;
  if (!base) return nullptr;
  auto* ext = static_cast<IParticleObjectExt*>(base->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  if (ext) ext->UpdateParticles(node, GetCOREInterface()->GetTime());
  return ext;
}

Value* particleCount_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(u"particleCount", 1, given);
  INode* node = arg_list[0]->to_node();
  Value* classic = key_arg(arg_list, count, u"classic");
  IParticleObjectExt* ext = scriptParticleExt(node);
  if (classic && classic->to_bool()) {
    Object* object = node->GetObjectRef();
    Object* base = object ? object->FindBaseObject() : nullptr;
    auto* particles = base ? static_cast<ParticleObject*>(base->GetInterface(I_PARTICLEOBJ)) : nullptr;
    return particles ? Value::number(particles->NumParticles(), true) : &undefined;
  }
  return ext ? Value::number(ext->NumParticles(), true) : &undefined;
}

Value* particlePos_cf(Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 2) throw ArgCountError(u"particlePos", 2, given);
  IParticleObjectExt* ext = scriptParticleExt(arg_list[0]->to_node());
  const int i = arg_list[1]->to_int();
  if (!ext || i < 0 || i >= ext->NumParticles()) return &undefined;
  Point3* p = ext->GetParticlePositionByIndex(i);
  return p ? Value::point(*p) : &undefined;
}

Primitive particleCountFunction(u"particleCount", particleCount_cf);
Primitive particlePosFunction(u"particlePos", particlePos_cf);

}  // namespace
