// The test's step: a particle passes when the chosen channel of the simulator's cache frame at its voxel lies
// above the level (at or below it, inverted), with an optional variation of the level per particle.
#include <cmath>

#include "max/render/ParticleFlowActions.h"
#include "max/render/particleflow/FluidFrameLink.h"
#include "platform/host/IParamBlock2.h"
#include "sim/core/frame/KestrixFrameData.h"

const ParticleChannelMask& ParticleTest::ChannelsUsed(const Interval&) const {
  // Built by a lambda called once, at the first use; the test's own variation channel has to be
  // added to the standard bits by its read and write ids.
  static const ParticleChannelMask mask = [] {
    ParticleChannelMask m(0x4B, 0);
    m.AddChannel(kTestVariationRead);
    m.AddChannel(kTestVariationWrite);
    return m;
  }();
  return mask;
}

bool ParticleTest::Proceed(IObject* pCont, PreciseTimeValue, PreciseTimeValue& timeEnd, Object*, INode*,
                           INode* actionNode, IPFIntegrator*, BitArray& testTrue, Tab<float>& testTime) {
  if (!pblock) return false;
  FluidFrameLink link;
  if (!link.link(pblock->GetINode(pte_node, 0), timeEnd.TimeValue())) return false;
  return proceedOnFrame(pCont, timeEnd, actionNode, &link, testTrue, testTime);
}

bool ParticleTest::proceedOnFrame(IObject* pCont, PreciseTimeValue timeEnd, INode* actionNode,
                                  FluidFrameLink* link, BitArray& testTrue, Tab<float>& testTime) {
  IParamBlock2* pb = pblock;
  if (!pb || !pCont || !link || !link->frame) return false;
  auto* channels = static_cast<IChannelContainer*>(pCont->GetInterface(CHANNELCONTAINER_INTERFACE));
  auto* amountR =
      static_cast<IParticleChannelAmountR*>(pCont->GetInterface(PARTICLECHANNELAMOUNTR_INTERFACE));
  if (!channels || !amountR) return false;
  const int n = amountR->Count();
  if (n < 1) return true;
  auto* positionR = readPFChannel<IParticleChannelPoint3R>(channels, kPFChannelPosition);
  auto* newR = readPFChannel<IParticleChannelNewR>(channels, kPFChannelNew);
  if (!positionR || !newR) return false;

  const float variation = pb->GetFloat(pte_VAR, 0);
  const bool varied = variation != 0.0f || pb->IsAnimated(pte_VAR);
  IParticleChannelFloatW* variationW = nullptr;
  IParticleChannelFloatR* variationR = nullptr;
  bool variationMade = false;
  // The channel is requested directly and not through ensurePFChannel, because this call passes
  // true and the action's node where the helper passes false and null.
  if (varied) {
    variationW = dynamic_cast<IParticleChannelFloatW*>(channels->EnsureInterface(
        kTestVariationWrite, PFChannelClass(kPFClassFloat), true, kTestVariationRead, kTestVariationWrite,
        true, actionNode, nullptr, &variationMade));
    variationR = dynamic_cast<IParticleChannelFloatR*>(channels->GetChannel(kTestVariationRead));
    if (!variationW || !variationR) return false;
  }
  RandGenerator* random = GetRandGenerator(pCont);
  if (!random) return false;
  const int channel = pb->GetInt(pte_srcchannel, 0);
  KestrixFrameData* frame = link->frame;
  // Asks for the channel's existence before fetching it, since the number comes from a parameter.
  // A channel the frame does not hold fails the step instead of letting all particles fail the
  // test.
  if (!frame->hasChannel(channel) || !frame->getGridChannel(channel)->allocated) return false;

  const TimeValue t = timeEnd.TimeValue();
  const float level = pb->GetFloat(pte_level, t);
  const bool invert = pb->GetInt(pte_invert, 0) != 0;
  // Every bit starts cleared, so each continue in the loop leaves its particle as not passed. Test
  // times are written for passing particles only.
  testTrue.SetSize(n);
  testTrue.ClearAll();
  testTime.SetCount(n);
  // The variation draw precedes the grid check, so a new particle outside the grid still gets its
  // value and the number of draws does not depend on positions.
  for (int j = 0; j < n; ++j) {
    // Every particle new to the test gets its own draw, whenever it arrives; the channel keeps it for later
    // steps.
    if (variationW && (variationMade || newR->GetValue(j))) variationW->SetValue(j, random->Rand11());
    const Point3 p = link->toVoxel(positionR->GetValue(j));
    // Stricter than contains: the last voxel of each axis is left out. With an extent of 10, 8.9
    // is tested and 9.0 is not. The negated form also skips NaN positions, and cellOf never has to
    // clamp what gets through.
    if (!(p.x >= 0.0f && p.x < float(link->extent[0] - 1) && p.y >= 0.0f &&
          p.y < float(link->extent[1] - 1) && p.z >= 0.0f && p.z < float(link->extent[2] - 1)))
      continue;
    int32_t cell[3];
    link->cellOf(p, cell);
    float value = 0.0f;
    if (!frame->getVoxelValuesAtCell(cell, channel, 1, &value)) continue;
    // Shifting the value up is the same as lowering the level for this particle: a value of 0.5
    // with variation 0.2 and a draw of -0.5 is compared as 0.4.
    if (variationR) value += variationR->GetValue(j) * variation;
    // A value equal to the level passes only when inverted, so the two modes split the tested
    // particles without overlap.
    const bool passed = invert ? value <= level : value > level;
    if (!passed) continue;
    testTrue.Set(j);
    testTime[j] = 0.0f;
  }
  return true;
}
