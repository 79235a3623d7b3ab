// A scene for the simulator objects' tests: the three simulator classes and a stand-in of the plug-in's
// atmospheric effect in the class directory, an empty scene before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

class SimTestAtmos : public ReferenceTarget {
 public:
  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};

class SimTestAtmosDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return new SimTestAtmos; }
  const MCHAR* ClassName() override { return u"Kestrix atmosphere"; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  const MCHAR* Category() override { return u""; }
};

// The scene's effects are the test's to delete: resetting the scene forgets them.
inline void clearScene() {
  Interface* ip = GetCOREInterface();
  while (ip->NumAtmospheric() > 0) {
    ReferenceTarget* effect = ip->GetAtmospheric(0);
    ip->DeleteAtmosphere(0);
    delete effect;
  }
  HostTest::resetScene();
}

class SimulatorObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (ClassDesc* cd : std::vector<ClassDesc*>{getFireSimObjMaxDesc(), getLiquidSimObjMaxDesc(),
                                                 getMixedSimObjMaxDesc(), &atmosDesc})
      dir.AddClass(cd);
    clearScene();
  }
  void TearDown() override {
    clearScene();
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (ClassDesc* cd : std::vector<ClassDesc*>{getFireSimObjMaxDesc(), getLiquidSimObjMaxDesc(),
                                                 getMixedSimObjMaxDesc(), &atmosDesc})
      dir.RemoveClass(cd);
  }

  // A simulator in a node of the scene.
  template <class T>
  INode* addSimulator(T*& object, bool loading = false) {
    object = new T(loading);
    return GetCOREInterface()->CreateObjectNode(object);
  }

  SimTestAtmosDesc atmosDesc;
};
