// A scene node: name, handle, parent and children, a transform, the object it references, hidden, selected
// and renderable states, its wire colour and its user-property buffer. The scene (the core interface)
// creates, owns and deletes nodes, so a node is not deleted when its last reference is dropped; a node made
// on its own (handle 0) belongs to its maker. The node passes its object's change messages on to its
// dependents; moving the node sends none. The node's transform is in world space: a child keeps it when it is
// attached or detached. Until it is given a transform controller (or is moved while the animate mode is on,
// or its controller is asked for, when it gets a default one holding its transform) a node has one transform
// for all times. The object transform is the object offset (scale, then rotation, then position, in the
// node's space) followed by the node transform. Left out: layers. The node's material is not owned by it: it
// must outlive the node's use of it. Application data chunks are kept by (class id, super class, sub id); the
// node owns their data (allocated with malloc).
#pragma once

#include <string>
#include <vector>

#include "platform/host/Control.h"
#include "platform/host/CustAttrib.h"
#include "platform/host/MaxMath.h"
#include "platform/host/Object.h"
#include "platform/host/ReferenceTarget.h"

class Mtl;
class ViewExp;

class INode : public ReferenceTarget {
 public:
  explicit INode(const MCHAR* name = u"") : name(name ? name : u"") {}
  ~INode() override;
  const MCHAR* GetName() { return name.c_str(); }
  // A scene node given another name broadcasts NOTIFY_NODE_RENAMED (0x99) with the old and new names.
  void SetName(const MCHAR* n);
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  void MaybeAutoDelete() override {}
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // 0 the object, 1 the transform controller.
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override {
    if (i == 0) return object;
    return i == 1 ? tmControl : nullptr;
  }

  // 0 for a node outside the scene; scene nodes are numbered from 1 in creation order.
  ULONG GetHandle() const { return handle; }
  BOOL IsRootNode() const { return root; }
  INode* GetParentNode() { return parent; }
  int NumberOfChildren() const { return static_cast<int>(children.size()); }
  INode* GetChildNode(int i) { return i >= 0 && i < NumberOfChildren() ? children[i] : nullptr; }
  // Moves the child under this node (out of its former parent); its world transform stays.
  void AttachChild(INode* child, int keepTM = 1);
  // Moves this node under the scene root, or out of any parent outside a scene.
  void Detach(TimeValue t, int keepTM = 1);

  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
  void SetNodeTM(TimeValue t, const Matrix3& tm);
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);

  // The node references its transform controller; the one it held goes when nothing else references it.
  // FALSE (and nothing changes) for null.
  BOOL SetTMController(Control* c);
  Control* GetTMController();

  // The object offset, in the node's space; none to begin with.
  Point3 GetObjOffsetPos() const { return objOffsetPos; }
  void SetObjOffsetPos(const Point3& p) { objOffsetPos = p; }
  Quat GetObjOffsetRot() const { return objOffsetRot; }
  void SetObjOffsetRot(const Quat& q) { objOffsetRot = q; }
  ScaleValue GetObjOffsetScale() const { return objOffsetScale; }
  void SetObjOffsetScale(const ScaleValue& s) { objOffsetScale = s; }

  // Takes the node properties of from: its user properties, renderable and hidden states, wire colour and
  // display switches (not its name, transform, object, material or custom attributes).
  void CopyProperties(INode* from);

  Object* GetObjectRef() { return object; }
  // The node holds its object; the previous one is deleted when no other node holds it.
  void SetObjectRef(Object* o);
  // The object evaluated at t; an empty state for a node with no object.
  const ObjectState& EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);
  // The object's box at t in world space (its GetWorldBoundBox with this node); empty without an object.
  Box3 GetWorldBoundBox(TimeValue t, ViewExp* vpt = nullptr);

  int IsHidden(DWORD hflags = 0, BOOL forRenderer = FALSE) const;
  // Hiding broadcasts the node-hidden notification with the node.
  void Hide(BOOL onOff);
  int Selected() const { return selected; }
  int Renderable() const { return renderable ? 1 : 0; }
  void SetRenderable(BOOL onOff) { renderable = onOff != FALSE; }
  // The node's motion blur: 0 none (to begin with), 1 object, 2 image.
  int MotBlur() const { return motionBlur; }
  void MotBlur(int kind) { motionBlur = kind; }
  // Display switches of the viewports: the node drawn as its bounding box, and drawn see-through.
  int GetBoxMode() const { return boxMode ? 1 : 0; }
  void BoxMode(BOOL onOff) { boxMode = onOff != FALSE; }
  int GetXRayMtl() const { return xRay ? 1 : 0; }
  void XRayMtl(BOOL onOff) { xRay = onOff != FALSE; }
  // The id a renderer gives the node for its render (shade contexts answer it as NodeID); 0 until one is set.
  USHORT GetRenderID() const { return renderID; }
  void SetRenderID(USHORT id) { renderID = id; }
  // 0x00BBGGRR; new nodes are grey (0x00868686).
  DWORD GetWireColor() const { return wireColor; }
  void SetWireColor(DWORD newcol) { wireColor = newcol; }

  // The user properties are one text, lines ending in CR LF, each "key = value"; the readers also take
  // "key=value" and match keys without regard to case. Setting a property rewrites its line or appends one.
  void GetUserPropBuffer(MSTR& buf) const { buf = userPropBuffer; }
  void SetUserPropBuffer(const MSTR& buf) { userPropBuffer = buf; }
  void SetUserPropString(const MSTR& key, const MSTR& value);
  BOOL GetUserPropString(const MSTR& key, MSTR& value) const;
  void SetUserPropInt(const MSTR& key, int value);
  BOOL GetUserPropInt(const MSTR& key, int& value) const;
  BOOL UserPropExists(const MSTR& key) const;
  // "true" and "false" (any case) or an integer, non-zero being true; FALSE for a missing key or other text.
  BOOL GetUserPropBool(const MSTR& key, BOOL& value) const;

  Mtl* GetMtl() { return material; }
  void SetMtl(Mtl* m) { material = m; }

  // The node's custom-attribute container, made on first use.
  ICustAttribContainer* GetCustAttribContainer();

  // External-reference scenes under this node (the scene root holds them): each a tree of nodes, owned by
  // whoever attached it, and the full path of its file. The headless host loads none itself.
  int GetXRefFileCount() const { return static_cast<int>(xrefTrees.size()); }
  INode* GetXRefTree(int i) { return i >= 0 && i < GetXRefFileCount() ? xrefTrees[i] : nullptr; }
  MSTR GetXRefFileName(int i) const { return i >= 0 && i < GetXRefFileCount() ? xrefFiles[i] : MSTR(); }
  void AddXRefTree(INode* tree, const MCHAR* file) {
    xrefTrees.push_back(tree);
    xrefFiles.push_back(file ? file : u"");
  }
  void RemoveXRefTree(INode* tree) {
    for (size_t i = 0; i < xrefTrees.size(); ++i)
      if (xrefTrees[i] == tree) {
        xrefTrees.erase(xrefTrees.begin() + static_cast<std::ptrdiff_t>(i));
        xrefFiles.erase(xrefFiles.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }

 protected:
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) object = static_cast<Object*>(target);
    if (i == 1) tmControl = static_cast<Control*>(target);
  }

 private:
  friend class Interface;
  friend struct HostTestAccess;
  std::u16string name;
  ULONG handle = 0;
  bool root = false;
  INode* parent = nullptr;
  std::vector<INode*> children;
  Matrix3 tm;  // while there is no controller
  Control* tmControl = nullptr;
  Point3 objOffsetPos;
  Quat objOffsetRot;
  ScaleValue objOffsetScale;
  Object* object = nullptr;
  ObjectState state;
  bool hidden = false;
  bool selected = false;
  bool renderable = true;
  int motionBlur = 0;
  bool boxMode = false;
  bool xRay = false;
  USHORT renderID = 0;
  DWORD wireColor = 0x00868686;
  MSTR userPropBuffer;
  ICustAttribContainer* custAttribs = nullptr;
  std::vector<INode*> xrefTrees;
  std::vector<MSTR> xrefFiles;
  Mtl* material = nullptr;
};
