// The fire/smoke simulator: the grid solver of smoke, temperature and fuel.
#pragma once

#include "max/simulator/BaseSimObjMax.h"

// Specialises the base simulator object for fire and smoke, supplying its class identity, the node
// name taken from its traits, and a scripting interface that lives inside the object. The two
// nested component types only inherit their bases' constructors; they add no behaviour.
class FireSimObjMax : public BaseSimObjMax {
 public:
  class Descriptor;
  class RendFireComponentMax : public RendComponentMaxGUI {
   public:
    using RendComponentMaxGUI::RendComponentMaxGUI;
  };
  class SimFireComponentMax : public SimComponentMax {
   public:
    using SimComponentMax::SimComponentMax;
  };
  explicit FireSimObjMax(bool loading);
  ~FireSimObjMax() override;

  ClassDesc2* getClassDesc() override;
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = traits.nodeName; }
  KyxScriptingIfaceMax* scriptingInterface() override { return &scripting; }

  KyxScriptingIfaceMaxImpl<FireSimObjMax> scripting;

 protected:
  BoxCMCB& boxCallback() override;
};
