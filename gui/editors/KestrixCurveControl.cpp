/*
 * Builds and runs a composite control in which a gradient strip, a curve editor and a row of edit
 * boxes share one view and one settings block. Edits made in the children go out to the registered
 * listeners through the two notify methods. Setters change this control and pass the change on to
 * an expanded twin, while the curve and ramp getters answer from the twin as long as one is open.
 * The twin works on copies, and its destructor writes curve, ramp, view and window geometry back
 * to the home control, so the home has to outlive that step.
 */
#include "gui/editors/KestrixCurveControl.h"

#include <algorithm>
#include <cstring>

#include "gui/editors/KestrixColorGradient.h"
#include "gui/editors/KestrixMulticurveEditor.h"
#include "gui/kit/GUIHandler.h"
#include "gui/kit/UIMetrics.h"

using KYXGUI::GenWnd;

namespace {

const char* const kExpandCaption = "Expand";
const char* const kCollapseCaption = "Collapse";

float scale() {
  return getUIMetrics().getScale();
}

// Truncates instead of rounding: 25 at a scale of 1.25 gives 31.
int scaled(float v) {
  return int(v * scale());
}

// A plain kit window of a toolkit class ("Static", "EditBox", "Button"), or null when it cannot be made.
GenWnd* makeChild(KYXGUI::GUIHandler* handler, GenWnd* parent, const char* className, const char* text,
                  uint32_t style, int id, int width, int height) {
  GenWnd* child = new GenWnd;
  child->setClassName(className);
  child->Create(handler, parent, text, style, 0, id, 0, 0, width, height, -1, -1);
  if (!child->nativeWindow) {
    delete child;
    return nullptr;
  }
  return child;
}

}  // namespace

// Empty defaults, so a listener overrides just the events it needs.
void DiagramIntegrator::curveChanged(EkvRamps::MultiCurve*, int) {}
void DiagramIntegrator::rampChanged(EkvRamps::ColorRamp*, int) {}
void DiagramIntegrator::detach() {}

KestrixCurveControl::KestrixCurveControl() = default;

// Returns -1 before making any child when the window fails. A child that fails later leaves its
// pointer null and the result is still 0, which is why the other methods test each child before
// use. The allocator is stored even on failure and belongs to this control from then on, as the
// destructor deletes it.
int KestrixCurveControl::create(const DisplaySettings& displaySettings, KYXGUI::GUIHandler* withHandler,
                                const char* title, GenWnd* parentWnd, int x, int y, int width, int height,
                                bool hasEditor, bool hasGradient,
                                EkvRamps::RampUiExpandAllocatorInterface* expandAllocator,
                                KestrixCurveControl* home) {
  Create(withHandler, parentWnd, title, parentWnd ? 0x48 : 0x1605, 0, 0, x, y, width, height, -1, -1);
  allocator = expandAllocator;
  if (!nativeWindow) return -1;
  // Without an editor the strip fills the control. With both, a height of 300 at scale 1 gives a
  // strip of 50 and an editor of 300 - 25 - 50 = 225, the 25 being kept for the row of boxes.
  const int stripHeight = hasEditor ? scaled(50) : height;
  const int editorHeight = height - scaled(25) - (hasGradient ? stripHeight : 0);
  if (hasGradient) {
    auto* made = new KestrixColorGradient;
    if (made->create(withHandler, this, width, stripHeight) == 0) {
      gradient = made;
    } else {
      delete made;
    }
  }
  if (hasEditor) {
    auto* made = new KestrixMulticurveEditor;
    if (made->create(withHandler, this, width, editorHeight) == 0) {
      editor = made;
    } else {
      delete made;
    }
    editX = makeChild(withHandler, this, "EditBox", "", 0xC000008, kEditX, scaled(float(displaySettings.editWidthX)),
                      scaled(20));
    editY = makeChild(withHandler, this, "EditBox", "", 0xC000008, kEditY,
                      scaled(float(displaySettings.editWidthY)), scaled(20));
    if (editX) editX->Enable(false);
    if (editY) editY->Enable(false);
    labelX = makeChild(withHandler, this, "Static", "X: ", 8, 0, scaled(10), scaled(10));
    labelY = makeChild(withHandler, this, "Static", "Y: ", 8, 0, scaled(10), scaled(10));
  }
  homeControl = home;
  isTwin = home != nullptr;
  // A twin gets no button even if it has an allocator, and toggleExpand opens nothing without one,
  // so a twin cannot open a further twin.
  if (allocator && !isTwin && hasEditor)
    expandButton = makeChild(withHandler, this, "Button", kExpandCaption, 8, kExpandButton, scaled(47), scaled(23));
  // Has to follow the making of the editor, whose curve receives the bounds here, and come before
  // layout, which reads the edit box widths from the settings.
  setDisplaySettings(displaySettings);
  int w = 0, h = 0;
  GetClientSize(w, h);
  if (w <= 0 || h <= 0) {
    w = width;
    h = height;
  }
  layout(w, h);
  return 0;
}

// Null both when nothing is expanded and when the expand window holds no control, so callers need
// a single test.
KestrixCurveControl* KestrixCurveControl::twin() {
  return expand ? expand->getControl() : nullptr;
}

// While a twin is open this control's own curve is the older copy; it catches up at the hand-back.
// The pointer therefore should not be kept across opening or closing the twin.
EkvRamps::MultiCurve* KestrixCurveControl::getCurve() {
  if (KestrixCurveControl* t = twin()) return t->getCurve();
  return editor ? &editor->curve : nullptr;
}

EkvRamps::ColorRamp* KestrixCurveControl::getColorRamp() {
  if (KestrixCurveControl* t = twin()) return t->getColorRamp();
  return gradient ? &gradient->ramp : nullptr;
}

void KestrixCurveControl::setCurve(const EkvRamps::MultiCurve& curve, bool zoom, bool thisOnly) {
  if (editor) editor->setCurve(curve, zoom);
  if (!thisOnly)
    if (KestrixCurveControl* t = twin()) t->setCurve(curve, zoom, false);
  // The boxes may still show coordinates of a point from the replaced curve.
  if (editX) editX->setWindowText("");
  if (editY) editY->setWindowText("");
}

void KestrixCurveControl::setColorRamp(const EkvRamps::ColorRamp& ramp, bool zoom, bool thisOnly) {
  if (gradient) gradient->setColorRamp(ramp, zoom);
  if (!thisOnly)
    if (KestrixCurveControl* t = twin()) t->setColorRamp(ramp, zoom, false);
}

void KestrixCurveControl::setDisplaySettings(const DisplaySettings& displaySettings) {
  settings = displaySettings;
  if (editor) std::copy(settings.curveBounds, settings.curveBounds + 4, editor->curve.bounds);
  if (KestrixCurveControl* t = twin()) t->setDisplaySettings(settings);
  redraw(true, true, false);
}

// The twin is asked even when the listener is already known here, since it keeps a list of its own
// and drops duplicates itself.
void KestrixCurveControl::addIntegrator(DiagramIntegrator* integrator) {
  if (!integrator) return;
  if (std::find(integrators.begin(), integrators.end(), integrator) == integrators.end())
    integrators.append(integrator);
  if (KestrixCurveControl* t = twin()) t->addIntegrator(integrator);
}

void KestrixCurveControl::removeAllIntegrators() {
  integrators.setSize(0);
  if (KestrixCurveControl* t = twin()) t->removeAllIntegrators();
}

// Nothing is forwarded between home and twin. Each notifies its own list with its own curve, so
// during an expanded edit the listeners receive the twin's curve.
void KestrixCurveControl::notifyCurveChanged(int code) {
  if (!editor) return;
  for (int i = 0; i < integrators.count; ++i)
    if (integrators[i]) integrators[i]->curveChanged(&editor->curve, code);
}

void KestrixCurveControl::notifyRampChanged(int code) {
  if (!gradient) return;
  for (int i = 0; i < integrators.count; ++i)
    if (integrators[i]) integrators[i]->rampChanged(&gradient->ramp, code);
}

// Shifts the view back inside the limits before it shrinks it. With limits 0 to 10, centre 9 and
// size 4, the span 7 to 11 moves to 6 to 10: centre 8, size still 4.
void KestrixCurveControl::clampView(bool redrawNow) {
  float* centre[2] = {&centerX, &centerY};
  float* size[2] = {&viewWidth, &viewHeight};
  for (int axis = 0; axis < 2; ++axis) {
    const float lo = settings.viewLimits[axis], hi = settings.viewLimits[axis + 2];
    float left = *centre[axis] - *size[axis] * 0.5f, right = *centre[axis] + *size[axis] * 0.5f;
    if (right > hi) {
      left -= right - hi;
      right = hi;
    }
    if (left < lo) {
      right += lo - left;
      left = lo;
    }
    // Cuts off what shifting could not fit. With limits 0 to 10, centre 9 and size 14, the shifts
    // end at 0 to 14, and this trims it to 0 to 10: centre 5, size 10.
    left = std::max(left, lo);
    right = std::min(right, hi);
    *centre[axis] = (left + right) * 0.5f;
    *size[axis] = right - left;
  }
  if (redrawNow) redraw(true, true, true);
}

void KestrixCurveControl::zoomExtents() {
  float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
  // The default range has its start above its end and is skipped here. A valid one widens the x
  // extent but does not count as a point, so on its own it leaves the view alone.
  if (settings.rangeEnd > settings.rangeStart) {
    lo[0] = settings.rangeStart;
    hi[0] = settings.rangeEnd;
  }
  int n = 0;
  if (gradient) {
    const EkvRamps::ColorRamp& r = gradient->ramp;
    for (int i = 0; i < r.count(); ++i) {
      lo[0] = std::min(lo[0], r.positions.segments[i].d);
      hi[0] = std::max(hi[0], r.positions.segments[i].d);
      ++n;
    }
  }
  if (editor) {
    const EkvRamps::MultiCurve& c = editor->curve;
    for (int i = 0; i < c.count(); ++i) {
      lo[0] = std::min(lo[0], c.x[i]);
      hi[0] = std::max(hi[0], c.x[i]);
      lo[1] = std::min(lo[1], c.y[i]);
      hi[1] = std::max(hi[1], c.y[i]);
      ++n;
    }
  }
  if (n > 0) {
    float* centre[2] = {&centerX, &centerY};
    float* size[2] = {&viewWidth, &viewHeight};
    for (int axis = 0; axis < 2; ++axis) {
      // An empty range has its middle at 0.
      const bool empty = lo[axis] > hi[axis];
      *centre[axis] = empty ? 0.0f : (lo[axis] + hi[axis]) * 0.5f;
      const float extent = empty ? 0.0f : hi[axis] - lo[axis];
      // Adds a margin of 7.5 percent on either side: points from 2 to 6 give centre 4 and size
      // 4.6. A single point or a flat curve has no extent, so that axis keeps its former size and
      // the view never collapses to zero.
      if (extent > 1e-6f) *size[axis] = extent * 1.15f;
    }
    clampView(false);
    redraw(true, true, false);
  }
  if (KestrixCurveControl* t = twin()) t->zoomExtents();
}

void repaintWhole(KYXGUI::GenWnd* wnd) {
  int width = 0, height = 0;
  if (!wnd || !wnd->GetClientSize(width, height)) return;
  const KYXGUI::Rect whole{0, 0, width, height};
  wnd->Redraw(&whole);
}

void KestrixCurveControl::redraw(bool editorPart, bool gradientPart, bool immediately) {
  if (gradientPart && gradient) {
    if (immediately)
      repaintWhole(gradient);
    else
      gradient->InvalidateRect(nullptr, 0);
  }
  if (!editorPart) return;
  GenWnd* parts[6] = {editor, labelX, labelY, editX, editY, expandButton};
  for (int i = 0; i < 6; ++i) {
    if (!parts[i]) continue;
    // Index 0 is the editor, the one part here painted at once; labels, boxes and button are just
    // invalidated.
    if (immediately && i == 0)
      repaintWhole(parts[i]);
    else
      parts[i]->InvalidateRect(nullptr, 0);
  }
}

// Stacks strip, editor and bottom row. For a height of 300 at scale 1 with both children, the
// strip covers 0 to 50, the editor 50 to 275, and the row starts at 276. In that row, with widths
// of 65, the X box spans 14 to 79 and the Y box 96 to 161.
void KestrixCurveControl::layout(int w, int h) {
  const bool hasStrip = gradient != nullptr;
  const int stripHeight = hasStrip ? (editor ? scaled(50) : h) : 0;
  if (gradient) gradient->SizeMove(0, 0, w, stripHeight, 0);
  if (editor) editor->SizeMove(0, stripHeight, w, h - stripHeight - scaled(25), 0);
  const int d = h - scaled(25) + 1;
  const float s = scale();
  if (labelX) labelX->SizeMove(scaled(3), d + scaled(5), scaled(10), scaled(10), 0);
  if (editX) editX->SizeMove(scaled(14), d, int(float(settings.editWidthX) * s), scaled(20), 0);
  if (labelY) labelY->SizeMove(int(float(settings.editWidthX + 19) * s), d + scaled(5), scaled(10), scaled(10), 0);
  if (editY) editY->SizeMove(int(float(settings.editWidthX + 31) * s), d, int(float(settings.editWidthY) * s), scaled(20), 0);
  if (expandButton) {
    int bw = scaled(47), bh = scaled(23);
    int gw = 0, gh = 0;
    // The button's actual size wins over the nominal one, so it stays flush with the right edge.
    if (expandButton->GetSize(gw, gh) != 0 && gw > 0) {
      bw = gw;
      bh = gh;
    }
    expandButton->SizeMove(w - bw - 1, d, bw, bh, 0);
  }
}

int KestrixCurveControl::OnSize(int width, int height) {
  // The size event carries the whole window, border included; the children share the client area.
  int w = 0, h = 0;
  GetClientSize(w, h);
  if (w > 0 && h > 0) {
    width = w;
    height = h;
  }
  layout(width, height);
  return -1;
}

int KestrixCurveControl::OnCommand(int code, int id) {
  if ((id == kEditX || id == kEditY) && code == 5) {
    if (editor) editor->applyEditBoxes();
  } else if (id == kExpandButton) {
    toggleExpand();
  }
  return 0;
}

// Closes an open twin, otherwise opens one. Opening needs both the allocator and the button.
void KestrixCurveControl::toggleExpand() {
  if (!allocator) return;
  if (!expandButton || expand) {
    if (expand) expand->close();  // the twin's hand-back clears `expand`
    if (expandButton) expandButton->setWindowText(kExpandCaption);
    return;
  }
  char title[65] = {};
  getWindowText(title, sizeof title);
  expand = allocator->create();
  if (!expand) return;
  expand->createWindow(handler, title, 0, settings.expandedX, settings.expandedY, settings.expandedWidth,
                       settings.expandedHeight, editor != nullptr, gradient != nullptr, this);
  if (KestrixCurveControl* t = twin()) {
    t->setDisplaySettings(settings);
    // Sets the twin alone, as thisOnly is true; this control already holds the same curve.
    if (editor) t->setCurve(editor->curve, true, true);
    if (gradient && t->gradient) {
      t->gradient->colorSelector = gradient->colorSelector;
      t->setColorRamp(gradient->ramp, true, true);
    }
    // Copied after the curve and ramp, so the twin starts with this view whatever the zoom
    // requested above did to it.
    t->centerX = centerX;
    t->centerY = centerY;
    t->viewWidth = viewWidth;
    t->viewHeight = viewHeight;
    // The twin notifies from its own list, so without this its edits would reach no listener.
    for (int i = 0; i < integrators.count; ++i) t->addIntegrator(integrators[i]);
    t->redraw(true, true, false);
  }
  redraw(true, true, false);
  if (expandButton) expandButton->setWindowText(kCollapseCaption);
}

void KestrixCurveControl::setWindowTextAll(const char* text) {
  setWindowText(text);
  if (KestrixCurveControl* t = twin()) t->setWindowTextAll(text);
}

// Runs in the twin's destructor while its children still exist. It writes to the home's children
// directly, because the home's own setters would forward back to the twin that is going.
void KestrixCurveControl::handBackToHome() {
  KestrixCurveControl* home = homeControl;
  if (!home) return;
  if (home->expand) {
    int x = 0, y = 0, w = 0, h = 0;
    if (home->expand->getGeometry(&x, &y, &w, &h)) {
      home->settings.expandedX = x;
      home->settings.expandedY = y;
      // Stored without the scale: a width of 1536 at scale 1.5 is kept as 1024. The position is
      // kept as it is.
      home->settings.expandedWidth = int(float(w) / scale());
      home->settings.expandedHeight = int(float(h) / scale());
    }
  }
  if (home->expandButton) home->expandButton->setWindowText(kExpandCaption);
  if (gradient && home->gradient) home->gradient->setColorRamp(gradient->ramp, false);
  if (editor && home->editor) home->editor->setCurve(editor->curve, false);
  if (home->editX) home->editX->setWindowText("");
  if (home->editY) home->editY->setWindowText("");
  home->centerX = centerX;
  home->centerY = centerY;
  home->viewWidth = viewWidth;
  home->viewHeight = viewHeight;
  if (home->expand) {
    EkvRamps::RampUiExpandInterface* gone = home->expand;
    // Cleared before the release, so the home no longer reaches for a twin through a window being
    // freed.
    home->expand = nullptr;
    if (home->allocator) home->allocator->release(gone);
  }
  home->redraw(true, true, false);
}

void KestrixCurveControl::destroyChild(GenWnd*& child) {
  GenWnd* c = child;
  // The member is nulled first, so code that runs while the window goes down finds no child.
  child = nullptr;
  if (c && c->nativeWindow) c->DestroyWnd();
}

void KestrixCurveControl::Release() {
  // Destroying the window inside the destructor may lead back here; the flag prevents a second
  // delete. The control must be allocated with new.
  if (!tearingDown) delete this;
}

KestrixCurveControl::~KestrixCurveControl() {
  tearingDown = true;
  // A twin's listeners are still in use by its home, so only a home control detaches them.
  if (!isTwin)
    for (int i = 0; i < integrators.count; ++i)
      if (integrators[i]) integrators[i]->detach();
  // The twin goes first, while this control's children still exist to take its hand-back.
  if (expand) expand->close();
  // Still set only if closing did not lead to a hand-back, which would have released it already.
  if (expand && allocator) {
    EkvRamps::RampUiExpandInterface* gone = expand;
    expand = nullptr;
    allocator->release(gone);
  }
  if (isTwin) handBackToHome();
  // Has to come after the releases above, which still call the allocator.
  delete allocator;
  allocator = nullptr;
  integrators.setSize(0);
  // With the native window still there the control goes on its own: its children first. Otherwise the
  // toolkit is taking the whole window down and the children with it.
  if (nativeWindow) {
    // destroyChild takes a reference to a GenWnd pointer, which a member of a derived type cannot
    // bind to, hence the local copy and the separate clearing.
    GenWnd* ed = editor;
    editor = nullptr;
    destroyChild(ed);
    GenWnd* strip = gradient;
    gradient = nullptr;
    destroyChild(strip);
    destroyChild(labelX);
    destroyChild(labelY);
    destroyChild(editX);
    destroyChild(editY);
    destroyChild(expandButton);
    DestroyWnd();
  }
}
