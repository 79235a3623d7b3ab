// Scene objects of the host: the object a node references, evaluated at a time into an ObjectState, its
// validity, bounding boxes, default node name and creation with the mouse; geometric objects and the
// triangle-mesh object every geometric object converts to, helper objects and the least light object. Left
// out: the modifier stack and derived objects (a node's object is its base object), shapes, patch and poly
// objects. Display and HitTest draw nothing by default.
#pragma once

#include "platform/host/Mesh.h"
#include "platform/host/ReferenceTarget.h"

class INode;
class ViewExp;

// Messages of a creation mouse procedure.
constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_POINT = 1;
constexpr int MOUSE_MOVE = 2;
constexpr int MOUSE_DBLCLICK = 3;
constexpr int MOUSE_INIT = 4;
constexpr int MOUSE_UNINIT = 5;
constexpr int MOUSE_FREEMOVE = 6;
// Its results: go on with the next event, the object is finished, the creation is given up.
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_STOP = 0;
constexpr int CREATE_ABORT = -1;

// The procedure through which the host lets the mouse draw a new object: called for every mouse event with
// the message, the number of the click (point), modifier flags, the mouse position and the matrix the new
// node will have, which the procedure may change.
class CreateMouseCallBack {
 public:
  virtual ~CreateMouseCallBack() = default;
  virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
};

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
  // The object's box in its own space at t, its vertices transformed by tm when one is given.
  virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) {
    (void)t;
    (void)tm;
    (void)useSel;
    box.Init();
  }
  // The times around t for which the object stays as it is at t (FOREVER: it never changes).
  virtual Interval ObjectValidity(TimeValue t) {
    (void)t;
    return FOREVER;
  }
  // Draws the object into the viewport's graphics window (GraphicsWindow.h); answers 0.
  virtual int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
    (void)t, (void)inode, (void)vpt, (void)flags;
    return 0;
  }
  // Whether the object drawn at t meets the hit region of type and crossing around the screen point(s) p.
  virtual int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
    (void)t, (void)inode, (void)type, (void)crossing, (void)flags, (void)p, (void)vpt;
    return 0;
  }
  // The box in the object's space, and in world space through the node's object transform at t.
  virtual void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box);
  virtual void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box);
  virtual BOOL IsParticleSystem() { return FALSE; }
  virtual int IsRenderable() { return FALSE; }
  // The procedure that draws a new object of this class with the mouse; null: created by one click.
  virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
  // Copies the data every object carries besides its references from `from` to the clone `to` (nothing that
  // the stand-in keeps).
  virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
    (void)from, (void)to, (void)remap;
  }
  // What the object needs of the viewport's display pipeline; 0 is the host default.
  virtual unsigned long GetObjectDisplayRequirement() const { return 0; }
};


class GeomObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  int IsRenderable() override { return TRUE; }
};

class HelperObject : public Object {
 public:
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
};

class ObjLightDesc;

// The least light: a scene object of the light super class that illuminates with a colour and an intensity
// (a parameter holds one value at all times). The host's lights that shade surfaces are in Lights.h.
class LightObject : public Object {
 public:
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Light"; }
  Color color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  BOOL on = TRUE;
  virtual Point3 GetRGBColor(TimeValue t, Interval& valid) {
    (void)t, (void)valid;
    return color;
  }
  virtual float GetIntensity(TimeValue t, Interval& valid) {
    (void)t, (void)valid;
    return intensity;
  }
  virtual int GetUseLight() { return on; }
  // The light's settings at t and the times they hold; the base answers REF_FAIL (no settings).
  virtual RefResult EvalLightState(TimeValue t, Interval& valid, struct LightState* ls) {
    (void)t, (void)valid, (void)ls;
    return REF_FAIL;
  }
  // What the light is during a render (the caller deletes it); null: it does not light surfaces.
  virtual ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) {
    (void)n, (void)forceShadowBuf;
    return nullptr;
  }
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
