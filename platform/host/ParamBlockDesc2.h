// Parameter-block descriptions: a block id, an internal name, flags, the rollout maps it declares and its
// parameters, appended one at a time. Each appended parameter is a ParamDef whose setters fill its default,
// range, control, accessor, validator, display name, enables list, pick filter and file filter. Parameter
// order is append order.
#pragma once

#include <cmath>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/ReferenceTarget.h"
#include "platform/host/Tab.h"

class ClassDesc2;
class IParamBlock2;
class INode;
class Texmap;
class ParamMap2UserDlgProc;

enum ParamType2 {
  TYPE_FLOAT = 0,
  TYPE_INT = 1,
  TYPE_RGBA = 2,
  TYPE_POINT3 = 3,
  TYPE_BOOL = 4,
  TYPE_ANGLE = 5,
  TYPE_PCNT_FRAC = 6,
  TYPE_WORLD = 7,
  TYPE_STRING = 8,
  TYPE_FILENAME = 9,
  TYPE_TEXMAP = 10,
  TYPE_INODE = 11,
  TYPE_TIMEVALUE = 12,
  TYPE_VOID = 13,
  TYPE_FRGBA = 14,
  // Kinds of function-publishing arguments and results only.
  TYPE_NAME = 15,
  TYPE_INTERFACE = 16,
  TYPE_TAB = 0x800,
  // By reference: the function receives the caller's value and may change it.
  TYPE_BR = 0x1000,
  TYPE_POINT3_BR = TYPE_POINT3 | TYPE_BR,
  TYPE_FLOAT_TAB = TYPE_FLOAT | TYPE_TAB,
  TYPE_INT_TAB = TYPE_INT | TYPE_TAB,
  TYPE_RGBA_TAB = TYPE_RGBA | TYPE_TAB,
  TYPE_POINT3_TAB = TYPE_POINT3 | TYPE_TAB,
  TYPE_BOOL_TAB = TYPE_BOOL | TYPE_TAB,
  TYPE_WORLD_TAB = TYPE_WORLD | TYPE_TAB,
  TYPE_STRING_TAB = TYPE_STRING | TYPE_TAB,
  TYPE_TEXMAP_TAB = TYPE_TEXMAP | TYPE_TAB,
  TYPE_INODE_TAB = TYPE_INODE | TYPE_TAB,
};

inline ParamType2 base_type(int t) {
  return static_cast<ParamType2>(t & ~TYPE_TAB);
}
inline bool is_tab(int t) {
  return (t & TYPE_TAB) != 0;
}

// Block flags: 0x26 is auto-construct, auto UI and several rollout maps; 0x206 auto-construct, auto UI and a
// version.
constexpr int P_CLASS_PARAMS = 0x01;
constexpr int P_AUTO_CONSTRUCT = 0x02;
constexpr int P_AUTO_UI = 0x04;
constexpr int P_USE_PARAMS = 0x08;
constexpr int P_INCLUDE_PARAMS = 0x10;
constexpr int P_MULTIMAP = 0x20;
constexpr int P_VERSION = 0x200;

// Parameter flags: P_TRANSIENT is not saved, P_INVISIBLE not shown in the track view, P_READ_ONLY not
// assigned by scripts.
constexpr int P_ANIMATABLE = 0x0001;
constexpr int P_TRANSIENT = 0x0002;
constexpr int P_VARIABLE_SIZE = 0x0004;
constexpr int P_RESET_DEFAULT = 0x0008;
constexpr int P_INVISIBLE = 0x0010;
constexpr int P_READ_ONLY = 0x0020;

enum ControlType2 {
  TYPE_NOCONTROL = 0,
  TYPE_SPINNER,
  TYPE_RADIO,
  TYPE_SINGLECHEKBOX,
  TYPE_CHECKBUTTON,
  TYPE_COLORSWATCH,
  TYPE_EDITBOX,
  TYPE_INTLISTBOX,
  TYPE_NODELISTBOX,
  TYPE_PICKNODEBUTTON,
  TYPE_TEXMAPBUTTON,
  TYPE_FILEOPENBUTTON,
  TYPE_FILESAVEBUTTON,
  TYPE_SLIDER,
};

// A value as accessors and validators see it.
struct PB2Value {
  union {
    int i;
    float f;
  };
  Point3* p;
  const MCHAR* s;
  ReferenceTarget* r;
};

// Kinds of change of a table parameter, for PBAccessor::TabChanged.
enum tab_changes { tab_insert, tab_append, tab_delete, tab_ref_deleted, tab_setcount, tab_sort };

// Called when a parameter is read (Get may change the value handed out) and after it was set (Set may set the
// parameter again through the block; that value stays). TabChanged follows every change of a table's size:
// for tab_append, tab_insert and tab_delete with the first element changed and their number, for
// tab_setcount with 0 and the new count.
class PBAccessor {
 public:
  virtual ~PBAccessor() = default;
  virtual void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t,
                   Interval& valid) {
    (void)v, (void)owner, (void)id, (void)tabIndex, (void)t, (void)valid;
  }
  virtual void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) {
    (void)v, (void)owner, (void)id, (void)tabIndex, (void)t;
  }
  virtual void TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID id, int tabIndex,
                          int count) {
    (void)changeCode, (void)owner, (void)id, (void)tabIndex, (void)count;
  }
};

// Decides whether a picked value may be stored; the picking controls ask it, SetValue does not.
class PBValidator {
 public:
  virtual ~PBValidator() = default;
  virtual BOOL Validate(PB2Value& v) = 0;
  virtual BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) {
    (void)owner, (void)id, (void)tabIndex;
    return Validate(v);
  }
};

class ParamDef {
 public:
  ParamID ID = -1;
  std::u16string int_name;
  ParamType2 type = TYPE_VOID;
  int flags = 0;
  StringResID local_name = 0;
  // Defaults of every kind: the one matching the type is used; a tab starts with tab_size default elements.
  int def_i = 0;
  float def_f = 0.0f;
  Point3 def_p;
  std::u16string def_s;
  bool has_range = false;
  float range_low = 0.0f, range_high = 0.0f;
  MapID map_id = 0;
  ControlType2 ctrl_type = TYPE_NOCONTROL;
  std::vector<int> ctrl_ids;
  // A spinner's fixed increment; 0 lets the spinner choose its own.
  float spin_scale = 0.0f;
  std::vector<StringResID> items;
  std::vector<int> item_values;
  PBAccessor* accessor = nullptr;
  PBValidator* validator = nullptr;
  int tab_size = 0;
  // The name shown for the parameter (the tables' display names), when it has one.
  std::u16string display_name;
  // Parameters whose controls are enabled only while this one is non-zero.
  std::vector<ParamID> enable_ctrls;
  // What a node or texture-map pick accepts: objects of this super class, or of this class; 0 and the
  // default class id accept anything.
  SClass_ID sclass_id = 0;
  Class_ID class_id;
  // The file dialog's filter text of a file-name parameter.
  std::u16string file_types;

  ParamDef& Default(int v) {
    def_i = v;
    def_f = static_cast<float>(v);
    return *this;
  }
  ParamDef& Default(float v) {
    def_f = v;
    def_i = static_cast<int>(v);
    return *this;
  }
  ParamDef& Default(double v) { return Default(static_cast<float>(v)); }
  ParamDef& Default(bool v) { return Default(v ? 1 : 0); }
  ParamDef& Default(const Point3& v) {
    def_p = v;
    return *this;
  }
  ParamDef& Default(const Color& v) { return Default(Point3(v.r, v.g, v.b)); }
  ParamDef& Default(const MCHAR* v) {
    def_s = v ? v : u"";
    return *this;
  }
  // A number clamped into the declared range, as a control or a script assignment stores it (unchanged
  // without a range). The block itself stores what SetValue is given.
  float clampToRange(float v) const {
    if (!has_range) return v;
    return v < range_low ? range_low : v > range_high ? range_high : v;
  }
  int clampToRange(int v) const {
    if (!has_range) return v;
    double lo = std::ceil(static_cast<double>(range_low)), hi = std::floor(static_cast<double>(range_high));
    if (v < lo) return lo >= 2147483647.0 ? 2147483647 : static_cast<int>(lo);
    if (v > hi) return hi <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(hi);
    return v;
  }
  ParamDef& Range(float lo, float hi) {
    has_range = true;
    range_low = lo;
    range_high = hi;
    return *this;
  }
  ParamDef& Range(double lo, double hi) { return Range(static_cast<float>(lo), static_cast<float>(hi)); }
  ParamDef& Range(int lo, int hi) { return Range(static_cast<float>(lo), static_cast<float>(hi)); }
  ParamDef& Ui(MapID map, ControlType2 ctrl, std::vector<int> ids = {}) {
    map_id = map;
    ctrl_type = ctrl;
    ctrl_ids = std::move(ids);
    return *this;
  }
  ParamDef& SpinScale(float step) {
    spin_scale = step;
    return *this;
  }
  ParamDef& Items(std::vector<StringResID> texts, std::vector<int> values = {}) {
    items = std::move(texts);
    item_values = std::move(values);
    return *this;
  }
  ParamDef& Accessor(PBAccessor* a) {
    accessor = a;
    return *this;
  }
  ParamDef& Validator(PBValidator* v) {
    validator = v;
    return *this;
  }
  ParamDef& TabSize(int n) {
    tab_size = n > 0 ? n : 0;
    return *this;
  }
  ParamDef& DisplayName(const MCHAR* text) {
    display_name = text ? text : u"";
    return *this;
  }
  ParamDef& EnableCtrls(std::vector<ParamID> ids) {
    enable_ctrls = std::move(ids);
    return *this;
  }
  ParamDef& PickSClassID(SClass_ID s) {
    sclass_id = s;
    return *this;
  }
  ParamDef& PickClassID(Class_ID c) {
    class_id = c;
    return *this;
  }
  ParamDef& FileTypes(const MCHAR* text) {
    file_types = text ? text : u"";
    return *this;
  }
  // Whether the node may be stored at tabIndex as a pick in the panel stores one: the base object of its
  // node passes the pick filter, and the validator, asked with the block's owner, accepts it. No node may
  // always be stored.
  bool acceptsNode(INode* node, ReferenceMaker* owner, int tabIndex) const;
};

// A rollout that the block declares.
struct ParamMapDesc {
  MapID map_id = 0;
  int dialog_template = 0;
  StringResID title = 0;
  int flag_mask = 0;
  int rollup_flags = 0;
  ParamMap2UserDlgProc* dlg_proc = nullptr;
};

class ParamBlockDesc2 {
 public:
  // With a class descriptor the description registers itself with it. ref_no is the owner's reference that
  // an auto-constructed block goes into.
  ParamBlockDesc2(BlockID id, const MCHAR* int_name, StringResID local_name, ClassDesc2* cd, int flags,
                  int ref_no = 0, int version = 0);
  ~ParamBlockDesc2();
  ParamBlockDesc2(const ParamBlockDesc2&) = delete;
  ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

  // Appends one parameter. An id already in the block is refused: nothing is appended and the answer is a
  // detached definition that only absorbs the setters.
  ParamDef& AddParam(ParamID id, const MCHAR* int_name, ParamType2 type, int flags = 0,
                     StringResID local_name = 0);
  void AddMap(MapID map_id, int dialog_template, StringResID title = 0, int flag_mask = 0,
              int rollup_flags = 0, ParamMap2UserDlgProc* proc = nullptr);
  void SetClassDesc(ClassDesc2* c);

  int Count() const { return static_cast<int>(params.size()); }
  int IDtoIndex(ParamID id) const;
  ParamID IndexToID(int index) const;
  int NameToIndex(const MCHAR* name) const;
  // The definition of a parameter; an unknown id or index raises the host's invalid-index error.
  ParamDef& GetParamDef(ParamID id);
  ParamDef& GetParamDefByIndex(int index);
  int NumMaps() const { return static_cast<int>(maps.size()); }
  const ParamMapDesc* GetMap(MapID map_id) const;
  // The dialog procedure of a rollout map (map 0 without a map id); a map the block does not declare gets it
  // when it is declared as well.
  void SetUserDlgProc(ParamMap2UserDlgProc* proc = nullptr) { SetUserDlgProc(0, proc); }
  void SetUserDlgProc(MapID map_id, ParamMap2UserDlgProc* proc);
  ParamMap2UserDlgProc* GetUserDlgProc(MapID map_id = 0) const;
  const ParamMapDesc& GetMapByIndex(int index) const { return maps.at(static_cast<size_t>(index)); }

  BlockID ID;
  std::u16string int_name;
  StringResID local_name;
  ClassDesc2* cd = nullptr;
  int flags;
  int ref_no;
  int version;

 private:
  std::deque<ParamDef> params;
  // Look-ups by id and by name; the simulator's blocks hold hundreds of parameters.
  std::unordered_map<ParamID, int> byId;
  // Found by the name's characters where they lie: a preset line asks every block of an object for its name.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const { return std::hash<std::u16string_view>()(name); }
  };
  std::unordered_map<std::u16string, int, NameHash, std::equal_to<>> byName;
  std::vector<ParamMapDesc> maps;
  // Procedures set for maps not declared (yet).
  std::unordered_map<MapID, ParamMap2UserDlgProc*> pendingProcs;
  ParamDef rejected;
};

// Makes a block of the description for owner (which must then reference it).
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc, ReferenceMaker* owner);
