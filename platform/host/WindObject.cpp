#include "platform/host/WindObject.h"

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"
#include "platform/host/INode.h"
#include "platform/host/ParamBlockDesc2.h"

namespace {

// Force fields answer per tick squared; the strength is per second squared.
constexpr float kTicksPerSecondSquared = float(TIME_TICKSPERSEC) * float(TIME_TICKSPERSEC);

class WindField : public ForceField {
 public:
  WindField(WindObject* wind, INode* node) : wind(wind), node(node) {}
  Point3 Force(TimeValue t, const Point3& pos, const Point3&, int) override {
    IParamBlock2* pb = wind->pblock2;
    if (!pb) return Point3(0.0f, 0.0f, 0.0f);
    const float strength = pb->GetFloat(wind_strength, t) / kTicksPerSecondSquared;
    const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    Point3 direction = pb->GetInt(wind_type, t) == 1 ? pos - tm.GetTrans() : tm.GetRow(2);
    const float length = Length(direction);
    // At the centre of a spherical wind there is no direction to push in.
    if (length == 0.0f) return Point3(0.0f, 0.0f, 0.0f);
    return direction * (strength / length);
  }

 private:
  WindObject* wind;
  INode* node;
};

HostClassDesc* makeWindDesc() {
  auto* desc = new HostClassDesc(u"Wind", WSM_OBJECT_CLASS_ID, WIND_CLASS_ID, u"Forces",
                                 []() -> Object* { return new WindObject; });
  auto* block = new ParamBlockDesc2(0, u"WindParameters", 0, desc, P_AUTO_CONSTRUCT, 0);
  block->AddParam(wind_strength, u"strength", TYPE_FLOAT, P_ANIMATABLE).Default(1.0f).Range(-1.0e9f, 1.0e9f);
  // 0 planar, 1 spherical.
  block->AddParam(wind_type, u"windtype", TYPE_INT).Default(0).Range(0, 1);
  return desc;
}

const bool windRegistered = [] {
  ClassDirectory::GetClassDirectory().AddClass(GetWindDesc());
  return true;
}();

}  // namespace

ClassDesc2* GetWindDesc() {
  // Lives as long as the process: warps may outlive any static destructor.
  static HostClassDesc* desc = makeWindDesc();
  return desc;
}

WindObject::WindObject() {
  GetWindDesc()->MakeAutoParamBlocks(this);
}

WindObject::~WindObject() {
  DeleteAllRefs();
}

ForceField* WindObject::GetForceField(INode* node) {
  return new WindField(this, node);
}
