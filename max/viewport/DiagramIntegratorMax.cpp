/*
 * Turns edits of a curve or gradient control into window messages and, once such a message comes
 * back through onControlChanged, into a store inside an undo hold. setCurve and setGradient keep
 * the pointer and then send; onControlChanged uses that pointer to decide whether to act, and the
 * phase to open and close the hold around the virtual store method. The two free functions do the
 * writing to parameter lists: they read what is stored, compare it with the edited data and set
 * what changed.
 */
#include "max/viewport/DiagramIntegratorMax.h"

#include <cfloat>

#include "platform/host/Hold.h"
#include "shading/CurveReaders.h"
#include "shading/KestrixParams.h"

void DiagramIntegratorMax::setCurve(EkvRamps::MultiCurve* edited, WPARAM value, int phase) {
  // Set before sending: SendMessageW returns only after the window procedure has run, and
  // onControlChanged ignores a message whose pointer is null. The pointer is kept even when there
  // is no window to tell.
  curve = edited;
  if (window && IsWindow(window)) SendMessageW(window, kCurveChanged, value, phase);
}

void DiagramIntegratorMax::setGradient(EkvRamps::ColorRamp* edited, WPARAM value, int phase) {
  gradient = edited;
  if (window && IsWindow(window)) SendMessageW(window, kGradientChanged, value, phase);
}

void DiagramIntegratorMax::init() {
  curve = nullptr;
  gradient = nullptr;
  window = nullptr;
}

void DiagramIntegratorMax::onControlChanged(UINT message, WPARAM value, LPARAM phase) {
  const bool isCurve = message == kCurveChanged && curve;
  const bool isGradient = message == kGradientChanged && gradient;
  if (!isCurve && !isGradient) return;
  // A drag sent as phases 0, 1, 1, 2 opens the hold at the 0 and accepts it at the 2; a single
  // change (3) does both in one call. A hold that is already open is joined, not begun again.
  if ((phase == kFirstChange || phase == kSingleChange) && !theHold.Holding()) theHold.Begin();
  if (isCurve)
    storeCurve(value);
  else
    storeGradient(value);
  if ((phase == kLastChange || phase == kSingleChange) && theHold.Holding())
    theHold.Accept(isCurve ? u"Tavix Kestrix: curve changed" : u"Tavix Kestrix: gradient changed");
}

namespace {

// "Differs" as less or greater: a comparison with NaN counts as equal.
bool storedValueDiffers(float a, float b) {
  return a < b || a > b;
}

}  // namespace

void storeSplineToParams(const EkvRamps::ColorRamp& edited, KestrixParams& params, double t,
                         const char* positionsName, const char* coloursName) {
  EkvRamps::ColorRamp stored;
  if (!readSpline(params, stored, t, positionsName, coloursName)) return;
  const int n = edited.count();
  const bool resized = stored.count() != n;
  if (resized) {
    params.setCount(positionsName, n);
    params.setCount(coloursName, n);
  }
  for (int i = 0; i < n; ++i) {
    const float position = edited.positions.segments[i].d;
    const LmUtils::Vector colour{edited.red.segments[i].d, edited.green.segments[i].d,
                                 edited.blue.segments[i].d};
    // The test of resized comes first, so the stored knots are not indexed after a count change:
    // going from 3 to 5 knots writes all five and never looks up stored knot 3 or 4.
    if (resized || storedValueDiffers(position, stored.positions.segments[i].d))
      params.setFloat(positionsName, t, position, i);
    if (resized || storedValueDiffers(colour.x, stored.red.segments[i].d) ||
        storedValueDiffers(colour.y, stored.green.segments[i].d) ||
        storedValueDiffers(colour.z, stored.blue.segments[i].d))
      params.setPoint3(coloursName, t, colour, i);
  }
}

void storeMultiCurveToParams(const EkvRamps::MultiCurve& edited, KestrixParams& params, double t,
                             const char* xName, const char* yName, const char* typeName) {
  EkvRamps::MultiCurve stored;
  stored.bounds[0] = stored.bounds[1] = -FLT_MAX;
  stored.bounds[2] = stored.bounds[3] = FLT_MAX;
  if (!readMultiCurve(params, stored, t, xName, yName, typeName)) return;
  const int n = edited.count();
  // Taken before setSize changes the stored count, because the loop needs the old count to
  // recognise added points.
  const int before = stored.count();
  if (before != n) {
    for (const char* name : {xName, yName, typeName}) params.setCount(name, n);
    stored.setSize(n, 0.0f, 0.0f, EkvRamps::Spline, false);
  }
  for (int i = 0; i < n; ++i) {
    // A point the stored curve did not have is written whole.
    const bool fresh = i >= before;
    // From 2 stored to 4 edited points, points 0 and 1 are compared value by value while 2 and 3
    // are written outright. From 4 to 2 no point is fresh, so only changed values are written.
    if (fresh || storedValueDiffers(edited.x[i], stored.x[i])) params.setFloat(xName, t, edited.x[i], i);
    if (fresh || storedValueDiffers(edited.y[i], stored.y[i])) params.setFloat(yName, t, edited.y[i], i);
    if (fresh || edited.types[i] != stored.types[i]) params.setInt(typeName, t, edited.types[i], i);
  }
}
