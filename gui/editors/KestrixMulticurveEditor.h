// The child window of a curve control in which the user edits a curve with the mouse, the keyboard, a
// context menu and the clipboard ("KyxDiagram" text). It works in the control's view and reports every edit to
// the control's integrators.
#pragma once

#include "gui/kit/GenWnd.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/ramps/EkvRamps.h"
#include "lmutils/base/MathTypes.h"

class KestrixCurveControl;

class KestrixMulticurveEditor : public KYXGUI::GenWnd {
 public:
  enum State : int { Idle = 0, RubberBand = 1, PointPressed = 2, DraggingPoints = 3, HandlePressed = 4, Scaling = 5 };

  // One value label of the grid, drawn over the pixel buffer.
  struct KeyValueDraw {
    int x = 0;
    int y = 0;
    float alpha = 0;
    KYXUtils::KyxString text;
  };

  // Pixels, except the selection's corners in curve units.
  struct ScaleFrame {
    bool valid = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    float radius = 5;
    float handle1X = 0, handle1Y = 0;
    float handle2X = 0, handle2Y = 0;
    float selMinX = 0, selMinY = 0, selMaxX = 0, selMaxY = 0;
  };

  enum Command : int {
    kAddPoint = 10000,
    kScaleSelection = 10001,
    kZoomSelection = 10002,
    kCopy = 10003,
    kPaste = 10004,
    kDeleteSelection = 10005,
    kSelectAll = 10006,
    kMakeLinear = 10007,
    kMakeSpline = 10008,
    kMakeBezierFree = 10009,
    kMakeBezierSmooth = 10010,
  };

  KestrixMulticurveEditor();
  ~KestrixMulticurveEditor() override;

  int create(KYXGUI::GUIHandler* withHandler, KestrixCurveControl* parentControl, int w, int h);
  // Points and bounds; the selection cleared and the bounds replaced by the control's curveBounds.
  void setCurve(const EkvRamps::MultiCurve& from, bool zoomTo);
  void applyEditBoxes();
  void updateEditBoxes();
  void addPointAt(int px, int py);
  void zoomSelection();
  void zoom(float anchorX, float anchorY, float fx, float fy);
  // The "KyxDiagram" text of the marked points.
  void copy();
  void paste();
  // Whether input may change the curve now.
  bool editable();

  void OnDestroy() override;
  int OnSize(int w, int h) override;
  int OnMouseMove(int x, int y, int control, int shift) override;
  int OnMouseLeave(int x, int y, int control, int shift) override;
  int OnLButtonDown(int x, int y, int control, int shift) override;
  int OnLButtonUp(int x, int y, int control, int shift) override;
  int OnMButtonDown(int x, int y, int control, int shift) override;
  int OnMButtonUp(int x, int y, int control, int shift) override;
  int OnRButtonDown(int x, int y, int control, int shift) override;
  int OnMouseWheel(int delta, int x, int y) override;
  int OnLButtonDblClk(int x, int y, int control, int shift) override;
  int OnCommand(int code, int id) override;
  int OnKeyUp(int key) override;
  int OnPaint(KYXGUI::PaintStruct* paint) override;
  int OnCaptureChanged() override;
  int WantsPaint() override { return 1; }

  KestrixCurveControl* control = nullptr;
  bool captured = false;
  bool cursorConfined = false;
  KYXGUI::GenWnd* captureTarget = nullptr;
  bool panning = false;
  int panPressX = 0, panPressY = 0;
  float panAnchorX = 0, panAnchorY = 0;
  int state = Idle;
  int lastMouseX = 0, lastMouseY = 0;
  int menuPointX = 0, menuPointY = 0;
  int trackedIndex = -1;
  float bandStartX = 0, bandStartY = 0, bandEndX = 0, bandEndY = 0;
  float pressPointX = 0, pressPointY = 0;
  bool scaleMode = false;
  ScaleFrame frame;
  float scaleAnchorX = 0, scaleAnchorY = 0, scaleRefX = 0, scaleRefY = 0;
  EkvRamps::MultiCurve snapshot;
  EkvRamps::MultiCurve curve;
  KYXGUI::PaintStruct* backBuffer = nullptr;
  KYXUtils::KyxArray<LmUtils::RGB24> pixels;
  KYXUtils::KyxArray<KeyValueDraw> labels;
  int width = 0;
  int height = 0;

  // Curve units to pixels and back, in the control's view.
  float toPixelX(float cx) const;
  float toPixelY(float cy) const;
  float toCurveX(float px) const;
  float toCurveY(float py) const;
  // The first point within radius pixels of (x, y); -1 when none.
  int pointAt(int x, int y, float radius) const;
  // The frame around a selection of two or more points, with its two scale handles.
  ScaleFrame getScaleFrame() const;

  // The software-rendered layers, into `pixels` (width x height): range band, decade grid with its labels
  // and the axes; a curve-space segment; one anti-aliased dot at a pixel position (column, row as floats).
  void drawGrid(bool active);
  void drawSegment(float x0, float y0, float x1, float y1, int32_t colour);
  void splat(float px, float py, int32_t colour);

 private:
  void redrawWithChildren();
  // drawSegment's work once both ends are pixel positions.
  void drawPixelSegment(float px0, float py0, float px1, float py1, int32_t colour);
  void releaseBackBuffer();
  // While points are dragged the cursor stays inside the editor's client area on screen; released at the
  // button's release and when the capture is lost, so it never outlives the drag.
  void confineCursor();
  void freeCursor();
  void endDrag();
  bool selectionHasKey() const;
};
