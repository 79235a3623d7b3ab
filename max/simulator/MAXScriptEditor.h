// The simulation-script editor: a modeless window over the simulation block whose editor control (the host's
// script editor, with colouring of the host language and of the simulation's own functions, folding, brace
// matching and a status line) edits the simulator's "script". The text goes back into the parameter when the
// window closes, before a run starts, when the command panel lets go of the simulator and before the scene is
// saved.
#pragma once

#include <cstdint>

#include "platform/host/IParamMap2.h"

class SimComponentMax;
struct NotifyInfo;

class MAXScriptEditor {
 public:
  static constexpr int kDialogTemplate = 135;
  static constexpr int kEditorId = 1153;
  static constexpr int kStatusId = 1154;
  static constexpr int kIconId = 140;

  class Proc : public ParamMap2UserDlgProc {
   public:
    explicit Proc(MAXScriptEditor* editor) : editor(editor) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void DeleteThis() override { delete this; }

    MAXScriptEditor* editor;
  };

  explicit MAXScriptEditor(SimComponentMax* owner) : owner(owner) {}
  ~MAXScriptEditor() { destroyRollout(); }
  MAXScriptEditor(const MAXScriptEditor&) = delete;
  MAXScriptEditor& operator=(const MAXScriptEditor&) = delete;

  // Opens the window, or shows it again.
  void show();
  // The editor's text into "script" at time 0; nothing while the window was never opened.
  void storeScript();
  void layout();
  // A word list into a keyword set of the editor control.
  void loadKeywords(int set, int resourceId);
  void destroyRollout();
  // The window's map is open (shown or hidden).
  bool isOpen() const { return paramMap != nullptr; }

  SimComponentMax* owner;
  IParamMap2* paramMap = nullptr;
  HWND editorWindow = nullptr;
  HWND statusWindow = nullptr;
  int32_t caretPosition = 0;
};

// The scene is about to be saved: every simulator's open editor stores its text.
void storeAllSimScripts(void* param, NotifyInfo* info);
