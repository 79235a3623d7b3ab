// The fixed slots in which the simulator's components keep their open rollouts, and the block test their redraw
// uses; shared so that both components and the object base keep one copy.
#pragma once

#include "max/simulator/ParamServices.h"
#include "platform/host/IParamMap2.h"

// Whether any parameter of the block is animated (never, while parameters have no controllers).
inline bool hasAnimatedParams(IParamBlock2* block) {
  if (!block) return false;
  for (int i = 0; i < block->NumParams(); ++i)
    if (isParamAnimated(block->IndextoID(i), block)) return true;
  return false;
}

namespace RolloutSlots {

template <int N>
void redraw(IParamMap2* const (&slots)[N], bool onlyAnimated) {
  for (IParamMap2* map : slots)
    if (map && (!onlyAnimated || hasAnimatedParams(map->GetParamBlock()))) map->Invalidate();
}

template <int N>
void close(IParamMap2* (&slots)[N]) {
  for (IParamMap2*& map : slots) {
    DestroyCPParamMap2(map);
    map = nullptr;
  }
}

template <int N>
IParamMap2* find(IParamMap2* const (&slots)[N], MapID id) {
  for (IParamMap2* map : slots)
    if (map && map->GetMapID() == id) return map;
  return nullptr;
}

// False when every slot is taken.
template <int N>
bool add(IParamMap2* (&slots)[N], IParamMap2* map) {
  for (IParamMap2*& slot : slots) {
    if (!slot) {
      slot = map;
      return true;
    }
  }
  return false;
}

}  // namespace RolloutSlots
