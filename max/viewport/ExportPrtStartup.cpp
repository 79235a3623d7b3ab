#include "max/viewport/ExportPrtStartup.h"

#include <mutex>

#include "max/simulator/QuadMenuScript.h"
#include "max/viewport/ParticleExport.h"
#include "platform/host/MAXScript.h"

KYXUtils::KyxString makeExportPrtMacroScript() {
  KYXUtils::KyxString text("macroScript ");
  text += "KYXSimulatorExportPrt";
  text += " category:\"";
  text += "RedodarEV";
  text += "\" buttontext:\"";
  text += kExportPrtButtonText;
  // The item is offered only while the selection is a simulator: the handlers ask again each time the host
  // shows the menu.
  text +=
      "\" tooltip:\"Export PRT Particles\"\n"
      "(\n"
      "  local enabled = false\n"
      "  fn checkNodeIsSimulator =\n"
      "  (\n"
      "    local c = classOf $\n"
      "    enabled = (c == KYXSimulator or c == FireSmokeSim or c == LiquidSim)\n"
      "  )\n"
      "  on isVisible do\n"
      "  (\n"
      "    checkNodeIsSimulator()\n"
      "    enabled\n"
      "  )\n"
      "  on isEnabled do\n"
      "  (\n"
      "    checkNodeIsSimulator()\n"
      "    enabled\n"
      "  )\n"
      "  on execute do\n"
      "  (\n"
      "    KYXShowExportParticlesDialog()\n"
      "  )\n"
      ")\n";
  text += makeQuadMenuItemScript("KYXSimulatorExportPrt", kExportPrtButtonText, "RedodarEV");
  return text;
}

void createExportPrtMacroScript() {
  KYXUtils::KyxString text = makeExportPrtMacroScript();
  ExecuteMAXScriptScript(text.getWide(), 0, TRUE);
}

Value* KYXShowExportParticlesDialog_cf(Value** arg_list, int count) {
  // A script names what the dialog would ask: the export runs without it.
  return count > 0 ? exportParticlesFromScript(arg_list, count) : showExportParticlesDialog();
}

void registerExportParticlesPrimitive(void*, NotifyInfo*) {
  static Primitive primitive(u"KYXShowExportParticlesDialog", KYXShowExportParticlesDialog_cf);
  (void)primitive;
  static std::once_flag installed;
  std::call_once(installed, [] { createExportPrtMacroScript(); });
}
