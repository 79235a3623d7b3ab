// The three Particle Flow actions that read a simulator's cache at each particle's position: the birth
// operator, the force operator and the test, each with the descriptor's identity and its block at reference
// 0. Their steps (in max/render/particleflow/) load the simulator's cache frame for the step's time; each
// step also runs on a frame handed to it directly (proceedOnFrame), which is what the simulator link feeds.
#pragma once

#include "gui/params/DGManager.h"
#include "max/descriptors/SingleBlockObject.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Object.h"
#include "platform/host/ParticleFlow.h"

class FluidFrameLink;
class MTFluidForce;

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

// The private per-particle variation of the test.
constexpr Interface_ID kTestVariationRead(0x2bdb0fd9, 0x3d807000);
constexpr Interface_ID kTestVariationWrite(0x2bdb0fd9, 0x3d807001);
// A bitmap resource of the plug-in's module (the actions' pictures), loaded on its first successful load and
// kept for the process; null while the module lacks it.
HBITMAP getParticleActionIcon(int id);

// The grid channel each birth diagram reads, in the order temperature, smoke, speed, fuel.
constexpr int kBirthDiagramChannels[4] = {1, 2, 3, 10};

class ParticleBirth : public SingleBlockObject<PFSimpleOperator> {
 public:
  class Descriptor;
  class Proc;
  // A new birth has the four default diagrams.
  ParticleBirth();

  // Diagram k (0 temperature, 1 smoke, 2 speed, 3 fuel) becomes the default bump: 9 points, keys at 4, 5 and
  // 6 times a tenth of the channel's scale with factors 0, 1, 0, each between two handles a quarter of that
  // tenth away.
  static void resetDiagram(IParamBlock2* pb, int k);

  const ParticleChannelMask& ChannelsUsed(const Interval& time) const override;
  // From "start" to "stop", in ticks.
  Interval GetActivityInterval() const override;
  int GetRandSeed() const override;
  bool SetRandSeed(int seed) override;
  HBITMAP GetActivePViewIcon() override { return getParticleActionIcon(139); }
  HBITMAP GetInactivePViewIcon() override { return getParticleActionIcon(138); }
  bool Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object* pSystem,
               INode* pNode, INode* actionNode, IPFIntegrator* integrator) override;
  // The step once the frame is known (link null: the step finds it through "node").
  bool proceedOnFrame(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue timeEnd, Object* pSystem,
                      FluidFrameLink* link);
};

class ParticleForce : public SingleBlockObject<PFSimpleOperator> {
 public:
  class Descriptor;
  ParticleForce() : SingleBlockObject(getParticleForceDesc()) {}
  ~ParticleForce() override;

  const ParticleChannelMask& ChannelsUsed(const Interval& time) const override;
  HBITMAP GetActivePViewIcon() override { return getParticleActionIcon(124); }
  HBITMAP GetInactivePViewIcon() override { return getParticleActionIcon(123); }
  bool Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object* pSystem,
               INode* pNode, INode* actionNode, IPFIntegrator* integrator) override;
  // extWind: the simulator's moving-grid wind, whose part of the cached velocity the particles do not follow.
  bool proceedOnFrame(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue timeEnd,
                      FluidFrameLink* link, bool extWind);

 private:
  // The per-particle job, kept from step to step with its workers; made on the first step.
  MTFluidForce* job = nullptr;
};

class ParticleTest : public SingleBlockObject<PFSimpleTest> {
 public:
  class Descriptor;
  ParticleTest() : SingleBlockObject(getParticleTestDesc()) {}

  const ParticleChannelMask& ChannelsUsed(const Interval& time) const override;
  // The test's draws always start from the same seed.
  int GetRandSeed() const override { return 125; }
  bool SetRandSeed(int) override { return false; }
  HBITMAP GetActivePViewIcon() override { return getParticleActionIcon(131); }
  HBITMAP GetTruePViewIcon() override { return getParticleActionIcon(127); }
  HBITMAP GetFalsePViewIcon() override { return getParticleActionIcon(128); }
  bool Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object* pSystem,
               INode* pNode, INode* actionNode, IPFIntegrator* integrator, BitArray& testTrue,
               Tab<float>& testTime) override;
  bool proceedOnFrame(IObject* pCont, PreciseTimeValue timeEnd, INode* actionNode, FluidFrameLink* link,
                      BitArray& testTrue, Tab<float>& testTime);
};

// The birth rollout's procedure: the diagram controls edit the curves, and the reset buttons put their
// diagram back to its default bump.
class ParticleBirth::Proc : public KYXUtils::DGManager {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The four diagram controls show the four curve tables.
  void configureControls(IParamMap2* map) override;
  // A static object of the unit.
  void DeleteThis() override {}
};
