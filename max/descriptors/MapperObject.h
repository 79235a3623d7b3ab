// The channel mapper, which writes a texture map's value into one grid channel of a simulation. This is its
// least form: identity from the class descriptor and the block at reference 0. Its operator, icon and
// rollout come with the helper objects.
#pragma once

#include "max/simulator/CBaseComponent.h"

enum MapperParamId : ParamID {
  mp_channel = 0,
  mp_map = 1,
  mp_mask = 2,
  mp_influence = 3,
  mp_init = 4,
  mp_active = 5,
  mp_iconsize = 6,
  mp_affectpartsys = 7,
};

constexpr BlockID kMapperBlockId = 0;

ClassDesc2* getMapperMaxDesc();

class MapperMax : public CBaseComponent {
 public:
  class Descriptor;
  MapperMax();
  ClassDesc2* getClassDesc() override { return getMapperMaxDesc(); }
};
