// Whole-block resets of the render component: what a render preset starts from and what the rollouts' Reset
// buttons do.
#include "kyxutils/KyxString.h"
#include "max/viewport/RendComponentMaxGUI.h"

void RendComponentMaxGUI::resetParamBlockDefaults(int block, int filtered) {
  IParamBlock2* pb = block == 0 ? rendPB : block == 2 ? previewPB : nullptr;
  if (!pb) return;
  const int count = pb->NumParams();
  for (int i = 0; i < count; ++i) {
    const ParamID id = pb->IndextoID(i);
    // Filtered, the names that tie the settings to one scene or cache keep their values.
    if (filtered &&
        !isPresetParam(KYXUtils::KyxString(pb->GetDesc()->GetParamDef(id).int_name.c_str()).c_str()))
      continue;
    pb->Reset(id, -1, TRUE, TRUE);
  }
  // The block's defaults of the curve tables are placeholders; the shading curves have their own.
  if (block == 0) resetRenderDefaults();
}

void RendComponentMaxGUI::resetRenderDefaults() {
  resetFireDefaults(-1);
  resetSmokeColorDefaults(-1);
  resetSmokeOpacityDefaults(-1);
}
