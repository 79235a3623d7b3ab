/*
 * Manages the parameter's own copy of its text: made on construction, duplicated on copying,
 * replaced by setString and freed at the end.
 */
#include "lmutils/scene/params/DefStringParam.h"

#include <cstdlib>

namespace LmUtils {

DefStringParam::DefStringParam(const char* name, const char* text, int copyName)
    : DefParamBase(name, copyName), value(copyText(text)) {}

// The text is duplicated because each object frees its own.
DefStringParam::DefStringParam(const DefStringParam& other)
    : DefParamBase(other),
      LumoSettableParamInterface(),
      LumoCloneableParamInterface(),
      value(copyText(other.value)) {}

DefStringParam::~DefStringParam() {
  free(value);
}

PluginInterface* DefStringParam::getInterface(uint64_t id) {
  if (id == LumoCloneableParamInterface::kInterfaceID) return static_cast<LumoCloneableParamInterface*>(this);
  if (id == LumoSettableParamInterface::kInterfaceID) return static_cast<LumoSettableParamInterface*>(this);
  return DefParamBase::getInterface(id);
}

void DefStringParam::setString(const char* text, int, double) {
  // Copied first: the new text may be the old one.
  char* copy = copyText(text);
  // Pointers that getString handed out earlier are invalid from here on.
  free(value);
  value = copy;
}

}  // namespace LmUtils
