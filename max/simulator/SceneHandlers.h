// The scene-wide handlers that keep simulators and their caches consistent across renames, scene changes and
// file loading, and the script function that turns a combined simulator into a liquid simulator.
#pragma once

#include "platform/host/Notify.h"

class Value;

// Node renamed (0x99): a simulator's cache files follow its new node name.
void moveCacheFilesOnRename(void* param, NotifyInfo* info);
// File post-open (0x0A): placeholder nodes tagged "kyxgroupname" / "kyx_system_id" give way to the particle
// systems of their simulators.
void rebindParticleGroupPlaceholders(void* param, NotifyInfo* info);
// File pre-open, pre-reset, shut-down, pre-new: running simulations stop, rollouts close, an unsaved scene's
// default cache is erased and the shared cache frames are released.
void releaseSceneSimulations(void* param, NotifyInfo* info);

// A_ConvertToLiquid(): the selected combined simulator (every instance of it) becomes one new liquid
// simulator with the same settings.
Value* A_ConvertToLiquid_cf(Value** arg_list, int count);
// The script-ready handler (0x9C) that creates A_ConvertToLiquid once.
void createConvertToLiquidFunction(void* param, NotifyInfo* info);
