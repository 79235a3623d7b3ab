// The grid texture: a texture map that samples a channel of a simulator's grid at the shaded point. This is
// its least form: its identity from its descriptor and its block "KestrixTexmapPB" at reference 0. Its panel,
// the pick of the simulator node, the coordinate generator and the sampling come with render integration,
// which owns its behaviour.
#pragma once

#include "platform/host/IParamBlock2.h"
#include "platform/host/Texmap.h"

// Parameter ids of "KestrixTexmapPB".
enum GridTexParamId : ParamID {
  pb_gt_node = 1,
  pb_gt_channel = 2,
  pb_gt_skip_fine_displ = 3,
  pb_gt_tiling = 4,
  pb_gt_nodename = 5,
  pb_gt_sampler_type = 6,
  pb_gt_alpha_intensity = 7,
  pb_gt_output_scale = 8,
  pb_gt_output_offset = 9,
};

constexpr BlockID kGridTexBlockId = 1;
constexpr int kGridTexDialog = 1220;

class KestrixGridTexMax : public Texmap {
 public:
  class Descriptor;

  // With its block.
  KestrixGridTexMax();
  // Releases its block.
  ~KestrixGridTexMax() override;

  Class_ID ClassID() override;
  SClass_ID SuperClassID() override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }

  // The simulator the texture samples, by its node's name.
  void setNodeName(const MCHAR* name);

  IParamBlock2* pblock = nullptr;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
  }
};

// The descriptor, with its block.
ClassDesc2* getKestrixGridTexMaxDesc();
