// The simulator's render-side block sections: "Rend PB" (rendering, then the empty grid) and "preview PB"
// (viewport preview, then, in the fire/smoke and combined simulators, fuel and GPU preview). Each builder
// appends its rows to the block in its own fixed order; parameters whose default depends on the simulator
// variant ask the defaults object, with the fire/smoke value as fallback.
#pragma once

#include "max/simulator/SimulatorStrings.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/ParamBlockDesc2.h"

class KestrixDefaultsMax;

// The rollout maps of the two blocks. A row whose rollout the variant does not declare keeps its default and
// shows no control.
enum SimRenderMapId : MapID {
  kMapRendering = 0,
  kMapFire = 1,
  kMapSmokeColor = 2,
  kMapSmokeOpacity = 3,
  kMapInput = 4,
  kMapPreview = 5,
  kMapExport = 19,
};

// Rendering, volume shading, lighting, surface, mesh, displacement, cache input, playback and smoothing.
// firstChannel names value 1 of every channel drop-down (IDS_SIM_TEMPERATURE, IDS_SIM_LIQUID or
// IDS_SIM_TEMPERATURE_LIQUID of SimulatorStrings.h).
void addRenderingParams(ParamBlockDesc2& pb, KestrixDefaultsMax& defaults, StringResID firstChannel);
// The empty grid's size, cell size and (never saved) box size.
void addEmptyGridParams(ParamBlockDesc2& pb);
// Preview channels, streamlines, particles, forces, slice, grid box, export choice and object-wide values.
void addPreviewParams(ParamBlockDesc2& pb, KestrixDefaultsMax& defaults);
// Fuel preview and the GPU volume preview.
void addPreviewFuelGpuParams(ParamBlockDesc2& pb);
