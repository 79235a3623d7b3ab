/*
 * Runs a modeless window around a Scintilla control and copies its text into the owner's "script"
 * parameter. show() builds the window once, then sets up lexer, keywords, styles and folding in
 * that order; later calls only make it visible again. From then on Proc::DlgProc drives it:
 * resizing goes to layout(), closing stores the text and hides the window, and editor
 * notifications refresh the status line and the brace marks. A non-null paramMap means that the
 * window exists, and destroyRollout() clears it together with the child handles.
 */
#include "max/simulator/MAXScriptEditor.h"

#include <string>
#include <string_view>

#include "kyxutils/KyxString.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SceneNodeServices.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/ScriptEditorControl.h"
#include "platform/win32/DialogControls.h"

using KYXUtils::KyxString;

namespace {

// Words are separated by spaces, so each literal piece except the last ends in one; without it the
// last word of a piece would join the first word of the next.
constexpr const char* kReservedWords =
    "about and animate as at by case catch collect continue coordsys do else exit fn for from function "
    "global "
    "if in local macroscript mapped max not of off on or parameters persistent plugin rcmenu return rollout "
    "set "
    "struct then throw to tool try undo utility when where while with";
constexpr const char* kSimulationWords =
    "a_inject a_setsystem a_getgridsize a_setv a_setrgb a_sett a_setsm a_setfl a_getv a_getrgb a_gett "
    "a_getsm "
    "a_getfl a_startsim a_stopsim a_wait onsimulationbegin onsimulationstep onsimulationend onnewframe this "
    "t "
    "dt";
constexpr const char* kConstantWords =
    "true false pi e red green blue white black orange yellow brown gray x_axis y_axis z_axis ok undefined "
    "unsupplied dontcollect";

// The word lists the editor's module carries for its keyword sets: class names, system globals, interfaces.
struct KeywordList {
  int id;
  const char* words;
};
constexpr KeywordList kKeywordLists[] = {
    {137,
     "\r\nValue AngleAxis Array BigMatrix BitArray Box2 Box3 Color DataPair Dictionary DotNetClass "
     "DotNetObject "
     "EulerAngles Float Integer Interval Matrix3 Name Node Point2 Point3 Point4 Quat Ray String StringStream "
     "Time Visual_MAXScript VisualMSUtil"},
    {138,
     "\r\nactiveGrid animationRange animButtonState currentTime frameRate hardwareLockID listener "
     "localTime maxFilePath maxFileName rootNode sceneMaterials selection ticksPerFrame stackLimit"},
    {139,
     "\r\nActionItemOverrideManager AssetManager BatchRenderMgr ColorMan IDisplayGamma ILayerManager "
     "MaterialEditor NetRender ParamWire PluginManager SceneExposureControl TrackViewManager XMLMaterial"},
};

// Foreground colour 0x00BBGGRR in bits 0-23, italic bit 24, bold bit 25, end-of-line fill bit 26.
constexpr uint32_t kStyles[39] = {
    0x00808080, 0x00007F00, 0x04007F00, 0x007F7F00, 0x007F007F, 0x04007F00, 0x04000000, 0,
    0x02000000, 0x00804080, 0x007F007F, 0x003F7F3F, 0x027F0000, 0x02000000, 0x00A06030, 0x00A03060,
    0x0030A060, 0x00B04000, 0x0140B000, 0x0180B0D0, 0x01204080, 0x01A06030, 0x004000B0, 0x030000FF,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0x02FF0000, 0x020000FF, 0,          0x00C0C0C0, 0x00808080};

LRESULT send(HWND editor, UINT msg, WPARAM w = 0, LPARAM l = 0) {
  return SendMessageW(editor, msg, w, l);
}
LPARAM text(const char* s) {
  return reinterpret_cast<LPARAM>(s);
}

void configure(HWND e) {
  // The lexer comes first because Scintilla hands keyword lists to the lexer in force and asks it
  // for the style bits; lists sent earlier would not reach this one.
  send(e, SCI_SETLEXERLANGUAGE, 0, text("MAXScript"));
  send(e, SCI_SETSTYLEBITS, static_cast<WPARAM>(send(e, SCI_GETSTYLEBITSNEEDED)));
  send(e, SCI_SETKEYWORDS, 0, text(kReservedWords));
  send(e, SCI_SETKEYWORDS, 11, text(kSimulationWords));
  send(e, SCI_SETKEYWORDS, 9, text(kConstantWords));
}

void setStyles(HWND e) {
  for (int style = 0; style < 39; ++style) {
    const bool mono = style == 1 || style == 2 || style == 5 || style == 6 || style == 11;
    send(e, SCI_STYLESETFONT, static_cast<WPARAM>(style), text(mono ? "Courier New" : "Verdana"));
    send(e, SCI_STYLESETSIZE, static_cast<WPARAM>(style), 10);
    // Entry 34, 0x02FF0000, unpacks to bold with blue 0xFF, and entry 35, 0x020000FF, to bold with
    // red 0xFF; Scintilla draws matched and unmatched braces in these two styles.
    const uint32_t v = kStyles[style];
    send(e, SCI_STYLESETFORE, static_cast<WPARAM>(style), static_cast<LPARAM>(v & 0xFFFFFF));
    send(e, SCI_STYLESETITALIC, static_cast<WPARAM>(style), (v >> 24) & 1);
    send(e, SCI_STYLESETBOLD, static_cast<WPARAM>(style), (v >> 25) & 1);
    send(e, SCI_STYLESETEOLFILLED, static_cast<WPARAM>(style), (v >> 26) & 1);
  }
  const struct {
    int style;
    COLORREF back;
  } backs[] = {{5, 0xE0FFE0}, {6, 0xE0C0E0}, {11, 0xFFF0E0}, {33, 0xC0C0C0}};
  for (const auto& b : backs)
    send(e, SCI_STYLESETBACK, static_cast<WPARAM>(b.style), static_cast<LPARAM>(b.back));
}

void setFolding(HWND e) {
  const char* const properties[][2] = {
      {"fold", "1"}, {"fold.compact", "0"}, {"fold.comment", "1"}, {"fold.preprocessor", "1"}};
  for (const auto& p : properties) send(e, SCI_SETPROPERTY, reinterpret_cast<WPARAM>(p[0]), text(p[1]));
  send(e, SCI_SETFOLDFLAGS, 16);
  // The host's own script editor, whose margins the real window copies, is not part of this host; the
  // control keeps its own margins.
  send(e, SCI_SETMODEVENTMASK, SC_MOD_CHANGEFOLD);
  // Each pair is a marker number and the symbol drawn for it.
  const int markers[][2] = {{31, 14}, {30, 12}, {29, 9}, {28, 10}, {25, 13}, {26, 15}, {27, 11}};
  for (const auto& m : markers) send(e, SCI_MARKERDEFINE, static_cast<WPARAM>(m[0]), m[1]);
}

bool isBrace(char16_t c) {
  return std::u16string_view(u"()[]{}").find(c) != std::u16string_view::npos;
}

void registerLayout() {
  // The initialiser runs on the first call only, so opening another simulator's editor does not
  // register the same template again.
  static const bool registered = [] {
    RegisterRolloutLayout(MAXScriptEditor::kDialogTemplate,
                          {{MAXScriptEditor::kEditorId, MXS_SCINTILLA_CLASS, u"", 0},
                           {MAXScriptEditor::kStatusId, WC_STATICW, u"", SS_LEFT}});
    return true;
  }();
  (void)registered;
}

}  // namespace

void MAXScriptEditor::show() {
  if (paramMap) {
    ShowWindow(paramMap->GetHWnd(), SW_SHOW);
    return;
  }
  // Nothing has been created at this point, so a later call can still open the window once the
  // block exists.
  if (!owner || !owner->simPB) return;
  registerLayout();
  // paramMap is still null while this call runs, so layout() ignores a WM_SIZE that arrives during
  // creation; the explicit layout() below places the controls instead.
  paramMap = CreateModelessParamMap2(owner->simPB, 0, nullptr, MAKEINTRESOURCEW(kDialogTemplate),
                                     GetCOREInterface()->GetMAXHWnd(), new Proc(this));
  HWND window = paramMap->GetHWnd();
  SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | WS_CLIPCHILDREN);
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kIconId));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  editorWindow = GetDlgItem(window, kEditorId);
  statusWindow = GetDlgItem(window, kStatusId);
  layout();
  configure(editorWindow);
  // The second argument is an id in kKeywordLists. configure() has already filled sets 0, 9 and
  // 11, so these three numbers must stay clear of them.
  loadKeywords(3, 137);
  loadKeywords(10, 138);
  loadKeywords(6, 139);
  setStyles(editorWindow);
  setFolding(editorWindow);
}

void MAXScriptEditor::storeScript() {
  if (!paramMap || !editorWindow || !owner || !owner->simPB) return;
  // One more than the text length, for the terminating null that SCI_GETTEXT writes; an empty
  // editor still gets a buffer of one element.
  const LRESULT length = send(editorWindow, SCI_GETLENGTH) + 1;
  std::u16string buffer(static_cast<size_t>(length), u'\0');
  send(editorWindow, SCI_GETTEXT, static_cast<WPARAM>(length), reinterpret_cast<LPARAM>(buffer.data()));
  KyxString script(buffer.c_str());
  owner->setString("script", 0, script.c_str(), 0);
}

void MAXScriptEditor::layout() {
  if (!paramMap) return;
  RECT r{};
  GetClientRect(paramMap->GetHWnd(), &r);
  if (editorWindow) MoveWindow(editorWindow, r.left + 10, r.top + 10, r.right - 20, r.bottom - 40, TRUE);
  if (statusWindow) MoveWindow(statusWindow, r.left + 10, r.bottom - 20, r.right - 20, 20, TRUE);
}

void MAXScriptEditor::loadKeywords(int set, int resourceId) {
  for (const KeywordList& list : kKeywordLists) {
    // An id that matches no list sends nothing, and the keyword set stays as it was.
    if (list.id != resourceId) continue;
    // The stored lists open with a line break, skipped here so that the text handed over starts at
    // the first word.
    const char* words = list.words;
    while (*words == ' ' || *words == '\t' || *words == '\r' || *words == '\n') ++words;
    send(editorWindow, SCI_SETKEYWORDS, static_cast<WPARAM>(set), text(words));
  }
}

// Text not yet stored is lost, so a caller that wants it kept runs storeScript() first. The
// cleared pointers make storeScript() and layout() do nothing and let show() build a new window.
void MAXScriptEditor::destroyRollout() {
  DestroyModelessParamMap2(paramMap);
  paramMap = nullptr;
  editorWindow = nullptr;
  statusWindow = nullptr;
}

INT_PTR MAXScriptEditor::Proc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                       LPARAM lParam) {
  (void)t, (void)map;
  Interface* ip = GetCOREInterface();
  // Host accelerators would take keystrokes meant for the editor. This is tested on every message
  // because they may have been switched on again while the window stayed in front.
  if (GetForegroundWindow() == hWnd && ip->AreAcceleratorsEnabled()) ip->DisableAccelerators();
  switch (msg) {
    case WM_SIZE:
      editor->layout();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE)
        ip->DisableAccelerators();
      else
        ip->EnableAccelerators();
      break;
    case WM_CLOSE:
      editor->storeScript();
      // Hidden and not destroyed, so show() can bring back the same control with its contents.
      ShowWindow(hWnd, SW_HIDE);
      break;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<SCNotification*>(lParam);
      HWND e = editor->editorWindow;
      // Drops notifications from other controls and those that arrive before editorWindow is set.
      if (!n || !e || n->nmhdr.hwndFrom != e) break;
      if (n->margin == 2)
        send(e, SCI_TOGGLEFOLD, static_cast<WPARAM>(send(e, SCI_LINEFROMPOSITION, n->position)));
      const LRESULT caret = send(e, SCI_GETCURRENTPOS);
      editor->caretPosition = static_cast<int32_t>(caret);
      const LRESULT line = send(e, SCI_LINEFROMPOSITION, static_cast<WPARAM>(caret));
      const LRESULT column = send(e, SCI_GETCOLUMN, static_cast<WPARAM>(caret));
      const KyxString status =
          KYXUtils::formatString("Line: %d\tColumn: %d\tPosition: %d", static_cast<int>(line + 1),
                                 static_cast<int>(column + 1), static_cast<int>(caret));
      KyxString shown(status);
      if (editor->statusWindow) SetWindowTextW(editor->statusWindow, shown.getWide());
      LRESULT brace = -1;
      // The character after the caret is tried before the one in front of it, so between ")" and
      // "(" the "(" wins. With the caret at 0 there is nothing in front, and the at >= 0 test
      // drops -1.
      for (LRESULT at : {caret, caret - 1})
        if (brace < 0 && at >= 0 &&
            isBrace(static_cast<char16_t>(send(e, SCI_GETCHARAT, static_cast<WPARAM>(at)))))
          brace = at;
      if (brace < 0) {
        // Position -1 takes away a mark left by an earlier caret position.
        send(e, SCI_BRACEBADLIGHT, static_cast<WPARAM>(-1));
      } else {
        const LRESULT match = send(e, SCI_BRACEMATCH, static_cast<WPARAM>(brace));
        if (match >= 0)
          send(e, SCI_BRACEHIGHLIGHT, static_cast<WPARAM>(brace), match);
        else
          send(e, SCI_BRACEBADLIGHT, static_cast<WPARAM>(brace));
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

void storeAllSimScripts(void* param, NotifyInfo* info) {
  (void)param, (void)info;
  // Simulators whose editor was never opened are passed over inside storeScript(), so their
  // parameter keeps its value.
  INodeTab nodes;
  getSceneNodes(nodes);
  for (INode* node : nodes)
    if (SimComponentMax* sim = getSimComponent(node)) sim->scriptEditor.storeScript();
}
