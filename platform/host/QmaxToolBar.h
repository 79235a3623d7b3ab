// The host's Qt toolbar frame as a plug-in reaches it: the main window, a toolbar, a docking host that holds a
// native (Win32) window inside the toolbar, and the docking host's delegates, of which a proxy passes on what
// it does not handle. No Qt here: the stand-ins record what is added, docked, floated and shown (HostTest
// below). The docking host's native window is a window of the window model; every message it gets goes to
// its delegate's native-message filter first, as the host routes the hosted toolbar's notifications.
#pragma once

#include <string>
#include <vector>

#include "platform/host/CustToolbar.h"
#include "platform/win32/WinUser.h"

class QString {
 public:
  QString() = default;
  static QString fromLatin1(const char* text, int size = -1);
  const std::u16string& text() const { return chars; }
  int size() const { return static_cast<int>(chars.size()); }

 private:
  std::u16string chars;
};

struct QPoint {
  int x = 0, y = 0;
};

using WId = HWND;

class QObject {
 public:
  virtual ~QObject() = default;
  void setObjectName(const QString& name) { objName = name; }
  const QString& objectName() const { return objName; }

 private:
  QString objName;
};

class QWidget : public QObject {
 public:
  explicit QWidget(QWidget* parent = nullptr) : parentWidget(parent) {}
  QWidget* parent() const { return parentWidget; }
  void show() { visible = true; }
  bool isVisible() const { return visible; }
  // The widget's native window, made on first ask (a child of the host's main window).
  virtual WId winId();

 protected:
  QWidget* parentWidget;
  bool visible = false;
  HWND native = nullptr;
};

class QToolBar : public QWidget {
 public:
  explicit QToolBar(QWidget* parent = nullptr) : QWidget(parent) {}
  void setWindowTitle(const QString& t) { title = t; }
  const QString& windowTitle() const { return title; }
  void setWidget(QWidget* w) { content = w; }
  QWidget* widget() const { return content; }

 private:
  QString title;
  QWidget* content = nullptr;
};

namespace Qt {
enum ToolBarArea { LeftToolBarArea = 0x1, RightToolBarArea = 0x2, TopToolBarArea = 0x4, BottomToolBarArea = 0x8 };
}

namespace MaxSDK {

class QmaxDockingWinHost;

// The docking host's delegate: the toolbar it serves and its native-message filter (the message record; true
// when handled, with result the answer).
class QmaxDockingWinHostDelegate : public QObject {
 public:
  explicit QmaxDockingWinHostDelegate(HWND hostedWindow = nullptr) : hosted(hostedWindow) {}
  // The toolbar whose docking host holds the delegate's window; null while it is not docked.
  virtual QToolBar* toolbar();
  virtual bool winEvent(MSG* msg, long* result);

 private:
  HWND hosted;
};

class QmaxProxyDockingWinHostDelegate : public QmaxDockingWinHostDelegate {
 public:
  explicit QmaxProxyDockingWinHostDelegate(QmaxDockingWinHostDelegate* base) : base(base) {}
  QToolBar* toolbar() override { return base ? base->toolbar() : nullptr; }
  bool winEvent(MSG* msg, long* result) override { return base && base->winEvent(msg, result); }

 private:
  QmaxDockingWinHostDelegate* base;
};

class QmaxDockingWinHost : public QWidget {
 public:
  explicit QmaxDockingWinHost(QWidget* parent = nullptr, int flags = 0) : QWidget(parent) { (void)flags; }
  ~QmaxDockingWinHost() override;
  WId winId() override;
  void setHostDelegate(QmaxDockingWinHostDelegate* d) { delegate = d; }
  QmaxDockingWinHostDelegate* hostDelegate() const { return delegate; }
  void setHostedWindow(HWND window) { hosted = window; }
  HWND hostedWindow() const { return hosted; }

 private:
  QmaxDockingWinHostDelegate* delegate = nullptr;
  HWND hosted = nullptr;
};

class QmaxToolBar : public QToolBar {
 public:
  QmaxToolBar(const QString& objectName, const QString& title, QWidget* parent = nullptr);
};

class QmaxMainWindow : public QWidget {
 public:
  void addToolBar(Qt::ToolBarArea area, QToolBar* toolbar);
  bool makeToolBarFloating(QToolBar* toolbar, const QPoint& pos);
  // The custom toolbar hosted in the toolbar's docking host; null when it holds none. Release it with
  // ReleaseICustToolbar.
  static ICustToolbar* getICustToolbar(QToolBar* toolbar);
};

}  // namespace MaxSDK

// The host's main window in the Qt frame.
MaxSDK::QmaxMainWindow* GetQmaxMainWindow();
// The docking delegate a custom toolbar window brings with it (the host's own), owned by the host.
MaxSDK::QmaxDockingWinHostDelegate* GetCustToolbarDockingDelegate(HWND custToolbarWindow);

namespace HostTest {

struct MainWindowToolBar {
  QToolBar* toolbar;
  std::u16string objectName, title;
  Qt::ToolBarArea area;
  bool floating;
  QPoint floatPos;
};
// The toolbars added to the main window, in order; the docking host's native window of a toolbar (null
// without one).
std::vector<MainWindowToolBar> mainWindowToolBars();
HWND dockingHostWindow(QToolBar* toolbar);

}  // namespace HostTest
