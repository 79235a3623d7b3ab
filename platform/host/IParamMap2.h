// Parameter maps: the rollouts that show a parameter block's parameters in the command panel. The headless
// host records them and draws nothing: a map knows its block, map id, dialog template, title, category,
// whether it was created closed, its dialog procedure and which of its parameters are enabled, and has a
// window of its own (a window of the window model, child of the host's main window, never shown). A parameter
// is enabled unless Enable turned it off or a parameter whose enables list names it is zero. The window holds
// the rollout's controls, bound to the block, and passes its messages to the dialog procedure
// (RolloutControls.h). A modeless map is a window of its own (an overlapped window of 500 x 400, shown at
// creation) that is no command-panel rollout. A modal map's window is its modal dialog (Dialogs.h: the
// scripted person's responder acts in it, EndDialog on the map's window ends it). A material-editor map
// (CreateMParamMap2) is a rollout of the editor's (IMtlParams.h). Left out: floating maps, and rollup order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host/IParamBlock2.h"
#include "platform/win32/WinUser.h"

class Interface;
class IMtlParams;
class IParamMap2;
class IRendParams;

// The standard category of command-panel rollouts.
constexpr int ROLLUP_CAT_STANDARD = 4000;
// Rollout flag: created closed.
constexpr DWORD APPENDROLL_CLOSED = 1 << 0;

// A plug-in's dialog procedure of a rollout. The map calls DeleteThis when it is destroyed (a procedure that
// lives in its object does nothing there).
class ParamMap2UserDlgProc {
 public:
  virtual ~ParamMap2UserDlgProc() = default;
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                          LPARAM lParam) = 0;
  virtual void DeleteThis() = 0;
  virtual void SetThing(ReferenceTarget* m) { (void)m; }
  // The rollout shows the block again: after WM_INITDIALOG, on UpdateUI and on Invalidate of the whole map.
  virtual void Update(TimeValue t, Interval& valid, IParamMap2* pmap) { (void)t, (void)valid, (void)pmap; }
  virtual void Update(TimeValue t) { (void)t; }
  virtual void SetParamBlock(IParamBlock2* pb) { (void)pb; }
};

class IParamMap2 {
 public:
  // With dialogWindow the map takes that window (a modal dialog's) as its own instead of making one.
  IParamMap2(MapID id, IParamBlock2* pb, int dialogTemplate, const MCHAR* title, DWORD flags,
             ParamMap2UserDlgProc* proc, int category, HWND parent = nullptr, bool modeless = false,
             HWND dialogWindow = nullptr);
  ~IParamMap2();
  IParamMap2(const IParamMap2&) = delete;
  IParamMap2& operator=(const IParamMap2&) = delete;

  IParamBlock2* GetParamBlock() { return block; }
  void SetParamBlock(IParamBlock2* pb);
  MapID GetMapID() const { return mapId; }
  HWND GetHWnd() const { return window; }
  // The rollout is to show the block's values again: all of them, or one parameter's.
  void Invalidate();
  void Invalidate(ParamID id, int tabIndex = -1);
  void UpdateUI(TimeValue t);
  void Enable(ParamID id, BOOL onOff, int tabIndex = -1);
  void SetUserDlgProc(ParamMap2UserDlgProc* proc = nullptr) { dlgProc = proc; }
  ParamMap2UserDlgProc* GetUserDlgProc() { return dlgProc; }

  // What the stand-in records.
  int dialogTemplate() const { return templateId; }
  const std::u16string& title() const { return titleText; }
  int category() const { return rollupCategory; }
  bool isClosed() const { return (rollupFlags & APPENDROLL_CLOSED) != 0; }
  DWORD flags() const { return rollupFlags; }
  int invalidations() const { return invalidated; }
  bool isModeless() const { return modeless; }
  bool isModal() const { return modal; }
  // The render dialog that shows the rollout (CreateRParamMap2); null for a command-panel or modeless map.
  IRendParams* renderDialog() const { return rendParams; }
  // The material editor that shows the rollout (CreateMParamMap2); null for any other map.
  IMtlParams* materialEditor() const { return mtlParams; }
  // As the rollout would show the parameter: not turned off by Enable and not by a zero parameter whose
  // enables list names it.
  bool isEnabled(ParamID id);

 private:
  // The dialog procedure's update with the map.
  void updateUserDlgProc();

  MapID mapId;
  IParamBlock2* block;
  int templateId;
  std::u16string titleText;
  DWORD rollupFlags;
  ParamMap2UserDlgProc* dlgProc;
  int rollupCategory;
  HWND window = nullptr;
  int invalidated = 0;
  bool modeless = false;
  bool modal = false;
  IRendParams* rendParams = nullptr;
  IMtlParams* mtlParams = nullptr;
  std::map<ParamID, bool> enabled;

  friend INT_PTR modalParamMapProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  friend INT_PTR CreateModalParamMap2(MapID map_id, IParamBlock2* pb, TimeValue t, HINSTANCE hInst,
                                      const MCHAR* dlgTemplate, HWND hParent, ParamMap2UserDlgProc* dlgProc);
  friend IParamMap2* CreateRParamMap2(IParamBlock2* pb, IRendParams* ip, HINSTANCE hInst,
                                      const MCHAR* dlgTemplate, const MCHAR* title, DWORD flags,
                                      ParamMap2UserDlgProc* dlgProc, HWND hOldRollup, int category);
  friend IParamMap2* CreateMParamMap2(MapID map_id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE hInst,
                                      HWND hmedit, const MCHAR* dlgTemplate, const MCHAR* title, DWORD flags,
                                      ParamMap2UserDlgProc* dlgProc, HWND hOldRollup, int category);
};

// A rollout of the block's map in the command panel (map 0 without a map id). dlgTemplate is a resource id
// made with MAKEINTRESOURCE; flags APPENDROLL_CLOSED makes it closed.
IParamMap2* CreateCPParamMap2(MapID map_id, IParamBlock2* pb, Interface* ip, HINSTANCE hInst,
                              const MCHAR* dlgTemplate, const MCHAR* title, DWORD flags,
                              ParamMap2UserDlgProc* dlgProc = nullptr, HWND hOldRollup = nullptr,
                              int category = ROLLUP_CAT_STANDARD);
IParamMap2* CreateCPParamMap2(IParamBlock2* pb, Interface* ip, HINSTANCE hInst, const MCHAR* dlgTemplate,
                              const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc = nullptr,
                              HWND hOldRollup = nullptr, int category = ROLLUP_CAT_STANDARD);
// Closes the rollout; null does nothing.
void DestroyCPParamMap2(IParamMap2* m);
// A rollout of the block's map 0 in a render dialog (IRendParams.h), such as an effect's panel in the
// environment dialog; null without a dialog.
IParamMap2* CreateRParamMap2(IParamBlock2* pb, IRendParams* ip, HINSTANCE hInst, const MCHAR* dlgTemplate,
                             const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc = nullptr,
                             HWND hOldRollup = nullptr, int category = ROLLUP_CAT_STANDARD);
// Closes the rollout; null does nothing.
void DestroyRParamMap2(IParamMap2* m);
// A rollout of the block's map in the material editor (IMtlParams.h) whose window hmedit is; null without an
// editor.
IParamMap2* CreateMParamMap2(MapID map_id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE hInst, HWND hmedit,
                             const MCHAR* dlgTemplate, const MCHAR* title, DWORD flags,
                             ParamMap2UserDlgProc* dlgProc = nullptr, HWND hOldRollup = nullptr,
                             int category = ROLLUP_CAT_STANDARD);
// Closes the rollout; null does nothing.
void DestroyMParamMap2(IParamMap2* m);
// A map in a window of its own, owned by hParent, over the block's map 0.
IParamMap2* CreateModelessParamMap2(IParamBlock2* pb, TimeValue t, HINSTANCE hInst, const MCHAR* dlgTemplate,
                                    HWND hParent, ParamMap2UserDlgProc* dlgProc);
void DestroyModelessParamMap2(IParamMap2* m);
// A map in a modal dialog owned by hParent (the main window without one) over the block's map: the dialog
// window is the map's, holding its layout's and bound parameters' controls, and passes its messages to the
// procedure. Runs until the procedure calls EndDialog on that window (Esc or nobody left to answer: IDCANCEL
// reaches the procedure) and answers EndDialog's result; -1 when no dialog can be made.
INT_PTR CreateModalParamMap2(MapID map_id, IParamBlock2* pb, TimeValue t, HINSTANCE hInst,
                             const MCHAR* dlgTemplate, HWND hParent, ParamMap2UserDlgProc* dlgProc = nullptr);
INT_PTR CreateModalParamMap2(IParamBlock2* pb, TimeValue t, HINSTANCE hInst, const MCHAR* dlgTemplate,
                             HWND hParent, ParamMap2UserDlgProc* dlgProc = nullptr);

namespace HostRollouts {
// The map, command-panel or modeless, whose window this is; null for none.
IParamMap2* mapOfWindow(HWND hwnd);
}  // namespace HostRollouts

namespace HostTest {
// The command-panel maps that exist now, in the order they were created (modeless and modal maps and
// render-dialog and material-editor rollouts left out).
std::vector<IParamMap2*> paramMaps();
}  // namespace HostTest
