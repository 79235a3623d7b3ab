// The base of the plug-in's class descriptors, and the identity every concrete descriptor answers the host
// with. The module handle is kept when the library attaches.
#pragma once

#include "platform/host/ClassDesc2.h"

// The category of every plug-in class.
inline constexpr const MCHAR* kKestrixCategory = u"RedodarEV";

// The plug-in module's handle, null until the library attaches.
HINSTANCE pluginInstance();
void setPluginInstance(HINSTANCE module);

class ClassDescriptor : public ClassDesc2 {
 public:
  BOOL OkToCreate() override { return TRUE; }
  int BeginCreate(Interface*) override { return 0; }
  int EndCreate(Interface*) override { return 0; }
  const MCHAR* NonLocalizedClassName() override { return ClassName(); }
  const MCHAR* InternalName() override { return nullptr; }
  DWORD InitialRollupPageState() override { return 0x7fffffff; }
  BOOL HasClassParams() override { return FALSE; }
  HINSTANCE HInstance() override { return nullptr; }
  const MCHAR* Category() override { return kKestrixCategory; }
  // The descriptors' and helpers' texts; a class whose blocks name ids of another table answers those first.
  const MCHAR* GetRsrcString(INT_PTR id) override;
};

// What the host learns of a class before any object exists.
struct ClassIdentity {
  const MCHAR* className;
  const MCHAR* internalName;
  SClass_ID superClass;
  Class_ID classId;
  bool isPublic;
};

// A concrete descriptor of class D, which names its identity as `static constexpr ClassIdentity identity`.
// Create answers null: the descriptor of a class whose object is built elsewhere overrides it.
template <class D, class Base = ClassDescriptor>
class IdentifiedDescriptor : public Base {
 public:
  int IsPublic() override { return D::identity.isPublic ? 1 : 0; }
  void* Create(BOOL loading = FALSE) override {
    (void)loading;
    return nullptr;
  }
  const MCHAR* ClassName() override { return D::identity.className; }
  const MCHAR* InternalName() override { return D::identity.internalName; }
  SClass_ID SuperClassID() override { return D::identity.superClass; }
  Class_ID ClassID() override { return D::identity.classId; }
  HINSTANCE HInstance() override { return pluginInstance(); }
};

// The one descriptor of type D, made on the first call, so that a table filled from the getters never meets a
// descriptor that is not yet constructed.
template <class D>
D* descriptorInstance() {
  static D desc;
  return &desc;
}
