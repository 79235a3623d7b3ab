/*
 * Adds the target helper's descriptor to the class directory during static initialization; the
 * descriptor is created on first request, then shared, and makes a new TargetObject on demand.
 */
#include "platform/host/TargetObject.h"

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"

namespace {

const bool targetObjectRegistered = [] {
  ClassDirectory::GetClassDirectory().AddClass(GetTargetObjDesc());
  return true;
}();

}  // namespace

ClassDesc2* GetTargetObjDesc() {
  static HostClassDesc* desc = new HostClassDesc(u"Targetobject", HELPER_CLASS_ID, TARGET_CLASS_ID, u"Standard",
                                                 []() -> Object* { return new TargetObject; });
  return desc;
}
