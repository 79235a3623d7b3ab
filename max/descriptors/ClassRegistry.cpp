#include "max/descriptors/ClassRegistry.h"

#include "max/descriptors/HelperDescriptors.h"
#include "max/helpers/NodeProps.h"
#include "max/descriptors/RenderDescriptors.h"
#include "max/descriptors/SimulatorDescriptors.h"
#include "max/descriptors/SourceParams.h"
#include "max/toolbar/ToolBarDescriptor.h"

namespace {

struct FixedTable {
  ClassDesc* entries[kFixedClassCount];
};

const FixedTable& fixedTable() {
  static const FixedTable table{{
      getMixedSimObjMaxDesc(),
      getKestrixSourceMaxDesc(),
      getNodeExtenderDesc(),
      getAtmosDesc(),
      getParticleForceDesc(),
      getKestrixGridTexMaxDesc(),
      getKestrixParticleTexMaxDesc(),
      getParticleTestDesc(),
      getParticleBirthDesc(),
      getTurbulenceMaxDesc(),
      getParticleShaderMaxGUIDesc(),
      getMapperMaxDesc(),
      getPRTReaderDesc(),
      getFireLightObjectLumoMaxDesc(),
      getOceanTexDesc(),
      getKestrixSourceMaxLQDesc(),
      getFollowPathObjDesc(),
      getPlainForceObjDesc(),
      getFoamTexDesc(),
      getBodyForceObjDesc(),
      getWaveForceObjDesc(),
      getFireSimObjMaxDesc(),
      getLiquidSimObjMaxDesc(),
      getKestrixToolBarDesc(),
      getDischargeModifierDesc(),
      getParticleSysNode3dsMaxDesc(),
      getActiveBodySolver3dsMaxDesc(),
      getTunerVoxelMaxDesc(),
      getTunerParticleMaxDesc(),
      getExpressionValueMaxDesc(),
      getExpressionMathMaxDesc(),
      getExpressionCompareMaxDesc(),
      getExpressionLogicMaxDesc(),
      getKyxNodePropsCustAttribDesc(),
  }};
  return table;
}

}  // namespace

ClassDesc* const* fixedClassTable() {
  return fixedTable().entries;
}

KYXUtils::KyxArray<ClassDesc*>& dynamicClassList() {
  static KYXUtils::KyxArray<ClassDesc*> list;
  return list;
}

int classDescriptorCount() {
  return kFixedClassCount + dynamicClassList().count;
}

ClassDesc* classDescriptorAt(int i) {
  if (i < 0) return nullptr;
  if (i < kFixedClassCount) return fixedClassTable()[i];
  KYXUtils::KyxArray<ClassDesc*>& list = dynamicClassList();
  return i - kFixedClassCount < list.count ? list[i - kFixedClassCount] : nullptr;
}

void releaseDynamicClassList() {
  dynamicClassList().freeMem();
}
