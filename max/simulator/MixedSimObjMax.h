// The combined simulator, whose `liquid` switch selects the solver; made only by scenes and scripts.
#pragma once

#include "max/simulator/BaseSimObjMax.h"

class MixedSimObjMax : public BaseSimObjMax {
 public:
  class Descriptor;
  class RendMixedComponentMax : public RendComponentMaxGUI {
   public:
    using RendComponentMaxGUI::RendComponentMaxGUI;
  };
  class SimMixedComponentMax : public SimComponentMax {
   public:
    using SimComponentMax::SimComponentMax;
    bool isLiquid() override;
    bool isLiquidGridResim() override;
    bool isLiquidSolver() override;
  };
  // A plain reference target that older scenes hold; it has no parameters and no behaviour.
  class NodeExtender;

  explicit MixedSimObjMax(bool loading);
  ~MixedSimObjMax() override;

  ClassDesc2* getClassDesc() override;
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = traits.nodeName; }
  KyxScriptingIfaceMax* scriptingInterface() override { return &scripting; }

  KyxScriptingIfaceMaxImpl<MixedSimObjMax> scripting;

 protected:
  BoxCMCB& boxCallback() override;
};
