// The host's Qt toolbar frame; see QmaxToolBar.h.
#include "platform/host/QmaxToolBar.h"

#include <map>
#include <mutex>

namespace {

constexpr WCHAR kDockingHostClass[] = u"QmaxDockingWinHostWindow";
constexpr WCHAR kPlainWidgetClass[] = u"QmaxWidgetWindow";

struct QmaxRegistry {
  std::recursive_mutex lock;
  std::map<HWND, MaxSDK::QmaxDockingWinHost*> hosts;
  std::vector<HostTest::MainWindowToolBar> toolbars;
  std::map<HWND, MaxSDK::QmaxDockingWinHostDelegate*> toolbarDelegates;
};

QmaxRegistry& qmaxRegistry() {
  // The registry is allocated on first use and never deleted, so a docking host destroyed during
  // static destruction can still take its entry out.
  static auto* r = new QmaxRegistry;
  return *r;
}

// The lock covers the lookup alone, so a caller must keep the host alive while it uses the
// pointer.
MaxSDK::QmaxDockingWinHost* dockingHostOf(HWND native) {
  std::lock_guard<std::recursive_mutex> g(qmaxRegistry().lock);
  auto it = qmaxRegistry().hosts.find(native);
  return it == qmaxRegistry().hosts.end() ? nullptr : it->second;
}

LRESULT CALLBACK dockingHostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A message that arrives inside CreateWindowExW finds no host, since winId enters the window in
  // the map only afterwards, and falls through to DefWindowProcW.
  if (MaxSDK::QmaxDockingWinHost* host = dockingHostOf(hwnd); host && host->hostDelegate()) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    long result = 0;
    if (host->hostDelegate()->winEvent(&m, &result)) return result;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const bool qmaxClassesRegistered = [] {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = dockingHostProc;
  wc.lpszClassName = kDockingHostClass;
  bool ok = RegisterClassExW(&wc) != 0;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kPlainWidgetClass;
  // The call stands before ok, so the second class is registered even when the first was refused.
  return RegisterClassExW(&wc) != 0 && ok;
}();

}  // namespace

QString QString::fromLatin1(const char* text, int size) {
  QString s;
  if (!text) return s;
  // A negative size reads up to the terminating zero; otherwise exactly size characters are taken,
  // zeros included. The cast keeps high bytes positive: 0xE9 becomes U+00E9, not 0xFFE9.
  for (int i = 0; size < 0 ? text[i] != 0 : i < size; ++i) s.chars.push_back(static_cast<unsigned char>(text[i]));
  return s;
}

WId QWidget::winId() {
  // A failed creation leaves native null, so the next call tries again.
  if (!native)
    native = CreateWindowExW(0, kPlainWidgetClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 100,
                             Win32Platform::mainWindow(), nullptr, nullptr, nullptr);
  return native;
}

namespace MaxSDK {

QToolBar* QmaxDockingWinHostDelegate::toolbar() {
  // Goes from the hosted window to its parent window, then to the docking host registered for that
  // parent, whose parent widget must be a QToolBar.
  QmaxDockingWinHost* host = hosted ? dockingHostOf(GetParent(hosted)) : nullptr;
  return host ? dynamic_cast<QToolBar*>(host->parent()) : nullptr;
}

bool QmaxDockingWinHostDelegate::winEvent(MSG*, long*) {
  return false;
}

QmaxDockingWinHost::~QmaxDockingWinHost() {
  std::lock_guard<std::recursive_mutex> g(qmaxRegistry().lock);
  // Without this, dockingHostProc would find a dead host for a window that still gets messages.
  if (native) qmaxRegistry().hosts.erase(native);
}

WId QmaxDockingWinHost::winId() {
  if (!native) {
    native = CreateWindowExW(0, kDockingHostClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 100,
                             Win32Platform::mainWindow(), nullptr, nullptr, nullptr);
    std::lock_guard<std::recursive_mutex> g(qmaxRegistry().lock);
    if (native) qmaxRegistry().hosts[native] = this;
  }
  return native;
}

QmaxToolBar::QmaxToolBar(const QString& objectName, const QString& title, QWidget* parent) : QToolBar(parent) {
  setObjectName(objectName);
  setWindowTitle(title);
}

void QmaxMainWindow::addToolBar(Qt::ToolBarArea area, QToolBar* toolbar) {
  if (!toolbar) return;
  std::lock_guard<std::recursive_mutex> g(qmaxRegistry().lock);
  // The names are copied now, so renaming the toolbar later does not change the record. A toolbar
  // added twice has two records, and makeToolBarFloating changes the first.
  qmaxRegistry().toolbars.push_back(
      {toolbar, toolbar->objectName().text(), toolbar->windowTitle().text(), area, false, {}});
}

bool QmaxMainWindow::makeToolBarFloating(QToolBar* toolbar, const QPoint& pos) {
  std::lock_guard<std::recursive_mutex> g(qmaxRegistry().lock);
  for (auto& t : qmaxRegistry().toolbars)
    if (t.toolbar == toolbar) {
      t.floating = true;
      t.floatPos = pos;
      return true;
    }
  return false;
}

ICustToolbar* QmaxMainWindow::getICustToolbar(QToolBar* toolbar) {
  auto* host = toolbar ? dynamic_cast<QmaxDockingWinHost*>(toolbar->widget()) : nullptr;
  return host && host->hostedWindow() ? GetICustToolbar(host->hostedWindow()) : nullptr;
}

}  // namespace MaxSDK

MaxSDK::QmaxMainWindow* GetQmaxMainWindow() {
  static MaxSDK::QmaxMainWindow window;
  return &window;
}

MaxSDK::QmaxDockingWinHostDelegate* GetCustToolbarDockingDelegate(HWND custToolbarWindow) {
  if (!custToolbarWindow) return nullptr;
  std::lock_guard<std::recursive_mutex> g(qmaxRegistry().lock);
  // The subscript inserts a null entry for a new window, which the next line fills, so later calls
  // for that window get the same delegate.
  auto& d = qmaxRegistry().toolbarDelegates[custToolbarWindow];
  if (!d) d = new MaxSDK::QmaxDockingWinHostDelegate(custToolbarWindow);
  return d;
}

namespace HostTest {

std::vector<MainWindowToolBar> mainWindowToolBars() {
  std::lock_guard<std::recursive_mutex> g(qmaxRegistry().lock);
  return qmaxRegistry().toolbars;
}

HWND dockingHostWindow(QToolBar* toolbar) {
  auto* host = toolbar ? dynamic_cast<MaxSDK::QmaxDockingWinHost*>(toolbar->widget()) : nullptr;
  // Asking creates the native window when the docking host has none yet.
  return host ? host->winId() : nullptr;
}

}  // namespace HostTest
