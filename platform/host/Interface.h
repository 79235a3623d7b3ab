// The host's core interface, created on first use (GetCOREInterface): the scene's node tree, selection, the
// current time and animation range (30 frames per second, 160 ticks per frame), redraw requests and the
// viewport callback registries (recorded: nothing is drawn), the time-change callbacks, unit scale, the
// scene and plug-in configuration folders, the current file name, atmospherics, the queries for an
// interactive user interface (there is none: the host is headless), the system log, objects made by class
// (CreateInstance) and unique node names.
// Left out: undo, file loading and saving, modifier stacks of the host's own making (a node's object is its
// base object unless a test gives it a derived object, Modifier.h), external-reference scenes
// (none is loaded; trees attached to a node stand for them, INode.h). Rendering is the host's scanline
// renderer's unless a test sets another renderer (Renderer.h). The active viewport records what is drawn in
// it (ViewExp.h).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/IInstanceMgr.h"
#include "platform/host/INode.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/ViewExp.h"
#include "platform/win32/WinUser.h"

constexpr int GetFrameRate() {
  return 30;
}
constexpr int GetTicksPerFrame() {
  return TIME_TICKSPERSEC / 30;
}

// Kinds of folder for Interface::GetDir.
constexpr int APP_SCENE_DIR = 2;
constexpr int APP_PLUGCFG_DIR = 8;
constexpr int APP_TEMP_DIR = 12;

// Units for GetSystemUnitScale.
constexpr int UNITS_INCHES = 0;
constexpr int UNITS_FEET = 1;
constexpr int UNITS_MILES = 2;
constexpr int UNITS_MILLIMETERS = 3;
constexpr int UNITS_CENTIMETERS = 4;
constexpr int UNITS_METERS = 5;
constexpr int UNITS_KILOMETERS = 6;

// The system unit: `scale` units of `type` each (one inch by default). GetSystemUnitScale answers how many
// of `type` one system unit is.
void SetSystemUnitInfo(int type, float scale);
double GetSystemUnitScale(int type);

constexpr DWORD REDRAW_BEGIN = 1 << 0;
constexpr DWORD REDRAW_INTERACTIVE = 1 << 1;
constexpr DWORD REDRAW_END = 1 << 2;
constexpr DWORD REDRAW_NORMAL = 1 << 3;

// What the host's select-by-name dialog asks of its caller: its title and button, whether one node is chosen
// or several, which nodes it lists, and what happens with the chosen ones.
class HitByNameDlgCallback {
 public:
  virtual ~HitByNameDlgCallback() = default;
  virtual const MCHAR* dialogTitle() { return u""; }
  virtual const MCHAR* buttonText() { return u""; }
  virtual BOOL singleSelect() { return FALSE; }
  virtual BOOL useFilter() { return TRUE; }
  // Non-zero: the node is listed.
  virtual int filter(INode* node) {
    (void)node;
    return TRUE;
  }
  virtual BOOL useProc() { return TRUE; }
  virtual void proc(INodeTab& nodeTab) { (void)nodeTab; }
  virtual BOOL doCustomHilite() { return FALSE; }
  // Hidden nodes are listed only when this answers TRUE (the stand-in's nodes are never frozen).
  virtual BOOL showHiddenAndFrozen() { return FALSE; }
};

class TimeChangeCallback {
 public:
  virtual ~TimeChangeCallback() = default;
  virtual void TimeChanged(TimeValue t) = 0;
};

// An extended viewport a plug-in offers in the host's viewport menu by its name. The host makes its window in
// place of the active viewport (Interface::OpenViewWindow) while CanCreate answers true, at most
// NumberCanCreate at a time (-1: any number), and destroys it when it is closed.
class ViewWindow {
 public:
  virtual ~ViewWindow() = default;
  virtual const MCHAR* GetName() { return u""; }
  virtual HWND CreateViewWindow(HWND hParent, int x, int y, int w, int h) {
    (void)hParent, (void)x, (void)y, (void)w, (void)h;
    return nullptr;
  }
  virtual void DestroyViewWindow(HWND hWnd) { (void)hWnd; }
  virtual BOOL CanCreate() { return TRUE; }
  virtual int NumberCanCreate() { return -1; }
};

class RedrawViewsCallback {
 public:
  virtual ~RedrawViewsCallback() = default;
  virtual void proc(class Interface* ip) = 0;
};

// System-log entry types.
constexpr DWORD SYSLOG_ERROR = 0x00000001;
constexpr DWORD SYSLOG_WARN = 0x00000002;
constexpr DWORD SYSLOG_INFO = 0x00000004;
constexpr DWORD SYSLOG_DEBUG = 0x00000008;
// Or-ed with a type: the entry is meant for every listener (0x10004 is a broadcast information entry).
constexpr DWORD SYSLOG_BROADCAST = 0x00010000;
constexpr DWORD NO_DIALOG = 0;

class LogSys {
 public:
  // printf-style; the text is formatted as UTF-8 and passed to the sink with the type.
  void LogEntry(DWORD type, BOOL dialogue, const MCHAR* title, const MCHAR* format, ...);
};

class Interface {
 public:
  // The scene.
  INode* GetRootNode() { return &root; }
  // A new node under the root holding obj (which may be null), named `name` or, without one, the object's
  // InitNodeName ("Node" without an object) made unique. Broadcasts node created (58), then node added to the
  // scene (67), each with the node. Made while theHold holds, undoing that step deletes the node again (redoing
  // it does not bring the node back).
  INode* CreateObjectNode(Object* obj, const MCHAR* name = nullptr);
  // A new object of the class from the class directory (answered as its host base), or null.
  void* CreateInstance(SClass_ID superID, Class_ID classID);
  // Appends to name a three-digit count one above the highest that a scene node of that name and a count
  // carries ("Box" gives "Box001", then "Box002"); names are compared without regard to case.
  void MakeNameUnique(MSTR& name);
  // A copy of the node (same object and object offset, its transform at the current time, the properties that
  // CopyProperties takes) under the same parent; broadcasts node cloned (107) with the copy.
  INode* CloneNode(INode* node);
  // Broadcasts node about to be deleted (68) with the node, then deletes it; its children move to the root.
  void DeleteNode(INode* node, BOOL redraw = TRUE, BOOL overrideSlaves = FALSE);
  INode* GetINodeByHandle(ULONG handle);
  INode* GetINodeByName(const MCHAR* name);
  // Nodes of the scene in depth-first order (the root not included).
  std::vector<INode*> sceneNodes();

  // The select-by-name dialog: lists the scene's nodes the callback's filter keeps (hidden ones only when it
  // shows hidden and frozen nodes); what the person chose
  // (the names queued by HostTest::queueHitByNameChoice, among those listed) goes to the callback's proc.
  // FALSE when the person cancelled or nothing was queued.
  BOOL DoHitByNameDialog(HitByNameDlgCallback* hbncb);

  // Selection.
  void SelectNode(INode* node, int clearSel = 1);
  void DeSelectNode(INode* node);
  void ClearNodeSelection(BOOL redraw = TRUE);
  int GetSelNodeCount();
  INode* GetSelNode(int i);

  // Time.
  TimeValue GetTime() const { return time; }
  // Calls the time-change callbacks with t when the time changes; with redraw, also requests a redraw.
  void SetTime(TimeValue t, BOOL redraw = TRUE);
  Interval GetAnimRange() const { return animRange; }
  void SetAnimRange(Interval range) { animRange = range; }
  void RegisterTimeChangeCallback(TimeChangeCallback* tc);
  void UnRegisterTimeChangeCallback(TimeChangeCallback* tc);

  // Viewports.
  void RedrawViews(TimeValue t, DWORD vpFlags = REDRAW_NORMAL, ReferenceTarget* change = nullptr);
  void ForceCompleteRedraw(BOOL doDisabled = TRUE);
  void RegisterViewWindow(ViewWindow* vw);
  void UnRegisterViewWindow(ViewWindow* vw);
  void RegisterRedrawViewsCallback(RedrawViewsCallback* cb);
  void UnRegisterRedrawViewsCallback(RedrawViewsCallback* cb);
  ViewExp& GetActiveViewExp() { return activeView; }
  // The person's choice of a registered extended viewport (by name, without regard to case) in the viewport
  // menu: its window is made over the active viewport's window, at its size, when the view window lets
  // another be made. The window, or null. Closing destroys the extended viewports that are open (the active
  // viewport shows again); false when none was open.
  HWND OpenViewWindow(const MCHAR* name);
  bool CloseViewWindows();
  // A click in an extended viewport makes it the active viewport; the stand-in records which one is
  // (null until one is made active, and again once it is closed).
  void MakeExtendedViewportActive(HWND hWnd);
  HWND activeExtendedViewport() const { return activeExtended; }
  // The viewport menu at a point of hWnd's client area: a pop-up menu (Menus.h) listing the registered
  // extended viewports by name; choosing one opens it (OpenViewWindow).
  void PutUpViewMenu(HWND hWnd, POINT pt);
  HWND GetMAXHWnd() { return Win32Platform::mainWindow(); }
  // A plug-in's modeless window that the host is to treat as its own dialog (its keyboard goes to it, not to
  // the shortcuts). The stand-in records which are registered.
  void RegisterDlgWnd(HWND hDlg) { dialogWindows.push_back(hDlg); }
  int UnRegisterDlgWnd(HWND hDlg) { return std::erase(dialogWindows, hDlg) > 0 ? 1 : 0; }
  bool isDlgWndRegistered(HWND hDlg) const {
    for (HWND h : dialogWindows)
      if (h == hDlg) return true;
    return false;
  }
  // The render output: its size in pixels (640 × 480 to begin with) and its pixel aspect (1).
  int GetRendWidth() const { return rendWidth; }
  int GetRendHeight() const { return rendHeight; }
  float GetRendApect() const { return rendPixelAspect; }
  void SetRendWidth(int w) { rendWidth = w; }
  void SetRendHeight(int h) { rendHeight = h; }
  void SetRendApect(float aspect) { rendPixelAspect = aspect; }

  // Keyboard shortcuts: a plug-in window that takes the keyboard switches them off until it gives it back.
  void DisableAccelerators() { acceleratorsEnabled = false; }
  void EnableAccelerators() { acceleratorsEnabled = true; }
  BOOL AreAcceleratorsEnabled() const { return acceleratorsEnabled ? TRUE : FALSE; }

  // Folders and file.
  // The scene folder (<temp>/scenes), the plug-in configuration folder (<temp>/plugcfg) and the temporary
  // folder, where <temp> is the SystemDrive folder's Temp folder when the variable is set, else the process's
  // temporary folder. Made on first use. Always ends without a separator.
  const MCHAR* GetDir(int which);
  // Empty for an unsaved scene.
  const std::u16string& GetCurFileName() const { return fileName; }
  const std::u16string& GetCurFilePath() const { return filePath; }

  // Atmospherics of the scene.
  int NumAtmospheric() const { return static_cast<int>(atmospherics.size()); }
  ReferenceTarget* GetAtmospheric(int i) {
    return i >= 0 && i < NumAtmospheric() ? atmospherics[i] : nullptr;
  }
  void AddAtmosphere(ReferenceTarget* atmos) { atmospherics.push_back(atmos); }
  void DeleteAtmosphere(int i);

  // No person answers: quiet mode is on, and the host runs as a network server would, without a user
  // interface; both answer FALSE while a test plays an interactive host (HostTest::setInteractive).
  BOOL GetQuietMode() const;
  BOOL IsNetServer() const;
  LogSys* Log() { return &log; }

  // Rendering: whether an abort of the current render was asked for, and asking for one (from any thread).
  // A render of the host's renderer clears the request when it starts and stops between rows once it is made;
  // otherwise it stays until the scene is reset.
  BOOL CheckForRenderAbort() const { return renderAbort.load() ? TRUE : FALSE; }
  void AbortRender() { renderAbort.store(true); }
  void ClearRenderAbort() { renderAbort.store(false); }
  // The camera node of the render setup: a render through a camera node sets it for as long as the render
  // runs; null otherwise.
  INode* GetRendCamNode() const { return rendCamNode; }
  void SetRendCamNode(INode* camera) { rendCamNode = camera; }
  // The production renderer (Renderer.h); null while none is set.
  class Renderer* GetCurrentRenderer();
  // The plug-in directory entries: each a folder of plug-ins and its description, as a test
  // (HostTest::setPlugInEntries) or the host program's -d option lists them; null past the last.
  int GetPlugInEntryCount();
  const MCHAR* GetPlugInDesc(int i);
  const MCHAR* GetPlugInDir(int i);

 private:
  friend Interface* GetCOREInterface();
  friend struct HostTestAccess;
  Interface();
  ~Interface();
  INode root{u"Scene Root"};
  std::vector<INode*> nodes;
  ULONG nextHandle = 1;
  TimeValue time = 0;
  Interval animRange{0, 100 * GetTicksPerFrame()};
  std::vector<TimeChangeCallback*> timeCallbacks;
  std::vector<ViewWindow*> viewWindows;
  std::vector<RedrawViewsCallback*> redrawCallbacks;
  std::vector<std::pair<ViewWindow*, HWND>> openViewWindows;
  std::vector<HWND> dialogWindows;
  HWND activeExtended = nullptr;
  ViewExp activeView;
  std::u16string fileName;
  std::u16string filePath;
  std::u16string dirs[3];
  std::vector<ReferenceTarget*> atmospherics;
  LogSys log;
  bool acceleratorsEnabled = true;
  int rendWidth = 640;
  int rendHeight = 480;
  float rendPixelAspect = 1.0f;
  std::atomic<bool> renderAbort{false};
  INode* rendCamNode = nullptr;
};

Interface* GetCOREInterface();

namespace HostTest {

struct Redraw {
  TimeValue time;
  DWORD flags;
  bool complete;
};
// The plug-in directory entries (description, folder) the host lists from now on; the thinkingParticles
// double's class is in the class directory while an entry's description begins with "thinkingParticles".
struct PlugInEntry {
  std::u16string description;
  std::u16string folder;
};
void setPlugInEntries(const std::vector<PlugInEntry>& entries);
// Redraw requests so far, and forgetting them.
std::vector<Redraw> redraws();
void clearRedraws();
int viewWindowCount();
int redrawViewsCallbackCount();
// The scene's file (folder and name); empty text for an unsaved scene.
void setCurrentFile(const std::u16string& path);
// Where system-log entries go (the headless host prints them); null restores the default, standard output.
using LogSink = std::function<void(DWORD type, const std::string& text)>;
void setLogSink(LogSink sink);
// The same with each entry's title (UTF-8, empty for none), for the headless host, which prints the host's
// own script errors apart from the plug-in's entries.
using TitledLogSink = std::function<void(DWORD type, const std::string& title, const std::string& text)>;
void setTitledLogSink(TitledLogSink sink);
// Deletes every scene node (no notifications), clears selection, callbacks and redraws, sets the time to 0,
// the range to frames 0-100 and the animate mode off; the active viewport and the render output are as they
// start, and a render abort is cleared.
void resetScene();
// Plays a host with an interactive user interface (GetQuietMode and IsNetServer answer FALSE) while set; its
// dialogs are answered by the window model's scripted responder (platform/win32/Dialogs.h).
void setInteractive(bool interactive);
// The nodes the person picks in the next select-by-name dialog, by name; an empty list cancels it. The
// dialogs shown, by title, and forgetting them.
void queueHitByNameChoice(const std::vector<std::u16string>& names);
std::vector<std::u16string> shownHitByNameDialogs();
// The names each of those dialogs listed, in scene order.
std::vector<std::vector<std::u16string>> listedHitByNameDialogs();
void clearHitByNameDialogs();

}  // namespace HostTest
