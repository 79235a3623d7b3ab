// The three Particle Flow actions that read a simulator's cache at each particle's position: the birth
// operator, the force operator and the test. This is their least form: a helper object with the descriptor's
// identity and its block at reference 0. Their particle handling, the birth's curves and its dialog
// behaviour come with render integration.
#pragma once

#include "max/descriptors/SingleBlockObject.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Object.h"

enum ParticleBirthParamId : ParamID {
  pbi_node = 0,
  pbi_rate = 1,
  pbi_seed = 2,
  pbi_combine = 3,
  pbi_start = 10,
  pbi_stop = 11,
  pbi_use_t = 100,
  pbi_td = 101,
  pbi_use_s = 102,
  pbi_sd = 103,
  pbi_use_v = 104,
  pbi_vd = 105,
  pbi_use_f = 106,
  pbi_fd = 107,
};

enum ParticleForceParamId : ParamID {
  pfo_node = 0,
  pfo_timesrc = 1,
  pfo_influence = 5,
  pfo_ignore_play_speed = 6,
  pfo_rotate = 8,
  pfo_dontask = 9,
  pfo_dontshow = 10,
  pfo_delout = 11,
};

enum ParticleTestParamId : ParamID {
  pte_node = 0,
  pte_srcchannel = 1,
  pte_level = 2,
  pte_invert = 3,
  pte_VAR = 4,
};

constexpr BlockID kParticleActionBlockId = 0x1234;

ClassDesc2* getParticleForceDesc();
ClassDesc2* getParticleTestDesc();
ClassDesc2* getParticleBirthDesc();

class ParticleBirth : public SingleBlockObject<HelperObject> {
 public:
  class Descriptor;
  class Proc;
  ParticleBirth() : SingleBlockObject(getParticleBirthDesc()) {}
};

class ParticleForce : public SingleBlockObject<HelperObject> {
 public:
  class Descriptor;
  ParticleForce() : SingleBlockObject(getParticleForceDesc()) {}
};

class ParticleTest : public SingleBlockObject<HelperObject> {
 public:
  class Descriptor;
  ParticleTest() : SingleBlockObject(getParticleTestDesc()) {}
};

// The birth rollout's procedure. The curve controls and their reset buttons come with render integration;
// until then it handles no message.
class ParticleBirth::Proc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // A static object of the unit.
  void DeleteThis() override {}
};
