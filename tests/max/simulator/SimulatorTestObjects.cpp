/*
 * Builds the two class descriptors the object tests use and makes scene objects through them. Each
 * descriptor sits in a function-local static whose constructor adds it to the class directory, so
 * it is registered once, at the first call of iconObjectDesc() or testSimDesc(). The icon's
 * constructor fills in the parameter block description before it registers the class.
 * newIconObject goes through the descriptor's Create, so its object already has its block when the
 * creation mode is set.
 */
#include "SimulatorTestObjects.h"

namespace {

CBaseComponent::MinMaxConstrain floatRange(ip_start, ip_stop);
CBaseComponent::MinMaxConstrain intRange(ip_istart, ip_istop);
CBaseComponent::NRC forward;

struct IconClass {
  IconObjectDesc desc;
  // Declared after desc, whose address it takes. P_AUTO_CONSTRUCT is what lets MakeAutoParamBlocks
  // in Create make the block.
  ParamBlockDesc2 pbd{0x4000, u"Icon PB", 0, &desc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0};
  IconClass() {
    pbd.AddMap(0, 2001, 0, 0, 0);
    pbd.AddParam(ip_iconsize, u"iconsize", TYPE_WORLD, 0).Default(1.0f);
    pbd.AddParam(ip_width, u"width", TYPE_WORLD, 0).Default(1.0f);
    pbd.AddParam(ip_length, u"length", TYPE_WORLD, 0).Default(1.0f);
    pbd.AddParam(ip_height, u"height", TYPE_WORLD, 0).Default(1.0f);
    pbd.AddParam(ip_start, u"start", TYPE_FLOAT, 0).Default(0.0f).Accessor(&floatRange);
    pbd.AddParam(ip_stop, u"stop", TYPE_FLOAT, 0).Default(30.0f).Accessor(&floatRange);
    pbd.AddParam(ip_istart, u"istart", TYPE_INT, 0).Default(0).Accessor(&intRange);
    pbd.AddParam(ip_istop, u"istop", TYPE_INT, 0).Default(30).Accessor(&intRange);
    pbd.AddParam(ip_strength, u"strength", TYPE_FLOAT, 0).Default(1.0f).Accessor(&forward);
    pbd.AddParam(ip_label, u"label", TYPE_STRING, 0).Default(u"icon");
    ClassDirectory::GetClassDirectory().AddClass(&desc);
  }
};

struct SimClass {
  TestSimDesc desc;
  SimClass() { ClassDirectory::GetClassDirectory().AddClass(&desc); }
};

IconClass& iconClass() {
  static IconClass c;
  return c;
}

}  // namespace

IconObjectDesc& iconObjectDesc() {
  return iconClass().desc;
}

void* IconObjectDesc::Create(BOOL) {
  auto* o = new IconObject;
  MakeAutoParamBlocks(o);
  return o;
}

IconObject* newIconObject(int creationMode) {
  auto* o = static_cast<IconObject*>(iconObjectDesc().Create(FALSE));
  o->creationMode = creationMode;
  return o;
}

TestSimDesc& testSimDesc() {
  static SimClass c;
  return c.desc;
}

void* TestSimDesc::Create(BOOL) {
  return new TestSim;
}
