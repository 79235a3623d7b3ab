// Scene objects of the host: the object a node references, evaluated at a time into an ObjectState, and the
// triangle-mesh object every geometric object converts to. Left out: the modifier stack (a node's object is
// its base object), shapes and patch or poly objects.
#pragma once

#include "platform/host/Mesh.h"
#include "platform/host/ReferenceTarget.h"

constexpr ULONG TRIOBJ_CLASS_ID = 0x0009;
constexpr Class_ID triObjectClassID(TRIOBJ_CLASS_ID, 0);

class Object;

// What a node's object evaluates to at a time.
class ObjectState {
 public:
  ObjectState() = default;
  explicit ObjectState(Object* o) : obj(o) {}
  Object* obj = nullptr;
};

class Object : public ReferenceTarget {
 public:
  // Objects are owned by the nodes that reference them, never deleted when a reference goes.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  virtual ObjectState Eval(TimeValue t) {
    (void)t;
    return ObjectState(this);
  }
  virtual int CanConvertToType(Class_ID type) {
    (void)type;
    return FALSE;
  }
  // A new object of the type (the caller deletes it when it differs from this), or null.
  virtual Object* ConvertToType(TimeValue t, Class_ID type) {
    (void)t;
    (void)type;
    return nullptr;
  }
  virtual Object* FindBaseObject() { return this; }
  // The name a new node of this object is given before its count ("Box" gives "Box001").
  virtual void InitNodeName(MSTR& s) { s = u"Object"; }
  // The object's box in its own space at t.
  virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) {
    (void)t;
    (void)tm;
    (void)useSel;
    box.Init();
  }
};

class GeomObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
};

class TriObject : public GeomObject {
 public:
  Mesh mesh;
  Class_ID ClassID() override { return triObjectClassID; }
  Mesh& GetMesh() { return mesh; }
  int CanConvertToType(Class_ID type) override { return type == triObjectClassID; }
  Object* ConvertToType(TimeValue, Class_ID type) override {
    return type == triObjectClassID ? this : nullptr;
  }
  void GetDeformBBox(TimeValue, Box3& box, Matrix3* tm = nullptr, BOOL = FALSE) override {
    box = mesh.getBoundingBox(tm);
  }
};

TriObject* CreateNewTriObject();
