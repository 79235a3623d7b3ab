// The material editor's side of the parameter dialogs of materials and maps. A map makes its dialog with
// MtlBase::CreateParamDlg (Texmap.h), usually through ClassDesc2::CreateParamDlgs, which opens a rollout of
// each of the class's automatic-UI blocks in the editor (one parameter map per block, map 0 or the first
// declared, whose window holds its layout's and bound parameters' controls, RolloutControls.h) and answers
// the master dialog; a map adds the dialogs of its sub-objects (the coordinate generator's) to the master.
// When the editor shows another object of the class in the same dialog it calls SetThing on the master: the
// rollouts take the new object's blocks, their dialog procedures hear SetThing, and the new object is asked,
// through MtlBase::SetDlgThing, to take each added dialog (answering FALSE leaves that dialog as it is).
// While open, a rollout is one of the class descriptor's maps (ClassDesc2::GetParamMap); deleting the master
// closes its rollouts and deletes the added dialogs.
// The headless editor is IMtlParams itself: it draws nothing and lists its rollouts. Left out: the sample
// slots, the editor's own controls, rollout order and the coordinate generators' rollouts (their dialog is
// a dialog without a rollout).
#pragma once

#include <vector>

#include "platform/host/MaxTypes.h"
#include "platform/win32/WinTypes.h"

class IParamMap2;
class ReferenceTarget;

class IMtlParams {
 public:
  IMtlParams() = default;
  virtual ~IMtlParams() = default;
  IMtlParams(const IMtlParams&) = delete;
  IMtlParams& operator=(const IMtlParams&) = delete;

  // The host's current time.
  virtual TimeValue GetTime();
  // The rollouts opened in this editor and not yet closed, oldest first.
  std::vector<IParamMap2*> rollouts();
};

// A parameter dialog of one material, map or sub-object in the editor.
class ParamDlg {
 public:
  virtual ~ParamDlg() = default;
  // The class of the objects the dialog edits.
  virtual Class_ID ClassID() = 0;
  virtual void SetThing(ReferenceTarget* m) = 0;
  virtual ReferenceTarget* GetThing() = 0;
  virtual void SetTime(TimeValue t) = 0;
  // Shows the edited object's values again.
  virtual void ReloadDialog() = 0;
  virtual void DeleteThis() = 0;
  virtual void ActivateDlg(BOOL onOff) { (void)onOff; }
};

// The dialog ClassDesc2::CreateParamDlgs answers: the rollouts of the class's blocks and the dialogs added
// to it.
class IAutoMParamDlg : public ParamDlg {
 public:
  virtual void InvalidateUI() = 0;
  virtual int NumDlgs() = 0;
  // Null is ignored. The master deletes the dialogs added to it.
  virtual void AddDlg(ParamDlg* dlg) = 0;
  virtual ParamDlg* GetDlg(int i) = 0;
  // The rollout of the class's first automatic-UI block.
  virtual IParamMap2* GetMap() = 0;
};
