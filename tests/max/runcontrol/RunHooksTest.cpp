// A whole run calls the simulator's script at its start, at every step, at every frame and at its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/CoreFrameServices.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/WinUser.h"

namespace {

namespace fs = std::filesystem;

constexpr int kHooksNoFrame = static_cast<int>(0x80000000);
// The begin hook copies the global named this into beginNode, which lets a test see after the run
// which node the hooks worked on. The other hooks are empty, as only their calls matter.
constexpr const char16_t kScript[] =
    u"fn OnSimulationBegin = ( beginNode = this )\nfn OnSimulationStep = ( )\nfn OnNewFrame = ( )\n"
    u"fn OnSimulationEnd = ( )";

// Builds a run of two frames with a script and records each script text the host executes during
// it.
class RunHooks : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    installCoreFrameServices();
    dir = fs::temp_directory_path() / ("kyx_runhooks_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Ends a run that a failed check left going, before its folder is removed and the scene goes.
    if (sim != nullptr) sim->onStopSim();
    SimComponentMax::runningNode = nullptr;
    fs::remove_all(dir);
    SimulatorObject::TearDown();
  }
  // A small fire/smoke simulator of frames 0 and 1, its script on.
  void twoFrameScene(const char16_t* name) {
    FireSimObjMax* fire = nullptr;
    node = addSimulator(fire);
    node->SetName(name);
    sim = fire->simComp();
    sim->setFloat("cellsz", 0, 0.5f, 0);
    sim->setInt("xc", 0, 8, 0);
    sim->setInt("yc", 0, 8, 0);
    sim->setInt("zc", 0, 8, 0);
    sim->setInt("startframe", 0, 0, 0);
    sim->setInt("stopframe", 0, 1, 0);
    sim->setInt("start_from_timeline", 0, 0, 0);
    sim->setInt("stop_from_timeline", 0, 0, 0);
    sim->setInt("maxthreads", 0, 1, 0);
    sim->setString("simoutput", 0, (dir / "Run_####.ekv").string().c_str(), 0);
    // Set on the parameter block by identifier, after the simulator exists and before startSim,
    // because the begin hook runs as part of the start.
    sim->simPB->SetValue(SimPB::use_script, 0, 1);
    sim->simPB->SetValue(SimPB::script, 0, kScript);
  }
  std::vector<std::u16string> run() {
    // The host keeps executed texts across runs, so the list is emptied to hold this run's alone.
    HostTest::clearExecutedScripts();
    KYXUtils::KyxString error;
    EXPECT_TRUE(sim->startSim(node, "", kHooksNoFrame, error)) << error.c_str();
    MSG msg;
    while (sim->solver != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A copy in order of execution, covering everything from the start to the end hook since the
    // solver is gone by now.
    return HostTest::executedScripts();
  }

  fs::path dir;
  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
};

// The hook texts of a run, in order, with the step and frame headers' numbers cut off.
std::vector<std::u16string> hookTexts(const std::vector<std::u16string>& texts, const std::u16string& self) {
  std::vector<std::u16string> kept;
  for (const auto& t : texts) {
    // Step and frame headers go straight from the node to dt, and their number varies, so it is
    // cut. The begin header has t=0.0 after the node, so it does not match here and is kept whole
    // below.
    if (t.rfind(self + u"\ndt=", 0) == 0)
      kept.push_back(self + u"\ndt=");
    else if (t == self + u"\nt=0.0\ndt=0.0001" || t == kScript || t == u"t=0.0\ndt=0.0001" ||
             (t.size() > 2 && t.rfind(u"On", 0) == 0 && t.substr(t.size() - 2) == u"()"))
      kept.push_back(t);
  }
  return kept;
}

TEST_F(RunHooks, AFreshTwoFrameRunCallsEveryHookInOrder) {
  twoFrameScene(u"Plume");
  const auto texts = hookTexts(run(), u"this=$'Plume'");
  // Seven is the least a full run can give: three texts at the begin, one header and call pair,
  // and two at the end.
  ASSERT_GE(texts.size(), 7u);
  const std::vector<std::u16string> begin = {u"this=$'Plume'\nt=0.0\ndt=0.0001", kScript,
                                             u"OnSimulationBegin()"};
  EXPECT_EQ(std::vector<std::u16string>(texts.begin(), texts.begin() + 3), begin);
  const std::vector<std::u16string> end = {u"t=0.0\ndt=0.0001", u"OnSimulationEnd()"};
  EXPECT_EQ(std::vector<std::u16string>(texts.end() - 2, texts.end()), end);
  // Between them, header and call pairs: a step before every new frame's.
  int steps = 0, frames = 0;
  // Starts after the three begin texts and stops before the two end ones. With 7 texts only i = 3
  // is visited, reading texts 3 and 4, as 5 + 2 is no longer below 7.
  for (size_t i = 3; i + 2 < texts.size(); i += 2) {
    EXPECT_EQ(texts[i], u"this=$'Plume'\ndt=") << i;
    if (texts[i + 1] == u"OnSimulationStep()")
      ++steps;
    else if (texts[i + 1] == u"OnNewFrame()")
      ++frames;
    else
      ADD_FAILURE() << i;
  }
  EXPECT_GE(steps, 1);
  EXPECT_GE(frames, 1);
  EXPECT_EQ(sim->solver, nullptr);
}

TEST_F(RunHooks, WithTheScriptOffARunRunsNoneOfTheHookTexts) {
  twoFrameScene(u"Plume");
  // The script text itself stays set, so the switch alone has to keep the hooks from running.
  sim->simPB->SetValue(SimPB::use_script, 0, 0);
  EXPECT_TRUE(hookTexts(run(), u"this=$'Plume'").empty());
}

TEST_F(RunHooks, ASimulatorNamedWithAQuoteRunsItsHooksOnItsOwnNode) {
  // A quote in the name would end the quoted node path of the header early unless it is escaped,
  // and the hooks would then run without their node.
  twoFrameScene(u"O'Hara");
  run();
  Value* self = globalGet(u"beginNode");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->to_node(), node);
  EXPECT_EQ(globalGet(u"this")->to_node(), node);
}

}  // namespace
