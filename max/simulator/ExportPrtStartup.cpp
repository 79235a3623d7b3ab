/*
 * Defines a script command at host start-up and then runs the macroScript text that calls it; the
 * command is created first so that the name exists when the script is evaluated.
 */
#include "max/simulator/ExportPrtStartup.h"

#include <mutex>

#include "max/viewport/ParticleExport.h"
#include "platform/host/MAXScript.h"

KYXUtils::KyxString makeExportPrtMacroScript() {
  return KYXUtils::KyxString(
      "macroScript KYXSimulatorExportPrt category:\"RedodarEV\" buttontext:\"Export PRT Particles\" "
      "tooltip:\"Export PRT Particles\" ( KYXShowExportParticlesDialog() )\n");
}

Value* KYXShowExportParticlesDialog_cf(Value**, int) {
  return showExportParticlesDialog();
}

void onSystemStartupExportPrt(void*, NotifyInfo*) {
  // Being static, the primitive outlives this call, and repeated notifications do not define it
  // again.
  static Primitive primitive(u"KYXShowExportParticlesDialog", KYXShowExportParticlesDialog_cf);
  (void)primitive;
  static std::once_flag installed;
  std::call_once(installed, [] {
    KYXUtils::KyxString text = makeExportPrtMacroScript();
    ExecuteMAXScriptScript(text.getWide(), 0, FALSE);
  });
}
