#include "max/viewport/PreviewPanel.h"

#include "max/descriptors/IncludeExcludeDialog.h"
#include "max/render/RendererBridge.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/VolumeVis.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/win32/WinUser.h"
#include "shading/VolumeShader.h"

namespace {

// The light class that the preview's lights leave out besides the plug-in's fire light.
constexpr Class_ID kPreviewPanelSkippedLightClass(0x42e83fda, 0x94136ad4);
// The message number of the classic-preview buttons' message.
constexpr int kPreviewPanelOpenFirstMessage = 45;

RendComponentMaxGUI* previewPanelComponent(IParamMap2* map) {
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  return block ? getRendComponent(block->GetOwner()) : nullptr;
}

}  // namespace

const char* const PreviewPanel::kOpenPreviewFirst =
    "The classic GPU preview is not open. Open it first from the viewport menu: Extended Viewports > Kestrix "
    "GPU Preview.";

INT_PTR PreviewPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  RendComponentMaxGUI* component = previewPanelComponent(map);
  if (!component) return 0;
  switch (msg) {
    case WM_INITDIALOG: {
      const BOOL lighting = component->getInt("gpu_lighting", t, 0) != 0 ? TRUE : FALSE;
      EnableWindow(GetDlgItem(hWnd, SimRolloutControls::IDC_PRV_GPU_LIGHTS), lighting);
      EnableWindow(GetDlgItem(hWnd, SimRolloutControls::IDC_PRV_GPU_SELF_ILLUM), lighting);
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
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
  auto* simulator = dynamic_cast<KestrixSimulatorInterface*>(component->owner);
  if (simulator) simulator->pauseSimulation();
  const int from = component->getInt("gpu_save_from", 0, 0);
  const int to = component->getInt("gpu_save_to", 0, 0);
  // A range that ends before it starts has no frames; the save takes a count below 1 as nothing to do.
  component->saveGPUPreviewFrames(from * GetTicksPerFrame(), to - from + 1, true);
  if (simulator) simulator->resumeSimulation();
}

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
    const float f = float(component->getPreviewStride(t));
    const float radius = component->getFloat("radmult", t, 0);
    const float multiplier =
        radius != 0.0f ? component->getFloat("lightsmultself", t, 0) / (radius * radius) : 0.0f;
    const bool cancelled =
        volume->buildSelfIllumMap(f * f * f, multiplier, component->getInt("al_decay", t, 0), -1);
    // A failed or cancelled build leaves the preview's previous map.
    if (!cancelled) vis->uploadLightCache(&volume->selfIllumMap, volume->selfIllumMapSize);
  }
  deleteVolumeShader3dsMax(shader);
  ip->RedrawViews(ip->GetTime());
}

void PreviewPanel::editLights(RendComponentMaxGUI* component, HWND owner) {
  INodeTab nodes;
  for (int i = 0, n = component->getCount("gpu_lightnodes"); i < n; ++i)
    if (INode* node = component->getNode("gpu_lightnodes", 0, i)) nodes.Append(1, &node);
  bool exclude = component->getInt("gpu_light_incl", 0, 0) != 0;
  showIncludeExcludeDialog(owner, u"GPU Preview Lights Include/Exclude", LIGHT_CLASS_ID, nodes, exclude);
  // Whatever the person did, fire lights light the preview through the fire itself and never stay listed.
  INodeTab kept;
  for (int i = 0; i < nodes.Count(); ++i) {
    INode* node = nodes[i];
    Object* object = node ? node->GetObjectRef() : nullptr;
    Object* base = object ? object->FindBaseObject() : nullptr;
    const Class_ID id = base ? base->ClassID() : Class_ID();
    if (id == KestrixIds::kFireLightObjectLumoMaxClassId || id == kPreviewPanelSkippedLightClass) continue;
    kept.Append(1, &node);
  }
  component->setCount("gpu_lightnodes", 0);
  for (int i = 0; i < kept.Count(); ++i) component->appendNode("gpu_lightnodes", 1, kept[i]);
  component->setInt("gpu_light_incl", 0, exclude ? 1 : 0, 0);
}
