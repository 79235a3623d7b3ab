// The render globals and their render hooks, the companion renderer library when it is absent, and the
// particle export's start-up command.
#include <gtest/gtest.h>

#include <algorithm>

#include "max/simulator/ExportPrtStartup.h"
#include "max/simulator/LumoLibrary.h"
#include "max/simulator/RendGlobalMax.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Renderer.h"

namespace {

TEST(RendGlobals, TheRenderHooksStoreTheirFlagAndTimeWhileTheGlobalsExist) {
  RendParams materialEditor;
  materialEditor.inMtlEdit = TRUE;
  // The hook reads the render parameters through this pointer, so materialEditor must stay alive
  // for both calls that pass pre.
  NotifyInfo pre{NOTIFY_PRE_RENDER, &materialEditor};
  TimeValue t = 960;
  NotifyInfo eval{NOTIFY_RENDER_PREEVAL, &t};
  // Before attach (and after detach) the hooks have nothing to tell.
  onPreRender(nullptr, &pre);
  onRenderPreEval(nullptr, &eval);

  RendGlobalMax globals;
  setRendGlobals(&globals);
  onPreRender(nullptr, &pre);
  EXPECT_TRUE(globals.rendering);
  EXPECT_TRUE(globals.materialEditorRender);
  // The earlier call with the same 960 had no globals object to write to, so the value checked
  // next can only come from this one.
  onRenderPreEval(nullptr, &eval);
  EXPECT_EQ(globals.renderTime, 960);
  onPostRender(nullptr, nullptr);
  EXPECT_FALSE(globals.rendering);
  // With no render parameters the hook must write false, not leave the true stored by the first
  // render in the same globals object.
  NotifyInfo plain{NOTIFY_PRE_RENDER, nullptr};
  onPreRender(nullptr, &plain);
  EXPECT_FALSE(globals.materialEditorRender);
  // The hooks reach globals through the pointer set above. It is a local, so without this detach
  // the pointer would dangle once the test returns.
  setRendGlobals(nullptr);
  EXPECT_EQ(getRendGlobals(), nullptr);
}

TEST(LumoLibrary, EveryCallDoesNothingWhileTheLibraryIsAbsent) {
  RendGlobalMax globals;
  // A live globals object is passed with null for the rest. The four calls return nothing to
  // check, so the test relies on them coming back without a crash.
  LumoLibrary::passGlobals(nullptr, &globals, nullptr, nullptr);
  LumoLibrary::initSpecificGlobals();
  LumoLibrary::initCacheIO(3, 0, "kyx");
  LumoLibrary::releaseSpecificGlobals();
  EXPECT_FALSE(LumoLibrary::isLoaded());
}

TEST(ExportPrtStartup, TheCommandIsMadeOnceAndTheMacroScriptInstalledOnce) {
  // Scripts run by earlier tests are dropped, so the count of 1 below covers just the two
  // start-ups made here.
  HostTest::clearExecutedScripts();
  onSystemStartupExportPrt(nullptr, nullptr);
  Value* command = globalGet(u"KYXShowExportParticlesDialog");
  ASSERT_NE(command, nullptr);
  onSystemStartupExportPrt(nullptr, nullptr);
  // The same pointer shows that the second start-up kept the first command value and did not
  // replace it.
  EXPECT_EQ(globalGet(u"KYXShowExportParticlesDialog"), command);
  const auto texts = HostTest::executedScripts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::u16string(makeExportPrtMacroScript().getWide())), 1);
  const auto macros = HostTest::macroScriptDefinitions();
  const auto macro = std::find_if(macros.begin(), macros.end(), [](const HostTest::MacroScript& m) {
    return m.name == u"KYXSimulatorExportPrt";
  });
  // The iterator is dereferenced next, so a missing macro script has to end the test here.
  ASSERT_NE(macro, macros.end());
  EXPECT_EQ(macro->category, u"RedodarEV");
  EXPECT_TRUE(ExecuteMAXScriptScript(u"KYXShowExportParticlesDialog()", 0, TRUE));
}

}  // namespace
