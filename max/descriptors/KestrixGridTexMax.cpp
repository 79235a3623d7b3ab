/*
 * Builds a texture map object whose settings live in one parameter block. getKestrixGridTexMaxDesc
 * sets up the block's layout on its first call, and the constructor goes through it so that the
 * layout exists before the block is made. The new block arrives through SetReference, which fills
 * pblock, and the destructor lets it go again.
 */
#include "max/descriptors/KestrixGridTexMax.h"

#include <new>

#include "max/descriptors/RenderDescriptors.h"
#include "max/descriptors/ShaderSolverStrings.h"

namespace {

constexpr float kOutputLimit = 1000000.0f;

void addGridTexParams(ParamBlockDesc2& pbd) {
  pbd.AddParam(pb_gt_node, u"node", TYPE_INODE);
  pbd.AddParam(pb_gt_nodename, u"nodename", TYPE_STRING).Default(u"");
  // Not in value order: the grid velocity (8) stands fourth.
  pbd.AddParam(pb_gt_channel, u"channel", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_GT_RENDER_FIRE_COLOR, IDS_GT_RENDER_SMOKE_COLOR, IDS_GT_RENDER_SMOKE_OPACITY,
              IDS_GT_GRID_VELOCITY, IDS_GT_GRID_SPEED, IDS_GT_GRID_RGB, IDS_GT_GRID_TEMPERATURE_LIQUID,
              IDS_GT_GRID_SMOKE, IDS_GT_GRID_FUEL, IDS_GT_GRID_VISCOSITY},
             {0, 1, 2, 8, 3, 4, 5, 6, 7, 9});
  // The default of 1 selects the second entry, IDS_GT_SINGLE_CLAMPED.
  pbd.AddParam(pb_gt_tiling, u"tiling", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_GT_SINGLE, IDS_GT_SINGLE_CLAMPED, IDS_GT_WRAP, IDS_GT_MIRROR}, {0, 1, 2, 3});
  pbd.AddParam(pb_gt_skip_fine_displ, u"skip_fine_displ", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_gt_alpha_intensity, u"alpha_intensity", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_gt_sampler_type, u"sampler_type", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_GT_BOX, IDS_GT_LINEAR, IDS_GT_SPHERICAL}, {0, 1, 2});
  pbd.AddParam(pb_gt_output_scale, u"output_scale", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kOutputLimit, kOutputLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Output Scale");
  pbd.AddParam(pb_gt_output_offset, u"output_offset", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-kOutputLimit, kOutputLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Output Offset");
}

}  // namespace

// A failed allocation gives null instead of an exception.
void* KestrixGridTexMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) KestrixGridTexMax;
}

ClassDesc2* getKestrixGridTexMaxDesc() {
  ClassDesc2* desc = descriptorInstance<KestrixGridTexMax::Descriptor>();
  // Needs desc, so it comes after it. P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block,
  // and the closing 0 is the reference it goes to.
  static ParamBlockDesc2 pbdesc(kGridTexBlockId, u"KestrixTexmapPB", 0, desc, P_AUTO_CONSTRUCT | P_AUTO_UI,
                                0);
  // Initialising a static runs the lambda once, so repeated calls cannot add the parameters twice.
  static const bool filled = [] {
    pbdesc.AddMap(0, kGridTexDialog, IDS_GT_PARAMETERS);
    addGridTexParams(pbdesc);
    return true;
  }();
  (void)filled;
  return desc;
}

KestrixGridTexMax::KestrixGridTexMax() {
  getKestrixGridTexMaxDesc()->MakeAutoParamBlocks(this);
}

KestrixGridTexMax::~KestrixGridTexMax() {
  // This has to run in this destructor: in a base destructor the virtual reference methods would
  // no longer be those of this class.
  DeleteAllRefs();
}

void KestrixGridTexMax::setNodeName(const MCHAR* name) {
  // Without a block the name is dropped; a null name is replaced before it is stored.
  if (pblock) pblock->SetValue(pb_gt_nodename, 0, name ? name : u"");
}

Class_ID KestrixGridTexMax::ClassID() {
  return getKestrixGridTexMaxDesc()->ClassID();
}

SClass_ID KestrixGridTexMax::SuperClassID() {
  return getKestrixGridTexMaxDesc()->SuperClassID();
}
