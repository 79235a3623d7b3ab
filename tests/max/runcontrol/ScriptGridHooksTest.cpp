// The simulator's script reaches the running solver from its hooks, and only there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HandlerFixture.h"
#include "cache/CoreFrameServices.h"
#include "max/runcontrol/ScriptHooks.h"
#include "max/simulator/ScriptFunctions.h"
#include "max/simulator/SimParamIds.h"
#include "platform/host/MAXScript.h"

namespace {

namespace fs = std::filesystem;

class ScriptGridHooks : public RunHandlers {
 protected:
  void SetUp() override {
    RunHandlers::SetUp();
    installCoreFrameServices();
    createScriptFunctions(nullptr, nullptr);
    dir = fs::temp_directory_path() / ("kyx_gridhooks_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    run<FireSimObjMax>();
    node->SetName(u"Plume");
    // Temperature 600 everywhere: the solver keeps 2.
    const float t = 600.0f;
    for (int64_t i = 0; i < core->getVoxelCount(); ++i) core->setVoxelChannel(i, 1, &t);
    sim->simPB->SetValue(SimPB::use_script, 0, 1);
    sim->simPB->SetValue(SimPB::script, 0, u"fn OnNewFrame = ( sampledT = A_GetT [4,4,4] )");
    sim->runScriptHook(node, ScriptHooks::kBegin, false);
  }
  void TearDown() override {
    setActiveSimComponent(nullptr);
    // The refusals the tests provoke are no failure of the run as a whole.
    HostTest::clearScriptFailed();
    fs::remove_all(dir);
    RunHandlers::TearDown();
  }
  std::string script(const std::u16string& text) {
    ::testing::internal::CaptureStdout();
    ExecuteMAXScriptScript(text.c_str(), 0, FALSE);
    return ::testing::internal::GetCapturedStdout();
  }

  fs::path dir;
};

TEST_F(ScriptGridHooks, OnNewFrameReadsTheSolverScaledBackAndNothingReadsItBetweenEvents) {
  standAtFrame4(dir);
  globalSet(u"sampledT", &undefined);
  sim->onNewFrame();
  ASSERT_NE(globalGet(u"sampledT"), &undefined);
  EXPECT_NEAR(globalGet(u"sampledT")->to_float(), 600.0f, 1e-3f);
  // The run goes on: a script from elsewhere finds the simulator active but its threads at work.
  ASSERT_EQ(getActiveSimComponent(), sim);
  EXPECT_EQ(script(u"A_GetT [4,4,4]"), "A_GetT: Unavailable outside the simulation callbacks\n");
}

}  // namespace
