/*
 * Builds the fire and smoke simulator on the shared base object, hands it its own render and
 * simulation components, and answers the host's class queries, with the nested descriptor creating
 * the instances.
 */
#include "max/simulator/FireSimObjMax.h"

#include <cstdint>

#include "kyxutils/Log.h"
#include "max/simulator/SimObjMaxDescriptors.h"

FireSimObjMax::FireSimObjMax(bool loading)
    : BaseSimObjMax(Traits{u"RedodarEVFire", kFireSmoke}), scripting(this) {
  construct(new RendFireComponentMax(this), new SimFireComponentMax(this), loading);
}

FireSimObjMax::~FireSimObjMax() {
  KYXUtils::logMessage(0, "~FireSimObjMax %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

ClassDesc2* FireSimObjMax::getClassDesc() {
  return getFireSimObjMaxDesc();
}

Class_ID FireSimObjMax::ClassID() {
  return KestrixIds::kFireSimObjMaxClassId;
}

// One function-local callback serves every fire simulator, so any state it holds is common to them
// all.
BaseSimObjMax::BoxCMCB& FireSimObjMax::boxCallback() {
  static BoxCMCB callback;
  return callback;
}

void* FireSimObjMax::Descriptor::Create(BOOL loading) {
  return new FireSimObjMax(loading != 0);
}
