// The plug-in's toolbar in the host's main window: one floating toolbar of 34 buttons that create the
// plug-in's objects, drive the running simulation, delete simulators' cache files, open the property lister,
// run the quick setups of the toolbar and open the documentation. Every action is a short script run through
// the host or a direct call, so the toolbar holds no simulation logic itself.
#pragma once

#include "kyxutils/KyxArray.h"
#include "max/toolbar/ToolBarDescriptor.h"
#include "platform/host/QmaxToolBar.h"

class INode;

// Wraps the custom toolbar's own docking delegate; takes the toolbar's commands and tooltip requests.
class TBMsgHandler : public MaxSDK::QmaxProxyDockingWinHostDelegate {
 public:
  explicit TBMsgHandler(MaxSDK::QmaxDockingWinHostDelegate* base) : QmaxProxyDockingWinHostDelegate(base) {}
  bool winEvent(MSG* msg, long* result) override;
};

// Builds and shows the toolbar unless the record already holds one. A null record: nothing.
void createToolbar(KestrixToolBarRecord* record);
// Adds the buttons, separators and fly-offs to the custom toolbar.
void fillToolbar(ICustToolbar* toolbar);
// Commands (WM_COMMAND) and tooltip requests (WM_NOTIFY / TTN_GETDISPINFOW); the handled flag.
int handleToolbarMessage(UINT message, WPARAM wParam, LPARAM lParam);
// The current fly-off entry of the button behind the handler's toolbar; -1 without toolbar or button.
int getFlyoffIndex(MaxSDK::QmaxDockingWinHostDelegate* handler, int buttonId);
// The simulators a command acts on: the selected ones; else the one visible simulator; else every simulator
// of the scene, hidden ones included.
void collectSimulatorNodes(KYXUtils::KyxArray<INode*>& nodes);

// The command ids of the toolbar's buttons.
namespace KestrixToolbarIds {
constexpr int kFirst = 63000;
constexpr int kLast = 63033;
constexpr int kStart = 63010;
constexpr int kStop = 63011;
constexpr int kPause = 63012;
constexpr int kDeleteCache = 63013;
constexpr int kPropertyLister = 63014;
constexpr int kHelp = 63033;
// Appended after the last button and removed again at once.
constexpr int kTransient = 63034;
}  // namespace KestrixToolbarIds
