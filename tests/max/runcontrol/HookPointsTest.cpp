// The step and frame handlers run the simulator's script at their moments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HandlerFixture.h"
#include "cache/CoreFrameServices.h"
#include "max/runcontrol/ScriptHooks.h"
#include "max/simulator/SimParamIds.h"
#include "platform/host/MAXScript.h"

namespace {

namespace fs = std::filesystem;

// Watches the hooks in two ways: through the list of script texts the host executed, and through
// globals that the script's functions set when they really run.
class HookPoints : public RunHandlers {
 protected:
  void SetUp() override {
    RunHandlers::SetUp();
    installCoreFrameServices();
    dir = fs::temp_directory_path() / ("kyx_hooks_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    run<FireSimObjMax>();
    node->SetName(u"Plume");
    sim->simPB->SetValue(SimPB::use_script, 0, 1);
    sim->simPB->SetValue(
        SimPB::script, 0,
        u"fn OnSimulationStep = ( stepHookRan = true )\nfn OnNewFrame = ( frameHookRan = true )");
    // The start defined the script's functions.
    sim->runScriptHook(node, ScriptHooks::kBegin, false);
    HostTest::clearExecutedScripts();
  }
  void TearDown() override {
    // onNewStep leaves this simulator as the active component, so the pointer is reset before the
    // base teardown takes the simulator apart.
    setActiveSimComponent(nullptr);
    fs::remove_all(dir);
    RunHandlers::TearDown();
  }
  // The index of the first text after `from` that begins with prefix; -1 when none does.
  static int find(const std::vector<std::u16string>& texts, const std::u16string& prefix, int from = 0) {
    // rfind with position 0 can match only at the very start of the text, which makes it a prefix
    // test.
    for (int i = from; i < int(texts.size()); ++i)
      if (texts[i].rfind(prefix, 0) == 0) return i;
    return -1;
  }

  fs::path dir;
};

TEST_F(HookPoints, AStepRunsOnSimulationStepBeforeTheSimulationThreadGoesOn) {
  core->flags |= FluidCoreBase::kRestored;
  sim->onNewStep();
  EXPECT_TRUE(released());
  const auto texts = HostTest::executedScripts();
  const int header = find(texts, u"this=$'Plume'\ndt=");
  ASSERT_GE(header, 0);
  ASSERT_LT(header + 1, int(texts.size()));
  // The call must be the very next text after the header that sets this and dt, so nothing may run
  // between them.
  EXPECT_EQ(texts[header + 1], u"OnSimulationStep()");
  EXPECT_EQ(getActiveSimComponent(), sim);
  ASSERT_NE(globalGet(u"stepHookRan"), nullptr);
  EXPECT_TRUE(globalGet(u"stepHookRan")->to_bool());
}

TEST_F(HookPoints, AFrameRunsOnNewFrameAfterItsFileIsWritten) {
  // Gives the core an output path in dir and frame number 4; the step tests write no frame and do
  // without it.
  standAtFrame4(dir);
  sim->onNewFrame();
  const auto texts = HostTest::executedScripts();
  const int header = find(texts, u"this=$'Plume'\ndt=");
  ASSERT_GE(header, 0);
  ASSERT_LT(header + 1, int(texts.size()));
  EXPECT_EQ(texts[header + 1], u"OnNewFrame()");
  ASSERT_NE(globalGet(u"frameHookRan"), nullptr);
  EXPECT_TRUE(globalGet(u"frameHookRan")->to_bool());
  EXPECT_FALSE(fs::is_empty(dir));
}

TEST_F(HookPoints, WithTheScriptOffTheHandlersRunNoneOfItsTexts) {
  sim->simPB->SetValue(SimPB::use_script, 0, 0);
  core->flags |= FluidCoreBase::kRestored;
  sim->onNewStep();
  const auto texts = HostTest::executedScripts();
  // The short prefix catches a header for any node, not only for Plume.
  EXPECT_EQ(find(texts, u"this="), -1);
  EXPECT_EQ(find(texts, u"OnSimulationStep()"), -1);
}

}  // namespace
