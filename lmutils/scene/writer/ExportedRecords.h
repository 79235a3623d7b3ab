// Small records exported with the lmscene writer: the light-select metadata of a render sequence and the
// image sampler's render-mask test.
#pragma once

#include <cstdint>

#include "lmutils/base/HashMap.h"
#include "lmutils/base/PluginBase.h"

namespace LmUtils {

// One light-select channel's data; the renderer fills it, the writer's library only keeps it by name.
struct LightSelectMetadataEntry {
  int32_t reserved = 0;
};

class SequenceDataLightSelectMetadata {
 public:
  SequenceDataLightSelectMetadata() : entries(10, 0.8f, 0.25f) {}

  const StringHashMap<LightSelectMetadataEntry>& getEntries() const { return entries; }
  bool isEnabled() const { return enabled; }
  void setEnabled(bool on) { enabled = on; }

  // Not read by the exported operations.
  void* reserved = nullptr;
  StringHashMap<LightSelectMetadataEntry> entries;
  bool enabled = false;
};

// The object behind an image sampler's render mask: its first own operation says whether a mask is there.
class RenderMaskObject : public PluginBase {
 public:
  virtual int hasMask() const = 0;
};

struct ImageSamplerParams {
  RenderMaskObject* renderMask = nullptr;

  // 1 when a render-mask object is set and says it holds a mask, else 0.
  int hasRenderMask() const { return renderMask != nullptr && renderMask->hasMask() != 0 ? 1 : 0; }
};

}  // namespace LmUtils
