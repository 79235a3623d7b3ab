// The least wind space warp ("Wind"): a force field of constant strength, either planar, pushing everywhere
// along the z axis of the warp's node (a script turns it with the node's `dir`), or spherical, pushing away
// from the node's position. `strength` is the acceleration in units per second squared; the field answers it
// per tick squared, as force fields do. The class id is this host's own. Left out: decay, turbulence,
// frequency, scale and the icon.
#pragma once

#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/WSMObject.h"

constexpr Class_ID WIND_CLASS_ID(0x7e570003, 0x0000d0d0);

enum : ParamID { wind_strength = 0, wind_type = 1 };

ClassDesc2* GetWindDesc();

class WindObject : public WSMObject {
 public:
  // Strength 1, planar.
  WindObject();
  ~WindObject() override;
  Class_ID ClassID() override { return WIND_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Wind"; }
  // A new field over this warp and its node, at the node's transform when asked; the caller deletes it.
  ForceField* GetForceField(INode* node) override;

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock2 && pblock2->ID() == id ? pblock2 : nullptr;
  }

  IParamBlock2* pblock2 = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) pblock2 = static_cast<IParamBlock2*>(rtarg);
  }
};
