// The stand-in Particle Flow system's own birth operator, so that a scene can give its events particles:
// every step it bears one particle at rest at its event node's world position (Particle Flow's Birth and
// Position Icon in one). Class "BirthAtEvent". Left out: amounts, emission ranges, speeds and shapes.
#pragma once

#include "platform/host/ClassDesc2.h"
#include "platform/host/ParticleFlow.h"

constexpr Class_ID PFBIRTHATEVENT_CLASS_ID(0x7e570005, 0x0000d0d0);

class PFBirthAtEvent : public PFSimpleOperator {
 public:
  Class_ID ClassID() override { return PFBIRTHATEVENT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"BirthAtEvent"; }
  const ParticleChannelMask& ChannelsUsed(const Interval& time) const override;
  bool Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object* pSystem,
               INode* pNode, INode* actionNode, IPFIntegrator* integrator) override;
};

ClassDesc2* GetPFBirthAtEventDesc();
