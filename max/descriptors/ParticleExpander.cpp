/*
 * Both callbacks ignore their arguments and return at once, so a list that uses this accessor
 * keeps its entries unchanged.
 */
#include "max/descriptors/ParticleExpander.h"

void ParticleExpander::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) {
  (void)v, (void)owner, (void)id, (void)tabIndex, (void)t;
}

void ParticleExpander::TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID id, int tabIndex,
                                  int count) {
  (void)changeCode, (void)owner, (void)id, (void)tabIndex, (void)count;
}
