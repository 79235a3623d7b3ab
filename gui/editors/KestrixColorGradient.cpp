/*
 * Shows a colour ramp as a horizontal strip and lets the user select, drag, add, recolour, copy
 * and paste its keys. The strip keeps no view of its own: it converts between pixels and curve
 * positions with the owner's centerX and viewWidth, so panning or zooming here changes the owner's
 * view. Mouse handlers step dragState from Idle to a key press, a key drag or a rubber band and
 * back, change the ramp, then notify the owner and ask for a redraw. The ramp is copied to backup
 * before the colour selector opens, which lets setSelectedKeysColor undo the choice. create must
 * run first, since it sets the owner, capture window and size.
 */
#include "gui/editors/KestrixColorGradient.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "gui/editors/KestrixCurveControl.h"
#include "gui/kit/Menu.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/UIMetrics.h"
#include "kyxutils/ClipboardText.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/KyxTokenizer.h"
#include "platform/win32/Gdi.h"

namespace {

float uiScale() {
  return getUIMetrics().getScale();
}

// Held inside the int range before truncation: a view far from a key puts it at pixels no int can hold.
int toPixel(float v) {
  // Only a NaN differs from itself. It has to be caught here because clamp would let it through
  // and converting it to int is undefined.
  if (!(v == v)) return 0;
  return int(std::clamp(v, -1.0e9f, 1.0e9f));
}

// Packs the three components as 0xRRGGBB, the first one highest. For {1, 0.5, 0} the scaled values
// are 256, held to 255, then 128 and 0, which gives 0xFF8000.
int32_t toColour(const float c[3]) {
  int32_t colour = 0;
  for (int i = 0; i < 3; ++i) {
    // A gamma that is no number leaves no number to show: black.
    const float v = c[i] == c[i] ? std::clamp(c[i] * 256.0f, 0.0f, 255.0f) : 0.0f;
    colour = (colour << 8) | int32_t(v);
  }
  return colour;
}

}  // namespace

KestrixColorGradient::KestrixColorGradient() = default;

KestrixColorGradient::~KestrixColorGradient() {
  freeCursor();
  releaseMemoryPaint();
}

// Returns 0 once a native window exists and -1 otherwise. The parent may be null; the strip then
// has no owner, and editable turns the input handlers away.
int KestrixColorGradient::create(KYXGUI::GUIHandler* withHandler, KestrixCurveControl* parentControl,
                                 int width, int height) {
  captureWindow = this;
  owner = parentControl;
  Create(withHandler, parentControl, "DiagramCurve", parentControl ? 8 : 0x1605, 0, 0, 0, 0, width, height,
         -1, -1);
  SetClientSize(width, height);
  clientWidth = width;
  clientHeight = height;
  dragState = Idle;
  draggedKey = -1;
  pressX = 0;
  bandStartX = bandEndX = 0;
  return nativeWindow ? 0 : -1;
}

// A key's value is the d member of its segment, for the position as for the three colour channels.
// The index is not checked here, so callers must stay below ramp.count().
float KestrixColorGradient::keyPosition(int key) const {
  return ramp.positions.segments[key].d;
}

// Needs an owner and a non-zero clientWidth. With centerX 0.5, viewWidth 1 and a strip 200 pixels
// wide, pixel 50 gives 0 + 50 * 1 / 200 = 0.25.
float KestrixColorGradient::toCurveX(float px) const {
  return owner->centerX - owner->viewWidth * 0.5f + px * owner->viewWidth / float(clientWidth);
}

// The inverse of toCurveX, cut to a whole pixel: in the same view a key at 0.25 lands on pixel 50.
int KestrixColorGradient::keyPixel(int key) const {
  const float left = owner->centerX - owner->viewWidth * 0.5f;
  return toPixel(float(clientWidth) * (keyPosition(key) - left) / owner->viewWidth);
}

// Returns the first key within the radius, so where keys overlap the lower index wins, or -1 when
// none is near. A pointRadius of 4 at a scale of 1.5 reaches 6 pixels to either side.
int KestrixColorGradient::hitKey(int px) const {
  if (!owner) return -1;
  const float radius = uiScale() * float(owner->settings.pointRadius);
  for (int i = 0; i < ramp.count(); ++i)
    if (std::fabs(float(px - keyPixel(i))) <= radius) return i;
  return -1;
}

// The gate for user input. The owner is tested first, so a handler that has passed this check may
// use owner without testing it again.
bool KestrixColorGradient::editable() {
  if (!owner) return false;
  if (!IsEnabled()) return false;
  if (owner->isExpanded()) return false;
  if (owner->homeControl && !owner->homeControl->IsEnabled()) return false;
  return true;
}

// With an owner the redraw goes through it; only a strip without one repaints or invalidates
// itself.
void KestrixColorGradient::redrawStrip(bool immediately) {
  if (owner)
    owner->redraw(false, true, immediately);
  else if (immediately)
    repaintWhole(this);
  else
    InvalidateRect(nullptr, 0);
}

// Callers copy the ramp to backup before this call, so that the colours can be put back. Without a
// selector nothing opens.
void KestrixColorGradient::openColorSelector(const float rgb[3]) {
  if (colorSelector) colorSelector->selectColor(this, rgb);
}

// Takes over a copy of the ramp and does not notify the owner. Sorting comes before the zoom,
// which reads the key positions.
void KestrixColorGradient::setColorRamp(const EkvRamps::ColorRamp& from, bool zoom) {
  ramp = from;
  ramp.sortKeys();
  if (zoom) zoomToSelection();
  InvalidateRect(nullptr, 0);
}

// Gives all selected keys the same colour. The loop is held to both counts because the selection
// table may be shorter than the ramp.
void KestrixColorGradient::setSelectedKeysColor(const float rgb[3], int code, bool restoreBackup) {
  for (int i = 0; i < ramp.count() && i < ramp.selected.count; ++i) {
    if (!ramp.selected[i]) continue;
    ramp.red.segments[i].d = rgb[0];
    ramp.green.segments[i].d = rgb[1];
    ramp.blue.segments[i].d = rgb[2];
  }
  // The keys stay in order: sorting only brings the splines up to date with the new colours.
  ramp.sortKeys();
  // Restoring replaces the whole ramp, including the colours just written. It comes before the
  // notification so that the owner sees the final state.
  if (restoreBackup) ramp = backup;
  if (owner) owner->notifyRampChanged(code);
  redrawStrip(true);
}

// Limits the pointer to the client area, in screen coordinates as ClipCursor expects. The limit
// applies to the whole desktop, so each way out of a drag has to reach freeCursor.
void KestrixColorGradient::confineCursor() {
  int width = 0, height = 0;
  GetClientSize(width, height);
  KYXGUI::Point corner{0, 0};
  ClientToScreen(corner);
  const RECT area{corner.x, corner.y, corner.x + width, corner.y + height};
  ClipCursor(&area);
  cursorConfined = true;
}

void KestrixColorGradient::freeCursor() {
  // Without this test the call could lift a limit that this strip did not set.
  if (!cursorConfined) return;
  cursorConfined = false;
  ClipCursor(nullptr);
}

int KestrixColorGradient::OnLButtonDown(int x, int, int ctrl, int) {
  if (!editable()) return -1;
  // Capture keeps the moves and the release coming to this window while the pointer is outside it.
  if (!captured) {
    captureWindow->CaptureMouse();
    captured = true;
  }
  if (dragState == Idle) {
    const int hit = hitKey(x);
    if (hit >= 0) {
      // Ctrl toggles the key. A plain press on an unselected key selects it alone, while one on a
      // selected key leaves the selection as it is, so that a group can be dragged by any of its
      // keys.
      if (ctrl) {
        ramp.selected[hit] = !ramp.selected[hit];
      } else if (!ramp.selected[hit]) {
        ramp.clearSelection();
        ramp.selected[hit] = true;
      }
      draggedKey = hit;
      dragState = KeyPressed;
      pressX = float(x);
      // The code tells the owner the stage of the change: 0 on a press, 1 for a drag step, 2 at
      // the end of a drag or after a click that clears the selection, and 3 when keys are added,
      // deleted or pasted.
      owner->notifyRampChanged(0);
      confineCursor();
    } else {
      if (!ctrl) {
        ramp.clearSelection();
        owner->notifyRampChanged(2);
      }
      dragState = RubberBand;
      bandStartX = bandEndX = float(x);
    }
  }
  redrawStrip(false);
  return -1;
}

int KestrixColorGradient::OnMouseMove(int x, int y, int, int) {
  if (!editable()) {
    SetCursor(KYXGUI::CursorArrow);
    return -1;
  }
  const float w = owner->viewWidth, W = float(clientWidth);
  bool viewMoved = false;
  if (panning) {
    const float before = owner->centerX;
    // Moving right lowers the centre, so the content follows the pointer: 20 pixels on a 200-pixel
    // strip showing a width of 1 shift it by 0.1. A step that would take either edge past the view
    // limits is dropped whole, not shortened.
    owner->centerX -= float(x - lastMouseX) * w / W;
    const float left = owner->centerX - w * 0.5f, right = owner->centerX + w * 0.5f;
    if (left < owner->settings.viewLimits[0] || right > owner->settings.viewLimits[2])
      owner->centerX = before;
    viewMoved = owner->centerX != before;
    SetCursor(KYXGUI::CursorHand);
  }
  switch (dragState) {
    case RubberBand:
      bandEndX = float(x);
      break;
    case KeyPressed:
      // A small slip during a click must not move the key. Pressed at 100, the drag begins at 104
      // but not at 103, and the key itself first moves with the next mouse event.
      if (std::fabs(pressX - float(x)) > 3.0f) dragState = DraggingKey;
      break;
    case DraggingKey:
      SetCursor(KYXGUI::CursorSizeWE);
      if (ramp.isValidIndex(draggedKey)) {
        // The shift is measured from the key's present position, so rounding does not add up over
        // a drag. The returned index replaces draggedKey because keys may change order as they
        // move.
        draggedKey = ramp.moveSelected(toCurveX(float(x)) - keyPosition(draggedKey), draggedKey);
        owner->notifyRampChanged(1);
      }
      break;
    default:
      if (hitKey(x) >= 0)
        SetCursor(KYXGUI::CursorSizeWE);
      else
        SetCursor(panning ? KYXGUI::CursorHand : KYXGUI::CursorArrow);
      break;
  }
  // Recorded even when nothing is panned, so that the first pan step starts from where the pointer
  // last was.
  lastMouseX = x;
  lastMouseY = y;
  if (viewMoved || dragState != Idle) owner->redraw(viewMoved, true, true);
  return -1;
}

int KestrixColorGradient::OnLButtonUp(int, int, int ctrl, int) {
  // The cursor and the capture are released before the editable test; otherwise a strip disabled
  // in the middle of a drag would go on holding both.
  freeCursor();
  if (captured) {
    captured = false;
    captureWindow->ReleaseMouse();
  }
  if (!editable()) return -1;
  if (dragState == KeyPressed || dragState == DraggingKey) {
    owner->notifyRampChanged(2);
    dragState = Idle;
    draggedKey = -1;
  } else if (dragState == RubberBand) {
    // Without Ctrl the band replaces the selection, with Ctrl it adds to it.
    if (!ctrl) ramp.clearSelection();
    const float a = toCurveX(float(toPixel(bandStartX))), b = toCurveX(float(toPixel(bandEndX)));
    // The band may be drawn leftwards, so its ends are put in order first. From pixel 150 to 50 on
    // a 200-pixel strip showing 0 to 1, keys from 0.25 to 0.75 are selected, both ends included.
    const float lo = std::min(a, b), hi = std::max(a, b);
    for (int i = 0; i < ramp.count() && i < ramp.selected.count; ++i)
      if (keyPosition(i) >= lo && keyPosition(i) <= hi) ramp.selected[i] = true;
    dragState = Idle;
  } else {
    return -1;
  }
  redrawStrip(false);
  return -1;
}

int KestrixColorGradient::OnCaptureChanged() {
  // The capture went elsewhere (another window, a menu): the drag cannot go on holding the cursor.
  captured = false;
  freeCursor();
  return -1;
}

int KestrixColorGradient::OnMButtonDown(int, int, int, int) {
  if (editable()) panning = true;
  return -1;
}

int KestrixColorGradient::OnMButtonUp(int, int, int, int) {
  if (editable()) panning = false;
  return -1;
}

// The middle button takes no capture, so its release outside the strip would go unseen; leaving
// the window ends the pan instead.
int KestrixColorGradient::OnMouseLeave(int, int, int, int) {
  panning = false;
  return -1;
}

// Zooms about the key under the pointer, or about the pointer's position if there is none, by
// shifting the centre until that point is back on its old pixel. With rotation 120 a width of 1
// becomes about 0.85. For the point 0.25 on a 200-pixel strip centred at 0.5, the pixel goes from
// 50 to 41, so the centre moves by -9 * 0.85 / 200 to about 0.462.
int KestrixColorGradient::OnMouseWheel(int rotation, int x, int) {
  if (!editable() || clientWidth <= 0) return -1;
  const int hit = hitKey(x);
  const float f = hit >= 0 ? keyPosition(hit) : toCurveX(float(x));
  const float W = float(clientWidth), centre = owner->centerX, oldWidth = owner->viewWidth;
  const float newWidth = oldWidth * (1.0f - float(rotation) * 0.0012500001f);
  const int before = toPixel(W * (f - (centre - oldWidth * 0.5f)) / oldWidth);
  const int after = toPixel(W * (f - (centre - newWidth * 0.5f)) / newWidth);
  owner->viewWidth = newWidth;
  owner->centerX = centre + float(after - before) * newWidth / W;
  owner->clampView(true);
  return -1;
}

int KestrixColorGradient::OnLButtonDblClk(int x, int, int, int) {
  if (!editable() || dragState != Idle) return -1;
  const int hit = hitKey(x);
  if (hit < 0) {
    addKeyAt(x);
    return -1;
  }
  ramp.clearSelection();
  ramp.selected[hit] = true;
  redrawStrip(false);
  // Copied after the selection has changed, so restoring the colours keeps this key selected.
  backup = ramp;
  const float rgb[3] = {ramp.red.segments[hit].d, ramp.green.segments[hit].d, ramp.blue.segments[hit].d};
  openColorSelector(rgb);
  return -1;
}

// The new key takes the colour the ramp already has at that point. Positions outside the owner's
// curve bounds add nothing.
void KestrixColorGradient::addKeyAt(int px) {
  if (!owner) return;
  const float x = toCurveX(float(px));
  if (x < owner->settings.curveBounds[0] || x > owner->settings.curveBounds[2]) return;
  // Brings the splines up to date before evaluate reads them.
  ramp.sortKeys();
  const LmUtils::Color c = ramp.evaluate(x);
  const float rgb[3] = {c.r, c.g, c.b};
  const int index = ramp.addKey(x, rgb);
  if (ramp.isValidIndex(index)) {
    ramp.clearSelection();
    ramp.selected[index] = true;
    redrawStrip(false);
  }
  owner->notifyRampChanged(3);
  // The backup already contains the new key, so restoring it takes back the chosen colour but not
  // the key.
  backup = ramp;
  openColorSelector(rgb);
}

void KestrixColorGradient::zoomToSelection() {
  if (!owner) return;
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (int i = 0; i < ramp.count() && i < ramp.selected.count; ++i)
    if (ramp.selected[i]) {
      lo = std::min(lo, keyPosition(i));
      hi = std::max(hi, keyPosition(i));
    }
  // The limits are still in their starting order only when no key was selected; the whole curve is
  // shown then.
  if (lo > hi) {
    owner->zoomExtents();
    return;
  }
  owner->centerX = (lo + hi) * 0.5f;
  // Leaves a margin of 7.5 percent of the span on each side: keys at 0.2 and 0.6 give centre 0.4
  // and width 0.46. A single key has no span, so the width stays and the view is only centred.
  if (hi - lo > 1e-6f) owner->viewWidth = (hi - lo) * 1.15f;
  owner->clampView(false);
  owner->redraw(true, true, false);
}

int KestrixColorGradient::OnKeyUp(int key) {
  if (!editable()) return -1;
  if (key == 8) {
    ramp.deleteSelected();
    redrawStrip(false);
    owner->notifyRampChanged(3);
  }
  return -1;
}

int KestrixColorGradient::OnRButtonDown(int x, int y, int, int) {
  if (dragState != Idle || !editable()) return -1;
  // The command arrives without coordinates, so the point is kept here for Add Key.
  menuPointX = x;
  menuPointY = y;
  KYXGUI::Menu* menu = createMenu();
  if (!menu) return -1;
  const bool any = ramp.hasSelection();
  menu->AppendItem(kAddKey, "Add Key (Double Click)", 0, hitKey(x) < 0 ? 1 : 0);
  menu->AppendSeparator();
  menu->AppendItem(kZoomSelection, any ? "Zoom Selection" : "Zoom Extents", 0, ramp.count() > 0 ? 1 : 0);
  menu->AppendSeparator();
  menu->AppendSeparator();
  menu->AppendItem(kCopy, any ? "Copy Selection" : "Copy Gradient", 0, 1);
  menu->AppendItem(kPaste, "Paste Gradient", 0, 1);
  menu->AppendItem(kDeleteSelection, "Delete Selection (Backspace)", 0, any ? 1 : 0);
  menu->AppendItem(kChangeColor, "Change Color", 0, any ? 1 : 0);
  menu->AppendSeparator();
  menu->AppendItem(kSelectAll, "Select All", 0, 1);
  showPopupMenu(menu, x, y);
  destroyMenu(menu);
  return -1;
}

int KestrixColorGradient::OnCommand(int code, int id) {
  // A menu item arrives as (its id, -1).
  const int command = id == -1 ? code : id;
  // Tested again because the state may have changed while the menu was open. It also guarantees
  // the owner that paste and the notifications below use.
  if (!editable()) return -1;
  switch (command) {
    case kAddKey:
      addKeyAt(menuPointX);
      break;
    case kZoomSelection:
      zoomToSelection();
      break;
    case kCopy:
      copy();
      break;
    case kPaste:
      paste();
      break;
    case kSelectAll:
      for (int i = 0; i < ramp.selected.count; ++i) ramp.selected[i] = true;
      redrawStrip(false);
      break;
    case kDeleteSelection:
      ramp.deleteSelected();
      owner->notifyRampChanged(3);
      redrawStrip(false);
      break;
    case kChangeColor: {
      float sum[3] = {0, 0, 0};
      int n = 0;
      for (int i = 0; i < ramp.count() && i < ramp.selected.count; ++i)
        if (ramp.selected[i]) {
          sum[0] += ramp.red.segments[i].d;
          sum[1] += ramp.green.segments[i].d;
          sum[2] += ramp.blue.segments[i].d;
          ++n;
        }
      // Without a selected key there is no colour to start from (and nothing the dialog could change).
      if (n == 0) break;
      // The selector starts from the average of the selected keys, so reds of 0.2 and 0.6 open it
      // at 0.4.
      const float mean[3] = {sum[0] / float(n), sum[1] / float(n), sum[2] / float(n)};
      backup = ramp;
      openColorSelector(mean);
      break;
    }
    default:
      break;
  }
  return -1;
}

// Writes a heading word, the number of keys, then position, red, green and blue on a line per key,
// the layout that paste reads. The keys are counted first because the number precedes them.
// Without a selection the whole ramp is copied.
void KestrixColorGradient::copy() {
  const bool any = ramp.hasSelection();
  int n = 0;
  for (int i = 0; i < ramp.count(); ++i)
    if (!any || (i < ramp.selected.count && ramp.selected[i])) ++n;
  KYXUtils::KyxString text("KyxGradient\n");
  char line[160];
  std::snprintf(line, sizeof line, "%d\n", n);
  text += line;
  for (int i = 0; i < ramp.count(); ++i) {
    if (any && !(i < ramp.selected.count && ramp.selected[i])) continue;
    std::snprintf(line, sizeof line, "%f %f %f %f\n", double(keyPosition(i)), double(ramp.red.segments[i].d),
                  double(ramp.green.segments[i].d), double(ramp.blue.segments[i].d));
    text += line;
  }
  KYXUtils::copyTextToClipboard(text);
}

void KestrixColorGradient::paste() {
  KYXUtils::KyxTokenizer reader(KYXUtils::getClipboardText());
  KYXUtils::KyxString word;
  // Until the heading and a positive count have been read the ramp stays untouched, so other
  // clipboard text changes nothing.
  if (!reader.readWord(word) || !(word == "KyxGradient")) return;
  int count = 0;
  reader.readInt(count, "=,");
  if (count <= 0) return;
  ramp = EkvRamps::ColorRamp();
  // Keys are added as they are read, never sized from the count: a count beyond the keys present costs
  // nothing.
  for (int i = 0; i < count; ++i) {
    float position = 0, rgb[3] = {0, 0, 0};
    // An incomplete key ends the reading, and the keys added before it are kept.
    if (!reader.readFloat(position) || !reader.readFloat(rgb[0]) || !reader.readFloat(rgb[1]) ||
        !reader.readFloat(rgb[2]))
      break;
    ramp.addKey(position, rgb);
  }
  zoomToSelection();
  owner->notifyRampChanged(3);
}

// Clearing the pointer makes repeated calls harmless: a resize, OnDestroy and the destructor all
// come here. The next paint makes a new buffer.
void KestrixColorGradient::releaseMemoryPaint() {
  if (memoryPaint) deleteMemoryPaintStruct(memoryPaint);
  memoryPaint = nullptr;
}

void KestrixColorGradient::OnDestroy() {
  releaseMemoryPaint();
}

int KestrixColorGradient::OnSize(int width, int height) {
  // The buffer has the old size and must be dropped. The size reported by the window is preferred
  // to the arguments, which serve only where it is not positive.
  releaseMemoryPaint();
  int w = 0, h = 0;
  GetClientSize(w, h);
  clientWidth = w > 0 ? w : width;
  clientHeight = h > 0 ? h : height;
  return -1;
}

// Paints in layers, later ones covering earlier ones: colours, range marks, keys, end labels, then
// the notice. They go to a memory buffer copied over in one step, which avoids flicker, or
// straight to the window if no buffer could be made.
int KestrixColorGradient::OnPaint(KYXGUI::PaintStruct* paint) {
  if (!paint || !owner || clientWidth <= 0 || clientHeight <= 0) return -1;
  if (!memoryPaint) memoryPaint = newMemoryPaintStruct(clientWidth, clientHeight);
  KYXGUI::PaintStruct* draw = memoryPaint ? memoryPaint : paint;
  const KestrixCurveControl::DisplaySettings& s = owner->settings;
  const int W = clientWidth, H = clientHeight;
  const float left = owner->centerX - owner->viewWidth * 0.5f;
  const bool active = editable();
  ramp.sortKeys();

  const float lo = std::min(bandStartX, bandEndX), hi = std::max(bandStartX, bandEndX);
  // Gamma is applied to the shown colour only and the ramp keeps its values. With a gamma of 2.2 a
  // component of 0.5 is drawn as about 0.73.
  const float inverseGamma = 1.0f / s.gamma;
  for (int i = 0; i < W; ++i) {
    const LmUtils::Color at = ramp.evaluate(toCurveX(float(i)));
    float c[3] = {std::pow(at.r, inverseGamma), std::pow(at.g, inverseGamma), std::pow(at.b, inverseGamma)};
    if (dragState == RubberBand && float(i) >= lo && float(i) <= hi)
      for (float& v : c) v = (1.0f - v) * 0.5f;
    draw->SetLineColor(toColour(c), 1);
    draw->DrawLine(i, 0, i, H);
  }

  const float scale = uiScale();
  if (active && s.rangeEnd > s.rangeStart) {
    const int from = toPixel(float(W) * (s.rangeStart - left) / owner->viewWidth);
    const int to = toPixel(float(W) * (s.rangeEnd - left) / owner->viewWidth);
    draw->SetFillColor(s.rangeColor);
    draw->SetLineColor(s.rangeColor, 1);
    draw->DrawLine(from, 0, from, H);
    draw->DrawLine(to, 0, to, H);
    draw->DrawRect(from, 0, to - from, int(10.0f * scale));
  }

  // The same radius as in hitKey, so a marker is as wide as the area that can be grabbed.
  const float d = scale * float(s.pointRadius);
  for (int k = 0; k < ramp.count(); ++k) {
    const float kx = float(keyPixel(k));
    const bool selected = k < ramp.selected.count && ramp.selected[k];
    draw->SetFillColor(selected ? s.selectedColor : s.pointColor);
    draw->SetLineColor(0x000000, 1);
    // Each key gets two triangles, based on the lower and upper edges and pointing inwards. With d
    // = 4 and a height of 30 the lower tip lies at 30 - 6.64, cut to pixel 23.
    const int32_t bottom[6] = {
        toPixel(kx - d), H, toPixel(kx + d), H, toPixel(kx), toPixel(float(H) - 1.66f * d)};
    const int32_t top[6] = {toPixel(kx + d), 0, toPixel(kx - d), 0, toPixel(kx), toPixel(1.66f * d)};
    draw->DrawPolygon(bottom, 3);
    draw->DrawPolygon(top, 3);
  }

  // When the owner has no editor, the strip prints the two ends of the view itself, the right one
  // set back by its measured width.
  if (!owner->editor) {
    draw->SetFont(8, 0, 0, 0, "Arial");
    draw->SetTextColor(s.textColor);
    draw->SetTextBackground(s.backgroundColor);
    char text[64];
    std::snprintf(text, sizeof text, "%g", double(left));
    draw->DrawText(0, 0, text, 0, nullptr);
    std::snprintf(text, sizeof text, "%g", double(left + owner->viewWidth));
    int32_t tw = 0, th = 0;
    draw->GetTextExtent(text, &tw, &th);
    draw->DrawText(W - tw, 0, text, 0, nullptr);
  }

  if (!active) {
    draw->SetFont(25, 0, 0, 2, "Arial");
    draw->SetTextBackground(-1);
    draw->SetTextColor(0x9F9F9F);
    const char* notice = owner->isExpanded() ? "Shown expanded" : "Inactive";
    int32_t tw = 0, th = 0;
    draw->GetTextExtent(notice, &tw, &th);
    draw->DrawText((W - tw) / 2, (H - th) / 2, notice, 0, nullptr);
  }
  if (memoryPaint) paint->CopyFrom(memoryPaint);
  return -1;
}
