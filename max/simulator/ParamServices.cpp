/*
 * Finds a parameter among the blocks of an object and moves single values between blocks. The
 * lookups walk the blocks in index order and hand back the block together with the id, which is
 * the pair that the copy and scale functions take. Those functions check the pair again through
 * holds, so a failed lookup can be passed on without a test by the caller.
 */
#include "max/simulator/ParamServices.h"

#include "max/simulator/KestrixParamsMax.h"

ParamID findParamIdByName(Animatable* object, const char* name, IParamBlock2*& block) {
  block = nullptr;
  if (!object || !name) return -1;
  for (int b = 0; b < object->NumParamBlocks(); ++b) {
    IParamBlock2* pb = object->GetParamBlock(b);
    if (!pb) continue;
    const ParamID id = getParamIdByName(pb, name);
    // The name alone does not settle it: an id whose index lies past the block's parameter count
    // is passed over and the search goes on with the next block.
    if (id != -1 && pb->IDtoIndex(id) < pb->NumParams()) {
      block = pb;
      return id;
    }
  }
  return -1;
}

bool lookupParamByName(const char* name, Animatable* object, IParamBlock2*& block, ParamID& id) {
  id = findParamIdByName(object, name, block);
  return id != -1;
}

bool lookupParamById(ParamID id, Animatable* object, IParamBlock2*& block) {
  block = nullptr;
  if (!object) return false;
  for (int b = 0; b < object->NumParamBlocks(); ++b) {
    IParamBlock2* pb = object->GetParamBlock(b);
    // An id is unique only within its block, so where two blocks use the same one, the lower block
    // index wins.
    if (pb && pb->IDtoIndex(id) >= 0) {
      block = pb;
      return true;
    }
  }
  return false;
}

namespace {

bool holds(IParamBlock2* block, ParamID id) {
  return block && block->IDtoIndex(id) >= 0;
}

}  // namespace

void copyBoolParam(IParamBlock2* target, ParamID targetId, IParamBlock2* source, ParamID sourceId,
                   int targetTabIndex, int sourceTabIndex) {
  if (!holds(target, targetId) || !holds(source, sourceId)) return;
  // Copied as an integer, so a source value of 2 arrives as 2 and is not reduced to 1.
  target->SetValue(targetId, 0, source->GetInt(sourceId, 0, sourceTabIndex), targetTabIndex);
}

void copyFloatParam(IParamBlock2* target, ParamID targetId, IParamBlock2* source, ParamID sourceId,
                    int targetTabIndex, int sourceTabIndex) {
  if (!holds(target, targetId) || !holds(source, sourceId)) return;
  target->SetValue(targetId, 0, source->GetFloat(sourceId, 0, sourceTabIndex), targetTabIndex);
}

void scaleFloatParam(IParamBlock2* block, ParamID id, int tabIndex, float factor) {
  if (!holds(block, id)) return;
  // Reads and writes the same entry, so repeated calls compound: 8 scaled twice by 0.5 ends at 2.
  block->SetValue(id, 0, block->GetFloat(id, 0, tabIndex) * factor, tabIndex);
}

bool isParamAnimated(ParamID id, IParamBlock2* block) {
  (void)id, (void)block;
  return false;
}
