// The section builders of the simulator's block "Sim PB". Each appends its parameters to the block in a fixed
// order, so a block's parameter order is the order of the calls. A default that differs between the fire and
// liquid simulators is asked of the defaults object with the builder's own value as fallback. Controls name
// their rollout maps; where the block does not declare a map, no rollout shows its parameters, which keep
// their defaults.
#pragma once

#include "max/simulator/KestrixDefaults.h"
#include "platform/host/ParamBlockDesc2.h"

class KestrixDefaultsMax;

// Frame range, threads, dynamics, output; fuel, resimulation, initial state, script, scene interaction.
void addSimulationParams(ParamBlockDesc2& pbd, KestrixDefaults& defaults);
// Container size and resolution, walls, adaptive grid, expansion limits. firstChannel names value 1 of the
// channel selector; the liquid simulator's name (IDS_SIM_LIQUID) makes `adaptive` a plain switch.
void addGridParams(ParamBlockDesc2& pbd, StringResID firstChannel);
// The liquid section, its controls on map.
void addLiquidParams(ParamBlockDesc2& pbd, KestrixDefaults& defaults, MapID map);
void addFoamParams(ParamBlockDesc2& pbd);
void addSplashParams(ParamBlockDesc2& pbd);

// The default of `script`: the four hooks a simulation runs, with empty bodies, and commented examples.
const MCHAR* simulationScriptTemplate();

// The liquid simulator's defaults of the rendering and simulation sections; the combined simulator applies
// them too when it turns into a liquid.
void setLiquidRenderDefaults(KestrixDefaultsMax& defaults);
void setLiquidSimDefaults(KestrixDefaultsMax& defaults);

// Appends a builder's rows to a block; each answers the new parameter for its further settings.
class SectionRows {
 public:
  explicit SectionRows(ParamBlockDesc2& block) : pbd(block) {}

  // A row without a control.
  ParamDef& add(ParamID id, const MCHAR* name, ParamType2 type, int flags = 0) {
    return pbd.AddParam(id, name, type, flags);
  }
  // A row with a control (and its dialog control ids) on map; it shows only where the block declares map.
  ParamDef& add(ParamID id, const MCHAR* name, ParamType2 type, int flags, MapID map, ControlType2 ctrl,
                std::vector<int> ids = {}) {
    return pbd.AddParam(id, name, type, flags).Ui(map, ctrl, std::move(ids));
  }

  ParamBlockDesc2& pbd;
};
