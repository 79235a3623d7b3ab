/*
 * Keeps a node's tree links, transform, object, visibility and text properties consistent. A link
 * has two sides, the child's parent pointer and the parent's child list, which are changed
 * together. The object and the transform controller are swapped through ReplaceReference;
 * transforms come from the stored matrix until a controller exists and from the controller after
 * that. The property methods share one line search over the text buffer, and the typed readers
 * convert the string it finds.
 */
#include "platform/host/INode.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/host/Control.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"

INode::~INode() {
  if (parent) std::erase(parent->children, this);
  // The children are left without a parent, not deleted with the node.
  for (INode* child : children) child->parent = nullptr;
  if (object) ReplaceReference(0, nullptr);
  if (tmControl) ReplaceReference(1, nullptr);
  if (custAttribs) custAttribs->DeleteMe();
}

void INode::SetName(const MCHAR* n) {
  std::u16string old = name;
  name = n ? n : u"";
  if (handle == 0 || old == name) return;
  // The record points into the local old name and the node's own string, so a listener may use it
  // only while the broadcast runs.
  NameChange change{old.c_str(), name.c_str(), this};
  BroadcastNotification(NOTIFY_NODE_RENAMED, &change);
}

void INode::AttachChild(INode* child, int) {
  if (!child || child == this) return;
  for (INode* up = parent; up; up = up->parent)
    if (up == child) return;  // a node cannot become its own ancestor's child
  // Attaching a child to the parent it already has moves it to the end of the list, since it is
  // taken out and then pushed back.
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

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
  // The stored matrix does not vary with time, so it leaves the caller's interval as it was.
  if (!tmControl) {
    if (valid) *valid &= FOREVER;
    return tm;
  }
  Matrix3 m;
  Interval iv = FOREVER;
  tmControl->GetValue(t, &m, iv);
  if (valid) *valid &= iv;
  return m;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& m) {
  // With a controller, or in animate mode, the matrix goes to the controller as its value at t;
  // GetTMController first builds one from the old matrix if there is none.
  if (!tmControl && !Animating()) {
    tm = m;
    return;
  }
  Matrix3 value = m;
  GetTMController()->SetValue(t, &value);
}

// Matrices apply from left to right. Inverse(axes) * factors * axes scales along the axes of the
// scale's own quaternion, then comes the offset rotation. The position is set last, so neither of
// them alters it.
Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) {
  Matrix3 axes, offset;
  objOffsetScale.q.MakeMatrix(axes);
  Matrix3 factors(Point3(objOffsetScale.s.x, 0.0f, 0.0f), Point3(0.0f, objOffsetScale.s.y, 0.0f),
                  Point3(0.0f, 0.0f, objOffsetScale.s.z), Point3());
  objOffsetRot.MakeMatrix(offset);
  offset = Inverse(axes) * factors * axes * offset;
  offset.SetTrans(objOffsetPos);
  return offset * GetNodeTM(t, valid);
}

BOOL INode::SetTMController(Control* c) {
  if (!c) return FALSE;
  if (c != tmControl) ReplaceReference(1, c);
  return TRUE;
}

Control* INode::GetTMController() {
  if (!tmControl) {
    Control* c = NewDefaultMatrix3Controller();
    // The node's one transform becomes the controller's value, not a key, whatever the animate mode.
    bool animating = Animating() != FALSE;
    AnimateOff();
    c->SetValue(0, &tm);
    if (animating) AnimateOn();
    ReplaceReference(1, c);
  }
  return tmControl;
}

void INode::CopyProperties(INode* from) {
  if (!from || from == this) return;
  userPropBuffer = from->userPropBuffer;
  renderable = from->renderable;
  boxMode = from->boxMode;
  xRay = from->xRay;
  hidden = from->hidden;
  wireColor = from->wireColor;
}

void INode::SetObjectRef(Object* o) {
  if (o == object) return;
  ReplaceReference(0, o);
}

// The reference answered is to the node's own state, which the next call overwrites;
// GetWorldBoundBox makes such a call too.
const ObjectState& INode::EvalWorldState(TimeValue t, BOOL) {
  state = object ? object->Eval(t) : ObjectState();
  return state;
}

Box3 INode::GetWorldBoundBox(TimeValue t, ViewExp* vpt) {
  Box3 box;
  Object* o = EvalWorldState(t).obj;
  if (o) o->GetWorldBoundBox(t, this, vpt, box);
  return box;
}

int INode::IsHidden(DWORD, BOOL) const {
  return hidden ? 1 : 0;
}

void INode::Hide(BOOL onOff) {
  bool now = onOff != FALSE;
  // A repeated call is silent, and so is showing the node again: only the step from shown to
  // hidden is broadcast.
  if (now == hidden) return;
  hidden = now;
  if (hidden && handle != 0) BroadcastNotification(NOTIFY_NODE_HIDE, this);
}

namespace {

// Folds the ASCII letters only; other characters must match exactly.
std::u16string lowerText(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

std::u16string trimmed(const std::u16string& s) {
  size_t b = s.find_first_not_of(u" \t");
  if (b == std::u16string::npos) return u"";
  size_t e = s.find_last_not_of(u" \t");
  return s.substr(b, e - b + 1);
}

// The line of key in the buffer: where it starts and ends (before its line break); false when absent.
bool findUserProp(const std::u16string& buffer, const std::u16string& key, size_t& begin, size_t& end,
                  std::u16string& value) {
  std::u16string want = lowerText(trimmed(key));
  for (size_t at = 0; at < buffer.size();) {
    size_t lineEnd = buffer.find(u'\n', at);
    if (lineEnd == std::u16string::npos) lineEnd = buffer.size();
    std::u16string line = buffer.substr(at, lineEnd - at);
    // Dropping the CR here also keeps it out of the range answered, so a caller replacing the line
    // leaves its line break in place.
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    // Only the first equals sign splits the line: "a = b=c" has key "a" and value "b=c". Lines
    // without one are passed over, and the first matching line wins.
    size_t eq = line.find(u'=');
    if (eq != std::u16string::npos && lowerText(trimmed(line.substr(0, eq))) == want) {
      begin = at;
      end = at + line.size();
      value = trimmed(line.substr(eq + 1));
      return true;
    }
    at = lineEnd + 1;
  }
  return false;
}

}  // namespace

void INode::SetUserPropString(const MSTR& key, const MSTR& value) {
  std::u16string line = trimmed(key) + u" = " + value;
  size_t begin = 0, end = 0;
  std::u16string old;
  if (findUserProp(userPropBuffer, key, begin, end, old)) {
    userPropBuffer.replace(begin, end - begin, line);
    return;
  }
  // A buffer set from outside may end in the middle of a line; without this break the new property
  // would join that line.
  if (!userPropBuffer.empty() && userPropBuffer.back() != u'\n') userPropBuffer += u"\r\n";
  userPropBuffer += line + u"\r\n";
}

BOOL INode::GetUserPropString(const MSTR& key, MSTR& value) const {
  size_t begin = 0, end = 0;
  return findUserProp(userPropBuffer, key, begin, end, value) ? TRUE : FALSE;
}

BOOL INode::UserPropExists(const MSTR& key) const {
  MSTR value;
  return GetUserPropString(key, value);
}

void INode::SetUserPropInt(const MSTR& key, int value) {
  std::string text = std::to_string(value);
  SetUserPropString(key, std::u16string(text.begin(), text.end()));
}

BOOL INode::GetUserPropInt(const MSTR& key, int& value) const {
  std::u16string text;
  if (!GetUserPropString(key, text) || text.empty()) return FALSE;
  std::string narrow;
  for (char16_t c : text) {
    // Refused before narrowing, which could turn another character into a digit: 0x0131 would be
    // cut to 0x31, "1".
    if (c > 0x7f) return FALSE;
    narrow.push_back(static_cast<char>(c));
  }
  try {
    size_t used = 0;
    int v = std::stoi(narrow, &used);
    // The whole text must be the number: for "12x" stoi uses 2 of 3 characters, so it is refused.
    // Text that is no number or is out of range throws, and value stays untouched.
    if (used != narrow.size()) return FALSE;
    value = v;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL INode::GetUserPropBool(const MSTR& key, BOOL& value) const {
  std::u16string text;
  if (!GetUserPropString(key, text)) return FALSE;
  std::u16string low;
  for (char16_t c : text) low.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
  if (low == u"true" || low == u"false") {
    value = low == u"true" ? TRUE : FALSE;
    return TRUE;
  }
  int number = 0;
  if (!GetUserPropInt(key, number)) return FALSE;
  value = number != 0 ? TRUE : FALSE;
  return TRUE;
}

ICustAttribContainer* INode::GetCustAttribContainer() {
  if (!custAttribs) custAttribs = new ICustAttribContainer;
  return custAttribs;
}
