// The texts of the drop-down items and localized display names of the active-body solver's, the grid
// texture's and the particle shader's blocks, by string id.
#pragma once

#include "platform/host/MaxTypes.h"

enum ShaderSolverStringId : StringResID {
  IDS_AB_DEFAULT_SOLVER = 42501,
  IDS_AB_BULLET_SOLVER,
  IDS_AB_COLLISION_MARGIN,
  IDS_GT_RENDER_FIRE_COLOR,
  IDS_GT_RENDER_SMOKE_COLOR,
  IDS_GT_RENDER_SMOKE_OPACITY,
  IDS_GT_GRID_VELOCITY,
  IDS_GT_GRID_SPEED,
  IDS_GT_GRID_RGB,
  IDS_GT_GRID_TEMPERATURE_LIQUID,
  IDS_GT_GRID_SMOKE,
  IDS_GT_GRID_FUEL,
  IDS_GT_GRID_VISCOSITY,
  IDS_GT_SINGLE,
  IDS_GT_SINGLE_CLAMPED,
  IDS_GT_WRAP,
  IDS_GT_MIRROR,
  IDS_GT_BOX,
  IDS_GT_LINEAR,
  IDS_GT_SPHERICAL,
  IDS_GT_PARAMETERS,
  IDS_PS_RAY_TRACED_GI,
  IDS_PS_DISABLED,
  IDS_PS_APPROXIMATE,
  IDS_PS_APPROXIMATE_SHADOWS,
  IDS_PS_FOAM,
  IDS_PS_CELLULAR,
  IDS_PS_SPLASHES,
  IDS_PS_POINTS,
  IDS_PS_FOG,
  IDS_PS_MB_FROM_RENDERER,
  IDS_PS_MB_FORCED_ON,
  IDS_PS_MB_FORCED_OFF,
  IDS_PS_ALL,
  IDS_PS_UNDER_WATER,
  IDS_PS_ABOVE_WATER,
  IDS_PS_BELOW_SIZE,
  IDS_PS_ABOVE_SIZE,
  IDS_SHADER_SOLVER_LAST
};

// The text of a string id; empty for an id outside this table.
const MCHAR* getShaderSolverString(StringResID id);
