/*
 * Gives the host the simulator descriptors and the node extender's, whose Create makes an object.
 */
#include "max/descriptors/SimulatorDescriptors.h"

#include <new>

void* MixedSimObjMax::NodeExtender::Descriptor::Create(BOOL) {
  // A failed allocation gives null instead of an exception.
  return new (std::nothrow) Dmy;
}

ClassDesc2* getFireSimObjMaxDesc() {
  return descriptorInstance<FireSimObjMax::Descriptor>();
}

ClassDesc2* getLiquidSimObjMaxDesc() {
  return descriptorInstance<LiquidSimObjMax::Descriptor>();
}

ClassDesc2* getMixedSimObjMaxDesc() {
  return descriptorInstance<MixedSimObjMax::Descriptor>();
}

ClassDesc2* getNodeExtenderDesc() {
  return descriptorInstance<MixedSimObjMax::NodeExtender::Descriptor>();
}
