// The simulation-script editor opened from the Simulation rollout's Edit button: its text, status line and
// brace highlight, and the moments its text goes back into "script".
#include "max/simulator/MAXScriptEditor.h"

#include <gtest/gtest.h>

#include <string>

#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Notify.h"
#include "platform/host/ScriptEditorControl.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"

namespace {

// Each test starts with a simulator being edited but no script window; edit() opens that window
// and fills editor, which state() and the typing helpers need first.
class ScriptEditorWindow : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    node = addSimulator(fire);
    node->SetName(u"Sim01");
    sim = fire->simComp();
    GetCOREInterface()->SelectNode(node);
    // The script is set before any window exists, so the first edit() has known text to show and a
    // test that stores nothing can find it unchanged.
    sim->setString("script", 0, "fn OnSimulationBegin = ()", 0);
    fire->BeginEditParams(GetCOREInterface(), 0);
  }
  // Editing is ended here unless the test already did so and cleared open, which keeps
  // EndEditParams from running twice for one BeginEditParams.
  void TearDown() override {
    if (open) fire->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    SimulatorObject::TearDown();
  }
  // Clicks the real rollout button rather than calling the editor directly. A failed ASSERT leaves
  // this helper only, not the test that called it.
  void edit() {
    IParamMap2* map = sim->findRollout(kMapSimulation);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(map->GetHWnd(), SimRolloutControls::IDC_SIM_EDIT_SCRIPT)));
    editor = sim->scriptEditor.editorWindow;
    ASSERT_NE(editor, nullptr);
  }
  HostTest::ScriptEditorState state() {
    HostTest::ScriptEditorState s;
    EXPECT_TRUE(HostTest::scriptEditorState(editor, &s));
    return s;
  }
  std::string script() { return sim->getString("script", 0, 0).c_str(); }
  std::u16string status() {
    WCHAR text[128] = {};
    GetWindowTextW(sim->scriptEditor.statusWindow, text, 128);
    return text;
  }

  FireSimObjMax* fire = nullptr;
  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
  HWND editor = nullptr;
  bool open = true;
};

TEST_F(ScriptEditorWindow, EditShowsTheScriptWithItsTitleAndSetUp) {
  edit();
  HostTest::ScriptEditorState s = state();
  EXPECT_EQ(s.text, u"fn OnSimulationBegin = ()");
  // Undo collection is on again once the text is in.
  EXPECT_TRUE(s.undoCollection);
  EXPECT_EQ(s.lexer, "MAXScript");
  // rfind with position 0 can match only at the start, so a result of 0 means the keyword list
  // begins with these words.
  EXPECT_EQ(s.keywords[11].rfind("a_inject a_setsystem", 0), 0u);
  EXPECT_EQ(s.keywords[9].rfind("true false pi", 0), 0u);
  EXPECT_EQ(s.keywords[0].rfind("about and animate", 0), 0u);
  EXPECT_EQ(s.keywords[3].rfind("Value ", 0), 0u);
  EXPECT_EQ(s.properties["fold"], "1");
  EXPECT_EQ(s.properties["fold.compact"], "0");
  EXPECT_EQ(s.modEventMask, static_cast<DWORD>(SC_MOD_CHANGEFOLD));
  WCHAR title[64] = {};
  GetWindowTextW(sim->scriptEditor.paramMap->GetHWnd(), title, 64);
  EXPECT_EQ(std::u16string(title), u"Sim01 - Kestrix FD script");
  // The editor fills the window but a 10-pixel border and the status line of 20.
  RECT client{}, box{};
  GetClientRect(sim->scriptEditor.paramMap->GetHWnd(), &client);
  GetClientRect(editor, &box);
  EXPECT_EQ(box.right - box.left, client.right - 20);
  // The 40 pixels are 10 above, 10 below and 20 for the status line; across, the two borders alone
  // take 20.
  EXPECT_EQ(box.bottom - box.top, client.bottom - 40);
}

TEST_F(ScriptEditorWindow, TheCaretBesideABraceHighlightsThePairElsewhereNothing) {
  edit();
  ASSERT_TRUE(HostTest::typeScript(editor, u"f(a) xy"));
  // In "f(a) xy" the brackets are at positions 1 and 3. Caret 4 is just after the closing one, so
  // the pair is 3 and 1; the status counts columns from 1, giving column 5.
  ASSERT_TRUE(HostTest::placeScriptCaret(editor, 4));
  HostTest::ScriptEditorState s = state();
  EXPECT_EQ(s.braceA, 3);
  EXPECT_EQ(s.braceB, 1);
  EXPECT_EQ(status(), u"Line: 1\tColumn: 5\tPosition: 4");
  EXPECT_EQ(sim->scriptEditor.caretPosition, 4);
  // Caret 6 lies between x and y with no brace on either side, so the earlier highlight must be
  // cleared to -1.
  ASSERT_TRUE(HostTest::placeScriptCaret(editor, 6));
  s = state();
  EXPECT_EQ(s.braceA, -1);
  EXPECT_EQ(s.badBrace, -1);
  // An unmatched brace is marked bad.
  ASSERT_TRUE(HostTest::typeScript(editor, u"f(a"));
  ASSERT_TRUE(HostTest::placeScriptCaret(editor, 2));
  EXPECT_EQ(state().badBrace, 1);
}

TEST_F(ScriptEditorWindow, ClosingStoresAndKeepsTheWindowForTheNextEdit) {
  edit();
  // The handle is kept so that the second edit() can be shown to reuse the hidden window instead
  // of making another.
  HWND window = sim->scriptEditor.paramMap->GetHWnd();
  ASSERT_TRUE(HostTest::typeScript(editor, u"x = 1"));
  // SendMessageW returns after the window has handled the message, so the stored script can be
  // read on the next line.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(script(), "x = 1");
  EXPECT_FALSE(IsWindowVisible(window));
  edit();
  EXPECT_EQ(sim->scriptEditor.paramMap->GetHWnd(), window);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(state().text, u"x = 1");
  // An empty editor stores an empty script.
  ASSERT_TRUE(HostTest::typeScript(editor, u""));
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(script(), "");
}

TEST_F(ScriptEditorWindow, TypedTextSurvivesASaveAndTheEndOfEditingWhileTheWindowStaysOpen) {
  edit();
  RegisterNotification(storeAllSimScripts, nullptr, NOTIFY_FILE_PRE_SAVE);
  ASSERT_TRUE(HostTest::typeScript(editor, u"y = 2"));
  BroadcastNotification(NOTIFY_FILE_PRE_SAVE);
  // Unregistered with the same three arguments, so the callback does not stay behind for later
  // broadcasts.
  UnRegisterNotification(storeAllSimScripts, nullptr, NOTIFY_FILE_PRE_SAVE);
  EXPECT_EQ(script(), "y = 2");
  EXPECT_TRUE(IsWindowVisible(sim->scriptEditor.paramMap->GetHWnd()));

  ASSERT_TRUE(HostTest::typeScript(editor, u"z = 3"));
  // No WM_CLOSE is sent here: ending the edit must itself store the text, or "z = 3" would be lost
  // with the window.
  fire->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
  open = false;
  EXPECT_EQ(script(), "z = 3");
}

TEST_F(ScriptEditorWindow, NothingIsStoredBeforeTheWindowWasOpened) {
  // Storing with no editor must leave the script as it was, not overwrite it with empty text.
  sim->scriptEditor.storeScript();
  EXPECT_EQ(script(), "fn OnSimulationBegin = ()");
  EXPECT_FALSE(sim->scriptEditor.isOpen());
}

}  // namespace
