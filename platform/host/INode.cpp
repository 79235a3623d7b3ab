#include "platform/host/INode.h"

#include <algorithm>
#include <string>

#include "platform/host/Interface.h"
#include "platform/host/Notify.h"

INode::~INode() {
  if (parent) std::erase(parent->children, this);
  for (INode* child : children) child->parent = nullptr;
  if (object) ReplaceReference(0, nullptr);
  delete custAttribs;
}

void INode::AttachChild(INode* child, int) {
  if (!child || child == this) return;
  for (INode* up = parent; up; up = up->parent)
    if (up == child) return;  // a node cannot become its own ancestor's child
  if (child->parent) std::erase(child->parent->children, child);
  child->parent = this;
  children.push_back(child);
}

void INode::Detach(TimeValue, int) {
  if (handle != 0) {
    GetCOREInterface()->GetRootNode()->AttachChild(this);
    return;
  }
  if (parent) std::erase(parent->children, this);
  parent = nullptr;
}

Matrix3 INode::GetNodeTM(TimeValue, Interval* valid) {
  if (valid) *valid &= FOREVER;
  return tm;
}

void INode::SetNodeTM(TimeValue, const Matrix3& m) {
  tm = m;
}

void INode::SetObjectRef(Object* o) {
  if (o == object) return;
  ReplaceReference(0, o);
}

const ObjectState& INode::EvalWorldState(TimeValue t, BOOL) {
  state = object ? object->Eval(t) : ObjectState();
  return state;
}

Box3 INode::GetWorldBoundBox(TimeValue t) {
  Box3 box;
  Object* o = EvalWorldState(t).obj;
  if (!o) return box;
  Matrix3 world = GetObjectTM(t);
  o->GetDeformBBox(t, box, &world);
  return box;
}

int INode::IsHidden(DWORD, BOOL) const {
  return hidden ? 1 : 0;
}

void INode::Hide(BOOL onOff) {
  bool now = onOff != FALSE;
  if (now == hidden) return;
  hidden = now;
  if (hidden && handle != 0) BroadcastNotification(NOTIFY_NODE_HIDE, this);
}

void INode::SetUserPropString(const std::u16string& key, const std::u16string& value) {
  userProps[key] = value;
}

BOOL INode::GetUserPropString(const std::u16string& key, std::u16string& value) const {
  auto found = userProps.find(key);
  if (found == userProps.end()) return FALSE;
  value = found->second;
  return TRUE;
}

void INode::SetUserPropInt(const std::u16string& key, int value) {
  std::string text = std::to_string(value);
  userProps[key] = std::u16string(text.begin(), text.end());
}

BOOL INode::GetUserPropInt(const std::u16string& key, int& value) const {
  std::u16string text;
  if (!GetUserPropString(key, text) || text.empty()) return FALSE;
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7f) return FALSE;
    narrow.push_back(static_cast<char>(c));
  }
  try {
    size_t used = 0;
    int v = std::stoi(narrow, &used);
    if (used != narrow.size()) return FALSE;
    value = v;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

ICustAttribContainer* INode::GetCustAttribContainer() {
  if (!custAttribs) custAttribs = new ICustAttribContainer;
  return custAttribs;
}
