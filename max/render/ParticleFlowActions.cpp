/*
 * Sets up the parameter blocks, rollouts and creation functions of three particle actions. The
 * blocks are statics of this unit, and an initialiser that runs when the module loads fills them,
 * one builder function per action. The birth rollout gets extra controls, a diagram and a reset
 * button for each curve, and its procedure ties them to the curve tables by control id. An index k
 * from 0 to 3 links button, control, parameter and ParticleBirth::resetDiagram, so the id arrays
 * have to keep the same order.
 */
#include "max/render/ParticleFlowActions.h"

#include <new>
#include <vector>

#include "max/descriptors/HelperParamStrings.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/ValidatorSim.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/DialogControls.h"

namespace {

constexpr int kBirthDialog = 1421;
constexpr int kForceDialog = 1422;
constexpr int kTestDialog = 1423;
constexpr int kActionFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;

// Each action's unit has its own simulator validator.
ValidatorSim birthValidator;
// The birth block's map is given this object's address, so it has to live as long as the block
// does.
ParticleBirth::Proc birthProc;
// Keeps the emission start at or before its stop.
CBaseComponent::MinMaxConstrain startStopConstrain(pbi_start, pbi_stop);
ParamBlockDesc2 birthBlock(kParticleActionBlockId, u"particle birth desc", 0, getParticleBirthDesc(),
                           kActionFlags, 0);

ValidatorSim forceValidator;
ParamBlockDesc2 forceBlock(kParticleActionBlockId, u"particle force desc", IDS_HP_PARAMETERS,
                           getParticleForceDesc(), kActionFlags, 0);

ValidatorSim testValidator;
ParamBlockDesc2 testBlock(kParticleActionBlockId, u"ekvo test desc", 0, getParticleTestDesc(), kActionFlags,
                          0);

// The shared "node" parameter of the three actions. Each caller passes its own validator, whose
// address goes into the block, so the validator must be a static.
void addSimulatorNode(ParamBlockDesc2& pbd, ParamID id, PBValidator* validator) {
  pbd.AddParam(id, u"node", TYPE_INODE).Ui(0, TYPE_PICKNODEBUTTON).Validator(validator);
}

void addCheck(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, bool on) {
  pbd.AddParam(id, name, TYPE_BOOL).Default(on).Ui(0, TYPE_SINGLECHEKBOX);
}

// A curve: points as (position, value, 0), made by the operator's reset, shown by the rollout procedure.
void addCurve(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, const MCHAR* shown) {
  pbd.AddParam(id, name, TYPE_POINT3_TAB, P_ANIMATABLE).TabSize(0).DisplayName(shown);
}

void buildBirth(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kBirthDialog, 0, 0, 0, &birthProc);
  // Beside the controls of the parameters: each curve's diagram and its reset button.
  std::vector<RolloutControl> curves;
  // Each reset button's id is its diagram's id plus one: 1155 gives 1156, 1166 gives 1167. DlgProc
  // and configureControls repeat these numbers, so a change here has to be made there too.
  for (const int id : {1155, 1157, 1159, 1166}) {
    curves.push_back({id, u"DiagramControl", u"", WS_TABSTOP});
    curves.push_back({id + 1, WC_BUTTONW, u"Reset", BS_PUSHBUTTON});
  }
  AddRolloutLayoutControls(kBirthDialog, curves);
  addSimulatorNode(pbd, pbi_node, &birthValidator);
  pbd.AddParam(pbi_start, u"start", TYPE_INT)
      .Default(0)
      .Range(0, 100000)
      .Ui(0, TYPE_SPINNER)
      .Accessor(&startStopConstrain);
  pbd.AddParam(pbi_stop, u"stop", TYPE_INT)
      .Default(100)
      .Range(0, 1000000)
      .Ui(0, TYPE_SPINNER)
      .Accessor(&startStopConstrain);
  pbd.AddParam(pbi_rate, u"rate", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .Range(0.0f, 1e20f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Rate");
  pbd.AddParam(pbi_seed, u"seed", TYPE_INT).Default(0).Range(0, 65535).Ui(0, TYPE_SPINNER);
  pbd.AddParam(pbi_combine, u"combine", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_ADD, IDS_HP_MULTIPLY, IDS_HP_BIGGEST});
  addCheck(pbd, pbi_use_t, u"use_t", true);
  addCheck(pbd, pbi_use_s, u"use_s", true);
  addCheck(pbd, pbi_use_v, u"use_v", false);
  addCheck(pbd, pbi_use_f, u"use_f", false);
  addCurve(pbd, pbi_td, u"td", u"T-Diagram");
  addCurve(pbd, pbi_sd, u"sd", u"S-Diagram");
  addCurve(pbd, pbi_vd, u"vd", u"V-Diagram");
  addCurve(pbd, pbi_fd, u"fd", u"Fuel");
}

void buildForce(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kForceDialog, IDS_HP_PARAMETERS);
  addSimulatorNode(pbd, pfo_node, &forceValidator);
  // The second list holds the stored values: the default 2 is the first item, absolute time, not
  // the third.
  pbd.AddParam(pfo_timesrc, u"timesrc", TYPE_INT)
      .Default(2)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_ABSOLUTE_TIME, IDS_HP_PARTICLE_AGE, IDS_HP_TIME_SOURCE}, {2, 3, 4});
  pbd.AddParam(pfo_influence, u"influence", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .Range(0.0f, 100.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Influence %");
  addCheck(pbd, pfo_ignore_play_speed, u"ignore_play_speed", false);
  addCheck(pbd, pfo_rotate, u"rotate", true);
  pbd.AddParam(pfo_delout, u"delout", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .DisplayName(u"Delete particles Outside the Grid");
  pbd.AddParam(pfo_dontask, u"dontask", TYPE_INT).Default(0);
  pbd.AddParam(pfo_dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
}

void buildTest(ParamBlockDesc2& pbd) {
  pbd.AddMap(0, kTestDialog);
  addSimulatorNode(pbd, pte_node, &testValidator);
  // The stored values are the channel numbers 1, 2, 3 and 10, the same as in
  // kBirthDiagramChannels, and not positions in the list.
  pbd.AddParam(pte_srcchannel, u"srcchannel", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_TEMPERATURE_LIQUID, IDS_HP_SMOKE, IDS_HP_VELOCITY, IDS_HP_FUEL}, {1, 2, 3, 10});
  pbd.AddParam(pte_level, u"level", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1000.0f)
      .Range(0.0f, 10000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Contour Level");
  addCheck(pbd, pte_invert, u"invert", false);
  pbd.AddParam(pte_VAR, u"VAR", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Variation");
}

// Statics of one unit are initialised in the order of their definition, so this has to stay below
// the blocks, validators and accessor it uses. The constant itself only serves to run the builders
// once.
[[maybe_unused]] const bool actionBlocksBuilt = [] {
  buildBirth(birthBlock);
  buildForce(forceBlock);
  buildTest(testBlock);
  return true;
}();

}  // namespace

INT_PTR ParticleBirth::Proc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                     LPARAM lParam) {
  // The base procedure sees every message first, so the diagram controls work as usual. Its result
  // is returned unless one of the reset buttons sent the command.
  const INT_PTR handled = DGManager::DlgProc(t, map, hWnd, msg, wParam, lParam);
  if (msg != WM_COMMAND || !map) return handled;
  constexpr int kResetButtons[4] = {1156, 1158, 1160, 1167};
  for (int k = 0; k < 4; ++k) {
    // The low word of wParam is the control's id. Id 1158 is found at k = 1, so the smoke diagram
    // is reset and the rollout redrawn.
    if (int(LOWORD(wParam)) != kResetButtons[k]) continue;
    ParticleBirth::resetDiagram(map->GetParamBlock(), k);
    map->Invalidate();
    return TRUE;
  }
  return handled;
}

void ParticleBirth::Proc::configureControls(IParamMap2*) {
  // Both arrays run in resetDiagram's order, so entry k shows the curve that reset button k
  // restores.
  constexpr int kDiagramControls[4] = {1155, 1157, 1159, 1166};
  constexpr ParamID kDiagramParams[4] = {pbi_td, pbi_sd, pbi_vd, pbi_fd};
  for (int k = 0; k < 4; ++k) setControlParams(kDiagramControls[k], kDiagramParams[k], -1, 0);
}

// A failed allocation gives null instead of an exception, here and in the two functions below.
void* ParticleBirth::Descriptor::Create(BOOL) {
  return new (std::nothrow) ParticleBirth;
}

void* ParticleForce::Descriptor::Create(BOOL) {
  return new (std::nothrow) ParticleForce;
}

void* ParticleTest::Descriptor::Create(BOOL) {
  return new (std::nothrow) ParticleTest;
}
