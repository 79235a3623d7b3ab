/*
 * Draws and edits a diagram in a view that can be panned, stretched and zoomed, as spline knots or
 * as Bezier triples in which index % 3 == 1 is the key. Points are held twice: `values` in the
 * user's units, and the curve or splines in view coordinates where 0 to 1 covers the window.
 * updatePoints carries one copy over to the other, and has to run after either copy or the view
 * changes, with its argument naming the copy that counts. Mouse, menu and file actions edit one
 * copy, synchronize, redraw and tell the parent through notifications, whose order the parent can
 * rely on to keep its own tables in step.
 */
#include "gui/win32/CDiagramControl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "gui/win32/MessageBox.h"
#include "kyxutils/NumericLocaleGuard.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/CommonDialogs.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Windows.h"

namespace KYXUtils {

namespace {

// A COLORREF holds blue in its high byte and red in its low one, so 0xFF0000 is blue and 0x0000FF
// is red.
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kDisabled = 0x505050;
constexpr COLORREF kBandColour = 0xFFFF00;
constexpr COLORREF kLabelColour = 0xB4B4B4;
constexpr COLORREF kCurveColour = 0xFF0000;
constexpr COLORREF kSelectedColour = 0xFF00FF;
constexpr COLORREF kKeyColour = 0x0000FF;
constexpr COLORREF kHandleLineColour = 0x808080;
constexpr COLORREF kCurrentHandleColour = 0xFF8000;
constexpr COLORREF kHandleColour = 0x008000;

// The two factors are 8/9 and 9/8, so one wheel step in and one step out restore the span.
constexpr float kZoomIn = 0.8888889f;
constexpr float kZoomOut = 1.125f;
constexpr float kClampLow = -0.1f;
constexpr float kClampHigh = 1.1f;
// log10(1.1): the top of the view on a logarithmic y axis with the y clamp.
constexpr float kLogClampHigh = 0.041392684f;
// Caps powers of ten, which would overflow a float beyond about 10^38.
constexpr float kMaxLogValue = 1e10f;
constexpr int kCoordinateUnits = 256;
constexpr int kFileNameUnits = 255;
// The fixed part of a file after the point block: spans, offsets, style, reserved floats.
constexpr long kFixedTail = 8 + 8 + 2 + 16;
// Two floats and the 32-bit flags, as saveFile writes them for each point.
constexpr long kPointRecord = 12;

const char kInvalidFile[] = "Diagram control: Invalid file";
const char kCantWrite[] = "Diagram control: Can't write to file";

// A pixel coordinate from a float or double that may be huge or not a number.
int toPixel(double v) {
  // Converting an out-of-range double to int is undefined, hence the limits; the negated test also
  // catches a NaN.
  if (!(v > -1e9)) return -1000000000;
  if (v > 1e9) return 1000000000;
  return static_cast<int>(v);
}

// Closes the gap with a raw memory move, so the elements must be plain data. A range that doesn't
// fit inside the array is ignored.
template <class A>
void removeAt(A& array, int from, int n) {
  if (from < 0 || n <= 0 || from + n > array.count) return;
  memmove(static_cast<void*>(array.data + from), static_cast<const void*>(array.data + from + n),
          size_t(array.count - from - n) * sizeof(array.data[0]));
  array.count -= n;
}

void showError(const char* text) {
  showMessageBox(text, MB_OK | MB_ICONHAND);
}

bool finiteView(float offset, float span) {
  return std::isfinite(offset) && std::isfinite(span);
}

// Crossed multiples between two step counts (division truncating toward zero).
bool crossed(int64_t e, int64_t g, int64_t m) {
  return e / m != g / m;
}

// Ranks a grid line by the roundest multiple crossed between two step counts: from 9 to 10 gives
// 10, from 49 to 50 gives 50, from 99 to 100 gives 100, and an ordinary step gives 1. paintGrid
// uses the rank both to round the label and to decide how dark the line is.
int64_t strength(int64_t e, int64_t g) {
  const bool c10 = crossed(e, g, 10);
  const bool c5 = crossed(e, g, 5);
  int64_t base = c10 ? (c5 ? 10 : 2) : (c5 ? 5 : 1);
  if (crossed(e, g, 50)) base *= 5;
  int64_t c = crossed(e, g, 100) ? base * 2 : base;
  if (crossed(e, g, 500)) c *= 5;
  return c;
}

// Limits the value before the cast, which would be undefined for a double outside the 64-bit
// range. A NaN goes to the low limit.
int64_t floorToInt(double v) {
  if (!(v > -4e18)) return INT64_MIN / 2;
  if (v > 4e18) return INT64_MAX / 2;
  return static_cast<int64_t>(std::floor(v));
}

// Closes the file on every early return. saveFile releases the pointer instead, because it needs
// the result of fclose.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

template <class T>
bool readValue(FILE* f, T* out) {
  return fread(out, sizeof(T), 1, f) == 1;
}

template <class T>
bool writeValue(FILE* f, const T& v) {
  return fwrite(&v, sizeof(T), 1, f) == 1;
}

}  // namespace

// FLT_MAX in both band limits means that no band is shown; onPaint tests for exactly this value.
CDiagramControl::CDiagramControl() : bandLow(FLT_MAX), bandHigh(FLT_MAX) {
  canvas.canvasFlags |= Canvas::kBottomUp | Canvas::kNormalized;
  curve.flags = Bezier::kFunction;
}

CDiagramControl::~CDiagramControl() = default;

CIWnd* CDiagramControl::create() {
  return new (std::nothrow) CDiagramControl;
}

bool CDiagramControl::registerWindowClass(HINSTANCE instance) {
  return registerClass(instance, u"DiagramControl", create);
}

void CDiagramControl::onNcCreate(CREATESTRUCTW* create) {
  setStyle(static_cast<uint32_t>(setWindowStyleBits(create)));
}

// ---- Points, values and the view ----

void CDiagramControl::setStyle(uint32_t flags) {
  // Callers set the low 16 bits only, the same half that a file stores. The upper bits keep their
  // state.
  style = (style & ~0xFFFFu) | (flags & 0xFFFFu);
  if (!splineMode()) curve.flags = (style & kFreeOrder) ? 0 : Bezier::kFunction;
}

// Sizes the storage without synchronizing it: existing values stay, but spline knots are all
// zeroed, so updatePoints has to run once the points are filled in. Bezier points that already
// exist keep their flags. A negative count is taken as 0.
void CDiagramControl::setNumPoints(int n) {
  n = std::max(n, 0);
  const Value zero{0.0f, 0.0f};
  values.setSize(n, &zero);
  if (splineMode()) {
    for (KyxSpline* spline : {&xSpline, &ySpline}) {
      spline->setNumPoints(n);
      for (int i = 0; i < spline->count; ++i) spline->segments[i] = KyxSpline::Segment{0, 0, 0, 0};
    }
  } else {
    const int before = curve.points.count;
    curve.points.setSize(n);
    for (int i = before; i < curve.points.count; ++i) curve.points[i] = Bezier::Point{0.0f, 0.0f};
  }
  clearSelection();
  if (currentMark >= n) setCurrent(-1);
}

// Pass update = false while filling several points. In spline mode a synchronization may sort the
// points, after which the indices still to be filled could belong to other points.
void CDiagramControl::setPoint(int index, float x, float y, bool update) {
  if (index < 0 || index >= values.count) return;
  values[index] = Value{x, y};
  if (update) updatePoints(false);
}

// On a logarithmic axis offset and span are exponents: offset 2, span 4 and n = 0.25 give 3, which
// means the value 1000.
float CDiagramControl::valueFromNormalized(float n, int axis) const {
  const float v = offset[axis] + n * span[axis];
  if (!logAxis(axis)) return v;
  return std::min(std::pow(10.0f, v), kMaxLogValue);
}

// The inverse of valueFromNormalized: 1000 on a logarithmic axis with offset 2 and span 4 gives (3
// - 2) / 4 = 0.25.
float CDiagramControl::normalizedFromValue(float v, int axis) const {
  const float at = logAxis(axis) ? std::log10(v) : v;
  return (at - offset[axis]) / span[axis];
}

float CDiagramControl::normalizedPixel(int pixel, int axis) const {
  return static_cast<float>(pixel) / static_cast<float>(axisPixels(axis));
}

// With fromCurve the marks keep their place in the window and their values are recomputed from the
// view; otherwise the values are kept and the marks are placed anew. In spline mode the second
// direction also sorts by x, unless free order is on, so indices held by a caller may change.
void CDiagramControl::updatePoints(bool fromCurve) {
  if (fromCurve) {
    const int n = splineMode() ? std::min(xSpline.count, ySpline.count) : curve.points.count;
    values.setSize(std::max(n, 0));
    for (int i = 0; i < values.count; ++i) {
      const Value k = getKnot(i);
      values[i] = Value{valueFromNormalized(k.x, 0), valueFromNormalized(k.y, 1)};
    }
    return;
  }
  const int n = values.count;
  if (!splineMode()) {
    const int before = curve.points.count;
    curve.points.setSize(n);
    for (int i = before; i < curve.points.count; ++i) curve.points[i] = Bezier::Point{0.0f, 0.0f};
    for (int i = 0; i < curve.points.count; ++i) {
      // Only x and y are written, so that each point keeps its flags, including a key's smooth
      // bit.
      curve.points[i].x = normalizedFromValue(values[i].x, 0);
      curve.points[i].y = normalizedFromValue(values[i].y, 1);
    }
    return;
  }
  const bool clamped = (style & kClampedMonotone) != 0;
  xSpline.flags =
      (style & kInverseOutside) ? (KyxSpline::kMonotone | KyxSpline::kClampInverse) : KyxSpline::kMonotone;
  ySpline.flags = clamped ? KyxSpline::kMonotone : 0;
  if (clamped) {
    xSpline.flags |= KyxSpline::kClamp;
    ySpline.flags |= KyxSpline::kClamp;
  }
  xSpline.setNumPoints(n);
  ySpline.setNumPoints(n);
  if (xSpline.count != n || ySpline.count != n) {
    // Out of memory: no knots rather than knots without values.
    xSpline.setNumPoints(0);
    ySpline.setNumPoints(0);
    values.setSize(0);
    return;
  }
  for (int i = 0; i < n; ++i) {
    xSpline.segments[i] = KyxSpline::Segment{0, 0, 0, normalizedFromValue(values[i].x, 0)};
    ySpline.segments[i] = KyxSpline::Segment{0, 0, 0, normalizedFromValue(values[i].y, 1)};
  }
  // Records which point ended up at each index. For x values 1, 3, 2 the sort leaves 0, 2, 1 here,
  // so indices 1 and 2 are reported as moved.
  std::vector<int> from(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) from[size_t(i)] = i;
  if (!(style & kFreeOrder)) {
    // The swaps below address the selection by point index, so it is brought in line with the
    // points first.
    fitSelection();
    for (int l = 0; l < n; ++l) {
      for (int f = l + 1; f < n; ++f) {
        if (!(xSpline.segments[f].d < xSpline.segments[l].d)) continue;
        std::swap(xSpline.segments[f].d, xSpline.segments[l].d);
        std::swap(ySpline.segments[f].d, ySpline.segments[l].d);
        std::swap(values[f], values[l]);
        std::swap(selection[f], selection[l]);
        std::swap(from[size_t(f)], from[size_t(l)]);
        // The current mark follows its point to the new index.
        if (currentMark == l)
          setCurrent(f);
        else if (currentMark == f)
          setCurrent(l);
      }
    }
  }
  xSpline.computeCoefficients();
  ySpline.computeCoefficients();
  // Sent only after the coefficients are ready, so that a parent reading the diagram in response
  // sees a finished state.
  for (int i = 0; i < n; ++i)
    if (from[size_t(i)] != i) notifyParent(kMarkMoved, i);
}

void CDiagramControl::updatePointsAndRedraw(bool fromCurve) {
  updatePoints(fromCurve);
  redraw(true);
}

CDiagramControl::Value CDiagramControl::getKnot(int index) const {
  if (index < 0) return Value{0.0f, 0.0f};
  if (splineMode()) {
    if (index >= xSpline.count || index >= ySpline.count) return Value{0.0f, 0.0f};
    return Value{xSpline.segments[index].d, ySpline.segments[index].d};
  }
  if (index >= curve.points.count) return Value{0.0f, 0.0f};
  return Value{curve.points[index].x, curve.points[index].y};
}

// Takes and returns user units, while the lookup itself runs in view coordinates. Spline mode
// without knots answers the value at the bottom edge of the view.
float CDiagramControl::evaluate(float x) const {
  const float n = normalizedFromValue(x, 0);
  float y;
  if (splineMode()) {
    if (xSpline.count <= 0 || ySpline.count <= 0) return valueFromNormalized(0.0f, 1);
    y = ySpline.eval(xSpline.findParameter(n));
  } else {
    y = curve.eval(n);
  }
  return valueFromNormalized(y, 1);
}

POINT CDiagramControl::getPointPos(int index) {
  const Value k = getKnot(index);
  return POINT{toPixel(double(canvas.width) * k.x), toPixel(double(canvas.height) * k.y)};
}

int CDiagramControl::hitTest(POINT p) {
  const int n = values.count;
  const int half = markSize / 2;
  for (int i = 0; i < n; ++i) {
    // In Bezier mode handles can be hit only for the current key: with mark 4 current, 3 and 5
    // count as well. paintCurve draws the same handles, so nothing invisible can be grabbed. Where
    // marks overlap, the lowest index wins.
    const bool candidate = splineMode() || i % 3 == 1 || (currentMark >= 0 && i / 3 == currentMark / 3);
    if (!candidate) continue;
    const POINT at = getPointPos(i);
    if (std::abs(int64_t(p.x) - at.x) <= half && std::abs(int64_t(p.y) - at.y) <= half) return i;
  }
  return -1;
}

// Answers user units with low <= high even if the span is negative. Either pointer may be null. A
// view that has become NaN is reset to 0..1 on the way.
void CDiagramControl::getRange(int axis, float* low, float* high) {
  if (axis < 0 || axis > 1) return;
  if (std::isnan(offset[axis]) || std::isnan(span[axis])) {
    offset[axis] = 0.0f;
    span[axis] = 1.0f;
  }
  float lo = offset[axis];
  float hi = offset[axis] + span[axis];
  if (logAxis(axis)) {
    lo = std::pow(10.0f, lo);
    hi = std::pow(10.0f, hi);
  }
  if (low) *low = std::min(lo, hi);
  if (high) *high = std::max(lo, hi);
}

// Limits are in user units; fromCurve decides whether the marks keep their window position or
// their values. The notification carries bit 1 for x and bit 2 for y.
void CDiagramControl::setRange(int axis, float low, float high, bool notify, bool fromCurve) {
  if (axis < 0 || axis > 1) return;
  if (logAxis(axis)) {
    low = std::log10(low);
    high = std::log10(high);
  }
  offset[axis] = low;
  span[axis] = high - low;
  // The logarithm of zero or of a negative limit lands here. The fallback 0..1 means values from 1
  // to 10 on a logarithmic axis.
  if (!finiteView(offset[axis], span[axis])) {
    offset[axis] = 0.0f;
    span[axis] = 1.0f;
  }
  if (notify) notifyParent(kRangeChanged, 1 << axis);
  updatePoints(fromCurve);
  redraw(true);
}

void CDiagramControl::setBand(float low, float high) {
  bandLow = low;
  bandHigh = high;
  redraw(true);
}

void CDiagramControl::fitView() {
  // With no points these reversed limits remain, the span overflows, and setRange falls back to
  // 0..1.
  float lo[2] = {FLT_MAX, FLT_MAX};
  float hi[2] = {-FLT_MAX, -FLT_MAX};
  for (const Value& v : values) {
    lo[0] = std::min(lo[0], v.x);
    hi[0] = std::max(hi[0], v.x);
    lo[1] = std::min(lo[1], v.y);
    hi[1] = std::max(hi[1], v.y);
  }
  for (int axis = 0; axis < 2; ++axis) {
    float low = lo[axis];
    float high = hi[axis];
    if (logAxis(axis)) {
      // Less than a decade is widened around the geometric mean: 10 and 40 have the mean 20 and
      // give a view from about 6.7 to 60.
      if (high / low < 10.0f) {
        const float g = std::sqrt(high * low);
        low = g * 0.33333334f;
        high = 3.0f * g;
      }
    } else if (!(high - low > high * 1e-5f)) {
      // Widens a flat range, whose span would otherwise be zero and is divided by later: two
      // limits of 5 become 4.895 and 5.105.
      high += std::fabs(high) * 0.001f + 0.1f;
      low -= std::fabs(low) * 0.001f + 0.1f;
    }
    // Silent for each axis, so that the parent gets the single notification below with both axis
    // bits.
    setRange(axis, low, high, false, false);
  }
  notifyParent(kRangeChanged, 3);
  updatePoints(false);
  redraw(true);
}

// ---- Adding and deleting ----

void CDiagramControl::addPoint(POINT p, bool onCurve) {
  // Each mode places the point differently: free order appends it, spline mode inserts it by x,
  // and Bezier mode has the curve insert a key. onCurve puts the point on the existing curve
  // instead of at the pointer's height; free order ignores it.
  const float nx = normalizedPixel(p.x, 0);
  float ny = normalizedPixel(p.y, 1);
  int index = -1;
  bool fromCurve = false;
  if (style & kFreeOrder) {
    if (values.append(Value{valueFromNormalized(nx, 0), valueFromNormalized(ny, 1)}))
      index = values.count - 1;
  } else if (splineMode()) {
    index = 0;
    if (xSpline.count > 0) {
      const float t = xSpline.findParameter(nx);
      // The whole part of the parameter is the knot to the left, so 1.4 inserts at index 2. The
      // clamp covers positions before the first knot and past the last.
      index = static_cast<int>(std::clamp(std::floor(double(t)) + 1.0, 0.0, double(xSpline.count)));
      if (onCurve && ySpline.count > 0) ny = ySpline.eval(t);
    }
    index = std::min(index, values.count);
    if (!values.insert(index, Value{valueFromNormalized(nx, 0), valueFromNormalized(ny, 1)})) index = -1;
  } else {
    index = curve.insertKey(Bezier::Point{nx, ny}, onCurve);
    // 0 (no new keys) and -1 (no valid curve) are no key index.
    if (index < 1) index = -1;
    // The key was inserted into the curve, so the curve is the copy that counts in the
    // synchronization below.
    fromCurve = true;
  }
  updatePoints(fromCurve);
  clearSelection();
  redraw(true);
  if (index < 0) return;
  notifyParent(kMarkAdded, index);
  // Going through -1 first makes setCurrent see a change even when the new index equals the former
  // current mark.
  setCurrent(-1);
  setCurrent(index);
  if (index < selection.count) selection[index] = 1;
}

void CDiagramControl::deleteSelected() {
  if (currentMark < 0 && selection.count == 0) return;
  const int n = values.count;
  // The last remaining spline knot can't be deleted, and a Bezier curve needs at least two keys
  // (six points). In Bezier mode the current mark must also be a key, not a handle.
  if (splineMode() ? n <= 1 : (n < 6 || currentMark < 0 || currentMark % 3 != 1)) return;
  // This and kDragEnds below enclose the deletions, which lets the parent put them into one undo
  // step.
  notifyParent(kDragBegins, 0);
  if (splineMode()) {
    // Runs backwards so that a removal doesn't shift the indices still to be visited, and so that
    // each reported index is valid for a parent that deletes entries in the same order.
    for (int i = n - 1; i >= 0; --i) {
      if (!isSelected(i)) continue;
      removeAt(values, i, 1);
      notifyParent(kMarkDeleted, i);
    }
  } else {
    const bool paired = curve.points.count == n;
    // n - 2 is the last key: with six points the loop visits 4 and then 1. Each removal takes the
    // key together with both handles.
    for (int i = n - 2; i >= 1; i -= 3) {
      if (!isSelected(i)) continue;
      removeAt(values, i - 1, 3);
      // The curve's points go too, so that every key keeps its own smooth flag.
      if (paired) removeAt(curve.points, i - 1, 3);
      notifyParent(kMarkDeleted, i);
    }
  }
  clearSelection();
  notifyParent(kDragEnds, 0);
  setCurrent(-1);
  updatePoints(false);
  redraw(true);
}

void CDiagramControl::clearPoints() {
  // With the curve emptied, updatePoints creates its points afresh, so no flags of the old keys
  // survive.
  if (!splineMode()) curve.points.setSize(0);
  setCurrent(-1);
  // The new diagram has two knots at x = 1 and 2, or a single Bezier triple at x = 1, 2 and 3, all
  // at y = 0.5.
  const int n = splineMode() ? 2 : 3;
  values.setSize(0);
  for (int i = 0; i < n; ++i) values.append(Value{float(i + 1), 0.5f});
  updatePoints(false);
  clearSelection();
  fitView();
  redraw(true);
  notifyParent(kMarksReplaced, 0);
  notifyParent(kRangeChanged, 0);
}

// ---- Mouse and keys ----

void CDiagramControl::onLButtonDown(POINT pt, int keys) {
  style &= ~kMoveWithView;
  const int hit = hitTest(pt);
  uint32_t stretch = 0;
  // A mark inside the margin takes priority over stretching. The side margins stretch y, the top
  // and bottom margins stretch x, and a corner stretches both.
  if (hit < 0) {
    if (pt.x < kMargin || pt.x > canvas.width - kMargin) stretch |= kStretchY;
    if (pt.y < kMargin || pt.y > canvas.height - kMargin) stretch |= kStretchX;
  }
  if (!stretch) {
    MultiPoint::onLButtonDown(pt, keys);
    return;
  }
  setCurrent(-1);
  style |= stretch;
  anchor = pt;
  // Capturing the mouse keeps the stretch going outside the window until onLButtonUp releases it.
  if (hwnd) SetCapture(hwnd);
}

void CDiagramControl::onLButtonUp(POINT pt, int keys) {
  if (style & (kStretchX | kStretchY)) {
    style &= ~(kStretchX | kStretchY);
    if (hwnd && GetCapture() == hwnd) ReleaseCapture();
    return;
  }
  MultiPoint::onLButtonUp(pt, keys);
}

// Moves the current mark to the pointer and the other selected marks by the same distance. In
// spline mode the values are edited and then placed; in Bezier mode the curve points are edited
// and the values follow. Notifications go out only after both copies agree.
void CDiagramControl::dragTo(POINT p) {
  const int cur = currentMark;
  if (cur < 0 || cur >= values.count) return;
  const float nx = normalizedPixel(p.x + anchor.x, 0);
  const float ny = normalizedPixel(p.y + anchor.y, 1);
  fitSelection();
  if (splineMode()) {
    float tx = valueFromNormalized(nx, 0);
    const float ty = valueFromNormalized(ny, 1);
    // The dragged knot stops at the x of its neighbours, which keeps the sort in updatePoints from
    // carrying it past them.
    if (!(style & (kNoXClamp | kFreeOrder))) {
      if (cur > 0) tx = std::max(tx, values[cur - 1].x);
      if (cur + 1 < values.count) tx = std::min(tx, values[cur + 1].x);
    }
    const float dx = tx - values[cur].x;
    float dy = ty - values[cur].y;
    // The most restrictive selected knot limits them all, so their shape is kept: with y at 0.4
    // and 0.9, a move of 0.5 is cut to 0.2. The lower limit is negative and has no place on a
    // logarithmic axis.
    if (style & kClampY) {
      for (int i = 0; i < values.count; ++i) {
        if (!isSelected(i)) continue;
        dy = std::min(dy, kClampHigh - values[i].y);
        if (!logAxis(1)) dy = std::max(dy, kClampLow - values[i].y);
      }
    }
    for (int i = 0; i < values.count; ++i) {
      if (!isSelected(i)) continue;
      values[i].x += dx;
      values[i].y += dy;
    }
    updatePoints(false);
    redraw(true);
    for (int i = 0; i < values.count; ++i)
      if (isSelected(i)) notifyParent(kMarkMoved, i);
  } else if (cur < curve.points.count && cur % 3 == 1) {
    float dx = nx - curve.points[cur].x;
    const float dy = ny - curve.points[cur].y;
    const int n = curve.points.count;
    for (int k = 1; k < n; k += 3) {
      if (!isSelected(k)) continue;
      // Only an unselected neighbour in the direction of travel can block a key; a selected one
      // moves along with it.
      const int neighbour = dx <= 0 ? k - 3 : k + 3;
      if (neighbour >= 0 && neighbour < n && !isSelected(neighbour)) curve.clampMove(k, &dx);
    }
    for (int k = 1; k + 1 < n; k += 3) {
      if (!isSelected(k)) continue;
      // Both handles travel with their key, so the shape around it is unchanged.
      for (int j = k - 1; j <= k + 1; ++j) {
        curve.points[j].x += dx;
        curve.points[j].y += dy;
      }
    }
    updatePoints(true);
    redraw(true);
    for (int k = 1; k < n; k += 3)
      if (isSelected(k)) notifyParent(kMarkMoved, k);
  } else if (cur < curve.points.count) {
    // A single handle goes through movePoint rather than a plain assignment, and keeps its flags.
    curve.movePoint(cur, Bezier::Point{nx, ny, curve.points[cur].flags});
    updatePoints(true);
    redraw(true);
    notifyParent(kMarkMoved, cur);
  }
  SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
}

void CDiagramControl::onMouseMove(POINT pt, int keys) {
  MultiPoint::onMouseMove(pt, keys);
  if (interactionFlags & kBand) return;
  // Small movements within the dead zone don't drag, so a plain click leaves the mark's value
  // alone.
  if ((interactionFlags & kDragging) &&
      (std::abs(pt.x - pressPoint.x) > kDeadZone || std::abs(pt.y - pressPoint.y) > kDeadZone)) {
    dragTo(pt);
    return;
  }
  // In the range notification 1 stands for x, 2 for y, and 4 says that the marks move with the
  // view and their values change.
  int changed = (style & kMoveWithView) ? 4 : 0;
  const int w = canvas.width;
  const int h = canvas.height;
  // A stretch divides by the pointer's and the anchor's coordinates: at 0 or below it has no meaning.
  if ((style & kStretchY) && pt.x >= kMargin && pt.x <= w - kMargin && pt.y > 0 && anchor.y > 0) {
    // Keeps the grabbed value under the pointer while the lower edge stays fixed: dragging from
    // 100 to 200 pixels halves the span.
    span[1] = span[1] * static_cast<float>(anchor.y) / static_cast<float>(pt.y);
    anchor.y = pt.y;
    changed |= 2;
  }
  if ((style & kStretchX) && pt.y >= kMargin && pt.y <= h - kMargin && pt.x > 0 && anchor.x > 0) {
    span[0] = span[0] * static_cast<float>(anchor.x) / static_cast<float>(pt.x);
    anchor.x = pt.x;
    changed |= 1;
  }
  if (style & kPanning) {
    // The content follows the pointer: 50 pixels to the right in a window 200 wide with span 4
    // lowers the offset by 1.
    offset[0] += static_cast<float>(anchor.x - pt.x) / static_cast<float>(w) * span[0];
    offset[1] += static_cast<float>(anchor.y - pt.y) / static_cast<float>(h) * span[1];
    anchor = pt;
    changed |= 3;
  }
  if (!changed) return;
  notifyParent(kRangeChanged, changed);
  // While the marks move with the view they keep their pixels and take new values; otherwise their
  // values hold and the pixels change.
  updatePoints((style & kMoveWithView) != 0);
  redraw(true);
}

void CDiagramControl::onMButtonDown(POINT pt, int keys) {
  (void)keys;
  style &= ~kMoveWithView;
  // Panning doesn't start during a stretch, since both use the same anchor.
  if (!(style & (kStretchX | kStretchY))) style |= kPanning;
  // Ctrl is read only at the press, so the choice holds until the button is released, where the
  // matching kViewMoveEnds is sent.
  if (ctrlHeld()) {
    notifyParent(kViewMoveBegins, 0);
    style |= kMoveWithView;
  }
  anchor = pt;
  if (hwnd) SetCapture(hwnd);
}

void CDiagramControl::onMButtonUp(POINT pt, int keys) {
  (void)pt, (void)keys;
  if (style & kMoveWithView) notifyParent(kViewMoveEnds, 0);
  style &= ~(kPanning | kMoveWithView);
  if (hwnd && GetCapture() == hwnd) ReleaseCapture();
}

void CDiagramControl::onMouseWheel(POINT pt, int keys, int delta) {
  (void)keys;
  const int w = canvas.width;
  const int h = canvas.height;
  if (pt.x < 0 || pt.y < 0 || pt.x >= w || pt.y >= h) return;
  const float f = delta < 0 ? kZoomOut : kZoomIn;
  if (pt.x >= kMargin && pt.x <= w - kMargin) {
    // Keeps the value under the pointer in place: offset 0 and span 9 with the pointer in the
    // middle become 0.5 and 8, and the middle stays at 4.5. A pointer in the side margins zooms y
    // only, and one in the top or bottom margin zooms x only.
    offset[0] += (1.0f - f) * span[0] * static_cast<float>(pt.x) / static_cast<float>(w);
    span[0] *= f;
  }
  if (pt.y >= kMargin && pt.y <= h - kMargin) {
    offset[1] += (1.0f - f) * span[1] * static_cast<float>(pt.y) / static_cast<float>(h);
    span[1] *= f;
  }
  if (!ctrlHeld()) {
    notifyParent(kRangeChanged, 3);
    updatePoints(false);
    redraw(true);
    return;
  }
  // With Ctrl held each wheel step is a complete move of its own: the marks keep their pixels,
  // their values are rewritten, and the begin and end notifications enclose the change.
  notifyParent(kRangeChanged, 7);
  notifyParent(kViewMoveBegins, 0);
  updatePoints(true);
  redraw(true);
  notifyParent(kViewMoveEnds, 0);
}

void CDiagramControl::onLButtonDblClk(POINT pt, int keys) {
  (void)keys;
  const int hit = hitTest(pt);
  setCurrent(hit);
  if (hit < 0)
    addPoint(pt, false);
  else
    editCoordinates();
}

void CDiagramControl::onKeyDown(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  // Ignored while the window holds the mouse capture, so points can't vanish in the middle of a
  // drag.
  if (wParam == VK_DELETE && (!hwnd || GetCapture() != hwnd)) deleteSelected();
}

int CDiagramControl::onSetCursor(HWND window, int hitTestCode, int mouseMessage) {
  (void)window, (void)mouseMessage;
  if (hitTestCode != HTCLIENT) return 0;
  const POINT p = getCursorCanvasPos();
  LPCWSTR shape = nullptr;
  // Tests in the same order as onLButtonDown, so the cursor announces what a press would do.
  // Answering 0 leaves the cursor to the default handling.
  if (hitTest(p) >= 0)
    shape = IDC_SIZEALL;
  else if (p.x < kMargin || p.x > canvas.width - kMargin)
    shape = IDC_SIZENS;
  else if (p.y < kMargin || p.y > canvas.height - kMargin)
    shape = IDC_SIZEWE;
  if (!shape) return 0;
  SetCursor(LoadCursorW(nullptr, shape));
  return 1;
}

// ---- Commands ----

void CDiagramControl::extendContextMenu(HMENU menu) {
  // The entry is offered only for a Bezier key, since handles and spline knots have no smooth flag
  // to toggle.
  if (splineMode() || currentMark < 0 || currentMark % 3 != 1 || currentMark >= curve.points.count) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  const bool smooth = (curve.points[currentMark].flags & Bezier::kSmooth) != 0;
  AppendMenuW(menu, MF_STRING | (smooth ? MF_CHECKED : MF_UNCHECKED), kCmdSmooth, u"Smooth");
}

void CDiagramControl::editCoordinates() {
  const int cur = currentMark;
  if (cur < 0 || cur >= values.count) return;
  std::string shown;
  {
    // printf and scanf follow the numeric locale; the guard keeps the decimal point the same for
    // writing here and reading below.
    NumericLocaleGuard c;
    char text[kCoordinateUnits];
    snprintf(text, sizeof text, "x=%f y=%f", double(values[cur].x), double(values[cur].y));
    shown = text;
  }
  const std::u16string wide = HostText::fromUtf8(shown);
  WCHAR buffer[kCoordinateUnits] = {};
  // Copies at most 255 units, so that the zeroed buffer keeps its terminator.
  std::copy_n(wide.begin(), std::min<size_t>(wide.size(), kCoordinateUnits - 1), buffer);
  Input(u"Coordinates", buffer, kCoordinateUnits, hwnd);
  const std::string answer = HostText::toUtf8(buffer);
  float x = 0.0f;
  float y = 0.0f;
  int read = 0;
  {
    NumericLocaleGuard c;
    read = sscanf(answer.c_str(), "x=%f y=%f", &x, &y);
  }
  if (read != 2) {
    showError("Invalid input");
    return;
  }
  // The current mark or the number of points may have changed while the input was open, so the
  // index is checked again before it is used.
  if (currentMark != cur || cur >= values.count) return;
  if (splineMode()) {
    values[cur] = Value{x, y};
    updatePoints(false);
  } else {
    if (cur >= curve.points.count) return;
    curve.movePoint(
        cur, Bezier::Point{normalizedFromValue(x, 0), normalizedFromValue(y, 1), curve.points[cur].flags});
    updatePoints(true);
  }
  redraw(true);
  // Sends currentMark rather than cur, because sorting in updatePoints may have moved the edited
  // knot to another index.
  notifyParent(kMarkEdited, currentMark);
}

void CDiagramControl::fileCommand(bool save) {
  WCHAR name[kFileNameUnits + 1] = {};
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  // Description and pattern are separate zero-terminated strings; the literal's own terminator
  // supplies the second zero that ends the list.
  ofn.lpstrFilter = u"*.dgm\0*.dgm\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = kFileNameUnits;
  ofn.lpstrDefExt = u"dgm";
  if (save) {
    if (GetSaveFileNameW(&ofn)) saveFile(name);
  } else {
    if (GetOpenFileNameW(&ofn)) loadFile(name);
  }
}

void CDiagramControl::onCommand(int id) {
  MultiPoint::onCommand(id);
  switch (id) {
    case kCmdDelete:
      deleteSelected();
      break;
    case kCmdFitView:
      fitView();
      break;
    case kCmdClear:
      clearPoints();
      break;
    case kCmdEdit:
      editCoordinates();
      break;
    case kCmdAdd:
      addPoint(menuPoint, false);
      break;
    case kCmdSave:
      fileCommand(true);
      break;
    case kCmdLoad:
      fileCommand(false);
      break;
    case kCmdSmooth: {
      const int cur = currentMark;
      if (splineMode() || cur < 1 || cur % 3 != 1 || cur >= curve.points.count) break;
      curve.points[cur].flags ^= Bezier::kSmooth;
      // Moving the in-handle to where it already is lets the curve apply the new smooth flag to
      // the key's handles at once.
      if (curve.points[cur].flags & Bezier::kSmooth) curve.movePoint(cur - 1, curve.points[cur - 1]);
      updatePoints(true);
      redraw(true);
      notifyParent(kMarkEdited, cur);
      break;
    }
    case kCmdLogX:
      // The toggle changes the meaning of offset and span between values and exponents, so the
      // view is computed again from the points.
      style ^= kLogX;
      fitView();
      break;
    case kCmdLogY:
      style ^= kLogY;
      fitView();
      break;
    default:
      break;
  }
}

// ---- Painting ----

std::string CDiagramControl::gridLabel(double v) {
  NumericLocaleGuard c;
  char text[64];
  // 600000 gives "0.6M" and 1500 gives "1.5K"; negative values take the plain form. The trailing
  // blanks count in the measured width and so keep neighbouring labels apart.
  if (v >= 500000.0)
    snprintf(text, sizeof text, "%.1fM  ", v * 1e-6);
  else if (v >= 500.0)
    snprintf(text, sizeof text, "%.1fK  ", v * 0.001);
  else
    snprintf(text, sizeof text, "%g  ", v);
  return text;
}

void CDiagramControl::clampYView() {
  const bool log = logAxis(1);
  const float high = log ? kLogClampHigh : kClampHigh;
  bool changed = false;
  // A low bottom edge is raised first, and the span is cut if the top is then too high: offset
  // -0.5 with span 2 becomes -0.1 with span 1.2.
  if (!log && offset[1] < kClampLow) {
    offset[1] = kClampLow;
    if (offset[1] + span[1] > high) span[1] = high - kClampLow;
    changed = true;
  } else if (offset[1] + span[1] > high) {
    // Slides the whole view down: offset 0.3 with span 1 becomes 0.1. A view taller than the
    // limits drops below the lower one here and is cut by the branch above at the next paint.
    offset[1] = high - span[1];
    changed = true;
  }
  if (!finiteView(offset[1], span[1])) {
    offset[1] = 0.0f;
    span[1] = 1.0f;
    changed = true;
  }
  // This runs from onPaint and asks for a redraw, so it has to stop once the view fits, or
  // painting would never end.
  if (!changed) return;
  notifyParent(kRangeChanged, 2);
  updatePoints(false);
  redraw(true);
}

// Walks the axis pixel by pixel and draws a line wherever the step count differs from that of the
// previous pixel. The rounder the multiple crossed, the darker the line and the more readily it
// gets a label.
void CDiagramControl::paintGrid(int axis) {
  const int n = axisPixels(axis);
  if (n <= 0) return;
  const bool log = logAxis(axis);
  const double off = offset[axis];
  const double sp = span[axis];
  if (!(std::fabs(sp) > 0) || !std::isfinite(sp) || !std::isfinite(off)) return;
  // The step is a hundredth of the span's power of ten: span 5 gives 0.01, or 500 steps across the
  // view. The small addend keeps rounding from dropping an exact power of ten to the next lower
  // one. On a logarithmic axis one step is a decade.
  const double s = log ? 1.0 : std::pow(10.0, std::floor(std::log10(std::fabs(sp)) + 0.0001) - 2.0);
  const double pixelsPerStep = s * n / sp;
  double w = off;
  for (int k = 0; k < n; ++k) {
    const double t = off + sp * k / n;
    // Makes the first pixel its own predecessor, so no line is drawn there.
    if (k == 0) w = t;
    const int64_t e = floorToInt(t / s);
    const int64_t g = floorToInt(w / s);
    const bool sameSign = (t < 0) == (w < 0);
    double p = pixelsPerStep;
    double h = 1.0;
    int64_t c = 1;
    double v;
    if (!log) {
      if (e == g && sameSign) {
        w = t;
        continue;
      }
      // Crossing zero outranks every other line.
      c = ((t > 0) != (w > 0)) ? 10000 : strength(e, g);
      const int64_t m = t >= 0 ? e : g;
      // Rounds the label to the multiple crossed: from step 249 to 250 the rank is 50, and with s
      // = 0.01 the label is 2.5.
      v = s * double(m - m % c);
    } else {
      // Finds how finely a decade can be divided at this scale. Two decades over 200 pixels grow
      // about 2.3 percent per pixel, which gives ex = 2; the mantissas are then compared in
      // tenths, so a = 20 stands for 2.0.
      const double q = std::pow(10.0, sp / n) - 1.0;
      const double ex = q > 0 ? -std::floor(std::log10(q) + 0.5) : 0.0;
      const int64_t a = floorToInt(std::pow(10.0, t - double(e) + ex - 1.0) + 0.5);
      const int64_t i = floorToInt(std::pow(10.0, w - double(g) + ex - 1.0) + 0.5);
      const double gs = std::pow(10.0, 1.0 - ex);
      const bool sub = a != i && ex != 0;
      if (e == g && sameSign && !sub) {
        w = t;
        continue;
      }
      const int64_t m = t >= 0 ? e : g;
      if (e == g && sameSign && sub) {
        p = p * gs * 0.5;
        c = 1;
        // A change in the tens digit makes a rounder line: from 19 to 20 gives d = 10 and the
        // label 2, while from 22 to 23 gives d = 1 and 2.3.
        int64_t d = (a / 10 == i / 10) ? 1 : 10;
        if (a / 100 != i / 100) d *= 10;
        const double mantissa = double(a - a % d) * gs;
        v = std::pow(10.0, double(m - m % c)) * mantissa;
        p *= double(d);
        h = mantissa != 0 ? 1.0 / mantissa : 0.0;
      } else {
        c = ((t > 0) != (w > 0)) ? 10000 : strength(e, g);
        v = std::pow(10.0, double(m - m % c));
      }
    }
    const std::u16string text = HostText::fromUtf8(gridLabel(v));
    const SIZE size = canvas.textExtent(text.c_str());
    const double weight = h * p * double(c);
    // A label is drawn only if the space its rank stands for is larger than the text, which thins
    // out the labels as the lines crowd together.
    if (axis == 1 && weight > 1.5 * size.cy)
      canvas.drawText(0, k + size.cy, text.c_str(), kLabelColour);
    else if (axis == 0 && weight > size.cx)
      canvas.drawText(k, size.cy, text.c_str(), kLabelColour);
    // The line at a change of sign is left to onPaint, which draws the zero lines itself.
    if (sameSign) {
      const double half = std::trunc(p * double(c) / 2.0);
      const int darken = static_cast<int>(std::clamp(half, 0.0, 127.0));
      // 256 - darken is the byte that takes darken away when added modulo 256: for 40 it is 216,
      // and 255 + 216 leaves 215.
      const uint32_t b = static_cast<uint32_t>(256 - darken) & 0xFF;
      const COLORREF shade = b | (b << 8) | (b << 16);
      if (axis == 0)
        for (int y = 0; y < canvas.height; ++y) canvas.addPixel(k, y, shade);
      else
        for (int x = 0; x < canvas.width; ++x) canvas.addPixel(x, k, shade);
    }
    w = t;
  }
}

void CDiagramControl::paintCurve() {
  const int n = values.count;
  if (n <= 0) return;
  const float rx = static_cast<float>(markSize / 2) / static_cast<float>(canvas.width);
  const float ry = static_cast<float>(markSize / 2) / static_cast<float>(canvas.height);
  if (splineMode()) {
    if (xSpline.count <= 0 || ySpline.count <= 0) return;
    // In free order x may run backwards, so the curve is traced by its parameter, ten samples per
    // segment. Otherwise it is a function of x and is sampled from one edge of the view to the
    // other.
    if (style & kFreeOrder) {
      canvas.penPos[0] = xSpline.segments[0].d;
      canvas.penPos[1] = ySpline.segments[0].d;
      const int last = xSpline.count - 1;
      for (int step = 0; step < last * 10; ++step) {
        const float u = static_cast<float>(step) * 0.1f;
        canvas.lineTo(xSpline.eval(u), ySpline.eval(u), kCurveColour);
      }
    } else {
      auto yAt = [this](float x) { return ySpline.eval(xSpline.findParameter(x)); };
      canvas.penPos[0] = 0.0f;
      canvas.penPos[1] = yAt(0.0f);
      const int h = canvas.height;
      for (int k = 1; k < h; ++k) {
        const float x = static_cast<float>(k) / static_cast<float>(h - 1);
        canvas.lineTo(x, yAt(x), kCurveColour);
      }
    }
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const int knots = std::min(xSpline.count, ySpline.count);
    for (int i = 0; i < knots; ++i) {
      const bool marked = isSelected(i) || i == currentMark;
      canvas.drawEllipse(xSpline.segments[i].d, ySpline.segments[i].d, rx, ry,
                         marked ? kSelectedColour : shadow, true);
    }
    return;
  }
  const int count = curve.points.count;
  // Only whole triples can be drawn.
  if (count <= 0 || count % 3 != 0) return;
  const int keys = count / 3;
  // A parameter far before the first key, and one far past the last key below, draw the curve's
  // continuation beyond its ends.
  const Bezier::Point start = curve.evalPoint(-1000.0f);
  canvas.penPos[0] = start.x;
  canvas.penPos[1] = start.y;
  for (int step = 0; step < keys * 50; ++step) {
    const Bezier::Point at = curve.evalPoint(static_cast<float>(step) * 0.02f);
    canvas.lineTo(at.x, at.y, kCurveColour);
  }
  const Bezier::Point end = curve.evalPoint(static_cast<float>(keys) + 1000.0f);
  canvas.lineTo(end.x, end.y, kCurveColour);
  const int cur = currentMark < count ? currentMark : -1;
  // Any member of a triple leads to its key: 3, 4 and 5 all give 4.
  const int key = cur >= 0 ? cur / 3 * 3 + 1 : -1;
  if (key >= 0) {
    const Bezier::Point& k = curve.points[key];
    canvas.drawLine(k.x, k.y, curve.points[key - 1].x, curve.points[key - 1].y, kHandleLineColour);
    canvas.drawLine(k.x, k.y, curve.points[key + 1].x, curve.points[key + 1].y, kHandleLineColour);
  }
  for (int i = 1; i < count; i += 3) {
    const bool marked = isSelected(i) || i == cur;
    canvas.drawEllipse(curve.points[i].x, curve.points[i].y, rx, ry, marked ? kSelectedColour : kKeyColour,
                       true);
  }
  if (key >= 0) {
    // The in-handle is drawn last and so lies on top, which matches hitTest, where the lower index
    // wins.
    for (int i : {key + 1, key - 1})
      canvas.drawEllipse(curve.points[i].x, curve.points[i].y, rx, ry,
                         i == cur ? kCurrentHandleColour : kHandleColour, true);
  }
}

// Paints from back to front: background, band, grid, zero lines, selection rectangle, curve. The y
// clamp comes before everything that reads the view, because it may change offset and span.
void CDiagramControl::onPaint(PAINTSTRUCT* paint) {
  (void)paint;
  const int w = canvas.width;
  const int h = canvas.height;
  if (w <= 0 || h <= 0 || !canvas.pixels) return;
  const bool enabled = !hwnd || IsWindowEnabled(hwnd);
  canvas.fillRect(0, 0, w, h, enabled ? kWhite : kDisabled);
  if (style & kClampY) clampYView();
  if (enabled && bandLow != FLT_MAX && bandHigh != FLT_MAX) {
    const int x = toPixel((double(bandLow) - offset[0]) / span[0] * w);
    const int width = toPixel((double(bandHigh) - bandLow) / span[0] * w);
    canvas.fillRect(x, 0, width, h, kBandColour);
  }
  paintGrid(0);
  paintGrid(1);
  // Puts the line where the axis coordinate is 0: with height 200, offset -1 and span 4 that is
  // pixel 50. On a logarithmic axis this is the value 1.
  canvas.fillRect(0, toPixel(std::floor(0.5 - double(h) * offset[1] / span[1])), w, 1, 0);
  canvas.fillRect(toPixel(std::floor(0.5 - double(w) * offset[0] / span[0])), 0, 1, h, 0);
  if (interactionFlags & kBand) {
    const POINT cursor = getCursorCanvasPos();
    canvas.drawDashedRect(anchor.x, anchor.y, cursor.x, cursor.y);
  }
  paintCurve();
}

// ---- Files ----

bool CDiagramControl::saveFile(const WCHAR* path) {
  // Writes the magic number, the count, the point records, the view, the style and the reserved
  // floats, then in spline mode a chunk with both splines, then the end tag. Points are stored in
  // view coordinates, so a reader needs span and offset to get their values back. The first
  // failure stops the later writes.
  File f(path ? _wfopen(path, u"wb") : nullptr);
  if (!f) {
    showError(kCantWrite);
    return false;
  }
  FILE* out = f.get();
  const bool spline = splineMode();
  const int32_t n = spline ? std::min(xSpline.count, ySpline.count) : curve.points.count;
  bool ok = writeValue(out, kFileMagic) && writeValue(out, n);
  for (int32_t i = 0; ok && i < n; ++i) {
    const Value k = getKnot(i);
    const uint32_t flags = spline ? 0u : curve.points[i].flags;
    ok = writeValue(out, k.x) && writeValue(out, k.y) && writeValue(out, flags);
  }
  ok = ok && writeValue(out, span[0]) && writeValue(out, span[1]) && writeValue(out, offset[0]) &&
       writeValue(out, offset[1]) && writeValue(out, static_cast<uint16_t>(style & 0xFFFF)) &&
       fwrite(reserved, sizeof reserved, 1, out) == 1;
  if (ok && spline) {
    ok = writeValue(out, kSplineChunk);
    const long sizeAt = ftell(out);
    // The size is written as 0 to hold its place, since it is known only after both splines are
    // out.
    ok = ok && sizeAt >= 0 && writeValue(out, int32_t(0)) && xSpline.write(out) && ySpline.write(out);
    const long end = ok ? ftell(out) : -1;
    // The size leaves out its own four bytes: a field at 100 with the end at 300 gives 196. The
    // second seek returns to the end for the closing tag.
    ok = ok && end >= 0 && fseek(out, sizeAt, SEEK_SET) == 0 &&
         writeValue(out, static_cast<int32_t>(end - sizeAt - 4)) && fseek(out, end, SEEK_SET) == 0;
  }
  ok = ok && writeValue(out, kEndChunk);
  // Buffered data may fail to reach the disk only at the close, so its result counts too. It
  // stands first so that the file is closed whatever happened before.
  ok = (fclose(f.release()) == 0) && ok;
  if (!ok) showError(kCantWrite);
  return ok;
}

bool CDiagramControl::loadFile(const WCHAR* path) {
  File f(path ? _wfopen(path, u"rb") : nullptr);
  if (!f) {
    showError(kInvalidFile);
    return false;
  }
  FILE* in = f.get();
  auto invalid = [this]() {
    clearSelection();
    showError(kInvalidFile);
    return false;
  };
  // The file's size is needed to check the point count against what the file can really hold.
  long size = -1;
  if (fseek(in, 0, SEEK_END) == 0) size = ftell(in);
  if (size < 0 || fseek(in, 0, SEEK_SET) != 0) return invalid();
  int32_t magic = 0;
  int32_t n = 0;
  if (!readValue(in, &magic) || magic != kFileMagic || !readValue(in, &n)) return invalid();
  // The point block and the fixed part after it must be in the file before anything is sized by n.
  if (n < 0 || long(n) > (size - 8 - kFixedTail) / kPointRecord) return invalid();
  std::vector<Bezier::Point> points(size_t(n), Bezier::Point{0.0f, 0.0f});
  for (Bezier::Point& p : points)
    if (!readValue(in, &p.x) || !readValue(in, &p.y) || !readValue(in, &p.flags)) return invalid();
  float spans[2];
  float offsets[2];
  uint16_t fileStyle = 0;
  float spare4[4];
  if (fread(spans, sizeof spans, 1, in) != 1 || fread(offsets, sizeof offsets, 1, in) != 1 ||
      !readValue(in, &fileStyle) || fread(spare4, sizeof spare4, 1, in) != 1)
    return invalid();
  // The file replaces only the low 16 bits of the style.
  uint32_t newStyle = (style & ~0xFFFFu) | fileStyle;
  // Everything is read into locals first, so a bad file leaves the control's points and view as
  // they were.
  KyxSpline xs;
  KyxSpline ys;
  bool chunk = false;
  for (;;) {
    int32_t tag = 0;
    if (!readValue(in, &tag) || tag == kEndChunk) break;
    // An unknown tag is passed over four bytes at a time until a known tag or the end of the file,
    // which counts as the end tag.
    if (tag != kSplineChunk) continue;
    int32_t chunkSize = 0;
    // The chunk size is read only to get past it, as each spline knows its own length. Unequal
    // knot counts make the file invalid, because x and y are paired by index.
    if (!readValue(in, &chunkSize) || !xs.read(in) || !ys.read(in) || xs.count != ys.count) return invalid();
    chunk = true;
    newStyle |= kSplineMode | kClampY;
  }
  f.reset();

  // The whole file is read: it becomes the control's.
  const bool wasSpline = splineMode();
  span[0] = spans[0];
  span[1] = spans[1];
  offset[0] = offsets[0];
  offset[1] = offsets[1];
  std::copy(spare4, spare4 + 4, reserved);
  if (chunk) {
    // Swapping hands over the loaded knots without a copy and leaves the old ones to the local
    // splines.
    std::swap(xSpline.segments, xs.segments);
    std::swap(xSpline.count, xs.count);
    std::swap(xSpline.capacity, xs.capacity);
    std::swap(xSpline.flags, xs.flags);
    std::swap(ySpline.segments, ys.segments);
    std::swap(ySpline.count, ys.count);
    std::swap(ySpline.capacity, ys.capacity);
    std::swap(ySpline.flags, ys.flags);
  } else if ((wasSpline && !(fileStyle & kSplineMode)) || (newStyle & kSplineMode)) {
    // Spline mode without a chunk: a Bezier file gives its keys, a spline file its point block.
    const bool keysOnly = !(fileStyle & kSplineMode);
    xSpline.setNumPoints(0);
    ySpline.setNumPoints(0);
    for (int32_t i = 0; i < n; ++i) {
      // Six Bezier points contribute the entries 1 and 4 as knots; their handles are dropped.
      if (keysOnly && i % 3 != 1) continue;
      xSpline.addPoint(points[size_t(i)].x, false);
      ySpline.addPoint(points[size_t(i)].y, false);
    }
    newStyle |= kSplineMode;
    xSpline.computeCoefficients();
    ySpline.computeCoefficients();
  }
  if (!(newStyle & kSplineMode)) {
    curve.points.setSize(0);
    for (const Bezier::Point& p : points) curve.points.append(p);
  }
  // Has to be set before updatePoints, which chooses the mode and the axis scales by it.
  style = newStyle;
  if (!splineMode()) curve.flags = (style & kFreeOrder) ? 0 : Bezier::kFunction;
  setCurrent(-1);
  // The file's points are in view coordinates, so the values are derived from them with the
  // offsets and spans just loaded.
  updatePoints(true);
  clearSelection();
  redraw(true);
  notifyParent(kMarksReplaced, 1);
  notifyParent(kRangeChanged, 0);
  return true;
}

}  // namespace KYXUtils
