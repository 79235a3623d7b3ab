// The particle-system node: a scene object that stands for one particle system of a simulator, so that other
// objects can pick it and reach the simulator's particles through it. It owns no particles: its interface
// queries go to its provider node ("provider_node"), and the simulator's particle object, updated for this
// node, restricts itself to the system named by "partsys_name". A provider that is not a simulator answers
// for the node as itself; without a provider the node is an ordinary object.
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
  void* GetInterface(ULONG id) override;
  BaseInterface* GetInterface(Interface_ID id) override;
  // Hosts treat the node as a particle system, as they do the simulator's particle object.
  BOOL IsParticleSystem() override { return TRUE; }
  // The node has no settings of its own to show.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev = nullptr) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next = nullptr) override;

 private:
  INode* providerNode();
};

// The descriptor, with its block.
ClassDesc2* getParticleSysNode3dsMaxDesc();
