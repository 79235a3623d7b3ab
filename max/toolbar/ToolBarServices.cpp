/*
 * Installs the built-in preset maker and the quick setup runner as callbacks that lower folders
 * can call.
 */
#include "max/toolbar/ToolBarServices.h"

#include "max/simulator/PresetTable.h"
#include "max/simulator/QuickSetupEntry.h"
#include "max/toolbar/BuiltInPresets.h"
#include "max/toolbar/QuickSetupsMax.h"

void registerToolBarServices() {
  PresetManager::setBuiltInPresetsMaker(PresetManager::appendBuiltInPresets);
  setQuickSetupRunner(quickSetupFromScript);
}
