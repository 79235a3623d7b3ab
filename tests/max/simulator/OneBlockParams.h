// Name-keyed parameters over one block of a given description: the least parameter holder a test needs.
#pragma once

#include "max/simulator/KestrixParamsMax.h"
#include "platform/host/ParamBlockDesc2.h"

class OneBlockParams : public ReferenceTarget, public KestrixParamsMax {
 public:
  explicit OneBlockParams(ParamBlockDesc2& desc) { ReplaceReference(0, CreateParameterBlock2(&desc, this)); }
  ParamID findParam(const char* name, IParamBlock2*& b) override {
    return findParamInBlocks(name, &block, 1, b);
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return block; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IParamBlock2* block = nullptr;

 protected:
  void SetReference(int, RefTargetHandle target) override { block = static_cast<IParamBlock2*>(target); }
};
