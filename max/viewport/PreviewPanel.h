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

  // The rollout shows one particle system's preview settings at a time, in single-valued mirrors of the rows
  // of "prv_prt_name". Each of these works on the component's open Preview rollout and does nothing without
  // one.
  // The system list from "prv_prt_name", the previous choice kept (the first system without one).
  static void refreshSystemList(RendComponentMaxGUI* component);
  // The chosen system's row into the mirrors, which are meanwhile not written back; a name the table lacks
  // leaves them.
  static void copySelectedSystemToFace(RendComponentMaxGUI* component);
  // Colour, automatic speed and colour channel while the system is shown; the speed also needs the automatic
  // speed off.
  static void enableParticlePreviewControls(RendComponentMaxGUI* component);
  // The thresholds are the person's only while the automatic range is off.
  static void enablePreviewThresholds(RendComponentMaxGUI* component);
  // The light list and the self-illumination need the GPU preview's lighting.
  static void enableGpuLightingControls(RendComponentMaxGUI* component);
};
