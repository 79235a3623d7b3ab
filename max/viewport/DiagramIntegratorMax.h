// Edits of a curve or gradient control reach the parameter blocks through the dialog that owns the control:
// the control's side sends the dialog message kCurveChanged or kGradientChanged, and the dialog hands every
// message to onControlChanged, which wraps one edit (first change to last) into one undo step. As a listener
// of a curve control it passes the control's edits on with value 0 and the edit's code as the phase.
#pragma once

#include "gui/editors/KestrixCurveControl.h"
#include "kyxutils/ramps/EkvRamps.h"
#include "platform/win32/WinUser.h"

class KestrixParams;

class DiagramIntegratorMax : public DiagramIntegrator {
 public:
  static constexpr UINT kCurveChanged = 5266;
  static constexpr UINT kGradientChanged = 5267;
  // Change phases of an edit.
  static constexpr int kFirstChange = 0;
  static constexpr int kFurtherChange = 1;
  static constexpr int kLastChange = 2;
  static constexpr int kSingleChange = 3;

  ~DiagramIntegratorMax() override = default;
  // DiagramIntegrator: the control's edits; detach forgets the control's curve and gradient.
  void curveChanged(EkvRamps::MultiCurve* edited, int code) override { setCurve(edited, 0, code); }
  void rampChanged(EkvRamps::ColorRamp* edited, int code) override { setGradient(edited, 0, code); }
  void detach() override {
    curve = nullptr;
    gradient = nullptr;
  }
  // Remember the edited curve or gradient and, while the dialog window exists, send it the change message
  // with value as its first parameter and the phase as its second.
  virtual void setCurve(EkvRamps::MultiCurve* edited, WPARAM value, int phase);
  virtual void setGradient(EkvRamps::ColorRamp* edited, WPARAM value, int phase);
  // Forgets the curve, the gradient and the window.
  virtual void init();
  // Writes the edited curve or gradient where it belongs; value is what the message carried.
  virtual void storeCurve(WPARAM value) { (void)value; }
  virtual void storeGradient(WPARAM value) { (void)value; }

  // Acts on kCurveChanged while a curve is set and on kGradientChanged while a gradient is set.
  void onControlChanged(UINT message, WPARAM value, LPARAM phase);

  EkvRamps::MultiCurve* curve = nullptr;
  EkvRamps::ColorRamp* gradient = nullptr;
  HWND window = nullptr;
};

// The edited gradient into its position and colour lists at t, writing only what differs from the stored
// gradient (all knots when the count changed); nothing when the stored gradient cannot be read.
void storeSplineToParams(const EkvRamps::ColorRamp& edited, KestrixParams& params, double t,
                         const char* positionsName, const char* coloursName);
// The edited curve into its x, y and point-type lists at t, writing only what differs from the stored curve
// (the lists resized first when the count changed); nothing when the stored curve cannot be read.
void storeMultiCurveToParams(const EkvRamps::MultiCurve& edited, KestrixParams& params, double t,
                             const char* xName, const char* yName, const char* typeName);
