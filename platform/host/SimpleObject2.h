// The base of the host's simple procedural objects: one parameter block in reference 0 (pblock2), a mesh
// built from it (BuildMesh), and the interval for which that mesh is valid (ivalid). A change of the block
// makes the mesh invalid, and the change message goes on to the nodes of the object and their dependents.
#pragma once

#include "platform/host/IParamBlock2.h"
#include "platform/host/Object.h"

class SimpleObject2 : public GeomObject {
 public:
  IParamBlock2* pblock2 = nullptr;
  // The times the mesh stays valid; empty: built again at the next request.
  Interval ivalid;
  Mesh mesh;

  // Lets the block go with the object.
  ~SimpleObject2() override;
  // Fills mesh for time t; ivalid is FOREVER when it is called, and BuildMesh may narrow it.
  virtual void BuildMesh(TimeValue t) = 0;
  // Builds the mesh when it is not valid at t.
  void UpdateMesh(TimeValue t);
  void InvalidateMesh() { ivalid.SetEmpty(); }

  Interval ObjectValidity(TimeValue t) override;
  int CanConvertToType(Class_ID type) override { return type == triObjectClassID; }
  // A new TriObject holding a copy of the mesh at t (the caller deletes it), or null for another type.
  Object* ConvertToType(TimeValue t, Class_ID type) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
  // The host's default display and hit test: the mesh at t drawn as its faces' edges through the node's
  // object transform (a wireframe), and hit when the viewport's hit region of type and crossing, 4 pixels
  // around a point, meets one of them.
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
              ViewExp* vpt) override;

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock2 && pblock2->ID() == id ? pblock2 : nullptr;
  }
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
};

// A new triangle-mesh object.
TriObject* CreateNewTriObject();
