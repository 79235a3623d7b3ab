/*
 * Shows a curve as keyed points over a scaled grid and lets the user select, drag, scale, add,
 * delete, copy and paste those points. The visible range lives in the parent control as a centre
 * and an extent; the pixel and curve conversions read it, and panning and zooming change it.
 * Left-button work is a state machine: a press picks a scale handle, a point or a rubber band,
 * moves past a small threshold start the drag, and the release returns to Idle. Painting fills a
 * pixel array with background, grid and curve, then draws points, frames and labels over it.
 */
#include "gui/editors/KestrixMulticurveEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/editors/KestrixCurveControl.h"
#include "gui/kit/GUIHandler.h"
#include "gui/kit/Menu.h"
#include "gui/kit/PaintStruct.h"
#include "platform/win32/Gdi.h"
#include "gui/kit/UIMetrics.h"
#include "kyxutils/ClipboardText.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/KyxTokenizer.h"
#include "kyxutils/NumericLocaleGuard.h"

using EkvRamps::MultiCurve;
using EkvRamps::MultiCurvePointType;

namespace {

float curveUiScale() {
  return getUIMetrics().getScale();
}

// The band is the outer 5% at both ends of an axis. With a width of 400, pixels 0 to 20 and 380 to
// 400 are inside; positions outside the window, below 0 or above 1, are not.
bool inEdgeBand(float v) {
  return (v >= 0.0f && v <= 0.05f) || (v >= 0.95f && v <= 1.0f);
}

// Handles sit in the same arrays as the keys they belong to and are told apart only by type, so
// loops that mean keys alone must filter with this.
bool isHandleType(int t) {
  return t == EkvRamps::BezierInHandle || t == EkvRamps::BezierOutHandle;
}

// A pixel coordinate truncated toward zero, held inside the int range first: views far from the curve give
// coordinates no int can hold.
int pixelIndex(float v) {
  // NaN is the one value that differs from itself. The clamp would pass it through, and converting
  // it to int is undefined, so it becomes pixel 0.
  if (!(v == v)) return 0;
  return int(std::clamp(v, -1.0e9f, 1.0e9f));
}

// Colours are packed with red at shift 16, green at 8 and blue at 0: 0xFF0000 gives 255, 0, 0.
uint8_t channel(int32_t colour, int shift) {
  return uint8_t((colour >> shift) & 0xFF);
}

uint8_t toByte(int v) {
  return uint8_t(std::clamp(v, 0, 255));
}

// The four bounds are copied by hand after the assignment, so the result doesn't depend on whether
// the assignment carries them over.
void copyPoints(MultiCurve& to, const MultiCurve& from) {
  to = from;
  std::copy(from.bounds, from.bounds + 4, to.bounds);
}

}  // namespace

KestrixMulticurveEditor::KestrixMulticurveEditor() = default;

KestrixMulticurveEditor::~KestrixMulticurveEditor() {
  releaseBackBuffer();
}

// Returns 0 when a native window exists afterwards and -1 otherwise. The interaction state is
// reset after Create, and the snapshot starts empty because it is filled only when a scale handle
// is pressed.
int KestrixMulticurveEditor::create(KYXGUI::GUIHandler* withHandler, KestrixCurveControl* parentControl, int w,
                                    int h) {
  control = parentControl;
  captureTarget = this;
  Create(withHandler, parentControl, "DiagramCurve", parentControl ? 8 : 0x1605, 0, 0, 0, 0, w, h, -1, -1);
  width = w;
  height = h;
  state = Idle;
  trackedIndex = -1;
  scaleMode = false;
  snapshot.setSize(0, 0, 0, EkvRamps::Linear, false);
  return nativeWindow ? 0 : -1;
}

// Measures from the left edge of the view. With centre 0.5, view width 2 and 400 pixels, the left
// edge is -0.5, so curve x 0.5 lands on pixel 200. Needs a control and a non-zero view width.
float KestrixMulticurveEditor::toPixelX(float cx) const {
  return (cx - (control->centerX - control->viewWidth * 0.5f)) / control->viewWidth * float(width);
}

// Pixel rows grow downward while curve values grow upward, so the distance is taken from the top
// edge: with centre 0, view height 2 and 200 pixels, value 1 is row 0 and value -1 is row 200.
float KestrixMulticurveEditor::toPixelY(float cy) const {
  return (control->centerY + control->viewHeight * 0.5f - cy) / control->viewHeight * float(height);
}

// Inverse of toPixelX. It divides by the window width, which must not be zero.
float KestrixMulticurveEditor::toCurveX(float px) const {
  return control->centerX - control->viewWidth * 0.5f + px / float(width) * control->viewWidth;
}

float KestrixMulticurveEditor::toCurveY(float py) const {
  return control->centerY + control->viewHeight * 0.5f - py / float(height) * control->viewHeight;
}

// Returns the first point within the radius in index order, so the lowest index wins where points
// overlap, and -1 when none is near. Point positions are truncated to whole pixels to match the
// mouse coordinates.
int KestrixMulticurveEditor::pointAt(int x, int y, float radius) const {
  if (!control) return -1;
  for (int i = 0; i < curve.count(); ++i) {
    const float dx = float(int(toPixelX(curve.x[i])) - x), dy = float(int(toPixelY(curve.y[i])) - y);
    if (std::sqrt(dx * dx + dy * dy) <= radius) return i;
  }
  return -1;
}

// The gate for user edits. A true result also proves that control is not null, which is why the
// handlers use it without a further check once this has passed.
bool KestrixMulticurveEditor::editable() {
  if (!control) return false;
  if (!IsEnabled()) return false;
  if (control->isExpanded()) return false;
  if (control->homeControl && !control->homeControl->IsEnabled()) return false;
  return true;
}

// Selected handles alone give false, so the menu offers point types and deletion only when a real
// key is selected.
bool KestrixMulticurveEditor::selectionHasKey() const {
  for (int i = 0; i < curve.count(); ++i)
    if (curve.selected[i] && !isHandleType(curve.types[i])) return true;
  return false;
}

// The frame is measured in pixels, while the selection limits kept beside it stay in curve units
// for use as scale anchors. With no control, or a bounds result below 2, it comes back unfilled,
// so callers test valid first.
KestrixMulticurveEditor::ScaleFrame KestrixMulticurveEditor::getScaleFrame() const {
  ScaleFrame f;
  float lo[2], hi[2];
  if (!control || curve.getSelectionBounds(lo, hi) < 2) return f;
  f.valid = true;
  f.selMinX = lo[0];
  f.selMinY = lo[1];
  f.selMaxX = hi[0];
  f.selMaxY = hi[1];
  // The frame stands one point radius clear of the selection, so the points stay visible inside it.
  const float r = float(control->settings.pointRadius);
  // The lowest curve value has the largest pixel row, so the bottom moves outward by adding the
  // radius and the top by subtracting it.
  const float left = float(pixelIndex(toPixelX(lo[0]))) - r, bottom = float(pixelIndex(toPixelY(lo[1]))) + r;
  const float right = float(pixelIndex(toPixelX(hi[0]))) + r, top = float(pixelIndex(toPixelY(hi[1]))) - r;
  f.minX = std::min(left, right);
  f.maxX = std::max(left, right);
  f.minY = std::min(top, bottom);
  f.maxY = std::max(top, bottom);
  // Handle 1 sits 5 pixels out from the lower left corner, handle 2 from the upper right.
  // OnLButtonDown relies on this layout when it picks the opposite corner as the anchor.
  f.handle1X = left - 5.0f;
  f.handle1Y = bottom + 5.0f;
  f.handle2X = right + 5.0f;
  f.handle2Y = top - 5.0f;
  return f;
}

void KestrixMulticurveEditor::redrawWithChildren() {
  if (control)
    control->redraw(true, false, true);
  else
    repaintWhole(this);
}

// Clearing the pointer makes repeated calls harmless: the resize, destroy and destructor paths all
// come here. The next paint builds a new buffer when it finds none.
void KestrixMulticurveEditor::releaseBackBuffer() {
  if (backBuffer) deleteMemoryPaintStruct(backBuffer);
  backBuffer = nullptr;
}

// Tries the targets in order: a scale handle when scale mode is on, then a point, then a rubber
// band. The mouse is captured before the editable check, and the release likewise lets go before
// its own check, so the two stay paired.
int KestrixMulticurveEditor::OnLButtonDown(int x, int y, int ctrl, int /*shift*/) {
  if (!captured) {
    CaptureMouse();
    captured = true;
  }
  if (!editable()) return -1;
  if (state == Idle) {
    int grabbed = 0;
    ScaleFrame f;
    if (scaleMode) {
      f = getScaleFrame();
      if (f.valid) {
        auto near = [&](float hx, float hy) {
          const float dx = hx - float(x), dy = hy - float(y);
          return std::sqrt(dx * dx + dy * dy) <= f.radius;
        };
        // Handle 2 is tested first and wins when the press lies within reach of both, as can
        // happen with a very small frame.
        grabbed = near(f.handle2X, f.handle2Y) ? 2 : near(f.handle1X, f.handle1Y) ? 1 : 0;
      }
    }
    if (grabbed) {
      state = HandlePressed;
      // Each scaling move starts again from this snapshot instead of the previous result, so
      // rounding does not build up and moving the pointer back restores the shape.
      copyPoints(snapshot, curve);
      frame = f;
      // The corner opposite the grabbed handle stays fixed: handle 2 at the maximum scales about
      // the minimum, handle 1 about the maximum.
      scaleAnchorX = grabbed == 2 ? f.selMinX : f.selMaxX;
      scaleAnchorY = grabbed == 2 ? f.selMinY : f.selMaxY;
      pressPointX = float(x);
      pressPointY = float(y);
      // The offset from anchor to press point is the unit for the scale factor. With the anchor at
      // 1 and a press at 3 the reference is 2, so moving the pointer to 5 gives a factor of 4 / 2
      // = 2.
      scaleRefX = toCurveX(float(x)) - scaleAnchorX;
      scaleRefY = toCurveY(float(y)) - scaleAnchorY;
      control->notifyCurveChanged(0);
    } else {
      const int hit = pointAt(x, y, curveUiScale() * float(control->settings.pointRadius));
      if (hit >= 0) {
        // Ctrl toggles just this point. A plain press on an unselected point selects it alone,
        // while a plain press on a selected one leaves the selection as it is, so a whole group
        // can be dragged.
        if (ctrl) {
          curve.selected[hit] = !curve.selected[hit];
        } else if (!curve.selected[hit]) {
          curve.clearSelection();
          curve.selected[hit] = true;
        }
        pressPointX = float(x);
        pressPointY = float(y);
        trackedIndex = hit;
        state = PointPressed;
        control->notifyCurveChanged(0);
        // Keeps the pointer within the client area while points are dragged, so they can't be
        // pulled beyond the visible range. Handle and rubber band drags leave the cursor free.
        confineCursor();
      } else if (!ctrl) {
        curve.clearSelection();
      }
    }
  }
  // Still Idle here means neither a handle nor a point took the press. Starting a band also leaves
  // scale mode, so clicking empty space dismisses the scale frame.
  if (state == Idle) {
    bandStartX = bandEndX = float(x);
    bandStartY = bandEndY = float(y);
    state = RubberBand;
    scaleMode = false;
  }
  updateEditBoxes();
  redrawWithChildren();
  return -1;
}

int KestrixMulticurveEditor::OnMouseMove(int x, int y, int /*ctrl*/, int shift) {
  if (!editable()) {
    SetCursor(KYXGUI::CursorArrow);
    return -1;
  }
  const float w = float(width), h = float(height);
  // Panning runs beside the left-button state instead of being one of its values. The last mouse
  // position is stored at the end of each editable move, panning or not, so the first pan step
  // starts from the latest position.
  if (panning) {
    if (shift) {
      // With shift, the drag zooms about the point under the middle press. Each axis waits until
      // the pointer is 5 pixels from that press. Moving 10 pixels right in a width of 400 gives
      // -0.025, which narrows the view to 97.5%.
      const float fx = std::abs(x - panPressX) >= 5 ? -float(x - lastMouseX) / w : 0.0f;
      const float fy = std::abs(y - panPressY) >= 5 ? float(y - lastMouseY) / h : 0.0f;
      zoom(panAnchorX, panAnchorY, fx, fy);
    } else {
      // The content follows the pointer, so the centre moves the other way: 20 pixels right over a
      // width of 400 and a view of 2 shifts it by -0.1. The vertical sign is reversed because rows
      // grow downward.
      control->centerX -= float(x - lastMouseX) / w * control->viewWidth;
      control->centerY += float(y - lastMouseY) / h * control->viewHeight;
      control->clampView(true);
      SetCursor(KYXGUI::CursorHand);
    }
  }
  // A press becomes a drag only beyond 3 pixels, compared as squares: a shift of (3, 0) gives 9
  // and is not enough. This keeps the small jitter of a click from altering points.
  auto movedFar = [&] {
    const float dx = pressPointX - float(x), dy = pressPointY - float(y);
    return dx * dx + dy * dy > 9.0f;
  };
  switch (state) {
    case Idle:
      if (pointAt(x, y, curveUiScale() * float(control->settings.pointRadius)) >= 0)
        SetCursor(KYXGUI::CursorSizeAll);
      else if (inEdgeBand(float(y) / h))
        SetCursor(KYXGUI::CursorSizeWE);
      else if (inEdgeBand(float(x) / w))
        SetCursor(KYXGUI::CursorSizeNS);
      else
        SetCursor(panning ? KYXGUI::CursorHand : KYXGUI::CursorArrow);
      break;
    case RubberBand:
      bandEndX = float(x);
      bandEndY = float(y);
      repaintWhole(this);
      break;
    case PointPressed:
      SetCursor(KYXGUI::CursorSizeAll);
      if (movedFar()) state = DraggingPoints;
      break;
    case DraggingPoints:
      SetCursor(KYXGUI::CursorSizeAll);
      if (trackedIndex >= 0 && trackedIndex < curve.count()) {
        // The step is measured from the tracked point's current position, not from the last mouse
        // position, so a move that was held back is made up as soon as the pointer allows it.
        const float dx = toCurveX(float(x)) - curve.x[trackedIndex];
        const float dy = toCurveY(float(y)) - curve.y[trackedIndex];
        // The returned index replaces the old one because the next move measures from the tracked
        // point, and the range check above covers an index that no longer fits.
        trackedIndex = curve.moveSelectedPoints(dx, dy, trackedIndex, 0);
        control->notifyCurveChanged(1);
        updateEditBoxes();
        control->redraw(true, true, true);
      }
      break;
    case HandlePressed:
      SetCursor(KYXGUI::CursorCross);
      if (movedFar()) state = Scaling;
      break;
    case Scaling: {
      SetCursor(KYXGUI::CursorCross);
      // The factor is 1 at the press position and turns negative once the pointer passes the
      // anchor, which mirrors the selection.
      const float u = (toCurveX(float(x)) - scaleAnchorX) / scaleRefX;
      const float v = (toCurveY(float(y)) - scaleAnchorY) / scaleRefY;
      MultiCurve scaled;
      copyPoints(scaled, snapshot);
      auto place = [&](int i) {
        scaled.x[i] = (snapshot.x[i] - scaleAnchorX) * u + scaleAnchorX;
        scaled.y[i] = (snapshot.y[i] - scaleAnchorY) * v + scaleAnchorY;
      };
      for (int i = 0; i < snapshot.count(); ++i) {
        // Selected handles are not scaled on their own; they are placed with the key that owns
        // them, so none is scaled twice.
        if (!snapshot.selected[i] || isHandleType(snapshot.types[i])) continue;
        const int t = snapshot.types[i];
        if (t != EkvRamps::BezierFree && t != EkvRamps::BezierSmooth) {
          place(i);
          continue;
        }
        const int in = snapshot.getInHandle(i), out = snapshot.getOutHandle(i);
        // A Bezier key lacking either handle is left where it is, since moving it without the pair
        // would break their arrangement.
        if (in < 0 || out < 0) continue;
        place(i);
        place(in);
        place(out);
        // Mirroring in x puts each handle on the other side of its key, so the two swap types.
        // With the anchor at 0 and a factor of -1, a key at 2 with its in handle at 1 becomes -2
        // and -1: the handle now lies to the right and must be the out handle.
        if (u < 0.0f) {
          scaled.types[in] = EkvRamps::BezierOutHandle;
          scaled.types[out] = EkvRamps::BezierInHandle;
        }
      }
      // Scaling can carry points past unselected neighbours, so the order is restored before the
      // check. An invalid result is dropped and the curve keeps the last valid shape until the
      // pointer moves on.
      scaled.sortByX();
      if (scaled.isValid()) {
        copyPoints(curve, scaled);
        control->redraw(true, true, true);
        control->notifyCurveChanged(1);
      }
      break;
    }
    default:
      break;
  }
  lastMouseX = x;
  lastMouseY = y;
  return -1;
}

// ClipCursor expects screen coordinates, so the client corner is converted first. The local width
// and height hide the members of the same name and hold the current client size.
void KestrixMulticurveEditor::confineCursor() {
  int width = 0, height = 0;
  GetClientSize(width, height);
  KYXGUI::Point corner{0, 0};
  ClientToScreen(corner);
  const RECT area{corner.x, corner.y, corner.x + width, corner.y + height};
  ClipCursor(&area);
  cursorConfined = true;
}

// The cursor clip is shared by the whole desktop, so it is lifted only when this editor set it.
void KestrixMulticurveEditor::freeCursor() {
  if (!cursorConfined) return;
  cursorConfined = false;
  ClipCursor(nullptr);
}

void KestrixMulticurveEditor::endDrag() {
  freeCursor();
  // The flag is cleared before the release, so a capture change reported during ReleaseMouse finds
  // the drag already ended.
  if (captured) {
    captured = false;
    ReleaseMouse();
  }
}

int KestrixMulticurveEditor::OnLButtonUp(int x, int y, int ctrl, int /*shift*/) {
  // Runs before the editable check, so the capture and the cursor are let go even when the control
  // was disabled during the drag.
  endDrag();
  if (!editable()) return -1;
  switch (state) {
    case PointPressed:
    case DraggingPoints:
    case HandlePressed:
    case Scaling:
      state = Idle;
      trackedIndex = -1;
      // Closes the gesture: 0 was sent on the press, 1 during the drag and 2 now. One-step edits
      // such as adding, deleting or pasting send 3 instead.
      control->notifyCurveChanged(2);
      break;
    case RubberBand: {
      if (!ctrl) curve.clearSelection();
      const float x0 = toCurveX(bandStartX), x1 = toCurveX(float(x));
      const float y0 = toCurveY(bandStartY), y1 = toCurveY(float(y));
      // The band may be drawn in either direction and y is flipped, so the corners are put in
      // order first. The limits are inclusive, and with ctrl the points inside join the existing
      // selection.
      const float lx = std::min(x0, x1), hx = std::max(x0, x1), ly = std::min(y0, y1), hy = std::max(y0, y1);
      for (int i = 0; i < curve.count(); ++i)
        if (curve.x[i] >= lx && curve.x[i] <= hx && curve.y[i] >= ly && curve.y[i] <= hy) curve.selected[i] = true;
      state = Idle;
      break;
    }
    default:
      return -1;
  }
  updateEditBoxes();
  redrawWithChildren();
  return -1;
}

int KestrixMulticurveEditor::OnCaptureChanged() {
  // The capture went elsewhere (another window, a menu): the drag cannot go on holding it, nor the cursor.
  captured = false;
  freeCursor();
  return -1;
}

int KestrixMulticurveEditor::OnMButtonDown(int x, int y, int, int) {
  if (!editable()) return -1;
  panning = true;
  panPressX = x;
  panPressY = y;
  // The anchor is kept in curve units, so it still names the same spot of the curve after the view
  // has changed during the drag.
  panAnchorX = toCurveX(float(x));
  panAnchorY = toCurveY(float(y));
  return -1;
}

int KestrixMulticurveEditor::OnMButtonUp(int, int, int, int) {
  if (!editable()) return -1;
  panning = false;
  return -1;
}

// The middle button takes no mouse capture, so a release outside the window might not arrive here;
// leaving the window ends the pan instead.
int KestrixMulticurveEditor::OnMouseLeave(int, int, int, int) {
  panning = false;
  return -1;
}

int KestrixMulticurveEditor::OnMouseWheel(int delta, int x, int y) {
  if (!editable()) return -1;
  const bool topBottom = inEdgeBand(float(y) / float(height));
  const bool sides = inEdgeBand(float(x) / float(width));
  // Near the top or bottom only x zooms, near the sides only y, and elsewhere both. In a corner
  // the top and bottom band wins, so only x zooms.
  const bool zoomX = topBottom || !sides;
  const bool zoomY = !topBottom;
  float ax = toCurveX(float(x)), ay = toCurveY(float(y));
  const int hit = pointAt(x, y, curveUiScale() * float(control->settings.pointRadius));
  // Over a point the zoom holds that point itself in place, not the spot of the pointer beside its
  // centre.
  if (hit >= 0) {
    ax = curve.x[hit];
    ay = curve.y[hit];
  }
  // One wheel notch of 120 gives -0.15, so turning forward shrinks the extent to 85% and zooms in;
  // turning back enlarges it to 115%.
  const float f = -float(delta) * 0.0012500001f;
  zoom(ax, ay, zoomX ? f : 0.0f, zoomY ? f : 0.0f);
  return -1;
}

// Changes the extents about the centre, then moves the centre so the anchor returns to its former
// pixel. Factors of 1e-6 or less leave their axis untouched.
void KestrixMulticurveEditor::zoom(float anchorX, float anchorY, float fx, float fy) {
  if (!control) return;
  const bool zx = std::fabs(fx) > 1e-6f, zy = std::fabs(fy) > 1e-6f;
  if (!zx && !zy) return;
  const float columnBefore = std::floor(toPixelX(anchorX)), rowBefore = std::floor(toPixelY(anchorY));
  if (zx) control->viewWidth *= 1.0f + fx;
  if (zy) control->viewHeight *= 1.0f + fy;
  // The extents are clamped before the anchor is measured again, so the correction uses the size
  // that really applies.
  control->clampView(false);
  // With 400 pixels, centre 0 and view 2, anchor 0.5 is at column 300. Halving the view moves it
  // to 400, so the centre shifts by 100 * 1 / 400 = 0.25 and the anchor is back at 300.
  if (zx) control->centerX += (std::floor(toPixelX(anchorX)) - columnBefore) * control->viewWidth / float(width);
  if (zy) control->centerY -= (std::floor(toPixelY(anchorY)) - rowBefore) * control->viewHeight / float(height);
  control->clampView(true);
}

int KestrixMulticurveEditor::OnLButtonDblClk(int x, int y, int, int) {
  if (!editable()) return -1;
  if (state == Idle) addPointAt(x, y);
  return -1;
}

void KestrixMulticurveEditor::addPointAt(int px, int py) {
  const int index = curve.addPoint(toCurveX(float(px)), toCurveY(float(py)), EkvRamps::Spline);
  // A negative index means no point was added, so the selection stays and no change is reported.
  if (index < 0) return;
  curve.clearSelection();
  curve.selected[index] = true;
  updateEditBoxes();
  redrawWithChildren();
  control->notifyCurveChanged(3);
}

int KestrixMulticurveEditor::OnKeyUp(int key) {
  if (!editable()) return -1;
  if (key == 8) {
    curve.deleteSelected();
    updateEditBoxes();
    redrawWithChildren();
    control->notifyCurveChanged(3);
  }
  return -1;
}

int KestrixMulticurveEditor::OnRButtonDown(int x, int y, int, int) {
  if (state != Idle) return -1;
  // The add command arrives later without coordinates, so the menu position is remembered for it.
  menuPointX = x;
  menuPointY = y;
  if (!editable()) return -1;
  // The menu's pick radius is not scaled.
  const int hit = pointAt(x, y, float(control->settings.pointRadius));
  // A right click on an unselected point selects it alone; on a selected one the group is kept, so
  // the menu acts on all of it.
  if (hit >= 0 && !curve.selected[hit]) {
    curve.clearSelection();
    curve.selected[hit] = true;
    redrawWithChildren();
  }
  KYXGUI::Menu* menu = createMenu();
  if (!menu) return -1;
  const int selectedCount = curve.countSelected();
  const bool keySelected = selectionHasKey();
  int only = -1;
  if (selectedCount == 1)
    for (int i = 0; i < curve.count(); ++i)
      if (curve.selected[i]) only = i;
  // The last argument is 0 only when a single point is selected and already has this type. With
  // several points selected each type gets 1, even if they all share it.
  auto typeItem = [&](int id, const char* text, MultiCurvePointType type) {
    menu->AppendItem(id, text, 0, only >= 0 && curve.types[only] == type ? 0 : 1);
  };
  menu->AppendItem(kAddPoint, "Add Point (Double Click)", 0, hit < 0 ? 1 : 0);
  menu->AppendSeparator();
  if (keySelected) {
    typeItem(kMakeLinear, "Linear", EkvRamps::Linear);
    typeItem(kMakeSpline, "Spline", EkvRamps::Spline);
    typeItem(kMakeBezierSmooth, "Bezier Smooth", EkvRamps::BezierSmooth);
    typeItem(kMakeBezierFree, "Bezier Free", EkvRamps::BezierFree);
    menu->AppendSeparator();
    if (selectedCount > 1) menu->AppendItem(kScaleSelection, "Scale Selection", 0, 1);
  }
  const bool any = selectedCount > 0;
  // The captions follow what the commands do: without a selection, zooming and copying both act on
  // the whole curve.
  menu->AppendItem(kZoomSelection, any ? "Zoom Selection" : "Zoom Extents", 0, 1);
  menu->AppendSeparator();
  menu->AppendItem(kCopy, any ? "Copy Selection" : "Copy Curve", 0, 1);
  menu->AppendItem(kPaste, "Paste Curve", 0, 1);
  if (keySelected) {
    menu->AppendSeparator();
    menu->AppendItem(kDeleteSelection, "Delete Selection (Backspace)", 0, 1);
  }
  menu->AppendSeparator();
  menu->AppendItem(kSelectAll, "Select All", 0, 1);
  showPopupMenu(menu, x, y);
  destroyMenu(menu);
  return -1;
}

int KestrixMulticurveEditor::OnCommand(int code, int id) {
  // A menu item arrives as (its id, -1).
  const int command = id == -1 ? code : id;
  if (!editable()) return -1;
  switch (command) {
    case kAddPoint:
      addPointAt(menuPointX, menuPointY);
      break;
    case kScaleSelection:
      scaleMode = true;
      repaintWhole(this);
      break;
    case kZoomSelection:
      zoomSelection();
      break;
    case kCopy:
      copy();
      break;
    case kPaste:
      paste();
      break;
    case kDeleteSelection:
      curve.deleteSelected();
      control->notifyCurveChanged(3);
      break;
    case kSelectAll:
      for (int i = 0; i < curve.count(); ++i) curve.selected[i] = true;
      break;
    case kMakeLinear:
    case kMakeSpline:
    case kMakeBezierFree:
    case kMakeBezierSmooth: {
      if (!curve.hasSelection()) break;
      // The order must match the command ids, which are used as offsets from kMakeLinear and so
      // must be consecutive. The menu lists the two Bezier types the other way round, which does
      // not matter here.
      const MultiCurvePointType types[4] = {EkvRamps::Linear, EkvRamps::Spline, EkvRamps::BezierFree,
                                            EkvRamps::BezierSmooth};
      const MultiCurvePointType type = types[command - kMakeLinear];
      // A type change can add or remove handles and shift the indices, so each success restarts
      // the scan from the first point. The loop ends only when setPointType returns false for all
      // selected points, which it must do for a type already in place.
      for (int j = 0; j < curve.count(); ++j)
        if (curve.selected[j] && curve.setPointType(j, type, control->viewWidth, control->settings.evalMode)) j = -1;
      for (int i = 0; i < control->integrators.count; ++i)
        if (control->integrators[i]) control->integrators[i]->curveChanged(&curve, 3);
      break;
    }
    default:
      break;
  }
  updateEditBoxes();
  repaintWhole(this);
  return -1;
}

// Centres the view on the selection with 15% extra extent: a span from 0 to 2 gives centre 1 and
// width 2.3, so -0.15 to 2.15 is shown. An axis without span, as with a single point, keeps its
// extent.
void KestrixMulticurveEditor::zoomSelection() {
  if (!control) return;
  float lo[2], hi[2];
  if (curve.getSelectionBounds(lo, hi) == 0) {
    control->zoomExtents();
    return;
  }
  control->centerX = (lo[0] + hi[0]) * 0.5f;
  control->centerY = (lo[1] + hi[1]) * 0.5f;
  if (hi[0] - lo[0] > 1e-6f) control->viewWidth = (hi[0] - lo[0]) * 1.15f;
  if (hi[1] - lo[1] > 1e-6f) control->viewHeight = (hi[1] - lo[1]) * 1.15f;
  control->clampView(false);
  control->redraw(true, true, false);
}

void KestrixMulticurveEditor::copy() {
  const int n = curve.count();
  KYXUtils::KyxArray<bool> marks;
  const bool clear = false;
  if (!marks.setSize(n, &clear)) return;
  if (curve.hasSelection()) {
    for (int i = 0; i < n; ++i) {
      if (!curve.selected[i]) continue;
      if (!isHandleType(curve.types[i])) {
        marks[i] = true;
        continue;
      }
      // A selected handle brings its key and the points on both sides of it, since a handle copied
      // alone would have no key to belong to. Marks can overlap, so each point is still written
      // once.
      const int owner = curve.getHandleOwner(i);
      if (owner < 0) continue;
      for (int j = owner - 1; j <= owner + 1; ++j)
        if (j >= 0 && j < n) marks[j] = true;
    }
  } else {
    for (int i = 0; i < n; ++i) marks[i] = true;
  }
  // The count is written ahead of the points because paste reads it first to know how many lines
  // follow.
  int marked = 0;
  for (int i = 0; i < n; ++i) marked += marks[i] ? 1 : 0;
  KYXUtils::KyxString text("KyxDiagram\n");
  char line[128];
  std::snprintf(line, sizeof line, "%d\n", marked);
  text += line;
  for (int i = 0; i < n; ++i) {
    if (!marks[i]) continue;
    // The buffer is large enough for the extremes: a float takes at most 47 characters with %f and
    // an int 11, so a full line stays near 110 of the 128.
    std::snprintf(line, sizeof line, "%f %f %d\n", double(curve.x[i]), double(curve.y[i]), int(curve.types[i]));
    text += line;
  }
  KYXUtils::copyTextToClipboard(text);
}

// Reads the text that copy writes: the header word, the count, then x, y and type for each point.
// A different header or a count of zero or less leaves the curve as it was.
void KestrixMulticurveEditor::paste() {
  KYXUtils::KyxTokenizer reader(KYXUtils::getClipboardText());
  KYXUtils::KyxString word;
  if (!reader.readWord(word) || !(word == "KyxDiagram")) return;
  int count = 0;
  reader.readInt(count, "=,");
  if (count <= 0) return;
  // The pasted points become the curve only when they make a valid one: every edit and the evaluation rely
  // on it.
  MultiCurve pasted;
  for (int i = 0; i < count; ++i) {
    float x = 0.0f, y = 0.0f;
    int type = 0;
    // Reading stops at the first incomplete point. Those already read are kept, and the validity
    // check decides whether the shorter list is used.
    if (!reader.readFloat(x) || !reader.readFloat(y) || !reader.readInt(type, "=,")) break;
    pasted.insertPoint(i, MultiCurvePointType(type), x, y);
  }
  if (!pasted.isValid()) return;
  copyPoints(curve, pasted);
  zoomSelection();
  control->notifyCurveChanged(3);
}

// Acts only with exactly one selected point. The search loop for it has no end test and depends on
// that count.
void KestrixMulticurveEditor::applyEditBoxes() {
  if (!control || !control->editX || !control->editY || curve.countSelected() != 1) return;
  int p = 0;
  while (!curve.selected[p]) ++p;
  char texts[2][33] = {};
  control->editX->getWindowText(texts[0], 33);
  control->editY->getWindowText(texts[1], 33);
  // A typed decimal comma is accepted by turning it into a point before parsing. sscanf follows
  // the numeric locale, so the guard is held while it runs.
  for (auto& t : texts)
    for (char& c : t)
      if (c == ',') c = '.';
  {
    KYXUtils::NumericLocaleGuard guard;
    float nx = 0.0f, ny = 0.0f;
    if (std::sscanf(texts[0], "%f", &nx) == 1 && std::sscanf(texts[1], "%f", &ny) == 1) {
      // The mask marks this one point as the one to move. The step is the typed value less the
      // current one: 0.75 typed over 0.25 moves it by 0.5. Both boxes must parse, or neither
      // coordinate changes.
      KYXUtils::KyxArray<bool> mask;
      const bool clear = false;
      if (mask.setSize(curve.count(), &clear)) {
        mask[p] = true;
        curve.moveSelected(nx - curve.x[p], ny - curve.y[p], p, mask.data, 0);
      }
    }
  }
  for (int i = 0; i < control->integrators.count; ++i)
    if (control->integrators[i]) control->integrators[i]->curveChanged(&curve, 3);
  redrawWithChildren();
}

// The reverse of applyEditBoxes: shows the single selected point, or blanks and disables both
// boxes when none or several are selected. With 3 decimals, 0.5 appears as 0.500.
void KestrixMulticurveEditor::updateEditBoxes() {
  if (!control || !control->editX || !control->editY) return;
  if (curve.countSelected() == 1) {
    int p = 0;
    while (!curve.selected[p]) ++p;
    char text[64];
    control->editX->Enable(true);
    control->editY->Enable(true);
    std::snprintf(text, sizeof text, "%.*f", int(control->settings.editDecimals), double(curve.x[p]));
    control->editX->setWindowText(text);
    std::snprintf(text, sizeof text, "%.*f", int(control->settings.editDecimals), double(curve.y[p]));
    control->editY->setWindowText(text);
  } else {
    control->editX->setWindowText("");
    control->editY->setWindowText("");
    control->editX->Enable(false);
    control->editY->Enable(false);
  }
}

// The bounds of the incoming curve give way to those in the control's settings. The selection is
// cleared before zooming, so the zoom does not frame points that were marked in the source.
void KestrixMulticurveEditor::setCurve(const MultiCurve& from, bool zoomTo) {
  copyPoints(curve, from);
  curve.clearSelection();
  if (control) std::copy(control->settings.curveBounds, control->settings.curveBounds + 4, curve.bounds);
  if (zoomTo) zoomSelection();
  InvalidateRect(nullptr, 0);
}

void KestrixMulticurveEditor::OnDestroy() {
  releaseBackBuffer();
}

// The extents grow with the window, so the scale in pixels per unit stays the same: 400 to 600
// pixels turns a view width of 2 into 3. A zero size is ignored, which keeps the old size as a
// usable divisor for the next change.
int KestrixMulticurveEditor::OnSize(int w, int h) {
  releaseBackBuffer();
  if (w > 0 && h > 0 && width > 0 && height > 0 && control) {
    control->viewWidth *= float(w) / float(width);
    control->viewHeight *= float(h) / float(height);
    width = w;
    height = h;
    control->clampView(true);
  } else if (w > 0 && h > 0) {
    width = w;
    height = h;
  }
  return -1;
}

// Spreads one sample over the four pixels around it by closeness, which smooths the line. At x
// 10.25 and y 5.0, pixel 10 gets 0.75, pixel 11 gets 0.25 and the row below nothing.
void KestrixMulticurveEditor::splat(float px, float py, int32_t colour) {
  const float fgx = std::floor(px), fgy = std::floor(py);
  // Written as a negated test so that NaN, which fails each comparison, is rejected along with
  // positions outside the image.
  if (!(fgx >= 0.0f && fgx < float(width) && fgy >= 0.0f && fgy < float(height))) return;
  const int gx = int(fgx), gy = int(fgy);
  const float fx = px - fgx, fy = py - fgy;
  const float weights[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
  const int offsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const float c[3] = {float(channel(colour, 16)), float(channel(colour, 8)), float(channel(colour, 0))};
  for (int k = 0; k < 4; ++k) {
    const int x = gx + offsets[k][0], y = gy + offsets[k][1];
    if (x >= width || y >= height) continue;
    const float w = weights[k];
    LmUtils::RGB24& p = pixels[y * width + x];
    uint8_t* ch[3] = {&p.r, &p.g, &p.b};
    for (int i = 0; i < 3; ++i) *ch[i] = toByte(int(float(*ch[i]) * (1.0f - w)) + int(c[i] * w));
  }
}

void KestrixMulticurveEditor::drawSegment(float x0, float y0, float x1, float y1, int32_t colour) {
  drawPixelSegment(toPixelX(x0), toPixelY(y0), toPixelX(x1), toPixelY(y1), colour);
}

// Clips whole-pixel copies of the ends against the image to reject segments that miss it and to
// limit the number of samples. The samples follow the float ends, and splat drops those that fall
// outside.
void KestrixMulticurveEditor::drawPixelSegment(float px0, float py0, float px1, float py1, int32_t colour) {
  if (width <= 0 || height <= 0) return;
  const int xmax = width - 1, ymax = height - 1;
  auto outcode = [&](int x, int y) {
    // One bit for each side: 1 left, 2 right, 4 above, 8 below. A bit common to both ends means
    // the whole segment lies beyond that side.
    return (x < 0 ? 1 : 0) | (x > xmax ? 2 : 0) | (y < 0 ? 4 : 0) | (y > ymax ? 8 : 0);
  };
  int ax = pixelIndex(px0), ay = pixelIndex(py0), bx = pixelIndex(px1), by = pixelIndex(py1);
  int codeA = outcode(ax, ay), codeB = outcode(bx, by);
  bool settled = false;
  for (int step = 0; step < 16; ++step) {
    if ((codeA | codeB) == 0) {
      settled = true;
      break;
    }
    if (codeA & codeB) return;
    const int out = codeA ? codeA : codeB;
    // Coordinates can reach 1e9, so the products below would overflow an int; doubles hold them.
    const double dx = double(bx) - ax, dy = double(by) - ay;
    double x = 0, y = 0;
    // Moves the outside end onto the border it crosses. From (100, 100) to (200, 300) with ymax
    // 199, x becomes 100 + 100 * 99 / 200 = 149.5, cut to 149. The divisor can't be zero, because
    // only one end lies beyond this side.
    if (out & 8) {
      x = ax + dx * (ymax - ay) / dy;
      y = ymax;
    } else if (out & 4) {
      x = ax + dx * (0 - ay) / dy;
      y = 0;
    } else if (out & 2) {
      y = ay + dy * (xmax - ax) / dx;
      x = xmax;
    } else {
      y = ay + dy * (0 - ax) / dx;
      x = 0;
    }
    if (out == codeA) {
      ax = int(x);
      ay = int(y);
      codeA = outcode(ax, ay);
    } else {
      bx = int(x);
      by = int(y);
      codeB = outcode(bx, by);
    }
  }
  if (!settled) return;
  const int dx = bx - ax, dy = by - ay;
  if (dx * dx + dy * dy < 1) return;
  const int diagonal = int(std::sqrt(double(width) * width + double(height) * height));
  // Two samples per pixel along the longer axis leave no gaps: a clipped segment of 30 by 10 takes
  // 60. The far end is not drawn itself, but the next segment of a curve starts there.
  const int count = std::min(2 * std::max(std::abs(dx), std::abs(dy)), 2 * diagonal);
  for (int i = 0; i < count; ++i) {
    const float t = float(i) / float(count);
    splat(px0 + t * (px1 - px0), py0 + t * (py1 - py0), colour);
  }
}

// Walks the columns, then the rows, and draws a line wherever the grid index changes between
// neighbouring pixels. Wider spaced levels are drawn stronger, so finer lines fade in as the user
// zooms.
void KestrixMulticurveEditor::drawGrid(bool active) {
  const KestrixCurveControl::DisplaySettings& s = control->settings;
  const float left = control->centerX - control->viewWidth * 0.5f;
  const float top = control->centerY + control->viewHeight * 0.5f;
  const bool hasRange = s.rangeEnd > s.rangeStart;
  if (active && hasRange) {
    int from = pixelIndex(toPixelX(s.rangeStart)), to = pixelIndex(toPixelX(s.rangeEnd));
    if (from < 1) from = 0;
    if (to < 1) to = 0;
    to = std::min(to, width);
    const LmUtils::RGB24 band{channel(s.rangeColor, 16), channel(s.rangeColor, 8), channel(s.rangeColor, 0)};
    for (int y = 0; y < height; ++y)
      for (int x = from; x < to; ++x) pixels[y * width + x] = band;
  }
  const int grid[3] = {channel(s.gridColor, 16), channel(s.gridColor, 8), channel(s.gridColor, 0)};
  for (int pass = 0; pass < 2; ++pass) {
    const bool vertical = pass == 0;
    const int n = vertical ? width : height;
    const float g = vertical ? control->viewWidth : control->viewHeight;
    if (n <= 0 || !(g > 0.0f) || !std::isfinite(g)) continue;
    // The finest step is a hundredth of the extent's power of ten: an extent of 2 gives 0.01. The
    // small addition keeps an exact power from dropping a decade through rounding in the
    // logarithm.
    const float m = std::pow(10.0f, std::floor(std::log10(g) + 0.0001f) - 2.0f);
    double lastLabel = FLT_MAX;
    int64_t o = 0;
    for (int j = 0; j < n; ++j) {
      const float c = vertical ? left + g * float(j) / float(n) : top - g * float(j) / float(n);
      // The clamp keeps the index within what int64_t can hold when the view is far from zero
      // compared with its step.
      const int64_t b = int64_t(std::clamp(std::floor(double(c) / double(m)), -1.0e15, 1.0e15));
      if (j > 0 && b != o) {
        // The factors multiply up to the largest round step crossed. From 99 to 100 the quotients
        // by 5, 10, 50 and 100 change but not by 500, giving 5 * 2 * 5 * 2 = 100.
        int64_t level = 1;
        if (b / 5 != o / 5) level *= 5;
        if (b / 10 != o / 10) level *= 2;
        if (b / 50 != o / 50) level *= 5;
        if (b / 100 != o / 100) level *= 2;
        if (b / 500 != o / 500) level *= 5;
        // Pixels between lines of this level set their strength. With 400 pixels, extent 2 and
        // step 0.01, level 1 is 2 pixels apart and invisible, level 10 is 20 apart at 9/255, and
        // level 100 is 200 apart at 99/255.
        const double spacing = double(n) * double(m) * double(level) / double(g);
        const double e = std::trunc((spacing - 1.0) * 0.5);
        const float f = float(std::clamp(e / 255.0, 0.0, 1.0));
        if (level >= 50) {
          // Takes the neighbour on the far side of the crossing from zero, as columns rise in
          // value and rows fall. For columns 99 to 100 that is 100, for -100 to -99 it is -100.
          // The remainder is then cut off, so 103 at level 100 gives 100.
          const int64_t at = vertical ? (c >= 0.0f ? b : o) : (c >= 0.0f ? o : b);
          const double value = double(at - at % level) * double(m);
          if (value != lastLabel) {
            char text[64];
            // The unit follows the visible extent, not the value itself, so labels on one axis
            // share a form: in a view of 1000 or more, 1500 reads 1.5K.
            if (g >= 1000000.0f)
              std::snprintf(text, sizeof text, "%.1fM", value * 0.000001);
            else if (g >= 1000.0f)
              std::snprintf(text, sizeof text, "%.1fK", value * 0.001);
            else
              std::snprintf(text, sizeof text, "%g", value);
            KeyValueDraw* label = labels.append();
            if (label) {
              label->x = vertical ? j + 3 : 3;
              label->y = vertical ? 0 : j;
              label->alpha = f;
              label->text = text;
            }
            lastLabel = value;
          }
        }
        if (f > 0.0f) {
          if (vertical) {
            const bool inRange = hasRange && c > s.rangeStart && c < s.rangeEnd;
            const int32_t baseColour = inRange ? s.rangeColor : s.backgroundColor;
            // A column is still one flat colour at this point, so a single offset serves all its
            // rows. The row pass blends pixel by pixel instead, because it crosses the columns
            // already drawn.
            const int add[3] = {int(float(grid[0] - channel(baseColour, 16)) * f),
                                int(float(grid[1] - channel(baseColour, 8)) * f),
                                int(float(grid[2] - channel(baseColour, 0)) * f)};
            for (int y = 0; y < height; ++y) {
              LmUtils::RGB24& p = pixels[y * width + j];
              p = {toByte(p.r + add[0]), toByte(p.g + add[1]), toByte(p.b + add[2])};
            }
          } else {
            for (int x = 0; x < width; ++x) {
              LmUtils::RGB24& p = pixels[j * width + x];
              p = {toByte(p.r + int(float(grid[0] - p.r) * f)), toByte(p.g + int(float(grid[1] - p.g) * f)),
                   toByte(p.b + int(float(grid[2] - p.b) * f))};
            }
          }
        }
      }
      o = b;
    }
  }
  // An axis out of view runs along the nearest border, so the user sees on which side it lies.
  const float rowF = float(height) * (control->viewHeight * 0.5f + control->centerY) / control->viewHeight;
  const float columnF = float(width) * (control->viewWidth * 0.5f - control->centerX) / control->viewWidth;
  int row = pixelIndex(rowF), column = pixelIndex(columnF);
  if (row < 0) row = 1;
  if (row >= height) row = height - 1;
  if (column < 0) column = 1;
  if (column >= width) column = width - 1;
  drawPixelSegment(0.0f, float(row), float(width), float(row), 0xFF0000);
  drawPixelSegment(float(column), 0.0f, float(column), float(height), 0x00FF00);
}

// Draws into the back buffer and copies the finished frame at the end, which avoids flicker. If no
// buffer can be made, it draws straight to the window.
int KestrixMulticurveEditor::OnPaint(KYXGUI::PaintStruct* paint) {
  if (!paint || !control || width <= 0 || height <= 0) return -1;
  if (!backBuffer) backBuffer = newMemoryPaintStruct(width, height);
  KYXGUI::PaintStruct* draw = backBuffer ? backBuffer : paint;
  const KestrixCurveControl::DisplaySettings& s = control->settings;
  // The labels are collected anew on each paint, since drawGrid appends to the list and the text
  // is drawn only after the image and points.
  labels.setSize(0);
  const bool active = editable();
  const int32_t fill = active ? s.backgroundColor : s.inactiveColor;
  const LmUtils::RGB24 ground{channel(fill, 16), channel(fill, 8), channel(fill, 0)};
  if (!pixels.setSize(width * height)) return -1;
  for (LmUtils::RGB24& p : pixels) p = ground;
  drawGrid(active);
  const float left = control->centerX - control->viewWidth * 0.5f;
  const float top = control->centerY + control->viewHeight * 0.5f;
  if (curve.count() > 0) {
    curve.updateSplines();
    float lastX = 0, lastY = 0;
    // The curve is sampled at each second pixel column, and the samples are joined by straight
    // segments.
    for (int i = 0; i < width; i += 2) {
      const float x = left + float(i) / float(width) * control->viewWidth;
      const float y = curve.evaluate(x, s.evalMode);
      if (i > 0) drawSegment(lastX, lastY, x, y, s.curveColor);
      lastX = x;
      lastY = y;
    }
  }
  // The image covers the whole area, so points, frames and text must be drawn after it.
  draw->DrawImageRGB(0, 0, width, height, reinterpret_cast<const uint8_t*>(pixels.data));

  const float scale = curveUiScale();
  auto pixelOf = [&](int i, int& px, int& py) {
    px = pixelIndex(float(width) * (curve.x[i] - left) / control->viewWidth);
    py = pixelIndex(float(height) * (top - curve.y[i]) / control->viewHeight);
  };
  for (int i = 0; i < curve.count(); ++i) {
    int px = 0, py = 0;
    pixelOf(i, px, py);
    const bool handle = isHandleType(curve.types[i]);
    // The line to the owning key is drawn before the circle, so the handle's own marker covers its
    // end.
    if (handle) {
      draw->SetFillColor(s.handleColor);
      draw->SetLineColor(s.handleColor, 1);
      const int owner = curve.getHandleOwner(i);
      if (owner >= 0) {
        int ox = 0, oy = 0;
        pixelOf(owner, ox, oy);
        draw->DrawLine(px, py, ox, oy);
      }
    }
    const int32_t colour = curve.selected[i] ? s.selectedColor : s.pointColor;
    draw->SetFillColor(colour);
    draw->SetLineColor(colour, 1);
    draw->DrawCircle(px, py, int(scale * float(handle ? s.handleRadius : s.pointRadius)));
  }

  auto sides = [&](int x0, int y0, int x1, int y1) {
    draw->DrawLine(x0, y0, x1, y0);
    draw->DrawLine(x1, y0, x1, y1);
    draw->DrawLine(x1, y1, x0, y1);
    draw->DrawLine(x0, y1, x0, y0);
  };
  // The band and the scale frame are never shown together; starting a band also turns scale mode
  // off.
  if (state == RubberBand) {
    draw->SetFillColor(s.bandColor);
    draw->SetLineColor(s.bandColor, 1);
    sides(pixelIndex(bandStartX), pixelIndex(bandStartY), pixelIndex(bandEndX), pixelIndex(bandEndY));
  } else if (scaleMode) {
    const ScaleFrame f = getScaleFrame();
    if (f.valid) {
      draw->SetFillColor(s.bandColor);
      draw->SetLineColor(s.bandColor, 1);
      sides(int(f.minX), int(f.minY), int(f.maxX), int(f.maxY));
      draw->DrawCircle(int(f.handle1X), int(f.handle1Y), int(f.radius));
      draw->DrawCircle(int(f.handle2X), int(f.handle2Y), int(f.radius));
    }
  }

  if (active) {
    KeyValueDraw* zeroX = labels.append();
    if (zeroX) *zeroX = {pixelIndex(toPixelX(0.0f)), 0, 1.0f, KYXUtils::KyxString("0")};
    KeyValueDraw* zeroY = labels.append();
    if (zeroY) *zeroY = {0, pixelIndex(toPixelY(0.0f)), 1.0f, KYXUtils::KyxString("0")};
    draw->SetFont(8, 0, 0, 0, "Arial");
    draw->SetTextBackground(-1);
    for (const KeyValueDraw& label : labels) {
      // Faint grid levels fade their labels into the background with them.
      const float o = std::clamp(label.alpha * 8.0f - 0.25f, 0.0f, 1.0f);
      int32_t colour = 0;
      for (int shift = 16; shift >= 0; shift -= 8)
        colour |= int32_t(int((1.0f - o) * float(channel(s.backgroundColor, shift)) +
                              o * float(channel(s.textColor, shift))))
                  << shift;
      draw->SetTextColor(colour);
      draw->DrawText(label.x, label.y, label.text.c_str(), 0, nullptr);
    }
  } else {
    // While inactive, each paint sets the view back to -1 to 1 on both axes, subject to clampView,
    // so an earlier pan or zoom is gone when editing resumes.
    control->centerX = 0.0f;
    control->centerY = 0.0f;
    control->viewWidth = 2.0f;
    control->viewHeight = 2.0f;
    control->clampView(false);
    draw->SetFont(s.inactiveFontSize, 0, 0, 2, "Arial");
    draw->SetTextBackground(-1);
    draw->SetTextColor(0x9F9F9F);
    const char* notice = control->isExpanded() ? "Shown expanded" : "Inactive";
    int32_t tw = 0, th = 0;
    draw->GetTextExtent(notice, &tw, &th);
    draw->DrawText((width - tw) / 2, (height - th) / 2, notice, 0, nullptr);
  }
  if (backBuffer) paint->CopyFrom(backBuffer);
  return -1;
}
