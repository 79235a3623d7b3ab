// Modifiers and derived objects, as far as a plug-in walks a node's modifier stack: a derived object (super
// class GEN_DERIVOB_CLASS_ID) holds its modifiers, top first, and the object they modify; a modifier may be
// switched off (A_MOD_DISABLED). The headless host builds no stacks itself (a node's object is its base
// object unless a test sets a derived object), and its nodes do not evaluate through them. Left out: applying
// modifiers, modifier contexts and channels, the stack's references and undo.
#pragma once

#include <vector>

#include "platform/host/Control.h"
#include "platform/host/Object.h"

constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x2;
// Animatable flag of a modifier that is switched off.
constexpr DWORD A_MOD_DISABLED = 0x20;

class Modifier : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  BOOL TestAFlag(DWORD mask) const { return (aflag & mask) != 0 ? TRUE : FALSE; }
  void SetAFlag(DWORD mask) { aflag |= mask; }
  void ClearAFlag(DWORD mask) { aflag &= ~mask; }

 private:
  DWORD aflag = 0;
};

// The modifiers and the modified object are the caller's; the derived object does not own them.
class IDerivedObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x2, 0); }
  int NumModifiers() const { return static_cast<int>(modifiers.size()); }
  Modifier* GetModifier(int i) { return i >= 0 && i < NumModifiers() ? modifiers[i] : nullptr; }
  // Adds on top of the stack.
  void AddModifier(Modifier* mod) { modifiers.insert(modifiers.begin(), mod); }
  Object* GetObjRef() { return objRef; }
  void SetObjRef(Object* o) { objRef = o; }
  Object* FindBaseObject() override { return objRef ? objRef->FindBaseObject() : nullptr; }

 private:
  std::vector<Modifier*> modifiers;
  Object* objRef = nullptr;
};
