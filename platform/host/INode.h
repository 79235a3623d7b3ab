// A scene node, as far as parameter blocks need one: a named reference target. The scene owns its nodes, so a
// node is not deleted when its last reference is dropped. Transforms, objects and the scene come with the
// scene model.
#pragma once

#include <string>

#include "platform/host/ReferenceTarget.h"

class INode : public ReferenceTarget {
 public:
  explicit INode(const MCHAR* name = u"") : name(name ? name : u"") {}
  const MCHAR* GetName() { return name.c_str(); }
  void SetName(const MCHAR* n) { name = n ? n : u""; }
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  void MaybeAutoDelete() override {}
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 private:
  std::u16string name;
};
