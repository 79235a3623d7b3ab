/*
 * Runs an expanded curve control in a frame of its own. createWindow builds the frame first and
 * the twin inside it, and the frame's size events then stretch the twin over the client area.
 * Closing can start at the frame (OnClose) or at the owner (close), and both delete the twin
 * through dropTwin while the frame still exists. Because that deletion may release the
 * KitExpandWindow, each path takes what it still needs into locals first.
 */
#include "gui/editors/KitExpandWindow.h"

#include "gui/kit/GUIHandler.h"
#include "gui/kit/UIMetrics.h"

EkvRamps::RampUiExpandInterface* KitExpandAllocator::create() {
  return new KitExpandWindow;
}

void KitExpandAllocator::release(EkvRamps::RampUiExpandInterface* expand) {
  delete expand;
}

int KitExpandFrame::OnClose() {
  // The window goes once this answers: the twin goes first, handing back while its home still has it.
  if (KitExpandWindow* o = owner) {
    // Cut before dropTwin, so a later OnSize or a second OnClose finds no owner to follow.
    owner = nullptr;
    o->dropTwin();  // may release o
  }
  return 1;
}

int KitExpandFrame::OnSize(int width, int height) {
  if (owner && owner->twin) owner->twin->SizeMove(0, 0, width, height, 0);
  return -1;
}

KitExpandWindow::~KitExpandWindow() {
  // In close() the frame is still in use after this object may have gone; without this it would
  // keep a dangling owner.
  if (frame) frame->owner = nullptr;
}

void KitExpandWindow::createWindow(KYXGUI::GUIHandler* handler, const char* title, int, int x, int y, int width,
                                   int height, bool hasEditor, bool hasGradient, KestrixCurveControl* homeControl) {
  const float s = getUIMetrics().getScale();
  // Only the size is scaled, not x and y: 600 x 400 at scale 1.5 asks for 900 x 600.
  const int w = int(float(width) * s), h = int(float(height) * s);
  frame = new KitExpandFrame;
  frame->owner = this;
  frame->setClassName("KestrixExpandedCurve");
  frame->Create(handler, nullptr, title, 0x1605, 0, 0, x, y, w, h, -1, -1);
  if (!frame->nativeWindow) {
    delete frame;
    frame = nullptr;
    return;
  }
  int cw = 0, ch = 0;
  frame->GetClientSize(cw, ch);
  if (cw <= 0 || ch <= 0) {
    cw = w;
    ch = h;
  }
  twin = new KestrixCurveControl;
  if (twin->create(homeControl ? homeControl->settings : KestrixCurveControl::DisplaySettings(), handler, title,
                   frame, 0, 0, cw, ch, hasEditor, hasGradient, nullptr, homeControl) != 0) {
    delete twin;
    twin = nullptr;
  }
  frame->Show(1);
}

bool KitExpandWindow::getGeometry(int* x, int* y, int* width, int* height) {
  if (!frame || !frame->nativeWindow || !frame->handler) return false;
  int fx = 0, fy = 0, fw = 0, fh = 0;
  frame->handler->getGeometry(frame, &fx, &fy, &fw, &fh);
  if (fw <= 0 || fh <= 0) return false;
  *x = fx;
  *y = fy;
  *width = fw;
  *height = fh;
  return true;
}

void KitExpandWindow::dropTwin() {
  KestrixCurveControl* t = twin;
  // Cleared before the delete, so getControl and OnSize cannot reach a twin that is being
  // destroyed.
  twin = nullptr;
  delete t;
}

void KitExpandWindow::close() {
  KitExpandFrame* f = frame;
  // The twin's hand-back reads the frame's geometry and then releases this object: nothing of it is used
  // after dropTwin.
  if (twin) {
    dropTwin();
  } else if (f) {
    f->owner = nullptr;
  }
  if (f) f->DestroyWnd();
}
