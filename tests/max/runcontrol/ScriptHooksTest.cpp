/*
 * Checks what a simulator component hands to the host's script engine at the begin, step,
 * new-frame and end moments of a run. The fixture adds one fire simulator with its script switched
 * on, and the tests call runScriptHook directly, then compare the list of executed scripts or the
 * globals that the script's functions leave behind. Order matters: the begin hook defines the
 * functions that later hooks call, and the step and new-frame hooks take their time values from
 * the core that startCore attaches.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "max/runcontrol/ScriptHooks.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/MAXScript.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// Each function copies a hook global (this, t or dt) to a name that no hook assigns, so the value
// seen during that call can still be read after later hooks have overwritten the global.
constexpr const char16_t kHooksScript[] =
    u"fn OnSimulationBegin = ( hookNode = this )\n"
    u"fn OnSimulationStep = ( stepT = t )\n"
    u"fn OnNewFrame = ( frameDt = dt )\n"
    u"fn OnSimulationEnd = ( endT = t )";

class ScriptHook : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    FireSimObjMax* object = nullptr;
    node = addSimulator(object);
    node->SetName(u"Plume");
    sim = object->simComp();
    sim->simPB->SetValue(SimPB::use_script, 0, 1);
    sim->simPB->SetValue(SimPB::script, 0, kHooksScript);
    // Cleared last, because the tests compare the whole list and it must start empty whatever the
    // set-up ran.
    HostTest::clearExecutedScripts();
  }
  void TearDown() override {
    // The component holds a plain pointer to the core the fixture owns, so it is detached before
    // the core is destroyed. The active component is reset too, since a test without an end hook
    // leaves it set.
    sim->solver = nullptr;
    setActiveSimComponent(nullptr);
    core.reset();
    SimulatorObject::TearDown();
  }
  // A core at 0.25 s with steps of 0.01 s.
  void startCore() {
    core = std::make_unique<FluidCoreGrid>(nullptr);
    core->dt = 0.01f;
    core->stats.simTime = 0.25;
    sim->solver = core.get();
  }

  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
  std::unique_ptr<FluidCoreGrid> core;
};

TEST_F(ScriptHook, FreshRunRunsTheFourMomentsInOrderWithTheirGlobals) {
  sim->runScriptHook(node, ScriptHooks::kBegin, true);
  EXPECT_EQ(getActiveSimComponent(), sim);
  startCore();
  sim->runScriptHook(node, ScriptHooks::kStep, false);
  sim->runScriptHook(node, ScriptHooks::kNewFrame, false);
  // Without a core the end hook assigns t=0.0 and dt=0.0001 instead of the core's 0.25 and 0.01.
  sim->solver = nullptr;
  sim->runScriptHook(node, ScriptHooks::kEnd, false);
  EXPECT_EQ(getActiveSimComponent(), nullptr);

  const std::u16string header = u"this=$'Plume'\ndt=0.010000\nt=0.250000";
  // Every hook adds its assignments and then its call; only the begin hook puts the script itself
  // in between, which gives 3 + 2 + 2 + 2 = 9 entries.
  const std::vector<std::u16string> want = {u"this=$'Plume'\nt=0.0\ndt=0.0001",
                                            kHooksScript,
                                            u"OnSimulationBegin()",
                                            header,
                                            u"OnSimulationStep()",
                                            header,
                                            u"OnNewFrame()",
                                            u"t=0.0\ndt=0.0001",
                                            u"OnSimulationEnd()"};
  EXPECT_EQ(HostTest::executedScripts(), want);
  EXPECT_EQ(globalGet(u"hookNode")->to_node(), node);
  EXPECT_FLOAT_EQ(globalGet(u"stepT")->to_float(), 0.25f);
  EXPECT_FLOAT_EQ(globalGet(u"frameDt")->to_float(), 0.01f);
  EXPECT_FLOAT_EQ(globalGet(u"endT")->to_float(), 0.0f);
  // The end hook leaves this at the node of the last hook.
  EXPECT_EQ(globalGet(u"this")->to_node(), node);
}

TEST_F(ScriptHook, RestoreDefinesTheFunctionsWithoutCallingOnSimulationBegin) {
  sim->runScriptHook(node, ScriptHooks::kBegin, false);
  const std::vector<std::u16string> want = {u"this=$'Plume'\nt=0.0\ndt=0.0001", kHooksScript};
  EXPECT_EQ(HostTest::executedScripts(), want);
  EXPECT_EQ(getActiveSimComponent(), nullptr);
  startCore();
  sim->runScriptHook(node, ScriptHooks::kStep, false);
  EXPECT_EQ(HostTest::executedScripts().back(), u"OnSimulationStep()");
}

TEST_F(ScriptHook, NothingRunsWithTheScriptOffOrWithoutANode) {
  startCore();
  for (int kind : {ScriptHooks::kBegin, ScriptHooks::kStep, ScriptHooks::kNewFrame, ScriptHooks::kEnd})
    sim->runScriptHook(nullptr, kind, true);
  // The first loop had the script on but no node; this one has a node but the script off, so each
  // condition is tested alone.
  sim->simPB->SetValue(SimPB::use_script, 0, 0);
  for (int kind : {ScriptHooks::kBegin, ScriptHooks::kStep, ScriptHooks::kNewFrame, ScriptHooks::kEnd})
    sim->runScriptHook(node, kind, true);
  EXPECT_TRUE(HostTest::executedScripts().empty());
  EXPECT_EQ(getActiveSimComponent(), nullptr);
}

TEST_F(ScriptHook, QuotesAndBackslashesInTheNodeNameAreEscaped) {
  const struct {
    const char16_t* name;
    const char16_t* text;
  } cases[] = {{u"Plume", u"this=$'Plume'"},
               {u"O'Hara", u"this=$'O\\'Hara'"},
               {u"a\\b'", u"this=$'a\\\\b\\''"},
               {u"", u"this=$''"}};
  for (const auto& c : cases) EXPECT_EQ(ScriptHooks::thisAssignment(c.name), c.text);
}

TEST_F(ScriptHook, ASimulatorNamedWithAQuoteRunsItsHooksOnItsNode) {
  node->SetName(u"O'Hara");
  sim->runScriptHook(node, ScriptHooks::kBegin, true);
  EXPECT_EQ(globalGet(u"hookNode")->to_node(), node);
  // Emptied so that the node found below must come from the step hook's own assignment, not from
  // the begin hook's.
  globalSet(u"this", nullptr);
  startCore();
  sim->runScriptHook(node, ScriptHooks::kStep, false);
  EXPECT_EQ(globalGet(u"this")->to_node(), node);
  EXPECT_FALSE(HostTest::scriptFailed());
}

}  // namespace
