// The particle texture's rollout panel: the channel menu and the gradient control of the channel remap.
#include <cfloat>
#include <new>

#include "gui/kit/WindowType.h"
#include "gui/kit/backend/GlobalGUIHolder.h"
#include "max/render/KestrixParticleTexMax.h"
#include "max/render/ParticleTexChannelReaders.h"
#include "max/viewport/KestrixCurveControlExpand3dsMax.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/Menus.h"
#include "shading/CurveReaders.h"

namespace {

constexpr const char* kPartTexGradientTitle = "Particle Color Remap";
constexpr const MCHAR* kNoSystemItem = u"No source particle system chosen";
constexpr const MCHAR* kNoChannelItem = u"No particle channel available";

}  // namespace

void KestrixParticleTexMax::PartTexGradientIntegratorMax::storeGradient(WPARAM) {
  if (texture && gradient)
    storeSplineToParams(*gradient, *texture, GetCOREInterface()->GetTime(), "partcolor_p", "partcolor_c");
}

ParamDlg* KestrixParticleTexMax::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  ParamBlockDesc2* pbd = getClassDesc()->GetParamBlockDescByID(pblock ? pblock->ID() : 1);
  // A failed allocation leaves a null panel, and the rollout then opens without the channel menu
  // and gradient.
  auto* panel = new (std::nothrow) KestrixParticleTexPanel(this);
  // The rollout takes the panel as it opens and deletes it when it closes.
  if (pbd) pbd->SetUserDlgProc(panel);
  ParamDlg* dlg = BaseTexture::CreateParamDlg(hwMtlEdit, imp);
  // The descriptor is shared by all textures of the class, so the panel is attached only while the
  // base call opens the rollout.
  if (pbd) pbd->SetUserDlgProc(nullptr);
  // Without a dialog no rollout has taken the panel over, so it is still owned here.
  if (!dlg) delete panel;
  return dlg;
}

KestrixParticleTexMax::KestrixParticleTexPanel::KestrixParticleTexPanel(KestrixParticleTexMax* tex)
    : edited(tex), creator(tex) {
  integrator.texture = tex;
  displaySettings.viewLimits[0] = displaySettings.viewLimits[1] = -FLT_MAX;
  displaySettings.viewLimits[2] = displaySettings.viewLimits[3] = FLT_MAX;
  // Leaves a margin of 0.1 on both sides of the 0 to 1 span, so keys at the ends stay visible. The
  // first two entries are the lower bounds, the last two the upper.
  displaySettings.curveBounds[0] = displaySettings.curveBounds[1] = -0.1f;
  displaySettings.curveBounds[2] = displaySettings.curveBounds[3] = 1.1f;
}

// The control lives inside the container and goes first. After WM_DESTROY both pointers are null
// and nothing is left to do.
KestrixParticleTexMax::KestrixParticleTexPanel::~KestrixParticleTexPanel() {
  delete control;
  if (container) container->DestroyWnd();
}

INT_PTR KestrixParticleTexMax::KestrixParticleTexPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd,
                                                                UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      edited = creator;
      dialog = hWnd;
      HWND placeholder = hWnd ? GetDlgItem(hWnd, kGradientContainer) : nullptr;
      KYXGUI::GUIHandler* handler = GlobalGUIHolder::getGlobalGUIHandler();
      if (!placeholder || !handler) break;
      container = new KYXGUI::GenWnd;
      container->setType(KYXGUI::kTypeHostWindow);
      handler->attachHostWindow(container, placeholder);
      // Each failure on the way to the gradient leaves control null, and the methods below check
      // for that, so the rest of the rollout keeps working.
      if (!container->nativeWindow) {
        // A kit without windows: the rollout works without its gradient.
        delete container;
        container = nullptr;
        break;
      }
      RECT area{};
      GetClientRect(placeholder, &area);
      control = new KestrixCurveControl;
      if (control->create(displaySettings, handler, kPartTexGradientTitle, container, 0, 0,
                          area.right - area.left, area.bottom - area.top, false, true,
                          new KestrixCurveControlExpandAllocator3dsMax, nullptr) != 0) {
        delete control;
        control = nullptr;
        break;
      }
      // The control keeps a pointer to a member of the panel, so it must not outlive the panel.
      if (control->gradient) control->gradient->colorSelector = &colorPicker;
      integrator.window = hWnd;
      // Forced, because the integrator is attached only past the comparison in loadGradient; a new
      // control already showing an equal ramp would otherwise never report edits.
      loadGradient(t, true);
      // Comes after loadGradient, which enables the control whenever a ramp was read. This call
      // settles the final state from the two switches, and Update keeps the same order.
      setEnableStates(t, map);
      control->zoomExtents();
      break;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kChannelMenuButton) showChannelMenu(t);
      break;
    case WM_PAINT:
      if (container) container->InvalidateRect(nullptr, false);
      break;
    // The members are cleared before their objects are destroyed, so a message arriving meanwhile
    // finds null instead of a half-destroyed window. The control again goes before its host.
    case WM_DESTROY: {
      KestrixCurveControl* c = control;
      control = nullptr;
      delete c;
      KYXGUI::GenWnd* host = container;
      container = nullptr;
      if (host) host->DestroyWnd();
      break;
    }
    default:
      break;
  }
  // Every message reaches the integrator, including those handled above, as all cases leave the
  // switch by break.
  integrator.onControlChanged(msg, wParam, lParam);
  return FALSE;
}

// Retargets an open rollout to another texture. The integrator has to follow, or edits of the
// gradient would be written into the previous one. A null target keeps the current texture.
void KestrixParticleTexMax::KestrixParticleTexPanel::SetThing(ReferenceTarget* m) {
  if (!m) return;
  edited = static_cast<KestrixParticleTexMax*>(m);
  integrator.texture = edited;
}

void KestrixParticleTexMax::KestrixParticleTexPanel::Update(TimeValue t, Interval&, IParamMap2* map) {
  // Not forced, so a refresh that finds the same ramp leaves the control and its selection of
  // integrators untouched.
  loadGradient(t, false);
  setEnableStates(t, map);
}

void KestrixParticleTexMax::KestrixParticleTexPanel::showChannelMenu(TimeValue t) {
  IParamBlock2* pb = edited ? edited->pblock : nullptr;
  if (!pb) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  INode* system = pb->GetINode(ptx_system, t);
  // Stays empty without a system, which also makes the range test after the menu fail for every
  // returned id.
  KYXUtils::KyxArray<KYXUtils::KyxString> names;
  if (!system) {
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, kNoSystemItem);
  } else {
    names = listParticleTexChannels(system, t);
    if (names.count == 0) AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, kNoChannelItem);
    // Ids start at 1 because TrackPopupMenu returns 0 when the menu is dismissed. Command 3
    // therefore stands for names[2].
    for (int k = 0; k < names.count; ++k) {
      const std::u16string text = HostText::fromUtf8(names[k].c_str());
      AppendMenuW(menu, MF_STRING, kFirstChannelCommand + UINT(k), text.c_str());
    }
  }
  RECT button{};
  if (HWND control = dialog ? GetDlgItem(dialog, kChannelMenuButton) : nullptr)
    GetWindowRect(control, &button);
  const UINT chosen = UINT(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, button.left, button.bottom, 0, dialog, nullptr));
  DestroyMenu(menu);
  if (chosen >= kFirstChannelCommand && chosen < kFirstChannelCommand + UINT(names.count))
    edited->setString("colpartchan", t, names[int(chosen - kFirstChannelCommand)].c_str(), 0);
}

// Needs both the window and a texture, so it does nothing in a rollout that opened without its
// gradient.
void KestrixParticleTexMax::KestrixParticleTexPanel::loadGradient(TimeValue t, bool forced) {
  if (!control || !container || !edited) return;
  EkvRamps::ColorRamp ramp;
  if (readSpline(*edited, ramp, t, "partcolor_p", "partcolor_c")) {
    const EkvRamps::ColorRamp* shown = control->getColorRamp();
    if (shown && shown->equals(ramp) && !forced) return;
    control->setColorRamp(ramp, false, false);
    // Clearing first keeps the integrator registered once, however often a ramp is loaded.
    control->removeAllIntegrators();
    control->addIntegrator(&integrator);
    control->Enable(true);
  } else {
    // When the lists cannot be read, an empty ramp replaces the old one and the control is
    // disabled, so no stale gradient can be edited.
    control->setColorRamp(EkvRamps::ColorRamp(), false, false);
    control->Enable(false);
  }
  control->redraw(false, true, false);
}

// With the channel on and the remap off, only the range is enabled; with both on, the gradient and
// the component; with the channel off, none of them. Without a parameter map only the gradient
// control is set.
void KestrixParticleTexMax::KestrixParticleTexPanel::setEnableStates(TimeValue t, IParamMap2* map) {
  IParamBlock2* pb = edited ? edited->pblock : nullptr;
  if (!pb) return;
  const bool fromChannel = pb->GetInt(ptx_colfrompartchan, t) != 0;
  const bool remap = pb->GetInt(ptx_partcolremap, t) != 0;
  if (control) control->Enable(fromChannel && remap);
  if (!map) return;
  map->Enable(ptx_remapcolcomp, fromChannel && remap);
  map->Enable(ptx_partcolmin, fromChannel && !remap);
  map->Enable(ptx_partcolmax, fromChannel && !remap);
}
