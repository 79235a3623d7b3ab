/*
 * Keeps a mesh that is built on demand. Conversion, bounds, validity, display and hit testing go
 * through UpdateMesh first, which rebuilds when ivalid does not cover the time asked for. A
 * changed or replaced parameter block empties ivalid, so the next request rebuilds. Display and
 * hit test send the same edges to the graphics window.
 */
#include "platform/host/SimpleObject2.h"

#include "platform/host/INode.h"
#include "platform/host/ViewExp.h"

SimpleObject2::~SimpleObject2() {
  // Done here, while this class's reference overrides are still in force: virtual calls made from
  // a base destructor would no longer reach them.
  DeleteAllRefs();
}

void SimpleObject2::UpdateMesh(TimeValue t) {
  if (ivalid.InInterval(t)) return;
  // Must come before BuildMesh, which may narrow the interval; set afterwards, it would erase the
  // narrowing and an animated mesh would stay frozen.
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

namespace {

void drawEdges(GraphicsWindow* gw, const Mesh& mesh) {
  gw->startSegments();
  for (int f = 0; f < mesh.numFaces; ++f) {
    const Face& face = mesh.faces[f];
    for (int e = 0; e < 3; ++e) {
      DWORD a = face.v[e], b = face.v[(e + 1) % 3];
      // A face naming a vertex the mesh lacks loses just the edges that touch it.
      if (a >= static_cast<DWORD>(mesh.numVerts) || b >= static_cast<DWORD>(mesh.numVerts)) continue;
      Point3 edge[2] = {mesh.verts[a], mesh.verts[b]};
      gw->segment(edge, 1);
    }
  }
  gw->endSegments();
}

}  // namespace

int SimpleObject2::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (!inode || !vpt) return 0;
  UpdateMesh(t);
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(inode->GetObjectTM(t));
  drawEdges(gw, mesh);
  return 0;
}

int SimpleObject2::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!inode || !vpt || !p) return 0;
  UpdateMesh(t);
  GraphicsWindow* gw = vpt->getGW();
  HitRegion hr;
  MakeHitRegion(hr, type, crossing, 4, p);
  gw->setHitRegion(&hr);
  // Clears hits left by earlier drawing, so the code read below comes from these edges alone.
  gw->clearHitCode();
  gw->setTransform(inode->GetObjectTM(t));
  drawEdges(gw, mesh);
  return gw->getHitCode() ? TRUE : FALSE;
}
