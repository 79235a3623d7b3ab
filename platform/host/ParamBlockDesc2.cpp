/*
 * Stores a block's parameters in append order and finds them by id or name through two maps that
 * hold indexes into that order. Parameters are not removed or reordered, so an index stays valid
 * as long as the description. Dialog procedures can be set before or after their rollout map is
 * declared. A description is registered with at most one class descriptor at a time, which
 * SetClassDesc and the destructor keep up to date.
 */
#include "platform/host/ParamBlockDesc2.h"

#include "platform/host/ClassDesc2.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Object.h"

bool ParamDef::acceptsNode(INode* node, ReferenceMaker* owner, int tabIndex) const {
  if (!node) return true;
  // The filters look at the base object, beneath any modifiers. A node without one passes them
  // only if neither is set.
  Object* object = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
  if (sclass_id != 0 && (!object || object->SuperClassID() != sclass_id)) return false;
  if (class_id != Class_ID() && (!object || object->ClassID() != class_id)) return false;
  if (!validator) return true;
  PB2Value v{};
  v.r = node;
  return validator->Validate(v, owner, ID, tabIndex) != FALSE;
}

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* name, StringResID local, ClassDesc2* c, int fl,
                                 int refNo, int ver)
    : ID(id), int_name(name ? name : u""), local_name(local), flags(fl), ref_no(refNo), version(ver) {
  SetClassDesc(c);
}

ParamBlockDesc2::~ParamBlockDesc2() {
  if (cd) cd->RemoveParamBlockDesc(this);
}

void ParamBlockDesc2::SetClassDesc(ClassDesc2* c) {
  // Setting the same descriptor again must not register the description twice.
  if (cd == c) return;
  if (cd) cd->RemoveParamBlockDesc(this);
  cd = c;
  if (cd) cd->AddParamBlockDesc(this);
}

ParamDef& ParamBlockDesc2::AddParam(ParamID id, const MCHAR* name, ParamType2 type, int fl,
                                    StringResID local) {
  if (IDtoIndex(id) >= 0) {
    // Reset each time, so that setters chained on an earlier refused parameter leave nothing
    // behind.
    rejected = ParamDef();
    return rejected;
  }
  // Count() is still the new parameter's index: with two parameters present, the third is entered
  // as 2.
  byId.emplace(id, Count());
  byName.emplace(name ? name : u"", Count());
  // The deque keeps references to earlier parameters valid as it grows, so a returned ParamDef can
  // still be filled in after further appends.
  ParamDef& d = params.emplace_back();
  d.ID = id;
  d.int_name = name ? name : u"";
  d.type = type;
  d.flags = fl;
  d.local_name = local;
  return d;
}

void ParamBlockDesc2::AddMap(MapID map_id, int dialog_template, StringResID title, int flag_mask,
                             int rollup_flags, ParamMap2UserDlgProc* proc) {
  auto pending = pendingProcs.find(map_id);
  // A procedure given here wins over one set earlier for the same map.
  if (!proc && pending != pendingProcs.end()) proc = pending->second;
  maps.push_back({map_id, dialog_template, title, flag_mask, rollup_flags, proc});
}

void ParamBlockDesc2::SetUserDlgProc(MapID map_id, ParamMap2UserDlgProc* proc) {
  for (ParamMapDesc& m : maps)
    if (m.map_id == map_id) {
      m.dlg_proc = proc;
      return;
    }
  pendingProcs[map_id] = proc;
}

ParamMap2UserDlgProc* ParamBlockDesc2::GetUserDlgProc(MapID map_id) const {
  // A declared map decides even when its procedure is null; pending procedures count only for
  // undeclared maps.
  if (const ParamMapDesc* m = GetMap(map_id)) return m->dlg_proc;
  auto pending = pendingProcs.find(map_id);
  return pending == pendingProcs.end() ? nullptr : pending->second;
}

int ParamBlockDesc2::IDtoIndex(ParamID id) const {
  auto it = byId.find(id);
  return it == byId.end() ? -1 : it->second;
}

ParamID ParamBlockDesc2::IndexToID(int index) const {
  if (index < 0 || index >= Count()) return -1;
  return params[static_cast<size_t>(index)].ID;
}

int ParamBlockDesc2::NameToIndex(const MCHAR* name) const {
  if (!name) return -1;
  // The first parameter of a name wins, as a scan in block order would find it.
  auto it = byName.find(std::u16string_view(name));
  return it == byName.end() ? -1 : it->second;
}

ParamDef& ParamBlockDesc2::GetParamDef(ParamID id) {
  return GetParamDefByIndex(IDtoIndex(id));
}

ParamDef& ParamBlockDesc2::GetParamDefByIndex(int index) {
  // An unknown id arrives here as -1 from IDtoIndex and throws like any bad index.
  if (index < 0 || index >= Count()) throw MAXException(kInvalidIndexMessage, kInvalidIndexCode);
  return params[static_cast<size_t>(index)];
}

const ParamMapDesc* ParamBlockDesc2::GetMap(MapID map_id) const {
  for (const ParamMapDesc& m : maps)
    if (m.map_id == map_id) return &m;
  return nullptr;
}

IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc, ReferenceMaker* owner) {
  if (!pdesc) return nullptr;
  return new IParamBlock2(pdesc, owner);
}
