/*
 * Builds the parameter blocks of the three simulator variants. The base descriptor's constructor
 * first creates the blocks and declares their rollout maps from one table, then each variant's
 * constructor appends its parameters through the shared section builders. The defaults object is
 * local to each constructor and is passed to the builders that need it, so adjustments to it must
 * come before those calls. The order of the builder calls fixes the order of parameters in each
 * block.
 */
#include "max/simulator/SimObjMaxDescriptors.h"

#include "max/simulator/KestrixDefaultsMax.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimParamBuilders.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimulatorStrings.h"

namespace {

// Tells declareSimulatorMaps which of its three block arguments a table row belongs to.
enum class Block { rend, preview, sim };

// A rollout map with its layout per variant; 0 where the variant does not declare the map.
struct MapLayouts {
  Block block;
  MapID map;
  int fireSmoke;
  int liquid;
  int mixed;
};

// Rows are added in table order, so a new row must keep the ascending map order within its block.
// A zero leaves the map out of that variant: the fuel map has no liquid layout, and the separate
// liquid map exists only in the mixed variant.
constexpr MapLayouts kMaps[] = {
    {Block::rend, kMapRendering, IDD_SIM_RENDERING_FIRE, IDD_SIM_RENDERING_LIQUID, IDD_SIM_RENDERING_MIXED},
    {Block::rend, kMapFire, IDD_SIM_FIRE, 0, IDD_SIM_FIRE},
    {Block::rend, kMapSmokeColor, IDD_SIM_SMOKE_COLOR, 0, IDD_SIM_SMOKE_COLOR},
    {Block::rend, kMapSmokeOpacity, IDD_SIM_SMOKE_OPACITY, 0, IDD_SIM_SMOKE_OPACITY},
    {Block::rend, kMapInput, IDD_SIM_INPUT, IDD_SIM_INPUT, IDD_SIM_INPUT},
    {Block::preview, kMapPreview, IDD_SIM_PREVIEW, IDD_SIM_PREVIEW_LIQUID, IDD_SIM_PREVIEW},
    {Block::preview, kMapExport, IDD_SIM_EXPORT, IDD_SIM_EXPORT, IDD_SIM_EXPORT},
    {Block::sim, kMapSimulation, IDD_SIM_SIMULATION, IDD_SIM_SIMULATION, IDD_SIM_SIMULATION},
    {Block::sim, kMapResimulation, IDD_SIM_RESIMULATION, IDD_SIM_RESIMULATION_LIQUID, IDD_SIM_RESIMULATION},
    {Block::sim, kMapDynamics, IDD_SIM_DYNAMICS, IDD_SIM_DYNAMICS_LIQUID, IDD_SIM_DYNAMICS},
    {Block::sim, kMapGrid, IDD_SIM_GRID, IDD_SIM_GRID_LIQUID, IDD_SIM_GRID},
    {Block::sim, kMapFuel, IDD_SIM_FUEL, 0, IDD_SIM_FUEL},
    {Block::sim, kMapSceneInteraction, IDD_SIM_SCENE_INTERACTION, IDD_SIM_SCENE_INTERACTION_LIQUID,
     IDD_SIM_SCENE_INTERACTION},
    {Block::sim, kMapLiquid, 0, 0, IDD_SIM_LIQUID},
    {Block::sim, kMapFoam, 0, IDD_SIM_FOAM, IDD_SIM_FOAM},
    {Block::sim, kMapSplashes, 0, IDD_SIM_SPLASHES, IDD_SIM_SPLASHES},
    {Block::sim, kMapOutput, IDD_SIM_OUTPUT, IDD_SIM_OUTPUT_LIQUID, IDD_SIM_OUTPUT},
};

}  // namespace

void declareSimulatorMaps(SimVariant variant, ParamBlockDesc2& rendPB, ParamBlockDesc2& previewPB,
                          ParamBlockDesc2& simPB) {
  for (const MapLayouts& m : kMaps) {
    // Selects the variant's column. For kMapFoam, fireSmoke reads 0 and skips the row, while
    // liquid and mixed both get IDD_SIM_FOAM.
    const int layout = variant == SimVariant::fireSmoke ? m.fireSmoke
                       : variant == SimVariant::liquid  ? m.liquid
                                                        : m.mixed;
    if (!layout) continue;
    ParamBlockDesc2& pbd = m.block == Block::rend ? rendPB : m.block == Block::preview ? previewPB : simPB;
    // No title and no dialog procedure: the simulator makes its rollouts itself when it is edited.
    pbd.AddMap(m.map, layout);
  }
}

// The base constructor has already declared the maps when these calls run, so the controls they
// add refer to maps that exist on the blocks.
FireSimObjMax::Descriptor::Descriptor() : SimObjDescriptor(SimVariant::fireSmoke) {
  KestrixDefaultsMax defaults;
  addRenderingParams(rendPB, defaults, IDS_SIM_TEMPERATURE);
  addEmptyGridParams(rendPB);
  addPreviewParams(previewPB, defaults);
  addPreviewFuelGpuParams(previewPB);
  addSimulationParams(simPB, defaults);
  addGridParams(simPB, IDS_SIM_TEMPERATURE);
}

LiquidSimObjMax::Descriptor::Descriptor() : SimObjDescriptor(SimVariant::liquid) {
  KestrixDefaultsMax defaults;
  // Both calls must precede the builders, which ask the defaults object for values as they add
  // their rows. Later changes would not reach parameters already added.
  setLiquidRenderDefaults(defaults);
  setLiquidSimDefaults(defaults);
  addRenderingParams(rendPB, defaults, IDS_SIM_LIQUID);
  addEmptyGridParams(rendPB);
  // No fuel and no GPU volume preview.
  addPreviewParams(previewPB, defaults);
  addSimulationParams(simPB, defaults);
  // Placed between the simulation and liquid sections, which fixes this switch's position in the
  // block. Moving it would shift the parameters that follow.
  SectionRows(simPB)
      .add(SimPB::exclfiresm, u"exclfiresm", TYPE_BOOL, 0, kMapSceneInteraction, TYPE_SINGLECHEKBOX)
      .Default(false);
  // This variant declares no kMapLiquid, so the liquid controls go on the dynamics rollout. On
  // kMapLiquid they would not be shown.
  addLiquidParams(simPB, defaults, kMapDynamics);
  addFoamParams(simPB);
  addSplashParams(simPB);
  addGridParams(simPB, IDS_SIM_LIQUID);
}

// Combines the fire and liquid sections in one block. The liquid adjustments to the defaults are
// not applied here, so the builders see the same starting defaults as for the fire variant.
MixedSimObjMax::Descriptor::Descriptor() : SimObjDescriptor(SimVariant::mixed) {
  KestrixDefaultsMax defaults;
  addRenderingParams(rendPB, defaults, IDS_SIM_TEMPERATURE_LIQUID);
  addEmptyGridParams(rendPB);
  addPreviewParams(previewPB, defaults);
  addPreviewFuelGpuParams(previewPB);
  addSimulationParams(simPB, defaults);
  // Here the liquid section has a rollout of its own, unlike in the liquid variant.
  addLiquidParams(simPB, defaults, kMapLiquid);
  addFoamParams(simPB);
  addSplashParams(simPB);
  addGridParams(simPB, IDS_SIM_TEMPERATURE_LIQUID);
}

ClassDesc2* getFireSimObjMaxDesc() {
  return descriptorInstance<FireSimObjMax::Descriptor>();
}

ClassDesc2* getLiquidSimObjMaxDesc() {
  return descriptorInstance<LiquidSimObjMax::Descriptor>();
}

ClassDesc2* getMixedSimObjMaxDesc() {
  return descriptorInstance<MixedSimObjMax::Descriptor>();
}
