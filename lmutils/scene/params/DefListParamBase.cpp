/*
 * Keeps the int array of a constant list together with the counter of entered elements. While that
 * counter is above zero getCount answers -1, so enter and leave calls have to balance before the
 * size can be read.
 */
#include "lmutils/scene/params/DefListParamBase.h"

#include <cstring>

namespace LmUtils {

void* DefListParamBase::enterListElement(int) {
  return nullptr;
}

// The token serves only as a yes or no; the check on depth keeps it from going negative.
void DefListParamBase::leaveListElement(void* token) {
  if (token != nullptr && depth > 0) --depth;
}

// The base copy carries the name and the depth; the elements go into an array of the copy's own.
DefListParamBaseTyped<int>::DefListParamBaseTyped(const DefListParamBaseTyped& other)
    : DefListParamBase(other), LumoSettableParamInterface(), LumoCloneableParamInterface() {
  if (other.values.count > 0 && values.setCount(other.values.count, true))
    memcpy(values.data, other.values.data, sizeof(int) * static_cast<size_t>(other.values.count));
}

PluginInterface* DefListParamBaseTyped<int>::getInterface(uint64_t id) {
  if (id == LumoCloneableParamInterface::kInterfaceID) return static_cast<LumoCloneableParamInterface*>(this);
  if (id == LumoSettableParamInterface::kInterfaceID) return static_cast<LumoSettableParamInterface*>(this);
  return DefListParamBase::getInterface(id);
}

int DefListParamBaseTyped<int>::getCount(double) {
  return depth > 0 ? -1 : values.count;
}

void DefListParamBaseTyped<int>::setCount(int n) {
  values.setCount(n, true);
}

void DefListParamBaseTyped<int>::clearReserve(int n) {
  values.setCount(n, true);
  values.count = 0;
}

}  // namespace LmUtils
