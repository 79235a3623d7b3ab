/*
 * Gives helper classes their descriptors: each getter answers its class's nested Descriptor
 * through descriptorInstance, and the registration at the end ties getters to slots of FixedClass.
 * Objects go through the same getters, as each force's getClassDesc does, so an object and the
 * class table reach its descriptor by one route. A new class needs its getter, its FixedClass slot
 * and its registration call together.
 */
#include "max/helpers/HelperDescriptors.h"

#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/NodeProps.h"
#include "max/helpers/SourceParams.h"

ClassDesc2* getTurbulenceMaxDesc() {
  return descriptorInstance<TurbulenceMax::Descriptor>();
}

ClassDesc2* getMapperMaxDesc() {
  return descriptorInstance<MapperMax::Descriptor>();
}

ClassDesc2* getPRTReaderDesc() {
  return descriptorInstance<PRTReader::Descriptor>();
}

ClassDesc2* getFollowPathObjDesc() {
  return descriptorInstance<FollowPathObj::Descriptor>();
}

ClassDesc2* getPlainForceObjDesc() {
  return descriptorInstance<PlainForceObj::Descriptor>();
}

ClassDesc2* getBodyForceObjDesc() {
  return descriptorInstance<BodyForceObj::Descriptor>();
}

ClassDesc2* getWaveForceObjDesc() {
  return descriptorInstance<WaveForceObj::Descriptor>();
}

ClassDesc2* getTunerVoxelMaxDesc() {
  return descriptorInstance<TunerVoxelMax::Descriptor>();
}

ClassDesc2* getTunerParticleMaxDesc() {
  return descriptorInstance<TunerParticleMax::Descriptor>();
}

ClassDesc2* getExpressionValueMaxDesc() {
  return descriptorInstance<ExpressionValueMax::Descriptor>();
}

ClassDesc2* getExpressionMathMaxDesc() {
  return descriptorInstance<ExpressionMathMax::Descriptor>();
}

ClassDesc2* getExpressionCompareMaxDesc() {
  return descriptorInstance<ExpressionCompareMax::Descriptor>();
}

ClassDesc2* getExpressionLogicMaxDesc() {
  return descriptorInstance<ExpressionLogicMax::Descriptor>();
}

// The getter goes in as a template argument, so its pairing with a slot is fixed at compile time.
// The getters above share one signature, so one put under another class's slot would still
// compile.
void registerHelperClasses() {
  registerFixedClass<&getKestrixSourceMaxDesc>(FixedClass::KestrixSourceMax);
  registerFixedClass<&getTurbulenceMaxDesc>(FixedClass::TurbulenceMax);
  registerFixedClass<&getMapperMaxDesc>(FixedClass::MapperMax);
  registerFixedClass<&getPRTReaderDesc>(FixedClass::PRTReader);
  // The liquid source has a slot of its own although both kinds are one C++ class,
  // KestrixSourceMax, which chooses between the two descriptors by its liquid mode.
  registerFixedClass<&getKestrixSourceMaxLQDesc>(FixedClass::KestrixSourceMaxLQ);
  registerFixedClass<&getFollowPathObjDesc>(FixedClass::FollowPathObj);
  registerFixedClass<&getPlainForceObjDesc>(FixedClass::PlainForceObj);
  registerFixedClass<&getBodyForceObjDesc>(FixedClass::BodyForceObj);
  registerFixedClass<&getWaveForceObjDesc>(FixedClass::WaveForceObj);
  registerFixedClass<&getDischargeModifierDesc>(FixedClass::DischargeModifier);
  registerFixedClass<&getParticleSysNode3dsMaxDesc>(FixedClass::ParticleSysNode3dsMax);
  registerFixedClass<&getActiveBodySolver3dsMaxDesc>(FixedClass::ActiveBodySolver3dsMax);
  registerFixedClass<&getTunerVoxelMaxDesc>(FixedClass::TunerVoxelMax);
  registerFixedClass<&getTunerParticleMaxDesc>(FixedClass::TunerParticleMax);
  registerFixedClass<&getExpressionValueMaxDesc>(FixedClass::ExpressionValueMax);
  registerFixedClass<&getExpressionMathMaxDesc>(FixedClass::ExpressionMathMax);
  registerFixedClass<&getExpressionCompareMaxDesc>(FixedClass::ExpressionCompareMax);
  registerFixedClass<&getExpressionLogicMaxDesc>(FixedClass::ExpressionLogicMax);
  registerFixedClass<&getKyxNodePropsCustAttribDesc>(FixedClass::KyxNodePropsCustAttrib);
}
