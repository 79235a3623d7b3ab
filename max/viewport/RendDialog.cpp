// The floating "Volumetric Render Settings" dialog of the render component: a modeless tab dialog of the
// host with one rollup page that holds the fire, smoke colour and smoke opacity rollouts over "Rend PB".
#include <vector>

#include "kyxutils/KyxDlgCtor.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/RenderRolloutDialogProc.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/RollupWindow.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/TabDialog.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Module.h"
#include "platform/win32/Resources.h"

// Opens, updates and tears down the floating settings window. openRendDlg registers in-memory
// dialog resources, creates the window, stores it in rendDlg, then builds three parameter maps on
// rendPB; kRendDlgRollouts, rendDlgMaps and rendDlgRolloutOpen share one index. While rendDlg is
// set, updateRendDlgRollouts repaints the map that a changed parameter belongs to. WM_CLOSE
// arrives in this procedure, which hands over to closeRenderDialog; that saves the rollout states
// and the window position for the next opening as it destroys the maps and the window.
INT_PTR RendComponentMaxGUI::FloatDlg::dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)wParam, (void)lParam;
  if (msg == WM_CLOSE) {
    // closeRenderDialog does not touch this flag itself, so a close that does not come through
    // WM_CLOSE leaves it true.
    component->rendDlgOpen = false;
    component->closeRenderDialog();
  }
  return FALSE;
}

namespace {

// The floating dialog's rollouts: map id, dialog resource, title.
struct RendDlgRollout {
  MapID map;
  int resource;
  const char16_t* title;
};

// The order matters: openRendDlg picks the dialog procedure by index, 0 for fire, 1 for smoke
// colour and 2 for smoke opacity. The resource numbers must match the layouts registered below.
constexpr RendDlgRollout kRendDlgRollouts[3] = {{kMapFire, 109, u"Fire"},
                                                {kMapSmokeColor, 112, u"Smoke Color"},
                                                {kMapSmokeOpacity, 111, u"Smoke Opacity"}};

HINSTANCE rendDlgModule() {
  HMODULE module = nullptr;
  // Looking the module up by an address inside this code yields the binary that contains it, even
  // when that is a DLL loaded by the host. The reference count stays unchanged, so no FreeLibrary
  // is due.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&rendDlgModule), &module);
  return module;
}

// What the module's resource script holds on the desktop: the dialog and the three rollouts' layouts.
void registerRendDlgResources(HINSTANCE module) {
  // The static initialiser runs the lambda once, on the first call; later openings skip the
  // registration, and their module argument has no effect.
  static const bool registered = [module] {
    KYXUtils::KyxDlgCtor dialog;
    dialog.setDialog(u"Volumetric Render Settings", 0, 0, 240, 420,
                     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0);
    int32_t size = 0;
    void* bytes = dialog.buildTemplate(&size);
    if (bytes) {
      // The bytes are copied into a vector, so the template buffer can be freed right after. A
      // null template skips only this registration; the rollout layouts still follow.
      const auto* begin = static_cast<const uint8_t*>(bytes);
      Win32Platform::addDialogResource(module, RendComponentMaxGUI::kRendDlgResource,
                                       std::vector<uint8_t>(begin, begin + size));
      free(bytes);
    }
    auto button = [](int id, const char16_t* text) {
      return RolloutControl{id, WC_BUTTONW, text, BS_PUSHBUTTON};
    };
    auto label = [](int id, const char16_t* text) { return RolloutControl{id, WC_STATICW, text, 0}; };
    using Proc = RenderRolloutDialogProc;
    // The curve control covers its placeholder: 400 x 300 with the editor, a strip of 80 without.
    RolloutControl curveArea{Proc::kCurvePlaceholder, WC_STATICW, u"", 0, 400, 300};
    RolloutControl stripArea{Proc::kCurvePlaceholder, WC_STATICW, u"", 0, 400, 80};
    RegisterRolloutLayout(
        109, {curveArea, button(Proc::kResetButton, u"Reset"), button(Proc::kHelpButton, u"?"),
              label(Proc::kFireOpacityLabel, u"Color"), label(Proc::kFireOpacityItems[0], u"Opacity Texture"),
              label(Proc::kFireOpacityItems[1], u"Opacity Mode"),
              label(Proc::kFireOpacityItems[2], u"Opacity Texture Map")});
    RegisterRolloutLayout(112,
                          {stripArea, button(Proc::kResetButton, u"Reset"), button(Proc::kHelpButton, u"?")});
    RegisterRolloutLayout(111, {curveArea,
                                button(Proc::kResetButton, u"Reset"),
                                button(Proc::kHelpButton, u"?"),
                                label(Proc::kAbsorptionColourLabel, u"Absorption Color"),
                                {Proc::kAbsorptionSwatch, COLORSWATCHWINDOWCLASS, u"", 0}});
    return true;
  }();
  (void)registered;
}

}  // namespace

void RendComponentMaxGUI::openRendDlg() {
  if (rendDlg) return;
  const HINSTANCE module = rendDlgModule();
  registerRendDlgResources(module);
  Interface* ip = GetCOREInterface();
  if (!rendDlgProc) rendDlgProc = new FloatDlg(this);
  ITabbedDialog* dialog = GetTabDialogManager()->CreateTabbedDialog(
      ip->GetMAXHWnd(), module, MAKEINTRESOURCEW(kRendDlgResource), rendDlgProc, false);
  if (!dialog) return;
  // rendDlg is still null here, so after a failed floater is deleted a later call can try again.
  // rendDlgProc is kept and reused by that call.
  if (!dialog->DoFloater()) {
    dialog->DeleteThis();
    return;
  }
  rendDlg = dialog;
  dialog->AddPage(u"Volumetric Render Settings");
  HWND window = dialog->GetHWND();
  ip->RegisterDlgWnd(window);
  IRollupWindow* rollup = GetIRollup(window);
  for (int i = 0; i < 3; ++i) {
    const RendDlgRollout& r = kRendDlgRollouts[i];
    ParamMap2UserDlgProc* proc = i == 0 ? static_cast<ParamMap2UserDlgProc*>(new FireRolloutDialogProc)
                                 : i == 1
                                     ? static_cast<ParamMap2UserDlgProc*>(new SmokeColorRolloutDialogProc)
                                     : static_cast<ParamMap2UserDlgProc*>(new SmokeOpacityRolloutDialogProc);
    rendDlgMaps[i] = CreateRParamMap2(r.map, rendPB, rollup, module, MAKEINTRESOURCEW(r.resource), r.title,
                                      rendDlgRolloutOpen[i] ? 0 : APPENDROLL_CLOSED, proc);
  }
  SetWindowTextW(window, u"Tavix Kestrix - Volumetric Render Settings");
  HICON icon = LoadIconW(module, MAKEINTRESOURCEW(kRendDlgIcon));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  rendDlgOpen = true;
  if (rendDlgPos[0] >= 0 && rendDlgPos[1] >= 0)
    SetWindowPos(window, nullptr, rendDlgPos[0], rendDlgPos[1], 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(window, SW_SHOW);
  if (IParamMap2* rendering = findRollout(kMapRendering))
    EnableWindow(GetDlgItem(rendering->GetHWnd(), kVolumetricOptionsButton), FALSE);
  if (rollup) rollup->UpdateLayout();
  ReleaseIRollup(rollup);
  refreshRolloutRanges();
}

void RendComponentMaxGUI::closeRenderDialog() {
  if (!rendDlg) return;
  // Fallback for slots without a map: fire open, both smoke rollouts closed. An existing map then
  // overwrites its own entry.
  rendDlgRolloutOpen[0] = 1;
  rendDlgRolloutOpen[1] = rendDlgRolloutOpen[2] = 0;
  for (int i = 0; i < 3; ++i) {
    IParamMap2* map = rendDlgMaps[i];
    if (!map) continue;
    // The state has to be read before DestroyRParamMap2, and the slot is emptied first so that
    // code walking rendDlgMaps during the destruction skips it.
    rendDlgRolloutOpen[i] = map->isClosed() ? 0 : 1;
    rendDlgMaps[i] = nullptr;
    DestroyRParamMap2(map);
  }
  ITabbedDialog* dialog = rendDlg;
  // Cleared before the window goes, so a nested call returns at the top instead of deleting the
  // dialog twice.
  rendDlg = nullptr;
  if (HWND window = dialog->GetHWND()) {
    RECT r{};
    if (GetWindowRect(window, &r)) {
      rendDlgPos[0] = r.left;
      rendDlgPos[1] = r.top;
    }
    GetCOREInterface()->UnRegisterDlgWnd(window);
  }
  dialog->DeleteThis();
  if (IParamMap2* rendering = findRollout(kMapRendering)) updateRenderingRolloutState(rendering, false);
}

void RendComponentMaxGUI::refreshRolloutRanges() {
  for (IParamMap2* map : rendDlgMaps)
    if (auto* proc = map ? dynamic_cast<RenderRolloutDialogProc*>(map->GetUserDlgProc()) : nullptr)
      proc->updateValueRange();
}

void RendComponentMaxGUI::updateRendDlgRollouts(ParamID id) {
  // Comes before the rendDlg test because the rendering rollout is not one of this dialog's three
  // and has to follow these parameters with the dialog closed too.
  if (id == RendPB::rendMode || id == RendPB::sarg || id == RendPB::displacement || id == RendPB::useprt)
    if (IParamMap2* rendering = findRollout(kMapRendering))
      updateRenderingRolloutState(rendering, rendDlg != nullptr);
  if (!rendDlg) return;
  // Curve parameters get their rollout from curveRolloutOf; the switch overrides it for the
  // settings it lists. A result that matches no map id repaints nothing, while mod_d, for
  // instance, invalidates the smoke colour map.
  int rollout = curveRolloutOf(id);
  switch (id) {
    case RendPB::earg:
    case RendPB::mod_e:
    case RendPB::fire_opacity_mode:
    case RendPB::mod_et:
      rollout = kMapFire;
      break;
    case RendPB::darg:
    case RendPB::mod_d:
      rollout = kMapSmokeColor;
      break;
    case RendPB::targ:
    case RendPB::mod_t:
    case RendPB::absorption_tex:
    case RendPB::absorption_color:
      rollout = kMapSmokeOpacity;
      break;
    default:
      break;
  }
  for (IParamMap2* map : rendDlgMaps)
    if (map && int(map->GetMapID()) == rollout) map->Invalidate();
}
