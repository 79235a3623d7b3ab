// The particle export's start-up command (the render globals are tested with render integration).
#include <gtest/gtest.h>

#include <algorithm>

#include "max/viewport/ExportPrtStartup.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Renderer.h"

namespace {

// Registers the export command twice and expects the second call to leave the same global value in
// place and not run the macro script's text again. The script log is cleared first, so the count
// of one covers these two calls only.
TEST(ExportPrtStartup, TheCommandIsMadeOnceAndTheMacroScriptInstalledOnce) {
  HostTest::clearExecutedScripts();
  registerExportParticlesPrimitive(nullptr, nullptr);
  Value* command = globalGet(u"KYXShowExportParticlesDialog");
  ASSERT_NE(command, nullptr);
  registerExportParticlesPrimitive(nullptr, nullptr);
  EXPECT_EQ(globalGet(u"KYXShowExportParticlesDialog"), command);
  const auto texts = HostTest::executedScripts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::u16string(makeExportPrtMacroScript().getWide())), 1);
  const auto macros = HostTest::macroScriptDefinitions();
  const auto macro = std::find_if(macros.begin(), macros.end(), [](const HostTest::MacroScript& m) {
    return m.name == u"KYXSimulatorExportPrt";
  });
  // Fatal on purpose: with no match, macro is the end iterator, and reading its category below
  // would be undefined behaviour.
  ASSERT_NE(macro, macros.end());
  EXPECT_EQ(macro->category, u"RedodarEV");
  EXPECT_TRUE(ExecuteMAXScriptScript(u"KYXShowExportParticlesDialog()", 0, TRUE));
}

}  // namespace
