// The dialog procedure of the simulator's Preview rollout: the GPU preview's light list and its
// self-illumination, and the saving of the classic GPU preview's images.
#pragma once

#include "kyxutils/KyxString.h"
#include "platform/host/IParamMap2.h"

class RendComponentMaxGUI;

class PreviewPanel : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  // Frames "gpu_save_from" to "gpu_save_to" of the classic preview as images, the simulation paused
  // meanwhile; a range that ends before it starts saves nothing. Without the classic preview the person is
  // told to open it first.
  static void saveImages(RendComponentMaxGUI* component, HWND owner);
  // The fire of the first selected simulator lights its own smoke in the classic preview.
  static void selfIlluminate(RendComponentMaxGUI* component, TimeValue t);
  // The person edits the light list; the plug-in's fire lights (and one further light class) never stay in
  // it.
  static void editLights(RendComponentMaxGUI* component, HWND owner);
  // The message for a classic-preview button while no classic preview is open.
  static const char* const kOpenPreviewFirst;
};
