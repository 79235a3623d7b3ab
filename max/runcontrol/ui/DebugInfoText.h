// The debugging read-outs of a simulator rollout: the values of one voxel and of one particle of the cache
// frame at a time, picked by the rollout's "dbgvoxidx", "dbgpartid" and "dbgpartsys".
#pragma once

#include "platform/host/MaxTypes.h"

class BaseObjMax;
class IParamMap2;

// The read-out controls of the rollout.
constexpr int IDC_DEBUG_VOXEL_TEXT = 1564;
constexpr int IDC_DEBUG_PARTICLE_TEXT = 1567;
// The time that loads nothing: the frame already loaded is read.
constexpr TimeValue kDebugNoLoadTime = static_cast<TimeValue>(0x80000000);

// Fills both read-outs of the map's window for time t; nothing without a map. A control's text changes only
// when it differs.
void updateDebugInfoText(TimeValue t, IParamMap2* map, BaseObjMax* object);
