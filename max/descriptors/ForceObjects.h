// The four force objects that the simulators apply inside their grids: body force, follow-path force, plain
// force and wave force. This is their least form: identity from the class descriptor and the block at
// reference 0. How they act on a simulation, their icons and rollouts come with the helper objects.
#pragma once

#include "max/simulator/CBaseComponent.h"

enum BodyForceParamId : ParamID {
  bf_body = 0,
  bf_strength = 1,
  bf_maxdist = 2,
  bf_fadestart = 3,
  bf_orbitsupp = 4,
  bf_veldamp = 5,
  bf_iconsize = 6,
  bf_dampstart = 7,
  bf_affect = 8,
  bf_insidespreading = 9,
};

enum FollowPathParamId : ParamID {
  fp_spline = 0,
  fp_axsp = 1,
  fp_orbsp = 2,
  fp_radsp = 3,
  fp_strength = 4,
  fp_iconsize = 5,
  fp_radius = 6,
  fp_maxdist = 7,
  fp_fadestart = 8,
  fp_affect = 9,
  fp_subsegments = 10,
  fp_fade_aff_infl = 11,
};

enum PlainForceParamId : ParamID {
  plf_strength = 0,
  plf_drag = 1,
  plf_iconsize = 2,
  plf_maxdist = 3,
  plf_fadestart = 4,
  plf_affect = 5,
  plf_applyforcebehind = 6,
};

enum WaveForceParamId : ParamID {
  wf_ocean = 0,
  wf_strength = 1,
  wf_iconsize = 2,
  wf_affect = 3,
  wf_massivewave = 4,
  wf_fluidfree = 5,
};

constexpr BlockID kForceBlockId = 0x1234;
// Scenes store the wave force's block under its own id.
constexpr BlockID kWaveForceBlockId = 1;

ClassDesc2* getFollowPathObjDesc();
ClassDesc2* getPlainForceObjDesc();
ClassDesc2* getBodyForceObjDesc();
ClassDesc2* getWaveForceObjDesc();

class BodyForceObj : public CBaseComponent {
 public:
  class Descriptor;
  BodyForceObj();
  ClassDesc2* getClassDesc() override { return getBodyForceObjDesc(); }
};

class FollowPathObj : public CBaseComponent {
 public:
  class Descriptor;
  FollowPathObj();
  ClassDesc2* getClassDesc() override { return getFollowPathObjDesc(); }
};

class PlainForceObj : public CBaseComponent {
 public:
  class Descriptor;
  PlainForceObj();
  ClassDesc2* getClassDesc() override { return getPlainForceObjDesc(); }
};

class WaveForceObj : public CBaseComponent {
 public:
  class Descriptor;
  WaveForceObj();
  ClassDesc2* getClassDesc() override { return getWaveForceObjDesc(); }
};
