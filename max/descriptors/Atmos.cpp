/*
 * Builds the description of the effect's one parameter block and the effect object that holds a
 * block made from it. The host gets the shared descriptor from getAtmosDesc and asks its Create
 * for an effect; the new effect makes its block from that descriptor's pbdesc and takes it as
 * reference 0. After that everything goes through pblock: SetReference stores it, and GetReference
 * and the lookup by id hand it out.
 */
#include "max/descriptors/Atmos.h"

#include <new>

#include "platform/host/IParamBlock2.h"

namespace {

// The effect's controls.
enum AtmosControlId {
  IDC_ATMOS_EXPORTASVOLGRID = 1301,
  IDC_ATMOS_GAMMA_MULT,
  IDC_ATMOS_GAMMA_MULT_SPIN,
  IDC_ATMOS_PROB_REND,
  IDC_ATMOS_PROB_SAMPLES,
  IDC_ATMOS_PROB_SAMPLES_SPIN,
  IDC_ATMOS_PROB_SAMPLES_GI,
  IDC_ATMOS_PROB_SAMPLES_GI_SPIN,
};

}  // namespace

Atmos::Descriptor::Descriptor() : pbdesc(kAtmosBlockId, u"Atmos PB", 0, nullptr, P_AUTO_UI, 0) {
  pbdesc.AddMap(0, kAtmosDialog);
  pbdesc.SetClassDesc(this);
  pbdesc.AddParam(pb_atmosexportasvolgrid, u"atmosexportasvolgrid", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX, {IDC_ATMOS_EXPORTASVOLGRID});
  pbdesc.AddParam(pb_gamma_mult, u"gamma_mult", TYPE_FLOAT)
      .Default(1.0f)
      .Range(0.01f, 10.0f)
      .Ui(0, TYPE_SPINNER, {IDC_ATMOS_GAMMA_MULT, IDC_ATMOS_GAMMA_MULT_SPIN});
  // Ticking this box enables the two sample counts; they are named by id, so they can be added
  // after it.
  pbdesc.AddParam(pb_prob_rend, u"prob_rend", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX, {IDC_ATMOS_PROB_REND})
      .EnableCtrls({pb_prob_samples, pb_prob_samples_gi});
  pbdesc.AddParam(pb_prob_samples, u"prob_samples", TYPE_INT)
      .Default(20)
      .Range(1, 1000000)
      .Ui(0, TYPE_SPINNER, {IDC_ATMOS_PROB_SAMPLES, IDC_ATMOS_PROB_SAMPLES_SPIN});
  pbdesc.AddParam(pb_prob_samples_gi, u"prob_samples_gi", TYPE_INT)
      .Default(3)
      .Range(1, 1000000)
      .Ui(0, TYPE_SPINNER, {IDC_ATMOS_PROB_SAMPLES_GI, IDC_ATMOS_PROB_SAMPLES_GI_SPIN});
}

void* Atmos::Descriptor::Create(BOOL) {
  return new (std::nothrow) Atmos;
}

ClassDesc2* getAtmosDesc() {
  return descriptorInstance<Atmos::Descriptor>();
}

Atmos::Atmos() {
  auto* desc = static_cast<Atmos::Descriptor*>(getAtmosDesc());
  // ReplaceReference calls back into SetReference, which is what fills pblock; a plain assignment
  // would leave the host unaware of the reference.
  ReplaceReference(0, CreateParameterBlock2(&desc->pbdesc, this));
}

Atmos::~Atmos() {
  DeleteAllRefs();
}

RefTargetHandle Atmos::GetReference(int i) {
  return i == 0 ? pblock : nullptr;
}

IParamBlock2* Atmos::GetParamBlockByID(BlockID id) {
  return pblock && pblock->ID() == id ? pblock : nullptr;
}

void Atmos::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
}

RefResult Atmos::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  return REF_SUCCEED;
}
