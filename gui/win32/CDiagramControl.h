// The curve diagram control (window class "DiagramControl"): a curve y(x) that the user drags, adds to and
// deletes from, in a view that pans, zooms and stretches, on linear or logarithmic axes, saved to and loaded
// from .dgm files. It also works as a plain object without a window: a host sets its style and points and
// reads the normalized knots or evaluates the curve.
//
// Modes: Bezier (default), points in triples [in-handle, key, out-handle] of a KYXUtils::Bezier; spline
// (style 0x200), every point a knot of two KyxSplines over the knot index, x and y. Points are kept twice: as
// values (what the user sees on the axes) and as normalized positions in the view (the curve's own
// coordinates).
//
// .dgm file, little-endian and packed: int32 magic 0xDC00, int32 n, n points of (float x, float y, int32
// flags) normalized, float span x and y, float offset x and y, uint16 style flags, 4 reserved floats, then
// chunks of an int32 tag and its data until tag 0 or the end of the file. Tag 1 (spline mode): int32 size of
// what follows, then the x and the y spline in KyxSpline's stored form.
#pragma once

#include <cstdint>
#include <string>

#include "gui/win32/MultiPoint.h"
#include "kyxutils/Bezier.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxSpline.h"

namespace KYXUtils {

class CDiagramControl : public MultiPoint {
 public:
  // Style flags (low 16 bits).
  static constexpr uint32_t kNoXClamp = 1;
  static constexpr uint32_t kFreeOrder = 2;
  static constexpr uint32_t kClampedMonotone = 4;
  static constexpr uint32_t kLogX = 8;
  static constexpr uint32_t kLogY = 0x10;
  static constexpr uint32_t kInverseOutside = 0x20;
  static constexpr uint32_t kClampY = 0x100;
  static constexpr uint32_t kSplineMode = 0x200;
  // Transient states (bits 16-19).
  static constexpr uint32_t kPanning = 0x10000;
  static constexpr uint32_t kStretchX = 0x20000;
  static constexpr uint32_t kStretchY = 0x40000;
  static constexpr uint32_t kMoveWithView = 0x80000;

  static constexpr int kCmdSmooth = 0xF100;
  static constexpr int kCmdLogX = 0xF101;
  static constexpr int kCmdLogY = 0xF102;

  static constexpr int32_t kFileMagic = 0xDC00;
  static constexpr int32_t kSplineChunk = 1;
  static constexpr int32_t kEndChunk = 0;
  // The margin of the window in which a press stretches an axis.
  static constexpr int kMargin = 18;
  // A dragged point stays put while the pointer is this close to the press point on both axes.
  static constexpr int kDeadZone = 3;

  struct Value {
    float x;
    float y;
  };

  CDiagramControl();
  ~CDiagramControl() override;

  // The factory of the "DiagramControl" class (null when the allocation fails), and its registration.
  static CIWnd* create();
  static bool registerWindowClass(HINSTANCE instance);

  int hitTest(POINT p) override;
  int getNumPoints() override { return values.count; }
  POINT getPointPos(int index) override;
  void extendContextMenu(HMENU menu) override;
  void getRange(int axis, float* low, float* high) override;
  void setRange(int axis, float low, float high, bool notify, bool fromCurve) override;
  void setBand(float low, float high) override;
  void fitView() override;
  // A slot that does nothing, kept so that the operations of the two controls line up.
  virtual void spare() {}

  void onNcCreate(CREATESTRUCTW* create) override;
  void onPaint(PAINTSTRUCT* paint) override;
  void onMouseMove(POINT pt, int keys) override;
  void onLButtonDown(POINT pt, int keys) override;
  void onLButtonUp(POINT pt, int keys) override;
  void onMButtonDown(POINT pt, int keys) override;
  void onMButtonUp(POINT pt, int keys) override;
  void onLButtonDblClk(POINT pt, int keys) override;
  void onMouseWheel(POINT pt, int keys, int delta) override;
  void onCommand(int id) override;
  int onSetCursor(HWND window, int hitTest, int mouseMessage) override;
  void onKeyDown(WPARAM wParam, LPARAM lParam) override;

  // Stores the style flags; outside spline mode the Bezier takes new keys exactly when free order is off.
  void setStyle(uint32_t flags);
  // n values (new ones 0, 0); the selection is cleared and a current point at or beyond n dropped.
  void setNumPoints(int n);
  void setPoint(int index, float x, float y, bool update);
  // fromCurve: the values from the curve's points; else the curve from the values (spline mode: sorted by x
  // unless free order, with notification 3 for every point that changed its index).
  void updatePoints(bool fromCurve);
  void updatePointsAndRedraw(bool fromCurve);
  float valueFromNormalized(float n, int axis) const;
  float normalizedFromValue(float v, int axis) const;
  // y of the curve at an x value.
  float evaluate(float x) const;
  // The normalized position of a point ((0, 0) for an index outside the points).
  Value getKnot(int index) const;
  // Adds a point at a pixel point (onCurve: y from the curve); the new point becomes current and alone
  // selected.
  void addPoint(POINT p, bool onCurve);
  void deleteSelected();

  // The .dgm file: false, with a message, when it cannot be written or read. A file that is not a whole
  // diagram leaves the curve, style and view as they were.
  bool saveFile(const WCHAR* path);
  bool loadFile(const WCHAR* path);

  // The text of a grid label of the value.
  static std::string gridLabel(double v);

  float offset[2] = {0.0f, 0.0f};
  float span[2] = {1.0f, 1.0f};
  float bandLow;
  float bandHigh;
  float reserved[4] = {1.0f, 1.0f, 0.0625f, 0.25f};
  Bezier curve;
  KyxSpline xSpline;
  KyxSpline ySpline;
  KyxArray<Value> values;
  uint32_t style = 0;

 private:
  bool splineMode() const { return (style & kSplineMode) != 0; }
  bool logAxis(int axis) const { return (style & (axis == 0 ? kLogX : kLogY)) != 0; }
  int axisPixels(int axis) const { return axis == 0 ? canvas.width : canvas.height; }
  float normalizedPixel(int pixel, int axis) const;
  void clampYView();
  void paintGrid(int axis);
  void paintCurve();
  void dragTo(POINT p);
  void editCoordinates();
  void clearPoints();
  void fileCommand(bool save);
};

}  // namespace KYXUtils
