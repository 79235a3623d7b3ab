/*
 * Works out the living particles afresh from the time and the parameters, so any time can be
 * evaluated without stepping through earlier ones. The constructor hands emit to the base particle
 * system as the function that fills its particle list, and takes its parameter block from the
 * class description. That description is built on first use and registered during static
 * initialisation.
 */
#include "platform/host/SprayObject.h"

#include <cmath>

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"

namespace {

HostClassDesc* makeSprayDesc() {
  auto* desc = new HostClassDesc(u"Spray", GEOMOBJECT_CLASS_ID, SPRAY_CLASS_ID, u"Particle Systems",
                                 []() -> Object* { return new SprayObject; });
  auto* block = new ParamBlockDesc2(0, u"SprayParameters", 0, desc, P_AUTO_CONSTRUCT, 0);
  block->AddParam(spray_speed, u"speed", TYPE_WORLD, P_ANIMATABLE).Default(10.0f).Range(-1.0e6f, 1.0e6f);
  block->AddParam(spray_drop_size, u"drop_size", TYPE_WORLD, P_ANIMATABLE).Default(2.0f).Range(0.0f, 1.0e6f);
  block->AddParam(spray_birth_rate, u"birth_rate", TYPE_FLOAT).Default(1.0f).Range(0.0f, 1000.0f);
  block->AddParam(spray_start, u"start", TYPE_INT).Default(0).Range(-100000, 100000);
  block->AddParam(spray_life, u"life", TYPE_INT).Default(30).Range(0, 100000);
  return desc;
}

const bool sprayRegistered = [] {
  ClassDirectory::GetClassDirectory().AddClass(GetSprayDesc());
  return true;
}();

// The first node that holds the object: the emitter.
INode* emitterNode(ReferenceTarget* object) {
  DependentIterator it(object);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next())
    if (maker->SuperClassID() == BASENODE_CLASS_ID) return static_cast<INode*>(maker);
  return nullptr;
}

}  // namespace

ClassDesc2* GetSprayDesc() {
  // Lives as long as the process: particle systems may outlive any static destructor.
  static HostClassDesc* desc = makeSprayDesc();
  return desc;
}

SprayObject::SprayObject()
    : HostParticleSystem([this](TimeValue t, std::vector<HostParticle>& particles) { emit(t, particles); }) {
  classId = SPRAY_CLASS_ID;
  simple = true;
  GetSprayDesc()->MakeAutoParamBlocks(this);
}

SprayObject::~SprayObject() {
  DeleteAllRefs();
}

void SprayObject::emit(TimeValue t, std::vector<HostParticle>& particles) {
  if (!pblock2) return;
  const double tpf = GetTicksPerFrame();
  const float speed = pblock2->GetFloat(spray_speed, t);
  const float size = pblock2->GetFloat(spray_drop_size, t);
  const double rate = pblock2->GetFloat(spray_birth_rate, t);
  const double start = pblock2->GetInt(spray_start, t) * tpf;
  const double life = pblock2->GetInt(spray_life, t) * tpf;
  // The negated test also turns away a NaN rate; a zero rate would make the division for gap
  // meaningless.
  if (!(rate > 0.0) || t < start) return;
  INode* node = emitterNode(this);
  // The transform at t applies to all living particles, whenever they were born, so moving or
  // turning the node carries the whole stream with it.
  const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
  // Normalized so that the node's scale does not change the speed.
  Point3 down = tm.GetRow(2) * -1.0f;
  if (Length(down) > 0.0f) down = Normalize(down);
  // Particles are born in order; the first born that is still alive is the oldest one alive.
  const double gap = tpf / rate;
  const double last = std::floor((double(t) - start) / gap);
  // The added 1 drops the particle whose age has just reached life. With tpf 160, rate 1, start 0,
  // life 4800 and t 8000, last is 50 and first is 20 + 1 = 21: thirty particles. The maximum with
  // 0 keeps out births before start.
  const double first = std::max(0.0, std::floor((double(t) - start - life) / gap) + 1.0);
  for (double k = first; k <= last; k += 1.0) {
    const double age = double(t) - (start + k * gap);
    // Rounding in gap can let in a neighbour at either end, so the age is checked again.
    if (age < 0.0 || age >= life) continue;
    HostParticle p;
    // Per tick, to match age: speed 10 at 160 ticks a frame is 0.0625, or 100 units after 1600
    // ticks.
    p.velocity = down * float(speed / tpf);
    p.position = tm.GetTrans() + p.velocity * float(age);
    p.size = size;
    p.age = TimeValue(age);
    p.bornIndex = int(k);
    particles.push_back(p);
  }
}
