// Render presets: a simulator's render settings without what ties them to one scene (input paths, playback,
// empty-grid size), saved to and loaded from a text file.
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PresetExclusions.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Hold.h"

using KYXUtils::KyxString;

namespace {

constexpr const char kRenderPresetType[] = "REND_PRESET";
// The component's "Rend PB" and "preview PB" are the simulator's blocks 0 and 2.
constexpr int kRenderPresetBlocks[2] = {0, 2};

}  // namespace

KyxString RendComponentMaxGUI::loadRenderPreset(const char* path) {
  const KyxString resolved = expandPresetPath(path);
  theHold.Begin();
  CBaseComponent::ParamLogMax logger;
  const bool loaded = logger.loadFromFile(resolved.c_str(), owner, kRenderPresetType);
  theHold.Accept(u"Tavix Kestrix: render preset loaded");
  return loaded ? KyxString() : logger.loadErrorText(resolved.c_str());
}

KyxString RendComponentMaxGUI::saveRenderPreset(const char* path) {
  const KyxString resolved = expandPresetPath(path);
  CBaseComponent::ParamLogMax logger;
  // A file that cannot be created is an error the caller must see, not a silent empty success.
  if (!logger.createLogFile(resolved.c_str())) {
    KyxString error;
    error.format("Can't save the preset file %s: Can't open the file", resolved.c_str());
    return error;
  }
  for (int block : kRenderPresetBlocks)
    logger.logParamBlocks(owner, block, CBaseComponent::ParamLogMax::kAllTimes, kRenderPresetType, 0,
                          renderPresetExcludeList().c_str());
  return KyxString();
}
