#include "platform/host/SimpleObject2.h"

SimpleObject2::~SimpleObject2() {
  DeleteAllRefs();
}

void SimpleObject2::UpdateMesh(TimeValue t) {
  if (ivalid.InInterval(t)) return;
  ivalid = FOREVER;
  BuildMesh(t);
}

Interval SimpleObject2::ObjectValidity(TimeValue t) {
  UpdateMesh(t);
  return ivalid;
}

Object* SimpleObject2::ConvertToType(TimeValue t, Class_ID type) {
  if (type != triObjectClassID) return nullptr;
  UpdateMesh(t);
  TriObject* tri = CreateNewTriObject();
  tri->mesh = mesh;
  return tri;
}

void SimpleObject2::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
  UpdateMesh(t);
  box = mesh.getBoundingBox(tm);
}

RefResult SimpleObject2::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                          RefMessage message, BOOL) {
  if (hTarget == pblock2 && message == REFMSG_CHANGE) InvalidateMesh();
  return REF_SUCCEED;
}

void SimpleObject2::SetReference(int i, RefTargetHandle rtarg) {
  if (i != 0) return;
  pblock2 = static_cast<IParamBlock2*>(rtarg);
  InvalidateMesh();
}

TriObject* CreateNewTriObject() {
  return new TriObject;
}
