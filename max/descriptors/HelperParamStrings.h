// The texts of the drop-downs, radio groups and rollout titles of the forces, mapper, tuners, condition
// expressions, Particle Flow actions, texture maps and turbulence. They follow the plug-in's other block
// texts in a range of their own, so that getDescriptorString answers both.
#pragma once

#include "platform/host/MaxTypes.h"

enum HelperParamStringId : StringResID {
  IDS_HP_FIRST = 42001,
  IDS_HP_PARAMETERS = IDS_HP_FIRST,
  IDS_HP_DISABLED,
  IDS_HP_TEMPERATURE,
  IDS_HP_SMOKE,
  IDS_HP_FUEL,
  IDS_HP_VELOCITY,
  IDS_HP_RGB,
  IDS_HP_VISCOSITY,
  IDS_HP_VELOCITY_X,
  IDS_HP_VELOCITY_Y,
  IDS_HP_VELOCITY_Z,
  IDS_HP_RGB_RED,
  IDS_HP_RGB_GREEN,
  IDS_HP_RGB_BLUE,
  IDS_HP_SIZE,
  IDS_HP_AGE,
  IDS_HP_INCREASE,
  IDS_HP_DECREASE,
  IDS_HP_SET_TO,
  IDS_HP_GREATER_THAN,
  IDS_HP_LESS_THAN,
  IDS_HP_EQUAL_TO,
  IDS_HP_AND,
  IDS_HP_OR,
  IDS_HP_ADD,
  IDS_HP_SUBTRACT,
  IDS_HP_MULTIPLY,
  IDS_HP_DIVIDE,
  IDS_HP_NUMBER,
  IDS_HP_RANDOM_BETWEEN,
  IDS_HP_CHANNEL,
  IDS_HP_DISTANCE_TO,
  IDS_HP_TEXTURE_INTENSITY,
  IDS_HP_BIGGEST,
  IDS_HP_ABSOLUTE_TIME,
  IDS_HP_PARTICLE_AGE,
  IDS_HP_TIME_SOURCE,
  IDS_HP_TEMPERATURE_LIQUID,
  IDS_HP_EQUAL,
  IDS_HP_PROPORTIONAL,
  IDS_HP_VORONOI,
  IDS_HP_X,
  IDS_HP_Y,
  IDS_HP_Z,
  IDS_HP_LENGTH,
  IDS_HP_LINEAR,
  IDS_HP_DIRECT_TIME,
  IDS_HP_LOOP,
  IDS_HP_NONE,
  IDS_HP_INVERSE_DISTANCE,
  IDS_HP_INVERSE_SQUARE,
  IDS_HP_SPHERICAL,
  IDS_HP_LAST
};

// The text of one of these ids; null for any other id.
const MCHAR* getHelperParamString(StringResID id);
