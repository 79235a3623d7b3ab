/*
 * Describes dialog controls as records of id, window class, caption and style, and hands each list
 * to the host under the id of its dialog layout. The small helpers build the records for push
 * buttons and check boxes, and registerLayouts assembles them into one list per layout. Layouts
 * that come in a plain and a liquid or mixed variant share a list through a loop or a helper, so a
 * control added there appears in both variants.
 */
#include "max/simulator/SimRolloutControls.h"

#include <vector>

#include "max/simulator/SimBlocks.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/DialogControls.h"

namespace SimRolloutControls {

namespace {

// The record keeps the text pointer it is given, so callers pass string literals or constants that
// outlive it.
RolloutControl button(int id, const char16_t* text) {
  return {id, WC_BUTTONW, text, BS_PUSHBUTTON};
}
// BS_AUTOCHECKBOX makes Windows toggle the check mark on a click, so a handler reads the new state
// and does not flip it itself.
RolloutControl checkBox(int id, const char16_t* text) {
  return {id, WC_BUTTONW, text, BS_AUTOCHECKBOX};
}

// Returned by value, so each output layout copies from its own fresh list. The combo box starts
// without entries, and its drop-down-list style permits a choice but no typed text.
std::vector<RolloutControl> particleExportControls() {
  return {{IDC_PRT_SYSTEMS, WC_COMBOBOXW, u"", CBS_DROPDOWNLIST},
          checkBox(IDC_PRT_EXPORT, u"Export"),
          checkBox(IDC_PRT_VELOCITY, u"Velocity"),
          checkBox(IDC_PRT_SIZE, u"Size"),
          checkBox(IDC_PRT_AGE, u"Age"),
          checkBox(IDC_PRT_COLOR, u"Color"),
          checkBox(IDC_PRT_ID, u"ID"),
          checkBox(IDC_PRT_VISCOSITY, u"Viscosity")};
}

}  // namespace

void registerLayouts() {
  // The initializer of a function-local static runs once, even if several threads arrive together;
  // later calls skip the whole lambda. The bool exists just to carry that guarantee.
  static const bool registered = [] {
    RegisterRolloutLayout(IDD_SIM_INPUT, {button(IDC_PATH_BUTTON, u"Path")});
    // The path button has the same id here as in the input layout. The ids are told apart by their
    // dialog, so a handler has to know which rollout's window sent the command.
    RegisterRolloutLayout(IDD_SIM_OUTPUT, [] {
      std::vector<RolloutControl> c{button(IDC_PATH_BUTTON, u"Path")};
      for (RolloutControl& r : particleExportControls()) c.push_back(r);
      return c;
    }());
    RegisterRolloutLayout(IDD_SIM_OUTPUT_LIQUID, [] {
      std::vector<RolloutControl> c{button(IDC_PATH_BUTTON, u"Path")};
      for (RolloutControl& r : particleExportControls()) c.push_back(r);
      return c;
    }());
    for (int layout : {int(IDD_SIM_RESIMULATION), int(IDD_SIM_RESIMULATION_LIQUID)})
      RegisterRolloutLayout(layout,
                            {button(IDC_RESIM_INPATH_BUTTON, u"Input Path"),
                             button(IDC_RESIM_OUTPATH_BUTTON, u"Output Path"), button(IDC_RESIM_HELP, u"?")});
    // The caption comes from the shared constant because this button has a second one,
    // kContinueCaption. The progress bars and the list box start empty and are found later by id.
    RegisterRolloutLayout(IDD_SIM_SIMULATION, {button(IDC_SIM_START, kStartCaption),
                                               button(IDC_SIM_STOP, u"Stop"),
                                               button(IDC_SIM_PAUSE, u"Pause"),
                                               button(IDC_SIM_RESTORE, u"Restore"),
                                               button(IDC_SIM_LOADSTART, u"Load & Start"),
                                               {IDC_SIM_FRAME_PROGRESS, PROGRESS_CLASSW, u"", 0},
                                               {IDC_SIM_TOTAL_PROGRESS, PROGRESS_CLASSW, u"", 0},
                                               {IDC_SIM_NUMA_LIST, WC_LISTBOXW, u"", LBS_MULTIPLESEL},
                                               button(IDC_SIM_EDIT_SCRIPT, u"Edit"),
                                               button(IDC_SIM_PRESETS, u"Presets"),
                                               button(IDC_SIM_HELP, u"Help"),
                                               button(IDC_SIM_TUTORIALS, u"Tutorials")});
    for (int layout : {int(IDD_SIM_RENDERING_FIRE), int(IDD_SIM_RENDERING_MIXED)})
      RegisterRolloutLayout(layout, {button(IDC_REND_VOLUMETRIC_OPTIONS, u"Volumetric Options"),
                                     button(IDC_REND_PRESETS, u"Presets")});
    RegisterRolloutLayout(IDD_SIM_RENDERING_LIQUID, {button(IDC_REND_PRESETS, u"Presets")});
    for (int layout : {int(IDD_SIM_PREVIEW), int(IDD_SIM_PREVIEW_LIQUID)})
      RegisterRolloutLayout(layout, {{IDC_PRV_PRT_SYSTEMS, WC_COMBOBOXW, u"", CBS_DROPDOWNLIST},
                                     button(IDC_PRV_GPU_SAVE, u"Save GPU Preview"),
                                     button(IDC_PRV_GPU_SELF_ILLUM, u"Self-Illumination"),
                                     button(IDC_PRV_GPU_LIGHTS, u"Lights")});
    for (int layout : {int(IDD_SIM_GRID), int(IDD_SIM_GRID_LIQUID)})
      RegisterRolloutLayout(layout, {button(IDC_GRID_INCREASE, u"Increase Resolution"),
                                     button(IDC_GRID_DECREASE, u"Decrease Resolution")});
    return true;
  }();
  (void)registered;
}

}  // namespace SimRolloutControls
