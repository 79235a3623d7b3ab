// The toolbar as a person uses it: built once by the host's workspace and toolbar notifications, its buttons
// clicked, fly-off entries chosen and tooltips hovered through the host's custom toolbar window, whose
// commands reach the plug-in through the docking host as in the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/simulator/ScriptFunctions.h"
#include "max/simulator/SimComponentMax.h"
#include "max/toolbar/KestrixToolbarMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/CustToolbar.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/QmaxToolBar.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

namespace {

namespace fs = std::filesystem;

// Every test starts with an empty scene, the plug-in's classes registered, empty records of
// scripts and dialogs, and a folder of its own for drive C:. The toolbar is built once and shared
// by the suite, so a fly-off choice made in one test is still there in the next.
class KestrixToolbar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The host loads its workspace, then its toolbars: the first notification builds the toolbar.
    BroadcastNotification(NOTIFY_POST_WORKSPACE_CHANGE);
    BroadcastNotification(NOTIFY_TOOLBARS_POST_LOAD);
  }

  void SetUp() override {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    // Undone by the matching loop in TearDown, so each test adds the descriptors once.
    for (int i = 0; i < classDescriptorCount(); ++i) dir.AddClass(classDescriptorAt(i));
    createScriptFunctions(nullptr, nullptr);
    // The process number keeps test programs running at the same time out of each other's folders.
    root = fs::temp_directory_path() / ("kyx-toolbar-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // From here on a path such as C:\kyx\Plume is found under root as kyx/Plume.
    Win32Test::setDriveRoot(root.string());
    HostTest::resetScene();
    HostTest::clearExecutedScripts();
    HostTest::clearHitByNameDialogs();
    HostTest::clearScriptFailed();
    // Checked before front() is used, which needs at least one toolbar.
    ASSERT_EQ(HostTest::customToolbars().size(), 1u);
    toolbar = HostTest::customToolbars().front();
  }
  void TearDown() override {
    // A test may end while its simulator is still running, as those that pick from the list can.
    // The run is stopped before its scene and its output folder go away.
    if (SimComponentMax::runningNode) script(u"A_StopSim $'" + std::u16string(SimComponentMax::runningNode->GetName()) + u"'");
    HostTest::setInteractive(false);
    // The responders refer to local variables of the test body, which no longer exist at this
    // point.
    Win32Test::setDialogResponder(nullptr);
    HostTest::resetScene();
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (int i = 0; i < classDescriptorCount(); ++i) dir.RemoveClass(classDescriptorAt(i));
    Win32Test::setDriveRoot("");
    fs::remove_all(root);
  }

  static void script(const std::u16string& text) { ExecuteMAXScriptScript(text.c_str(), 0, FALSE); }

  // A small fire/smoke simulator over a source around a ball, writing frames 0 to 3 into C:\kyx\<name>.
  static void simulatorScene(const std::u16string& name, bool hidden = false) {
    // The ball, radius 2 at height 2, rests on the ground in a grid of 12 x 12 x 16 unit cells,
    // small enough to run quickly. Ball and source carry the simulator's name, so several scenes
    // can stand side by side. The path is escaped twice, once for C++ and once for MAXScript, and
    // #### becomes the frame number.
    script(u"b = Sphere radius:2 segs:12 pos:[0,0,2] name:\"Ball" + name + u"\"\n"
           u"src = KYXSource name:\"Src" + name + u"\"\nsrc.sources = #(b)\nsrc.temperature = 1200\n"
           u"s = FireSmokeSim name:\"" + name + u"\"\n"
           u"s.cellsz = 1; s.xc = 12; s.yc = 12; s.zc = 16\n"
           u"s.start_from_timeline = false; s.stop_from_timeline = false\n"
           u"s.startframe = 0; s.stopframe = 3\n"
           u"s.simoutput = \"C:\\\\kyx\\\\" + name + u"\\\\" + name + u"_####.ekv\"\n");
    if (hidden) GetCOREInterface()->GetINodeByName(name.c_str())->Hide(TRUE);
  }

  static int pauseCountOf(INode* node) {
    SimComponentMax* c = getSimComponent(node);
    // Zero also stands for "no simulator" and "no synchronizer", so a test that expects 0 checks
    // separately that a run exists.
    return c && c->synchronizer ? c->synchronizer->pauseCount.load() : 0;
  }

  fs::path frameFile(const std::string& sim, int frame) {
    char name[64];
    // Has to follow the simoutput pattern of simulatorScene: ("Plume", 3) gives
    // kyx/Plume/Plume_0003.ekv under root.
    std::snprintf(name, sizeof name, "%s_%04d.ekv", sim.c_str(), frame);
    return root / "kyx" / sim / name;
  }

  fs::path root;
  HWND toolbar = nullptr;
};

TEST_F(KestrixToolbar, TheNotificationsBuildOneFloatingToolbarOfThirtyFourButtons) {
  // A later notification builds nothing more.
  BroadcastNotification(NOTIFY_POST_WORKSPACE_CHANGE);
  const std::vector<HostTest::MainWindowToolBar> bars = HostTest::mainWindowToolBars();
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].objectName, u"RedodarEV Toolbar");
  EXPECT_EQ(bars[0].title, u"RedodarEV Toolbar");
  EXPECT_EQ(bars[0].area, Qt::TopToolBarArea);
  EXPECT_TRUE(bars[0].floating);
  EXPECT_EQ(bars[0].floatPos.x, 225);
  EXPECT_EQ(bars[0].floatPos.y, 225);
  EXPECT_TRUE(bars[0].toolbar->isVisible());
  EXPECT_EQ(HostTest::customToolbars().size(), 1u);
  EXPECT_EQ(GetParent(toolbar), HostTest::dockingHostWindow(bars[0].toolbar));

  // The table's order, a 0 standing for a separator, and each button's icon.
  const int expected[][2] = {
      {63000, 1},  {63001, 2},  {63002, 4},  {63003, 3},  {63004, 5},  {63005, 6},  {0, 0},      {63006, 13},
      {63007, 7},  {63008, 12}, {63009, 15}, {0, 0},      {63010, 16}, {63012, 18}, {63011, 17}, {63013, 19},
      {0, 0},      {63014, 41}, {0, 0},      {63015, 20}, {63016, 21}, {63017, 22}, {63018, 23}, {63019, 25},
      {63020, 24}, {63021, 26}, {63022, 27}, {0, 0},      {63023, 29}, {63024, 31}, {63025, 30}, {63026, 32},
      {63027, 34}, {63028, 33}, {63029, 36}, {63030, 39}, {63032, 38}, {63031, 37}, {0, 0},      {63033, 40}};
  const std::vector<HostTest::ToolbarItemRecord> items = HostTest::toolbarItems(toolbar);
  // 34 buttons and 6 separators, 40 items. The ids are not in rising order throughout: 63012
  // stands before 63011 and 63032 before 63031.
  ASSERT_EQ(items.size(), std::size(expected));
  int buttons = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i][0] == 0) {
      EXPECT_EQ(items[i].type, CTB_SEPARATOR);
      EXPECT_EQ(items[i].width, 8);
      EXPECT_EQ(items[i].height, 16);
      continue;
    }
    ++buttons;
    EXPECT_EQ(items[i].type, CTB_PUSHBUTTON);
    EXPECT_EQ(items[i].id, expected[i][0]);
    EXPECT_EQ(items[i].icon, expected[i][1]);
    EXPECT_EQ(items[i].iconSet, u"KestrixIcons");
    EXPECT_EQ(items[i].imageWidth, GetCUIFrameMgr()->GetImageSize(0));
    EXPECT_EQ(items[i].width, GetCUIFrameMgr()->GetButtonWidth(0));
    EXPECT_EQ(items[i].height, GetCUIFrameMgr()->GetButtonHeight(0));
  }
  EXPECT_EQ(buttons, 34);

  // The buttons that open a list, with the icon of each entry. The first entry's icon is the one
  // the button itself shows in the table above.
  const struct {
    int id;
    std::vector<int> icons;
  } flyOffs[] = {{63006, {13, 14}}, {63007, {7, 8, 9, 10, 11}}, {63019, {25, 28}}, {63027, {34, 35}}};
  for (const auto& f : flyOffs) {
    SCOPED_TRACE(f.id);
    for (const auto& item : items) {
      if (item.id != f.id) continue;
      ASSERT_EQ(item.flyOff.size(), f.icons.size());
      for (size_t e = 0; e < f.icons.size(); ++e) {
        EXPECT_EQ(item.flyOff[e].icon, f.icons[e]);
        EXPECT_EQ(item.flyOff[e].indices[3], 1);
        EXPECT_EQ(item.flyOff[e].indices[0], -1);
      }
      EXPECT_EQ(item.flyOffInit, 0);
      EXPECT_EQ(item.flyOffDirection, FLY_DOWN);
      EXPECT_EQ(item.flyOffColumns, 1);
      EXPECT_EQ(item.flyOffTimeOut, GetFlyOffTime());
    }
  }
}

// The ids one past the last button and one before the first. The message handler is also called
// directly, since a click on an id without a button never gets that far.
TEST_F(KestrixToolbar, IdsOutsideTheTableDoNothing) {
  EXPECT_FALSE(HostTest::clickToolbarButton(toolbar, 63034));
  EXPECT_EQ(handleToolbarMessage(WM_COMMAND, 63034, 0), 0);
  EXPECT_EQ(handleToolbarMessage(WM_COMMAND, 62999, 0), 0);
  EXPECT_TRUE(HostTest::executedScripts().empty());
  EXPECT_EQ(HostTest::toolbarTooltip(toolbar, 63034), "<none>");
}

TEST_F(KestrixToolbar, CreationButtonsMakeTheirObjectsAndTheForceTooltipFollowsItsEntry) {
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, 63000));
  // SetUp cleared the record, so exactly one script must have come from this click.
  ASSERT_EQ(HostTest::executedScripts().size(), 1u);
  EXPECT_EQ(HostTest::executedScripts()[0], u"StartObjectCreation KyxFireSimulator");
  std::vector<INode*> nodes = GetCOREInterface()->sceneNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_NE(getSimComponent(nodes[0]), nullptr);
  EXPECT_FALSE(HostTest::scriptFailed());

  // Taken while entry 0 is current, to compare with after another entry has been chosen.
  const std::string first = HostTest::toolbarTooltip(toolbar, 63007);
  // Entries count from 0, so 3 is the fourth. Choosing it both runs its command and makes it the
  // button's current entry, which the tooltip then describes.
  ASSERT_TRUE(HostTest::chooseFlyOffEntry(toolbar, 63007, 3));
  EXPECT_EQ(HostTest::executedScripts().back(), u"StartObjectCreation WaveForce");
  const std::string wave = HostTest::toolbarTooltip(toolbar, 63007);
  EXPECT_NE(wave, first);
  EXPECT_NE(wave.find("wave"), std::string::npos) << wave;
  EXPECT_EQ(GetCOREInterface()->sceneNodes().size(), 2u);
  // Going back to entry 0 brings back the first tooltip, and leaves the shared toolbar as the
  // other tests expect it.
  ASSERT_TRUE(HostTest::chooseFlyOffEntry(toolbar, 63007, 0));
  EXPECT_EQ(HostTest::toolbarTooltip(toolbar, 63007), first);
}

TEST_F(KestrixToolbar, StartRunsTheOneVisibleSimulatorWithoutAskingAndItWritesItsFrames) {
  simulatorScene(u"Plume");
  // A hidden simulator does not count towards the choice: with one visible one left, no list is
  // shown.
  simulatorScene(u"Hidden", true);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kStart));
  EXPECT_TRUE(HostTest::shownHitByNameDialogs().empty());
  ASSERT_NE(SimComponentMax::runningNode, nullptr);
  EXPECT_EQ(std::u16string(SimComponentMax::runningNode->GetName()), u"Plume");
  EXPECT_EQ(HostTest::hostCommands().back(), u"modify mode");
  // The click only starts the run; the wait lets it finish before the files are looked for.
  script(u"A_Wait $Plume");
  EXPECT_FALSE(HostTest::scriptFailed());
  // The stop frame is included: 0 to 3 are four files.
  for (int f = 0; f <= 3; ++f) EXPECT_TRUE(fs::exists(frameFile("Plume", f))) << f;
}

TEST_F(KestrixToolbar, WithTwoVisibleSimulatorsThePersonPicksOneFromTheList) {
  simulatorScene(u"Left");
  simulatorScene(u"Right");
  simulatorScene(u"Hidden", true);
  // Queued before the click, because the list opens and has to be answered while the click is
  // being handled.
  HostTest::queueHitByNameChoice({u"Right"});
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kStart));
  ASSERT_EQ(HostTest::shownHitByNameDialogs().size(), 1u);
  EXPECT_EQ(HostTest::shownHitByNameDialogs()[0], u"Select a Kestrix Simulator to Start");
  // Two visible simulators make the list appear, but once it does it offers the hidden one as
  // well.
  const std::vector<std::u16string> listed{u"Left", u"Right", u"Hidden"};
  EXPECT_EQ(HostTest::listedHitByNameDialogs()[0], listed);
  ASSERT_NE(SimComponentMax::runningNode, nullptr);
  EXPECT_EQ(std::u16string(SimComponentMax::runningNode->GetName()), u"Right");
}

TEST_F(KestrixToolbar, WithNoVisibleSimulatorThePersonPicksAmongTheHiddenOnes) {
  simulatorScene(u"HiddenA", true);
  simulatorScene(u"HiddenB", true);
  HostTest::queueHitByNameChoice({u"HiddenB"});
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kStart));
  ASSERT_EQ(HostTest::listedHitByNameDialogs().size(), 1u);
  // With nothing visible the hidden ones become the candidates, and two of them are enough to ask.
  const std::vector<std::u16string> listed{u"HiddenA", u"HiddenB"};
  EXPECT_EQ(HostTest::listedHitByNameDialogs()[0], listed);
  ASSERT_NE(SimComponentMax::runningNode, nullptr);
  EXPECT_EQ(std::u16string(SimComponentMax::runningNode->GetName()), u"HiddenB");
}

TEST_F(KestrixToolbar, PauseAndStartResumeARunAndAnApostropheInTheNameStaysInTheName) {
  // The apostrophe would end a name quoted with apostrophes in a script, so it shows whether the
  // toolbar's commands pass names on correctly.
  simulatorScene(u"O'Hara");
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kStart));
  EXPECT_FALSE(HostTest::scriptFailed());
  INode* node = SimComponentMax::runningNode;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::u16string(node->GetName()), u"O'Hara");
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPause));
  // Pause works as a switch: the first click raises the count to 1, the second brings it back to
  // 0.
  EXPECT_EQ(pauseCountOf(node), 1);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPause));
  EXPECT_EQ(pauseCountOf(node), 0);
  // Start while it runs does nothing; while it is paused it resumes.
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kStart));
  EXPECT_EQ(pauseCountOf(node), 0);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPause));
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kStart));
  // Still 0 and not -1: Start takes back the one pause and nothing more.
  EXPECT_EQ(pauseCountOf(node), 0);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kStop));
  // Checked directly after the click, with no wait: Stop returns only once the run has been given
  // up.
  EXPECT_EQ(SimComponentMax::runningNode, nullptr);
  EXPECT_FALSE(HostTest::scriptFailed());
}

TEST_F(KestrixToolbar, DeleteAsksFirstAndErasesEveryFrameOnlyOnYes) {
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  // The registry is shared by the whole program, so its main thread is remembered here and put
  // back at the end.
  const DWORD savedMainThread = registry->mainThreadId;
  registerMainUIThread();
  HostTest::setInteractive(true);
  std::vector<std::string> questions;
  // The responder captures this by reference, so the later change to IDYES alters how the next box
  // is answered.
  int answer = IDNO;
  Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
    // Answering only at initialisation records and clicks each box once.
    if (message != WM_INITDIALOG) return;
    WCHAR text[1024] = {};
    GetDlgItemTextW(dialog, kMessageBoxTextId, text, 1024);
    questions.push_back(KYXUtils::KyxString(text).c_str());
    Win32Test::clickButton(GetDlgItem(dialog, answer));
  });
  // No simulator: nothing is asked.
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kDeleteCache));
  EXPECT_TRUE(questions.empty());

  simulatorScene(u"Plume");
  script(u"A_StartSim $Plume; A_Wait $Plume");
  ASSERT_TRUE(fs::exists(frameFile("Plume", 3)));
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kDeleteCache));
  ASSERT_EQ(questions.size(), 1u);
  // The question lists the simulators by name, each after a line break.
  EXPECT_NE(questions[0].find("\nPlume"), std::string::npos) << questions[0];
  // After No, all four files must still be there.
  for (int f = 0; f <= 3; ++f) EXPECT_TRUE(fs::exists(frameFile("Plume", f))) << f;

  RendComponentMaxGUI* rend = getRendComponent(GetCOREInterface()->GetINodeByName(u"Plume"));
  ASSERT_NE(rend, nullptr);
  // Any time other than kNoTime will do; it lets the check after the deletion see the value
  // change.
  rend->loadedFrameTime = 0;
  answer = IDYES;
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kDeleteCache));
  EXPECT_EQ(questions.size(), 2u);
  for (int f = 0; f <= 3; ++f) EXPECT_FALSE(fs::exists(frameFile("Plume", f))) << f;
  // The frame shown is forgotten, so the next redraw loads again.
  EXPECT_EQ(rend->loadedFrameTime, RendComponentMaxGUI::kNoTime);
  registry->mainThreadId = savedMainThread;
}

TEST_F(KestrixToolbar, TheFireButtonRunsItsQuickSetupOnTheSelection) {
  // The selection is what the quick setup works on. The ball and any helpers it adds are not
  // counted below, only nodes with a simulator component.
  script(u"ball = Sphere radius:4 segs:24 pos:[0,0,4] name:\"Ball\"\nselect ball\n");
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, 63015));
  int simulators = 0;
  for (INode* n : GetCOREInterface()->sceneNodes())
    if (getSimComponent(n)) ++simulators;
  EXPECT_EQ(simulators, 1);
}

// The toolbar's quick setups are not quiet: their warnings and questions reach the person.
TEST_F(KestrixToolbar, TheFireSetupShowsItsQuestionsToThePerson) {
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  const DWORD savedMainThread = registry->mainThreadId;
  registerMainUIThread();
  HostTest::setInteractive(true);
  std::vector<std::string> shown;
  Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
    if (message != WM_INITDIALOG) return;
    WCHAR text[1024] = {};
    GetDlgItemTextW(dialog, kMessageBoxTextId, text, 1024);
    shown.push_back(KYXUtils::KyxString(text).c_str());
    // Questions have a No button and plain notices only OK, so this one responder closes both
    // kinds, and refuses wherever it can.
    Win32Test::clickButton(GetDlgItem(dialog, GetDlgItem(dialog, IDNO) ? IDNO : IDOK));
  });
  // Counts afresh at each call, since a click may add nodes.
  auto simulators = [] {
    int count = 0;
    for (INode* n : GetCOREInterface()->sceneNodes())
      if (getSimComponent(n)) ++count;
    return count;
  };
  // Nothing selected: the person is told to select something.
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, 63015));
  ASSERT_EQ(shown.size(), 1u);
  // Leaves out the first letter so that both "Select" and "select" match.
  EXPECT_NE(shown[0].find("elect"), std::string::npos) << shown[0];
  EXPECT_EQ(simulators(), 0);

  // A simulator in the selection: the person is asked before it becomes an emitter, and says no.
  simulatorScene(u"Plume");
  script(u"select $Plume\n");
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, 63015));
  // At least two, because further boxes may follow the refusal; only the text of the second is
  // fixed.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[1], "Do you really want to use the simulator \"Plume\" as an emitter?");
  // The one counted is Plume itself: after the refusal no new simulator was made.
  EXPECT_EQ(simulators(), 1);
  registry->mainThreadId = savedMainThread;
}

}  // namespace
