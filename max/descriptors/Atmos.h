// The plug-in's atmospheric effect, as the scene and the simulators know it: an effect of the scene's
// atmospherics that owns the block "Atmos PB", whose settings the simulators' render components copy.
// Shading the volume comes with render integration.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ReferenceTarget.h"

enum AtmosParamId : ParamID {
  pb_atmosexportasvolgrid = 0,
  pb_prob_rend = 1,
  pb_gamma_mult = 2,
  pb_prob_samples = 3,
  pb_prob_samples_gi = 4,
};

constexpr BlockID kAtmosBlockId = 0x1234;
// The effect's rollout.
constexpr int kAtmosDialog = 1294;

class Atmos : public ReferenceTarget {
 public:
  class Descriptor;

  // With its block.
  Atmos();
  // Releases its block.
  ~Atmos() override;

  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  // Changes of its block pass on to the effect's dependents.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  IParamBlock2* pblock = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;
};

// Embeds the block description: the effect makes its block itself (the host shows it on the effect's
// dialog, so it is not constructed automatically).
class Atmos::Descriptor : public IdentifiedDescriptor<Atmos::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"Kestrix Atmosphere", u"KestrixAtmosphere", ATMOSPHERIC_CLASS_ID,
                                          KestrixIds::kAtmosClassId, false};
  Descriptor();
  // A new effect with its block; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;

  ParamBlockDesc2 pbdesc;
};

// The descriptor, with its block.
ClassDesc2* getAtmosDesc();
