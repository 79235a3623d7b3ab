// The force operator's step: particles are pulled towards the velocity of the simulator's cache frame at
// their positions, spun by its curl, and optionally deleted when they leave the grid.
#include <algorithm>
#include <cmath>

#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "max/render/ParticleFlowActions.h"
#include "max/render/particleflow/FluidFrameLink.h"
#include "max/render/particleflow/MTFluidForce.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// The frame step used when the play speed is ignored: exactly this, not 1/30.
constexpr float kIgnoredPlaySpeedStep = 0.03333f;

}  // namespace

ParticleForce::~ParticleForce() {
  // The job is made on the first step that needs it and kept for later steps; this object owns it.
  delete job;
}

const ParticleChannelMask& ParticleForce::ChannelsUsed(const Interval&) const {
  static const ParticleChannelMask mask(0x4B, 0x80);
  return mask;
}

bool ParticleForce::Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object*,
                            INode*, INode*, IPFIntegrator*) {
  IParamBlock2* pb = pblock;
  if (!pb) return false;
  INode* node = pb->GetINode(pfo_node, 0);
  SimComponentMax* sim = FluidFrameLink::simulatorOf(node);
  if (!sim) return false;
  // Read at time 0, so an animated setting counts with its first value.
  const bool extWind = sim->getInt("ext wind", 0, 0) != 0;
  FluidFrameLink link;
  if (!link.link(node, timeEnd.TimeValue())) return false;
  return proceedOnFrame(pCont, timeStart, timeEnd, &link, extWind);
}

bool ParticleForce::proceedOnFrame(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue timeEnd,
                                   FluidFrameLink* link, bool extWind) {
  IParamBlock2* pb = pblock;
  if (!pb || !pCont || !link || !link->frame) return false;
  auto* channels = static_cast<IChannelContainer*>(pCont->GetInterface(CHANNELCONTAINER_INTERFACE));
  auto* amountR =
      static_cast<IParticleChannelAmountR*>(pCont->GetInterface(PARTICLECHANNELAMOUNTR_INTERFACE));
  auto* amountW =
      static_cast<IParticleChannelAmountW*>(pCont->GetInterface(PARTICLECHANNELAMOUNTW_INTERFACE));
  if (!channels || !amountR || !amountW) return false;
  const int n = amountR->Count();
  if (n < 1) return true;
  bool speedMade = false;
  // Ensured before the reader below is fetched, so that a container without a speed channel has
  // one by then. speedMade tells the jobs to start new particles from zero speed and not from the
  // fresh channel's entry.
  auto* speedW =
      ensurePFChannel<IParticleChannelPoint3W>(channels, kPFChannelSpeed, kPFClassPoint3, true, &speedMade);
  auto* speedR = readPFChannel<IParticleChannelPoint3R>(channels, kPFChannelSpeed);
  auto* positionR = readPFChannel<IParticleChannelPoint3R>(channels, kPFChannelPosition);
  auto* timeR = readPFChannel<IParticleChannelPTVR>(channels, kPFChannelTime);
  auto* newR = readPFChannel<IParticleChannelNewR>(channels, kPFChannelNew);
  auto* birthR = readPFChannel<IParticleChannelPTVR>(channels, kPFChannelBirthTime);
  // The channels that are only read are not created here: a container lacking one of them fails
  // the step, even if the chosen time source would not use it.
  if (!speedW || !speedR || !positionR || !timeR || !newR || !birthR) return false;
  const bool rotate = pb->GetInt(pfo_rotate, 0) != 0;
  bool orientationMade = false;
  IParticleChannelQuatW* orientationW = nullptr;
  IParticleChannelQuatR* orientationR = nullptr;
  // Orientation is optional: if either interface is missing, the jobs leave out the spin and still
  // apply the pull.
  if (rotate) {
    orientationW = ensurePFChannel<IParticleChannelQuatW>(channels, kPFChannelOrientation, kPFClassQuat, true,
                                                          &orientationMade);
    orientationR = readPFChannel<IParticleChannelQuatR>(channels, kPFChannelOrientation);
  }
  const int source = pb->GetInt(pfo_timesrc, 0);
  bool eventStartMade = false;
  IParticleChannelPTVW* eventStartW = nullptr;
  IParticleChannelPTVR* eventStartR = nullptr;
  if (source == 4) {
    eventStartW = ensurePFChannel<IParticleChannelPTVW>(channels, kPFChannelEventStart, kPFClassPTV, true,
                                                        &eventStartMade);
    eventStartR = readPFChannel<IParticleChannelPTVR>(channels, kPFChannelEventStart);
    if (!eventStartW || !eventStartR) return false;
  }

  KestrixFrameData* frame = link->frame;
  // The jobs read three values starting at channel 4, so all three components must be allocated.
  // The check comes before the jobs run, and no particle's speed has been changed when it fails.
  for (int c = 4; c <= 6; ++c)
    if (!frame->getGridChannel(c)->allocated) {
      INode* node = pb->GetINode(pfo_node, 0);
      const KYXUtils::KyxString name(node ? node->GetName() : u"");
      const KYXUtils::KyxString text = KYXUtils::formatString(
          "The cache of '%s' has no grid velocity channel, so the particle force has no effect. Enable the "
          "export of the grid velocity in the simulator's output settings and simulate again.",
          name.c_str());
      showMessageBoxMutable(text.c_str(), pb, pfo_dontshow, 0, 1, nullptr, nullptr, -1, IDOK);
      return false;
    }

  // Reused from step to step, so its arrays keep their memory. All the pointers below are set
  // again each time because they belong to this step's container and link; the link may be a local
  // of Proceed and is gone after it returns.
  if (!job) job = new MTFluidForce;
  MTFluidForce& work = *job;
  work.link = link;
  work.frame = frame;
  work.position = positionR;
  work.speedR = speedR;
  work.speedW = speedW;
  work.isNew = newR;
  work.orientationR = orientationR;
  work.orientationW = orientationW;
  work.speedMade = speedMade;
  work.orientationMade = orientationMade;
  work.extWind = extWind;
  // The step's length in seconds, from whole ticks: 160 ticks at 4800 per second are 1/30 s.
  work.dt = float(timeEnd.TimeValue() - timeStart.TimeValue()) / float(TIME_TICKSPERSEC);
  const float stepSeconds = pb->GetInt(pfo_ignore_play_speed, 0) ? kIgnoredPlaySpeedStep : frame->dt;
  // With 160 ticks per frame and a frame step of 1/30 s, f is 1/4800 and bigF is 1. A frame step
  // of 1/15 s doubles both, so the particles follow the fluid at twice the speed.
  work.f = stepSeconds / float(GetTicksPerFrame());
  work.bigF = float(TIME_TICKSPERSEC) * work.f;
  // The influence at each particle's time is read here, on the calling thread.
  work.influence.resize(size_t(n));
  // Without animation the influence is one value; the event-start channel still gets its first times.
  const bool animated = pb->IsAnimated(pfo_influence);
  // The parameter is in percent and the jobs want a fraction: 25 becomes 0.25.
  const float constant = animated ? 0.0f : pb->GetFloat(pfo_influence, 0) * 0.01f;
  if (!animated) std::fill(work.influence.begin(), work.influence.end(), constant);
  // With a constant influence the loop is needed only when the event-start channel has just been
  // made; the influences are already filled in.
  for (int i = 0; i < n && (animated || eventStartMade); ++i) {
    const PreciseTimeValue now = timeR->GetValue(i);
    // The time at which the animated influence is read: the particle's own time for source 2, its
    // age for 3, the time since its event start for 4. Other sources keep 0 and read the value at
    // time 0.
    TimeValue d = 0;
    if (source == 2) {
      d = now.TimeValue();
    } else if (source == 3) {
      d = now.TimeValue() - birthR->GetValue(i).TimeValue();
    } else if (eventStartR) {
      // Stored before it is read on the next line, so a new particle starts with a difference of
      // 0.
      if (eventStartMade && newR->GetValue(i)) eventStartW->SetValue(i, now);
      d = now.TimeValue() - eventStartR->GetValue(i).TimeValue();
    }
    if (animated) work.influence[size_t(i)] = pb->GetFloat(pfo_influence, d) * 0.01f;
  }
  // Must follow the influence loop, since the jobs read those values and do not touch the
  // parameter block.
  work.runOver(n);
  BitArray outside(n);
  for (int i = 0; i < n; ++i)
    if (work.outside[size_t(i)]) outside.Set(i);
  // Goes from the last index to the first because a deletion shifts the particles behind it: with
  // 2 and 5 outside, deleting 2 first would move 5 to index 4 and the wrong one would go.
  if (pb->GetInt(pfo_delout, 0))
    for (int i = n - 1; i >= 0; --i)
      if (outside[i]) amountW->DeleteParticles(i, 1);
  return true;
}
