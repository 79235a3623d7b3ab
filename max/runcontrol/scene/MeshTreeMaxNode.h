// The cached triangle mesh of one scene node with the k-d tree over its faces: the solver-side mesh tree
// (faces and vertices the solvers read) made a host reference target on its node. It copies the node's
// evaluated mesh at one time, keeps the interval for which that copy holds, rebuilds on demand and answers
// the tree's per-face questions from the copy. Owners find their tree among the node's dependents by the
// class identifier and their owner key (findMeshTree).
#pragma once

#include "platform/host/INode.h"
#include "platform/host/Mesh.h"
#include "platform/host/Notify.h"
#include "platform/host/ReferenceTarget.h"
#include "sim/core/bodies/MeshTreeMax.h"

class MeshTreeMaxNode : public MeshTreeMax, public ReferenceTarget {
 public:
  static constexpr Class_ID kClassId{0x18071679, 0x145247eb};
  // Bit of `flags`: the next Update rebuilds whatever the time.
  static constexpr uint32_t kInvalid = 2;
  // What the mesh copy keeps of the node's mesh: topology, geometry, texture coordinates, vertex colours.
  static constexpr ChannelMask kCopyChannels = 0x87;
  // Sent before a node is deleted from the scene.
  static constexpr int kNotifyNodePreDelete = 68;

  MeshTreeMaxNode();
  ~MeshTreeMaxNode() override;

  // Rebuilds the mesh copy and the tree when the tree is invalid, has no faces or t lies outside the
  // validity; true when it rebuilt, false when nothing had to be done or the build failed.
  bool Update(TimeValue t);
  // Takes a copy of source (none: an empty mesh) and builds the tree over it; on failure logs outOfMemory,
  // leaves the tree empty and answers false. The validity is the caller's.
  bool setMesh(const Mesh* source, const char* outOfMemory);

  // The point of the face nearest to p.
  Point3 closestPointOnFace(int face, const Point3& p);
  // (P1 - P0) x (P2 - P0), not normalised.
  Point3 getFaceNormal(int face);
  Point3 getBaryCoords(int face, const Point3& p);
  // b.x P0 + b.y P1 + b.z P2; false (out untouched) for a face index out of range or an empty mesh.
  bool pointFromBaryCoords(int face, const Point3& b, Point3& out);

  // The tree's callbacks over the mesh copy (the face boxes and corners are the base's, over the faces and
  // vertices copied from it).
  float getDistanceSq(int index, const LmUtils::Vector& p) override;
  int intersectObject(int index, Ray& ray, float param) override;
  // The smoothed normal at the ray's hit point, by the face's smoothing groups; (1, 0, 0) without faces.
  LmUtils::Vector getObjectNormal(int index, const Ray& ray) override;
  bool getTriangle(int face, Point3 out[3]);

  INode* getNode() { return node; }
  Mesh& getMesh() { return mesh; }
  void invalidate() { flags |= kInvalid; }

  Class_ID ClassID() override { return kClassId; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return node; }
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  Interval validity;
  Mesh mesh;

 protected:
  void SetReference(int, RefTargetHandle rtarg) override { node = static_cast<INode*>(rtarg); }

 private:
  INode* node = nullptr;
};

// The first mesh tree among the node's dependents whose owner key is key; when there is none, with create a
// new tree on the node with that key (which nothing references yet), else null.
MeshTreeMaxNode* findMeshTree(INode* node, bool create, int32_t key);
// The host's notification 68 handler: marks every mesh tree on the node about to be deleted invalid,
// whatever its owner key.
void invalidateMeshTreesOf(void* param, NotifyInfo* info);
