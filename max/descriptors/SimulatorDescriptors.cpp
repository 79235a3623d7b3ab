#include "max/descriptors/SimulatorDescriptors.h"

#include <new>

void* MixedSimObjMax::NodeExtender::Descriptor::Create(BOOL) {
  return new (std::nothrow) Dmy;
}

ClassDesc2* getNodeExtenderDesc() {
  return descriptorInstance<MixedSimObjMax::NodeExtender::Descriptor>();
}
