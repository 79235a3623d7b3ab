// The fire, smoke and ink setups (0 to 8 and 17).
#include <cmath>
#include <initializer_list>
#include <utility>

#include "max/helpers/DischargeModifier.h"
#include "max/helpers/ForceObjects.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ParticleExpander.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/toolbar/QuickSetupSteps.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/host/Texmap.h"
#include "shading/KestrixParams.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

using QuickSetupFireValues = std::initializer_list<std::pair<const char*, double>>;

// Results are dropped, so a name the set does not know passes silently. The names are lookup keys:
// "keep sm" with its blank and "keep_vxyz" with its underscore must stay as spelt.
void setFireNumbers(KestrixParams* params, QuickSetupFireValues values) {
  for (const auto& [name, value] : values) setNumber(params, name, value);
}

// A null object is ignored by setObjectParam, so the setups need not check whether the host made a
// source or helper.
void setFireObjectNumbers(Animatable* object, QuickSetupFireValues values) {
  for (const auto& [name, value] : values) setObjectParam(object, name, value);
}

// One colour per node in setup 2, by node index modulo 4.
const Color kExplosionColours[4] = {{0.6f, 0.6f, 0.6f}, {0.5f, 0.3f, 0.2f}, {0.9f, 0.9f, 0.9f}, {0.2f, 0.2f, 0.2f}};

// A helper object of the class beside the grid; null when the host makes none.
Object* makeFireHelper(QuickSetupContext& c, ClassDesc2* desc, int axis, float scale) {
  INode* node = createObjectNode(desc->SuperClassID(), desc->ClassID(), c.simTM, c.selection.box, axis, scale);
  return node ? node->GetObjectRef() : nullptr;
}

// The particle shader of the grid's particle system of one emitting node ("Particles of <node>").
ReferenceTarget* makeEmitterParticleShader(QuickSetupContext& c, INode* emitter, float offset) {
  if (!c.simulator) return nullptr;
  KyxString system;
  // The name is the key to the node's particle system. Setup 1 builds the same text for its
  // further nodes, so both formats must change together.
  system.format("Particles of %s", KyxString(emitter->GetName()).c_str());
  return c.simulator->offerParticleShader(c.simNode, 3, system.c_str(), false, offset);
}

void setAtmosProbe(int rend) {
  // Without an atmosphere object the setting is skipped and the setup goes on.
  if (ReferenceTarget* atmos = getOrCreateAtmos()) setObjectParam(atmos, "prob_rend", rend);
}

// Speeds and sizes are multiples of the selection's length, so the setup behaves alike on small
// and large objects: a length of 40 gives an outvel of 10, a turbulence size of 160 and an icon of
// 20.
void runFireSetup0(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  setObjectParam(source, "outvel", 0.25 * len);
  Object* turbulence = makeFireHelper(c, getTurbulenceMaxDesc(), 1, 2.0f);
  setFireObjectNumbers(turbulence, {{"size", 4 * len}, {"iconsize", 0.5 * len}, {"mult", 50}});
  applyQuickSetupPreset(c, 6);
  // The grid_treshold value belongs to the adaptive mode beside it: the setups with adaptive 1 use
  // hundreds to 1300, those with adaptive 2 use 0.002 or 0.02. Changing one without the other
  // gives a threshold on the wrong scale.
  setFireNumbers(c.sim, {{"adaptive", 1},
                         {"grid_treshold", 1300},
                         {"prealloc_mem", 0},
                         {"refltype", 2},
                         {"reflprec", 40},
                         {"uniform_mass", 0},
                         {"spf", 2},
                         {"rand", 0.2},
                         {"cooling", 0.17},
                         {"keep sm", 0},
                         {"keep_vxyz", 1}});
}

// All nodes share one source and one particle shader, though each has a particle system of its own
// name.
void runFireSetup1(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  setFireObjectNumbers(source, {{"outvel", 0.6 * len},
                                {"noise", 5},
                                {"uset", 1},
                                {"usesm", 0},
                                {"usefl", 1},
                                {"fuel", 1},
                                {"useprt", 1},
                                {"prttype", 0x30000},
                                {"prtexportvel", 1},
                                {"particles", 0.1}});
  // Relies on the selection holding at least one accepted node.
  ReferenceTarget* shader = makeEmitterParticleShader(c, c.selection.nodes[0], 0.0f);
  if (shader) {
    // Starts at 1 because the call above dealt with node 0; the remaining systems are appended to
    // that same shader, so one colour and one set of numbers serves them all.
    for (int i = 1; i < c.selection.nodes.count; ++i) {
      KyxString system;
      system.format("Particles of %s", KyxString(c.selection.nodes[i]->GetName()).c_str());
      INode* systemNode = findOrCreateParticleSysNode(c.simNode, system.c_str(), true);
      // A system node that could not be had ends the loop at once, and the first block that knows
      // "part_systems" is the one used.
      for (int b = 0; systemNode && b < shader->NumParamBlocks(); ++b) {
        IParamBlock2* block = shader->GetParamBlock(b);
        const ParamID id = getParamIdByName(block, "part_systems");
        if (id == -1) continue;
        // Keeps the particle picking dialog from opening during the append, as createSourceNode
        // does.
        ParticleExpander::setDisabled(true);
        block->Append(id, 1, &systemNode);
        ParticleExpander::setDisabled(false);
        break;
      }
    }
    setObjectParam(shader, "color", Color(1.0f, 0.47f, 0.0f));
    setFireObjectNumbers(shader, {{"difmul", 4}, {"mbstep", 0.01 * len}, {"ptAlpha", 0.12}, {"ptShadStren", 0}});
  }
  applyQuickSetupPreset(c, 7);
  setFireNumbers(c.sim, {{"adaptive", 1},          {"grid_treshold", 950},    {"prealloc_mem", 0},
                         {"burning", 1},           {"fl_ignition", 600},      {"fl_energy", 10},
                         {"fl_fueldepletion", 1},  {"fl_smokeamount", 0.5},   {"fl_smokethres", 1},
                         {"fl_propg", 3},          {"cooling", 1},            {"smoke_bcy", 1},
                         {"vorticitySurfSm", 0.3}, {"vorticitySurfT", 0},     {"vorticity_low", 0},
                         {"rand", 0.15},           {"refltype", 4},           {"reflprec", 20},
                         {"uniform_mass", 1},      {"spf", 1},                {"keep_fl", 1},
                         {"keep_vxyz", 1}});
}

void runFireSetup2(QuickSetupContext& c) {
  const float len = c.length;
  for (int i = 0; i < c.selection.nodes.count; ++i) {
    // Every node becomes a solid and gets its own source below, since one shared source could not
    // carry a different colour for each node.
    setNodeSolid(c.selection.nodes[i], 1);
    KyxArray<INode*> one;
    one.append(c.selection.nodes[i]);
    // The step of 0.7 keeps the sources apart: they stand at 1.5, 2.2 and 2.9 times the box's x
    // extent.
    Object* source = makeQuickSetupSourceFor(c, one, 1.5f + 0.7f * static_cast<float>(i));
    // Two equal keys hold the burst level until frame 4, then it drops within one frame: for a
    // length of 8, outvel is 152 up to frame 4 and 1 from frame 5. Without the key at 4 it would
    // decline from the start.
    setKeyedNumber(source, "outvel", {{0, 19 * len}, {4, 19 * len}, {5, 0.125 * len}});
    setFireObjectNumbers(source, {{"noise", 1}, {"useuvw", 1}});
    // The fifth node gets the first colour again.
    setObjectParam(source, "rgb", kExplosionColours[i % 4]);
  }
  applyQuickSetupPreset(c, 9);
  setAtmosProbe(1);
  setFireNumbers(c.sim, {{"adaptive", 2},
                         {"grid_treshold", 0.02},
                         {"z_bound", 1},
                         {"refltype", 4},
                         {"reflprec", 50},
                         {"cooling", 0},
                         {"vorticitySurfSm", 0.4},
                         {"vorticitySurfT", 0},
                         {"vorticity_low", 1},
                         {"keep rgb", 1},
                         {"keep_vxyz", 1}});
}

void runFireSetup3(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  // A single-frame burst: for a length of 10 the value falls linearly from 350 at frame 0 to 0 at
  // frame 1. The source gives fuel only, with uset and usesm off, and burning is switched on in
  // the simulator below.
  setKeyedNumber(source, "outvel", {{0, 35 * len}, {1, 0}});
  setFireObjectNumbers(source, {{"noise", 10}, {"uset", 0}, {"usesm", 0}, {"usefl", 1}, {"fuel", 1}});
  applyQuickSetupPreset(c, 8);
  setFireNumbers(c.sim, {{"adaptive", 1},           {"grid_treshold", 500},  {"prealloc_mem", 0},
                         {"z_bound", 1},            {"burning", 1},          {"fl_ignition", 290},
                         {"fl_energy", 5},          {"fl_fueldepletion", 0.2}, {"fl_smokeamount", 0.4},
                         {"fl_smokethres", 1},      {"fl_propg", 2},         {"refltype", 0},
                         {"reflprec", 80},          {"uniform_mass", 1},     {"spf", 1},
                         {"cooling", 0.3},          {"vorticitySurfSm", 0.3}, {"vorticitySurfT", 0.1},
                         {"vorticity_low", 0.5},    {"keep_fl", 1},          {"keep_vxyz", 1}});
}

void runFireSetup4(QuickSetupContext& c) {
  Object* source = makeQuickSetupSource(c);
  // A steady outflow in place of the keyed bursts of setups 2 and 3; a length of 8 gives 10.
  setFireObjectNumbers(source, {{"outvel", 1.25 * c.length}, {"noise", 0.5}});
  applyQuickSetupPreset(c, 10);
  setAtmosProbe(1);
  setFireNumbers(c.sim, {{"adaptive", 2},
                         {"grid_treshold", 0.002},
                         {"prealloc_mem", 0},
                         {"refltype", 4},
                         {"reflprec", 100},
                         {"smoke_bcy", 1},
                         {"vorticitySurfSm", 0.3},
                         {"vorticitySurfT", 0},
                         {"vorticity_low", 1},
                         {"keep t", 0},
                         {"keep_vxyz", 1}});
}

void runFireSetup5(QuickSetupContext& c) {
  Object* source = makeQuickSetupSource(c);
  // The temperature is a fixed number while the speed follows the length: at a length of 8 outvel
  // is 1.
  setFireObjectNumbers(source, {{"outvel", 0.125 * c.length}, {"temperature", 10}});
  applyQuickSetupPreset(c, 13);
  setFireNumbers(c.sim, {{"adaptive", 2},
                         {"grid_treshold", 0.002},
                         {"z_bound", 1},
                         {"refltype", 0},
                         {"reflprec", 40},
                         {"uniform_mass", 0},
                         {"cooling", 0},
                         {"smdiss", 0.2},
                         {"prealloc_mem", 0},
                         {"keep_vxyz", 1}});
}

void runFireSetup6(QuickSetupContext& c) {
  const float len = c.length;
  // The grid's node is left out of renders and the look comes from the particle shaders made
  // below. This needs simNode to exist already.
  c.simNode->SetRenderable(FALSE);
  Object* source = makeQuickSetupSource(c);
  setFireObjectNumbers(source, {{"outvel", len},
                                {"uset", 1},
                                {"useprt", 1},
                                {"prttype", 0x30000},
                                {"prtexportvel", 1},
                                {"particles", 1000},
                                {"prtlife", 2.5},
                                {"prtlifevar", 0.5}});
  // The cast also yields null for a missing source, so the whole modifier step is then skipped.
  if (auto* owner = dynamic_cast<KestrixSourceMax*>(source)) {
    ParamID link = -1;
    // Stops at the first block that knows "dmodprt"; if none does, link stays -1 and no modifier
    // is asked for.
    for (int b = 0; b < owner->NumParamBlocks() && link == -1; ++b)
      link = getParamIdByName(owner->GetParamBlock(b), "dmodprt");
    INode* modifierNode = link != -1 ? owner->goToOrCreateModifier(link, false) : nullptr;
    if (auto* modifier = modifierNode ? dynamic_cast<DischargeModifier*>(modifierNode->GetObjectRef()) : nullptr) {
      setObjectParam(modifier, "affectby", 7);
      setObjectParam(modifier, "affectspace", 2);
      // Sets the point count first, then fills points 0 and 1. They run from (0.1, 0) up to (1,
      // 1), the reverse of the falling standard curve that setup 17 uses. The 7 in these calls is
      // the one given to affectby, so they change together.
      modifier->setCurvePointCount(7, 2);
      modifier->setCurvePoint(7, 0, 0.1f, 0.0f, 1);
      modifier->setCurvePoint(7, 1, 1.0f, 1.0f, 1);
    }
  }
  Object* turbulence = makeFireHelper(c, getTurbulenceMaxDesc(), 1, 2.0f);
  setFireObjectNumbers(turbulence, {{"size", 9 * len}, {"iconsize", 10 * len}, {"mult", 20}});
  // Unlike setup 1, every node has a shader of its own.
  for (int i = 0; i < c.selection.nodes.count; ++i) {
    ReferenceTarget* shader = makeEmitterParticleShader(c, c.selection.nodes[i], 0.7f * static_cast<float>(i));
    setObjectParam(shader, "color", Color(0.8f, 0.8f, 0.8f));
    setFireObjectNumbers(shader, {{"ptAlpha", 0.001}, {"ptShadStren", 0.01}});
  }
  setFireNumbers(c.render, {{"earg", 0}, {"darg", 0}});
  setFireNumbers(c.sim, {{"refltype", 4},
                         {"reflprec", 50},
                         {"uniform_mass", 1},
                         {"cooling", 0.3},
                         {"velvort", 0},
                         {"vorticity", 0},
                         {"keep t", 0},
                         {"keep sm", 0},
                         {"keep_vxyz", 1}});
}

// No value here follows the selection's length, so the source's discharge and temperature are the
// same for an object of any size.
void runFireSetup7(QuickSetupContext& c) {
  Object* source = makeQuickSetupSource(c);
  setFireObjectNumbers(source, {{"ifnotsolid", 0}, {"discharge", 150}, {"temperature", 1800}});
  applyQuickSetupPreset(c, 11);
  setFireNumbers(c.sim, {{"adaptive", 1},
                         {"grid_treshold", 1300},
                         {"refltype", 1},
                         {"reflprec", 4},
                         {"advtype", 2},
                         {"uniform_mass", 0},
                         {"spf", 20},
                         {"velvort", 0},
                         {"vorticity", 0.05},
                         {"cooling", 0.08},
                         {"keep sm", 0},
                         {"keep_vxyz", 1}});
}

void runFireSetup8(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  Interface* ip = GetCOREInterface();
  // The host's Noise map; without it the source goes without a map.
  auto* noise = static_cast<Texmap*>(ip->CreateInstance(TEXMAP_CLASS_ID, Class_ID(0x234, 0)));
  if (noise) {
    IParamBlock2* block = noise->NumParamBlocks() > 0 ? noise->GetParamBlock(0) : nullptr;
    setParamByName(block, "type", 1);
    setParamByName(block, "thresholdLow", 0.6f);
    setParamByName(block, "levels", 10.0f);
    // The pattern grows with the selection: a length of 50 gives a noise size of 9.
    setParamByName(block, "size", 0.18f * len);
    {
      // The scope limits key making to the phase. Two keys 2000 frames apart make a slow linear
      // drift of 0.001 per frame, passing 0 at frame 0 and reaching 0.1 at frame 100. Times are in
      // ticks, hence the factor.
      AnimateKeysGuard keysGuard;
      setParamByName(block, "phase", -1.0f, -1000 * GetTicksPerFrame());
      setParamByName(block, "phase", 1.0f, 1000 * GetTicksPerFrame());
    }
    if (StdXYZGen* coords = quickSetupCoordinates(noise)) {
      AnimateKeysGuard keysGuard;
      // The first offset slides the pattern by 0.015 per frame, so 1.5 by frame 100. A map without
      // standard coordinates keeps only the phase animation.
      coords->SetOffs(0, -15.0f, -1000 * GetTicksPerFrame());
      coords->SetOffs(0, 15.0f, 1000 * GetTicksPerFrame());
    }
  }
  setFireObjectNumbers(source, {{"ifnotsolid", 1}, {"brusheffect", 3}, {"uset", 0}, {"usesmap", 1}});
  if (noise) setObjectParam(source, "smap", noise);
  Object* turbulence = makeFireHelper(c, getTurbulenceMaxDesc(), 1, 1.0f);
  setFireObjectNumbers(turbulence,
                       {{"size", 0.05 * len}, {"iconsize", 0.5 * len}, {"injmode", 1}, {"mult", 9}, {"speed", 2}});
  // The scale of -1 puts the force on the side opposite the source, which stands at a positive
  // scale on the same axis.
  ClassDesc2* forceDesc = getPlainForceObjDesc();
  if (INode* forceNode = createObjectNode(forceDesc->SuperClassID(), forceDesc->ClassID(), c.simTM,
                                          c.selection.box, 0, -1.0f)) {
    Matrix3 tm = forceNode->GetNodeTM(0);
    // The turn is applied before the node's own transform, so the force rotates about its own Y
    // axis and stays where it was placed.
    tm.PreRotateY(static_cast<float>(M_PI / 2));
    forceNode->SetNodeTM(0, tm);
    setFireObjectNumbers(forceNode->GetObjectRef(), {{"iconsize", 0.5 * len}, {"strength", 0.01 * len}});
  }
  applyQuickSetupPreset(c, 12);
  setAtmosProbe(1);
  setFireNumbers(c.sim, {{"smdiss", 0.05}, {"refltype", 4}, {"reflprec", 8}, {"keep t", 0}, {"keep_vxyz", 1}});
}

void runFireSetup17(QuickSetupContext& c) {
  c.simNode->SetRenderable(FALSE);
  for (int i = 0; i < c.selection.nodes.count; ++i) {
    KyxArray<INode*> one;
    one.append(c.selection.nodes[i]);
    // One source per node as in setup 2, at the same spacing, because the starting temperature
    // differs from node to node.
    Object* source = makeQuickSetupSourceFor(c, one, 1.5f + 0.7f * static_cast<float>(i));
    setObjectParam(source, "ifnotsolid", 0);
    // The discharge fades linearly: 25 at frame 3 and nothing from frame 6.
    setKeyedNumber(source, "discharge", {{0, 50}, {6, 0}});
    setFireObjectNumbers(source, {{"noise", 0.5}, {"uset", 1}});
    // Scatters the starting temperatures between 100 and 309 without random numbers, so a rerun
    // gives the same scene: nodes 0 to 4 start at 100, 257, 204, 151 and 308. All of them reach
    // 300 at frame 2.
    setKeyedNumber(source, "temperature", {{0, (157 * i) % 210 + 100}, {2, 300}});
    setFireObjectNumbers(source, {{"usesm", 0}, {"useprt", 1}, {"prttype", 0x30000}, {"prtexportvel", 1}});
    // Particles are born only in the first two frames; at frame 1 the value is half, 50000.
    setKeyedNumber(source, "particles", {{0, 100000}, {2, 0}});
    // The curve falls from 1 at -1 to 0 at -0.01, just short of zero.
    setStandardDischargeCurve(source, "dmodprt", -0.01f);
  }
  for (int i = 0; i < c.selection.nodes.count; ++i) {
    ReferenceTarget* shader = makeEmitterParticleShader(c, c.selection.nodes[i], 0.7f * static_cast<float>(i));
    // The same node index picks system and colour, so a sixth node repeats the first colour.
    setObjectParam(shader, "color", kQuickSetupInkColours[i % 5]);
    setFireObjectNumbers(shader, {{"ptAlpha", 0.15}, {"ptShadStren", 13}});
  }
  setFireNumbers(c.render, {{"earg", 0}, {"darg", 0}});
  setFireNumbers(c.sim, {{"x_bound", 3},
                         {"y_bound", 3},
                         {"z_bound", 3},
                         {"refltype", 4},
                         {"reflprec", 80},
                         {"spf", 2},
                         {"cooling", 0},
                         {"velvort", 0},
                         {"vorticity", 0},
                         {"keep t", 0},
                         {"keep sm", 0},
                         {"keep_vxyz", 1}});
}

}  // namespace

// Stands outside the unnamed namespace because the liquid ink setups share it. The extern
// declaration in the included header gives this const external linkage; without it the array would
// be private to this file.
const Color kQuickSetupInkColours[5] = {
    {0.8f, 0.0f, 0.0f}, {0.0f, 0.32f, 0.06f}, {0.04f, 0.1f, 1.0f}, {1.0f, 0.8f, 0.0f}, {0.36f, 0.12f, 0.5f}};

// Needs a filled context: an accepted node, the simulator's node and its transform. Numbers that
// are not listed do nothing, as the liquid family has its own runner.
void runFireQuickSetup(QuickSetupContext& c) {
  switch (c.number) {
    case 0: runFireSetup0(c); break;
    case 1: runFireSetup1(c); break;
    case 2: runFireSetup2(c); break;
    case 3: runFireSetup3(c); break;
    case 4: runFireSetup4(c); break;
    case 5: runFireSetup5(c); break;
    case 6: runFireSetup6(c); break;
    case 7: runFireSetup7(c); break;
    case 8: runFireSetup8(c); break;
    case 17: runFireSetup17(c); break;
    default: break;
  }
}
