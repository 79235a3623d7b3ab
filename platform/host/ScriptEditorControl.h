// The host's script-editor control, window class "MXS_Scintilla", speaking the editor component's messages.
// It keeps its text (UTF-16: SCI_SETTEXT and SCI_GETTEXT take and give 16-bit text; positions count 16-bit
// units), the caret position and the highlighted braces, and answers: SCI_SETTEXT (the caret goes to 0),
// SCI_GETTEXT, SCI_GETLENGTH, SCI_GETCHARAT, SCI_GETCURRENTPOS, SCI_GOTOPOS, SCI_LINEFROMPOSITION,
// SCI_GETCOLUMN (tabs reach the next multiple of 8), SCI_BRACEMATCH (the matching brace of the same kind,
// nesting counted; -1 for none), SCI_BRACEHIGHLIGHT and SCI_BRACEBADLIGHT (-1 clears), SCI_SETUNDOCOLLECTION
// and SCI_GETUNDOCOLLECTION, SCI_GETSTYLEBITSNEEDED (5). Every other message (lexer, keywords, styles,
// folding, markers, margins, properties, the event mask) is recorded with its narrow text arguments and
// answered 0; SCI_SETKEYWORDS, SCI_SETPROPERTY, SCI_SETLEXERLANGUAGE and SCI_SETMODEVENTMASK are kept as
// well. A program's messages notify nobody; the person's edits and caret moves (HostTest below) send the
// parent WM_NOTIFY with SCN_MODIFIED (when the event mask lets insertions or deletions through) and then
// SCN_UPDATEUI, and a click in a margin SCN_MARGINCLICK.
// Left out: styling and lexing, folding itself, undo, painting, selection other than the caret.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/win32/WinUser.h"

#define MXS_SCINTILLA_CLASS u"MXS_Scintilla"

#define SCI_GETLENGTH 2006
#define SCI_GETCHARAT 2007
#define SCI_GETCURRENTPOS 2008
#define SCI_SETUNDOCOLLECTION 2012
#define SCI_GETUNDOCOLLECTION 2019
#define SCI_GOTOPOS 2025
#define SCI_MARKERDEFINE 2040
#define SCI_STYLESETFORE 2051
#define SCI_STYLESETBACK 2052
#define SCI_STYLESETBOLD 2053
#define SCI_STYLESETITALIC 2054
#define SCI_STYLESETSIZE 2055
#define SCI_STYLESETFONT 2056
#define SCI_STYLESETEOLFILLED 2057
#define SCI_SETSTYLEBITS 2090
#define SCI_GETCOLUMN 2129
#define SCI_LINEFROMPOSITION 2166
#define SCI_SETTEXT 2181
#define SCI_GETTEXT 2182
#define SCI_TOGGLEFOLD 2231
#define SCI_SETFOLDFLAGS 2233
#define SCI_SETMARGINTYPEN 2240
#define SCI_GETMARGINTYPEN 2241
#define SCI_SETMARGINWIDTHN 2242
#define SCI_GETMARGINWIDTHN 2243
#define SCI_SETMARGINMASKN 2244
#define SCI_GETMARGINMASKN 2245
#define SCI_SETMARGINSENSITIVEN 2246
#define SCI_GETMARGINSENSITIVEN 2247
#define SCI_BRACEHIGHLIGHT 2351
#define SCI_BRACEBADLIGHT 2352
#define SCI_BRACEMATCH 2353
#define SCI_SETMODEVENTMASK 2359
#define SCI_SETPROPERTY 4004
#define SCI_SETKEYWORDS 4005
#define SCI_SETLEXERLANGUAGE 4006
#define SCI_GETSTYLEBITSNEEDED 4011

#define SCN_UPDATEUI 2007
#define SCN_MODIFIED 2008
#define SCN_MARGINCLICK 2010

#define SC_MOD_INSERTTEXT 0x1
#define SC_MOD_DELETETEXT 0x2
#define SC_MOD_CHANGEFOLD 0x8
#define SC_UPDATE_CONTENT 0x1
#define SC_UPDATE_SELECTION 0x2

// What the control tells its parent with WM_NOTIFY.
struct SCNotification {
  NMHDR nmhdr;
  LONG_PTR position;
  int ch;
  int modifiers;
  int modificationType;
  const char* text;
  LONG_PTR length;
  LONG_PTR linesAdded;
  int message;
  WPARAM wParam;
  LPARAM lParam;
  LONG_PTR line;
  int foldLevelNow;
  int foldLevelPrev;
  int margin;
  int listType;
  int x;
  int y;
  int token;
  LONG_PTR annotationLinesAdded;
  int updated;
};

namespace HostTest {

struct ScriptEditorCall {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::string text;  // the narrow text argument (lParam), when the message takes one
  std::string key;   // SCI_SETPROPERTY: the property's name (wParam)
};
struct ScriptEditorState {
  std::u16string text;
  LONG_PTR caret = 0;
  LONG_PTR braceA = -1, braceB = -1;  // the highlighted pair
  LONG_PTR badBrace = -1;
  bool undoCollection = true;
  std::string lexer;
  DWORD modEventMask = 0xFFFFFFFF;
  std::map<int, std::string> keywords;
  std::map<std::string, std::string> properties;
  std::vector<ScriptEditorCall> recorded;
};
// The control's state; false for a window that is no script editor.
bool scriptEditorState(HWND editor, ScriptEditorState* state);
// The person replaces the text (the caret goes to its end), puts the caret at a position, or clicks a margin
// at a position; false for a window that is no script editor.
bool typeScript(HWND editor, const std::u16string& text);
bool placeScriptCaret(HWND editor, LONG_PTR position);
bool clickScriptMargin(HWND editor, int margin, LONG_PTR position);

}  // namespace HostTest
