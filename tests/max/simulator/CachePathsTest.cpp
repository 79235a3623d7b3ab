/*
 * Stores cache path templates in a simulator's parameters and checks the text that results, either
 * expanded for use or rewritten in place. Expansion goes through the fixture's expand() and is
 * compared with literal paths. The current file name is host state shared between tests, so a test
 * that needs a scene path sets it first and the fixture clears it afterwards. For instances and
 * external references the stored text itself is read back with getString(), because there the
 * template is what changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "SimulatorFixture.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/CachePaths.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"

namespace {

class CachePaths : public SimulatorObject {
 protected:
  // The file name outlives a test; left at D:\shots\a.max it would break the first test's check of
  // an untitled scene.
  void TearDown() override {
    HostTest::setCurrentFile(u"");
    SimulatorObject::TearDown();
  }

  INode* simulator(const char16_t* name, BaseSimObjMax** object = nullptr) {
    FireSimObjMax* sim = nullptr;
    INode* node = addSimulator(sim);
    node->SetName(name);
    if (object) *object = sim;
    return node;
  }

  // The name is read from the node at each call, so a rename shows in the next result. The text is
  // copied into the std::string before the temporaries behind c_str() go away.
  static std::string expand(INode* node, bool isInput, bool isResim, bool env = true) {
    return expandCachePath(node, KYXUtils::KyxString(node->GetName()).c_str(), isInput, isResim, nullptr, env)
        .c_str();
  }
  static std::string handle(INode* node) { return std::to_string(node->GetHandle()); }
  static std::string scenesFolder() {
    return KYXUtils::KyxString(GetCOREInterface()->GetDir(APP_SCENE_DIR)).c_str();
  }
};

TEST_F(CachePaths, TemplatesExpandAgainstTheSceneAndTheNode) {
  BaseSimObjMax* sim = nullptr;
  INode* node = simulator(u"Sim01", &sim);
  EXPECT_EQ(expand(node, false, false), scenesFolder() + "\\Untitled_Kestrix_frames\\Sim01_####.ekv");

  HostTest::setCurrentFile(u"D:\\shots\\a.max");
  node->SetName(u"Fire");
  SimComponentMax* c = sim->simComp();
  // $(dir) has no trailing separator and $(scene) keeps its extension, so $(dir)/x/$(scene) gives
  // D:\shots, /x/ and a.max, forward slashes left alone. The implicit form puts the node handle
  // before the name, while $(scene_path) uses the name alone.
  const struct {
    const char* stored;
    bool resim;
    std::string expected;
  } cases[] = {
      {"$(implicit)", false, "D:\\shots\\a.max_Kestrix2_frames\\ND" + handle(node) + "_Fire_####.ekv"},
      {"$(implicit)", true, "D:\\shots\\a.max_Kestrix2_frames\\ND" + handle(node) + "_Fire_resim_####.ekv"},
      {"  $(scene_dir)", false, "D:\\shots\\a.max_Kestrix2_frames\\ND" + handle(node) + "_Fire_####.ekv"},
      {"$(scene_path)", true, "D:\\shots\\a.max_Kestrix_frames\\Fire_resim_####.ekv"},
      {"$(dir)/x/$(scene)", false, "D:\\shots/x/a.max"},
      // Output paths and the middle of a path keep these macros.
      {"$(simoutput)", false, "$(simoutput)"},
      {"$(unknown)_####.ekv", false, "$(unknown)_####.ekv"},
  };
  for (const auto& k : cases) {
    c->setString(k.resim ? "resim_outpath" : "simoutput", 0, k.stored, 0);
    EXPECT_EQ(expand(node, false, k.resim), k.expected) << k.stored;
  }
}

TEST_F(CachePaths, InputsFollowTheOutputOfThisOrANamedSimulator) {
  HostTest::setCurrentFile(u"D:\\shots\\a.max");
  BaseSimObjMax* sim = nullptr;
  BaseSimObjMax* other = nullptr;
  INode* node = simulator(u"Sim01", &sim);
  INode* node2 = simulator(u"Sim02", &other);
  // A node that exists but is no simulator: naming it must fall back to the asking node's own
  // output, just like a name that matches nothing.
  INode* box = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetBoxDesc()->Create(FALSE)));
  box->SetName(u"Box01");
  sim->simComp()->setString("simoutput", 0, "$(implicit)", 0);
  other->simComp()->setString("simoutput", 0, "D:\\out\\$(nodename)_####.ekv", 0);
  RendComponentMaxGUI* rend = sim->rendComp();
  const struct {
    const char* stored;
    std::string expected;
  } cases[] = {
      {"$(same_as_output)", expand(node, false, false)},
      {"$(same_as_output) Sim02", "D:\\out\\Sim02_####.ekv"},
      {"$(simoutput)Sim02", "D:\\out\\Sim02_####.ekv"},
      {"$(same_as_output)Box01", expand(node, false, false)},
      {"$(same_as_output)Nobody", expand(node, false, false)},
      {"x$(simoutput)", "x$(simoutput)"},
  };
  for (const auto& k : cases) {
    rend->setString("rendinput", 0, k.stored, 0);
    EXPECT_EQ(expand(node, true, false), k.expected) << k.stored;
  }
  (void)node2;
  // What the preview reads: the resimulation output while a resimulation is active, which a FLIP liquid
  // never is.
  EXPECT_EQ(std::string(sim->getCachePath(100).c_str()), expand(node, true, false));
  // rendinput still holds x$(simoutput) from the last case, so the switch to the resimulation
  // output shows as a change of path.
  sim->simComp()->setInt("resim_resimulate_grid", 0, 1, 0);
  EXPECT_EQ(std::string(sim->getCachePath(100).c_str()), expand(node, false, true));
  EXPECT_EQ(sim->canUseCacheKind(100), 1);
  LiquidSimObjMax* liquid = nullptr;
  INode* liquidNode = addSimulator(liquid);
  liquid->simComp()->setInt("advtype", 0, 4, 0);
  liquid->simComp()->setInt("resim_resimulate_grid", 0, 1, 0);
  EXPECT_EQ(std::string(liquid->getCachePath(100).c_str()), expand(liquidNode, true, false));
  EXPECT_EQ(sim->canUseCacheKind(7), 0);
}

// The substituted value is not scanned again; if it were, a value containing its own macro would
// grow without end.
TEST_F(CachePaths, AnEnvironmentValueNamingItselfExpandsOnce) {
  ASSERT_EQ(setenv("KYX_V", "a$env(KYX_V)b", 1), 0);
  BaseSimObjMax* sim = nullptr;
  INode* node = simulator(u"Sim01", &sim);
  sim->simComp()->setString("simoutput", 0, "$env(KYX_V)_####.ekv", 0);
  EXPECT_EQ(expand(node, false, false), "a$env(KYX_V)b_####.ekv");
  EXPECT_EQ(expand(node, false, false, false), "$env(KYX_V)_####.ekv");
  // The variable belongs to the process, so it is removed for later tests. Failing EXPECT checks
  // above still let the test reach this line.
  unsetenv("KYX_V");
}

TEST_F(CachePaths, ASecondInstancePinsTheOlderTemplateWithTheFirstInstancesNode) {
  BaseSimObjMax* sim = nullptr;
  INode* first = simulator(u"Sim01", &sim);
  sim->simComp()->setString("simoutput", 0, "$(scene_path)", 0);
  sim->simComp()->setString("resim_outpath", 0, "D:\\mine_####.ekv", 0);
  // Both nodes share one parameter set, so the node name behind $(scene_path) becomes ambiguous
  // here. The stored template is spelled out with Sim01 fixed, while $(dir) and $(scene) stay
  // macros and still follow the scene file; a path given in full is kept.
  GetCOREInterface()->CreateObjectNode(sim);
  EXPECT_EQ(std::string(sim->simComp()->getString("simoutput", 0, 0).c_str()),
            "$(dir)\\$(scene)_Kestrix_frames\\Sim01_####.ekv");
  EXPECT_EQ(std::string(sim->simComp()->getString("resim_outpath", 0, 0).c_str()), "D:\\mine_####.ekv");
  (void)first;
}

TEST_F(CachePaths, ResetPutsTheDefaultBack) {
  BaseSimObjMax* sim = nullptr;
  simulator(u"Sim01", &sim);
  sim->simComp()->setString("simoutput", 0, "D:\\x_####.ekv", 0);
  EXPECT_TRUE(sim->resetCachePath(0));
  EXPECT_EQ(std::string(sim->simComp()->getString("simoutput", 0, 0).c_str()), "$(scene_path)");
  EXPECT_FALSE(sim->browseCachePath(0, 0));
}

}  // namespace

namespace {

TEST_F(CachePaths, AnExternallyReferencedSimulatorKeepsItsOwnScenesFolderAndName) {
  HostTest::setCurrentFile(u"D:\\shots\\a.max");
  BaseSimObjMax* local = nullptr;
  simulator(u"Local", &local);
  auto* referenced = new FireSimObjMax(false);
  INode xrefRoot(u"xref root");
  INode xnode(u"XSim");
  xnode.SetObjectRef(referenced);
  xrefRoot.AttachChild(&xnode);
  GetCOREInterface()->GetRootNode()->AddXRefTree(&xrefRoot, u"E:\\lib\\src.max");
  for (BaseSimObjMax* sim : {local, static_cast<BaseSimObjMax*>(referenced)}) {
    sim->simComp()->setString("simoutput", 0, "$(implicit)", 0);
    sim->simComp()->setString("resim_outpath", 0, "$(dir)/r/$(scene)_$(handle)", 0);
    sim->simComp()->setString("resim_inpath", 0, "$(scene_path)", 0);
    sim->rendComp()->setString("rendinput", 0, "$(simoutput)", 0);
  }
  // The templates have to be stored before this notification, which sets off the rewrite. Folder
  // and file become the literal E:\lib\src.max and no longer follow the current file, while
  // $(handle) and $(nodename) stay macros.
  BroadcastNotification(NOTIFY_POST_XREF_MERGE);

  const struct {
    KestrixParams* params;
    const char* name;
    std::string expected;
  } cases[] = {
      {referenced->simComp(), "simoutput",
       "E:\\lib\\src.max_Kestrix2_frames\\ND$(handle)_$(nodename)_####.ekv"},
      {referenced->simComp(), "resim_outpath", "E:\\lib/r/src.max_$(handle)"},
      {referenced->simComp(), "resim_inpath", "E:\\lib\\src.max_Kestrix_frames\\$(nodename)_resim_####.ekv"},
      {referenced->rendComp(), "rendinput", "$(simoutput)"},
      // A node of the scene itself keeps its macros.
      {local->simComp(), "simoutput", "$(implicit)"},
      {local->simComp(), "resim_outpath", "$(dir)/r/$(scene)_$(handle)"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(std::string(k.params->getString(k.name, 0, 0).c_str()), k.expected) << k.name;
  // The referenced tree lives on this function's stack, so it is detached before it goes out of
  // scope.
  GetCOREInterface()->GetRootNode()->RemoveXRefTree(&xrefRoot);
}

}  // namespace
