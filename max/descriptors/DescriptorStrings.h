// The texts of the plug-in's parameter blocks that the blocks name by string id: drop-down items and block
// names. The host shows them through getDescriptorString.
#pragma once

#include "platform/host/MaxTypes.h"

enum DescriptorStringId : StringResID {
  IDS_NONE = 40001,
  IDS_TEXTURE_MAP,
  IDS_VERTEX_COLOR,
  IDS_NO_VARIATION,
  IDS_ALONG_U,
  IDS_ALONG_V,
  IDS_ALONG_W,
  IDS_ALONG_GRID_NORMAL,
  IDS_ALONG_OBJECT_NORMAL,
  IDS_ALONG_WORLD_NORMAL,
  IDS_ABSOLUTE_TIME,
  IDS_PARTICLE_AGE,
  IDS_VOLUME_INJECT,
  IDS_VOLUME_BRUSH,
  IDS_SURFACE_FORCE,
  IDS_DRAG,
  IDS_FOAM,
  IDS_SPLASH,
  IDS_SPHERE_ONE_VOXEL,
  IDS_SPHERE_PARTICLE_SIZE,
  IDS_SPHERE_CUSTOM_SIZE,
  IDS_PARTICLE_SHAPE,
  IDS_RANDOM,
  IDS_POSITION_X,
  IDS_POSITION_Y,
  IDS_POSITION_Z,
  IDS_NORMAL_X,
  IDS_NORMAL_Y,
  IDS_NORMAL_Z,
  IDS_VELOCITY_X,
  IDS_VELOCITY_Y,
  IDS_VELOCITY_Z,
  IDS_VELOCITY,
  IDS_PARTICLE_SIZE,
  IDS_OBJECT,
  IDS_GRID,
  IDS_WORLD,
  IDS_CIRCUMSCRIBED_VOXELS,
  IDS_CENTER,
  IDS_INSCRIBED_VOXELS,
  IDS_DEFAULT,
  IDS_MASS_KG,
  IDS_DENSITY_KGM3,
  IDS_LAST
};

// The text of a string id; empty for an id the plug-in does not know.
const MCHAR* getDescriptorString(StringResID id);
