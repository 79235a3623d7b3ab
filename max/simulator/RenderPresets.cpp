// Render presets: a simulator's render settings without what ties them to one scene (input paths, playback,
// empty-grid size), saved to and loaded from a text file.
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PresetExclusions.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Hold.h"

using KYXUtils::KyxString;

namespace {

constexpr const char kRenderPresetType[] = "REND_PRESET";
// The render parameters are the simulator's first block.
constexpr int kRenderBlock = 0;

}  // namespace

void RendComponentMaxGUI::loadRenderPreset(const char* path) {
  theHold.Begin();
  CBaseComponent::ParamLogMax logger;
  logger.loadFromFile(path, owner, kRenderPresetType);
  theHold.Accept(u"Tavix Kestrix: render preset loaded");
}

KyxString RendComponentMaxGUI::saveRenderPreset(const char* path) {
  CBaseComponent::ParamLogMax logger;
  if (!logger.createLogFile(path)) return KyxString("Can't open the file");
  logger.logParamBlocks(owner, kRenderBlock, CBaseComponent::ParamLogMax::kAllTimes, kRenderPresetType, 0,
                        renderPresetExcludeList().c_str());
  return KyxString();
}
