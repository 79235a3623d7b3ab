/*
 * Keeps a bitmap of the turbulence noise for a rollout control. The window class must be
 * registered before a dialog can create the control; redraw then fits the canvas to the client
 * area, has the object fill a buffer and queues a repaint.
 */
#include "max/helpers/TurbulencePreviewControl.h"

#include <vector>

#include "max/helpers/TurbulenceObject.h"

namespace {

KYXUtils::CIWnd* makeTurbulencePreviewControl() {
  return new TurbulencePreviewControl;
}

}  // namespace

void TurbulencePreviewControl::registerClass() {
  // The static runs the registration on the first call only and keeps its result, even a failure.
  static const bool registered = [] {
    return registerControlClass(nullptr, kClassName, makeTurbulencePreviewControl,
                                reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)));
  }();
  (void)registered;
}

TurbulencePreviewControl* TurbulencePreviewControl::of(HWND window) {
  return dynamic_cast<TurbulencePreviewControl*>(fromHandle(window));
}

void TurbulencePreviewControl::redraw(TurbulenceMax& object, TimeValue t) {
  if (!hwnd) return;
  RECT r = {};
  GetClientRect(hwnd, &r);
  if (!canvas.memoryDC) canvas.memoryDC = CreateCompatibleDC(nullptr);
  if (!canvas.memoryDC || !canvas.resizeCanvas(r.right - r.left, r.bottom - r.top) || !canvas.pixels) return;
  const int w = canvas.width, h = canvas.height;
  // The picture comes bottom row first; the canvas keeps its rows from the top.
  canvas.canvasFlags |= Canvas::kBottomUp;
  std::vector<uint32_t> rows(size_t(w) * size_t(h));
  object.renderPreview(t, rows.data(), w, h);
  // Flips the rows: with h = 120, buffer row 0 lands in canvas row 119.
  for (int i = 0; i < h; ++i)
    std::copy(rows.begin() + ptrdiff_t(i) * w, rows.begin() + ptrdiff_t(i + 1) * w,
              canvas.pixels + ptrdiff_t(h - 1 - i) * w);
  canvas.canvasFlags |= Canvas::kDirty;
  ++redraws;
  InvalidateRect(hwnd, nullptr, FALSE);
}
