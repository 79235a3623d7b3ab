#include "max/descriptors/ClassDescriptor.h"

namespace {
HINSTANCE moduleHandle = nullptr;
}

HINSTANCE pluginInstance() {
  return moduleHandle;
}

void setPluginInstance(HINSTANCE module) {
  moduleHandle = module;
}
