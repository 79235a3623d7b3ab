// A class descriptor that also owns the parameter-block descriptions of its class and builds an object's
// auto-constructed blocks. Parameter maps (rollouts) are not part of the stand-in yet.
#pragma once

#include <vector>

#include "platform/host/ClassDesc.h"
#include "platform/host/ParamBlockDesc2.h"

class ClassDesc2 : public ClassDesc {
 public:
  ClassDesc2() = default;
  // Descriptions still registered forget this descriptor.
  ~ClassDesc2() override;

  int NumParamBlockDescs() { return static_cast<int>(pbDescs.size()); }
  // An index outside the list gives null.
  ParamBlockDesc2* GetParamBlockDesc(int i);
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id);
  ParamBlockDesc2* GetParamBlockDescByName(const MCHAR* name);
  void AddParamBlockDesc(ParamBlockDesc2* pbd);
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);
  // Creates a block for every description flagged P_AUTO_CONSTRUCT and puts it into the owner's reference
  // ref_no.
  void MakeAutoParamBlocks(ReferenceMaker* owner);

 private:
  std::vector<ParamBlockDesc2*> pbDescs;
};
