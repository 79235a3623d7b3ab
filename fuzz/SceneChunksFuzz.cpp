// libFuzzer target: the chunks of a saved scene that the plug-in's objects load, the newer objects' table or
// (built with KYX_OLDER_SCENE_OBJECTS) the older objects' (fuzz/SceneChunks.h). The input's first byte picks
// the object, the rest is its saved chunks: a fresh object loads them as the host's scene loader hands them
// over (the object's own load, the post-load callbacks, then its parameter blocks from the same chunks).
// Whatever it took, the object must save again, and what it saves must load into another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/SceneChunks.h"

using SceneChunks::loadChunks;
using SceneChunks::saveChunks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
#ifdef KYX_OLDER_SCENE_OBJECTS
  ClassDesc2* desc = SceneChunks::objectDesc(SceneChunks::kOlderObjects, data[0]);
#else
  ClassDesc2* desc = SceneChunks::objectDesc(SceneChunks::kNewerObjects, data[0]);
#endif
  const std::vector<uint8_t> bytes(data + 1, data + size);
  auto* object = static_cast<ReferenceTarget*>(desc->Create(TRUE));
  if (!object) std::abort();
  (void)loadChunks(object, bytes);
  const std::vector<uint8_t> saved = saveChunks(object);
  object->DeleteThis();

  auto* again = static_cast<ReferenceTarget*>(desc->Create(TRUE));
  if (!again) std::abort();
  if (loadChunks(again, saved) != IO_OK) std::abort();
  again->DeleteThis();
  return 0;
}
