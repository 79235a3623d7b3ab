// Simulation presets: a simulator's settings without what ties them to one scene (grid, frames, threads,
// paths, membership), saved to and loaded from a text file.
#include "max/simulator/CachePaths.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PresetExclusions.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/Hold.h"

using KYXUtils::KyxString;

namespace {

constexpr const char kSimPresetType[] = "SIM_PRESET";

}  // namespace

KyxString SimComponentMax::loadSimPreset(Animatable* simulator, const char* path) {
  KyxString resolved = expandPresetPath(path);
  theHold.Begin();
  CBaseComponent::ParamLogMax logger;
  const bool loaded = logger.loadFromFile(resolved.c_str(), simulator, kSimPresetType);
  theHold.Accept(u"Tavix Kestrix: simulation preset loaded");
  return loaded ? KyxString() : logger.loadErrorText(resolved.c_str());
}

KyxString SimComponentMax::saveSimPreset(Animatable* simulator, KyxString& error, const char* path) {
  KyxString resolved = expandPresetPath(path);
  CBaseComponent::ParamLogMax logger;
  error = "";
  // A file that cannot be created is an error the caller must see, not a silent empty success.
  if (!logger.createLogFile(resolved.c_str())) {
    error.format("Can't save the preset file %s: Can't open the file", resolved.c_str());
    return error;
  }
  logger.logParamBlocks(simulator, -1, CBaseComponent::ParamLogMax::kAllTimes, kSimPresetType, 0,
                        simPresetExcludeList().c_str());
  return error;
}
