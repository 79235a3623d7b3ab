/*
 * Runs the three curve rollouts of the render settings dialog and keeps the curve control of each
 * in step with the component's parameters. DlgProc finds the component, builds the control on
 * WM_INITDIALOG and tears it down on WM_DESTROY. Parameter changes come in through Update, which
 * calls the rollout's updateControl: it refreshes the value range, takes the source into
 * lastSource, reads the lists and shows them. Edits go the other way, through the integrator,
 * whose store methods pick the target lists by lastSource, so an update must have run before an
 * edit can be stored. The last function is separate and only sets enabled states.
 */
#include "max/viewport/RenderRolloutDialogProc.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "gui/kit/WindowType.h"
#include "gui/kit/backend/GlobalGUIHolder.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/viewport/KestrixCurveControlExpand3dsMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/HSVDlg.h"
#include "platform/host/Hold.h"
#include "platform/host/Interface.h"
#include "platform/win32/Shell.h"
#include "shading/CurveReaders.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Per rollout kind: the control's title, the undo name of Reset and the documentation page of Help.
struct RenderRolloutText {
  const char* title;
  const char16_t* resetUndo;
  const char16_t* help;
};

// Indexed by the rollout's kind, 0 to 2, so the order must follow the Kind enum; users check the
// range of kind first.
constexpr RenderRolloutText kRenderRolloutTexts[3] = {
    {"Fire Diagram", u"Reset emissive", u"https://docs.tavix.com/kestrix/rendering/fire"},
    {"Smoke Color Diagram", u"Reset diffuse", u"https://docs.tavix.com/kestrix/rendering/smoke-color"},
    {"Smoke Opacity Diagram", u"Reset transparency",
     u"https://docs.tavix.com/kestrix/rendering/smoke-opacity"},
};

// The family's lists by the rollout's kind: colour families of the fire and smoke colour rollouts, power
// families of the fire and smoke opacity rollouts (the readers' kinds are the rollouts' kinds).
bool renderFamilyNames(int kind, int source, bool power, CurveListNames& names) {
  // A kind that lacks the asked family gives false, and the store methods then write nothing.
  // Smoke colour (1) has no power family, smoke opacity (2) no colour family.
  if (power) return (kind == 0 || kind == 2) && powerCurveListNames(kind, source, names);
  return (kind == 0 || kind == 1) && colorCurveListNames(kind, source, names);
}

}  // namespace

void RenderRolloutDialogProc::RenderDiagramIntegratorMax::storeCurve(WPARAM value) {
  (void)value;
  CurveListNames n;
  if (!curve || !owner->component || !renderFamilyNames(owner->kind, owner->lastSource, true, n)) return;
  // Writing the lists can make the host call Update in the middle of the store; the flag holds
  // that call off until all three lists are written.
  owner->storingEdit = true;
  storeMultiCurveToParams(*curve, *owner->component, GetCOREInterface()->GetTime(), n.names[0], n.names[1],
                          n.names[2]);
  owner->storingEdit = false;
}

void RenderRolloutDialogProc::RenderDiagramIntegratorMax::storeGradient(WPARAM value) {
  (void)value;
  CurveListNames n;
  if (!gradient || !owner->component || !renderFamilyNames(owner->kind, owner->lastSource, false, n)) return;
  // Same guard as for the curve, here around the two lists of the gradient.
  owner->storingEdit = true;
  storeSplineToParams(*gradient, *owner->component, GetCOREInterface()->GetTime(), n.names[0], n.names[1]);
  owner->storingEdit = false;
}

// The limits are ordered left, bottom, right, top: the horizontal axis is left open, while the
// vertical one runs from -0.1 to 1.1, a tenth beyond the 0 to 1 range on both sides. The settings
// are only prepared here; the control is made from them when the dialog opens.
RenderRolloutDialogProc::RenderRolloutDialogProc(int kind, const char* sourceParam, bool hasCurve,
                                                 bool hasGradient, int style)
    : kind(kind), sourceParam(sourceParam), hasCurve(hasCurve), hasGradient(hasGradient) {
  displaySettings.viewLimits[0] = displaySettings.curveBounds[0] = -FLT_MAX;
  displaySettings.viewLimits[1] = displaySettings.curveBounds[1] = -0.1f;
  displaySettings.viewLimits[2] = displaySettings.curveBounds[2] = FLT_MAX;
  displaySettings.viewLimits[3] = displaySettings.curveBounds[3] = 1.1f;
  displaySettings.expandedWidth = 1024;
  displaySettings.evalMode = style;
}

RenderRolloutDialogProc::~RenderRolloutDialogProc() {
  destroyControl();
}

// Goes from the map to its parameter block and on to the block's owner. Gives null when the map or
// the block is missing, and DlgProc then ignores the message.
RendComponentMaxGUI* RenderRolloutDialogProc::findComponent(IParamMap2* map) {
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  return block ? getRendComponent(block->GetOwner()) : nullptr;
}

INT_PTR RenderRolloutDialogProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                         LPARAM lParam) {
  dialog = hWnd;
  // Looked up once and kept until WM_DESTROY clears it, so the same object can serve a dialog
  // opened later on another component.
  if (!component) component = findComponent(map);
  if (!component) return 0;
  switch (msg) {
    case WM_INITDIALOG:
      createControl(t, map);
      break;
    case WM_CLOSE:
      storePlacement();
      break;
    case WM_PAINT:
      if (hostWindow) hostWindow->Redraw(nullptr);
      break;
    case WM_DESTROY:
      // The host takes rollouts down without closing them first: the placement is kept here too.
      storePlacement();
      // Must follow storePlacement, which reads the placement from the live control.
      destroyControl();
      integrator.init();
      component = nullptr;
      // Returns at once, because the integrator has just been reset and the component dropped; the
      // messages that break out of the switch still reach the integrator below.
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kResetButton) resetDefaults();
      if (LOWORD(wParam) == kHelpButton && kind >= 0 && kind < 3)
        ShellExecuteW(nullptr, u"open", kRenderRolloutTexts[kind].help, nullptr, nullptr, SW_SHOWNORMAL);
      break;
    default:
      break;
  }
  integrator.onControlChanged(msg, wParam, lParam);
  return 0;
}

// Builds the host window over the placeholder item, then the control inside it, and fills it at t.
// Each early return leaves control null, and the other methods check for that, so the rollout's
// plain parameters go on working.
void RenderRolloutDialogProc::createControl(TimeValue t, IParamMap2* map) {
  if (kind < 0 || kind > 2) return;
  KYXGUI::GUIHandler* handler = GlobalGUIHolder::getGlobalGUIHandler();
  HWND placeholder = GetDlgItem(dialog, kCurvePlaceholder);
  if (!handler || !placeholder) return;
  hostWindow = new KYXGUI::GenWnd;
  hostWindow->setType(KYXGUI::kTypeHostWindow);
  handler->attachHostWindow(hostWindow, placeholder);
  if (!hostWindow->nativeWindow) {
    // A kit without windows: the rollout works without its control.
    delete hostWindow;
    hostWindow = nullptr;
    return;
  }
  const CurveEditorPlacement* placement = component->editorPlacement[kind];
  // Has to come before create, which takes the display settings with the expanded editor's
  // position in them. The placement is null until one has been stored for this kind.
  placeExpandedEditor(displaySettings, placement);
  RECT area{};
  GetClientRect(placeholder, &area);
  control = new KestrixCurveControl;
  if (control->create(displaySettings, handler, kRenderRolloutTexts[kind].title, hostWindow, 0, 0,
                      area.right - area.left, area.bottom - area.top, hasCurve, hasGradient,
                      new KestrixCurveControlExpandAllocator3dsMax, nullptr) != 0) {
    delete control;
    control = nullptr;
    return;
  }
  // The gradient part exists only in rollouts that asked for one. The picker is a member of this
  // object, which deletes the control before its members go.
  if (hasGradient && control->gradient) control->gradient->colorSelector = &colorPicker;
  integrator.window = dialog;
  if (placement && placement->expanded) control->toggleExpand();
  updateControl(t, map);
  // Zooms regardless of the source: lastSource outlives a closed dialog, so on reopening with the
  // same source the update above sees no change and does not zoom.
  control->zoomExtents();
}

// Both members are cleared before the objects go, so a message arriving during the teardown finds
// null. The control goes before the host window it was created in.
void RenderRolloutDialogProc::destroyControl() {
  KestrixCurveControl* c = control;
  control = nullptr;
  delete c;
  KYXGUI::GenWnd* host = hostWindow;
  hostWindow = nullptr;
  if (host) host->DestroyWnd();
}

// Does nothing once the control is gone, so a stored placement is not overwritten then. The
// placement belongs to the component, one per kind, and is allocated on the first store.
void RenderRolloutDialogProc::storePlacement() {
  if (!component || !control || kind < 0 || kind > 2) return;
  CurveEditorPlacement*& placement = component->editorPlacement[kind];
  if (!placement) placement = new CurveEditorPlacement;
  *placement = currentEditorPlacement(control);
}

void RenderRolloutDialogProc::resetDefaults() {
  if (kind < 0 || kind > 2) return;
  // Puts all parameter writes of the reset into one undo step, named after the rollout's kind.
  theHold.Begin();
  if (kind == kFire)
    component->resetFireDefaults(-1);
  else if (kind == kSmokeColor)
    component->resetSmokeColorDefaults(-1);
  else
    component->resetSmokeOpacityDefaults(-1);
  theHold.Accept(kRenderRolloutTexts[kind].resetUndo);
  if (control) control->zoomExtents();
}

// Passes the source channel's minimum and maximum on to the control. Without a channel, a loaded
// frame or a range for the channel, the last known range stays.
void RenderRolloutDialogProc::updateValueRange() {
  if (!component || kind < 0 || kind > 2) return;
  int codes[3];
  readShaderChannelArgs(*component, codes);
  const int channel = codes[kind];
  KestrixFrameData* frame = component->getCurrentFrame();
  float lo = 0.0f, hi = 0.0f;
  if (channel <= 0 || !frame || !frame->getChannelMinMax(channel, lo, hi)) return;
  // An unchanged range ends here, which spares the control new settings on each parameter update.
  if (lo == displaySettings.rangeStart && hi == displaySettings.rangeEnd) return;
  displaySettings.rangeStart = lo;
  displaySettings.rangeEnd = hi;
  if (control) {
    // Starts from the control's own settings and not from displaySettings, because the fire
    // rollout writes the gamma only into the control's copy.
    KestrixCurveControl::DisplaySettings s = control->settings;
    s.rangeStart = lo;
    s.rangeEnd = hi;
    control->setDisplaySettings(s);
  }
}

bool RenderRolloutDialogProc::takeSource(TimeValue t) {
  // Falls under the name given to the constructor, such as "earg" for fire. The stored value also
  // decides which lists the next edit is written to.
  const int source = component->getInt(sourceParam.c_str(), t, 0);
  const bool changed = source != lastSource;
  lastSource = source;
  return changed;
}

bool RenderRolloutDialogProc::showCurves(const EkvRamps::MultiCurve* curve, const EkvRamps::ColorRamp* ramp) {
  bool set = false;
  // Clearing the listeners before adding keeps the integrator registered once, however often
  // curves are set.
  auto attach = [this] {
    control->removeAllIntegrators();
    control->addIntegrator(&integrator);
    control->Enable(true);
  };
  const EkvRamps::MultiCurve* shownCurve = control->getCurve();
  // Only a differing curve is set, so an update that changes something else leaves the shown one
  // alone.
  if (curve && shownCurve && !shownCurve->equals(*curve)) {
    control->setCurve(*curve, false, false);
    attach();
    set = true;
  }
  const EkvRamps::ColorRamp* shownRamp = control->getColorRamp();
  if (ramp && shownRamp && !shownRamp->equals(*ramp)) {
    control->setColorRamp(*ramp, false, false);
    attach();
    set = true;
  }
  // A control shown empty before is enabled again once its family reads, even when it still reads empty.
  if (!control->IsEnabled()) {
    attach();
    set = true;
  }
  return set;
}

void RenderRolloutDialogProc::showNothing() {
  // The listener goes first, so that emptying the control cannot be taken for an edit and written
  // back.
  control->removeAllIntegrators();
  if (hasCurve) control->setCurve(EkvRamps::MultiCurve(), false, false);
  if (hasGradient) control->setColorRamp(EkvRamps::ColorRamp(), false, false);
  control->Enable(false);
  control->redraw(true, true, false);
}

FireRolloutDialogProc::FireRolloutDialogProc() : RenderRolloutDialogProc(kFire, "earg", true, true, 1) {}

// Fire needs both its power curve and its gradient: if either has no family for the source, the
// control is emptied. The enabled states and labels are set before that check, so they are right
// for such a source too.
void FireRolloutDialogProc::updateControl(TimeValue t, IParamMap2* map) {
  if (!component) component = map ? getRendComponent(map->GetParamBlock()->GetOwner()) : nullptr;
  if (!component || !control) return;
  updateValueRange();
  const bool sourceChanged = takeSource(t);
  EkvRamps::MultiCurve curve;
  EkvRamps::ColorRamp ramp;
  const bool curveRead = readPowerCurve(*component, curve, t, kind, lastSource);
  const bool rampRead = readColorCurve(*component, ramp, t, kind, lastSource);

  const bool opacityFromTexture = component->getInt("fire_opacity_mode", t, 0) == 2;
  const bool modulated = component->getInt("mod_et", t, 0) != 0;
  // The texture slot is usable when the texture is the source itself (4) or when it modulates
  // another source.
  map->Enable(RendPB::etxt, lastSource == 4 || component->getInt("mod_e", t, 0) != 0);
  map->Enable(RendPB::mod_et, opacityFromTexture);
  // The opacity texture needs both: its modulation switched on and the opacity mode that has one.
  map->Enable(RendPB::ettxt, modulated && opacityFromTexture);
  for (int item : kFireOpacityItems)
    ShowWindow(GetDlgItem(dialog, item), opacityFromTexture ? SW_SHOW : SW_HIDE);
  const char* label = opacityFromTexture ? "Color and Opacity" : "Color";
  SetDlgItemTextW(dialog, kFireOpacityLabel, KYXUtils::KyxString(label).getWide());
  control->setWindowTextAll((std::string("Fire ") + label).c_str());

  if (!curveRead || !rampRead) {
    showNothing();
    return;
  }
  bool set = showCurves(&curve, &ramp);
  const float gamma = gammaMgr.IsEnabled() ? gammaMgr.GetDisplayGamma() : 1.0f;
  // Compared with the control's current gamma, so a changed host setting takes effect at the next
  // update and an unchanged one costs no redraw.
  if (control->settings.gamma != gamma) {
    KestrixCurveControl::DisplaySettings s = control->settings;
    s.gamma = gamma;
    control->setDisplaySettings(s);
    set = true;
  }
  // Zooming only on a change of source keeps the person's view while they edit the same family.
  if (sourceChanged) control->zoomExtents();
  if (set) control->redraw(true, true, false);
}

SmokeColorRolloutDialogProc::SmokeColorRolloutDialogProc()
    : RenderRolloutDialogProc(kSmokeColor, "darg", false, true, 2) {}

void SmokeColorRolloutDialogProc::updateControl(TimeValue t, IParamMap2* map) {
  if (!component) component = map ? getRendComponent(map->GetParamBlock()->GetOwner()) : nullptr;
  if (!component || !control) return;
  updateValueRange();
  const bool sourceChanged = takeSource(t);
  map->Enable(RendPB::dtxt, lastSource == 4 || component->getInt("mod_d", t, 0) != 0);
  EkvRamps::ColorRamp ramp;
  if (!readColorCurve(*component, ramp, t, kind, lastSource)) {
    showNothing();
    return;
  }
  if (showCurves(nullptr, &ramp)) control->redraw(true, true, false);
  if (sourceChanged) control->zoomExtents();
}

SmokeOpacityRolloutDialogProc::SmokeOpacityRolloutDialogProc()
    : RenderRolloutDialogProc(kSmokeOpacity, "targ", true, false, 2) {}

void SmokeOpacityRolloutDialogProc::updateControl(TimeValue t, IParamMap2* map) {
  if (!component) component = map ? getRendComponent(map->GetParamBlock()->GetOwner()) : nullptr;
  if (!component || !control) return;
  updateValueRange();
  const bool sourceChanged = takeSource(t);
  map->Enable(RendPB::ttxt, lastSource == 4 || component->getInt("mod_t", t, 0) != 0);
  map->Enable(RendPB::smoketransp, lastSource == 0);

  const bool textured = component->getTexmap("absorption_tex", t, 0) != nullptr;
  // Keeps "absorption_arg" at 1 with a texture and 0 without. The value is compared first, because
  // a write on each update could itself call for another update.
  if (component->getInt("absorption_arg", t, 0) != (textured ? 1 : 0))
    component->setInt("absorption_arg", t, textured ? 1 : 0, 0);
  EnableWindow(GetDlgItem(dialog, kAbsorptionColourLabel), textured ? FALSE : TRUE);
  if (IColorSwatch* swatch = GetIColorSwatch(GetDlgItem(dialog, kAbsorptionSwatch))) {
    if (textured) {
      swatch->Disable();
      swatch->SetColor(kAbsorptionTextureGrey);
    } else {
      const LmUtils::Vector c = component->getPoint3("absorption_color", t, 0);
      // Scales 0 to 1 to a byte with rounding; COLORREF holds red in the lowest byte. The colour
      // (1, 0.5, 0) gives 255, 128 and 0, packed as 0x0080FF.
      auto byte = [](float v) { return COLORREF(std::lround(v * 255.0f)) & 0xFF; };
      swatch->Enable(TRUE);
      swatch->SetColor(byte(c.x) | (byte(c.y) << 8) | (byte(c.z) << 16));
    }
    // The swatch interface was acquired from the dialog item and has to be given back on both
    // branches.
    ReleaseIColorSwatch(swatch);
  }

  EkvRamps::MultiCurve curve;
  if (!readPowerCurve(*component, curve, t, kind, lastSource)) {
    showNothing();
    return;
  }
  if (showCurves(&curve, nullptr)) control->redraw(true, true, false);
  if (sourceChanged) control->zoomExtents();
}

void updateRenderingRolloutState(IParamMap2* map, bool dialogOpen) {
  if (!map) return;
  RendComponentMaxGUI* rend =
      getRendComponent(map->GetParamBlock() ? map->GetParamBlock()->GetOwner() : nullptr);
  if (!rend) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  const int mode = rend->getInt("rendMode", t, 0);
  // Ocean modes 5 and 6 are also mesh modes, so with them both the mesh and the ocean controls are
  // enabled and the volumetric step controls disabled.
  const bool mesh = mode >= 4 && mode <= 6;
  const bool ocean = mode == 5 || mode == 6;
  map->Enable(RendPB::stex, rend->getInt("sarg", t, 0) == 0);
  map->Enable(RendPB::displ2d, rend->getInt("displacement", t, 0) != 0 && !mesh);
  EnableWindow(GetDlgItem(map->GetHWnd(), RendComponentMaxGUI::kVolumetricOptionsButton),
               !dialogOpen && mode <= 2 ? TRUE : FALSE);
  for (ParamID id : {RendPB::rendstep, RendPB::rendshadstep, RendPB::borderFade, RendPB::sampler})
    map->Enable(id, !mesh);
  map->Enable(RendPB::hhfactor, mode == 2);
  for (ParamID id : {RendPB::uwglasses, RendPB::oceanlevel, RendPB::meshsubdiv, RendPB::oceanhorizrough,
                     RendPB::oceanextramargin, RendPB::pureocean})
    map->Enable(id, ocean);
  for (ParamID id : {RendPB::mbself, RendPB::smoothmesh, RendPB::useprt}) map->Enable(id, mesh);
  map->Enable(RendPB::prtsz, mesh && rend->getInt("useprt", t, 0) != 0);
}
