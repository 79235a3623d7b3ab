/*
 * Offers the int parameter's settable and cloneable views and leaves the other identifiers to the
 * base's lookup.
 */
#include "lmutils/scene/params/DefIntParam.h"

namespace LmUtils {

PluginInterface* DefIntParam::getInterface(uint64_t id) {
  if (id == LumoCloneableParamInterface::kInterfaceID) return static_cast<LumoCloneableParamInterface*>(this);
  if (id == LumoSettableParamInterface::kInterfaceID) return static_cast<LumoSettableParamInterface*>(this);
  return DefParamBase::getInterface(id);
}

}  // namespace LmUtils
