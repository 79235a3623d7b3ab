#include "platform/host/ClassDesc2.h"

#include <algorithm>

#include "platform/host/IParamBlock2.h"

ClassDesc2::~ClassDesc2() {
  std::vector<ParamBlockDesc2*> left;
  left.swap(pbDescs);
  for (ParamBlockDesc2* d : left) d->cd = nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) {
  if (i < 0 || i >= NumParamBlockDescs()) return nullptr;
  return pbDescs[static_cast<size_t>(i)];
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
  for (ParamBlockDesc2* d : pbDescs)
    if (d->ID == id) return d;
  return nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByName(const MCHAR* name) {
  if (!name) return nullptr;
  for (ParamBlockDesc2* d : pbDescs)
    if (d->int_name == name) return d;
  return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  if (!pbd || std::find(pbDescs.begin(), pbDescs.end(), pbd) != pbDescs.end()) return;
  pbDescs.push_back(pbd);
  if (pbd->cd != this) pbd->cd = this;
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* pbd) {
  pbDescs.erase(std::remove(pbDescs.begin(), pbDescs.end(), pbd), pbDescs.end());
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (!owner) return;
  for (ParamBlockDesc2* d : pbDescs) {
    if (!(d->flags & P_AUTO_CONSTRUCT)) continue;
    owner->ReplaceReference(d->ref_no, CreateParameterBlock2(d, owner));
  }
}
