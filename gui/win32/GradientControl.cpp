/*
 * Edits and draws a colour gradient stored as four splines over one shared key index: one gives
 * the position, the other three the colour channels. A colour lookup turns a position into a
 * fractional index through the position spline and evaluates the channels there. Mouse, menu and
 * file handlers write key values first and have the coefficients recomputed afterwards. viewStart
 * and viewSpan tie positions to pixel columns for drawing, hit tests, panning and zooming alike.
 * The splines and the selection must stay in step in count and order, because one index addresses
 * them all.
 */
#include "gui/win32/GradientControl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gui/win32/MessageBox.h"
#include "platform/win32/CommonDialogs.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Windows.h"

namespace KYXUtils {

namespace {

// COLORREF keeps blue in the high byte, so this is cyan and the next one magenta.
constexpr COLORREF kGradientBandColour = 0xFFFF00;
constexpr COLORREF kSelectedKeyColour = 0xFF00FF;
constexpr COLORREF kGradientWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;
constexpr float kBandHeight = 0.15f;
// A key dragged towards an unselected neighbour stops this share of the gap short of it.
constexpr float kGapShare = 0.99999f;
// The two factors are reciprocals (1.125 * 0.8888889 is about 1), so a step out and a step in at
// the same cursor column restore the view up to rounding.
constexpr float kGradientZoomOut = 1.125f;
constexpr float kGradientZoomIn = 0.8888889f;
constexpr int kGradientFileNameUnits = 255;
// ChooseColorW expects its custom colour array to have 16 entries.
constexpr int kCustomColours = 16;

// Pixel coordinates from view arithmetic: a NaN or a position far outside the view must not become an
// undefined integer conversion.
int toGradientPixel(double v) {
  // Half the int range leaves room for differences: the widest gap, INT32_MAX / 2 - INT32_MIN / 2,
  // is exactly INT32_MAX, so x1 - x0 in onPaint cannot overflow.
  if (!(v == v)) return INT32_MIN / 2;
  return static_cast<int>(std::clamp(v, double(INT32_MIN / 2), double(INT32_MAX / 2)));
}

float clampUnit(float v) {
  // The negated test catches NaN as well as negative values.
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

int channelByte(float v) {
  const double scaled = std::floor(double(v) * 255.0 + 0.5);
  // NaN fails this test too and becomes 0 before the integer conversion. As an example of the
  // rounding, 0.5 scales to 128.0 and gives 128.
  if (!(scaled >= 0.0)) return 0;
  return scaled > 255.0 ? 255 : static_cast<int>(scaled);
}

// Inverse of rgbToColorref for whole bytes: 128 becomes about 0.50196, which converts back to 128.
void colorrefToRgb(COLORREF c, float rgb[3]) {
  rgb[0] = float(c & 0xFF) / 255.0f;
  rgb[1] = float((c >> 8) & 0xFF) / 255.0f;
  rgb[2] = float((c >> 16) & 0xFF) / 255.0f;
}

// A read of zero bytes succeeds without touching out, which may be null when it is the data of an
// empty vector.
bool readAll(FILE* file, void* out, size_t bytes) {
  return bytes == 0 || fread(out, 1, bytes, file) == bytes;
}

}  // namespace

COLORREF rgbToColorref(const float rgb[3]) {
  return RGB(channelByte(rgb[0]), channelByte(rgb[1]), channelByte(rgb[2]));
}

GradientControl::GradientControl() {
  // The flags are set before resetDefault, which already computes coefficients for the first two
  // keys.
  red.flags = green.flags = blue.flags = kColorSplineFlags;
  positions.flags = kPositionSplineFlags;
  resetDefault();
}

GradientControl::~GradientControl() = default;

CIWnd* GradientControl::create() {
  return new (std::nothrow) GradientControl;
}

bool GradientControl::registerWindowClass(HINSTANCE instance) {
  return MultiPoint::registerClass(instance, u"ColorGradientControl", &GradientControl::create);
}

void GradientControl::onNcCreate(CREATESTRUCTW* create) {
  style = setWindowStyleBits(create);
}

// Rounds to the nearest column: with a view of 0 to 1 on 200 pixels, position 0.25 gives 50. Keys
// outside the view get columns below 0 or beyond the width, so callers that draw must clip.
int GradientControl::columnOf(float p) const {
  return toGradientPixel(std::floor(double(p - viewStart) * canvas.width / viewSpan + 0.5));
}

POINT GradientControl::getPointPos(int index) {
  if (index < 0 || index >= positions.count) return POINT{0, 0};
  // Two pixels above the bottom edge lies inside the key's drawn mark once markSize is at least 2.
  return POINT{columnOf(position(index)), canvas.height - 2};
}

// Measures |dx| + |dy| from the key's point on the bottom edge, which matches the triangle onPaint
// draws. With markSize 8 and a key at column 50 of a canvas 40 high, a click at (53, 36) is 3 + 4
// = 7 away and hits. Where marks overlap, the lowest index wins.
int GradientControl::hitTest(POINT p) {
  for (int i = 0; i < positions.count; ++i) {
    const int64_t dx = std::abs(int64_t(p.x) - columnOf(position(i)));
    const int64_t dy = std::abs(int64_t(p.y) - canvas.height);
    if (dx + dy <= markSize) return i;
  }
  return -1;
}

void GradientControl::getRange(int axis, float* low, float* high) {
  (void)axis;
  if (low) *low = viewStart;
  if (high) *high = viewStart + viewSpan;
}

// With keepPositions the keys keep their place on screen, not their values: each one is rescaled
// from the old view to the new. For a view of 0 to 1 changed to 2 to 4, a key at 0.25 moves to
// 0.25 * 2 + 2 = 2.5, still a quarter of the way in.
void GradientControl::setRange(int axis, float low, float high, bool notify, bool keepPositions) {
  (void)axis;
  const float span = high - low;
  if (keepPositions) {
    for (int i = 0; i < positions.count; ++i) {
      // Needs the old view, so this loop must run before viewStart and viewSpan are overwritten
      // below.
      const float r = (position(i) - viewStart) / viewSpan;
      positions.segments[i].d = r * span + low;
    }
    positions.computeCoefficients();
  }
  viewStart = low;
  viewSpan = span;
  if (notify) notifyParent(kRangeChanged, keepPositions ? 4 : 0);
}

// FLT_MAX for either end hides the band in onPaint.
void GradientControl::setBand(float low, float high) {
  bandLow = low;
  bandHigh = high;
  redraw(true);
}

void GradientControl::fitView() {
  if (positions.count > 0) {
    float low = position(0), high = position(0);
    for (int i = 1; i < positions.count; ++i) {
      low = std::min(low, position(i));
      high = std::max(high, position(i));
    }
    // Keys that all share one position would give a zero span, by which the pixel mapping divides.
    // Keys at 0, for example, get the view 0 to 1.
    if (low == high) high = high + high * 0.001f + 1.0f;
    setRange(0, low, high, true, false);
  }
  updateSplines();
}

int GradientControl::requestKeyColor(int index) {
  return static_cast<int>(notifyParent(kColorRequest, index));
}

int GradientControl::chooseColor(COLORREF* colour) {
  // The parent receives the address of the caller's colour as the notification value, so the
  // pointer is good only while the notification runs.
  if (style & kParentChoosesColor)
    return static_cast<int>(notifyParent(kColorChoice, static_cast<int64_t>(reinterpret_cast<intptr_t>(colour))));
  COLORREF custom[kCustomColours] = {};
  custom[0] = *colour;
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = hwnd;
  cc.rgbResult = *colour;
  cc.lpCustColors = custom;
  // CC_RGBINIT makes the dialog open on the colour in rgbResult.
  cc.Flags = CC_RGBINIT;
  const BOOL chosen = ChooseColorW(&cc);
  *colour = cc.rgbResult;
  return chosen;
}

bool GradientControl::setNumKeys(int n) {
  red.setNumPoints(n);
  green.setNumPoints(n);
  blue.setNumPoints(n);
  positions.setNumPoints(n);
  // Success is judged by the resulting counts, and all four splines must have reached n.
  const bool made = n <= 0 || (red.count == n && green.count == n && blue.count == n && positions.count == n);
  if (!made) {
    // One spline short of memory empties them all. Other methods check an index against
    // positions.count alone and then use it on the colour splines, so unequal counts would let
    // them read past the end.
    red.freeMem();
    green.freeMem();
    blue.freeMem();
    positions.freeMem();
  }
  clearSelection();
  return made;
}

// Writes the values only; the curves follow once the coefficients are recomputed.
void GradientControl::setKey(int index, float p, const float rgb[3]) {
  if (index < 0 || index >= positions.count) return;
  positions.segments[index].d = p;
  red.segments[index].d = rgb[0];
  green.segments[index].d = rgb[1];
  blue.segments[index].d = rgb[2];
}

void GradientControl::setKeyColor(int index, float p, COLORREF colour) {
  float rgb[3];
  colorrefToRgb(colour, rgb);
  setKey(index, p, rgb);
}

bool GradientControl::getKey(int index, float* p, float rgb[3]) const {
  if (index < 0 || index >= positions.count) return false;
  // Either output may be null, so a caller can ask for the position or the colour alone.
  if (p) *p = position(index);
  if (rgb) {
    rgb[0] = red.segments[index].d;
    rgb[1] = green.segments[index].d;
    rgb[2] = blue.segments[index].d;
  }
  return true;
}

void GradientControl::updateSplines() {
  red.computeCoefficients();
  green.computeCoefficients();
  blue.computeCoefficients();
  positions.computeCoefficients();
  redraw(true);
}

void GradientControl::evaluate(float p, float rgb[3]) const {
  if (positions.count <= 0) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    return;
  }
  // t is a fractional key index, so 1.5 lies between keys 1 and 2. It links the position spline to
  // the three channels.
  const float t = positions.findParameter(p);
  rgb[0] = clampUnit(red.eval(t));
  rgb[1] = clampUnit(green.eval(t));
  rgb[2] = clampUnit(blue.eval(t));
}

void GradientControl::resetDefault() {
  // Without memory for two keys the control stays empty, and evaluate then answers black.
  if (!setNumKeys(2)) return;
  const float black[3] = {0.0f, 0.0f, 0.0f};
  const float white[3] = {1.0f, 1.0f, 1.0f};
  setKey(0, 0.0f, black);
  setKey(1, 1.0f, white);
  viewStart = 0.0f;
  viewSpan = 1.0f;
  clearSelection();
  setCurrent(-1);
  updateSplines();
}

void GradientControl::removeSelected() {
  notifyParent(kDragBegins, 0);
  // Going from the highest index down keeps the lower indices valid. With keys 1 and 3 selected, 3
  // goes first and 1 still names the same key, both here and for the parent. The selection is not
  // shortened inside the loop, so its entries below i still match too.
  for (int i = positions.count - 1; i >= 0; --i) {
    if (!isSelected(i)) continue;
    red.removePoint(i, false);
    green.removePoint(i, false);
    blue.removePoint(i, false);
    positions.removePoint(i, false);
    notifyParent(kMarkDeleted, i);
  }
  clearSelection();
  notifyParent(kDragEnds, 0);
  setCurrent(-1);
  updateSplines();
}

void GradientControl::deleteSelected() {
  bool anySelected = false;
  for (int entry : selection) anySelected = anySelected || entry != 0;
  // A lone remaining key cannot be deleted this way.
  if ((currentMark < 0 && !anySelected) || positions.count < 2) return;
  removeSelected();
}

int GradientControl::insertKey(float p, const float rgb[3]) {
  const int n = positions.count;
  const float t = n > 0 ? positions.findParameter(p) : 0.0f;
  // The new key goes after the key that starts the segment holding p: t = 1.4 gives index 2,
  // between the old keys 1 and 2. A negative t puts it first.
  int index = t >= 0.0f ? static_cast<int>(std::floor(t)) + 1 : 0;
  // A NaN parameter or an empty gradient must still give a place among the keys.
  if (!(t == t) || index < 0) index = 0;
  if (index > n) index = n;
  setCurrent(index);
  red.insertPoint(index, rgb[0], true);
  green.insertPoint(index, rgb[1], true);
  blue.insertPoint(index, rgb[2], true);
  positions.insertPoint(index, p, true);
  const int zero = 0;
  // An unselected entry at the same index keeps the later selection marks on their own keys.
  if (index <= selection.count) selection.insert(index, zero);
  notifyParent(kMarkAdded, index);
  return index;
}

// On an empty spot this adds a key in the gradient's colour there and asks the parent for a
// colour; the answer 0 takes the key away again. On an existing key it only asks for the colour.
void GradientControl::onLButtonDblClk(POINT pt, int keys) {
  (void)keys;
  const int hit = hitTest(pt);
  const float b = hit >= 0 ? position(hit) : viewStart + float(pt.x) * viewSpan / float(canvas.width);
  float exact[3];
  evaluate(b, exact);
  float rgb[3];
  // The trip through COLORREF rounds the new key's colour to steps of 1/255, the precision a
  // colour choice has.
  colorrefToRgb(rgbToColorref(exact), rgb);
  if (hit < 0) {
    const int before = positions.count;
    const int index = insertKey(b, rgb);
    // If the position spline did not grow, the index may name no key, so nothing more is done with
    // it.
    if (positions.count != before + 1) return;
    if (requestKeyColor(index) == 0) {
      // Selecting just the new key makes removeSelected take out that one and no other.
      clearSelection();
      selection[index] = 1;
      removeSelected();
      return;
    }
    clearSelection();
    selection[index] = 1;
  } else {
    requestKeyColor(currentMark);
  }
  // The parent may have written a new colour during the request, and setKey leaves the
  // coefficients stale. Positions are not touched by a colour change.
  red.computeCoefficients();
  green.computeCoefficients();
  blue.computeCoefficients();
  notifyParent(kMarkEdited, currentMark);
  redraw(true);
}

// Works out one shift d from the current key and applies it to all selected keys, so their spacing
// is kept. The shift is limited by unselected neighbours or, with kKeysPass, the keys are sorted
// again afterwards.
void GradientControl::dragTo(POINT pt) {
  const int n = positions.count;
  if (currentMark < 0 || currentMark >= n || canvas.width <= 0) return;
  fitSelection();
  // Here anchor.x is an offset added to the cursor column, not a point as in panTo. With 200
  // pixels, a view of 0 to 1 and a sum of 100, the target is 0.5; a key at 0.3 gives d = 0.2.
  float d = float(pt.x + anchor.x) / float(canvas.width) * viewSpan + viewStart - position(currentMark);
  if (!(style & kKeysPass)) {
    // Each test uses the d already shortened by earlier keys, so the tightest gap decides. A key
    // at 0.4 with a neighbour at 0.5 cuts d = 0.2 to 0.099999, and the key order is preserved.
    for (int i = 0; i < n; ++i) {
      if (!isSelected(i)) continue;
      const float p = position(i);
      if (d <= 0.0f && i > 0 && !isSelected(i - 1) && p + d < position(i - 1))
        d = (position(i - 1) - p) * kGapShare;
      else if (d > 0.0f && i + 1 < n && !isSelected(i + 1) && p + d > position(i + 1))
        d = (position(i + 1) - p) * kGapShare;
    }
  }
  for (int i = 0; i < n; ++i)
    if (isSelected(i)) positions.segments[i].d += d;
  // Where each key came from, so that re-sorted keys are reported too.
  std::vector<int> origin(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) origin[size_t(i)] = i;
  if (style & kKeysPass) {
    int current = currentMark;
    for (int pass = 0; pass < n; ++pass) {
      bool swapped = false;
      for (int i = 0; i + 1 < n; ++i) {
        // The strict comparison leaves equal positions in order. A swap must move all four values,
        // the selection mark and the origin together, or colours and marks would change keys.
        if (!(position(i) > position(i + 1))) continue;
        for (KyxSpline* s : {&positions, &red, &green, &blue}) std::swap(s->segments[i].d, s->segments[i + 1].d);
        std::swap(selection[i], selection[i + 1]);
        std::swap(origin[size_t(i)], origin[size_t(i + 1)]);
        if (current == i)
          current = i + 1;
        else if (current == i + 1)
          current = i;
        swapped = true;
      }
      if (!swapped) break;
    }
    setCurrent(current);
  }
  // The splines are brought up to date before the parent hears of the moves, so that it can read
  // the new gradient while handling them.
  updateSplines();
  for (int i = 0; i < n; ++i)
    if (isSelected(i) || origin[size_t(i)] != i) notifyParent(kMarkMoved, i);
  SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
}

void GradientControl::panTo(POINT pt) {
  if (canvas.width <= 0) return;
  // Dragging right lowers viewStart, so the gradient follows the cursor: 20 pixels right on a 200
  // pixel canvas with span 1 shifts the view by -0.1.
  const float shift = float(anchor.x - pt.x) / float(canvas.width) * viewSpan;
  const float start = viewStart + shift;
  setRange(0, start, start + viewSpan, true, (style & kPanMovesKeys) != 0);
  // The next move is measured from here, since this step is already in viewStart.
  anchor = pt;
  updateSplines();
}

void GradientControl::onMouseMove(POINT pt, int keys) {
  MultiPoint::onMouseMove(pt, keys);
  if (interactionFlags & kBand) return;
  if ((flags & kMiddleHeld) && hwnd && GetCapture() == hwnd) {
    panTo(pt);
    return;
  }
  if (interactionFlags & kDragging) dragTo(pt);
}

void GradientControl::onMButtonDown(POINT pt, int keys) {
  (void)keys;
  anchor = pt;
  // Ctrl is read once at the press and latched, so letting go of it during the pan does not change
  // the mode, and onMButtonUp knows whether a view move was begun.
  style &= ~kPanMovesKeys;
  if (ctrlHeld()) {
    style |= kPanMovesKeys;
    notifyParent(kViewMoveBegins, 0);
  }
  if (hwnd) SetCapture(hwnd);
}

void GradientControl::onMButtonUp(POINT pt, int keys) {
  (void)pt, (void)keys;
  if (!hwnd || GetCapture() != hwnd) return;
  ReleaseCapture();
  if (style & kPanMovesKeys) notifyParent(kViewMoveEnds, 0);
  style &= ~kPanMovesKeys;
}

void GradientControl::onMouseWheel(POINT pt, int keys, int delta) {
  (void)keys;
  if (pt.x < 0 || pt.y < 0 || pt.x >= canvas.width || pt.y >= canvas.height || canvas.width <= 0) return;
  const float f = delta < 0 ? kGradientZoomOut : kGradientZoomIn;
  // Keeps the position under the cursor in place. With a view of 0 to 1 on 200 pixels, zooming out
  // at column 50 gives start -0.03125 and end 1.09375, and column 50 still shows 0.25.
  const float start = (1.0f - f) * viewSpan * float(pt.x) / float(canvas.width) + viewStart;
  const float end = start + viewSpan * f;
  if (ctrlHeld()) {
    notifyParent(kViewMoveBegins, 0);
    setRange(0, start, end, true, true);
    notifyParent(kViewMoveEnds, 0);
  } else {
    setRange(0, start, end, true, false);
  }
  updateSplines();
}

void GradientControl::onKeyDown(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  // Delete is ignored while this window holds the mouse capture, so key indices do not change in
  // the middle of a drag or pan.
  if (wParam == VK_DELETE && (!hwnd || GetCapture() != hwnd)) deleteSelected();
}

int GradientControl::onSetCursor(HWND window, int hit, int mouseMessage) {
  (void)window, (void)mouseMessage;
  if (hit != HTCLIENT || hitTest(getCursorCanvasPos()) < 0) return 0;
  SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
  return 1;
}

// Paints back to front: gradient columns, band, selection rectangle, then the key marks on top.
void GradientControl::onPaint(PAINTSTRUCT* paint) {
  (void)paint;
  const int w = canvas.width, h = canvas.height;
  if (w <= 0 || h <= 0 || !canvas.pixels) return;
  const bool enabled = !hwnd || IsWindowEnabled(hwnd);
  // Gamma affects the display only, not the stored keys: with gamma 2 a channel of 0.25 is shown
  // as 0.5.
  const float inverse = 1.0f / gamma;
  for (int i = 0; i < w; ++i) {
    COLORREF c = kBlack;
    // A disabled control leaves the even columns black, which dims the gradient.
    if (enabled || (i & 1)) {
      float rgb[3];
      evaluate(viewStart + float(i) * viewSpan / float(w), rgb);
      for (float& v : rgb) v = std::pow(v, inverse);
      c = rgbToColorref(rgb);
    }
    canvas.fillRect(i, 0, 1, h, c);
  }
  if (enabled && bandLow != FLT_MAX && bandHigh != FLT_MAX) {
    const int x0 = toGradientPixel(std::floor(double(bandLow - viewStart) / viewSpan * w + 0.5));
    const int x1 = toGradientPixel(std::floor(double(bandHigh - viewStart) / viewSpan * w + 0.5));
    canvas.fillRect(x0, 0, x1 - x0, static_cast<int>(float(h) * kBandHeight), kGradientBandColour);
    canvas.fillRect(x0, 0, 1, h, kGradientBandColour);
    canvas.fillRect(x1, 0, 1, h, kGradientBandColour);
  }
  if (interactionFlags & kBand) {
    const POINT p = getCursorCanvasPos();
    canvas.drawDashedRect(anchor.x, anchor.y, p.x, p.y);
  }
  const int m = markSize;
  if (m <= 0) return;
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  for (int key = 0; key < positions.count; ++key) {
    const int x = columnOf(position(key));
    const COLORREF fill = isSelected(key) ? kSelectedKeyColour : shadow;
    for (int k = 0; k < m; ++k) {
      const int y = h - 1 - k;
      if (y < 0) break;
      // Rows shrink by two pixels going up: markSize 4 gives rows of 9, 7, 5 and 3 pixels. A white
      // left edge and a black right edge make the mark look raised.
      for (int l = k - m; l <= m - k; ++l) {
        const int64_t px = int64_t(x) + l;
        // Clips pixel by pixel, because a key near or beyond the border has part or all of its
        // mark off the canvas.
        if (px < 0 || px >= w) continue;
        const COLORREF c = l == k - m ? kGradientWhite : (l == m - k ? kBlack : fill);
        canvas.fillRect(static_cast<int>(px), y, 1, 1, c);
      }
    }
  }
}

void GradientControl::onCommand(int id) {
  MultiPoint::onCommand(id);
  switch (id) {
    case kCmdDelete:
      deleteSelected();
      break;
    case kCmdFitView:
      fitView();
      break;
    case kCmdClear:
      resetDefault();
      notifyParent(kMarksReplaced, 0);
      notifyParent(kRangeChanged, 0);
      break;
    case kCmdEdit:
      if (currentMark >= 0) {
        requestKeyColor(currentMark);
        notifyParent(kMarkEdited, currentMark);
        updateSplines();
      }
      break;
    case kCmdAdd: {
      if (canvas.width <= 0) break;
      // Unlike the double click, this keeps the colour at full float precision and does not ask
      // the parent for another.
      const float b = viewStart + float(menuPoint.x) * viewSpan / float(canvas.width);
      float rgb[3];
      evaluate(b, rgb);
      insertKey(b, rgb);
      redraw(true);
      break;
    }
    case kCmdSave:
      chooseFile(true);
      break;
    case kCmdLoad:
      chooseFile(false);
      break;
    default:
      break;
  }
}

void GradientControl::chooseFile(bool save) {
  WCHAR name[kGradientFileNameUnits] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = save ? hwnd : (hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr);
  // Description and pattern each end in a zero, and the literal's own terminator supplies the
  // extra zero that closes the list.
  ofn.lpstrFilter = u"*.grd\0*.grd\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = kGradientFileNameUnits;
  ofn.lpstrDefExt = u"grd";
  if (save) {
    ofn.Flags = OFN_OVERWRITEPROMPT;
    if (GetSaveFileNameW(&ofn)) saveFile(name);
  } else {
    ofn.Flags = OFN_FILEMUSTEXIST;
    if (GetOpenFileNameW(&ofn)) loadFile(name);
  }
}

bool GradientControl::writeGradient(FILE* file) const {
  if (!file) return false;
  const int32_t header[2] = {kGrdMagic, positions.count};
  if (fwrite(header, sizeof header, 1, file) != 1) return false;
  for (int i = 0; i < positions.count; ++i) {
    const float key[4] = {position(i), red.segments[i].d, green.segments[i].d, blue.segments[i].d};
    if (fwrite(key, sizeof key, 1, file) != 1) return false;
  }
  // The span comes before the start; readGradient relies on this order.
  const float view[2] = {viewSpan, viewStart};
  const int32_t end = 0;
  return fwrite(view, sizeof view, 1, file) == 1 && fwrite(&end, sizeof end, 1, file) == 1;
}

// Reads everything into temporaries before touching the control, so a bad file changes nothing. It
// leaves the coefficients stale, so the caller must run updateSplines afterwards, as loadFile
// does.
bool GradientControl::readGradient(FILE* file) {
  if (!file) return false;
  int32_t header[2];
  if (!readAll(file, header, sizeof header) || header[0] != kGrdMagic || header[1] < 0) return false;
  // The count must fit the bytes stored after it before it sizes anything.
  const long at = ftell(file);
  if (at < 0 || fseek(file, 0, SEEK_END) != 0) return false;
  const long size = ftell(file);
  if (size < at || fseek(file, at, SEEK_SET) != 0) return false;
  // Two keys need 2 * 16 + 8 = 40 bytes. The closing int32 is neither required nor read. The
  // 64-bit product cannot overflow for any int32 count.
  const int64_t needed = int64_t(header[1]) * kGrdKeyBytes + 2 * int64_t(sizeof(float));
  if (needed > int64_t(size - at)) return false;
  std::vector<float> keys;
  float view[2];
  try {
    keys.resize(size_t(header[1]) * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!readAll(file, keys.data(), keys.size() * sizeof(float)) || !readAll(file, view, sizeof view)) return false;
  if (!setNumKeys(header[1])) {
    // By now setNumKeys has freed the old keys, so the default gradient takes their place.
    resetDefault();
    return false;
  }
  for (int i = 0; i < header[1]; ++i) setKey(i, keys[size_t(i) * 4], &keys[size_t(i) * 4 + 1]);
  viewSpan = view[0];
  viewStart = view[1];
  return true;
}

bool GradientControl::saveFile(const WCHAR* path) {
  FILE* file = path ? _wfopen(path, u"wb") : nullptr;
  if (!file) {
    showMessageBox("Gradient control: Can't write to file", MB_OK | MB_ICONERROR);
    return false;
  }
  bool written = writeGradient(file);
  // fclose stands first so that it runs even after a failed write. It also flushes buffered data,
  // so its failure means the file is incomplete.
  written = fclose(file) == 0 && written;
  // A file cut short must not pass for a saved gradient.
  if (!written) showMessageBox("Gradient control: Can't write to file", MB_OK | MB_ICONERROR);
  return written;
}

bool GradientControl::loadFile(const WCHAR* path) {
  FILE* file = path ? _wfopen(path, u"rb") : nullptr;
  if (!file) {
    showMessageBox("Gradient control: Invalid file", MB_OK | MB_ICONERROR);
    return false;
  }
  const bool read = readGradient(file);
  fclose(file);
  if (read) {
    // The old current index may not exist among the loaded keys.
    setCurrent(-1);
    updateSplines();
    notifyParent(kMarksReplaced, 0);
    notifyParent(kRangeChanged, 0);
  } else {
    showMessageBox("Gradient control: Invalid file", MB_OK | MB_ICONERROR);
  }
  clearSelection();
  return read;
}

}  // namespace KYXUtils
