/*
 * Lets a constant float be found through its settable and cloneable views before the base's lookup
 * is asked, and answers the truth test and the constant query.
 */
#include "lmutils/scene/params/DefFloatParam.h"

#include <cmath>

namespace LmUtils {

PluginInterface* DefFloatParam::getInterface(uint64_t id) {
  if (id == LumoCloneableParamInterface::kInterfaceID) return static_cast<LumoCloneableParamInterface*>(this);
  if (id == LumoSettableParamInterface::kInterfaceID) return static_cast<LumoSettableParamInterface*>(this);
  return DefParamBase::getInterface(id);
}

// Magnitudes below 1e-12 count as zero: 1e-13 gives 0, -0.5 gives 1.
int DefFloatParam::getBool(int, double) {
  return std::fabs(value) >= 1e-12f ? 1 : 0;
}

bool DefFloatParam::getConstantFloat(float* constant) {
  if (constant != nullptr) *constant = value;
  return true;
}

}  // namespace LmUtils
