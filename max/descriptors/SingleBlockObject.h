// The least object of a plug-in class that is no scene object of the plug-in's own base (a Particle Flow
// action, a texture map): a host object of the class's super class whose identity is its descriptor's and
// whose one block sits at reference 0. The behaviour of such a class comes with the subsystem that owns it.
#pragma once

#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"

template <class HostBase>
class SingleBlockObject : public HostBase {
 public:
  // Makes the descriptor's automatic block.
  explicit SingleBlockObject(ClassDesc2* desc) : desc(desc) { desc->MakeAutoParamBlocks(this); }
  ~SingleBlockObject() override { this->DeleteAllRefs(); }
  SingleBlockObject(const SingleBlockObject&) = delete;
  SingleBlockObject& operator=(const SingleBlockObject&) = delete;

  Class_ID ClassID() override { return desc->ClassID(); }
  SClass_ID SuperClassID() override { return desc->SuperClassID(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }

  IParamBlock2* pblock = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
  }

 private:
  ClassDesc2* desc;
};
