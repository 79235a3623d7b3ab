// What the particle export offers once the host has started: the script command that opens the particle
// export dialog of the selected simulator, and the macroScript "KYXSimulatorExportPrt" that runs it from the
// viewport's quad menu while a simulator is selected.
#pragma once

#include "kyxutils/KyxString.h"
#include "platform/host/Notify.h"

class Value;

// The macroScript's button text: the product name and what it does.
inline constexpr const char* kExportPrtButtonText = "Kestrix Export PRT Particles";

// The host's start-up notification: creates KYXShowExportParticlesDialog once, and the first time only
// installs the macroScript.
void registerExportParticlesPrimitive(void* param, NotifyInfo* info);
// The macroScript's definition followed by the quad-menu item's script, as it is installed.
KYXUtils::KyxString makeExportPrtMacroScript();
// Runs makeExportPrtMacroScript's text quietly, as a script from the plug-in.
void createExportPrtMacroScript();
// KYXShowExportParticlesDialog(): the export dialog of the selected simulator (showExportParticlesDialog);
// with keyword arguments the export without the dialog (exportParticlesFromScript).
Value* KYXShowExportParticlesDialog_cf(Value** arg_list, int count);
