// The composite widget through which owners edit a curve (and, with the gradient strip, a colour ramp): the
// multi-curve editor, under it the "X: "/"Y: " edit boxes of the one selected point and an optional expand
// button. The control owns what its children share: the view, the display settings and the change
// listeners. It can open an enlarged twin of itself through an owner-supplied allocator and takes the twin's
// edits back when the twin goes.
#pragma once

#include <cfloat>
#include <cstdint>

#include "gui/kit/GenWnd.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/ramps/EkvRamps.h"

class KestrixCurveControl;
class KestrixMulticurveEditor;
class KestrixColorGradient;

// Told of every edit made in a curve control. Codes: 0 a drag begins, 1 it moved points, 2 it ended, 3 a
// single edit finished.
class DiagramIntegrator {
 public:
  virtual ~DiagramIntegrator() = default;
  virtual void curveChanged(EkvRamps::MultiCurve* curve, int code);
  virtual void rampChanged(EkvRamps::ColorRamp* ramp, int code);
  // The control goes: drop every reference to it.
  virtual void detach();
};

namespace EkvRamps {

class RampUiExpandInterface;

class RampUiExpandAllocatorInterface {
 public:
  virtual ~RampUiExpandAllocatorInterface() = default;
  virtual RampUiExpandInterface* create() = 0;
  virtual void release(RampUiExpandInterface* expand) = 0;
};

// The window that holds an expanded twin.
class RampUiExpandInterface {
 public:
  virtual ~RampUiExpandInterface() = default;
  // Opens the window with a new control whose home is homeControl. zero is always 0.
  virtual void createWindow(KYXGUI::GUIHandler* handler, const char* title, int zero, int x, int y, int width,
                            int height, bool hasEditor, bool hasGradient, KestrixCurveControl* homeControl) = 0;
  // Closes the window, which destroys the twin.
  virtual void close() = 0;
  virtual KestrixCurveControl* getControl() = 0;
  virtual bool getGeometry(int* x, int* y, int* width, int* height) = 0;
};

}  // namespace EkvRamps

class KestrixCurveControl : public KYXGUI::GenWnd {
 public:
  struct DisplaySettings {
    int32_t bandColor = 0xC0C0C0;
    int32_t textColor = 0x000000;
    int32_t curveColor = 0x0000FF;
    int32_t pointColor = 0xA0A0A0;
    int32_t selectedColor = 0xFA0B76;
    int32_t handleColor = 0xA0A0A0;
    int32_t backgroundColor = 0x606060;
    int32_t inactiveColor = 0x404040;
    int32_t rangeColor = 0x5E8E84;
    int32_t gridColor = 0xFFFFFF;
    int32_t pointRadius = 6;
    int32_t handleRadius = 4;
    float viewLimits[4] = {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};
    float curveBounds[4] = {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};
    float rangeStart = FLT_MAX;
    float rangeEnd = -FLT_MAX;
    float gamma = 1.0f;
    int32_t editWidthX = 65;
    int32_t editWidthY = 65;
    int32_t editDecimals = 4;
    int32_t inactiveFontSize = 40;
    int32_t expandedX = -1;
    int32_t expandedY = -1;
    int32_t expandedWidth = 1024;
    int32_t expandedHeight = 512;
    int32_t evalMode = 0;
  };

  static constexpr int kEditX = 11001;
  static constexpr int kEditY = 11002;
  static constexpr int kExpandButton = 11003;

  KestrixCurveControl();
  ~KestrixCurveControl() override;

  // -1 when the control's window could not be made.
  int create(const DisplaySettings& displaySettings, KYXGUI::GUIHandler* withHandler, const char* title,
             KYXGUI::GenWnd* parentWnd, int x, int y, int width, int height, bool hasEditor, bool hasGradient,
             EkvRamps::RampUiExpandAllocatorInterface* expandAllocator, KestrixCurveControl* home);

  // The editor's curve; the twin's while a twin is open. Null without an editor.
  EkvRamps::MultiCurve* getCurve();
  EkvRamps::ColorRamp* getColorRamp();
  void setCurve(const EkvRamps::MultiCurve& curve, bool zoom, bool thisOnly);
  void setColorRamp(const EkvRamps::ColorRamp& ramp, bool zoom, bool thisOnly);
  DisplaySettings getDisplaySettings() const { return settings; }
  void setDisplaySettings(const DisplaySettings& displaySettings);

  // Kept once each (null ignored), here and along the chain of twins.
  void addIntegrator(DiagramIntegrator* integrator);
  void removeAllIntegrators();
  void notifyCurveChanged(int code);
  void notifyRampChanged(int code);

  void zoomExtents();
  // Keeps the view inside viewLimits, each axis on its own.
  void clampView(bool redrawNow);
  void redraw(bool editorPart, bool gradientPart, bool immediately);

  bool isExpanded() const { return expand != nullptr; }
  void toggleExpand();
  void setWindowTextAll(const char* text);

  int OnSize(int width, int height) override;
  int OnCommand(int code, int id) override;
  void Release() override;

  // The view: its centre and size in curve units.
  float centerX = 0.0f;
  float centerY = 0.0f;
  float viewWidth = 1.0f;
  float viewHeight = 1.0f;
  DisplaySettings settings;
  KestrixMulticurveEditor* editor = nullptr;
  KestrixColorGradient* gradient = nullptr;
  KYXGUI::GenWnd* labelX = nullptr;
  KYXGUI::GenWnd* labelY = nullptr;
  KYXGUI::GenWnd* editX = nullptr;
  KYXGUI::GenWnd* editY = nullptr;
  KYXGUI::GenWnd* expandButton = nullptr;
  KYXUtils::KyxArray<DiagramIntegrator*> integrators;
  KestrixCurveControl* homeControl = nullptr;
  bool isTwin = false;
  EkvRamps::RampUiExpandAllocatorInterface* allocator = nullptr;
  EkvRamps::RampUiExpandInterface* expand = nullptr;

 private:
  KestrixCurveControl* twin();
  void layout(int width, int height);
  void handBackToHome();
  void destroyChild(KYXGUI::GenWnd*& child);
  bool tearingDown = false;
};

// Paints the whole client area of one of the editors' windows now, as an edit needs to be seen at once: the
// kit's Redraw without a rectangle only paints what something else made invalid already.
void repaintWhole(KYXGUI::GenWnd* wnd);
