// The host's script-editor control: its text and caret, brace matching and highlighting, what it records of
// its configuration, and the notifications a person's edits send to its parent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/ScriptEditorControl.h"

namespace {

// Filled by the window procedure, which has no access to the fixture; SetUp empties it.
std::vector<SCNotification> notes;

// Does with each notification what an editor window's procedure does: highlight the brace at or just before
// the caret with its match, or clear the highlight.
LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_NOTIFY) return DefWindowProcW(hwnd, msg, wParam, lParam);
  auto* n = reinterpret_cast<SCNotification*>(lParam);
  // Kept as a copy, because the tests look at it after the message has been handled.
  notes.push_back(*n);
  HWND editor = n->nmhdr.hwndFrom;
  LRESULT caret = SendMessageW(editor, SCI_GETCURRENTPOS, 0, 0);
  // The character at the caret is tried before the one on its left. With the caret at 9 in "f(a,
  // (b))" nothing stands at 9, so the parenthesis at 8 is taken.
  for (LRESULT at : {caret, caret - 1}) {
    // At the start of the text there is nothing to the left, and -1 would turn into a huge
    // position.
    if (at < 0) continue;
    char16_t c = static_cast<char16_t>(SendMessageW(editor, SCI_GETCHARAT, static_cast<WPARAM>(at), 0));
    if (std::u16string(u"()[]{}").find(c) == std::u16string::npos) continue;
    LRESULT match = SendMessageW(editor, SCI_BRACEMATCH, static_cast<WPARAM>(at), 0);
    if (match >= 0)
      SendMessageW(editor, SCI_BRACEHIGHLIGHT, static_cast<WPARAM>(at), match);
    else
      SendMessageW(editor, SCI_BRACEBADLIGHT, static_cast<WPARAM>(at), 0);
    // The first brace found settles it, so a match at the caret is not overwritten by its
    // neighbour.
    return 0;
  }
  // Position -1 clears the highlighted pair as well as the bad brace.
  SendMessageW(editor, SCI_BRACEBADLIGHT, static_cast<WPARAM>(-1), 0);
  return 0;
}

struct ScriptEditor : ::testing::Test {
  HWND window = nullptr, editor = nullptr;
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = u"KyxTestScriptWindow";
    WNDCLASSEXW known;
    // A window class lives as long as the process, so only the first test registers it and later
    // ones find it.
    if (!GetClassInfoExW(nullptr, wc.lpszClassName, &known)) RegisterClassExW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // For a child window the menu argument carries its id, and 1153 comes back as idFrom in each
    // notification.
    editor = CreateWindowExW(0, MXS_SCINTILLA_CLASS, u"", WS_CHILD, 0, 0, 0, 0, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(1153)), nullptr, nullptr);
    notes.clear();
  }
  // Destroying the parent destroys the editor with it.
  void TearDown() override { DestroyWindow(window); }
  HostTest::ScriptEditorState state() {
    HostTest::ScriptEditorState s;
    EXPECT_TRUE(HostTest::scriptEditorState(editor, &s));
    return s;
  }
};

TEST_F(ScriptEditor, GivesBackTheTextSetAndAnswersPositions) {
  ASSERT_NE(editor, nullptr);
  const std::u16string script = u"fn OnSimulationStep =\n(\n\tt = 1 -- Grüße\n)";
  SendMessageW(editor, SCI_SETTEXT, 0, reinterpret_cast<LPARAM>(script.c_str()));
  LRESULT length = SendMessageW(editor, SCI_GETLENGTH, 0, 0);
  EXPECT_EQ(length, static_cast<LRESULT>(script.size()));
  // One extra place for the terminator, which the returned length leaves out.
  std::u16string back(static_cast<size_t>(length) + 1, u'\0');
  EXPECT_EQ(SendMessageW(editor, SCI_GETTEXT, back.size(), reinterpret_cast<LPARAM>(back.data())), length);
  back.resize(static_cast<size_t>(length));
  EXPECT_EQ(back, script);
  WCHAR shortBuffer[4];
  // A buffer of four takes three characters and the terminator.
  EXPECT_EQ(SendMessageW(editor, SCI_GETTEXT, 4, reinterpret_cast<LPARAM>(shortBuffer)), 3);
  EXPECT_EQ(std::u16string(shortBuffer), u"fn ");
  EXPECT_EQ(SendMessageW(editor, SCI_GETCURRENTPOS, 0, 0), 0);
  size_t t = script.find(u't', 25);  // the "t" after the tab on line 2
  struct Case {
    WPARAM pos;
    // Columns count a tab up to the next stop, so the character after the tab is in column 8
    // although it is the second on its line.
    LRESULT line, column;
  } cases[] = {{0, 0, 0}, {5, 0, 5}, {22, 1, 0}, {t, 2, 8}, {script.size(), 3, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageW(editor, SCI_LINEFROMPOSITION, c.pos, 0), c.line) << c.pos;
    EXPECT_EQ(SendMessageW(editor, SCI_GETCOLUMN, c.pos, 0), c.column) << c.pos;
  }
}

TEST_F(ScriptEditor, ACaretRightAfterAClosingParenthesisReportsTheMatchingOpening) {
  //                     0123456789
  const char16_t* text = u"f(a, (b))";
  SendMessageW(editor, SCI_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  // Matching works in both directions and steps over the inner pair: 8 goes back to 1, and 5
  // forward to 7.
  EXPECT_EQ(SendMessageW(editor, SCI_BRACEMATCH, 8, 0), 1);
  EXPECT_EQ(SendMessageW(editor, SCI_BRACEMATCH, 5, 0), 7);
  EXPECT_EQ(SendMessageW(editor, SCI_BRACEMATCH, 2, 0), -1) << "no brace";
  // Placing the caret this way acts like a person's move, so the parent is notified and its
  // procedure sets the highlight read below.
  ASSERT_TRUE(HostTest::placeScriptCaret(editor, 9));
  HostTest::ScriptEditorState s = state();
  EXPECT_EQ(s.caret, 9);
  EXPECT_EQ(s.braceA, 8);
  EXPECT_EQ(s.braceB, 1);
  ASSERT_TRUE(HostTest::placeScriptCaret(editor, 3));  // between "a" and ","
  s = state();
  EXPECT_EQ(s.braceA, -1);
  EXPECT_EQ(s.badBrace, -1);
  SendMessageW(editor, SCI_SETTEXT, 0, reinterpret_cast<LPARAM>(u"(a]"));
  EXPECT_EQ(SendMessageW(editor, SCI_BRACEMATCH, 0, 0), -1) << "a bracket is no parenthesis";
  ASSERT_TRUE(HostTest::placeScriptCaret(editor, 1));
  // The character at the caret is "a", so the parenthesis before it is examined and, having no
  // match, marked as bad.
  EXPECT_EQ(state().badBrace, 0);
}

TEST_F(ScriptEditor, ConfigurationIsRecordedAndTheEventMaskDecidesTheChangeNotifications) {
  // Lexer names, keywords and properties are passed as char strings, unlike the UTF-16 text of the
  // editor.
  SendMessageW(editor, SCI_SETLEXERLANGUAGE, 0, reinterpret_cast<LPARAM>("MAXScript"));
  SendMessageW(editor, SCI_SETKEYWORDS, 11, reinterpret_cast<LPARAM>("a_inject a_setsystem"));
  SendMessageW(editor, SCI_SETPROPERTY, reinterpret_cast<WPARAM>("fold"), reinterpret_cast<LPARAM>("1"));
  SendMessageW(editor, SCI_STYLESETFORE, 1, 0x007F00);
  SendMessageW(editor, SCI_MARKERDEFINE, 31, 14);
  SendMessageW(editor, SCI_SETUNDOCOLLECTION, 0, 0);
  EXPECT_EQ(SendMessageW(editor, SCI_GETSTYLEBITSNEEDED, 0, 0), 5);
  HostTest::ScriptEditorState s = state();
  EXPECT_EQ(s.lexer, "MAXScript");
  EXPECT_EQ(s.keywords[11], "a_inject a_setsystem");
  EXPECT_EQ(s.properties["fold"], "1");
  EXPECT_FALSE(s.undoCollection);
  // Lexer, keywords, property, style and marker, in order of sending. The undo setting shows only
  // in its own field, and the query is not recorded.
  ASSERT_EQ(s.recorded.size(), 5u);
  EXPECT_EQ(s.recorded[3].message, static_cast<UINT>(SCI_STYLESETFORE));
  EXPECT_EQ(s.recorded[3].lParam, 0x007F00);
  EXPECT_EQ(s.recorded[4].wParam, 31u);
  EXPECT_TRUE(notes.empty()) << "a program's messages notify nobody";

  ASSERT_TRUE(HostTest::typeScript(editor, u"x = 1"));
  ASSERT_EQ(notes.size(), 2u);  // the insertion, then the update
  EXPECT_EQ(notes[0].nmhdr.code, static_cast<UINT>(SCN_MODIFIED));
  EXPECT_EQ(notes[0].modificationType, SC_MOD_INSERTTEXT);
  EXPECT_EQ(notes[0].nmhdr.idFrom, 1153u);
  EXPECT_EQ(notes[1].nmhdr.code, static_cast<UINT>(SCN_UPDATEUI));
  EXPECT_EQ(SendMessageW(editor, SCI_GETCURRENTPOS, 0, 0), 5);

  notes.clear();
  // The mask filters only the reports of changes; the update still arrives, so the parent can go
  // on matching braces.
  SendMessageW(editor, SCI_SETMODEVENTMASK, SC_MOD_CHANGEFOLD, 0);
  ASSERT_TRUE(HostTest::typeScript(editor, u"y = 2"));
  ASSERT_EQ(notes.size(), 1u) << "fold changes only: no insertion or deletion is reported";
  EXPECT_EQ(notes[0].nmhdr.code, static_cast<UINT>(SCN_UPDATEUI));
  ASSERT_TRUE(HostTest::clickScriptMargin(editor, 2, 3));
  // Looks at the last entry because the list still holds the update from the typing.
  EXPECT_EQ(notes.back().nmhdr.code, static_cast<UINT>(SCN_MARGINCLICK));
  EXPECT_EQ(notes.back().margin, 2);
  EXPECT_EQ(notes.back().position, 3);
  EXPECT_FALSE(HostTest::typeScript(window, u"x")) << "no script editor";
}

}  // namespace
