// The rollouts of the floating "Volumetric Render Settings" dialog, each around a curve control: fire
// (emission power curve and emission colour gradient), smoke colour (diffuse colour gradient) and smoke
// opacity (opacity power curve). A rollout shows the curve family of its source channel ("earg", "darg",
// "targ": 1 temperature, 2 smoke, 3 speed, 10 fuel; any other source has no family and leaves the control
// empty and disabled) and writes the person's edits back into that family, one undo step per edit.
#pragma once

#include <climits>

#include "gui/editors/KestrixCurveControl.h"
#include "kyxutils/KyxString.h"
#include "max/viewport/DiagramIntegratorMax.h"
#include "max/viewport/KestrixColorGradientColorPicker3dsMax.h"
#include "platform/host/IParamMap2.h"

class RendComponentMaxGUI;

class RenderRolloutDialogProc : public ParamMap2UserDlgProc {
 public:
  // Writes the control's edits into the family of the rollout's kind and last source at the host's time.
  class RenderDiagramIntegratorMax : public DiagramIntegratorMax {
   public:
    explicit RenderDiagramIntegratorMax(RenderRolloutDialogProc* owner) : owner(owner) {}
    void storeCurve(WPARAM value) override;
    void storeGradient(WPARAM value) override;
    RenderRolloutDialogProc* owner;
  };

  enum Kind : int { kNoKind = -1, kFire = 0, kSmokeColor = 1, kSmokeOpacity = 2 };
  // Dialog items of the rollouts.
  static constexpr int kCurvePlaceholder = 1061;
  static constexpr int kResetButton = 1122;
  static constexpr int kHelpButton = 1131;
  static constexpr int kFireOpacityLabel = 1281;
  static constexpr int kFireOpacityItems[3] = {1286, 1132, 1133};
  static constexpr int kAbsorptionColourLabel = 1584;
  static constexpr int kAbsorptionSwatch = 1583;
  static constexpr COLORREF kAbsorptionTextureGrey = 0x404040;

  ~RenderRolloutDialogProc() override;
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  void SetThing(ReferenceTarget* m) override { (void)m; }
  // Not while the rollout stores the control's own edit: the control already shows it, and the lists it
  // reads are half written.
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override {
    (void)valid;
    if (!storingEdit) updateControl(t, map);
  }
  // Shows the block's curves and the enabled states of the rollout's controls at t.
  virtual void updateControl(TimeValue t, IParamMap2* map) = 0;
  // The control's value range: the source channel's minimum and maximum in the loaded frame.
  void updateValueRange();

  KestrixCurveControl::DisplaySettings displaySettings;
  KestrixColorGradientColorPicker3dsMax colorPicker;
  RenderDiagramIntegratorMax integrator{this};
  int kind = kNoKind;
  KYXUtils::KyxString sourceParam;
  KYXGUI::GenWnd* hostWindow = nullptr;
  KestrixCurveControl* control = nullptr;
  HWND dialog = nullptr;
  RendComponentMaxGUI* component = nullptr;
  // The first update always counts as a change of source.
  int lastSource = INT_MAX;
  bool storingEdit = false;

 protected:
  RenderRolloutDialogProc(int kind, const char* sourceParam, bool hasCurve, bool hasGradient, int style);
  // Takes the source at t; whether it differs from the last one.
  bool takeSource(TimeValue t);
  // The shown curve and gradient when they differ from the given ones (null: the rollout has none); whether
  // anything was set. The control then tells this rollout's listener alone of its edits and is enabled.
  bool showCurves(const EkvRamps::MultiCurve* curve, const EkvRamps::ColorRamp* ramp);
  // No family: empty curve and gradient, no listener, disabled.
  void showNothing();
  bool hasCurve;
  bool hasGradient;

 private:
  void createControl(TimeValue t, IParamMap2* map);
  void destroyControl();
  void storePlacement();
  void resetDefaults();
  RendComponentMaxGUI* findComponent(IParamMap2* map);
};

class FireRolloutDialogProc : public RenderRolloutDialogProc {
 public:
  FireRolloutDialogProc();
  void updateControl(TimeValue t, IParamMap2* map) override;
};

class SmokeColorRolloutDialogProc : public RenderRolloutDialogProc {
 public:
  SmokeColorRolloutDialogProc();
  void updateControl(TimeValue t, IParamMap2* map) override;
};

class SmokeOpacityRolloutDialogProc : public RenderRolloutDialogProc {
 public:
  SmokeOpacityRolloutDialogProc();
  void updateControl(TimeValue t, IParamMap2* map) override;
};

// The enabled states of the Rendering rollout's controls: by "rendMode" ("mesh" is 4 to 6), "sarg",
// "displacement" and "useprt"; its volumetric-options button only while the floating dialog is closed and
// "rendMode" is at most 2.
void updateRenderingRolloutState(IParamMap2* map, bool dialogOpen);
