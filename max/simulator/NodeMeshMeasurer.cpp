/*
 * Fills a distance measurer with a node's evaluated triangles and skips the work while the last
 * result still applies. updateNodeMesh() compares the request with what the helper recorded; on a
 * mismatch it converts the object, records the new node, transform and validity, and sends
 * vertices and faces between begin() and build(). updateFadeObjectMeasurer() calls it for one
 * optional node and gives the measurer up when that fails.
 */
#include "max/simulator/NodeMeshMeasurer.h"

#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "max/simulator/Matrix3Compare.h"
#include "platform/host/INode.h"
#include "shading/KestrixParams.h"

namespace {

Matrix3 remembered(const KYXUtils::DistanceMeasurerHelperMax& helper) {
  const auto& m = helper.transform;
  return Matrix3(Point3(m[0][0], m[0][1], m[0][2]), Point3(m[1][0], m[1][1], m[1][2]),
                 Point3(m[2][0], m[2][1], m[2][2]), Point3(m[3][0], m[3][1], m[3][2]));
}

void remember(KYXUtils::DistanceMeasurerHelperMax& helper, const Matrix3& tm) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) helper.transform[r][c] = tm.GetRow(r)[c];
}

}  // namespace

bool updateNodeMesh(KYXUtils::DistanceMeasurerHelperMax& helper, MeshDistanceMeasurer** measurer, INode* node,
                    const Matrix3& tm, TimeValue t) {
  if (!node || !measurer) return false;
  if (*measurer && (*measurer)->isReady() && Interval(helper.validStart, helper.validEnd).InInterval(t) &&
      helper.node == node && matrix3AlmostEqual(tm, remembered(helper), 0.001f))
    return true;

  Object* object = node->EvalWorldState(t).obj;
  if (!object || !object->CanConvertToType(triObjectClassID)) return false;
  auto* tri = static_cast<TriObject*>(object->ConvertToType(t, triObjectClassID));
  if (!tri) return false;
  // ConvertToType() may return the object itself, which belongs to the scene, so only a separate
  // converted object is deleted.
  auto release = [&] {
    if (tri != object) tri->DeleteThis();
  };

  helper.node = node;
  remember(helper, tm);
  // The cache test at the top cannot succeed while *measurer is null, so a failed creation is
  // tried again on the next call.
  if (!*measurer) *measurer = KYXUtils::MeshDistanceMeasurerDll::create();
  if (!*measurer) {
    release();
    return false;
  }

  Interval valid = object->ObjectValidity(t);
  // Narrows valid to the times over which the node's transform holds too, so a moving node is
  // refreshed even when its mesh is constant.
  const Matrix3 objectTM = node->GetObjectTM(t, &valid);
  helper.validStart = valid.Start();
  helper.validEnd = valid.End();

  const Matrix3 m = objectTM * tm;
  // A negative determinant means mirroring: rows (-1,0,0), (0,1,0), (0,0,1) give -1, and a face 0,
  // 1, 2 is then sent as 0, 2, 1 so that it keeps its facing.
  const bool mirrored = DotProd(m.GetRow(0), CrossProd(m.GetRow(1), m.GetRow(2))) < 0.0f;
  Mesh& mesh = tri->GetMesh();
  MeshDistanceMeasurer* target = *measurer;
  target->begin(mesh.getNumVerts(), mesh.getNumFaces());
  for (int i = 0; i < mesh.getNumVerts(); ++i) {
    const Point3 p = mesh.getVert(i) * m;
    const float point[3] = {p.x, p.y, p.z};
    target->setVertex(i, point);
  }
  for (int i = 0; i < mesh.getNumFaces(); ++i) {
    const Face& face = mesh.getFace(i);
    const int a = static_cast<int>(face.v[0]), b = static_cast<int>(face.v[1]),
              c = static_cast<int>(face.v[2]);
    if (mirrored)
      target->setFace(i, a, c, b);
    else
      target->setFace(i, a, b, c);
  }
  target->build();

  // The measurer holds a mesh now: the helper's next reset has to empty it again.
  helper.initialised = false;
  release();
  return true;
}

bool updateFadeObjectMeasurer(KYXUtils::DistanceMeasurerHelperMax& helper, MeshDistanceMeasurer** measurer,
                              KestrixParams& params, TimeValue t) {
  if (!measurer) return false;
  INode* node = params.getInt("usefadeobj", 0, 0) != 0 ? params.getNode("fadeobj", t, 0) : nullptr;
  if (node && updateNodeMesh(helper, measurer, node, Matrix3(), t)) return true;
  if (*measurer) KYXUtils::MeshDistanceMeasurerDll::destroy(*measurer);
  *measurer = nullptr;
  helper.reset();
  return false;
}
