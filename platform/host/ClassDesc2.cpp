/*
 * Keeps a class's list of parameter-block descriptions and uses it for two jobs: building an
 * object's blocks and showing them in rollouts. The description flags decide which entries take
 * part in each job. BeginEditParams pairs a description with the object's actual block through
 * blockOf and records the map it opens in maps. The lookups, the invalidation and SetUserDlgProc
 * then work on that record until EndEditParams empties it.
 */
#include "platform/host/ClassDesc2.h"

#include <algorithm>

#include "platform/host/IParamBlock2.h"

ClassDesc2::~ClassDesc2() {
  std::vector<ParamBlockDesc2*> left;
  left.swap(pbDescs);
  for (ParamBlockDesc2* d : left) d->cd = nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) {
  if (i < 0 || i >= NumParamBlockDescs()) return nullptr;
  return pbDescs[static_cast<size_t>(i)];
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
  for (ParamBlockDesc2* d : pbDescs)
    if (d->ID == id) return d;
  return nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByName(const MCHAR* name) {
  if (!name) return nullptr;
  for (ParamBlockDesc2* d : pbDescs)
    if (d->int_name == name) return d;
  return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  // A null or already listed description is ignored, so a second registration cannot produce a
  // second block or rollout.
  if (!pbd || std::find(pbDescs.begin(), pbDescs.end(), pbd) != pbDescs.end()) return;
  pbDescs.push_back(pbd);
  if (pbd->cd != this) pbd->cd = this;
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* pbd) {
  pbDescs.erase(std::remove(pbDescs.begin(), pbDescs.end(), pbd), pbDescs.end());
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (!owner) return;
  for (ParamBlockDesc2* d : pbDescs) {
    if (!(d->flags & P_AUTO_CONSTRUCT)) continue;
    // The new block goes to the slot named by the description, not to its position in the list, so
    // the owner must accept reference ref_no.
    owner->ReplaceReference(d->ref_no, CreateParameterBlock2(d, owner));
  }
}

IParamBlock2* ClassDesc2::blockOf(ReferenceMaker* obj, ParamBlockDesc2* d) {
  if (!obj) return nullptr;
  // Block ids are small numbers that different classes reuse, so a match by id counts only if the
  // block was made from this very description.
  if (IParamBlock2* pb = obj->GetParamBlockByID(d->ID); pb && pb->GetDesc() == d) return pb;
  for (int i = 0; i < obj->NumRefs(); ++i) {
    RefTargetHandle r = obj->GetReference(i);
    if (r && r->SuperClassID() == PARAMETER_BLOCK2_CLASS_ID && static_cast<IParamBlock2*>(r)->GetDesc() == d)
      return static_cast<IParamBlock2*>(r);
  }
  return nullptr;
}

void ClassDesc2::BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG, Animatable*) {
  for (ParamBlockDesc2* d : pbDescs) {
    if (!(d->flags & P_AUTO_UI)) continue;
    IParamBlock2* pb = blockOf(obj, d);
    std::vector<ParamMapDesc> wanted;
    // With three declared maps, only map 0 of the list is taken without P_MULTIMAP, and all three
    // with it.
    for (int i = 0; i < d->NumMaps(); ++i)
      if (i == 0 || (d->flags & P_MULTIMAP)) wanted.push_back(d->GetMapByIndex(i));
    if (wanted.empty()) wanted.push_back(ParamMapDesc{0, 0, 0, 0, 0, d->GetUserDlgProc(0)});
    for (const ParamMapDesc& m : wanted) {
      // A map still open from the previous object is handed the new block instead of being created
      // again, which keeps one map per description and map id.
      if (IParamMap2* open = GetParamMap(d, m.map_id)) {
        open->SetParamBlock(pb);
        continue;
      }
      IParamMap2* map = CreateCPParamMap2(m.map_id, pb, ip, HInstance(), MAKEINTRESOURCEW(m.dialog_template),
                                          nullptr, static_cast<DWORD>(m.rollup_flags), m.dlg_proc);
      maps.push_back({d, map});
    }
  }
}

void ClassDesc2::EndEditParams(IObjParam*, ReferenceMaker*, ULONG flags, Animatable*) {
  // Without END_EDIT_REMOVEUI the maps stay recorded, and the next BeginEditParams reuses them.
  if (!(flags & END_EDIT_REMOVEUI)) return;
  std::vector<OpenMap> closing;
  // The record is emptied before the first map is destroyed, so a lookup made during destruction
  // finds no dying map.
  closing.swap(maps);
  for (OpenMap& m : closing) DestroyCPParamMap2(m.map);
}

void ClassDesc2::InvalidateUI() {
  for (OpenMap& m : maps) m.map->Invalidate();
}

void ClassDesc2::InvalidateUI(ParamBlockDesc2* pbd, ParamID id, int tabIndex) {
  for (OpenMap& m : maps) {
    if (m.desc != pbd) continue;
    if (id < 0)
      m.map->Invalidate();
    else
      m.map->Invalidate(id, tabIndex);
  }
}

IParamMap2* ClassDesc2::GetParamMap(int i) {
  return i >= 0 && i < NumParamMaps() ? maps[static_cast<size_t>(i)].map : nullptr;
}

IParamMap2* ClassDesc2::GetParamMap(ParamBlockDesc2* pbd, MapID id) {
  for (OpenMap& m : maps)
    if (m.desc == pbd && m.map->GetMapID() == id) return m.map;
  return nullptr;
}

void ClassDesc2::SetUserDlgProc(ParamBlockDesc2* pbd, ParamMap2UserDlgProc* proc) {
  SetUserDlgProc(pbd, 0, proc);
}

void ClassDesc2::SetUserDlgProc(ParamBlockDesc2* pbd, MapID id, ParamMap2UserDlgProc* proc) {
  if (!pbd) return;
  // The description keeps the procedure for maps opened later; the open map, if there is one, is
  // told separately.
  pbd->SetUserDlgProc(id, proc);
  if (IParamMap2* open = GetParamMap(pbd, id)) open->SetUserDlgProc(proc);
}

ParamMap2UserDlgProc* ClassDesc2::GetUserDlgProc(ParamBlockDesc2* pbd, MapID id) {
  return pbd ? pbd->GetUserDlgProc(id) : nullptr;
}
