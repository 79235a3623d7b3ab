/*
 * Implements script commands that start, stop, pause and await simulations, save scene parameters,
 * and load or save presets, and registers them with the host's script language. A command
 * typically checks its argument count, resolves the first argument to a simulator or render
 * component, and passes the work on. Failures come back from those calls as text, where an empty
 * string means success and anything else is thrown as a script error. The run commands share the
 * component's solver pointer, which is non-null while a run exists. Registration happens in one
 * function, which also sets up the scripting interfaces.
 */
#include "max/simulator/ScriptFunctions.h"

#include <cstdio>

#include "kyxutils/KyxString.h"
#include "lmutils/base/SystemUtils.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KestrixStaticInterface.h"
#include "max/simulator/KyxScriptErrMax.h"
#include "max/simulator/KyxScriptingIfaceMax.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/QuickSetupEntry.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/ScriptGridAccess.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/ProcessEnv.h"
#include "platform/win32/WinUser.h"

using KYXUtils::KyxString;

namespace {

// The host's negative-infinity time: no restore frame.
constexpr int kNoRestoreFrame = static_cast<int>(0x80000000);

// Checks the lower bound only: surplus arguments are ignored by commands that use it.
void checkAtLeast(const MCHAR* name, int wanted, int count) {
  if (count < wanted) throw ArgCountError(name, wanted, count);
}

// The simulator whose run is going: null when nothing runs.
SimComponentMax* runningSimComponent() {
  return SimComponentMax::runningNode ? getSimComponent(SimComponentMax::runningNode) : nullptr;
}

// The scene-parameter file: "<SystemDrive or C:>\TavixKestrix\kxsceneparams.anm".
KyxString defaultSceneParamsPath() {
  WCHAR drive[64] = {};
  // The call returns 0 on failure and the needed size when the buffer is too small, so a length of
  // 64 or more means drive holds no usable text. Both cases fall back to "C:".
  const DWORD length = GetEnvironmentVariableW(u"SystemDrive", drive, 64);
  KyxString path(length > 0 && length < 64 ? KyxString(drive) : KyxString("C:"));
  path += "\\TavixKestrix\\kxsceneparams.anm";
  return path;
}

}  // namespace

Value* A_StartSim_cf(Value** arg_list, int count) {
  checkAtLeast(u"A_StartSim", 1, count);
  SimComponentMax* sim = getSimComponentOrFail("A_StartSim", arg_list[0]);
  // Starting a simulator that already has a solver succeeds without doing anything; a cache path
  // or restore frame passed along is then ignored.
  if (sim->solver) return &ok;
  INode* node = arg_list[0]->to_node();
  KyxString cachePath(count > 1 ? KyxString(arg_list[1]->to_string()) : KyxString());
  // The second and third arguments are optional. Without them the run gets an empty cache path and
  // the no-restore marker, which is the smallest 32-bit integer and so cannot be mistaken for an
  // ordinary frame number.
  const int restoreFrame = count > 2 ? arg_list[2]->to_int() : kNoRestoreFrame;
  KyxString error;
  sim->startSim(node, cachePath, restoreFrame, error);
  // The error is thrown before the buttons are refreshed, so updateSimButtons runs after a
  // successful start alone.
  if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
  sim->updateSimButtons();
  return &ok;
}

// Outside a time change the stop is carried out at once. During one, this call just sets a flag,
// so a script can return from it with the solver still in place.
Value* A_StopSim_cf(Value** arg_list, int count) {
  checkAtLeast(u"A_StopSim", 1, count);
  SimComponentMax* sim = getSimComponentOrFail("A_StopSim", arg_list[0]);
  // While the run control moves the host's time to a new frame (a time-change callback calls this), the core
  // must outlive the move: the stop is only asked for, and the run control carries it out when the move ends.
  if (sim->runFlags & SimComponentMax::kRunTimeChange)
    sim->runFlags |= SimComponentMax::kRunStopInTimeChange;
  else
    sim->onStopSim();
  return &ok;
}

Value* A_PauseSim_cf(Value** arg_list, int count) {
  checkAtLeast(u"A_PauseSim", 1, count);
  getSimComponentOrFail("A_PauseSim", arg_list[0])->pauseSim();
  return &ok;
}

Value* A_ResumeSim_cf(Value** arg_list, int count) {
  checkAtLeast(u"A_ResumeSim", 1, count);
  getSimComponentOrFail("A_ResumeSim", arg_list[0])->resumeSim();
  return &ok;
}

Value* A_Wait_cf(Value** arg_list, int count) {
  // Unlike the other commands, this one limits the count from above: no argument means the
  // simulation now running, one names a simulator, and two or more are an error.
  if (count > 1) throw ArgCountError(u"A_Wait", 1, count);
  SimComponentMax* sim = nullptr;
  if (count == 0) {
    sim = runningSimComponent();
    if (!sim) throw KyxScriptErrMax("A_Wait: No simulations are running at the moment!");
  } else {
    sim = getSimComponentOrFail("A_Wait", arg_list[0]);
  }
  // The run's event handling comes through this thread's timer, so it goes on while the script waits. A
  // paused run posts nothing until it is resumed, and the waiting script cannot resume it: the wait returns
  // and leaves the run paused.
  auto* simulator = dynamic_cast<KestrixSimulatorInterface*>(sim->owner);
  MSG msg;
  // The conditions are tested before each blocking GetMessageW, since a dispatched message may
  // have ended or paused the run and no further message might arrive to wake the loop. A simulator
  // without a solver returns at once. GetMessageW gives 0 for a quit message and -1 on failure,
  // and both end the wait.
  while (sim->solver && !(simulator && simulator->isPaused()) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return &ok;
}

Value* A_SaveAnim_cf(Value** arg_list, int count) {
  KyxString path = count > 0 ? KyxString(arg_list[0]->to_string()) : defaultSceneParamsPath();
  // Opening with "w" empties an existing file and proves that the path can be written. The handle
  // is closed again because the logger works from the path, and the sections of the nodes below
  // gather in that fresh file.
  FILE* file = LmUtils::fopenUtf8(path.c_str(), "w");
  if (!file) throw KyxScriptErrMax("Can't open the file");
  fclose(file);
  CBaseComponent::ParamLogMax logger;
  logger.logPath = path;
  INodeTab nodes;
  getSceneNodes(nodes);
  for (INode* node : nodes) {
    // Nodes without an object are skipped. For the rest the base object is logged, so settings of
    // modifiers stacked on it are left out, and instances sharing one object each get an entry
    // under their own name and handle.
    Object* object = node->GetObjectRef();
    if (!object) continue;
    KyxString name(node->GetName());
    logger.logParamBlocks(object->FindBaseObject(), -1, CBaseComponent::ParamLogMax::kAllTimes, name.c_str(),
                          node->GetHandle(), nullptr);
  }
  return &ok;
}

Value* A_QuickSetup_cf(Value** arg_list, int count) {
  checkAtLeast(u"FP_QuickSetup", 1, count);
  // The setup reports failure through its returned text, which goes to the script as the error
  // message.
  KyxString error = runQuickSetupFromScript(arg_list[0]->to_int());
  if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
  return &ok;
}

// Needs both the simulator and a file path. The path is passed on as given, and the render
// component judges the file and describes any failure.
Value* A_LoadRenderPreset_cf(Value** arg_list, int count) {
  checkAtLeast(u"FP_LoadRenderPreset", 2, count);
  KestrixRendDataInterface* rend = getRendComponentOrFail("FP_LoadRenderPreset", arg_list[0]);
  KyxString path(arg_list[1]->to_string());
  KyxString error = rend->loadRenderPreset(path.c_str());
  if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
  return &ok;
}

// Mirrors the load command: same arguments, same error path, with the render component writing the
// file.
Value* A_SaveRenderPreset_cf(Value** arg_list, int count) {
  checkAtLeast(u"FP_SaveRenderPreset", 2, count);
  KestrixRendDataInterface* rend = getRendComponentOrFail("FP_SaveRenderPreset", arg_list[0]);
  KyxString path(arg_list[1]->to_string());
  KyxString error = rend->saveRenderPreset(path.c_str());
  if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
  return &ok;
}

Value* A_LoadSimPreset_cf(Value** arg_list, int count) {
  checkAtLeast(u"FP_LoadSimulationPreset", 2, count);
  SimComponentMax* sim = getSimComponentOrFail("FP_LoadSimulationPreset", arg_list[0]);
  KyxString path(arg_list[1]->to_string());
  // Simulation presets go through a static function that takes the component's owner, whereas
  // render presets are methods of the render component itself.
  KyxString error = SimComponentMax::loadSimPreset(sim->owner, path.c_str());
  if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
  return &ok;
}

Value* A_SaveSimPreset_cf(Value** arg_list, int count) {
  checkAtLeast(u"FP_SaveSimulationPreset", 2, count);
  SimComponentMax* sim = getSimComponentOrFail("FP_SaveSimulationPreset", arg_list[0]);
  KyxString path(arg_list[1]->to_string());
  KyxString error;
  // Here the error comes back through a reference argument instead of the return value, so the
  // string must start out empty for the test below to mean success.
  SimComponentMax::saveSimPreset(sim->owner, error, path.c_str());
  if (error.length() > 0) throw KyxScriptErrMax(error.c_str());
  return &ok;
}

// Created in this order. The scripting interfaces are there before any script runs: the simulators' "kyx"
// descriptors and "IKestrix", which the library made when it loaded.
void createScriptFunctions(void*, NotifyInfo*) {
  // The returned values are dropped: the calls are made so that the descriptors exist before a
  // script can ask for them.
  getKyxFireDesc();
  getKyxLiquidDesc();
  getKyxMixedDesc();
  kestrixStaticInterface();
  // Each static object ties a script-visible name to its function and lives until the program
  // ends, so the host can keep using it. A second notification constructs nothing new. A command
  // added to this code needs its own line here to become callable from scripts.
  static Primitive inject(u"A_Inject", A_Inject_cf);
  static Primitive setSystem(u"A_SetSystem", A_SetSystem_cf);
  static Primitive setV(u"A_SetV", A_SetV_cf);
  static Primitive setRGB(u"A_SetRGB", A_SetRGB_cf);
  static Primitive setT(u"A_SetT", A_SetT_cf);
  static Primitive setSm(u"A_SetSm", A_SetSm_cf);
  static Primitive setFl(u"A_SetFl", A_SetFl_cf);
  static Primitive startSim(u"A_StartSim", A_StartSim_cf);
  static Primitive stopSim(u"A_StopSim", A_StopSim_cf);
  static Primitive pauseSim(u"A_PauseSim", A_PauseSim_cf);
  static Primitive resumeSim(u"A_ResumeSim", A_ResumeSim_cf);
  static Primitive wait(u"A_Wait", A_Wait_cf);
  static Primitive exec(u"A_Exec", A_Exec_cf);
  static Primitive createParticle(u"A_CreateParticle", A_CreateParticle_cf);
  static Primitive freeze(u"A_Freeze", A_Freeze_cf);
  static Primitive unfreeze(u"A_Unfreeze", A_Unfreeze_cf);
  static Primitive saveAnim(u"A_SaveAnim", A_SaveAnim_cf);
  static Primitive quickSetup(u"A_QuickSetup", A_QuickSetup_cf);
  static Primitive getGridSize(u"A_GetGridSize", A_GetGridSize_cf);
  static Primitive getV(u"A_GetV", A_GetV_cf);
  static Primitive getRGB(u"A_GetRGB", A_GetRGB_cf);
  static Primitive getT(u"A_GetT", A_GetT_cf);
  static Primitive getSm(u"A_GetSm", A_GetSm_cf);
  static Primitive getFl(u"A_GetFl", A_GetFl_cf);
  static Primitive loadRenderPreset(u"A_LoadRenderPreset", A_LoadRenderPreset_cf);
  static Primitive saveRenderPreset(u"A_SaveRenderPreset", A_SaveRenderPreset_cf);
  static Primitive loadSimPreset(u"A_LoadSimPreset", A_LoadSimPreset_cf);
  static Primitive saveSimPreset(u"A_SaveSimPreset", A_SaveSimPreset_cf);
}
