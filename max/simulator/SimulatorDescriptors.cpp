/*
 * Creates the node extender, returning null when memory runs out, and registers the simulator
 * classes by passing their getters as template arguments, each paired with its own FixedClass
 * entry.
 */
#include "max/simulator/SimulatorDescriptors.h"

#include <new>

#include "max/descriptors/ClassRegistry.h"

void* MixedSimObjMax::NodeExtender::Descriptor::Create(BOOL) {
  return new (std::nothrow) Dmy;
}

ClassDesc2* getNodeExtenderDesc() {
  return descriptorInstance<MixedSimObjMax::NodeExtender::Descriptor>();
}

void registerSimulatorClasses() {
  registerFixedClass<&getMixedSimObjMaxDesc>(FixedClass::MixedSimObjMax);
  registerFixedClass<&getNodeExtenderDesc>(FixedClass::NodeExtender);
  registerFixedClass<&getFireSimObjMaxDesc>(FixedClass::FireSimObjMax);
  registerFixedClass<&getLiquidSimObjMaxDesc>(FixedClass::LiquidSimObjMax);
}
