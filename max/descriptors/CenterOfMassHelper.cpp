/*
 * Finds a body's helper among its direct children by name and expresses the helper's position
 * relative to the body.
 */
#include "max/runcontrol/scene/CenterOfMassHelper.h"

#include "platform/host/Interface.h"

INode* findCenterOfMassDummy(INode* node) {
  if (!node) return nullptr;
  MSTR name;
  if (!node->GetUserPropString(u"KYX_CenterOfMassDummy", name) || name.empty()) return nullptr;
  for (int i = 0, n = node->NumberOfChildren(); i < n; ++i) {
    INode* child = node->GetChildNode(i);
    if (child && name == child->GetName()) return child;
  }
  return nullptr;
}

Point3 centerOfMassOffset(INode* node) {
  INode* helper = findCenterOfMassDummy(node);
  if (!helper) return {0.0f, 0.0f, 0.0f};
  const TimeValue t = GetCOREInterface()->GetTime();
  // The inverse takes a world position into the body's space: an unrotated, unscaled body at x =
  // 10 with its helper at x = 12 gives 2.
  return Inverse(node->GetObjectTM(t)).PointTransform(helper->GetObjectTM(t).GetTrans());
}
