#include "max/descriptors/SimulatorDescriptors.h"

#include <new>

void* MixedSimObjMax::NodeExtender::Descriptor::Create(BOOL) {
  return new (std::nothrow) Dmy;
}

ClassDesc2* getFireSimObjMaxDesc() {
  static FireSimObjMax::Descriptor desc;
  return &desc;
}

ClassDesc2* getLiquidSimObjMaxDesc() {
  static LiquidSimObjMax::Descriptor desc;
  return &desc;
}

ClassDesc2* getMixedSimObjMaxDesc() {
  static MixedSimObjMax::Descriptor desc;
  return &desc;
}

ClassDesc2* getNodeExtenderDesc() {
  static MixedSimObjMax::NodeExtender::Descriptor desc;
  return &desc;
}
