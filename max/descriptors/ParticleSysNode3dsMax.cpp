/*
 * Sets up the particle-system node's descriptor with its two-parameter block on the first call and
 * makes nodes from it. The static flag keeps later calls from filling the block again.
 */
#include "max/descriptors/ParticleSysNode3dsMax.h"

#include <new>

#include "max/descriptors/HelperDescriptors.h"

void* ParticleSysNode3dsMax::Descriptor::Create(BOOL) {
  auto* node = new (std::nothrow) ParticleSysNode3dsMax;
  // The constructor makes no blocks, so a node made without this step would lack them; after a
  // failed allocation it is skipped.
  if (node) MakeAutoParamBlocks(node);
  return node;
}

ClassDesc2* getParticleSysNode3dsMaxDesc() {
  ClassDesc2* desc = descriptorInstance<ParticleSysNode3dsMax::Descriptor>();
  static ParamBlockDesc2 pbdesc(kParticleSysNodeBlockId, u"part sys node desc", 0, desc,
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
  static const bool filled = [] {
    pbdesc.AddMap(0, kParticleSysNodeDialog);
    pbdesc.AddParam(pb_psn_provider_node, u"provider_node", TYPE_INODE);
    pbdesc.AddParam(pb_psn_partsys_name, u"partsys_name", TYPE_STRING);
    return true;
  }();
  (void)filled;
  return desc;
}

ClassDesc2* ParticleSysNode3dsMax::getClassDesc() {
  return getParticleSysNode3dsMaxDesc();
}
