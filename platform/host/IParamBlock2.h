// A parameter block: the values of one ParamBlockDesc2 for one owner. Node and texture-map values are the
// block's references, so a block holding a node is among the node's dependents and its owner can be found
// from the node. Setting a value records its id as the last changed one, calls the parameter's accessor and
// tells the owner with REFMSG_CHANGE. The stand-in keeps one value per parameter for all times, except that
// an animatable number set while the animate mode is on (Control.h) gets a key at that time (and, for its
// first key away from time 0, one at 0 holding the value it had): from then on it reads the keys,
// interpolated linearly between them (rounded for integers) and held before the first and after the last;
// set with the animate mode off, every key moves by the change at that time. Keys are not saved. While
// theHold holds (and is not replaying), every change of an int, float, point, colour, text or node value or
// table (SetValue, SetCount, Append, Insert, Delete, Reset) puts a restore object that brings the whole
// parameter back as it was, so one Undo reverses a held series of changes (a node deleted from the scene
// since comes back as none); texture-map parameters are not recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/host/ParamBlockDesc2.h"

class IParamBlock2 : public ReferenceTarget {
 public:
  IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
  ~IParamBlock2() override;

  // Whether the block still exists (the address of a block deleted since answers false).
  static bool isAlive(const IParamBlock2* block);
  ParamBlockDesc2* GetDesc() { return desc; }
  // Gives back a description taken with GetDesc; the stand-in's descriptions live with their class.
  void ReleaseDesc() {}
  // The description's version when it is flagged P_VERSION, else -1.
  int GetVersion() { return (desc->flags & P_VERSION) ? desc->version : -1; }
  BlockID ID() { return desc->ID; }
  ReferenceMaker* GetOwner() { return owner; }
  void SetOwner(ReferenceMaker* o) { owner = o; }
  int NumParams() { return desc->Count(); }
  int IDtoIndex(ParamID id) { return desc->IDtoIndex(id); }
  ParamID IndextoID(int index) { return desc->IndexToID(index); }
  ParamType2 GetParameterType(ParamID id);
  SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }

  // Reads; an unknown id or element gives the type's zero value.
  int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
  float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Color GetColor(ParamID id, TimeValue t = 0, int tabIndex = 0);
  const MCHAR* GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Texmap* GetTexmap(ParamID id, TimeValue t = 0, int tabIndex = 0);
  INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, INode*& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& ivalid, int tabIndex = 0);

  // Writes; FALSE for an unknown id, a value of another kind or an element outside the table.
  BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, INode* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, Texmap* v, int tabIndex = 0);

  // Whether the number has keys (the stand-in's form of an animation controller).
  bool IsAnimated(ParamID id, int tabIndex = 0);
  // Keys of a number one by one, as the keyframe controller of the parameter offers them: whether a key lies
  // at t; a new key at t holding the value there (the first key of a number makes it animated and keeps its
  // value at every time); deleting the key at t (the last one leaves the number at that key's value); setting
  // the value of the key at t alone. FALSE for an unknown id or element, a parameter that is not a number, or
  // no key at t to delete or set.
  bool IsKeyAtTime(ParamID id, TimeValue t, int tabIndex = 0);
  // The number's keys in time order, as its controller counts and names them: 0 and time 0 for a number
  // without keys, an unknown id or an index out of range.
  int NumKeys(ParamID id, int tabIndex = 0);
  TimeValue GetKeyTime(ParamID id, int index, int tabIndex = 0);
  BOOL AddKey(ParamID id, TimeValue t, int tabIndex = 0);
  BOOL DeleteKeyAtTime(ParamID id, TimeValue t, int tabIndex = 0);
  BOOL SetKeyValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
  // The number `to` takes the value and keys of `from`: a copy of its own, as a copy of the controller
  // would be. FALSE for an unknown id or element or a parameter that is not a number.
  BOOL CopyAnimation(ParamID from, ParamID to, int tabIndex = 0);

  // Tables. Count is 0 for an unknown id and 1 for a plain parameter. Every change of a table's size calls
  // the parameter accessor's TabChanged (after the change, before the owner hears of it).
  int Count(ParamID id);
  // Grows with default (or empty) elements, shrinks from the end; FALSE for an unknown id or a plain
  // parameter.
  BOOL SetCount(ParamID id, int n);
  // Appends num elements; answers the new count, or -1 for an unknown id or a value of another kind.
  int Append(ParamID id, int num, const int* el, int allocExtra = 0);
  int Append(ParamID id, int num, const float* el, int allocExtra = 0);
  int Append(ParamID id, int num, Point3** el, int allocExtra = 0);
  int Append(ParamID id, int num, const MCHAR** el, int allocExtra = 0);
  int Append(ParamID id, int num, INode** el, int allocExtra = 0);
  int Append(ParamID id, int num, Texmap** el, int allocExtra = 0);
  // Inserts num elements before start (0 to the count); answers the new count, or -1 for an unknown id, a
  // value of another kind or a position outside the table.
  int Insert(ParamID id, int start, int num, const int* el);
  int Insert(ParamID id, int start, int num, const float* el);
  int Insert(ParamID id, int start, int num, Point3** el);
  int Insert(ParamID id, int start, int num, const MCHAR** el);
  int Insert(ParamID id, int start, int num, INode** el);
  int Insert(ParamID id, int start, int num, Texmap** el);
  // Deletes num elements from start (clipped to the table); answers the count left, -1 for an unknown id.
  int Delete(ParamID id, int start, int num);
  // Back to the default; tabIndex -1 resets every element. With callSetHandlers the accessor's Set is called.
  void Reset(ParamID id, int tabIndex = -1, BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE);

  ParamID LastNotifyParamID() { return lastId; }
  ParamID LastNotifyParamID(int& tabIndex) {
    tabIndex = lastTabIndex;
    return lastId;
  }
  // The open rollout of the block's map (IParamMap2.h); null while none is open.
  class IParamMap2* GetMap(MapID map_id = 0);

  // Saves every value but the node and texture-map references (which the scene's reference table stores) in
  // one chunk per parameter, keyed by parameter id; loading skips ids the description no longer has and
  // values of another kind, so a block loads from files of older and newer layouts.
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  int NumRefs() override;
  RefTargetHandle GetReference(int i) override;
  // A block of the same description and values without an owner (the object that takes the clone sets
  // itself as owner); texture maps are remapped clones, nodes are shared.
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override;

 private:
  struct Value {
    int i = 0;
    float f = 0.0f;
    // Ascending by time, one per time; empty for a value that holds at all times.
    std::vector<std::pair<TimeValue, float>> keys;
    Point3 p;
    std::u16string s;
    ReferenceTarget* r = nullptr;
  };
  struct Slot {
    std::vector<Value> elems;
    // Whether the elements are references (nodes, maps): counting and finding a reference walks the slots,
    // so each knows without asking the description.
    bool reference = false;
  };
  Value defaultValue(const ParamDef& def) const;
  // The slot of an id and its definition, or null.
  Slot* slot(ParamID id, ParamDef** def = nullptr);
  Value* element(ParamID id, int tabIndex, ParamDef** def = nullptr);
  // A numeric parameter's value as its accessor hands it out; integer tells which member holds it. FALSE for
  // a missing element or a parameter that is not a number.
  BOOL numberValue(ParamID id, TimeValue t, Interval& ivalid, int tabIndex, PB2Value& out, bool& integer);
  bool isRefType(const ParamDef& def) const;
  // Stores a number at t, as a key when it is animated or the animate mode makes it one.
  static void storeNumber(Value& e, const ParamDef& def, bool integer, TimeValue t, float v);
  // Index among the block's references of element tabIndex of parameter id.
  int refIndex(ParamID id, int tabIndex);
  BOOL storeRef(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex, ParamType2 kind);
  // Records the change, lets the accessor see it (it may set the parameter again) and tells the owner.
  void changed(ParamID id, int tabIndex, TimeValue t);
  static std::vector<Value> plainValues(int num, const int* el);
  static std::vector<Value> plainValues(int num, const float* el);
  static std::vector<Value> plainValues(int num, Point3** el);
  static std::vector<Value> plainValues(int num, const MCHAR** el);
  // Inserts before at (-1: at the end).
  int insertPlain(ParamID id, int at, int num, ParamType2 kind, const std::vector<Value>& vals);
  int insertRefs(ParamID id, int at, int num, ParamType2 kind, ReferenceTarget* const* el);
  // Removes elements without telling anyone.
  void removeElements(ParamID id, int start, int num);
  // A table changed: the accessor's TabChanged, then the owner's change message.
  void tableChanged(tab_changes change, ParamID id, int tabIndex, int count);

  // Snapshots a plain parameter before a change and puts its restore object when the change is done.
  class UndoRecord {
   public:
    UndoRecord(IParamBlock2* block, ParamID id);
    ~UndoRecord();

   private:
    IParamBlock2* block;
    ParamID id;
    bool active = false;
    std::vector<Value> before;
  };
  friend class SlotRestore;
  // Puts back a parameter's values as a restore object recorded them, and tells the owner.
  void restoreSlot(ParamID id, const std::vector<Value>& values);

  ParamBlockDesc2* desc;
  ReferenceMaker* owner;
  std::vector<Slot> slots;
  ParamID lastId = -1;
  int lastTabIndex = 0;
};
