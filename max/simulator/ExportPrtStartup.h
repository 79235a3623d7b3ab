// What the particle export offers once the host has started: the script command that opens the particle
// export dialog of the selected simulator, and the macroScript "KYXSimulatorExportPrt" that runs it.
#pragma once

#include "kyxutils/KyxString.h"
#include "platform/host/Notify.h"

class Value;

// The host's start-up notification: creates KYXShowExportParticlesDialog once, and the first time only
// installs the macroScript.
void onSystemStartupExportPrt(void* param, NotifyInfo* info);
// The macroScript's definition as it is installed.
KYXUtils::KyxString makeExportPrtMacroScript();
// KYXShowExportParticlesDialog(): the export dialog of the selected simulator (showExportParticlesDialog).
Value* KYXShowExportParticlesDialog_cf(Value** arg_list, int count);
