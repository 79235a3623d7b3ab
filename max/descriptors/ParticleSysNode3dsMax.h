// The particle-system node: a scene object that stands for one particle system of a simulator, so that other
// objects can pick it and reach the simulator's particles through it. This is its least form: its identity
// from its descriptor and its block "part sys node desc" at reference 0, which the descriptor's Create
// builds. Answering interface queries through the provider simulator comes with the helper objects that own
// its behaviour.
#pragma once

#include "max/simulator/CBaseComponent.h"

// Parameter ids of "part sys node desc".
enum ParticleSysNodeParamId : ParamID {
  pb_psn_provider_node = 0,
  pb_psn_partsys_name = 1,
};

constexpr BlockID kParticleSysNodeBlockId = 0x1234;
// The rollout, whose template holds no controls.
constexpr int kParticleSysNodeDialog = 1510;

class ParticleSysNode3dsMax : public CBaseComponent {
 public:
  class Descriptor;

  // Without blocks: the descriptor's Create builds them.
  ParticleSysNode3dsMax() = default;

  ClassDesc2* getClassDesc() override;
};

// The descriptor, with its block.
ClassDesc2* getParticleSysNode3dsMaxDesc();
