/*
 * Gives texture maps their common handling of references, cloning, dialogs and scene files, asking
 * getClassDesc() for whatever depends on the concrete class. The host reaches the block and the
 * generator through GetReference and SetReference, so ReplaceReference in makeReferences and Clone
 * ends up setting those two fields. A change in either one resets lastUpdateTime.
 */
#include "max/render/BaseTexture.h"

#include "platform/host/ClassDesc2.h"
#include "platform/host/SaveLoad.h"

Class_ID BaseTexture::ClassID() {
  return getClassDesc()->ClassID();
}

SClass_ID BaseTexture::SuperClassID() {
  return getClassDesc()->SuperClassID();
}

RefTargetHandle BaseTexture::GetReference(int i) {
  if (i == 0) return pblock;
  if (i == 1) return xyzGen;
  return nullptr;
}

void BaseTexture::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
  // A target that is not an XYZGen leaves the generator null, which the other methods allow for.
  if (i == 1) xyzGen = dynamic_cast<XYZGen*>(rtarg);
}

void BaseTexture::makeReferences(bool withGenerator) {
  getClassDesc()->MakeAutoParamBlocks(this);
  if (withGenerator) ReplaceReference(1, new StdXYZGen);
}

int BaseTexture::GetUVWSource() {
  if (!xyzGen) return UVWSRC_EXPLICIT;
  switch (xyzGen->GetCoordSystem()) {
    case XYZ_COORDS:
      return UVWSRC_OBJXYZ;
    case UVW2_COORDS:
      return UVWSRC_EXPLICIT2;
    case XYZ_WORLD_COORDS:
      return UVWSRC_WORLDXYZ;
    default:
      return UVWSRC_EXPLICIT;
  }
}

RefResult BaseTexture::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  // No tick equals this value, so a map that compares its update time with the current one
  // prepares again.
  lastUpdateTime = TIME_NegInfinity;
  return REF_SUCCEED;
}

RefTargetHandle BaseTexture::Clone(RemapDir& remap) {
  auto* copy = static_cast<BaseTexture*>(getClassDesc()->Create(TRUE));
  if (!copy) return nullptr;
  copy->version = version;
  copy->SetName(GetName());
  copy->mtlFlags = mtlFlags;
  // Cloning through remap keeps sharing intact: a target already cloned in the same operation is
  // reused.
  for (int i = 0; i < 2; ++i) copy->ReplaceReference(i, remap.CloneRef(GetReference(i)));
  return copy;
}

ParamDlg* BaseTexture::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  IAutoMParamDlg* master = getClassDesc()->CreateParamDlgs(hwMtlEdit, imp, this);
  if (master && xyzGen) master->AddDlg(xyzGen->CreateParamDlg(hwMtlEdit, imp));
  return master;
}

BOOL BaseTexture::SetDlgThing(ParamDlg* dlg) {
  if (!dlg) return FALSE;
  if (dlg->ClassID() == ClassID()) {
    dlg->SetThing(this);
    return TRUE;
  }
  if (xyzGen && dlg->ClassID() == xyzGen->ClassID()) {
    dlg->SetThing(xyzGen);
    return TRUE;
  }
  return FALSE;
}

IOResult BaseTexture::Save(ISave* isave) {
  isave->BeginChunk(kTextureBaseChunkId);
  const IOResult saved = Texmap::Save(isave);
  isave->EndChunk();
  if (saved != IO_OK) return saved;
  saveVersionChunk(isave);
  return IO_OK;
}

IOResult BaseTexture::Load(ILoad* iload) {
  // A file without a version chunk therefore counts as version 0 when the upgrade runs.
  version = 0;
  IOResult result = IO_OK;
  while (iload->OpenChunk() == IO_OK) {
    const USHORT id = iload->CurChunkID();
    if (id == kTextureBaseChunkId)
      result = Texmap::Load(iload);
    else if (id == getVersionChunkId())
      readVersion(iload);
    // The chunk is closed before the result is tested, so a failed read does not leave it open.
    iload->CloseChunk();
    if (result != IO_OK) return result;
  }
  registerPostLoad(iload);
  return IO_OK;
}

Point3 getTexturePoint(XYZGen* gen, ShadeContext& sc) {
  if (!gen) return sc.P();
  Point3 p, dp;
  gen->GetXYZ(sc, p, dp);
  return p;
}
