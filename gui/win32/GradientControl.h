// The colour gradient control (window class "ColorGradientControl"): keys of a position and an RGB colour,
// interpolated by monotone cubic splines over the key index. The user drags keys along the gradient, adds them
// by double-click or menu, deletes them, pans and zooms the visible position range, asks for a key's colour and
// saves or loads the gradient as a .grd file. Every edit is reported to the parent as WM_NOTIFY (MultiPoint).
//
// .grd file (little-endian, packed): int32 magic 0x9D00, int32 n, n records of float position, red, green,
// blue, then float view span, float view start and an int32 0.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstdio>

#include "gui/win32/MultiPoint.h"
#include "kyxutils/KyxSpline.h"

namespace KYXUtils {

// Each channel (0 .. 1, red in the low byte) as channel * 255 + 0.5, floored and clamped to 0 .. 255.
COLORREF rgbToColorref(const float rgb[3]);

class GradientControl : public MultiPoint {
 public:
  // style: the low 16 bits are the style flags.
  // The colour choice of chooseColor is handed to the parent (notification 101).
  static constexpr int32_t kParentChoosesColor = 1;
  // Dragged keys may pass their neighbours; the keys are re-sorted after every step.
  static constexpr int32_t kKeysPass = 2;
  // Ctrl was held at the middle-button press: the pan moves the keys with the view.
  static constexpr int32_t kPanMovesKeys = 0x10000;

  static constexpr int32_t kGrdMagic = 0x9D00;
  static constexpr int kGrdHeaderBytes = 8;
  static constexpr int kGrdKeyBytes = 16;
  // Span, start and the closing int32.
  static constexpr int kGrdTrailerBytes = 12;
  static constexpr int kColorSplineFlags = KyxSpline::kMonotone | KyxSpline::kClamp;
  static constexpr int kPositionSplineFlags = KyxSpline::kMonotone | KyxSpline::kClampInverse;

  GradientControl();
  ~GradientControl() override;

  // The "ColorGradientControl" class's factory.
  static CIWnd* create();
  // Registers the window class on the CIWnd window procedure.
  static bool registerWindowClass(HINSTANCE instance);

  // MultiPoint
  int hitTest(POINT p) override;
  int getNumPoints() override { return positions.count; }
  POINT getPointPos(int index) override;
  void getRange(int axis, float* low, float* high) override;
  void setRange(int axis, float low, float high, bool notify, bool keepPositions) override;
  void setBand(float low, float high) override;
  void fitView() override;
  // Notification 102 with the index; the parent's answer (0 = refused).
  virtual int requestKeyColor(int index);
  // With kParentChoosesColor notification 101 with a pointer to the colour, else the Windows colour dialog;
  // the colour holds the choice. Answers the parent's or the dialog's result.
  virtual int chooseColor(COLORREF* colour);

  // CIWnd
  void onNcCreate(CREATESTRUCTW* create) override;
  void onPaint(PAINTSTRUCT* paint) override;
  void onMouseMove(POINT pt, int keys) override;
  void onMButtonDown(POINT pt, int keys) override;
  void onMButtonUp(POINT pt, int keys) override;
  void onLButtonDblClk(POINT pt, int keys) override;
  void onMouseWheel(POINT pt, int keys, int delta) override;
  void onCommand(int id) override;
  int onSetCursor(HWND window, int hitTest, int mouseMessage) override;
  void onKeyDown(WPARAM wParam, LPARAM lParam) override;

  // n keys of values still to be set; the selection is cleared. False when memory runs out (no keys then).
  bool setNumKeys(int n);
  // Nothing for an index outside the keys. Callers run updateSplines after a batch.
  void setKeyColor(int index, float position, COLORREF colour);
  void setKey(int index, float position, const float rgb[3]);
  // False for an index outside the keys; rgb may be null.
  bool getKey(int index, float* position, float rgb[3]) const;
  // Recomputes the four splines and redraws.
  void updateSplines();
  // The colour at a position, each channel clamped to 0 .. 1 (NaN gives 0); black without keys.
  void evaluate(float position, float rgb[3]) const;
  // Black at 0 and white at 1, the view 0 to 1, nothing selected or current.
  void resetDefault();
  // With a current key or a selection and at least 2 keys: removes the selected keys (notifications 1, 5 from
  // the highest index down, 2 and 11).
  void deleteSelected();

  // The .grd file: the keys and the view. Writing answers false when the file cannot be written; reading
  // answers false for a wrong magic, a count that does not fit the bytes stored or a file that ends early, and
  // then leaves the keys and the view as they were.
  bool writeGradient(FILE* file) const;
  bool readGradient(FILE* file);
  // The commands' file handling with their messages ("Gradient control: Can't write to file",
  // "Gradient control: Invalid file"). Loading notifies 11 (when a key was current), 7 and 6.
  bool saveFile(const WCHAR* path);
  bool loadFile(const WCHAR* path);

  int32_t style = 0;
  KyxSpline red;
  KyxSpline green;
  KyxSpline blue;
  KyxSpline positions;
  float gamma = 1.0f;
  float viewStart = 0.0f;
  float viewSpan = 1.0f;
  float bandLow = FLT_MAX;
  float bandHigh = FLT_MAX;

 private:
  float position(int i) const { return positions.segments[i].d; }
  // The pixel column of a position in the view.
  int columnOf(float position) const;
  // Puts a key at the position with the colour after every key below it; it becomes current. Notification 4.
  int insertKey(float position, const float rgb[3]);
  // Removes the selected keys as deleteSelected does, without its preconditions.
  void removeSelected();
  void dragTo(POINT pt);
  void panTo(POINT pt);
  void chooseFile(bool save);
};

}  // namespace KYXUtils
