/*
 * Runs the Preview rollout: a dialog message finds the component that owns the rollout's parameter
 * block, and the static operations then work on that component and its controls. The save and
 * self-illumination buttons need an open classic preview and otherwise end in a message. The
 * particle part is a chain: the system list is filled from the table, the chosen row is copied
 * into single-valued mirrors, and the controls are enabled from those mirrors, so the three steps
 * must run in that order. While the dialog is still being made, the operations take its map and
 * window from a thread-local record instead of looking the rollout up.
 */
#include "max/viewport/PreviewPanel.h"

#include "max/viewport/IncludeExcludeDialog.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/VolumeVis.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/WinUser.h"
#include "shading/VolumeShader.h"

namespace {

// The light class that the preview's lights leave out besides the plug-in's fire light.
constexpr Class_ID kPreviewPanelSkippedLightClass(0x42e83fda, 0x94136ad4);
// The message number of the classic-preview buttons' message.
constexpr int kPreviewPanelOpenFirstMessage = 45;

// Goes from the map to its parameter block and on to the block's owner. The result is null without
// a map or a block, and DlgProc then ignores the message.
RendComponentMaxGUI* previewPanelComponent(IParamMap2* map) {
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  return block ? getRendComponent(block->GetOwner()) : nullptr;
}

// The thresholds that the automatic range sets by itself.
constexpr const char* kPreviewPanelThresholds[] = {"prv_t_threshold",
                                                   "prv_t_threshold2",
                                                   "prv_smoke_threshold",
                                                   "prv_smoke_threshold2",
                                                   "prv_visc_threshold1",
                                                   "prv_visc_threshold2",
                                                   "prv_fuel_threshold",
                                                   "prv_fuel_threshold2",
                                                   "prv_v_threshold",
                                                   "prv_v_threshold2",
                                                   "viewVelStreamlinesThreshold",
                                                   "viewVelStreamlinesThreshold2",
                                                   "prv_f_threshold",
                                                   "prv_f_threshold2",
                                                   "prv_uvw_threshold",
                                                   "prv_uvw_threshold2",
                                                   "prv_plank_t"};

// The enabling of a parameter's control on the rollout when the rollout's block holds it.
void previewPanelEnable(RendComponentMaxGUI* component, IParamMap2* map, const char* name, bool on) {
  // The id that findParam returns counts within the block it reports. Passing it to a map of
  // another block could switch an unrelated control, hence the comparison before Enable.
  IParamBlock2* block = nullptr;
  const ParamID id = component->findParam(name, block);
  if (block && block == map->GetParamBlock()) map->Enable(id, on ? TRUE : FALSE);
}

// The rollout being made: its map and window as the dialog procedure has them.
struct PreviewPanelRollout {
  // Both fields are null when there is no rollout; the operations test the two and return early.
  IParamMap2* map;
  HWND window;
};

// Looks up the open rollout by its map id. A null component or a closed rollout gives a pair of
// nulls rather than an error.
PreviewPanelRollout previewPanelRollout(RendComponentMaxGUI* component) {
  IParamMap2* map = component ? component->findRollout(kMapPreview) : nullptr;
  return {map, map ? map->GetHWnd() : nullptr};
}

// Set while DlgProc handles WM_INITDIALOG and null otherwise. The operations test its map first
// and fall back to previewPanelRollout, so the same functions serve during and after the making of
// the dialog.
thread_local PreviewPanelRollout previewPanelInitialising{nullptr, nullptr};

}  // namespace

const char* const PreviewPanel::kOpenPreviewFirst =
    "The classic GPU preview is not open. Open it first from the viewport menu: Extended Viewports > Kestrix "
    "GPU Preview.";

// Routes the messages by control id: LOWORD of wParam is the control and HIWORD its notification
// code. The result is 0 whether or not a message was acted on.
INT_PTR PreviewPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  RendComponentMaxGUI* component = previewPanelComponent(map);
  if (!component) return 0;
  switch (msg) {
    case WM_INITDIALOG:
      // The rollout is listed with the component only once this message is through: the operations are
      // given it meanwhile.
      previewPanelInitialising = {map, hWnd};
      enableGpuLightingControls(component);
      enablePreviewThresholds(component);
      // The order of the next three calls matters: the list must have a selection before its row
      // can be copied, and the mirrors must hold that row before the controls are enabled from
      // them.
      refreshSystemList(component);
      copySelectedSystemToFace(component);
      enableParticlePreviewControls(component);
      // A record left set would send later calls, even for another component, to this map and
      // window.
      previewPanelInitialising = {nullptr, nullptr};
      break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case SimRolloutControls::IDC_PRV_PRT_SYSTEMS:
          // Windows sends CBN_SELCHANGE when the person picks an entry, not when CB_SETCURSEL sets
          // one. Code that calls refreshSystemList therefore has to copy the row itself, as the
          // initialisation does.
          if (HIWORD(wParam) == CBN_SELCHANGE) {
            copySelectedSystemToFace(component);
            enableParticlePreviewControls(component);
          }
          break;
        case SimRolloutControls::IDC_PRV_GPU_SAVE:
          saveImages(component, hWnd);
          break;
        case SimRolloutControls::IDC_PRV_GPU_SELF_ILLUM:
          selfIlluminate(component, t);
          break;
        case SimRolloutControls::IDC_PRV_GPU_LIGHTS:
          editLights(component, hWnd);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return 0;
}

void PreviewPanel::saveImages(RendComponentMaxGUI* component, HWND) {
  if (!currentVolumeVis) {
    component->showMessage(kOpenPreviewFirst, kPreviewPanelOpenFirstMessage, 2);
    return;
  }
  // An owner without the simulator interface gives null: the images are still saved, just with
  // nothing to pause or resume.
  auto* simulator = dynamic_cast<KestrixSimulatorInterface*>(component->owner);
  if (simulator) simulator->pauseSimulation();
  // Both ends are included: 10 to 12 gives 12 - 10 + 1 = 3 frames. The start goes over in ticks,
  // and saveGPUPreviewFrames divides it back to frame 10.
  const int from = component->getInt("gpu_save_from", 0, 0);
  const int to = component->getInt("gpu_save_to", 0, 0);
  // A range that ends before it starts has no frames; the save takes a count below 1 as nothing to do.
  component->saveGPUPreviewFrames(from * GetTicksPerFrame(), to - from + 1, true);
  if (simulator) simulator->resumeSimulation();
}

// Builds a temporary volume shader for the first selected node, lets it compute the
// self-illumination map, and uploads that map to the classic preview. With nothing selected, or no
// shader for the node, it returns without a message.
void PreviewPanel::selfIlluminate(RendComponentMaxGUI* component, TimeValue t) {
  VolumeVis* vis = currentVolumeVis;
  if (!vis) {
    component->showMessage(kOpenPreviewFirst, kPreviewPanelOpenFirstMessage, 2);
    return;
  }
  Interface* ip = GetCOREInterface();
  if (ip->GetSelNodeCount() < 1) return;
  IVolumeShader3dsMax* shader =
      createVolumeShader3dsMax(ip->GetSelNode(0), dynamic_cast<Object*>(component->owner));
  if (!shader) return;
  prepareRenderData(component, shader, t, component->getInt("rendMode", t, 0) < 3, false,
                    kPrepareGpuSelfIllumination);
  VolumeShader* volume = shader->getVolumeShader();
  if (volume) {
    // The stride is cubed because it applies along three axes: a stride of 2 passes 8, a stride of
    // 1 passes 1.
    const float f = float(component->getPreviewStride(t));
    const float radius = component->getFloat("radmult", t, 0);
    // The strength falls with the square of the radius: lightsmultself 1 with radmult 2 gives 1 /
    // 4 = 0.25. A radius of 0 gives 0 instead of a division by zero.
    const float multiplier =
        radius != 0.0f ? component->getFloat("lightsmultself", t, 0) / (radius * radius) : 0.0f;
    const bool cancelled =
        volume->buildSelfIllumMap(f * f * f, multiplier, component->getInt("al_decay", t, 0), -1);
    // A failed or cancelled build leaves the preview's previous map.
    if (!cancelled) vis->uploadLightCache(&volume->selfIllumMap, volume->selfIllumMapSize);
  }
  // Reached with or without a volume and after a cancelled build too, so the shader made above is
  // released on each of these paths. It has to come after the upload, which reads the map from the
  // volume shader.
  deleteVolumeShader3dsMax(shader);
  ip->RedrawViews(ip->GetTime());
}

void PreviewPanel::editLights(RendComponentMaxGUI* component, HWND owner) {
  INodeTab nodes;
  // Entries whose node is gone are left out here, so the dialog starts from nodes that exist.
  for (int i = 0, n = component->getCount("gpu_lightnodes"); i < n; ++i)
    if (INode* node = component->getNode("gpu_lightnodes", 0, i)) nodes.Append(1, &node);
  // The flag and the node table go into the dialog as the current state, and what they hold
  // afterwards is filtered and written back below.
  bool exclude = component->getInt("gpu_light_incl", 0, 0) != 0;
  showIncludeExcludeDialog(owner, u"GPU Preview Lights Include/Exclude", LIGHT_CLASS_ID, nodes, exclude);
  // Whatever the person did, fire lights light the preview through the fire itself and never stay listed.
  INodeTab kept;
  for (int i = 0; i < nodes.Count(); ++i) {
    INode* node = nodes[i];
    Object* object = node ? node->GetObjectRef() : nullptr;
    // The base object lies beneath any modifiers, so a light with a modifier on it is still
    // recognised by its class. A node without an object gets a default Class_ID instead.
    Object* base = object ? object->FindBaseObject() : nullptr;
    const Class_ID id = base ? base->ClassID() : Class_ID();
    if (id == KestrixIds::kFireLightObjectLumoMaxClassId || id == kPreviewPanelSkippedLightClass) continue;
    kept.Append(1, &node);
  }
  // The parameter is emptied first because appendNode adds at the end; without this the old
  // entries would stay and the kept ones would be listed twice.
  component->setCount("gpu_lightnodes", 0);
  for (int i = 0; i < kept.Count(); ++i) component->appendNode("gpu_lightnodes", 1, kept[i]);
  component->setInt("gpu_light_incl", 0, exclude ? 1 : 0, 0);
}

void PreviewPanel::refreshSystemList(RendComponentMaxGUI* component) {
  const PreviewPanelRollout rollout =
      previewPanelInitialising.map ? previewPanelInitialising : previewPanelRollout(component);
  IParamMap2* map = rollout.map;
  if (!map || !rollout.window) return;
  HWND list = GetDlgItem(rollout.window, SimRolloutControls::IDC_PRV_PRT_SYSTEMS);
  if (!list) return;
  std::u16string previous;
  // The choice is remembered by its text, not its index, since rows may have been added or
  // removed. It must be read before CB_RESETCONTENT empties the list.
  const LRESULT chosen = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (chosen >= 0) {
    // CB_GETLBTEXTLEN does not count the terminator that CB_GETLBTEXT writes. For "Foam" the
    // buffer gets 4 + 1 = 5 units and is cut back to 4 afterwards.
    previous.resize(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(chosen), 0)) +
                    1);
    SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(previous.data()));
    previous.resize(previous.size() - 1);
  }
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  const int rows = component->getCount("prv_prt_name");
  for (int i = 0; i < rows; ++i) {
    // The table holds UTF-8 names and the list takes UTF-16; copySelectedSystemToFace converts
    // back before it searches.
    const std::u16string name = HostText::fromUtf8(component->getString("prv_prt_name", 0, i).c_str());
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  // A start of -1 makes the search cover the list from its first entry. A name that has gone
  // returns CB_ERR, which falls through to the first entry; an empty table leaves nothing
  // selected.
  LRESULT at = chosen >= 0 ? SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(previous.c_str()))
                           : CB_ERR;
  if (at == CB_ERR && rows > 0) at = 0;
  if (at != CB_ERR) SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
}

void PreviewPanel::copySelectedSystemToFace(RendComponentMaxGUI* component) {
  const PreviewPanelRollout rollout =
      previewPanelInitialising.map ? previewPanelInitialising : previewPanelRollout(component);
  IParamMap2* map = rollout.map;
  if (!map || !rollout.window) return;
  HWND list = GetDlgItem(rollout.window, SimRolloutControls::IDC_PRV_PRT_SYSTEMS);
  const LRESULT chosen = list ? SendMessageW(list, CB_GETCURSEL, 0, 0) : CB_ERR;
  // CB_ERR is negative, so a missing list and a list without a selection both end here with the
  // mirrors as they were.
  if (chosen < 0) return;
  std::u16string name(
      static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(chosen), 0)) + 1, u'\0');
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(name.data()));
  name.resize(name.size() - 1);
  // The row is found by name instead of taken from the list index, so a table that has changed
  // since the list was filled does not hand over another system's settings.
  const int row = KestrixParticleBaseMax::findPreviewEntry(component, HostText::toUtf8(name).c_str());
  if (row < 0) return;
  component->selectedPreviewParticleSystem = row;
  // The mirrors' own change handling would write them back into the row they are being filled from.
  component->fillingParticleFaces = true;
  component->setInt("show_prt_face", 0, component->getInt("show_prt", 0, row), 0);
  component->setPoint3("prv_prt_color_face", 0, component->getPoint3("prv_prt_color", 0, row), 0);
  component->setInt("prv_prt_awspeed_face", 0, component->getInt("prv_prt_awspeed", 0, row), 0);
  component->setFloat("prv_prt_wspeed_face", 0, component->getFloat("prv_prt_wspeed", 0, row), 0);
  component->setInt("prv_prt_colscale_chan_face", 0, component->getInt("prv_prt_colscale_chan", 0, row), 0);
  // Cleared only after the last mirror is set. If it stayed on, later edits by the person would
  // still count as filling.
  component->fillingParticleFaces = false;
}

void PreviewPanel::enableParticlePreviewControls(RendComponentMaxGUI* component) {
  const PreviewPanelRollout rollout =
      previewPanelInitialising.map ? previewPanelInitialising : previewPanelRollout(component);
  IParamMap2* map = rollout.map;
  if (!map || !rollout.window) return;
  // Both flags come from the mirrors, not from the table's row, so copySelectedSystemToFace has to
  // run first after a change of system.
  const bool shown = component->getInt("show_prt_face", 0, 0) != 0;
  const bool automatic = component->getInt("prv_prt_awspeed_face", 0, 0) != 0;
  previewPanelEnable(component, map, "prv_prt_color_face", shown);
  previewPanelEnable(component, map, "prv_prt_awspeed_face", shown);
  previewPanelEnable(component, map, "prv_prt_colscale_chan_face", shown);
  previewPanelEnable(component, map, "prv_prt_wspeed_face", shown && !automatic);
}

void PreviewPanel::enablePreviewThresholds(RendComponentMaxGUI* component) {
  const PreviewPanelRollout rollout =
      previewPanelInitialising.map ? previewPanelInitialising : previewPanelRollout(component);
  IParamMap2* map = rollout.map;
  if (!map || !rollout.window) return;
  const bool automatic = component->getInt("prv_autorange", 0, 0) != 0;
  // Names whose parameter lies outside this rollout's block are passed over by previewPanelEnable,
  // so the list may name more than the rollout shows.
  for (const char* name : kPreviewPanelThresholds) previewPanelEnable(component, map, name, !automatic);
}

void PreviewPanel::enableGpuLightingControls(RendComponentMaxGUI* component) {
  const PreviewPanelRollout rollout =
      previewPanelInitialising.map ? previewPanelInitialising : previewPanelRollout(component);
  IParamMap2* map = rollout.map;
  if (!map || !rollout.window) return;
  const BOOL lighting = component->getInt("gpu_lighting", 0, 0) != 0 ? TRUE : FALSE;
  // These two are reached as plain windows by their control ids, whereas the other operations go
  // through the parameter map.
  EnableWindow(GetDlgItem(rollout.window, SimRolloutControls::IDC_PRV_GPU_LIGHTS), lighting);
  EnableWindow(GetDlgItem(rollout.window, SimRolloutControls::IDC_PRV_GPU_SELF_ILLUM), lighting);
}
