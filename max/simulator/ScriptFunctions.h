// The plug-in's global script functions for driving simulators: start, stop, pause, resume and wait for a
// run, presets, quick setups and the scene-parameter dump; the grid and particle functions among them are
// ScriptGridAccess.h's. They report failure by throwing: the host's argument-count and conversion errors,
// and KyxScriptErrMax with a text for everything else.
#pragma once

#include "platform/host/Notify.h"

class Value;

// The script-ready handler (0x9C): creates the 28 functions once, in their fixed order.
void createScriptFunctions(void* param, NotifyInfo* info);

Value* A_StartSim_cf(Value** arg_list, int count);
Value* A_StopSim_cf(Value** arg_list, int count);
Value* A_PauseSim_cf(Value** arg_list, int count);
Value* A_ResumeSim_cf(Value** arg_list, int count);
Value* A_Wait_cf(Value** arg_list, int count);
Value* A_SaveAnim_cf(Value** arg_list, int count);
Value* A_QuickSetup_cf(Value** arg_list, int count);
Value* A_LoadRenderPreset_cf(Value** arg_list, int count);
Value* A_SaveRenderPreset_cf(Value** arg_list, int count);
Value* A_LoadSimPreset_cf(Value** arg_list, int count);
Value* A_SaveSimPreset_cf(Value** arg_list, int count);
