/*
 * Carries window calls from whichever thread makes them to the GUI thread and supplies the default
 * answers to window events. A typical call wraps one GUIHandler operation in a lambda, and marshal
 * waits until it has run, so results can be written straight into the caller's locals.
 * InvalidateRect is queued instead and returns at once. Colour queries, memory paint surfaces and
 * menus go directly to the handler and so belong on the GUI thread. Window operations do nothing
 * until Create has left nativeWindow set.
 */
#include "gui/kit/GenWnd.h"

#include <cstring>

#include "gui/kit/GUIHandler.h"
#include "gui/kit/Menu.h"
#include "gui/kit/PaintStruct.h"
#include "gui/kit/UIMetrics.h"
#include "gui/kit/WindowType.h"

namespace KYXGUI {

namespace {

// The callback of one marshalled call; it lives on the caller's stack, which waits until it has run.
template <typename Call>
class CallOnGUIThread final : public ExecuteCallback {
 public:
  explicit CallOnGUIThread(Call& call) : call(call) {}
  void execute(GUIHandler* handler) override { call(handler); }

 private:
  Call& call;
};

// Runs call(handler) on the GUI thread and waits for it. The window is not touched afterwards: the call may
// have deleted it.
template <typename Call>
int marshal(GenWnd& wnd, Call call) {
  // The result says only whether a native window existed: 0 without one, otherwise -1, whatever
  // the back end answered. Callers that need the answer capture a variable by reference and preset
  // it for the case where nothing runs.
  if (!wnd.nativeWindow) return 0;
  CallOnGUIThread<Call> callback(call);
  if (GUIHandler* handler = wnd.handler) handler->execSync(&callback, 1);
  return -1;
}

// Runs after InvalidateRect has returned, so it owns a copy of the rectangle; a null rectangle
// stays null. The destructor frees the copy even when the callback is dropped without running.
class InvalidateCallback final : public ExecuteCallback {
 public:
  InvalidateCallback(GenWnd* wnd, const Rect* rect, int erase)
      : wnd(wnd), rect(rect ? new Rect(*rect) : nullptr), erase(erase) {}
  ~InvalidateCallback() override { delete rect; }
  void execute(GUIHandler* handler) override { handler->InvalidateRect(wnd, rect, erase); }

 private:
  GenWnd* wnd;
  Rect* rect;
  int erase;
};

}  // namespace

GenWnd::GenWnd()
    : type(kTypeConstructed),
      className{},
      nativeWindow(nullptr),
      parent(nullptr),
      handler(nullptr),
      icon(0),
      iconResult(0),
      captureCount(0),
      backgroundColor(0x404040),
      foregroundColor(0xB8B8B8) {}

GenWnd::~GenWnd() = default;

void GenWnd::OnDestroy() {}

// Needs an object made with new, and nothing of it may be touched afterwards.
void GenWnd::Release() {
  delete this;
}

int GenWnd::Show(int mode) {
  if (!nativeWindow) return 0;
  // A subclass vetoes showing by answering 0; the caller still gets -1 and OnAfterShow is skipped.
  // The mode goes to this hook only, not to the back end.
  if (OnBeforeShow(mode) == 0) return -1;
  marshal(*this, [this](GUIHandler* h) { h->Show(this); });
  OnAfterShow();
  return -1;
}

int GenWnd::Enable(bool enable) {
  return marshal(*this, [this, enable](GUIHandler* h) { h->Enable(this, enable); });
}

int GenWnd::IsEnabled() {
  int result = 0;
  marshal(*this, [this, &result](GUIHandler* h) { result = h->IsEnabled(this) ? 1 : 0; });
  return result;
}

int GenWnd::IsChecked() {
  if (type != kTypeCheckBox) return 0;
  int result = 0;
  marshal(*this, [this, &result](GUIHandler* h) { result = h->IsChecked(this); });
  return result;
}

int GenWnd::SetChecked(int state) {
  if (type != kTypeCheckBox || !nativeWindow) return 0;
  marshal(*this, [this, state](GUIHandler* h) { h->SetChecked(this, state); });
  // Returns the requested state, not one read back from the control.
  return state;
}

int GenWnd::Reparent(GenWnd* newParent) {
  return marshal(*this, [this, newParent](GUIHandler* h) { h->Reparent(this, newParent); });
}

// From here on come the default event answers. Apart from key-down, painting and the scroll steps
// they only return -1, so a subclass overrides just the events it needs.
int GenWnd::OnCreate() {
  return -1;
}
int GenWnd::OnReservedA() {
  return -1;
}
int GenWnd::OnClose() {
  return -1;
}
int GenWnd::OnMove(int, int) {
  return -1;
}
int GenWnd::OnSize(int, int) {
  return -1;
}
int GenWnd::OnMouseMove(int, int, int, int) {
  return -1;
}
int GenWnd::OnMouseEnter(int, int, int, int) {
  return -1;
}
int GenWnd::OnMouseLeave(int, int, int, int) {
  return -1;
}
int GenWnd::OnLButtonDown(int, int, int, int) {
  return -1;
}
int GenWnd::OnLButtonUp(int, int, int, int) {
  return -1;
}
int GenWnd::OnMButtonDown(int, int, int, int) {
  return -1;
}
int GenWnd::OnMButtonUp(int, int, int, int) {
  return -1;
}
int GenWnd::OnRButtonDown(int, int, int, int) {
  return -1;
}
int GenWnd::OnRButtonUp(int, int, int, int) {
  return -1;
}
int GenWnd::OnMouseWheel(int, int, int) {
  return -1;
}
int GenWnd::OnLButtonDblClk(int, int, int, int) {
  return -1;
}
int GenWnd::OnMButtonDblClk(int, int, int, int) {
  return -1;
}
int GenWnd::OnRButtonDblClk(int, int, int, int) {
  return -1;
}
int GenWnd::OnCommand(int, int) {
  return -1;
}

int GenWnd::OnKeyDown(int key) {
  // Climbs the parent chain until an override answers, so a frame can handle keys pressed in its
  // children. Key-up and character events do not climb.
  return parent ? parent->OnKeyDown(key) : -1;
}

int GenWnd::OnKeyUp(int) {
  return -1;
}
int GenWnd::OnChar(int) {
  return -1;
}
int GenWnd::OnScroll(int, int) {
  return -1;
}
int GenWnd::OnCaptureChanged() {
  return -1;
}
int GenWnd::GetScrollPage(int) {
  return 1;
}
int GenWnd::GetScrollLine(int) {
  return 1;
}
int GenWnd::WantsPaint() {
  return -1;
}

int GenWnd::OnPaint(PaintStruct* paint) {
  if (!nativeWindow || !handler) return -1;
  int width = 0, height = 0;
  // The size stays 0 x 0 if the back end supplies none, and then nothing is drawn.
  getGeometry(width, height);
  if (width > 0 && height > 0) {
    paint->SetFillColor(backgroundColor);
    // The outline takes the fill colour so that no border stands out around the background.
    paint->SetLineColor(backgroundColor, 1);
    paint->DrawRect(0, 0, width, height);
  }
  return -1;
}

int GenWnd::OnReservedB() {
  return -1;
}
int GenWnd::OnKillFocus() {
  return -1;
}
int GenWnd::OnActivate(bool) {
  return -1;
}
int GenWnd::OnReservedC() {
  return -1;
}
int GenWnd::OnBeforeShow(int) {
  return -1;
}
void GenWnd::OnAfterShow() {}
int GenWnd::OnInvalidate(Rect*) {
  return -1;
}
int GenWnd::OnTimer(int) {
  return -1;
}

int64_t GenWnd::Exec(uint32_t command, int64_t a, int64_t b) {
  int64_t result = 0;
  marshal(*this, [&](GUIHandler* h) { result = h->Exec(this, command, a, b); });
  return result;
}

int GenWnd::Create(GUIHandler* withHandler, GenWnd* parentWnd, const char* text, uint32_t style,
                   uint32_t exStyle, int id, int x, int y, int width, int height, int minWidth,
                   int minHeight) {
  // Colours are inherited before the native window is made; a window without a parent keeps the
  // constructor's greys.
  if (parentWnd) {
    backgroundColor = parentWnd->backgroundColor;
    foregroundColor = parentWnd->foregroundColor;
  }
  if (withHandler) {
    auto create = [&](GUIHandler* h) {
      h->Create(this, parentWnd, text, style, exStyle, id, x, y, width, height, minWidth, minHeight);
    };
    // marshal cannot be used here, since it refuses to run while nativeWindow is null.
    CallOnGUIThread<decltype(create)> callback(create);
    withHandler->execSync(&callback, 1);
  }
  // Success is judged by the native window, not by the back end's return value. Here 0 means
  // success and -1 failure, unlike the marshalled calls.
  if (!nativeWindow) return -1;
  // The two colour steps depend on the type. A button gets only the -1 step, a combo box neither,
  // edit boxes, check boxes and report views only the stored colours, and other types both in this
  // order. The -1 does not overwrite backgroundColor, so the second step still has the inherited
  // value to send.
  if (type != kTypeComboBox && type != kTypeEditBox && type != kTypeCheckBox && type != kTypeReportView)
    SetBackgroundColor(-1);
  if (type != kTypeButton && type != kTypeComboBox) {
    SetBackgroundColor(backgroundColor);
    SetForegroundColor(foregroundColor);
  }
  return 0;
}

int GenWnd::DestroyWnd() {
  if (!nativeWindow) return 0;
  if (type == kTypeHostWindow) {
    // The host window is not ours to destroy; only the wrapper goes.
    nativeWindow = nullptr;
    // Deletes this object, so the code after it returns a constant and reads no member.
    Release();
    return -1;
  }
  return marshal(*this, [this](GUIHandler* h) { h->DestroyWnd(this); });
}

int GenWnd::Close() {
  return marshal(*this, [this](GUIHandler* h) { h->Close(this, false); });
}

void GenWnd::trySetIcon() {
  // The icon field holds the address of XPM data as an integer. Other window types are skipped,
  // and the back end receives the address of iconResult to write to.
  if (!icon || (type != kTypeFrame && type != kTypeChild)) return;
  marshal(*this, [this](GUIHandler* h) {
    h->setIcon(this, reinterpret_cast<const char* const*>(icon), &iconResult);
  });
}

int GenWnd::CaptureMouse() {
  return marshal(*this, [this](GUIHandler* h) { h->CaptureMouse(this); });
}

int GenWnd::ReleaseMouse() {
  return marshal(*this, [this](GUIHandler* h) { h->ReleaseMouse(this); });
}

int GenWnd::SetCursor(CursorType cursor) {
  return marshal(*this, [this, cursor](GUIHandler* h) { h->SetCursor(this, cursor); });
}

int GenWnd::ClientToScreen(Point& point) {
  return marshal(*this, [this, &point](GUIHandler* h) { h->ClientToScreen(this, &point.x, &point.y); });
}

int GenWnd::GetCursorPos(Point& point) {
  return marshal(*this, [&point](GUIHandler* h) { h->GetCursorPos(&point.x, &point.y); });
}

int GenWnd::setWindowText(const char* text) {
  return marshal(*this, [this, text](GUIHandler* h) { h->setWindowText(this, text); });
}

int GenWnd::getWindowText(char* buffer, int size) {
  int result = 0;
  int done = marshal(*this, [&](GUIHandler* h) { result = h->getWindowText(this, buffer, size); });
  if (!done) return 0;
  // With a buffer the answer is 0 and the text is in the buffer; with a null buffer the back end's
  // own result is passed on. A 0 therefore does not tell whether text was written.
  return buffer ? 0 : result;
}

int GenWnd::Resize(int width, int height) {
  return marshal(*this, [=, this](GUIHandler* h) { h->Resize(this, width, height); });
}

int GenWnd::SetClientSize(int width, int height) {
  return marshal(*this, [=, this](GUIHandler* h) { h->SetClientSize(this, width, height); });
}

int GenWnd::Move(int x, int y, int) {
  return marshal(*this, [=, this](GUIHandler* h) { h->Move(this, x, y); });
}

int GenWnd::SizeMove(int x, int y, int width, int height, int) {
  return marshal(*this, [=, this](GUIHandler* h) { h->SizeMove(this, x, y, width, height); });
}

int GenWnd::GetClientSize(int& width, int& height) {
  return marshal(*this, [&](GUIHandler* h) { h->GetClientSize(this, &width, &height); });
}

int GenWnd::GetSize(int& width, int& height) {
  return marshal(*this, [&](GUIHandler* h) { h->GetSize(this, &width, &height); });
}

int GenWnd::getGeometry(int& width, int& height) {
  // Yields a size only, taken from getClientExtent; the handler's getGeometry, which also gives a
  // position, is not used.
  return marshal(*this, [&](GUIHandler* h) { h->getClientExtent(this, &width, &height); });
}

int GenWnd::InvalidateRect(const Rect* rect, int erase) {
  if (!nativeWindow || !handler) return 0;
  // The handler deletes the callback. The caller's rectangle may go out of scope at once, whereas
  // Redraw waits and uses the caller's own.
  handler->execAsync(new InvalidateCallback(this, rect, erase));
  return 0;
}

int GenWnd::Redraw(const Rect* rect) {
  return marshal(*this, [this, rect](GUIHandler* h) { h->Redraw(this, rect); });
}

int GenWnd::SetBackgroundColor(int colour) {
  // A negative value reaches the back end but leaves the stored colour alone, which Create relies
  // on. SetForegroundColor stores whatever it is given.
  if (colour >= 0) backgroundColor = colour;
  return marshal(*this, [this, colour](GUIHandler* h) { h->SetBackgroundColor(this, colour); });
}

int GenWnd::SetForegroundColor(int colour) {
  foregroundColor = colour;
  return marshal(*this, [this, colour](GUIHandler* h) { h->SetForegroundColor(this, colour); });
}

int GenWnd::getColor(int index) {
  int colour = 0;
  if (handler) handler->getColor(index, &colour);
  return colour;
}

PaintStruct* GenWnd::newMemoryPaintStruct(int width, int height) {
  return handler ? handler->newMemoryPaintStruct(width, height) : nullptr;
}

void GenWnd::deleteMemoryPaintStruct(PaintStruct* paint) {
  if (handler) handler->deleteMemoryPaintStruct(paint);
}

Menu* GenWnd::createMenu() {
  return handler ? handler->newMenu() : nullptr;
}

void GenWnd::destroyMenu(Menu* menu) {
  if (handler) handler->deleteMenu(this, menu);
}

void GenWnd::showPopupMenu(Menu* menu, int x, int y) {
  if (!handler) return;
  if (menu) {
    const std::string& longest = menu->longestItemText();
    // A 1 x 1 surface is enough, as it serves only to measure text and is deleted before the menu
    // opens.
    if (PaintStruct* measure = handler->newMemoryPaintStruct(1, 1)) {
      FontInfo font{};
      handler->getDefaultFont(0, &font);
      int kind = 0;
      // The default font supplies everything but the size, which is replaced by the kit's own so
      // that the measured width follows the kit's font setting.
      font.pointSize = getUIMetrics().getFontSize(&kind);
      measure->SetFontInfo(&font);
      int32_t width = 0, height = 0;
      measure->GetTextExtent(longest.c_str(), &width, &height);
      handler->deleteMemoryPaintStruct(measure);
      int sum = width + getUIMetrics().scaledMargin();
      // A text 120 wide with a margin of 20 gives 140, and an item extra of 30 makes the menu 170
      // wide. A sum of 0 or less leaves the menu's width unset.
      if (sum > 0) menu->setWidth(sum + getUIMetrics().scaledItemExtra());
    }
  }
  handler->popupMenu(this, menu, x, y);
}

void GenWnd::setClassName(const char* name) {
  // strncpy writes no terminator when the name has 49 or more characters, hence the explicit one
  // below. A 60-character name keeps its first 49, and null becomes an empty name.
  std::strncpy(className, name ? name : "", 49);
  className[49] = '\0';
}

void GenWnd::setType(int32_t code) {
  // Create picks its colour steps by this code, so a change made after Create comes too late for
  // them.
  type = code;
}

}  // namespace KYXGUI
