// The force operator's step: particles are pulled towards the velocity of the simulator's cache frame at
// their positions, spun by its curl, and optionally deleted when they leave the grid.
#include <cmath>

#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "max/descriptors/ParticleFlowActions.h"
#include "max/render/particleflow/FluidFrameLink.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// The frame step used when the play speed is ignored: exactly this, not 1/30.
constexpr float kIgnoredPlaySpeedStep = 0.03333f;

bool forceVelocityAt(KestrixFrameData* frame, const FluidFrameLink& link, const Point3& voxel, Point3& v) {
  int32_t cell[3];
  link.cellOf(voxel, cell);
  float values[3] = {0.0f, 0.0f, 0.0f};
  if (!frame->getVoxelValuesAtCell(cell, 4, 3, values)) return false;
  v = Point3(values[0], values[1], values[2]);
  return true;
}

}  // namespace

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
  auto* speedW =
      ensurePFChannel<IParticleChannelPoint3W>(channels, kPFChannelSpeed, kPFClassPoint3, true, &speedMade);
  auto* speedR = readPFChannel<IParticleChannelPoint3R>(channels, kPFChannelSpeed);
  auto* positionR = readPFChannel<IParticleChannelPoint3R>(channels, kPFChannelPosition);
  auto* timeR = readPFChannel<IParticleChannelPTVR>(channels, kPFChannelTime);
  auto* newR = readPFChannel<IParticleChannelNewR>(channels, kPFChannelNew);
  auto* birthR = readPFChannel<IParticleChannelPTVR>(channels, kPFChannelBirthTime);
  if (!speedW || !speedR || !positionR || !timeR || !newR || !birthR) return false;
  const bool rotate = pb->GetInt(pfo_rotate, 0) != 0;
  bool orientationMade = false;
  IParticleChannelQuatW* orientationW = nullptr;
  IParticleChannelQuatR* orientationR = nullptr;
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

  const float dt = float(timeEnd.TimeValue() - timeStart.TimeValue()) / float(TIME_TICKSPERSEC);
  const float stepSeconds = pb->GetInt(pfo_ignore_play_speed, 0) ? kIgnoredPlaySpeedStep : frame->dt;
  const float f = stepSeconds / float(GetTicksPerFrame());
  const float bigF = float(TIME_TICKSPERSEC) * f;
  const float* wind = frame->gridMotion[0];
  BitArray outside(n);
  for (int i = 0; i < n; ++i) {
    const Point3 p = link->toVoxel(positionR->GetValue(i));
    if (!link->contains(p)) {
      outside.Set(i);
      continue;
    }
    Point3 v;
    if (!forceVelocityAt(frame, *link, p, v)) continue;
    if (extWind)
      v -= Point3(p.x * wind[0] + p.y * wind[3] + p.z * wind[6] + wind[9],
                  p.x * wind[1] + p.y * wind[4] + p.z * wind[7] + wind[10],
                  p.x * wind[2] + p.y * wind[5] + p.z * wind[8] + wind[11]);
    const Point3 w = link->voxelToWorld.VectorTransform(v);
    const bool isNew = newR->GetValue(i);
    const PreciseTimeValue now = timeR->GetValue(i);
    TimeValue d = 0;
    if (source == 2) {
      d = now.TimeValue();
    } else if (source == 3) {
      d = now.TimeValue() - birthR->GetValue(i).TimeValue();
    } else if (eventStartR) {
      if (eventStartMade && isNew) eventStartW->SetValue(i, now);
      d = now.TimeValue() - eventStartR->GetValue(i).TimeValue();
    }
    const float a = pb->GetFloat(pfo_influence, d) * 0.01f;
    const float keep = std::pow(1.0f - a, dt);
    const Point3 target = w * f;
    const Point3 speed = speedMade && isNew ? Point3(0.0f, 0.0f, 0.0f) : speedR->GetValue(i);
    // A full pull lands on the fluid's speed exactly.
    speedW->SetValue(i, keep == 0.0f ? target : speed + (target - speed) * (1.0f - keep));

    if (!orientationW || !orientationR) continue;
    Point3 curl(0.0f, 0.0f, 0.0f);
    for (int j = 0; j < 3; ++j) {
      Point3 axis(0.0f, 0.0f, 0.0f);
      axis[j] = 1.0f;
      const Point3 q = p + axis;
      Point3 vj;
      if (!link->contains(q) || !forceVelocityAt(frame, *link, q, vj)) continue;
      curl += CrossProd(axis, vj - v);
    }
    Point3 qv = curl * (-0.5f * dt * a * bigF);
    const float len2 = DotProd(qv, qv);
    float qw = 0.0f;
    if (len2 > 1.0f)
      qv = qv / std::sqrt(len2);
    else
      qw = std::sqrt(1.0f - len2);
    const Quat current = orientationMade && isNew ? Quat(0.0f, 0.0f, 0.0f, 1.0f) : orientationR->GetValue(i);
    orientationW->SetValue(i, current * Quat(qv.x, qv.y, qv.z, qw));
  }
  if (pb->GetInt(pfo_delout, 0))
    for (int i = n - 1; i >= 0; --i)
      if (outside[i]) amountW->DeleteParticles(i, 1);
  return true;
}
