// The liquid simulator: the FLIP solver with its foam, splash and mist particles.
#pragma once

#include "max/simulator/BaseSimObjMax.h"

class LiquidSimObjMax : public BaseSimObjMax {
 public:
  class Descriptor;
  class RendLiquidComponentMax : public RendComponentMaxGUI {
   public:
    using RendComponentMaxGUI::RendComponentMaxGUI;
    // Rendering a liquid shows its surface: the surface channel is the liquid.
    bool adjustRenderBegin() override;
    // A liquid never shows fuel or black-body colours.
    void readPreviewParams(TimeValue t, PreviewGeneralParams& general, PreviewChannelParams& channel,
                           StreamlineParams& streamline) override;
  };
  class SimLiquidComponentMax : public SimComponentMax {
   public:
    using SimComponentMax::SimComponentMax;
    bool isLiquid() override { return true; }
    bool isLiquidSolver() override { return true; }
    bool isExcludedNode(INode* simNode, ReferenceTarget* object) override;
    // One particle system's confinement: with the node parameter set and both switches on, the helper's
    // measurer holds the node's mesh in grid space at t and body is the node's scene body of this simulator;
    // otherwise the measurer is emptied and body is null.
    void setConfineGeometry(TimeValue t, const char* nodeParam, const char* useParam, const char* systemParam,
                            KYXUtils::DistanceMeasurerHelperMax& helper, MeshDistanceMeasurer*& measurer,
                            SceneRigidBody3dsMax*& body);
  };
  explicit LiquidSimObjMax(bool loading);
  ~LiquidSimObjMax() override;

  ClassDesc2* getClassDesc() override;
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = traits.nodeName; }
  void setDefaultWireColor(INode* node) override;
  KyxScriptingIfaceMax* scriptingInterface() override { return &scripting; }

  KyxScriptingIfaceMaxImpl<LiquidSimObjMax> scripting;

 protected:
  BoxCMCB& boxCallback() override;
};
