// The simulator's three parameter blocks as saved scenes know them: their ids, the owner's references that
// hold them, the rollout maps they declare and the dialog layouts of those maps. The render component owns
// "Rend PB" and "preview PB", the simulation component "Sim PB".
#pragma once

#include "platform/host/MaxTypes.h"

constexpr BlockID kRendBlockId = 0x1234;
constexpr BlockID kSimBlockId = 0x1235;
constexpr BlockID kPreviewBlockId = 0x1236;

constexpr int kRendBlockRef = 0;
constexpr int kSimBlockRef = 1;
constexpr int kPreviewBlockRef = 2;

// "Sim PB" of the fire/smoke simulator is versioned; the other blocks carry no version.
constexpr int kFireSimBlockVersion = 11;

// The rollouts of "Sim PB", one map id each (those of the render-side blocks are with their builders,
// RenderParamBuilders.h); a variant declares only the maps it shows.
enum SimRolloutMap : MapID {
  kMapSimulation = 6,
  kMapResimulation = 7,
  kMapDynamics = 8,
  kMapGrid = 9,
  kMapFuel = 11,
  kMapSceneInteraction = 12,
  kMapLiquid = 13,
  kMapFoam = 14,
  kMapSplashes = 15,
  kMapOutput = 16,
};

// Dialog layouts of the rollouts. The fire/smoke and combined simulators share most of theirs; the liquid
// simulator has its own where its controls differ.
enum SimRolloutLayout : int {
  IDD_SIM_RENDERING_FIRE = 3101,
  IDD_SIM_RENDERING_LIQUID,
  IDD_SIM_RENDERING_MIXED,
  IDD_SIM_FIRE,
  IDD_SIM_SMOKE_COLOR,
  IDD_SIM_SMOKE_OPACITY,
  IDD_SIM_INPUT,
  IDD_SIM_PREVIEW,
  IDD_SIM_PREVIEW_LIQUID,
  IDD_SIM_EXPORT,
  IDD_SIM_SIMULATION,
  IDD_SIM_RESIMULATION,
  IDD_SIM_RESIMULATION_LIQUID,
  IDD_SIM_DYNAMICS,
  IDD_SIM_DYNAMICS_LIQUID,
  IDD_SIM_GRID,
  IDD_SIM_GRID_LIQUID,
  IDD_SIM_FUEL,
  IDD_SIM_SCENE_INTERACTION,
  IDD_SIM_SCENE_INTERACTION_LIQUID,
  IDD_SIM_LIQUID,
  IDD_SIM_FOAM,
  IDD_SIM_SPLASHES,
  IDD_SIM_OUTPUT,
  IDD_SIM_OUTPUT_LIQUID,
};
