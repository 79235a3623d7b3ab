// The saved chunks of the plug-in's scene objects, for the scene-chunk fuzz targets and the program that
// writes their seed corpora: which object a seed's first byte picks, and the chunks as the host's scene saver
// and loader hand them over (the object's own, then its parameter blocks'). The newer objects and the older
// ones are two targets, each with its own table, so that neither's seeds change when the other's table grows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "max/helpers/ActiveBodySolver3dsMax.h"
#include "max/helpers/ExpressionObjects.h"
#include "max/helpers/ForceObjects.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/MapperObject.h"
#include "max/helpers/NodeProps.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/helpers/SourceParams.h"
#include "max/helpers/TunerObjects.h"
#include "max/helpers/TurbulenceObject.h"
#include "max/render/Atmos.h"
#include "max/render/FireLightObjectLumoMax.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/render/KestrixParticleTexMax.h"
#include "max/render/RenderDescriptors.h"
#include "max/render/TextureMaps.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "max/simulator/SimulatorDescriptors.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/SaveLoad.h"

namespace SceneChunks {

using DescGetter = ClassDesc2* (*)();

// The PRT reader, the grid, particle, ocean and foam texture maps, the volume effect and the Active Bodies
// solver.
inline constexpr DescGetter kNewerObjects[] = {getPRTReaderDesc,
                                               getKestrixGridTexMaxDesc,
                                               getKestrixParticleTexMaxDesc,
                                               getOceanTexDesc,
                                               getFoamTexDesc,
                                               getAtmosDesc,
                                               getActiveBodySolver3dsMaxDesc};

// The simulators, sources and discharge modifier, forces, turbulence, mapper, tuners, expression helpers,
// Particle Flow operators, particle shader, particle-system node, node extender, fire light, node properties.
inline constexpr DescGetter kOlderObjects[] = {
    getFireSimObjMaxDesc,          getLiquidSimObjMaxDesc,       getMixedSimObjMaxDesc,
    getKestrixSourceMaxDesc,       getKestrixSourceMaxLQDesc,    getDischargeModifierDesc,
    getFollowPathObjDesc,          getPlainForceObjDesc,         getBodyForceObjDesc,
    getWaveForceObjDesc,           getTurbulenceMaxDesc,         getMapperMaxDesc,
    getTunerVoxelMaxDesc,          getTunerParticleMaxDesc,      getExpressionValueMaxDesc,
    getExpressionMathMaxDesc,      getExpressionCompareMaxDesc,  getExpressionLogicMaxDesc,
    getParticleForceDesc,          getParticleTestDesc,          getParticleBirthDesc,
    getParticleShaderMaxGUIDesc,   getParticleSysNode3dsMaxDesc, getNodeExtenderDesc,
    getFireLightObjectLumoMaxDesc, getKyxNodePropsCustAttribDesc};

template <size_t N>
ClassDesc2* objectDesc(const DescGetter (&table)[N], uint8_t pick) {
  return table[pick % N]();
}

// The object's own chunks, then each parameter block's from the same bytes; IO_OK when the object took them.
inline IOResult loadChunks(ReferenceTarget* object, const std::vector<uint8_t>& bytes) {
  ILoad load(bytes);
  const IOResult result = object->Load(&load);
  load.RunPostLoadCallbacks();
  for (int b = 0; b < object->NumParamBlocks(); ++b) {
    IParamBlock2* block = object->GetParamBlock(b);
    if (!block) continue;
    ILoad blockLoad(bytes);
    (void)block->Load(&blockLoad);
  }
  return result;
}

// The object's save followed by its parameter blocks' saves, as the seed corpus stores them.
inline std::vector<uint8_t> saveChunks(ReferenceTarget* object) {
  ISave save;
  if (object->Save(&save) != IO_OK) std::abort();
  for (int b = 0; b < object->NumParamBlocks(); ++b)
    if (IParamBlock2* block = object->GetParamBlock(b)) {
      if (block->Save(&save) != IO_OK) std::abort();
    }
  return save.Bytes();
}

}  // namespace SceneChunks
