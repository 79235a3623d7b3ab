/*
 * Keeps the module handle and resolves string ids by asking two text tables in turn.
 */
#include "max/descriptors/ClassDescriptor.h"

#include "max/descriptors/DescriptorStrings.h"
#include "max/descriptors/ShaderSolverStrings.h"

namespace {
HINSTANCE moduleHandle = nullptr;
}

HINSTANCE pluginInstance() {
  return moduleHandle;
}

void setPluginInstance(HINSTANCE module) {
  moduleHandle = module;
}

const MCHAR* ClassDescriptor::GetRsrcString(INT_PTR id) {
  const auto resId = static_cast<StringResID>(id);
  // An unknown id comes back from this table as an empty text, not null, so emptiness must also
  // pass the search on.
  if (const MCHAR* text = getDescriptorString(resId); text && *text) return text;
  if (const MCHAR* text = getShaderSolverString(resId); text && *text) return text;
  return nullptr;
}
