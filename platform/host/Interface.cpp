/*
 * Implements the host's core interface: one scene of nodes, the current time, selection, redraw
 * and time callbacks, viewport windows, directories, units and the log. Nodes live both in a flat
 * list, used for handles, naming and deletion, and in a tree under a hidden root, walked by
 * sceneNodes; creating, cloning and deleting must keep the two in step. Dialogs and redraws show
 * nothing: they are recorded in shared lists, and queued choices stand in for a person's picks.
 * The HostTest functions fill, read and reset that state, reaching private members through
 * HostTestAccess.
 */
#include "platform/host/Interface.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/host/ClassDirectory.h"
#include "platform/host/Hold.h"
#include "platform/host/Notify.h"
#include "platform/host/SceneManagers.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Menus.h"
#include "platform/win32/ProcessEnv.h"

namespace {

struct UnitInfo {
  int type = UNITS_INCHES;
  float scale = 1.0f;
};
UnitInfo systemUnit;

// Metres per unit, by unit type.
double metres(int type) {
  switch (type) {
    case UNITS_INCHES:
      return 0.0254;
    case UNITS_FEET:
      return 0.3048;
    case UNITS_MILES:
      return 1609.344;
    case UNITS_MILLIMETERS:
      return 0.001;
    case UNITS_CENTIMETERS:
      return 0.01;
    case UNITS_METERS:
      return 1.0;
    case UNITS_KILOMETERS:
      return 1000.0;
    default:
      // Zero marks an unknown type; both callers test for it before they divide or store.
      return 0.0;
  }
}

std::vector<HostTest::Redraw> redrawLog;
HostTest::TitledLogSink logSink;
// Off by default, so the host reports quiet mode until a test turns this on.
std::atomic<bool> interactive{false};

// Turns each byte into one UTF-16 unit without decoding, which suits ASCII such as the digits of a
// generated name.
std::u16string widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace

void SetSystemUnitInfo(int type, float scale) {
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones. A refused call keeps the previous unit.
  if (metres(type) == 0.0 || !(scale > 0.0f)) return;
  systemUnit = {type, scale};
}

double GetSystemUnitScale(int type) {
  double target = metres(type);
  if (target == 0.0) return 1.0;
  // Goes through metres: with a system unit of 1 inch, asking for centimetres gives 1 * 0.0254 /
  // 0.01 = 2.54.
  return systemUnit.scale * metres(systemUnit.type) / target;
}

void LogSys::LogEntry(DWORD type, BOOL, const MCHAR* title, const MCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = HostText::formatWide(format, args);
  va_end(args);
  // An installed sink replaces standard output altogether and gets the text as formatted, with no
  // newline added.
  if (logSink) {
    logSink(type, title ? HostText::toUtf8(title) : std::string(), text);
    return;
  }
  std::fputs(text.c_str(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

Interface::Interface() {
  root.root = true;
  // Handle 0 is reserved for the root; CloneNode relies on it to refuse the root.
  root.handle = 0;
}

Interface::~Interface() = default;

Interface* GetCOREInterface() {
  // Never destroyed: plug-in objects reach it from their static destructors.
  static Interface* core = new Interface;
  return core;
}

namespace {

// Undoes the creation of a node, found by its handle so that a node deleted meanwhile is left alone.
class NodeCreationRestore : public RestoreObj {
 public:
  explicit NodeCreationRestore(ULONG handle) : handle(handle) {}
  void Restore(int) override {
    Interface* ip = GetCOREInterface();
    // A node deleted since then is no longer found by its handle, so undo then does nothing and
    // touches no stale pointer.
    if (INode* node = ip->GetINodeByHandle(handle)) ip->DeleteNode(node);
  }
  void Redo() override {}

 private:
  ULONG handle;
};

}  // namespace

INode* Interface::CreateObjectNode(Object* obj, const MCHAR* name) {
  INode* node = new INode(name);
  node->handle = nextHandle++;
  // Only an unnamed node gets a generated name, such as Node001. A name the caller gives is kept
  // as it is, even if another node has it.
  if (!name || !*name) {
    MSTR base = u"Node";
    if (obj) obj->InitNodeName(base);
    MakeNameUnique(base);
    node->name = base;
  }
  if (obj) node->SetObjectRef(obj);
  root.AttachChild(node);
  // Listed and attached before the notifications, so a handler can already find the node by handle
  // or in the tree.
  nodes.push_back(node);
  BroadcastNotification(NOTIFY_NODE_CREATED, node);
  BroadcastNotification(NOTIFY_SCENE_ADDED_NODE, node);
  // Recorded only while an operation is being held. During undo or redo a new record would alter
  // the history being replayed.
  if (theHold.Holding() && !theHold.RestoreOrRedoing()) theHold.Put(new NodeCreationRestore(node->handle));
  return node;
}

void* Interface::CreateInstance(SClass_ID superID, Class_ID classID) {
  // The leading :: picks the global function; without it the method would call itself.
  return ::CreateInstance(superID, classID);
}

void Interface::MakeNameUnique(MSTR& name) {
  auto lower = [](std::u16string t) {
    for (char16_t& c : t)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return t;
  };
  // Comparison ignores ASCII case, so box007 counts as a use of the prefix Box.
  std::u16string prefix = lower(name);
  long long highest = 0;
  for (INode* node : nodes) {
    std::u16string n = lower(node->name);
    // Passes over names that do not start with the prefix, and the bare prefix itself, which
    // carries no number.
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
    std::u16string digits = n.substr(prefix.size());
    // Only an all-digit tail counts, so BoxLid and Box01a are ignored. The limit of nine digits
    // keeps the sum below far from overflow.
    if (digits.size() > 9 || digits.find_first_not_of(u"0123456789") != std::u16string::npos) continue;
    long long count = 0;
    for (char16_t c : digits) count = count * 10 + (c - u'0');
    if (count > highest) highest = count;
  }
  char count[24];
  // One above the highest number in use, padded to at least three digits: with Box001 and box007
  // in the scene, Box becomes Box008; after 999 comes 1000. Gaps are not filled, and a number is
  // added even when the bare name is free.
  std::snprintf(count, sizeof count, "%03lld", highest + 1);
  name += widen(count);
}

INode* Interface::CloneNode(INode* node) {
  if (!node || node->handle == 0) return nullptr;
  INode* copy = new INode(node->GetName());
  copy->handle = nextHandle++;
  // Takes the transform at the current time, so the copy starts where the source stands now.
  copy->tm = node->GetNodeTM(time);
  copy->objOffsetPos = node->objOffsetPos;
  copy->objOffsetRot = node->objOffsetRot;
  copy->objOffsetScale = node->objOffsetScale;
  copy->CopyProperties(node);
  // The copy refers to the same object as the source, so a change to that object shows in both.
  // Children are not cloned.
  if (node->object) copy->SetObjectRef(node->object);
  (node->parent ? node->parent : &root)->AttachChild(copy);
  nodes.push_back(copy);
  BroadcastNotification(NOTIFY_NODE_CLONED, copy);
  return copy;
}

void Interface::DeleteNode(INode* node, BOOL, BOOL) {
  auto found = std::find(nodes.begin(), nodes.end(), node);
  // Null, the root and nodes already deleted are not in the list and are ignored, so a second call
  // for the same node does no harm.
  if (found == nodes.end()) return;
  // Sent while the node is still listed and attached, so handlers can inspect it in place.
  BroadcastNotification(NOTIFY_SCENE_PRE_DELETED_NODE, node);
  found = std::find(nodes.begin(), nodes.end(), node);  // a handler may have changed the list
  if (found == nodes.end()) return;
  // Unlisted before it is destroyed, so lookups no longer return it. Its children move to the root
  // and outlive it.
  nodes.erase(found);
  while (node->NumberOfChildren() > 0) root.AttachChild(node->GetChildNode(0));
  node->DeleteMe();
}

INode* Interface::GetINodeByHandle(ULONG handle) {
  for (INode* node : nodes)
    if (node->handle == handle) return node;
  return nullptr;
}

INode* Interface::GetINodeByName(const MCHAR* name) {
  if (!name) return nullptr;
  // Exact and case-sensitive, unlike MakeNameUnique. Where names repeat, the first in tree order
  // is returned.
  for (INode* node : sceneNodes())
    if (node->name == name) return node;
  return nullptr;
}

namespace {
// Answers waiting for later dialogs, one list of node names for each, used first in, first out.
std::vector<std::vector<std::u16string>> hitByNameChoices;
std::vector<std::u16string> hitByNameShown;
std::vector<std::vector<std::u16string>> hitByNameListed;
}  // namespace

BOOL Interface::DoHitByNameDialog(HitByNameDlgCallback* hbncb) {
  if (!hbncb) return FALSE;
  hitByNameShown.push_back(hbncb->dialogTitle() ? hbncb->dialogTitle() : u"");
  auto isListed = [hbncb](INode* node) {
    // Hidden nodes are dropped before the filter runs, so the callback's filter is not asked about
    // them unless it shows hidden ones.
    if (node->IsHidden() && !hbncb->showHiddenAndFrozen()) return false;
    return !hbncb->useFilter() || hbncb->filter(node) != 0;
  };
  std::vector<std::u16string> listed;
  for (INode* node : sceneNodes())
    if (isListed(node)) listed.push_back(node->name);
  // Recorded before an answer is looked for, so a test can see what was offered even when the
  // dialog counts as cancelled.
  hitByNameListed.push_back(std::move(listed));
  if (hitByNameChoices.empty()) return FALSE;
  const std::vector<std::u16string> names = hitByNameChoices.front();
  // Taken off the queue before proc runs, so a dialog opened from inside proc gets the next answer
  // and not this one again.
  hitByNameChoices.erase(hitByNameChoices.begin());
  INodeTab chosen;
  for (INode* node : sceneNodes()) {
    if (!isListed(node)) continue;
    for (const std::u16string& name : names)
      if (node->name == name && (!hbncb->singleSelect() || chosen.Count() == 0)) chosen.Append(1, &node);
  }
  // An answer that names no listed node acts like a cancel, although it has been used up.
  if (chosen.Count() == 0) return FALSE;
  if (hbncb->useProc()) hbncb->proc(chosen);
  return TRUE;
}

std::vector<INode*> Interface::sceneNodes() {
  std::vector<INode*> out;
  // Visits a parent before its children and leaves out the root. std::function is needed because
  // the lambda calls itself.
  std::function<void(INode*)> walk = [&](INode* n) {
    for (INode* child : n->children) {
      out.push_back(child);
      walk(child);
    }
  };
  walk(&root);
  return out;
}

void Interface::SelectNode(INode* node, int clearSel) {
  if (clearSel) ClearNodeSelection(FALSE);
  if (node) node->selected = true;
}

void Interface::DeSelectNode(INode* node) {
  if (node) node->selected = false;
}

void Interface::ClearNodeSelection(BOOL) {
  for (INode* node : nodes) node->selected = false;
}

int Interface::GetSelNodeCount() {
  int n = 0;
  // Adds the flag as 0 or 1.
  for (INode* node : sceneNodes()) n += node->selected;
  return n;
}

INode* Interface::GetSelNode(int i) {
  for (INode* node : sceneNodes())
    if (node->selected && i-- == 0) return node;
  return nullptr;
}

void Interface::SetTime(TimeValue t, BOOL redraw) {
  if (t != time) {
    // Set before the callbacks run, so one that asks for the time gets the new one.
    time = t;
    // Callbacks may register or unregister others while this runs, so the loop walks a copy. The
    // lookup below skips those removed meanwhile, and new ones wait for the next change.
    std::vector<TimeChangeCallback*> callbacks = timeCallbacks;
    for (TimeChangeCallback* tc : callbacks)
      if (std::find(timeCallbacks.begin(), timeCallbacks.end(), tc) != timeCallbacks.end())
        tc->TimeChanged(t);
  }
  // Happens even if the time did not change.
  if (redraw) RedrawViews(t);
}

void Interface::RegisterTimeChangeCallback(TimeChangeCallback* tc) {
  if (tc && std::find(timeCallbacks.begin(), timeCallbacks.end(), tc) == timeCallbacks.end())
    timeCallbacks.push_back(tc);
}

void Interface::UnRegisterTimeChangeCallback(TimeChangeCallback* tc) {
  std::erase(timeCallbacks, tc);
}

void Interface::RedrawViews(TimeValue t, DWORD vpFlags, ReferenceTarget*) {
  redrawLog.push_back({t, vpFlags, false});
  // Walks a copy, because a callback that changes the registrations would invalidate iteration
  // over the list itself.
  std::vector<RedrawViewsCallback*> callbacks = redrawCallbacks;
  for (RedrawViewsCallback* cb : callbacks) cb->proc(this);
}

void Interface::ForceCompleteRedraw(BOOL) {
  // The last field marks the entry as a forced redraw; the time is the current one, since the
  // caller gives none.
  redrawLog.push_back({time, REDRAW_NORMAL, true});
  std::vector<RedrawViewsCallback*> callbacks = redrawCallbacks;
  for (RedrawViewsCallback* cb : callbacks) cb->proc(this);
}

void Interface::RegisterViewWindow(ViewWindow* vw) {
  if (vw && std::find(viewWindows.begin(), viewWindows.end(), vw) == viewWindows.end())
    viewWindows.push_back(vw);
}

void Interface::UnRegisterViewWindow(ViewWindow* vw) {
  std::erase(viewWindows, vw);
  // Forgets its open windows too, so CloseViewWindows will not call a view that has unregistered.
  // The windows are not destroyed here.
  std::erase_if(openViewWindows, [vw](const auto& entry) { return entry.first == vw; });
}

HWND Interface::OpenViewWindow(const MCHAR* name) {
  auto lowered = [](std::u16string t) {
    for (char16_t& c : t)
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return t;
  };
  const std::u16string wanted = lowered(name ? name : u"");
  for (ViewWindow* vw : viewWindows) {
    const MCHAR* own = vw->GetName();
    // Names match without regard to ASCII case, and the first match decides: if it may not open,
    // no later entry is tried.
    if (lowered(own ? own : u"") != wanted) continue;
    int open = 0;
    for (const auto& entry : openViewWindows) open += entry.first == vw ? 1 : 0;
    const int most = vw->NumberCanCreate();
    // A negative limit means any number. With a limit of 1 and one window open, the result is
    // null.
    if (!vw->CanCreate() || (most >= 0 && open >= most)) return nullptr;
    HWND parent = activeView.GetHWnd();
    const int w = activeView.getGW()->getWinSizeX(), h = activeView.getGW()->getWinSizeY();
    HWND hwnd = vw->CreateViewWindow(parent, 0, 0, w, h);
    if (!hwnd) return nullptr;
    // The host lays the extended viewport over the whole viewport, whatever size it was made with.
    MoveWindow(hwnd, 0, 0, w, h, TRUE);
    openViewWindows.emplace_back(vw, hwnd);
    return hwnd;
  }
  return nullptr;
}

bool Interface::CloseViewWindows() {
  if (openViewWindows.empty()) return false;
  // The list is emptied before any window is destroyed, so a view that unregisters itself
  // meanwhile does not disturb the loop.
  const std::vector<std::pair<ViewWindow*, HWND>> open = std::move(openViewWindows);
  openViewWindows.clear();
  for (const auto& [vw, hwnd] : open) vw->DestroyViewWindow(hwnd);
  activeExtended = nullptr;
  return true;
}

void Interface::MakeExtendedViewportActive(HWND hWnd) {
  // Only a window opened through OpenViewWindow can become active; any other handle leaves the
  // current one in place.
  for (const auto& entry : openViewWindows)
    if (entry.second == hWnd) activeExtended = hWnd;
}

void Interface::PutUpViewMenu(HWND hWnd, POINT pt) {
  ClientToScreen(hWnd, &pt);
  HMENU menu = CreatePopupMenu();
  const std::vector<ViewWindow*> offered = viewWindows;
  // Command ids start at 1, because TrackPopupMenu returns 0 when nothing is chosen.
  for (size_t i = 0; i < offered.size(); ++i) AppendMenuW(menu, MF_STRING, i + 1, offered[i]->GetName());
  const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD, pt.x, pt.y, 0, hWnd, nullptr));
  DestroyMenu(menu);
  // The id maps back to its entry by subtracting 1: choosing the second item returns 2 and opens
  // offered[1]. Opening goes by name, so the limits of OpenViewWindow apply.
  if (chosen >= 1 && chosen <= offered.size()) OpenViewWindow(offered[chosen - 1]->GetName());
}

void Interface::RegisterRedrawViewsCallback(RedrawViewsCallback* cb) {
  if (cb && std::find(redrawCallbacks.begin(), redrawCallbacks.end(), cb) == redrawCallbacks.end())
    redrawCallbacks.push_back(cb);
}

void Interface::UnRegisterRedrawViewsCallback(RedrawViewsCallback* cb) {
  std::erase(redrawCallbacks, cb);
}

const MCHAR* Interface::GetDir(int which) {
  // An unknown directory number gives slot -1 and an empty path.
  int slot = which == APP_SCENE_DIR ? 0 : which == APP_PLUGCFG_DIR ? 1 : which == APP_TEMP_DIR ? 2 : -1;
  if (slot < 0) return u"";
  std::u16string base;
  WCHAR drive[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(u"SystemDrive", drive, MAX_PATH);
  // A length of 0 means the variable is unset, and MAX_PATH or more means it did not fit; both
  // fall through to the other choices.
  if (n > 0 && n < MAX_PATH) {
    base = std::u16string(drive, n) + u"\\Temp";
    CreateDirectoryW(base.c_str(), nullptr);
  } else if (slot == 2) {
    // A script writes what it keeps for a while under the temporary folder, by a Windows path as every path
    // it names; the folder lies on the mapped system drive. The scene and settings folders stay beside
    // TMPDIR, which keeps a run's settings apart from its drive.
    base = u"C:\\Temp";
    CreateDirectoryW(base.c_str(), nullptr);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = widen(tmp && *tmp ? tmp : "/tmp");
    while (base.size() > 1 && base.back() == u'/') base.pop_back();
  }
  // The separator follows the base. With SystemDrive set to D: the scene folder is
  // D:\Temp\KestrixHost\scenes; from a TMPDIR of /var/x/ it is /var/x/KestrixHost/scenes.
  const MCHAR* sep = base.find(u'\\') != std::u16string::npos ? u"\\" : u"/";
  base += sep;
  base += u"KestrixHost";
  // CreateDirectoryW makes one level at a time, so the parent has to come before the folder below.
  // One that already exists just makes the call fail, which is ignored.
  CreateDirectoryW(base.c_str(), nullptr);
  static const MCHAR* const names[3] = {u"scenes", u"plugcfg", u"temp"};
  // Kept in a member so that the returned pointer outlives the call; it holds until the same
  // directory is asked for again.
  dirs[slot] = base + sep + names[slot];
  CreateDirectoryW(dirs[slot].c_str(), nullptr);
  return dirs[slot].c_str();
}

void Interface::DeleteAtmosphere(int i) {
  // An index outside the list is ignored. Later effects move down by one.
  if (i >= 0 && i < NumAtmospheric()) atmospherics.erase(atmospherics.begin() + i);
}

struct HostTestAccess {
  static void reset(Interface* ip) {
    std::vector<INode*> all = ip->nodes;
    // The list is emptied and every link cut before the first DeleteMe, so that no node being
    // deleted reaches another that is already gone.
    ip->nodes.clear();
    for (INode* node : all) {
      node->parent = nullptr;
      node->children.clear();
    }
    ip->root.children.clear();
    for (INode* node : all) node->DeleteMe();
    // Starts at 1, because 0 belongs to the root. Handles are therefore reused after a reset and
    // must not be kept across it.
    ip->nextHandle = 1;
    ip->time = 0;
    ip->animRange = Interval(0, 100 * GetTicksPerFrame());
    ip->timeCallbacks.clear();
    ip->viewWindows.clear();
    ip->redrawCallbacks.clear();
    // The scene owns its atmospherics: a reset deletes them, as it deletes the nodes.
    std::vector<ReferenceTarget*> effects;
    effects.swap(ip->atmospherics);
    // Sorting brings equal pointers together so that unique can drop repeats; an effect listed
    // twice is deleted only once.
    std::sort(effects.begin(), effects.end());
    effects.erase(std::unique(effects.begin(), effects.end()), effects.end());
    for (ReferenceTarget* effect : effects)
      if (effect) effect->DeleteMe();
    ip->activeView.resetView();
    ip->rendWidth = 640;
    ip->rendHeight = 480;
    ip->rendPixelAspect = 1.0f;
    ip->renderAbort = false;
  }
  static void setFile(Interface* ip, const std::u16string& path) {
    // Either slash ends the folder part: C:\scenes\a.max gives the name a.max, and a path without
    // a slash is its own name.
    size_t cut = path.find_last_of(u"\\/");
    ip->filePath = path;
    ip->fileName = cut == std::u16string::npos ? path : path.substr(cut + 1);
  }
  static int viewWindows(Interface* ip) { return static_cast<int>(ip->viewWindows.size()); }
  static int redrawCallbacks(Interface* ip) { return static_cast<int>(ip->redrawCallbacks.size()); }
};

namespace HostTest {

std::vector<Redraw> redraws() {
  return redrawLog;
}
void clearRedraws() {
  redrawLog.clear();
}
int viewWindowCount() {
  return HostTestAccess::viewWindows(GetCOREInterface());
}
int redrawViewsCallbackCount() {
  return HostTestAccess::redrawCallbacks(GetCOREInterface());
}
void setCurrentFile(const std::u16string& path) {
  HostTestAccess::setFile(GetCOREInterface(), path);
}
void setLogSink(LogSink sink) {
  // Wraps the sink to drop the title. Both setters write the same variable, so the latest call
  // wins, and an empty sink brings standard output back.
  if (sink)
    logSink = [sink = std::move(sink)](DWORD type, const std::string&, const std::string& text) {
      sink(type, text);
    };
  else
    logSink = nullptr;
}
void setTitledLogSink(TitledLogSink sink) {
  logSink = std::move(sink);
}
void resetScene() {
  HostTestAccess::reset(GetCOREInterface());
  AnimateOff();
  // Cleared after the reset, so redraws caused by deleting the scene do not remain in the log.
  redrawLog.clear();
  resetSceneManagers();
}

void setInteractive(bool on) {
  interactive.store(on);
}

void queueHitByNameChoice(const std::vector<std::u16string>& names) {
  // An empty list still uses up one dialog and makes it return FALSE, which lets a test script a
  // cancel between two picks.
  hitByNameChoices.push_back(names);
}

std::vector<std::u16string> shownHitByNameDialogs() {
  return hitByNameShown;
}

std::vector<std::vector<std::u16string>> listedHitByNameDialogs() {
  return hitByNameListed;
}

void clearHitByNameDialogs() {
  hitByNameShown.clear();
  hitByNameListed.clear();
  hitByNameChoices.clear();
}

}  // namespace HostTest

BOOL Interface::GetQuietMode() const {
  // The same flag answers IsNetServer, so a test switches both together: not interactive means
  // quiet and a network server.
  return interactive.load() ? FALSE : TRUE;
}

BOOL Interface::IsNetServer() const {
  return interactive.load() ? FALSE : TRUE;
}
