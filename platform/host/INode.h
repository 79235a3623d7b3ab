// A scene node: name, handle, parent and children, a transform, the object it references, hidden and
// selected states and user properties. The scene (the core interface) creates, owns and deletes nodes, so a
// node is not deleted when its last reference is dropped; a node made on its own (handle 0) belongs to its
// maker.
// Left out: animated transforms (a node has one transform for all times, which holds when a child is
// attached), object offsets (the object transform is the node transform), materials, layers and wire colours.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/Object.h"
#include "platform/host/ReferenceTarget.h"

class ICustAttribContainer;

class INode : public ReferenceTarget {
 public:
  explicit INode(const MCHAR* name = u"") : name(name ? name : u"") {}
  ~INode() override;
  const MCHAR* GetName() { return name.c_str(); }
  void SetName(const MCHAR* n) { name = n ? n : u""; }
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  void MaybeAutoDelete() override {}
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? object : nullptr; }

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
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) { return GetNodeTM(t, valid); }

  Object* GetObjectRef() { return object; }
  // The node holds its object; the previous one is deleted when no other node holds it.
  void SetObjectRef(Object* o);
  // The object evaluated at t; an empty state for a node with no object.
  const ObjectState& EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);
  // The object's box at t in world space.
  Box3 GetWorldBoundBox(TimeValue t);

  int IsHidden(DWORD hflags = 0, BOOL forRenderer = FALSE) const;
  // Hiding broadcasts the node-hidden notification with the node.
  void Hide(BOOL onOff);
  int Selected() const { return selected; }

  void SetUserPropString(const std::u16string& key, const std::u16string& value);
  BOOL GetUserPropString(const std::u16string& key, std::u16string& value) const;
  void SetUserPropInt(const std::u16string& key, int value);
  BOOL GetUserPropInt(const std::u16string& key, int& value) const;
  BOOL UserPropExists(const std::u16string& key) const { return userProps.count(key) != 0; }

  // The node's custom-attribute container, made on first use.
  ICustAttribContainer* GetCustAttribContainer();

 protected:
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) object = static_cast<Object*>(target);
  }

 private:
  friend class Interface;
  friend struct HostTestAccess;
  std::u16string name;
  ULONG handle = 0;
  bool root = false;
  INode* parent = nullptr;
  std::vector<INode*> children;
  Matrix3 tm;
  Object* object = nullptr;
  ObjectState state;
  bool hidden = false;
  bool selected = false;
  std::map<std::u16string, std::u16string> userProps;
  ICustAttribContainer* custAttribs = nullptr;
};

// Custom attributes held by an animatable: a list of reference targets of the custom-attribute super class.
class ICustAttribContainer {
 public:
  int GetNumCustAttribs() const { return static_cast<int>(attribs.size()); }
  ReferenceTarget* GetCustAttrib(int i) { return i >= 0 && i < GetNumCustAttribs() ? attribs[i] : nullptr; }
  void AppendCustAttrib(ReferenceTarget* attrib) { attribs.push_back(attrib); }
  void RemoveCustAttrib(int i) {
    if (i >= 0 && i < GetNumCustAttribs()) attribs.erase(attribs.begin() + i);
  }

 private:
  std::vector<ReferenceTarget*> attribs;
};
