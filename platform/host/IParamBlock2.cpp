/*
 * Stores parameter values laid out by a descriptor: one slot per definition, each slot a list of
 * elements, with a single element for a parameter that is no table. Reads take the stored or keyed
 * value and let the parameter's accessor adjust it. Setters open an UndoRecord, store, then call
 * changed, which runs the accessor and notifies dependents; table edits end in tableChanged
 * instead. Node and map parameters are references, numbered consecutively over the slots, so
 * refIndex must be asked for a number after each change of length. Undo steps keep copies of a
 * slot and consult a shared register of living blocks.
 */
#include "platform/host/IParamBlock2.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <set>

#include "platform/host/Control.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/SaveLoad.h"
#include "platform/host/Texmap.h"

namespace {

// The type tests here decide which field of Value carries a parameter: i, f, p or s. Reference
// parameters use r.
bool isIntType(ParamType2 t) {
  return t == TYPE_INT || t == TYPE_BOOL || t == TYPE_TIMEVALUE;
}

// The value of keys (ascending by time) at t: linear between keys, held outside them.
float keyedNumberAt(const std::vector<std::pair<TimeValue, float>>& keys, TimeValue t) {
  // The keys must not be empty, as front and back need one. These two returns also leave t
  // strictly between the first and last key.
  if (t <= keys.front().first) return keys.front().second;
  if (t >= keys.back().first) return keys.back().second;
  // The first key later than t. It is neither the beginning nor the end of the list, so the key
  // before it exists and the two times differ, which the division needs.
  auto after = std::upper_bound(keys.begin(), keys.end(), t,
                                [](TimeValue time, const std::pair<TimeValue, float>& k) { return time < k.first; });
  auto before = std::prev(after);
  // With keys 2 at time 0 and 6 at time 100, t = 25 gives u = 0.25 and the value 3.
  const double u = double(t - before->first) / double(after->first - before->first);
  return static_cast<float>(before->second + u * (after->second - before->second));
}

bool isFloatType(ParamType2 t) {
  return t == TYPE_FLOAT || t == TYPE_ANGLE || t == TYPE_PCNT_FRAC || t == TYPE_WORLD;
}
bool isPointType(ParamType2 t) {
  return t == TYPE_POINT3 || t == TYPE_RGBA || t == TYPE_FRGBA;
}
bool isStringType(ParamType2 t) {
  return t == TYPE_STRING || t == TYPE_FILENAME;
}

// The blocks alive, so that an undo step outliving its block does nothing.
std::mutex liveLock;
// Allocated and not destroyed, so a block that dies during program exit can still take itself off
// the register.
std::set<const IParamBlock2*>& liveBlocks() {
  static auto* blocks = new std::set<const IParamBlock2*>;
  return *blocks;
}

// The pointer is only looked up, not followed, so it may belong to a block already deleted.
bool alive(const IParamBlock2* block) {
  std::lock_guard<std::mutex> guard(liveLock);
  return liveBlocks().count(block) != 0;
}

}  // namespace

bool IParamBlock2::isAlive(const IParamBlock2* block) {
  return alive(block);
}

IParamBlock2::IParamBlock2(ParamBlockDesc2* d, ReferenceMaker* o) : desc(d), owner(o) {
  {
    std::lock_guard<std::mutex> guard(liveLock);
    liveBlocks().insert(this);
  }
  // Slots follow the descriptor's index order, not the parameter IDs. The reference numbers are
  // counted in this order.
  slots.resize(static_cast<size_t>(desc->Count()));
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& def = desc->GetParamDefByIndex(i);
    // A table starts with its declared number of elements, each holding the default.
    size_t n = is_tab(def.type) ? static_cast<size_t>(def.tab_size) : 1;
    slots[static_cast<size_t>(i)].elems.assign(n, defaultValue(def));
    slots[static_cast<size_t>(i)].reference = isRefType(def);
  }
}

IParamBlock2::~IParamBlock2() {
  {
    // The block leaves the register before it drops its references, so an undo step reached from
    // then on finds it gone.
    std::lock_guard<std::mutex> guard(liveLock);
    liveBlocks().erase(this);
  }
  DeleteAllRefs();
}

IParamBlock2::Value IParamBlock2::defaultValue(const ParamDef& def) const {
  Value v;
  ParamType2 t = base_type(def.type);
  if (isIntType(t)) v.i = def.def_i;
  if (isFloatType(t)) v.f = def.def_f;
  if (isPointType(t)) v.p = def.def_p;
  if (isStringType(t)) v.s = def.def_s;
  return v;
}

// Null for an ID the descriptor does not know, and def is then left unwritten; callers start it at
// null and test the result before using it.
IParamBlock2::Slot* IParamBlock2::slot(ParamID id, ParamDef** def) {
  int index = desc->IDtoIndex(id);
  if (index < 0 || index >= static_cast<int>(slots.size())) return nullptr;
  if (def) *def = &desc->GetParamDefByIndex(index);
  return &slots[static_cast<size_t>(index)];
}

// A known ID with a bad tabIndex still writes def but answers null, so test the element and not
// def. A parameter that is no table has the single index 0.
IParamBlock2::Value* IParamBlock2::element(ParamID id, int tabIndex, ParamDef** def) {
  Slot* s = slot(id, def);
  if (!s || tabIndex < 0 || tabIndex >= static_cast<int>(s->elems.size())) return nullptr;
  return &s->elems[static_cast<size_t>(tabIndex)];
}

ParamType2 IParamBlock2::GetParameterType(ParamID id) {
  ParamDef* def = nullptr;
  return slot(id, &def) ? def->type : TYPE_VOID;
}

bool IParamBlock2::isRefType(const ParamDef& def) const {
  ParamType2 t = base_type(def.type);
  return t == TYPE_INODE || t == TYPE_TEXMAP;
}

// The number changes with the length of each reference table.
int IParamBlock2::NumRefs() {
  int n = 0;
  for (const Slot& s : slots)
    if (s.reference) n += static_cast<int>(s.elems.size());
  return n;
}

// Counts the elements of the reference slots before this one. With an integer, a table of 3 nodes
// and a map, the nodes are 0 to 2 and the map is 3. A parameter that is no reference answers -1;
// tabIndex is not checked here.
int IParamBlock2::refIndex(ParamID id, int tabIndex) {
  const int index = desc->IDtoIndex(id);
  int n = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].reference) continue;
    if (static_cast<int>(i) == index) return n + tabIndex;
    n += static_cast<int>(slots[i].elems.size());
  }
  return -1;
}

// Walks the same order as refIndex, taking off each reference slot's length until r falls inside
// one. A number out of range answers null.
RefTargetHandle IParamBlock2::GetReference(int r) {
  for (size_t i = 0; i < slots.size() && r >= 0; ++i) {
    if (!slots[i].reference) continue;
    int n = static_cast<int>(slots[i].elems.size());
    if (r < n) return slots[i].elems[static_cast<size_t>(r)].r;
    r -= n;
  }
  return nullptr;
}

// Stores the pointer alone, with no accessor and no change message; the methods that replace a
// reference report the change themselves.
void IParamBlock2::SetReference(int r, RefTargetHandle rtarg) {
  for (size_t i = 0; i < slots.size() && r >= 0; ++i) {
    if (!slots[i].reference) continue;
    int n = static_cast<int>(slots[i].elems.size());
    if (r < n) {
      slots[i].elems[static_cast<size_t>(r)].r = rtarg;
      return;
    }
    r -= n;
  }
}

RefResult IParamBlock2::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  return REF_SUCCEED;
}

// The getters that answer a value ignore the result of GetValue, so an unknown ID, a bad index or
// an unsuitable type gives the initial value here: zero, or null for strings and references.
int IParamBlock2::GetInt(ParamID id, TimeValue t, int tabIndex) {
  int v = 0;
  Interval valid = FOREVER;
  GetValue(id, t, v, valid, tabIndex);
  return v;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tabIndex) {
  float v = 0.0f;
  Interval valid = FOREVER;
  GetValue(id, t, v, valid, tabIndex);
  return v;
}

Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t, int tabIndex) {
  Point3 v;
  Interval valid = FOREVER;
  GetValue(id, t, v, valid, tabIndex);
  return v;
}

Color IParamBlock2::GetColor(ParamID id, TimeValue t, int tabIndex) {
  return Color(GetPoint3(id, t, tabIndex));
}

// Without an accessor the text answered is the block's own, so it must not be kept past a change
// of the parameter.
const MCHAR* IParamBlock2::GetStr(ParamID id, TimeValue t, int tabIndex) {
  const MCHAR* v = nullptr;
  Interval valid = FOREVER;
  GetValue(id, t, v, valid, tabIndex);
  return v;
}

Texmap* IParamBlock2::GetTexmap(ParamID id, TimeValue t, int tabIndex) {
  Texmap* v = nullptr;
  Interval valid = FOREVER;
  GetValue(id, t, v, valid, tabIndex);
  return v;
}

INode* IParamBlock2::GetINode(ParamID id, TimeValue t, int tabIndex) {
  INode* v = nullptr;
  Interval valid = FOREVER;
  GetValue(id, t, v, valid, tabIndex);
  return v;
}

void IParamBlock2::storeNumber(Value& e, const ParamDef& def, bool integer, TimeValue t, float v) {
  // The value before this store, needed for the key at time 0 below.
  const float plain = integer ? static_cast<float>(e.i) : e.f;
  if (Animating() && (def.flags & P_ANIMATABLE)) {
    // The first key made away from time 0 also pins the old value there. A value of 5 set to 9 at
    // time 100 gets keys 5 at 0 and 9 at 100, and reads 7 at time 50.
    if (e.keys.empty() && t != 0) e.keys.emplace_back(0, plain);
    // The first key not earlier than t: one at t itself is overwritten, otherwise the new key goes
    // in front of it. This keeps the times ascending and unique, as keyedNumberAt requires.
    auto at = std::lower_bound(e.keys.begin(), e.keys.end(), t,
                               [](const std::pair<TimeValue, float>& k, TimeValue time) { return k.first < time; });
    if (at != e.keys.end() && at->first == t)
      at->second = v;
    else
      e.keys.insert(at, {t, v});
  } else if (!e.keys.empty()) {
    // Outside animate mode a keyed value moves as a whole. With keys 5 at 0 and 9 at 100, setting
    // 10 at time 50 adds 3 to both, giving 8 and 12.
    const float change = v - keyedNumberAt(e.keys, t);
    for (auto& key : e.keys) key.second += change;
  }
  // With keys, the plain field takes the value at time 0, because the accessor's Set and Save read
  // that field and not the keys. An integer without keys is truncated, while one with keys is
  // rounded.
  if (integer)
    e.i = e.keys.empty() ? static_cast<int>(v) : static_cast<int>(std::lround(keyedNumberAt(e.keys, 0)));
  else
    e.f = e.keys.empty() ? v : keyedNumberAt(e.keys, 0);
}

bool IParamBlock2::IsAnimated(ParamID id, int tabIndex) {
  Value* e = element(id, tabIndex);
  return e && !e->keys.empty();
}

bool IParamBlock2::IsKeyAtTime(ParamID id, TimeValue t, int tabIndex) {
  Value* e = element(id, tabIndex);
  if (!e) return false;
  for (const auto& key : e->keys)
    if (key.first == t) return true;
  return false;
}

int IParamBlock2::NumKeys(ParamID id, int tabIndex) {
  Value* e = element(id, tabIndex);
  return e ? static_cast<int>(e->keys.size()) : 0;
}

// Answers 0 for a missing key as well, which is also a valid time; check the index against NumKeys
// first.
TimeValue IParamBlock2::GetKeyTime(ParamID id, int index, int tabIndex) {
  Value* e = element(id, tabIndex);
  if (!e || index < 0 || index >= static_cast<int>(e->keys.size())) return 0;
  return e->keys[static_cast<size_t>(index)].first;
}

// Adds a key holding what the parameter already has at t, whatever the animate mode. Between keys
// 2 at 0 and 6 at 100, a key added at 25 gets 3. A key already there counts as success and changes
// nothing.
BOOL IParamBlock2::AddKey(ParamID id, TimeValue t, int tabIndex) {
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || !(isIntType(base_type(def->type)) || isFloatType(base_type(def->type)))) return FALSE;
  if (IsKeyAtTime(id, t, tabIndex)) return TRUE;
  UndoRecord record(this, id);
  const bool integer = isIntType(base_type(def->type));
  const float here = e->keys.empty() ? (integer ? static_cast<float>(e->i) : e->f) : keyedNumberAt(e->keys, t);
  auto at = std::lower_bound(e->keys.begin(), e->keys.end(), t,
                             [](const std::pair<TimeValue, float>& k, TimeValue time) { return k.first < time; });
  e->keys.insert(at, {t, here});
  changed(id, tabIndex, t);
  return TRUE;
}

BOOL IParamBlock2::DeleteKeyAtTime(ParamID id, TimeValue t, int tabIndex) {
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || !IsKeyAtTime(id, t, tabIndex)) return FALSE;
  UndoRecord record(this, id);
  for (auto it = e->keys.begin(); it != e->keys.end(); ++it) {
    if (it->first != t) continue;
    const float value = it->second;
    e->keys.erase(it);
    // When the last key goes, its value stays on as the plain one, in both fields: 4.6 leaves f at
    // 4.6 and i at 5.
    if (e->keys.empty()) {
      e->f = value;
      e->i = static_cast<int>(std::lround(value));
    }
    // The erase has invalidated the iterator, so the loop must end here; key times are unique, so
    // no second match is lost.
    break;
  }
  changed(id, tabIndex, t);
  return TRUE;
}

// Changes the one key at t and leaves the others where they are, unlike SetValue outside animate
// mode, which shifts them all. Without a key at t it answers FALSE.
BOOL IParamBlock2::SetKeyValue(ParamID id, TimeValue t, float v, int tabIndex) {
  Value* e = element(id, tabIndex);
  if (!e || !IsKeyAtTime(id, t, tabIndex)) return FALSE;
  UndoRecord record(this, id);
  for (auto& key : e->keys)
    if (key.first == t) key.second = v;
  changed(id, tabIndex, t);
  return TRUE;
}

// Copies keys and plain value between number parameters, using the same tabIndex on both sides. It
// fails when either side lacks that element or is not a number.
BOOL IParamBlock2::CopyAnimation(ParamID from, ParamID to, int tabIndex) {
  ParamDef* fromDef = nullptr;
  ParamDef* toDef = nullptr;
  Value* source = element(from, tabIndex, &fromDef);
  if (!source || !element(to, tabIndex, &toDef)) return FALSE;
  const ParamType2 a = base_type(fromDef->type), b = base_type(toDef->type);
  if (!(isIntType(a) || isFloatType(a)) || !(isIntType(b) || isFloatType(b))) return FALSE;
  UndoRecord record(this, to);
  const Value copy = *source;
  Value* target = element(to, tabIndex);
  target->keys = copy.keys;
  // Both fields are filled, so the target's type does not matter here. A plain float of 2.7
  // becomes the integer 2; keys are copied as floats and rounded only when an integer parameter is
  // read.
  target->f = isFloatType(a) ? copy.f : static_cast<float>(copy.i);
  target->i = isIntType(a) ? copy.i : static_cast<int>(copy.f);
  changed(to, tabIndex, 0);
  return TRUE;
}

// The shared read behind the int and float overloads. integer tells the caller which field of out
// to take. When it answers FALSE, ivalid is untouched.
BOOL IParamBlock2::numberValue(ParamID id, TimeValue t, Interval& ivalid, int tabIndex, PB2Value& out,
                               bool& integer) {
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  ParamType2 k = def ? base_type(def->type) : TYPE_VOID;
  if (!e || !(isIntType(k) || isFloatType(k))) return FALSE;
  integer = isIntType(k);
  out = PB2Value{};
  if (!e->keys.empty()) {
    const float keyed = keyedNumberAt(e->keys, t);
    // A keyed value is vouched for at t alone, since the next time may give another one.
    ivalid &= Interval(t, t);
    if (integer)
      out.i = static_cast<int>(std::lround(keyed));
    else
      out.f = keyed;
  } else if (integer) {
    out.i = e->i;
  } else {
    out.f = e->f;
  }
  // The accessor comes last, so it sees the interpolated value and may replace it or narrow the
  // interval further.
  if (def->accessor) def->accessor->Get(out, owner, id, tabIndex, t, ivalid);
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, int& v, Interval& ivalid, int tabIndex) {
  PB2Value pv{};
  bool integer = false;
  if (!numberValue(id, t, ivalid, tabIndex, pv, integer)) return FALSE;
  // A float read as an integer is truncated, 2.7 to 2, whereas a keyed integer parameter has
  // already been rounded.
  v = integer ? pv.i : static_cast<int>(pv.f);
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, float& v, Interval& ivalid, int tabIndex) {
  PB2Value pv{};
  bool integer = false;
  if (!numberValue(id, t, ivalid, tabIndex, pv, integer)) return FALSE;
  v = integer ? static_cast<float>(pv.i) : pv.f;
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Point3& v, Interval& ivalid, int tabIndex) {
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || !isPointType(base_type(def->type))) return FALSE;
  // The accessor works on a local copy, so a read cannot alter the stored point. It has to write
  // through pv.p; pointing that elsewhere has no effect, because p is what is answered.
  Point3 p = e->p;
  PB2Value pv{};
  pv.p = &p;
  if (def->accessor) def->accessor->Get(pv, owner, id, tabIndex, t, ivalid);
  v = p;
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& ivalid, int tabIndex) {
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || !isStringType(base_type(def->type))) return FALSE;
  PB2Value pv{};
  pv.s = e->s.c_str();
  if (def->accessor) def->accessor->Get(pv, owner, id, tabIndex, t, ivalid);
  v = pv.s;
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, INode*& v, Interval& ivalid, int tabIndex) {
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || base_type(def->type) != TYPE_INODE) return FALSE;
  PB2Value pv{};
  pv.r = e->r;
  if (def->accessor) def->accessor->Get(pv, owner, id, tabIndex, t, ivalid);
  // The cast is unchecked, so an accessor that substitutes another target has to supply a node.
  v = static_cast<INode*>(pv.r);
  return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& ivalid, int tabIndex) {
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || base_type(def->type) != TYPE_TEXMAP) return FALSE;
  PB2Value pv{};
  pv.r = e->r;
  if (def->accessor) def->accessor->Get(pv, owner, id, tabIndex, t, ivalid);
  v = static_cast<Texmap*>(pv.r);
  return TRUE;
}

// Ends every setter: the value is already stored when it runs, so an accessor that reads the block
// sees the new one.
void IParamBlock2::changed(ParamID id, int tabIndex, TimeValue t) {
  lastId = id;
  lastTabIndex = tabIndex;
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (e && def->accessor) {
    ParamType2 k = base_type(def->type);
    PB2Value pv{};
    // The accessor gets copies, since it may set or resize parameters through the block and so
    // move the storage that e points to.
    Point3 p = e->p;
    std::u16string s = e->s;
    if (isIntType(k)) pv.i = e->i;
    if (isFloatType(k)) pv.f = e->f;
    pv.p = &p;
    pv.s = s.c_str();
    pv.r = e->r;
    PB2Value before = pv;
    Point3 pBefore = p;
    def->accessor->Set(pv, owner, id, tabIndex, t);
    // The accessor may have set the parameter again through the block; that value stays. A value changed in
    // place is stored as well.
    e = element(id, tabIndex, &def);
    // Null when the accessor has shortened the table to tabIndex elements or fewer. Otherwise only
    // a field that differs from what was handed over is written back, so an untouched copy cannot
    // overwrite a value set through the block.
    if (e) {
      if (isIntType(k) && pv.i != before.i) e->i = pv.i;
      if (isFloatType(k) && pv.f != before.f) e->f = pv.f;
      if (isPointType(k) && p != pBefore) e->p = p;
    }
    // Sets made by the accessor ran through here as well and moved these; they are put back to
    // name the outer parameter before dependents hear of the change.
    lastId = id;
    lastTabIndex = tabIndex;
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, int v, int tabIndex) {
  // Must come before the store: it copies the slot now and compares it when the method returns.
  // The accessor's own changes to this parameter therefore fall into the same comparison, and an
  // early return leaves nothing to record.
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e) return FALSE;
  ParamType2 k = base_type(def->type);
  if (!isIntType(k) && !isFloatType(k)) return FALSE;
  // An integer that holds at all times is kept exactly; a float would round the largest ones.
  if (isIntType(k) && e->keys.empty() && !(Animating() && (def->flags & P_ANIMATABLE)))
    e->i = v;
  else
    storeNumber(*e, *def, isIntType(k), t, static_cast<float>(v));
  changed(id, tabIndex, t);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, float v, int tabIndex) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e) return FALSE;
  ParamType2 k = base_type(def->type);
  if (!isIntType(k) && !isFloatType(k)) return FALSE;
  // An integer parameter takes a float here: without keys 2.9 is stored as 2.
  storeNumber(*e, *def, isIntType(k), t, v);
  changed(id, tabIndex, t);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || !isPointType(base_type(def->type))) return FALSE;
  // Points have no keys: the value holds for all times, and t only reaches the accessor.
  e->p = v;
  changed(id, tabIndex, t);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex) {
  return SetValue(id, t, Point3(v.r, v.g, v.b), tabIndex);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || !isStringType(base_type(def->type))) return FALSE;
  // Null is stored as an empty string.
  e->s = v ? v : u"";
  changed(id, tabIndex, t);
  return TRUE;
}

// Shared by the node and map setters; kind keeps a map out of a node parameter and the other way
// round. The check also means that refIndex finds a reference slot and cannot answer -1.
BOOL IParamBlock2::storeRef(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex, ParamType2 kind) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Value* e = element(id, tabIndex, &def);
  if (!e || base_type(def->type) != kind) return FALSE;
  ReplaceReference(refIndex(id, tabIndex), v);
  changed(id, tabIndex, t);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, INode* v, int tabIndex) {
  return storeRef(id, t, v, tabIndex, TYPE_INODE);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, Texmap* v, int tabIndex) {
  return storeRef(id, t, v, tabIndex, TYPE_TEXMAP);
}

int IParamBlock2::Count(ParamID id) {
  Slot* s = slot(id);
  return s ? static_cast<int>(s->elems.size()) : 0;
}

// The counterpart of changed for a table's length: the accessor hears TabChanged before the
// dependents are notified, and the last-changed fields are set again in case it altered other
// parameters.
void IParamBlock2::tableChanged(tab_changes change, ParamID id, int tabIndex, int count) {
  lastId = id;
  lastTabIndex = tabIndex;
  ParamDef* def = nullptr;
  if (slot(id, &def) && def->accessor) def->accessor->TabChanged(change, owner, id, tabIndex, count);
  lastId = id;
  lastTabIndex = tabIndex;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// The caller has already limited start and num to the table.
void IParamBlock2::removeElements(ParamID id, int start, int num) {
  ParamDef* def = nullptr;
  if (!slot(id, &def)) return;
  // References are released before the elements go, while refIndex still matches them. Erasing
  // first would lose the pointers without releasing them.
  if (isRefType(*def))
    for (int n = start; n < start + num; ++n) ReplaceReference(refIndex(id, n), nullptr);
  Slot* s = slot(id);
  s->elems.erase(s->elems.begin() + start, s->elems.begin() + start + num);
}

BOOL IParamBlock2::SetCount(ParamID id, int n) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Slot* s = slot(id, &def);
  if (!s || !is_tab(def->type)) return FALSE;
  // A negative count empties the table. A count equal to the present one still runs the accessor
  // and notifies.
  if (n < 0) n = 0;
  int have = static_cast<int>(s->elems.size());
  if (n < have) {
    removeElements(id, n, have - n);
  } else if (isRefType(*def)) {
    // New reference elements hold no target, so nothing has to go through ReplaceReference.
    s->elems.resize(static_cast<size_t>(n));
  } else {
    s->elems.resize(static_cast<size_t>(n), defaultValue(*def));
  }
  tableChanged(tab_setcount, id, 0, n);
  return TRUE;
}

// Puts values in front of element at, or at the end when at is negative. kind names the caller's
// type and vals must hold num entries. Answers the table's new length, or -1 when the parameter is
// no table, the kind does not fit or at lies past the end.
int IParamBlock2::insertPlain(ParamID id, int at, int num, ParamType2 kind, const std::vector<Value>& vals) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Slot* s = slot(id, &def);
  if (!s || !is_tab(def->type)) return -1;
  ParamType2 k = base_type(def->type);
  // Integers and floats may go into each other's tables; points and strings only into their own.
  bool fits = (kind == TYPE_INT || kind == TYPE_FLOAT) ? (isIntType(k) || isFloatType(k))
              : kind == TYPE_POINT3                    ? isPointType(k)
                                                       : isStringType(k);
  int have = static_cast<int>(s->elems.size());
  if (at < 0) at = have;
  if (!fits || at > have) return -1;
  // Converted before the table is touched. A float 2.9 enters an integer table as 2, and an
  // integer 3 enters a float table as 3.0.
  std::vector<Value> converted;
  for (int n = 0; n < num; ++n) {
    Value v = vals[static_cast<size_t>(n)];
    if (kind == TYPE_INT && isFloatType(k)) v.f = static_cast<float>(v.i);
    if (kind == TYPE_FLOAT && isIntType(k)) v.i = static_cast<int>(v.f);
    converted.push_back(v);
  }
  s->elems.insert(s->elems.begin() + at, converted.begin(), converted.end());
  // Inserting nothing is not reported, but still answers the length.
  if (num > 0) tableChanged(at == have ? tab_append : tab_insert, id, at, num);
  return Count(id);
}

int IParamBlock2::insertRefs(ParamID id, int at, int num, ParamType2 kind, ReferenceTarget* const* el) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Slot* s = slot(id, &def);
  if (!s || !is_tab(def->type) || base_type(def->type) != kind) return -1;
  int have = static_cast<int>(s->elems.size());
  if (at < 0) at = have;
  if (at > have) return -1;
  for (int n = 0; n < num; ++n) {
    // An empty element is made first, so that refIndex counts it and ReplaceReference has a place
    // to store into. Going one by one keeps the numbers right, since each new element shifts the
    // references behind it.
    s->elems.emplace(s->elems.begin() + at + n);
    ReplaceReference(refIndex(id, at + n), el ? el[n] : nullptr);
    s = slot(id);
  }
  if (num > 0) tableChanged(at == have ? tab_append : tab_insert, id, at, num);
  return Count(id);
}

// The plainValues overloads wrap a caller's array as Values, filling only the field of its type.
// num must not be negative, because it is cast to an unsigned size; the callers check that first.
std::vector<IParamBlock2::Value> IParamBlock2::plainValues(int num, const int* el) {
  std::vector<Value> vals(static_cast<size_t>(num));
  for (int n = 0; n < num; ++n) vals[static_cast<size_t>(n)].i = el[n];
  return vals;
}

std::vector<IParamBlock2::Value> IParamBlock2::plainValues(int num, const float* el) {
  std::vector<Value> vals(static_cast<size_t>(num));
  for (int n = 0; n < num; ++n) vals[static_cast<size_t>(n)].f = el[n];
  return vals;
}

std::vector<IParamBlock2::Value> IParamBlock2::plainValues(int num, Point3** el) {
  std::vector<Value> vals(static_cast<size_t>(num));
  for (int n = 0; n < num; ++n)
    if (el[n]) vals[static_cast<size_t>(n)].p = *el[n];
  return vals;
}

std::vector<IParamBlock2::Value> IParamBlock2::plainValues(int num, const MCHAR** el) {
  std::vector<Value> vals(static_cast<size_t>(num));
  for (int n = 0; n < num; ++n)
    if (el[n]) vals[static_cast<size_t>(n)].s = el[n];
  return vals;
}

int IParamBlock2::Append(ParamID id, int num, const int* el, int) {
  // Checked before plainValues reads the array. A null array is accepted only for zero elements.
  if (num < 0 || (num > 0 && !el)) return -1;
  // The -1 asks insertPlain for the end of the table, which is why the Insert overloads refuse a
  // negative start.
  return insertPlain(id, -1, num, TYPE_INT, plainValues(num, el));
}

int IParamBlock2::Append(ParamID id, int num, const float* el, int) {
  if (num < 0 || (num > 0 && !el)) return -1;
  return insertPlain(id, -1, num, TYPE_FLOAT, plainValues(num, el));
}

int IParamBlock2::Append(ParamID id, int num, Point3** el, int) {
  if (num < 0 || (num > 0 && !el)) return -1;
  return insertPlain(id, -1, num, TYPE_POINT3, plainValues(num, el));
}

int IParamBlock2::Append(ParamID id, int num, const MCHAR** el, int) {
  if (num < 0 || (num > 0 && !el)) return -1;
  return insertPlain(id, -1, num, TYPE_STRING, plainValues(num, el));
}

int IParamBlock2::Insert(ParamID id, int start, int num, const int* el) {
  if (num < 0 || start < 0 || (num > 0 && !el)) return -1;
  return insertPlain(id, start, num, TYPE_INT, plainValues(num, el));
}

int IParamBlock2::Insert(ParamID id, int start, int num, const float* el) {
  if (num < 0 || start < 0 || (num > 0 && !el)) return -1;
  return insertPlain(id, start, num, TYPE_FLOAT, plainValues(num, el));
}

int IParamBlock2::Insert(ParamID id, int start, int num, Point3** el) {
  if (num < 0 || start < 0 || (num > 0 && !el)) return -1;
  return insertPlain(id, start, num, TYPE_POINT3, plainValues(num, el));
}

int IParamBlock2::Insert(ParamID id, int start, int num, const MCHAR** el) {
  if (num < 0 || start < 0 || (num > 0 && !el)) return -1;
  return insertPlain(id, start, num, TYPE_STRING, plainValues(num, el));
}

int IParamBlock2::Append(ParamID id, int num, INode** el, int) {
  if (num < 0) return -1;
  std::vector<ReferenceTarget*> refs(static_cast<size_t>(num));
  // The pointers are converted one by one, as an array of INode pointers cannot stand in for an
  // array of base pointers. A null array adds num empty entries.
  for (int n = 0; n < num; ++n) refs[static_cast<size_t>(n)] = el ? el[n] : nullptr;
  return insertRefs(id, -1, num, TYPE_INODE, refs.data());
}

int IParamBlock2::Append(ParamID id, int num, Texmap** el, int) {
  if (num < 0) return -1;
  std::vector<ReferenceTarget*> refs(static_cast<size_t>(num));
  for (int n = 0; n < num; ++n) refs[static_cast<size_t>(n)] = el ? el[n] : nullptr;
  return insertRefs(id, -1, num, TYPE_TEXMAP, refs.data());
}

int IParamBlock2::Insert(ParamID id, int start, int num, INode** el) {
  if (num < 0 || start < 0) return -1;
  std::vector<ReferenceTarget*> refs(static_cast<size_t>(num));
  for (int n = 0; n < num; ++n) refs[static_cast<size_t>(n)] = el ? el[n] : nullptr;
  return insertRefs(id, start, num, TYPE_INODE, refs.data());
}

int IParamBlock2::Insert(ParamID id, int start, int num, Texmap** el) {
  if (num < 0 || start < 0) return -1;
  std::vector<ReferenceTarget*> refs(static_cast<size_t>(num));
  for (int n = 0; n < num; ++n) refs[static_cast<size_t>(n)] = el ? el[n] : nullptr;
  return insertRefs(id, start, num, TYPE_TEXMAP, refs.data());
}

int IParamBlock2::Delete(ParamID id, int start, int num) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Slot* s = slot(id, &def);
  if (!s) return -1;
  int have = static_cast<int>(s->elems.size());
  // A refused request answers the unchanged length, which the caller can tell from the -1 for an
  // unknown parameter.
  if (!is_tab(def->type) || start < 0 || start >= have || num <= 0) return have;
  // A range running past the end is cut: with 5 elements, start 3 and num 10 remove 2 and answer
  // 3.
  if (num > have - start) num = have - start;
  removeElements(id, start, num);
  tableChanged(tab_delete, id, start, num);
  return Count(id);
}
void IParamBlock2::Reset(ParamID id, int tabIndex, BOOL, BOOL callSetHandlers) {
  UndoRecord record(this, id);
  ParamDef* def = nullptr;
  Slot* s = slot(id, &def);
  if (!s) return;
  // A negative tabIndex resets every element. For an empty table last becomes -1 and the loop does
  // not run.
  int first = tabIndex < 0 ? 0 : tabIndex;
  int last = tabIndex < 0 ? static_cast<int>(s->elems.size()) - 1 : tabIndex;
  if (last >= static_cast<int>(s->elems.size())) return;
  Value d = defaultValue(*def);
  for (int n = first; n <= last; ++n) {
    if (isRefType(*def)) {
      ReplaceReference(refIndex(id, n), nullptr);
    } else {
      // The slot is looked up each time because an accessor run for the previous element may have
      // moved its storage. The default carries no keys, so the element's animation goes too.
      slot(id)->elems[static_cast<size_t>(n)] = d;
    }
    if (callSetHandlers) {
      changed(id, n, 0);
    }
  }
  // With the handlers each element has sent its own message; without them a single one covers the
  // whole reset.
  if (!callSetHandlers) NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

namespace {

constexpr USHORT kParamChunk = 0x0100;
// Stored kinds of a value.
enum StoredKind : uint32_t { kStoredInt = 1, kStoredFloat = 2, kStoredPoint = 3, kStoredString = 4 };

// Answers 0 for types that are not stored, references among them, and Save skips those. The
// numbers are written to files, so changing one would make Load pass over values saved under the
// old one.
uint32_t storedKind(ParamType2 t) {
  if (isIntType(t)) return kStoredInt;
  if (isFloatType(t)) return kStoredFloat;
  if (isPointType(t)) return kStoredPoint;
  if (isStringType(t)) return kStoredString;
  return 0;
}

}  // namespace

IOResult IParamBlock2::Save(ISave* isave) {
  for (int index = 0; index < desc->Count(); ++index) {
    const ParamDef& def = desc->GetParamDefByIndex(index);
    uint32_t kind = storedKind(base_type(def.type));
    if (!kind || (def.flags & P_TRANSIENT)) continue;
    const Slot& s = slots[static_cast<size_t>(index)];
    isave->BeginChunk(kParamChunk);
    // The ID is stored and not the index, so values still find their parameter when the descriptor
    // lists its parameters in another order.
    int16_t id = def.ID;
    uint32_t count = static_cast<uint32_t>(s.elems.size());
    isave->Write(&id, 2, nullptr);
    isave->Write(&kind, 4, nullptr);
    isave->Write(&count, 4, nullptr);
    for (const Value& v : s.elems) {
      if (kind == kStoredInt) isave->Write(&v.i, 4, nullptr);
      if (kind == kStoredFloat) isave->Write(&v.f, 4, nullptr);
      if (kind == kStoredPoint) isave->Write(&v.p, 12, nullptr);
      if (kind == kStoredString) isave->WriteWString(v.s.c_str());
    }
    isave->EndChunk();
  }
  return IO_OK;
}

IOResult IParamBlock2::Load(ILoad* iload) {
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kParamChunk) {
      int16_t id = 0;
      uint32_t kind = 0, count = 0;
      if (iload->Read(&id, 2, nullptr) != IO_OK || iload->Read(&kind, 4, nullptr) != IO_OK ||
          iload->Read(&count, 4, nullptr) != IO_OK)
        return IO_ERROR;
      // Every stored element takes at least 2 bytes (an empty string's terminator); a count that the chunk
      // cannot hold is refused before it sizes anything.
      uint64_t least = kind == kStoredPoint ? 12 : (kind == kStoredString ? 2 : 4);
      // The 10 is the head just read: 2 bytes of ID, 4 of kind and 4 of count. With a chunk length
      // of 18, 8 bytes remain, so at most two floats are accepted. The product is taken in 64 bits
      // because a large count times 12 would not fit in 32.
      if (static_cast<uint64_t>(count) * least > iload->CurChunkLength() - 10) return IO_ERROR;
      ParamDef* def = nullptr;
      Slot* s = slot(id, &def);
      // A chunk whose parameter is unknown, has another kind or has the wrong number of elements
      // is passed over, and the parameter keeps its value. Only a table may take a count other
      // than 1.
      if (s && storedKind(base_type(def->type)) == kind && (is_tab(def->type) || count == 1)) {
        std::vector<Value> vals(count);
        for (Value& v : vals) {
          IOResult r = IO_OK;
          if (kind == kStoredInt) r = iload->Read(&v.i, 4, nullptr);
          if (kind == kStoredFloat) r = iload->Read(&v.f, 4, nullptr);
          if (kind == kStoredPoint) r = iload->Read(&v.p, 12, nullptr);
          if (kind == kStoredString) {
            const MCHAR* text = nullptr;
            r = iload->ReadWStringChunk(text);
            v.s = text;
          }
          if (r != IO_OK) return IO_ERROR;
        }
        // Replaced only after every element was read, so a failed read leaves this slot as it was.
        // Neither accessors nor dependents are told.
        s->elems = std::move(vals);
      }
    }
    iload->CloseChunk();
  }
  // IO_END is the normal way out of the loop; other results are handed on.
  return res == IO_END ? IO_OK : res;
}

RefTargetHandle IParamBlock2::Clone(RemapDir& remap) {
  auto* clone = new IParamBlock2(desc, nullptr);
  clone->slots = slots;
  // The copied slots brought the original's reference pointers along, which the clone has not
  // registered as its own. They are cleared first so that ReplaceReference does not try to release
  // them.
  for (Slot& s : clone->slots)
    for (Value& v : s.elems) v.r = nullptr;
  // Both blocks now have slots of the same lengths, so a reference has the same number in each.
  // remap supplies the target's copy, and empty references stay empty.
  for (int i = 0; i < NumRefs(); ++i) {
    ReferenceTarget* target = GetReference(i);
    if (target) clone->ReplaceReference(i, remap.CloneRef(target));
  }
  return clone;
}

// One undo step for one parameter: the slot's elements before and after the change. It keeps the
// ID and not a slot pointer, and does nothing once the block is gone. Reference pointers in the
// copies are not held, so a target may be deleted while the step exists.
class SlotRestore : public RestoreObj {
 public:
  SlotRestore(IParamBlock2* block, ParamID id, std::vector<IParamBlock2::Value> before,
              std::vector<IParamBlock2::Value> after)
      : block(block), id(id), before(std::move(before)), after(std::move(after)) {}
  void Restore(int) override {
    if (alive(block)) block->restoreSlot(id, before);
  }
  void Redo() override {
    if (alive(block)) block->restoreSlot(id, after);
  }

 private:
  IParamBlock2* block;
  ParamID id;
  std::vector<IParamBlock2::Value> before;
  std::vector<IParamBlock2::Value> after;
};

// Copies the slot only while the hold is collecting, and not during an undo or redo, so what
// dependents set in answer to a restore makes no new step.
IParamBlock2::UndoRecord::UndoRecord(IParamBlock2* block, ParamID id) : block(block), id(id) {
  ParamDef* def = nullptr;
  Slot* s = block->slot(id, &def);
  // Of the references only nodes, whose deletion the scene knows of, are put back.
  if (!s || (block->isRefType(*def) && base_type(def->type) != TYPE_INODE) || !theHold.Holding() ||
      theHold.RestoreOrRedoing())
    return;
  active = true;
  before = s->elems;
}

IParamBlock2::UndoRecord::~UndoRecord() {
  if (!active) return;
  Slot* s = block->slot(id);
  if (!s) return;
  auto same = [](const Value& a, const Value& b) {
    return a.i == b.i && a.f == b.f && a.p == b.p && a.s == b.s && a.r == b.r;
  };
  // Refused calls end here as well: the slot still equals its copy, so no step is put.
  if (std::equal(before.begin(), before.end(), s->elems.begin(), s->elems.end(), same)) return;
  theHold.Put(new SlotRestore(block, id, std::move(before), s->elems));
}

// Puts a whole slot back directly, without running accessors; dependents get one message at the
// end.
void IParamBlock2::restoreSlot(ParamID id, const std::vector<Value>& values) {
  ParamDef* def = nullptr;
  Slot* s = slot(id, &def);
  if (!s) return;
  if (isRefType(*def)) {
    // The references follow the values; a node deleted since is put back as none.
    for (int n = 0; n < static_cast<int>(s->elems.size()); ++n) ReplaceReference(refIndex(id, n), nullptr);
    // The old references were released while the slot had its old length, which refIndex relies
    // on. Only then does it take the saved length, with empty elements for the loop below to fill.
    s->elems.assign(values.size(), Value());
    // Compared as references of live nodes: a deleted node's pointer is never converted, which would read it.
    std::vector<ReferenceTarget*> live;
    // Only nodes in the scene are gathered, so a saved node that now stands outside it also comes
    // back as none.
    for (INode* node : GetCOREInterface()->sceneNodes()) live.push_back(node);
    for (int n = 0; n < static_cast<int>(values.size()); ++n) {
      ReferenceTarget* r = values[static_cast<size_t>(n)].r;
      if (r && std::find(live.begin(), live.end(), r) == live.end()) r = nullptr;
      ReplaceReference(refIndex(id, n), r);
    }
  } else {
    s->elems = values;
  }
  lastId = id;
  // The slot changed as a whole, so no single element is named and the index is simply 0.
  lastTabIndex = 0;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}
