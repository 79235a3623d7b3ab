/*
 * Turns a text of affected names into a fluid operator's lists, and fractional times into whole
 * ticks.
 */
#include "max/descriptors/BaseForceObject.h"

#include <cmath>

#include "kyxutils/KyxString.h"
#include "shading/ParticleSystemNames.h"
#include "sim/core/solver/FluidCoreOperator.h"

void parseOperatorAffect(FluidCoreOperator& op, const MCHAR* text, bool keepChannels) {
  int mask = 0;
  op.particleSystemNames.setSize(0);
  op.particleSystemIds.setSize(0);
  parseParticleSystemNames(KYXUtils::KyxString(text ? text : u"").c_str(), mask, op.particleSystemNames,
                           op.particleSystemIds);
  if (keepChannels) op.channelMask = mask;
}

TimeValue wholeTick(double t) {
  // The cast drops the fraction, so the added half rounds times from zero up: 2.6 becomes 3.1,
  // then 3.
  return TimeValue(t + 0.5);
}
