// The controls of the simulator's rollouts that no parameter binds: the path buttons, the particle export
// controls, the Simulation rollout's run buttons and lists, the Grid rollout's resolution buttons and the
// Rendering rollout's buttons that open the floating volumetric-options dialog and the presets menu, and the
// Preview rollout's particle-system list and GPU preview buttons. The ids
// are the dialog layouts' own; the layouts are registered with the host once, before the first rollout opens.
#pragma once

namespace SimRolloutControls {

enum : int {
  // Input and Output rollouts: the one path button.
  IDC_PATH_BUTTON = 3401,
  // Resimulation rollout.
  IDC_RESIM_INPATH_BUTTON,
  IDC_RESIM_OUTPATH_BUTTON,
  IDC_RESIM_HELP,
  // Output rollout of a liquid simulation: the system list and the seven mask boxes.
  IDC_PRT_SYSTEMS,
  IDC_PRT_EXPORT,
  IDC_PRT_VELOCITY,
  IDC_PRT_SIZE,
  IDC_PRT_AGE,
  IDC_PRT_COLOR,
  IDC_PRT_ID,
  IDC_PRT_VISCOSITY,
  // Simulation rollout.
  IDC_SIM_START,
  IDC_SIM_STOP,
  IDC_SIM_PAUSE,
  IDC_SIM_RESTORE,
  IDC_SIM_LOADSTART,
  IDC_SIM_FRAME_PROGRESS,
  IDC_SIM_TOTAL_PROGRESS,
  IDC_SIM_NUMA_LIST,
  IDC_SIM_EDIT_SCRIPT,
  IDC_SIM_PRESETS,
  IDC_SIM_HELP,
  IDC_SIM_TUTORIALS,
  // Grid rollout.
  IDC_GRID_INCREASE,
  IDC_GRID_DECREASE,
  // Rendering rollout of the fire/smoke and combined simulators.
  IDC_REND_VOLUMETRIC_OPTIONS = 1120,
  // Rendering rollout of every simulator: the render presets' menu.
  IDC_REND_PRESETS = 1305,
  // Preview rollout: the particle-system list and the GPU preview's save, self-illumination and light-list
  // buttons.
  IDC_PRV_PRT_SYSTEMS = 1307,
  IDC_PRV_GPU_SAVE = 1226,
  IDC_PRV_GPU_SELF_ILLUM = 1228,
  IDC_PRV_GPU_LIGHTS = 1379,
};

// The captions of the Start button.
inline constexpr const char16_t* kStartCaption = u"Start";
inline constexpr const char16_t* kContinueCaption = u"Continue";

// Registers the layouts of the rollouts above; registering again changes nothing.
void registerLayouts();

}  // namespace SimRolloutControls
