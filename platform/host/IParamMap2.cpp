/*
 * Creates, tracks and destroys the maps that join a parameter block to a window and a dialog
 * procedure. The factories reduce the template argument to a number and run one constructor, which
 * makes or adopts the window, enters the map in a shared list, builds the controls and then sends
 * WM_INITDIALOG. Lookups by window, block, render dialog or material editor search that list. A
 * map therefore has to be listed before its window handles messages, and stay listed until the
 * window is gone. The list's mutex is not recursive, so windows are made, messaged and destroyed
 * without holding it.
 */
#include "platform/host/IParamMap2.h"

#include <algorithm>
#include <mutex>

#include "platform/host/IMtlParams.h"
#include "platform/host/IRendParams.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/Dialogs.h"

namespace {

struct MapRegistry {
  std::mutex lock;
  // Not owned. The constructor adds each map and the destructor removes it, so the order is
  // creation order.
  std::vector<IParamMap2*> maps;
};

MapRegistry& registry() {
  // Allocated once and not freed, so a map destroyed during static destruction still finds a live
  // mutex and list.
  static auto* r = new MapRegistry;
  return *r;
}

const MCHAR* rolloutClass() {
  // The static initialiser registers the class on the first call only, however many maps or
  // threads ask for it. Its result is not passed on: if registration fails, window creation yields
  // null, which the constructor checks for.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HostRollouts::rolloutWindowProc;
    wc.lpszClassName = u"KestrixHostRollout";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return u"KestrixHostRollout";
}

}  // namespace

IParamMap2::IParamMap2(MapID id, IParamBlock2* pb, int dialogTemplate, const MCHAR* title, DWORD flags,
                       ParamMap2UserDlgProc* proc, int category, HWND parent, bool modeless,
                       HWND dialogWindow)
    : mapId(id),
      block(pb),
      templateId(dialogTemplate),
      titleText(title ? title : u""),
      rollupFlags(flags),
      dlgProc(proc),
      rollupCategory(category),
      modeless(modeless),
      modal(dialogWindow != nullptr) {
  // A command-panel map gets a window of zero size and no style; only a modeless one is given a
  // real frame. An adopted dialog window is used as it is, and parent then has no effect.
  window = dialogWindow
               ? dialogWindow
               : CreateWindowExW(0, rolloutClass(), titleText.c_str(), modeless ? WS_OVERLAPPEDWINDOW : 0, 0,
                                 0, modeless ? 500 : 0, modeless ? 400 : 0,
                                 parent ? parent : Win32Platform::mainWindow(), nullptr, nullptr, nullptr);
  {
    // Listing comes before the controls and WM_INITDIALOG, because code that handles those looks
    // the map up by its window. The inner block releases the lock first, or that lookup would
    // deadlock.
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().maps.push_back(this);
  }
  HostRollouts::createControls(this);
  // Sent after createControls so that the procedure can already find its controls. For a modal map
  // this re-enters modalParamMapProc, which now finds the map and forwards the message.
  if (window) SendMessageW(window, WM_INITDIALOG, 0, 0);
  if (window && modeless) ShowWindow(window, SW_SHOW);
  updateUserDlgProc();
}

void IParamMap2::updateUserDlgProc() {
  if (!dlgProc || !window) return;
  // The procedure may narrow this interval, but the result is dropped; the next update starts from
  // FOREVER again.
  Interval valid = FOREVER;
  dlgProc->Update(GetCOREInterface()->GetTime(), valid, this);
}

IParamMap2::~IParamMap2() {
  // The dialog procedure sees WM_DESTROY while the map still knows its window.
  if (window) DestroyWindow(window);
  {
    // Taken only after DestroyWindow has returned, since the messages sent during destruction look
    // the map up under this same lock.
    std::lock_guard<std::mutex> hold(registry().lock);
    std::erase(registry().maps, this);
  }
  // Comes last, because the procedure may delete itself here. The map owns whichever procedure is
  // set at this moment, not necessarily the one it was created with.
  if (dlgProc) dlgProc->DeleteThis();
}

void IParamMap2::SetParamBlock(IParamBlock2* pb) {
  block = pb;
  // The procedure learns of the new block before Invalidate calls its Update, so that Update never
  // runs against the old one.
  if (dlgProc) dlgProc->SetParamBlock(pb);
  Invalidate();
}

void IParamMap2::Enable(ParamID id, BOOL onOff, int) {
  // Kept per parameter, with the tab index ignored. TRUE only withdraws an earlier FALSE: a
  // controlling parameter that is zero still disables this one in isEnabled.
  enabled[id] = onOff != FALSE;
  HostRollouts::showValues(this);
}

void IParamMap2::Invalidate() {
  ++invalidated;
  HostRollouts::showValues(this);
  updateUserDlgProc();
}

void IParamMap2::Invalidate(ParamID id, int) {
  // Counts like the full Invalidate but refreshes a single parameter's controls and leaves the
  // dialog procedure's Update uncalled.
  ++invalidated;
  HostRollouts::showValues(this, id);
}

void IParamMap2::UpdateUI(TimeValue) {
  HostRollouts::showValues(this);
  updateUserDlgProc();
}

bool IParamMap2::isEnabled(ParamID id) {
  // An explicit Enable(id, FALSE) wins before the block is looked at. A parameter without an entry
  // counts as enabled so far.
  auto found = enabled.find(id);
  if (found != enabled.end() && !found->second) return false;
  if (!block) return true;
  ParamBlockDesc2* desc = block->GetDesc();
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& def = desc->GetParamDefByIndex(i);
    // Looks for parameters that control id. If parameter 3 lists 7 in enable_ctrls and its value
    // is 0, isEnabled(7) is false; with several controllers, one zero is enough.
    if (std::find(def.enable_ctrls.begin(), def.enable_ctrls.end(), id) == def.enable_ctrls.end()) continue;
    if (block->GetFloat(def.ID) == 0.0f) return false;
  }
  return true;
}

IParamMap2* CreateCPParamMap2(MapID map_id, IParamBlock2* pb, Interface*, HINSTANCE, const MCHAR* dlgTemplate,
                              const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc, HWND,
                              int category) {
  ULONG_PTR resource = reinterpret_cast<ULONG_PTR>(dlgTemplate);
  // MAKEINTRESOURCE packs a number into the pointer, so 101 arrives as the value 101 and is kept.
  // A real string pointer lies above 0xffff and becomes template 0, as null does.
  int templateId = resource <= 0xffff ? static_cast<int>(resource) : 0;
  return new IParamMap2(map_id, pb, templateId, title, flags, dlgProc, category);
}

IParamMap2* CreateCPParamMap2(IParamBlock2* pb, Interface* ip, HINSTANCE hInst, const MCHAR* dlgTemplate,
                              const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc, HWND hOldRollup,
                              int category) {
  return CreateCPParamMap2(0, pb, ip, hInst, dlgTemplate, title, flags, dlgProc, hOldRollup, category);
}

void DestroyCPParamMap2(IParamMap2* m) {
  delete m;
}

IParamMap2* CreateModelessParamMap2(IParamBlock2* pb, TimeValue, HINSTANCE, const MCHAR* dlgTemplate,
                                    HWND hParent, ParamMap2UserDlgProc* dlgProc) {
  ULONG_PTR resource = reinterpret_cast<ULONG_PTR>(dlgTemplate);
  int templateId = resource <= 0xffff ? static_cast<int>(resource) : 0;
  return new IParamMap2(0, pb, templateId, u"", 0, dlgProc, ROLLUP_CAT_STANDARD, hParent, true);
}

void DestroyModelessParamMap2(IParamMap2* m) {
  delete m;
}

namespace {

// What the modal dialog's first message needs to make its map.
struct ModalParamMapStart {
  MapID id;
  IParamBlock2* block;
  int templateId;
  ParamMap2UserDlgProc* proc;
  // Filled in by the dialog procedure. Still null after the dialog call means that no map took
  // over the dialog procedure.
  IParamMap2* map;
};

// An empty extended dialog template: the map makes the controls. 300 x 260 dialog units, centred.
std::vector<WORD> modalParamMapTemplate() {
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  // The words follow the extended template layout: version and signature, help id, extended style,
  // style with its low word first, item count 0, position, size 300 by 260, then empty menu, class
  // and title. The style asks for no font, so no font fields may follow.
  std::vector<WORD> t = {1, 0xFFFF, 0,   0, 0, 0, WORD(style & 0xFFFF), WORD(style >> 16), 0, 0,
                         0, 300,    260, 0, 0, 0};
  return t;
}

}  // namespace

// The modal dialog's procedure: its first message makes the map over the dialog's window; from then on the
// window is the map's and its messages go where a rollout's go.
INT_PTR modalParamMapProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  IParamMap2* map = HostRollouts::mapOfWindow(hwnd);
  if (!map) {
    // Messages that arrive before WM_INITDIALOG have no map to go to and get FALSE, which leaves
    // them to the dialog manager.
    if (msg != WM_INITDIALOG || !lParam) return FALSE;
    auto* start = reinterpret_cast<ModalParamMapStart*>(lParam);
    // The map's constructor sends a second WM_INITDIALOG with lParam 0 to this window. The map is
    // listed by then, so that nested call takes the forwarding path below and does not make
    // another map.
    start->map = new IParamMap2(start->id, start->block, start->templateId, u"", 0, start->proc,
                                ROLLUP_CAT_STANDARD, nullptr, false, hwnd);
    return TRUE;
  }
  const LRESULT answer = HostRollouts::rolloutWindowProc(hwnd, msg, wParam, lParam);
  // The dialog takes its window with it; the map must not destroy it a second time.
  if (msg == WM_NCDESTROY) map->window = nullptr;
  return answer;
}

INT_PTR CreateModalParamMap2(MapID map_id, IParamBlock2* pb, TimeValue, HINSTANCE hInst,
                             const MCHAR* dlgTemplate, HWND hParent, ParamMap2UserDlgProc* dlgProc) {
  ULONG_PTR resource = reinterpret_cast<ULONG_PTR>(dlgTemplate);
  ModalParamMapStart start{map_id, pb, resource <= 0xffff ? static_cast<int>(resource) : 0, dlgProc, nullptr};
  const std::vector<WORD> frame = modalParamMapTemplate();
  // Blocks until the dialog ends. start and frame live on this stack frame, which outlasts the
  // dialog, so passing pointers to them is enough.
  const INT_PTR result = DialogBoxIndirectParamW(hInst, reinterpret_cast<LPCDLGTEMPLATEW>(frame.data()),
                                                 hParent ? hParent : Win32Platform::mainWindow(),
                                                 modalParamMapProc, reinterpret_cast<LPARAM>(&start));
  if (start.map) {
    // The dialog has already destroyed its window, so the destructor must not see a handle.
    // Deleting the map also releases the dialog procedure.
    start.map->window = nullptr;
    delete start.map;
  } else if (dlgProc) {
    // No map was made to own the procedure, so it is released here; either way the caller's
    // procedure is consumed.
    dlgProc->DeleteThis();
  }
  return result;
}

INT_PTR CreateModalParamMap2(IParamBlock2* pb, TimeValue t, HINSTANCE hInst, const MCHAR* dlgTemplate,
                             HWND hParent, ParamMap2UserDlgProc* dlgProc) {
  return CreateModalParamMap2(0, pb, t, hInst, dlgTemplate, hParent, dlgProc);
}

IParamMap2* CreateRParamMap2(IParamBlock2* pb, IRendParams* ip, HINSTANCE, const MCHAR* dlgTemplate,
                             const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc, HWND,
                             int category) {
  if (!ip) return nullptr;
  ULONG_PTR resource = reinterpret_cast<ULONG_PTR>(dlgTemplate);
  int templateId = resource <= 0xffff ? static_cast<int>(resource) : 0;
  auto* map = new IParamMap2(0, pb, templateId, title, flags, dlgProc, category);
  // The constructor has already listed the map, so rollouts() on another thread may be reading
  // this field. The lock cannot be taken earlier, because the constructor takes it too.
  std::lock_guard<std::mutex> hold(registry().lock);
  map->rendParams = ip;
  return map;
}

void DestroyRParamMap2(IParamMap2* m) {
  delete m;
}

IParamMap2* CreateMParamMap2(MapID map_id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE, HWND hmedit,
                             const MCHAR* dlgTemplate, const MCHAR* title, DWORD flags,
                             ParamMap2UserDlgProc* dlgProc, HWND, int category) {
  if (!ip) return nullptr;
  ULONG_PTR resource = reinterpret_cast<ULONG_PTR>(dlgTemplate);
  int templateId = resource <= 0xffff ? static_cast<int>(resource) : 0;
  // The editor's window serves as parent, not as an adopted dialog window, so the map is not modal
  // and makes its own child window. materialEditor() is still null while WM_INITDIALOG runs and is
  // set just below.
  auto* map = new IParamMap2(map_id, pb, templateId, title, flags, dlgProc, category, hmedit);
  std::lock_guard<std::mutex> hold(registry().lock);
  map->mtlParams = ip;
  return map;
}

void DestroyMParamMap2(IParamMap2* m) {
  delete m;
}

TimeValue IMtlParams::GetTime() {
  return GetCOREInterface()->GetTime();
}

std::vector<IParamMap2*> IMtlParams::rollouts() {
  // The lock covers only the gathering. The returned pointers are not owned and hold only until
  // their maps are destroyed.
  std::lock_guard<std::mutex> hold(registry().lock);
  std::vector<IParamMap2*> out;
  for (IParamMap2* map : registry().maps)
    if (map->materialEditor() == this) out.push_back(map);
  return out;
}

TimeValue IRendParams::GetTime() {
  return GetCOREInterface()->GetTime();
}

std::vector<IParamMap2*> IRendParams::rollouts() {
  std::lock_guard<std::mutex> hold(registry().lock);
  std::vector<IParamMap2*> out;
  for (IParamMap2* map : registry().maps)
    if (map->renderDialog() == this) out.push_back(map);
  return out;
}

IParamMap2* IParamBlock2::GetMap(MapID map_id) {
  std::lock_guard<std::mutex> hold(registry().lock);
  // The oldest match wins. Render-dialog and material-editor rollouts count here too; only
  // modeless and modal maps are passed over.
  for (IParamMap2* map : registry().maps)
    if (!map->isModeless() && !map->isModal() && map->GetParamBlock() == this && map->GetMapID() == map_id)
      return map;
  return nullptr;
}

namespace HostRollouts {

IParamMap2* mapOfWindow(HWND hwnd) {
  std::lock_guard<std::mutex> hold(registry().lock);
  for (IParamMap2* map : registry().maps)
    if (map->GetHWnd() == hwnd) return map;
  return nullptr;
}

}  // namespace HostRollouts

namespace HostTest {

std::vector<IParamMap2*> paramMaps() {
  std::lock_guard<std::mutex> hold(registry().lock);
  std::vector<IParamMap2*> out;
  for (IParamMap2* map : registry().maps)
    if (!map->isModeless() && !map->isModal() && !map->renderDialog() && !map->materialEditor())
      out.push_back(map);
  return out;
}

}  // namespace HostTest
