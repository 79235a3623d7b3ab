// Parameters of an object found by internal name or by id across its blocks, and copied or scaled between
// blocks. A parameter that no block holds is skipped: nothing is read or set.
//
// The host stand-in has no controllers or keys (a parameter holds one value at all times), so the copies
// copy the value at time 0, a scale multiplies the value at time 0, and no parameter is ever animated.
#pragma once

#include "platform/host/IParamBlock2.h"

// The id of the first parameter named `name` (its internal name), searching the object's blocks in their
// order; block gets its block. -1 (and a null block) when no block holds the name.
ParamID findParamIdByName(Animatable* object, const char* name, IParamBlock2*& block);
// The same as a bool; id is -1 when absent.
bool lookupParamByName(const char* name, Animatable* object, IParamBlock2*& block, ParamID& id);
// True, with the first block of the object whose description holds id.
bool lookupParamById(ParamID id, Animatable* object, IParamBlock2*& block);

// The target set, at time 0, to the source's integer value at time 0.
void copyBoolParam(IParamBlock2* target, ParamID targetId, IParamBlock2* source, ParamID sourceId,
                   int targetTabIndex = 0, int sourceTabIndex = 0);
// The target set, at time 0, to the source's float value at time 0.
void copyFloatParam(IParamBlock2* target, ParamID targetId, IParamBlock2* source, ParamID sourceId,
                    int targetTabIndex = 0, int sourceTabIndex = 0);
// The value at time 0 multiplied by factor.
void scaleFloatParam(IParamBlock2* block, ParamID id, int tabIndex, float factor);
// Always false here: no parameter has a controller.
bool isParamAnimated(ParamID id, IParamBlock2* block);
