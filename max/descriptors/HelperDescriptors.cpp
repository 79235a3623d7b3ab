/*
 * Gives callers one accessor function for each helper class that HelperDescriptors.h describes.
 * Each accessor names the class's nested Descriptor type to the descriptorInstance template and
 * hands the result back as a plain ClassDesc2*, so callers need not know the concrete type. The
 * active-body test also lives here and gives the same answer for every node.
 */
#include "max/descriptors/HelperDescriptors.h"

// The node is not dereferenced, so a null one is accepted; the casts to void only keep the unused
// parameters from raising warnings.
bool ActiveBodySolver3dsMax::isActiveBody(INode* node, bool byInclusion, bool byLayer) {
  (void)node, (void)byInclusion, (void)byLayer;
  // No scene holds an Active Bodies object yet: its descriptor's Create answers null.
  return false;
}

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

ClassDesc2* getParticleSysNode3dsMaxDesc() {
  return descriptorInstance<ParticleSysNode3dsMax::Descriptor>();
}

ClassDesc2* getActiveBodySolver3dsMaxDesc() {
  return descriptorInstance<ActiveBodySolver3dsMax::Descriptor>();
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
