/*
 * Keeps a private copy of a node's evaluated mesh, builds the k-d tree over it and answers
 * nearest-point, ray and normal queries from that copy. Update evaluates the node and hands its
 * triangles to setMesh, which fills both the host mesh and the solver's vertex and face arrays, so
 * the two share their indices. Change messages and the pre-delete notification only set a flag;
 * the rebuild waits for the next Update. Queries do not refresh anything themselves, so Update or
 * setMesh has to come first.
 */
#include "max/runcontrol/scene/MeshTreeMaxNode.h"

#include <cmath>
#include <vector>

#include "kyxutils/Log.h"
#include "kyxutils/SegmentTriangle.h"
#include "max/simulator/SceneMath.h"

namespace {

bool faceInRange(const Mesh& mesh, int face) {
  return face >= 0 && face < mesh.numFaces && mesh.numVerts > 0;
}

// The mesh's corners of a face; false for a face or a vertex index out of range.
bool cornersOf(const Mesh& mesh, int face, Point3 out[3]) {
  if (!faceInRange(mesh, face)) return false;
  for (int k = 0; k < 3; ++k) {
    const DWORD v = mesh.faces[face].v[k];
    // The unsigned comparison also rejects a negative index, which wraps to a large value.
    if (v >= DWORD(mesh.numVerts)) return false;
    out[k] = mesh.verts[v];
  }
  return true;
}

}  // namespace

MeshTreeMaxNode::MeshTreeMaxNode() {
  // A function-local static registers the handler once, with the first tree; that one handler
  // serves the trees of every node.
  static const bool registered = [] {
    RegisterNotification(invalidateMeshTreesOf, nullptr, kNotifyNodePreDelete);
    return true;
  }();
  (void)registered;
  // An empty interval contains no time, so the first Update cannot take the tree for current.
  validity.SetEmpty();
}

MeshTreeMaxNode::~MeshTreeMaxNode() {
  // Lets go of the node while this object is still whole; otherwise the node would keep a
  // dependent that no longer exists.
  DeleteAllRefs();
}

bool MeshTreeMaxNode::Update(TimeValue t) {
  if (!(flags & kInvalid) && mesh.numFaces > 0 && validity.InInterval(t)) return false;
  clear();
  Object* evaluated = node ? node->EvalWorldState(t, TRUE).obj : nullptr;
  validity = evaluated ? evaluated->ObjectValidity(t) : Interval();
  Object* converted = evaluated ? evaluated->ConvertToType(t, triObjectClassID) : nullptr;
  const bool built = setMesh(converted ? &static_cast<TriObject*>(converted)->GetMesh() : nullptr,
                             "MeshTreeMax::Update out of memory\n");
  // The conversion may return the evaluated object itself, which belongs to the node's pipeline.
  // Only a separate result is deleted, and only after setMesh has made its deep copy.
  if (converted && converted != evaluated) converted->DeleteThis();
  return built;
}

bool MeshTreeMaxNode::setMesh(const Mesh* source, const char* outOfMemory) {
  clear();
  mesh = Mesh();
  if (source) mesh.DeepCopy(const_cast<Mesh*>(source), kCopyChannels);
  flags &= ~kInvalid;
  // The solver side reads the faces and vertices of the base.
  bool copied = vertices.setSize(mesh.numVerts, nullptr, true) && faces.setSize(mesh.numFaces, nullptr, true);
  for (int i = 0; copied && i < mesh.numVerts; ++i) vertices[i] = toVector(mesh.verts[i]);
  for (int i = 0; copied && i < mesh.numFaces; ++i)
    for (int k = 0; k < 3; ++k) faces[i].v[k] = int32_t(mesh.faces[i].v[k]);
  if (!copied || !buildTree()) {
    KYXUtils::logMessage(2, "%s", outOfMemory);
    clear();
    // Faces without their tree would answer counts that no ray or distance query can reach.
    faces.freeMem();
    vertices.freeMem();
    return false;
  }
  // getObjectNormal reads these render normals, so they must be rebuilt with each new copy.
  if (mesh.numFaces > 0) mesh.buildRenderNormals();
  return true;
}

// Projects p onto the face's plane through barycentric coordinates. A projection inside the face
// is the answer; otherwise the nearest point on the edges opposite the negative coordinates is
// taken. An unreadable face returns p itself.
Point3 MeshTreeMaxNode::closestPointOnFace(int face, const Point3& p) {
  Point3 c[3];
  if (!cornersOf(mesh, face, c)) return p;
  const Point3 b = mesh.BaryCoords(DWORD(face), p);
  const bool conditioned = std::fabs(b.x + b.y + b.z - 1.0f) < 0.001f;
  const Point3 q = c[0] * b.x + c[1] * b.y + c[2] * b.z;
  if (b.x >= 0.0f && b.y >= 0.0f && b.z >= 0.0f && conditioned) return q;
  // Coordinates that do not sum to about 1 come from a degenerate face and cannot be used, so the
  // first corner stands in.
  if (!conditioned) return c[0];
  const float bs[3] = {b.x, b.y, b.z};
  float best = 1e32f;
  Point3 answer = c[0];
  for (int i = 0; i < 3; ++i) {
    // Coordinate i is negative when q lies beyond the edge opposite corner i. For b = (-0.2, -0.3,
    // 1.5) the edges c[1]-c[2] and c[2]-c[0] are both tried and the nearer point wins.
    if (!(bs[i] < 0.0f)) continue;
    const Point3& a = c[(i + 1) % 3];
    const Point3 d = c[(i + 2) % 3] - a;
    const float len2 = DotProd(d, d);
    Point3 offset = q - a;
    // The offset becomes parallel to the edge, so the sign and squared length tests below are
    // enough to clamp it to the edge's ends. An edge of zero length skips the division and ends at
    // a.
    if (len2 != 0.0f) offset = d * (DotProd(q - a, d) / len2);
    if (DotProd(offset, d) < 0.0f)
      offset = Point3(0.0f, 0.0f, 0.0f);
    else if (DotProd(offset, offset) > len2)
      offset = d;
    const Point3 candidate = a + offset;
    const Point3 e = candidate - p;
    const float dist2 = DotProd(e, e);
    if (dist2 < best) {
      best = dist2;
      answer = candidate;
    }
  }
  return answer;
}

Point3 MeshTreeMaxNode::getFaceNormal(int face) {
  Point3 c[3];
  if (!cornersOf(mesh, face, c)) return {0.0f, 0.0f, 0.0f};
  return CrossProd(c[1] - c[0], c[2] - c[0]);
}

Point3 MeshTreeMaxNode::getBaryCoords(int face, const Point3& p) {
  if (!faceInRange(mesh, face)) return {0.0f, 0.0f, 0.0f};
  return mesh.BaryCoords(DWORD(face), p);
}

bool MeshTreeMaxNode::pointFromBaryCoords(int face, const Point3& b, Point3& out) {
  Point3 c[3];
  if (!cornersOf(mesh, face, c)) return false;
  out = c[0] * b.x + c[1] * b.y + c[2] * b.z;
  return true;
}

float MeshTreeMaxNode::getDistanceSq(int index, const LmUtils::Vector& p) {
  const Point3 q = toPoint3(p);
  // For an unreadable face closestPointOnFace returns q, which makes the distance 0.
  const Point3 d = closestPointOnFace(index, q) - q;
  return DotProd(d, d);
}

int MeshTreeMaxNode::intersectObject(int index, Ray& ray, float) {
  if (!faceInRange(mesh, index)) return 0;
  const DWORD* v = mesh.faces[index].v;
  LmUtils::Vector corners[3];
  if (!getObjectTriangle(index, corners)) return 0;
  // Each edge's test depends only on the order of its two vertex indices, so two faces sharing an edge
  // evaluate it from the same operands and no ray passes between them.
  const int orientation = (v[1] < v[0] ? 1 : 0) | (v[2] < v[1] ? 2 : 0) | (v[0] < v[2] ? 4 : 0);
  // Vertex indices (5, 2, 9) give orientation 5: 2 < 5 sets bit 1, 9 < 2 sets nothing, and 5 < 9
  // sets bit 4.
  return KYXUtils::segmentTriangleOrientation(corners, ray, orientation);
}

LmUtils::Vector MeshTreeMaxNode::getObjectNormal(int index, const Ray& ray) {
  if (mesh.numFaces == 0) return {1.0f, 0.0f, 0.0f};
  // Fewer render vertices than mesh vertices means the normals do not cover this mesh, and
  // getRVert could be asked for an index out of range.
  if (!faceInRange(mesh, index) || mesh.getNumRVerts() < mesh.numVerts) return {0.0f, 0.0f, 0.0f};
  // The hit point is taken at tmax, so the ray must already be shortened to its hit on this face.
  const Point3 h = toPoint3(ray.origin) + toPoint3(ray.direction) * ray.tmax;
  const Point3 b = mesh.BaryCoords(DWORD(index), h);
  const float bs[3] = {b.x, b.y, b.z};
  const ::Face& f = mesh.faces[index];
  Point3 sum(0.0f, 0.0f, 0.0f);
  for (int k = 0; k < 3; ++k) {
    if (f.v[k] >= DWORD(mesh.numVerts)) continue;
    const RVertex& rv = mesh.getRVert(int(f.v[k]));
    const int count = rv.numNormals();
    // A lone normal is used whatever its smoothing group. Where a vertex has several, only those
    // sharing a group bit with the face count: a face in group 4 takes a normal with mask 6, but
    // not one with mask 3.
    if (count == 1) {
      sum += rv.rn.getNormal() * bs[k];
      continue;
    }
    for (int n = 0; n < count; ++n)
      if (rv.normalAt(n).getSmGroup() & f.smGroup) sum += rv.normalAt(n).getNormal() * bs[k];
  }
  // The weighted sum is not normalised.
  return toVector(sum);
}

bool MeshTreeMaxNode::getTriangle(int face, Point3 out[3]) {
  LmUtils::Vector c[3];
  if (!getObjectTriangle(face, c)) return false;
  for (int k = 0; k < 3; ++k) out[k] = toPoint3(c[k]);
  return true;
}

RefResult MeshTreeMaxNode::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                            RefMessage message, BOOL) {
  switch (message) {
    case REFMSG_TARGET_DELETED:
      // Without its node the tree has no purpose, so the host is asked to delete it.
      return REF_AUTO_DELETE;
    case REFMSG_CHANGE:
      if (hTarget == node) invalidate();
      break;
    case REFMSG_REF_DELETED:
      if (NumDependents() <= 1) invalidate();
      break;
    default:
      break;
  }
  return REF_SUCCEED;
}

MeshTreeMaxNode* findMeshTree(INode* node, bool create, int32_t key) {
  if (!node) return nullptr;
  DependentIterator it(node);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next()) {
    if (maker->ClassID() != MeshTreeMaxNode::kClassId) continue;
    // The class identifier checked above makes the downcast valid. It goes through ReferenceTarget
    // because the tree has two bases and the pointer may need adjusting.
    auto* tree = static_cast<MeshTreeMaxNode*>(static_cast<ReferenceTarget*>(maker));
    if (tree->ownerKey == key) return tree;
  }
  if (!create) return nullptr;
  auto* tree = new MeshTreeMaxNode;
  tree->ownerKey = key;
  // This reference makes the tree a dependent of the node, which is how later searches find it.
  tree->ReplaceReference(0, node);
  return tree;
}

void invalidateMeshTreesOf(void*, NotifyInfo* info) {
  auto* node = info ? static_cast<INode*>(info->callParam) : nullptr;
  if (!node) return;
  // Collected first: marking must not change the dependents while they are walked.
  std::vector<MeshTreeMaxNode*> trees;
  DependentIterator it(node);
  for (ReferenceMaker* maker = it.Next(); maker; maker = it.Next())
    if (maker->ClassID() == MeshTreeMaxNode::kClassId)
      trees.push_back(static_cast<MeshTreeMaxNode*>(static_cast<ReferenceTarget*>(maker)));
  for (MeshTreeMaxNode* tree : trees) tree->invalidate();
}
