// The liquid and ocean setups (9 to 16, 18, 19 and 21).
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "max/helpers/ForceObjects.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/render/TextureMaps.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/SimComponentMax.h"
#include "max/toolbar/QuickSetupSteps.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/CompanionRenderer.h"
#include "platform/host/HostMaps.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/host/Texmap.h"
#include "shading/KestrixParams.h"

using KYXUtils::KyxString;

namespace {

using QuickSetupLiquidValues = std::initializer_list<std::pair<const char*, double>>;

// Each system name is followed by its hexadecimal flags. This mask serves the setups that leave
// the Splashes entry at 80000406 and the Foam entry at 80000404: tap water, milk, honey and
// chocolate.
const char* const kStandardExportMask = "Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 80000404 WetMap 80000404";
// Differs from the standard mask only in its Foam entry, 80000406 instead of 80000404. Beer,
// coffee and waves use it; blood, paints, waterfall and ocean pass masks of their own.
const char* const kFoamExportMask = "Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 80000406 WetMap 80000404";

// Writes the pairs one by one in the order listed. The pairs behind an initializer_list live only
// until the end of the calling statement, so the list must be used up here and not stored for
// later.
void setLiquidNumbers(KestrixParams* params, QuickSetupLiquidValues values) {
  for (const auto& [name, value] : values) setNumber(params, name, value);
}

// The same table form for things that are host objects instead of a KestrixParams: sources,
// particle shaders, textures, the atmosphere and the wave force. Each pair goes through
// setObjectParam, so the names must be those of the object's own parameters.
void setLiquidObjectNumbers(Animatable* object, QuickSetupLiquidValues values) {
  for (const auto& [name, value] : values) setObjectParam(object, name, value);
}

// The renderer's material assigned to the simulator node, its blocks by number; empty when the host has
// no such class.
struct LiquidMaterial {
  // A plain pointer with no cleanup attached. Dropping the struct leaves the material alone, which
  // is why runTapWater can ignore what makeClearMaterial returns.
  Mtl* mtl = nullptr;
  // Gives null both for a missing material and for an index past the last block, so setups can ask
  // for block 3 without knowing how many there are. Only the upper end is tested: i must not be
  // negative.
  IParamBlock2* block(int i) const {
    return mtl && i < mtl->NumParamBlocks() ? mtl->GetParamBlock(i) : nullptr;
  }
};

// The material goes onto the node before any of its settings are written. Callers then change the
// same object through block(), so there is no second assignment to make once the colours are in
// place. With a null node the material is created but stays unassigned.
LiquidMaterial makeLiquidMaterial(INode* node, const Class_ID& cid) {
  LiquidMaterial m;
  m.mtl = static_cast<Mtl*>(GetCOREInterface()->CreateInstance(MATERIAL_CLASS_ID, cid));
  if (m.mtl && node) node->SetMtl(m.mtl);
  return m;
}

// Fog of a liquid: its fog multiplier c over the selection's size in centimetres.
float liquidFog(const QuickSetupContext& c, float fog) {
  // Dividing by the size keeps a liquid equally dense to look through at any scale. With a fog of
  // 3.6, a selection 20 units long and 2.54 cm to the unit, the result is 3.6 / 50.8, about 0.071;
  // twice the length gives half of that. The length must not be zero.
  return static_cast<float>(fog / (GetSystemUnitScale(UNITS_CENTIMETERS) * c.length));
}

void setLiquidColour(IParamBlock2* block, const char* name, float r, float g, float b) {
  setParamByName(block, name, Color(r, g, b));
}

// The clear liquid's material: black diffuse, white reflection and refraction, the index given.
LiquidMaterial makeClearMaterial(const QuickSetupContext& c, float ior) {
  // Returned so that callers can go on from the clear base: beer, coffee and honey add a fog
  // colour and multiplier to block 0, while tap water and the waterfall keep it as it is.
  LiquidMaterial m = makeLiquidMaterial(c.simNode, LUMO_MATERIAL_CLASS_ID);
  IParamBlock2* b = m.block(0);
  setLiquidColour(b, "diffuse", 0, 0, 0);
  setLiquidColour(b, "reflection", 1, 1, 1);
  setLiquidColour(b, "refraction", 1, 1, 1);
  setParamByName(b, "refraction_ior", ior);
  return m;
}

void setPreviewSpeed(const QuickSetupContext& c, const char* system, float speed) {
  // The preview settings are tables with one row per particle system, so the row has to be looked
  // up by name first. A negative row means the system has no entry, and the speed is then left
  // out.
  const int row = KestrixParticleBaseMax::findPreviewEntry(c.render, system);
  if (row >= 0) setNumber(c.render, "prv_prt_wspeed", speed, 0, row);
}

void setPreviewColour(const QuickSetupContext& c, const char* system, float r, float g, float b) {
  const int row = KestrixParticleBaseMax::findPreviewEntry(c.render, system);
  // Calls the parameter object directly, so it tests c.render itself. Note the argument order:
  // here the value stands before the row and after the 0, while setNumber above takes the value
  // first, then 0, then the row.
  if (row >= 0 && c.render) c.render->setPoint3("prv_prt_color", 0, LmUtils::Vector{r, g, b}, row);
}

// A particle shader for one of the simulator's systems, the given kind, placed offset grid widths away.
ReferenceTarget* makeLiquidShader(const QuickSetupContext& c, const char* system, int kind, float offset) {
  // Without a simulator the result is null, and callers pass it on to the parameter setters
  // untested. Each setup calls this after its MutedShaderOffers block has closed, so the mute flag
  // is already down when the setup asks for its own shaders.
  return c.simulator ? c.simulator->offerParticleShader(c.simNode, kind, system, false, offset) : nullptr;
}

// The block of simulation settings of a setup that switches foam or splashes on: no particle shader is
// offered meanwhile, the setup makes its own.
class MutedShaderOffers {
 public:
  // Either link may be absent, the simulator or its component; sim is then null and the guard does
  // nothing at both ends.
  explicit MutedShaderOffers(const QuickSetupContext& c) : sim(c.simulator ? c.simulator->simComp() : nullptr) {
    if (sim) sim->muteParticleShaderCreation = true;
  }
  // Clears the flag instead of restoring its earlier value. Guards on the same simulator must
  // therefore not be nested: the inner one would lift the mute while the outer is still in scope.
  ~MutedShaderOffers() {
    if (sim) sim->muteParticleShaderCreation = false;
  }
  // A copy would clear the flag when it was destroyed, ending the mute before the original guard
  // goes out of scope.
  MutedShaderOffers(const MutedShaderOffers&) = delete;
  MutedShaderOffers& operator=(const MutedShaderOffers&) = delete;

 private:
  // Not owned. The component must outlive the guard, since the destructor writes to it again.
  SimComponentMax* sim;
};

void setExportMask(const QuickSetupContext& c, const char* mask) {
  if (c.sim) c.sim->setString("prt_expmask", 0, mask, 0);
}

// Puts the same value on all three axes. Blood and the waterfall need a z_bound of 1 and so set
// their bounds themselves instead of calling this.
void setClosedBounds(const QuickSetupContext& c) {
  setLiquidNumbers(c.sim, {{"x_bound", 3}, {"y_bound", 3}, {"z_bound", 3}});
}

// An ocean texture with the settings given and its coordinates scaled by scale on every axis; null when the
// host makes none.
Texmap* makeOceanTexture(QuickSetupLiquidValues values, float scale) {
  // The descriptor supplies both the superclass and the class ID, so the texture's identity is
  // kept in one place and not repeated here.
  ClassDesc2* desc = getOceanTexDesc();
  auto* ocean = static_cast<Texmap*>(GetCOREInterface()->CreateInstance(desc->SuperClassID(), desc->ClassID()));
  if (!ocean) return nullptr;
  setLiquidObjectNumbers(ocean, values);
  // A texture without such coordinates is still returned, with its settings written but its scale
  // untouched. Callers pass a scale divided by the selection's length: 0.3 / len is 0.01 for a
  // length of 30 and 0.005 for 60, which ties the wave pattern to the size of the scene.
  if (StdXYZGen* coords = quickSetupCoordinates(ocean))
    for (int axis = 0; axis < 3; ++axis) coords->SetScl(axis, scale, 0);
  return ocean;
}

void runTapWater(QuickSetupContext& c) {
  Object* source = makeQuickSetupSource(c);
  // Speeds are given as multiples of the selection's length, so that large and small scenes flow
  // alike: a length of 40 gives 30 here. The other setups with a source follow the same rule.
  setObjectParam(source, "outvel", 0.75 * c.length);
  makeClearMaterial(c, 1.33f);
  setNumber(c.render, "showmesh", 1);
  setPreviewSpeed(c, "Liquid", 1000);
  setClosedBounds(c);
  setLiquidNumbers(c.sim, {{"spf", 12}, {"lqsurft", 0.1}, {"wetting", 0}, {"keep_vxyz", 1}});
  setExportMask(c, kStandardExportMask);
}

void runMilk(QuickSetupContext& c) {
  Object* source = makeQuickSetupSource(c);
  setObjectParam(source, "outvel", 0.5 * c.length);
  // Uses the preset material class, unlike the other setups, so the look comes from a preset
  // number and a scale in block 0 instead of separate colours and fog.
  LiquidMaterial m = makeLiquidMaterial(c.simNode, LUMO_PRESET_MATERIAL_CLASS_ID);
  setParamByName(m.block(0), "preset", 5);
  setParamByName(m.block(0), "scale", 10.0f);
  setLiquidNumbers(c.render, {{"showmesh", 1}, {"smoothmesh", 5}, {"useprt", 1}, {"prv_particles", 0}});
  setClosedBounds(c);
  setLiquidNumbers(c.sim, {{"spf", 15},
                           {"lqsurft", 0.15},
                           {"lqstdropbreak", 0.3},
                           {"lqstdroprad", 3},
                           {"wetting", 0},
                           {"keep_vxyz", 1}});
  setExportMask(c, kStandardExportMask);
}

void runBeer(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c, 2.5f);
  // Two equal keys hold the flow steady up to 50, and the key at 51 shuts it off. Without the
  // middle key the speed would have no plateau to hold before the stop. For a length of 20 the
  // keys are 26, 26 and 0.
  setKeyedNumber(source, "outvel", {{0, 1.3 * len}, {50, 1.3 * len}, {51, 0}});
  setStandardDischargeCurve(source, "dmoddisch", -0.01f);
  LiquidMaterial m = makeClearMaterial(c, 1.6f);
  IParamBlock2* b = m.block(0);
  setParamByName(b, "reflection_maxDepth", 8);
  setParamByName(b, "refraction_maxDepth", 8);
  setParamByName(b, "refraction_affectAlpha", 2);
  setLiquidColour(b, "refraction_fogColor", 0.62f, 0.2f, 0.0f);
  // Written over the clear base from makeClearMaterial, which sets no fog of its own; the
  // refraction stays white, so the amber tint comes from the fog colour.
  setParamByName(b, "refraction_fogMult", liquidFog(c, 3.6f));
  setParamByName(m.block(1), "brdf_fixDarkEdges", 0);
  setParamByName(m.block(2), "option_cutOff", 0.01f);
  setParamByName(m.block(2), "option_opacityMode", 0);
  if (ReferenceTarget* atmos = getOrCreateAtmos())
    setLiquidObjectNumbers(atmos, {{"prob_rend", 1}, {"prob_samples", 5}, {"prob_samples_gi", 1}});
  setPreviewSpeed(c, "Liquid", 1000);
  setPreviewColour(c, "Liquid", 1, 0.7f, 0);
  setPreviewColour(c, "Foam", 0.75f, 0.75f, 0.75f);
  {
    // The extra braces set how long the mute lasts: it must cover the line that turns foam on, and
    // end before makeLiquidShader is called below.
    MutedShaderOffers muted(c);
    setClosedBounds(c);
    // The birth rate falls with the cube of the length, so the rate times the selection's volume
    // stays the same: 120 / len cubed is 8 for a length of 60, 1 for 120 and 0.125 for 240.
    // Thresholds, bubble sizes and rise and fall speeds grow in step with the length instead; at
    // 60, fsize is 0.6 and fbthres is 240.
    setLiquidNumbers(c.sim, {{"spf", 10},
                             {"lqsurft", 0.05},
                             {"wetting", 0},
                             {"foam", 1},
                             {"fbirth", std::pow(120.0 / len, 3.0)},
                             {"fbthres", 4 * len},
                             {"fhlf", 100000},
                             {"fsize", 0.01 * len},
                             {"fsizevar", 2},
                             {"fshrink", 10},
                             {"fszdstrb", 1200},
                             {"fcycles", 400},
                             {"frise", 2 * len},
                             {"ffall", 10 * len},
                             {"fsrflock", 0.5},
                             {"fptrn", 0},
                             {"keep_vxyz", 1}});
    setExportMask(c, kFoamExportMask);
  }
  ReferenceTarget* foam = makeLiquidShader(c, "Foam", 0, 0);
  setObjectParam(foam, "color", Color(1, 1, 1));
  setLiquidObjectNumbers(foam, {{"ri", 1.33}, {"hlwidth", 0.7}, {"hlmult", 1}, {"pvar", 4}, {"subred", 0.97}});
}

void runCoffee(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c, 2.5f);
  // The stop is spread from 50 to 60, a softer end than the beer's single step from 50 to 51.
  setKeyedNumber(source, "outvel", {{0, 1.5 * len}, {50, 1.5 * len}, {60, 0}});
  setStandardDischargeCurve(source, "dmoddisch", -0.9f);
  LiquidMaterial m = makeClearMaterial(c, 1.33f);
  setLiquidColour(m.block(0), "refraction_fogColor", 0.062f, 0.003f, 0.0f);
  setParamByName(m.block(0), "refraction_fogMult", liquidFog(c, 6.4f));
  setParamByName(m.block(1), "brdf_type", 4);
  setLiquidNumbers(c.render, {{"showmesh", 1}, {"smoothmesh", 3}, {"useprt", 1}});
  setPreviewSpeed(c, "Liquid", 1000);
  setPreviewColour(c, "Liquid", 0.2f, 0.1f, 0);
  setPreviewColour(c, "Foam", 0.75f, 0.75f, 0.75f);
  {
    MutedShaderOffers muted(c);
    setClosedBounds(c);
    // Follows the beer's scaling with a base of 100: a length of 50 gives a birth rate of 8 and an
    // fsize of 0.2. The bubbles rise at 3.5 lengths against the beer's 2.
    setLiquidNumbers(c.sim, {{"spf", 15},
                             {"lqvisc", 0.01},
                             {"lqsurft", 0.2},
                             {"foam", 1},
                             {"fbirth", std::pow(100.0 / len, 3.0)},
                             {"fbthres", 2 * len},
                             {"fsize", 0.004 * len},
                             {"fsizevar", 5},
                             {"fshrink", 0},
                             {"fszdstrb", 2500},
                             {"fcycles", 100},
                             {"frise", 3.5 * len},
                             {"ffall", 5 * len},
                             {"fsrflock", 0.9},
                             {"fptrn", 0},
                             {"keep_vxyz", 1}});
    setExportMask(c, kFoamExportMask);
  }
  ReferenceTarget* foam = makeLiquidShader(c, "Foam", 1, 0);
  // The float literals matter: with whole numbers on both sides, 144 / 255 would be cut to 0 and
  // the foam would be black. As written the channels come to about 0.565, 0.545 and 0.541.
  setObjectParam(foam, "color", Color(144.0f / 255, 139.0f / 255, 138.0f / 255));
  setLiquidObjectNumbers(foam, {{"ri", 1.33}, {"difmul", 2}});
}

void runHoney(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  setKeyedNumber(source, "outvel", {{0, 0.25 * len}, {15, 0.25 * len}, {16, 0}});
  LiquidMaterial m = makeClearMaterial(c, 1.5f);
  setLiquidColour(m.block(0), "refraction_fogColor", 1, 0.51f, 0);
  setParamByName(m.block(0), "refraction_fogMult", liquidFog(c, 1));
  setLiquidNumbers(c.render, {{"showmesh", 1}, {"smoothmesh", 4}, {"useprt", 1}});
  setPreviewSpeed(c, "Liquid", 300);
  // The same triple as the fog colour above, so that the viewport preview matches the rendered
  // honey. Change both together.
  setPreviewColour(c, "Liquid", 1, 0.51f, 0);
  setClosedBounds(c);
  // lq2wet and wetdyn are given only by setups that switch wetting on; the ones that switch it off
  // leave them out.
  setLiquidNumbers(c.sim, {{"spf", 20},
                           {"lqvisc", 0.6},
                           {"lqsurft", 0.6},
                           {"wetting", 1},
                           {"lq2wet", 0.1},
                           {"wetdyn", 1},
                           {"keep_vxyz", 1}});
  setExportMask(c, kStandardExportMask);
}

void runChocolate(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  setStandardDischargeCurve(source, "dmoddisch", -0.01f);
  setObjectParam(source, "outvel", 0.25 * len);
  LiquidMaterial m = makeLiquidMaterial(c.simNode, LUMO_MATERIAL_CLASS_ID);
  IParamBlock2* b = m.block(0);
  setLiquidColour(b, "diffuse", 0.164f, 0.055f, 0.011f);
  setLiquidColour(b, "reflection", 0.52f, 0.52f, 0.52f);
  setParamByName(b, "reflection_glossiness", 0.9f);
  setLiquidColour(b, "refraction", 0.8f, 0.8f, 0.8f);
  setParamByName(b, "refraction_ior", 1.5f);
  setParamByName(b, "refraction_affectShadows", 0);
  setLiquidColour(b, "refraction_fogColor", 0.72f, 0.38f, 0.13f);
  // The highest fog factor of these setups, which makes the chocolate nearly opaque in depth
  // although its refraction is 0.8.
  setParamByName(b, "refraction_fogMult", liquidFog(c, 54));
  setParamByName(b, "translucency_on", 1);
  // Grows with the length, as it is a distance, whereas the fog multiplier above shrinks with it.
  // For a length of 10 this is 180.
  setParamByName(b, "translucency_thickness", 18 * len);
  setLiquidColour(b, "translucency_color", 0.17f, 0.11f, 0.07f);
  setParamByName(m.block(1), "brdf_type", 4);
  setLiquidNumbers(c.render, {{"showmesh", 1}, {"smoothmesh", 10}, {"useprt", 1}, {"prtsz", 0.6}});
  setPreviewSpeed(c, "Liquid", 300);
  setPreviewColour(c, "Liquid", 0.7f, 0.35f, 0);
  setClosedBounds(c);
  setLiquidNumbers(c.sim, {{"spf", 6},
                           {"lqvisc", 0.6},
                           {"lqsurft", 0.1},
                           {"wetting", 1},
                           {"lq2wet", 0.1},
                           {"wetdyn", 1},
                           {"keep_vxyz", 1}});
  setExportMask(c, kStandardExportMask);
}

void runBlood(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  // A single spurt: the speed starts at seven lengths and is back to zero by the next key at 1.
  // This is far above the 0.2 to 1.5 lengths of the setups that keep flowing.
  setKeyedNumber(source, "outvel", {{0, 7 * len}, {1, 0}});
  setObjectParam(source, "noise", 0.2);
  LiquidMaterial m = makeLiquidMaterial(c.simNode, LUMO_MATERIAL_CLASS_ID);
  IParamBlock2* b = m.block(0);
  setLiquidColour(b, "diffuse", 0.39f, 0, 0);
  setLiquidColour(b, "reflection", 1, 1, 1);
  setParamByName(b, "reflection_glossiness", 0.68f);
  setLiquidColour(b, "refraction", 1, 1, 1);
  setLiquidColour(b, "refraction_fogColor", 0.81f, 0, 0);
  // No refraction index is written in this setup, so the material keeps its own default; only the
  // fog and the colours are set.
  setParamByName(b, "refraction_fogMult", liquidFog(c, 15));
  setParamByName(m.block(1), "brdf_type", 4);
  setLiquidNumbers(c.render, {{"showmesh", 1}, {"smoothmesh", 3}, {"useprt", 1}});
  setPreviewSpeed(c, "Liquid", 2000);
  setPreviewColour(c, "Liquid", 0.6f, 0, 0);
  // Sets its bounds in the same table instead of calling setClosedBounds, because z_bound is 1
  // here while x and y keep 3.
  setLiquidNumbers(c.sim, {{"x_bound", 3},
                           {"y_bound", 3},
                           {"z_bound", 1},
                           {"spf", 5},
                           {"lqvisc", 0},
                           {"nonnewt", 1},
                           {"wetting", 1},
                           {"lq2wet", 0.1},
                           {"drying", 2},
                           {"wetdyn", 0.001},
                           {"keep_vxyz", 1}});
  setExportMask(c, "Liquid 80000402 Splashes 80000404 Mist 80000404 Foam 80000404 WetMap 80000404");
}

void runPaints(QuickSetupContext& c) {
  const float len = c.length;
  // One source per selected node, so that each can carry its own colour; the other setups with a
  // source make a single one. An empty selection makes no source, and the rest of the setup still
  // runs.
  for (int i = 0; i < c.selection.nodes.count; ++i) {
    setNodeSolid(c.selection.nodes[i], 1);
    // makeQuickSetupSourceFor takes a list of nodes, so the node is wrapped in a list of one. The
    // factor passed with it differs for each node: 1.5, 2.2, 2.9 and so on.
    KYXUtils::KyxArray<INode*> one;
    one.append(c.selection.nodes[i]);
    Object* source = makeQuickSetupSourceFor(c, one, 1.5f + 0.7f * static_cast<float>(i));
    setLiquidObjectNumbers(source, {{"outvel", 0.4 * len}, {"useuvw", 1}});
    // The colours repeat after five nodes: the sixth, i = 5, gets the first colour again. The
    // table must hold at least five entries.
    setObjectParam(source, "rgb", kQuickSetupInkColours[i % 5]);
  }
  setLiquidNumbers(c.render, {{"showmesh", 0}, {"prv_uvw", 0}, {"smoothmesh", 5}, {"useprt", 1}});
  setPreviewSpeed(c, "Liquid", 700);
  setPreviewColour(c, "Liquid", 0, 0, 0);
  setClosedBounds(c);
  setLiquidNumbers(c.sim, {{"rgbdiff", 0.9},
                           {"spf", 5},
                           {"lqvisc", 0.03},
                           {"lqsurft", 0.9},
                           {"wetting", 1},
                           {"lq2wet", 0.3},
                           {"wetdyn", 1},
                           {"keep rgb", 1},
                           {"keep_vxyz", 1}});
  setExportMask(c, "Liquid 80000412 Splashes 80000406 Mist 80000404 Foam 80000404 WetMap 80000404");
  Interface* ip = GetCOREInterface();
  // The second argument clears the previous selection, leaving only the simulator node selected.
  ip->SelectNode(c.simNode, 1);
  ClassDesc2* gridDesc = getKestrixGridTexMaxDesc();
  auto* grid = static_cast<KestrixGridTexMax*>(ip->CreateInstance(TEXMAP_CLASS_ID, gridDesc->ClassID()));
  if (grid) {
    setObjectParam(grid, "channel", 4);
    // The texture is tied to the simulator by node name, as it reads at this moment, and not by a
    // pointer to the node.
    grid->setSimulatorName(c.simNode->GetName());
  }
  LiquidMaterial m = makeLiquidMaterial(c.simNode, LUMO_MATERIAL_CLASS_ID);
  IParamBlock2* b = m.block(0);
  setLiquidColour(b, "diffuse", 0, 0, 0);
  setLiquidColour(b, "reflection", 1, 1, 1);
  setParamByName(b, "reflection_glossiness", 0.9f);
  setLiquidColour(b, "refraction", 0, 0, 0);
  setParamByName(m.block(1), "brdf_type", 4);
  // The texture takes over from the black diffuse colour set above, so the paint shows the colours
  // carried by the liquid. Without the grid texture the material stays black. The cast hands it
  // over under its texture base type.
  if (grid) setParamByName(m.block(3), "texmap_diffuse", static_cast<Texmap*>(grid));
}

void runWaterfall(QuickSetupContext& c) {
  const float len = c.length;
  Object* source = makeQuickSetupSource(c);
  setStandardDischargeCurve(source, "dmoddisch", -0.01f);
  setObjectParam(source, "outvel", 0.2 * len);
  makeClearMaterial(c, 1.33f);
  setPreviewSpeed(c, "Liquid", 150);
  setPreviewColour(c, "Liquid", 0, 0, 1);
  setPreviewColour(c, "Mist", 0.6f, 0.7f, 0.9f);
  {
    // Covers both switches in the table below, foam and splashes, since either could otherwise
    // bring up a shader beside the three made after the block.
    MutedShaderOffers muted(c);
    // The same cubic birth rule with a base of 56: a length of 28 gives 8. Sizes and speeds are
    // again fractions of the length.
    setLiquidNumbers(c.sim, {{"z_bound", 1},      {"spf", 4},
                             {"simair", 1},       {"dsurf", 1},
                             {"wetting", 0},      {"foam", 1},
                             {"fbirth", std::pow(56.0 / len, 3.0)},
                             {"fbthres", 1.3 * len},
                             {"fhlf", 3},         {"foutlife", 0},
                             {"fsize", 0.005 * len},
                             {"fsizevar", 0},     {"fshrink", 0},
                             {"fszdstrb", 200},   {"fcycles", 200},
                             {"frise", 0.06 * len},
                             {"ffall", 0.6 * len},
                             {"fsrflock", 0.5},   {"fptrn", 0.1},
                             {"fptrnsz", 0.1 * len},
                             {"splashes", 1},     {"spfreefall", 0.999},
                             {"spbirth", 80},     {"spbthres", 5},
                             {"spsplit", 0.15},   {"spmistmult", 3},
                             {"sp2foam", 2},      {"spfohminage", 0.1},
                             {"fohdepth", 1},     {"airfr", 1},
                             {"mistdrag", 2},     {"timeout", 0},
                             {"spstick", 100},    {"affectlq", 0.3},
                             {"keep_vxyz", 1}});
    setExportMask(c, "Liquid 80000402 Splashes 8000040e Mist 80000404 Foam 80000404 WetMap 80000404");
  }
  makeLiquidShader(c, "Foam", 0, 1);
  makeLiquidShader(c, "Splashes", 2, 1);
  ReferenceTarget* mist = makeLiquidShader(c, "Mist", 4, 1);
  // A fiftieth of the length, so the fog detail keeps its proportion to the scene: a length of 50
  // gives 1.
  setLiquidObjectNumbers(mist, {{"fogres", 0.02 * len}, {"fogmult", 5}});
}

void runOcean(QuickSetupContext& c) {
  const float len = c.length;
  // The floor is optional: if no node comes back, the water is still set up. Its material is black
  // in diffuse, reflection and refraction, so nothing bright shows through the clear water.
  if (INode* floor = createObjectNode(GEOMOBJECT_CLASS_ID, LUMO_GEOMETRY_CLASS_ID, c.simTM,
                                      c.selection.box, 2, -0.2f)) {
    LiquidMaterial m = makeLiquidMaterial(floor, LUMO_MATERIAL_CLASS_ID);
    setLiquidColour(m.block(0), "diffuse", 0, 0, 0);
    setLiquidColour(m.block(0), "reflection", 0, 0, 0);
    setLiquidColour(m.block(0), "refraction", 0, 0, 0);
  }
  // A separate material from the floor's, whose m ended with the block above. This one goes on the
  // simulator node.
  LiquidMaterial m = makeLiquidMaterial(c.simNode, LUMO_MATERIAL_CLASS_ID);
  IParamBlock2* b = m.block(0);
  setLiquidColour(b, "diffuse", 0, 0, 0);
  setLiquidColour(b, "reflection", 0.9f, 0.9f, 0.9f);
  setParamByName(b, "reflection_glossiness", 1.0f);
  setLiquidColour(b, "refraction", 1, 1, 1);
  setParamByName(b, "refraction_ior", 1.33f);
  setLiquidColour(b, "refraction_fogColor", 0.466f, 0.745f, 0.752f);
  setParamByName(b, "refraction_fogMult", liquidFog(c, 14));
  setParamByName(m.block(1), "brdf_fixDarkEdges", 0);
  // oceanlevel is 42 here and flevel is 42 in the simulation table below. Keep them equal, so that
  // the rendered ocean meets the surface of the simulated liquid.
  setLiquidNumbers(c.render, {{"rendMode", 5}, {"oceanlevel", 42}, {"displacement", 1}, {"oceanhorizrough", 1}});
  Texmap* ocean = makeOceanTexture(
      {{"usewind", 0}, {"rgbmult", 0.7}, {"velcoh", 0}, {"velmult", 0.1}, {"crest", 0}}, 0.3f / len);
  // Here the ocean texture displaces the rendered surface; in runWaves the same kind of texture
  // drives a force instead. The slot is left alone when no texture could be made.
  if (ocean && c.render) c.render->setTexmap("displ2", 0, ocean, 0);
  setPreviewSpeed(c, "Liquid", 150);
  setPreviewColour(c, "Liquid", 0, 0, 1);
  {
    MutedShaderOffers muted(c);
    // This setup makes no source. The liquid is there from the start through initfill and
    // oceanfill, up to flevel.
    setLiquidNumbers(c.sim, {{"spf", 1},          {"wetting", 1},
                             {"lq2wet", 0},       {"wetdyn", 0},
                             {"initfill", 1},     {"oceanfill", 1},
                             {"flevel", 42},      {"foam", 1},
                             {"fbirth", std::pow(56.0 / len, 3.0)},
                             {"fbthres", 0.12 * len},
                             {"fhlf", 1},         {"foutlife", 10},
                             {"fsize", 0.0033 * len},
                             {"fsizevar", 3},     {"fszdstrb", 300},
                             {"fcycles", 0},      {"frise", 0.06 * len},
                             {"ffall", 0.6 * len},
                             {"fsrflock", 0},     {"fptrn", 1},
                             {"fptrnsz", 0.08 * len},
                             {"splashes", 1},     {"spbirth", 20},
                             {"spsplit", 0},      {"sp2foam", 2},
                             {"fohdepth", 4},     {"airfr", 5},
                             {"mistdrag", 3},     {"timeout", 4},
                             {"spstick", 1},      {"keep_vxyz", 1}});
    setExportMask(c, "Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 8000040c WetMap 80000404");
  }
  makeLiquidShader(c, "Foam", 0, 1);
  makeLiquidShader(c, "Splashes", 2, 1);
}

void runWaves(QuickSetupContext& c) {
  const float len = c.length;
  LiquidMaterial m = makeLiquidMaterial(c.simNode, LUMO_MATERIAL_CLASS_ID);
  IParamBlock2* b = m.block(0);
  setLiquidColour(b, "diffuse", 0, 0.164f, 0.168f);
  setLiquidColour(b, "reflection", 1, 1, 1);
  setLiquidColour(b, "refraction", 1, 1, 1);
  setParamByName(b, "refraction_ior", 1.33f);
  setLiquidColour(b, "refraction_fogColor", 0.466f, 0.745f, 0.752f);
  setParamByName(b, "refraction_fogMult", liquidFog(c, 1.4f));
  setParamByName(m.block(1), "brdf_fixDarkEdges", 0);
  setLiquidNumbers(c.render,
                   {{"rendMode", 6}, {"oceanlevel", 0}, {"prv_temperature", 0}, {"show_prt_face", 0}, {"show_prt", 1}});
  // Made before the wave force, because the force takes it as a parameter. The scale is much
  // smaller than in runOcean, 0.02 against 0.3 over the length.
  Texmap* ocean = makeOceanTexture(
      {{"usewind", 0}, {"rgbmult", 2}, {"velmult", 0.1}, {"velcoh", 0.9}, {"crest", 0}}, 0.02f / len);
  ClassDesc2* waveDesc = getWaveForceObjDesc();
  if (INode* wave = createObjectNode(waveDesc->SuperClassID(), waveDesc->ClassID(), c.simTM, c.selection.box, 0,
                                     -1.0f)) {
    // The parameters belong to the object behind the node, so they are written through
    // GetObjectRef and not to the node itself.
    setLiquidObjectNumbers(wave->GetObjectRef(), {{"iconsize", 0.5 * len}, {"strength", 3}});
    if (ocean) setObjectParam(wave->GetObjectRef(), "ocean", ocean);
  }
  {
    MutedShaderOffers muted(c);
    // Like runOcean, fills the container at the start and has no source. fbirth is a plain 0 here,
    // so the cubic rule of the other foam setups does not apply; the threshold, sizes and speeds
    // still follow the length.
    setLiquidNumbers(c.sim, {{"spf", 1},          {"initfill", 1},
                             {"oceanfill", 1},    {"flevel", 40},
                             {"dsurf", 1},        {"wetting", 1},
                             {"lq2wet", 0},       {"drying", 4},
                             {"wetdyn", 0},       {"foam", 1},
                             {"fbirth", 0},       {"fbthres", 0.9 * len},
                             {"fhlf", 1},         {"foutlife", 0},
                             {"fsize", 0.002 * len},
                             {"fsizevar", 3},     {"fszdstrb", 200},
                             {"fcycles", 0},      {"frise", 0.09 * len},
                             {"ffall", 1.8 * len},
                             {"fsrflock", 0.5},   {"fptrn", 1},
                             {"fptrnsz", 0.1 * len},
                             {"splashes", 1},     {"spfreefall", 0.5},
                             {"spbirth", 20},     {"spsplit", 0},
                             {"sp2foam", 1},      {"fohdepth", 1},
                             {"airfr", 5},        {"timeout", 5},
                             {"spstick", 1},      {"affectlq", 0},
                             {"keep_vxyz", 1}});
    setExportMask(c, kFoamExportMask);
  }
  // The step follows the length, 0.5 for a selection 50 long, and is the same for the foam and the
  // splashes so that both are sampled alike. The two shaders differ in their offset, 0 and 1, so
  // they do not share a place.
  setObjectParam(makeLiquidShader(c, "Foam", 3, 0), "mbstep", 0.01 * len);
  setObjectParam(makeLiquidShader(c, "Splashes", 3, 1), "mbstep", 0.01 * len);
}

}  // namespace

// Picks one setup by number. Each reads the length, nodes and parameter objects from the context
// and builds what it needs from them: a source or an initial fill, a material, preview and
// simulation settings, the export mask, and last any particle shaders. Nothing is reported back if
// a part could not be created.
void runLiquidQuickSetup(QuickSetupContext& c) {
  switch (c.number) {
    case 9: runTapWater(c); break;
    case 10: runMilk(c); break;
    case 11: runBeer(c); break;
    case 12: runCoffee(c); break;
    case 13: runHoney(c); break;
    case 14: runChocolate(c); break;
    case 15: runBlood(c); break;
    case 16: runPaints(c); break;
    case 18: runWaterfall(c); break;
    case 19: runOcean(c); break;
    case 21: runWaves(c); break;
    // Numbers outside this group, including the gaps at 17 and 20, leave the scene unchanged.
    default: break;
  }
}
