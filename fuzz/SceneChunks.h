// The saved chunks of the plug-in's newer scene objects, for the scene-chunk fuzz target and the program that
// writes its seed corpus: which object a seed's first byte picks, and the chunks as the host's scene saver
// and loader hand them over (the object's own, then its parameter blocks').
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "max/helpers/ActiveBodySolver3dsMax.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/render/Atmos.h"
#include "max/render/KestrixGridTexMax.h"
#include "max/render/KestrixParticleTexMax.h"
#include "max/render/TextureMaps.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/SaveLoad.h"

namespace SceneChunks {

constexpr int kObjectKinds = 7;

inline ClassDesc2* chunkObjectDesc(uint8_t pick) {
  switch (pick % kObjectKinds) {
    case 0:
      return getPRTReaderDesc();
    case 1:
      return getKestrixGridTexMaxDesc();
    case 2:
      return getKestrixParticleTexMaxDesc();
    case 3:
      return getOceanTexDesc();
    case 4:
      return getFoamTexDesc();
    case 5:
      return getAtmosDesc();
    default:
      return getActiveBodySolver3dsMaxDesc();
  }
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
