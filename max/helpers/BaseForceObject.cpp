/*
 * Serves the force objects: an operator's channels and particle filters are filled from its affect
 * text, step times are rounded to ticks, and sets of icons are drawn, hit-tested and measured. The
 * icon functions set the billboarding for the given view first, so picking and bounds agree with
 * what is drawn there.
 */
#include "max/helpers/BaseForceObject.h"

#include <cmath>

#include "kyxutils/KyxString.h"
#include "shading/ParticleSystemNames.h"
#include "sim/core/solver/FluidCoreOperator.h"

void parseOperatorAffect(FluidCoreOperator& op, const MCHAR* text, bool keepChannels) {
  int mask = 0;
  // Emptied first, so no name or id from an earlier text stays in the lists.
  op.particleSystemNames.setSize(0);
  op.particleSystemIds.setSize(0);
  parseParticleSystemNames(KYXUtils::KyxString(text ? text : u"").c_str(), mask, op.particleSystemNames,
                           op.particleSystemIds);
  if (keepChannels) op.channelMask = mask;
}

TimeValue wholeTick(double t) {
  // The cast cuts off the fraction, so the added half does the rounding: 10.4 gives 10, 10.5 gives
  // 11.
  return TimeValue(t + 0.5);
}

namespace {

void updateHelperBillboards(ViewExp* vpt, ObjectIcon* const* icons, int count, int billboarded) {
  for (int i = 0; i < count; ++i) {
    if (i < billboarded) {
      icons[i]->updateBillboarding(vpt);
    } else {
      icons[i]->billboard = false;
    }
  }
}

}  // namespace

void drawHelperIcons(TimeValue t, INode* node, ViewExp* vpt, ObjectIcon* const* icons, int count,
                     int billboarded, DWORD colour) {
  updateHelperBillboards(vpt, icons, count, billboarded);
  for (int i = 0; i < count; ++i) icons[i]->draw(t, node, vpt, colour);
}

int hitTestHelperIcons(TimeValue t, INode* node, int type, int crossing, IPoint2* p, ViewExp* vpt,
                       ObjectIcon* const* icons, int count, int billboarded) {
  updateHelperBillboards(vpt, icons, count, billboarded);
  return ObjectIcon::hitTest(t, node, type, crossing, p, vpt, icons, count);
}

Box3 helperIconsBox(ViewExp* vpt, ObjectIcon* const* icons, int count, int billboarded) {
  updateHelperBillboards(vpt, icons, count, billboarded);
  Box3 box;
  for (int i = 0; i < count; ++i) box += icons[i]->getBoundBox(vpt);
  return box;
}
