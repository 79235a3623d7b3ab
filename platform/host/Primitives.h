// The simple primitives used to build scenes: a sphere (pivot at its centre), a box (pivot at the centre of
// its base, height along +z) and a plane (centred, in the z=0 plane). Each converts to a triangle-mesh
// object. Their parameters are plain fields; they carry no parameter block, no animation and no texture
// coordinates. The class ids are this host's own.
#pragma once

#include "platform/host/Object.h"

constexpr Class_ID SPHERE_CLASS_ID(0x00000011, 0);
constexpr Class_ID BOXOBJ_CLASS_ID(0x00000010, 0);
constexpr Class_ID PLANE_CLASS_ID(0x081f1dfc, 0x77566f65);

class SimplePrimitive : public GeomObject {
 public:
  int CanConvertToType(Class_ID type) override { return type == triObjectClassID; }
  // A new TriObject with the primitive's mesh (owned by the caller), or null for another type.
  Object* ConvertToType(TimeValue t, Class_ID type) override;
  void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
  virtual void BuildMesh(Mesh& mesh) = 0;
};

class SphereObject : public SimplePrimitive {
 public:
  float radius = 25.0f;
  // Around the equator; the rings from pole to pole are half as many. At least 4.
  int segments = 32;
  Class_ID ClassID() override { return SPHERE_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Sphere"; }
  void BuildMesh(Mesh& mesh) override;
};

class BoxObject : public SimplePrimitive {
 public:
  float length = 25.0f;  // along y
  float width = 25.0f;   // along x
  float height = 25.0f;  // along z
  Class_ID ClassID() override { return BOXOBJ_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Box"; }
  void BuildMesh(Mesh& mesh) override;
};

class PlaneObject : public SimplePrimitive {
 public:
  float length = 25.0f;  // along y
  float width = 25.0f;   // along x
  int lengthSegments = 4;
  int widthSegments = 4;
  Class_ID ClassID() override { return PLANE_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Plane"; }
  void BuildMesh(Mesh& mesh) override;
};
