// The small script runner behind ExecuteMAXScriptScript. It evaluates while it parses; a function body is
// parsed once without effects to find its end and kept as tokens to run at each call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/HostMaps.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Renderer.h"
#include "platform/host/SceneManagers.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/StringApi.h"

namespace {

std::string toUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::u16string toUtf16(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::u16string lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

enum class Tok { Num, Str, Ident, Name, Path, Punct, HashParen, Newline, End };

struct Token {
  Tok kind;
  std::u16string text;
  double num = 0.0;
  bool integer = false;
  // Blank space (or a line start) before the token: `f x -1` passes -1, where `x-1` subtracts.
  bool spaceBefore = false;
};

bool identChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The value of a hexadecimal digit, -1 for another character.
int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::vector<Token> tokenize(const std::u16string& s) {
  std::vector<Token> out;
  size_t i = 0;
  // A byte-order mark at the start of a script file is no part of the text.
  if (!s.empty() && s[0] == u'\uFEFF') i = 1;
  bool space = true;
  while (i < s.size()) {
    char16_t c = s[i];
    size_t before = out.size();
    if (c == u'\n') {
      out.push_back({Tok::Newline, u""});
      ++i;
    } else if (c == u' ' || c == u'\t' || c == u'\r') {
      ++i;
      space = true;
      continue;
    } else if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
      while (i < s.size() && s[i] != u'\n') ++i;
      space = true;
      continue;
    } else if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
      size_t e = s.find(u"*/", i + 2);
      if (e == std::u16string::npos) throw RuntimeError(u"Syntax error: unterminated comment");
      i = e + 2;
      space = true;
      continue;
    } else if (c == u'"') {
      std::u16string t;
      ++i;
      for (;;) {
        if (i >= s.size()) throw RuntimeError(u"Syntax error: unterminated string");
        char16_t d = s[i++];
        if (d == u'"') break;
        if (d == u'\\' && i < s.size()) {
          char16_t e = s[i++];
          t.push_back(e == u'n' ? u'\n' : e == u't' ? u'\t' : e == u'r' ? u'\r' : e);
        } else {
          t.push_back(d);
        }
      }
      out.push_back({Tok::Str, t});
    } else if (c == u'0' && i + 2 < s.size() && (s[i + 1] == u'x' || s[i + 1] == u'X') && hexDigit(s[i + 2]) >= 0) {
      // A hexadecimal integer, 0xE6.
      size_t b = i;
      double v = 0;
      for (i += 2; i < s.size() && hexDigit(s[i]) >= 0; ++i) v = v * 16 + hexDigit(s[i]);
      Token t{Tok::Num, s.substr(b, i - b)};
      t.num = v;
      t.integer = true;
      out.push_back(t);
    } else if ((c >= u'0' && c <= u'9') ||
               (c == u'.' && i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9')) {
      size_t b = i;
      bool integer = true;
      while (i < s.size() &&
             ((s[i] >= u'0' && s[i] <= u'9') || s[i] == u'.' || s[i] == u'e' || s[i] == u'E' ||
              ((s[i] == u'-' || s[i] == u'+') && (s[i - 1] == u'e' || s[i - 1] == u'E')))) {
        if (s[i] == u'.' || s[i] == u'e' || s[i] == u'E') integer = false;
        ++i;
      }
      Token t{Tok::Num, s.substr(b, i - b)};
      // strtod, not stod: a number beyond the range of doubles becomes infinity rather than an exception
      // that no script error catches.
      t.num = std::strtod(toUtf8(t.text).c_str(), nullptr);
      t.integer = integer;
      out.push_back(t);
    } else if (c == u'#' && i + 1 < s.size() && s[i + 1] == u'(') {
      out.push_back({Tok::HashParen, u"#("});
      i += 2;
    } else if (c == u'#') {
      size_t b = ++i;
      while (i < s.size() && identChar(s[i])) ++i;
      out.push_back({Tok::Name, s.substr(b, i - b)});
    } else if (c == u'$') {
      ++i;
      if (i < s.size() && s[i] == u'\'') {
        // Inside the quotes \' is a quote and \\ a backslash, so any node name can be written.
        std::u16string name;
        for (++i;; ++i) {
          if (i >= s.size()) throw RuntimeError(u"Syntax error: unterminated node path");
          if (s[i] == u'\'') break;
          if (s[i] == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\'' || s[i + 1] == u'\\')) ++i;
          name.push_back(s[i]);
        }
        out.push_back({Tok::Path, name});
        ++i;
      } else {
        size_t b = i;
        while (i < s.size() && identChar(s[i])) ++i;
        out.push_back({Tok::Path, s.substr(b, i - b)});
      }
    } else if (identChar(c)) {
      size_t b = i;
      while (i < s.size() && identChar(s[i])) ++i;
      out.push_back({Tok::Ident, s.substr(b, i - b)});
    } else if (i + 1 < s.size() && s[i + 1] == u'=' &&
               std::u16string_view(u"=!<>").find(c) != std::u16string_view::npos) {
      out.push_back({Tok::Punct, s.substr(i, 2)});
      i += 2;
    } else if (std::u16string_view(u"()[],;=+-*/.:<>").find(c) != std::u16string_view::npos) {
      out.push_back({Tok::Punct, std::u16string(1, c)});
      ++i;
    } else {
      throw RuntimeError(u"Syntax error: unexpected character '" + std::u16string(1, c) + u"'");
    }
    if (out.size() > before) out.back().spaceBefore = space;
    space = c == u'\n';
  }
  out.push_back({Tok::End, u""});
  return out;
}

// A parameter of an object's blocks found by its internal name.
struct ParamRef {
  IParamBlock2* block = nullptr;
  ParamDef* def = nullptr;
};

// A parameter's name as a script writes it: without regard to case, and a blank of an internal name ("ext
// wind") written as an underscore (`sim.ext_wind`), since a property name cannot hold a blank.
std::u16string propertyKey(const std::u16string& name) {
  std::u16string key = lower(name);
  for (auto& c : key)
    if (c == u' ') c = u'_';
  return key;
}

ParamRef findParam(ReferenceTarget* obj, const std::u16string& name) {
  std::u16string want = propertyKey(name);
  if (!obj) return {};
  for (int r = 0; r < obj->NumRefs(); ++r) {
    RefTargetHandle ref = obj->GetReference(r);
    if (!ref || ref->SuperClassID() != PARAMETER_BLOCK2_CLASS_ID) continue;
    auto* pb = static_cast<IParamBlock2*>(ref);
    ParamBlockDesc2* desc = pb->GetDesc();
    for (int i = 0; i < desc->Count(); ++i) {
      ParamDef& def = desc->GetParamDefByIndex(i);
      if (propertyKey(def.int_name) == want) return {pb, &def};
    }
  }
  return {};
}

Value* readElement(IParamBlock2* pb, ParamDef* def, int tab) {
  TimeValue t = GetCOREInterface()->GetTime();
  switch (base_type(def->type)) {
    case TYPE_INT:
    case TYPE_TIMEVALUE:
      return Value::number(pb->GetInt(def->ID, t, tab), true);
    case TYPE_BOOL:
      return Value::boolean(pb->GetInt(def->ID, t, tab) != 0);
    case TYPE_POINT3:
    case TYPE_RGBA:
    case TYPE_FRGBA:
      return Value::point(pb->GetPoint3(def->ID, t, tab));
    case TYPE_STRING:
    case TYPE_FILENAME:
      return Value::string(pb->GetStr(def->ID, t, tab));
    case TYPE_INODE: {
      INode* n = pb->GetINode(def->ID, t, tab);
      return n ? Value::node(n) : &undefined;
    }
    case TYPE_TEXMAP: {
      Texmap* m = pb->GetTexmap(def->ID, t, tab);
      return m ? Value::object(m) : &undefined;
    }
    default:
      return Value::number(pb->GetFloat(def->ID, t, tab));
  }
}

// A number that is not finite has no place in any range: no comparison with a bound holds for a NaN, and an
// infinity would be clamped to whatever bound lies on its side. The assignment is refused before anything is
// stored.
void refuseNonFinite(ParamDef* def, Value* v) {
  bool finite = true;
  switch (base_type(def->type)) {
    case TYPE_STRING:
    case TYPE_FILENAME:
    case TYPE_INODE:
    case TYPE_TEXMAP:
    case TYPE_BOOL:
      return;
    case TYPE_POINT3:
    case TYPE_RGBA:
    case TYPE_FRGBA:
      if (v->kind == Value::Kind::Point)
        finite = std::isfinite(v->pt.x) && std::isfinite(v->pt.y) && std::isfinite(v->pt.z);
      break;
    default:
      if (v->kind == Value::Kind::Number) finite = std::isfinite(v->num);
      break;
  }
  if (!finite)
    throw RuntimeError(u"Unable to set property: \"" + def->int_name + u"\" to " + v->display() +
                       u": not a finite number");
}

// A drop-down parameter holds one of its choices: no neighbour of another number is meant, so another number
// is refused as a value that is not finite is.
void refuseOtherChoice(ParamDef* def, Value* v, int x) {
  if (def->items.empty()) return;
  const bool listed = def->item_values.empty() ? x >= 0 && static_cast<size_t>(x) < def->items.size()
                                               : std::find(def->item_values.begin(), def->item_values.end(),
                                                           x) != def->item_values.end();
  if (!listed)
    throw RuntimeError(u"Unable to set property: \"" + def->int_name + u"\" to " + v->display() +
                       u": not one of its choices");
}

// A script assignment stores a number clamped into the parameter's range before the accessor sees it.
BOOL writeElement(IParamBlock2* pb, ParamDef* def, Value* v, int tab) {
  TimeValue t = GetCOREInterface()->GetTime();
  ParamID id = def->ID;
  switch (base_type(def->type)) {
    case TYPE_INT:
    case TYPE_TIMEVALUE: {
      int x = def->clampToRange(v->to_int());
      refuseOtherChoice(def, v, x);
      return pb->SetValue(id, t, x, tab);
    }
    case TYPE_BOOL: {
      int x = v->kind == Value::Kind::Number ? v->to_int() != 0 : v->to_bool() != 0;
      return pb->SetValue(id, t, x, tab);
    }
    case TYPE_POINT3:
    case TYPE_RGBA:
    case TYPE_FRGBA: {
      Point3 p = v->to_point3();
      for (int k = 0; k < 3; ++k) p[k] = def->clampToRange(p[k]);
      return pb->SetValue(id, t, p, tab);
    }
    case TYPE_STRING:
    case TYPE_FILENAME: {
      const MCHAR* s = v->to_string();
      return pb->SetValue(id, t, s, tab);
    }
    case TYPE_TEXMAP: {
      Texmap* m = nullptr;
      if (v->kind != Value::Kind::Undefined) {
        m = v->kind == Value::Kind::Object ? dynamic_cast<Texmap*>(v->objectRef) : nullptr;
        if (!m) throw ConversionError(v, u"TextureMap");
      }
      return pb->SetValue(id, t, m, tab);
    }
    case TYPE_INODE: {
      INode* n = v->kind == Value::Kind::Undefined ? nullptr : v->to_node();
      // Refused as a pick in the panel refuses it: the pick filter and the parameter's validator.
      if (!def->acceptsNode(n, pb->GetOwner(), tab)) return FALSE;
      return pb->SetValue(id, t, n, tab);
    }
    default: {
      float x = def->clampToRange(v->to_float());
      return pb->SetValue(id, t, x, tab);
    }
  }
}

// A scene node by name: the exact spelling first, then without regard to case, as scripts name things.
INode* nodeNamed(const std::u16string& name) {
  Interface* ip = GetCOREInterface();
  if (INode* n = ip->GetINodeByName(name.c_str())) return n;
  std::u16string want = lower(name);
  for (INode* n : ip->sceneNodes())
    if (lower(n->GetName()) == want) return n;
  return nullptr;
}

ReferenceTarget* objectOf(Value* v) {
  if (v->kind == Value::Kind::Node) return v->to_node()->GetObjectRef();
  if (v->kind == Value::Kind::Object) return v->objectRef;
  return nullptr;
}

// The function-publishing interface named `name` that the object's class lists and the object carries.
FPInterface* findInterface(ReferenceTarget* obj, const std::u16string& name) {
  if (!obj) return nullptr;
  ClassDesc* cd = ClassDirectory::GetClassDirectory().FindClass(obj->SuperClassID(), obj->ClassID());
  if (!cd) return nullptr;
  for (int i = 0; i < cd->NumInterfaces(); ++i) {
    FPInterfaceDesc* d = cd->GetInterfaceAt(i)->GetDesc();
    if (!d || lower(d->internal_name) != lower(name)) continue;
    if (d->flags & FP_MIXIN) return dynamic_cast<FPInterface*>(obj->GetInterface(d->ID));
    return d;
  }
  return nullptr;
}

// Point3 arguments by reference point into storage that lasts through the call.
FPValue toFPValue(Value* v, ParamType2 type, Point3* refStore) {
  FPValue r;
  if (type == TYPE_POINT3_BR) {
    *refStore = v->to_point3();
    r.LoadPtr(refStore);
    return r;
  }
  switch (base_type(type)) {
    case TYPE_INT:
    case TYPE_TIMEVALUE:
      r.Load(v->to_int());
      break;
    case TYPE_BOOL:
      r.Load(v->to_bool() != 0);
      break;
    case TYPE_POINT3:
    case TYPE_RGBA:
    case TYPE_FRGBA:
      r.Load(v->to_point3());
      break;
    // Values live until the process ends, so the text stays valid through the call.
    case TYPE_STRING:
    case TYPE_FILENAME:
      r.Load(v->to_string());
      break;
    case TYPE_INODE:
      r.Load(v->to_node());
      break;
    case TYPE_NAME:
      r.Load(v->to_string());
      r.type = TYPE_NAME;
      break;
    case TYPE_INTERFACE:
      if (v->kind != Value::Kind::Interface) throw ConversionError(v, u"Interface");
      r.Load(v->ifaceRef);
      break;
    default:
      r.Load(v->to_float());
      break;
  }
  return r;
}

Value* fromFPValue(const FPValue& v) {
  switch (base_type(v.type)) {
    case TYPE_VOID:
      return &ok;
    case TYPE_INT:
    case TYPE_TIMEVALUE:
      return Value::number(v.i, true);
    case TYPE_BOOL:
      return Value::boolean(v.i != 0);
    case TYPE_POINT3:
    case TYPE_RGBA:
    case TYPE_FRGBA:
      return Value::point(v.p);
    case TYPE_STRING:
    case TYPE_FILENAME:
      return Value::string(v.s ? v.s : u"");
    case TYPE_INODE:
      return v.n ? Value::node(v.n) : &undefined;
    case TYPE_NAME:
      return Value::name(v.s ? v.s : u"");
    case TYPE_INTERFACE:
      return v.fpi ? Value::iface(v.fpi) : &undefined;
    case TYPE_POINT3_BR:
      return Value::point(v.point_ref ? *v.point_ref : v.p);
    default:
      return Value::number(v.f);
  }
}

Value* interfaceFunction(FPInterface* fpi, const std::u16string& name) {
  FPInterfaceDesc* d = fpi->GetDesc();
  FPFunctionDef* def = nullptr;
  for (int i = 0; d && !def && i < d->NumFunctions(); ++i) {
    FPFunctionDef* f = d->GetFnDefByIndex(i);
    if (lower(f->internal_name) == lower(name)) def = f;
  }
  if (!def) throw RuntimeError(u"Unknown property: \"" + name + u"\" in <Interface>");
  FunctionID fid = def->ID;
  std::vector<FPParamDef> params = def->params;
  return Value::function(name, [fpi, fid, params, name](Value** args, int count) -> Value* {
    int given = positional_count(args, count);
    if (given != static_cast<int>(params.size()))
      throw ArgCountError(name.c_str(), static_cast<int>(params.size()), given);
    FPParams p;
    std::vector<Point3> refs(static_cast<size_t>(given));
    for (int i = 0; i < given; ++i) {
      FPValue v = toFPValue(args[i], params[static_cast<size_t>(i)].type, &refs[static_cast<size_t>(i)]);
      p.params.Append(1, &v);
    }
    FPValue result;
    FPStatus status = fpi->Invoke(fid, result, &p);
    if (status != FPS_OK) throw RuntimeError(u"Interface function failed: " + name);
    return fromFPValue(result);
  });
}

// The component a property of a Point3 or a colour names (x y z, or r g b of a colour held as a point), or
// -1.
int pointComponent(const std::u16string& p) {
  if (p == u"x" || p == u"r") return 0;
  if (p == u"y" || p == u"g") return 1;
  if (p == u"z" || p == u"b") return 2;
  return -1;
}

// The standard coordinates' offset and tiling, one point each ([x, y, z]).
Value* getCoordsProperty(StdXYZGen* gen, const std::u16string& p) {
  if (p == u"offset") return Value::point(Point3(gen->GetOffs(0, 0), gen->GetOffs(1, 0), gen->GetOffs(2, 0)));
  if (p == u"tiling") return Value::point(Point3(gen->GetScl(0, 0), gen->GetScl(1, 0), gen->GetScl(2, 0)));
  return nullptr;
}

bool setCoordsProperty(StdXYZGen* gen, const std::u16string& p, Value* v) {
  if (p != u"offset" && p != u"tiling") return false;
  const Point3 q = v->to_point3();
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(q[k])) throw RuntimeError(u"A coordinate cannot be set to a value that is not finite");
  // A tiling of 0 is refused by the generator, which keeps the one it has.
  for (int k = 0; k < 3; ++k) {
    if (p == u"offset")
      gen->SetOffs(k, q[k], 0);
    else
      gen->SetScl(k, q[k], 0);
  }
  return true;
}

// A light's switch, shadow casting, colour ([r, g, b] from 0 to 1) and multiplier, as the host's script
// names them; null for another property.
Value* getLightProperty(GenLight* light, const std::u16string& p) {
  Interval valid = FOREVER;
  const TimeValue t = GetCOREInterface()->GetTime();
  if (p == u"enabled") return Value::boolean(light->GetUseLight() != 0);
  if (p == u"castshadows") return Value::boolean(light->GetShadow() != 0);
  if (p == u"rgb") return Value::point(light->GetRGBColor(t, valid));
  if (p == u"multiplier") return Value::number(light->GetIntensity(t, valid));
  return nullptr;
}

bool setLightProperty(GenLight* light, const std::u16string& p, Value* v) {
  const TimeValue t = GetCOREInterface()->GetTime();
  if (p == u"enabled") {
    light->SetUseLight(v->to_bool() ? TRUE : FALSE);
  } else if (p == u"castshadows") {
    light->SetShadow(v->to_bool() ? TRUE : FALSE);
  } else if (p == u"rgb") {
    const Point3 c = v->to_point3();
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(c[k]))
        throw RuntimeError(u"A light's colour cannot be set to a value that is not finite");
    light->SetRGBColor(t, c);
  } else if (p == u"multiplier") {
    const float f = v->to_float();
    if (!std::isfinite(f))
      throw RuntimeError(u"A light's multiplier cannot be set to a value that is not finite");
    light->SetIntensity(t, f);
  } else {
    return false;
  }
  return true;
}

// The `animate on` and `at time` contexts of the statement being run: a node's animated property written
// under `animate on` is keyed at the context's time; one read or written under `at time` takes that time.
struct ScriptTimeContext {
  bool animate = false;
  bool timed = false;
  TimeValue time = 0;
};
thread_local ScriptTimeContext scriptTimeContext;

// Where a node's animated property is read: the `at time` context, else the host's current time.
TimeValue scriptReadTime() {
  return scriptTimeContext.timed ? scriptTimeContext.time : GetCOREInterface()->GetTime();
}

// Writes a node's transform: under `animate on` a key at the context's time (the current time without an
// `at time`), otherwise the value at the context's time (time 0 without one).
void setScriptNodeTM(INode* node, const Matrix3& tm) {
  if (!scriptTimeContext.animate) {
    node->SetNodeTM(scriptTimeContext.timed ? scriptTimeContext.time : 0, tm);
    return;
  }
  const bool was = Animating() != FALSE;
  AnimateOn();
  node->SetNodeTM(scriptReadTime(), tm);
  if (!was) AnimateOff();
}

// The transform a node's property write starts from.
Matrix3 scriptNodeTM(INode* node) {
  const bool atTime = scriptTimeContext.animate || scriptTimeContext.timed;
  return node->GetNodeTM(atTime ? scriptReadTime() : 0);
}

// A node's motion blur kind by the names scripts use: 0 none, 1 object, 2 image.
const char16_t* const kMotionBlurNames[] = {u"none", u"object", u"image"};

// The global `renderers`: its `current` (and `production`) is the host's current production renderer.
class ScriptRendererSlots : public ReferenceTarget {
 public:
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};
ScriptRendererSlots scriptRendererSlots;

Value* renderersGet() {
  return Value::object(&scriptRendererSlots);
}
void renderersSet(Value*) {
  throw RuntimeError(u"Cannot set the renderers global");
}
SystemGlobal renderersGlobal(u"renderers", renderersGet, renderersSet);

Value* getProperty(Value* base, const std::u16string& prop) {
  std::u16string p = lower(prop);
  if (objectOf(base) == &scriptRendererSlots && (p == u"current" || p == u"production")) {
    Renderer* renderer = GetCOREInterface()->GetCurrentRenderer();
    return renderer ? Value::object(renderer) : &undefined;
  }
  if (auto* scan = dynamic_cast<IScanRenderer*>(objectOf(base))) {
    if (p == u"objectmotionblur") return Value::boolean(scan->GetObjMotBlur() != FALSE);
    if (p == u"objectblurduration") return Value::number(scan->GetObjBlurDuration());
  }
  if (base->kind == Value::Kind::Interface) return interfaceFunction(base->ifaceRef, prop);
  if (auto* map = dynamic_cast<HostMap*>(objectOf(base)); map && p == u"coords" && map->xyzGen)
    return Value::object(map->xyzGen);
  if (auto* gen = dynamic_cast<StdXYZGen*>(objectOf(base)))
    if (Value* v = getCoordsProperty(gen, p)) return v;
  if (auto* light = dynamic_cast<GenLight*>(objectOf(base)))
    if (Value* v = getLightProperty(light, p)) return v;
  if (base->kind == Value::Kind::Point && pointComponent(p) >= 0)
    return Value::number(base->pt[pointComponent(p)]);
  if (base->kind == Value::Kind::Node) {
    if (p == u"name") return Value::string(base->to_node()->GetName());
    // Read at the host's current time, as the host reads a node's animated properties.
    if (p == u"pos") return Value::point(base->to_node()->GetNodeTM(scriptReadTime()).GetTrans());
    if (p == u"motionblur") {
      const int kind = base->to_node()->MotBlur();
      return kind >= 0 && kind <= 2 ? Value::name(kMotionBlurNames[kind]) : &undefined;
    }
    if (p == u"renderable") return Value::boolean(base->to_node()->Renderable() != 0);
    if (p == u"controller") return Value::object(base->to_node()->GetTMController());
    // The stand-in answers the name of the node's layer (the host answers the layer itself).
    if (p == u"layer") {
      ILayer* layer = GetLayerManager()->GetNodeLayer(base->to_node());
      return layer ? Value::string(layer->GetName()) : &undefined;
    }
    if (p == u"dir")
      return Value::point(Normalize(base->to_node()->GetNodeTM(scriptReadTime()).GetRow(2)));
    if (p == u"material") {
      Mtl* m = base->to_node()->GetMtl();
      return m ? Value::object(m) : &undefined;
    }
  }
  ParamRef ref = findParam(objectOf(base), prop);
  if (!ref.block) {
    if (FPInterface* fpi = findInterface(objectOf(base), prop)) return Value::iface(fpi);
    throw RuntimeError(u"Unknown property: \"" + prop + u"\" in " + base->display());
  }
  if (!is_tab(ref.def->type)) return readElement(ref.block, ref.def, 0);
  std::vector<Value*> items;
  for (int i = 0; i < ref.block->Count(ref.def->ID); ++i) items.push_back(readElement(ref.block, ref.def, i));
  return Value::array(std::move(items));
}

// The transform turned so that its z axis points along dir, its x axis level (in the world's x-y plane)
// unless dir is vertical; position kept, scale dropped.
Matrix3 pointedAlong(const Matrix3& tm, const Point3& dir) {
  if (Length(dir) == 0.0f) throw RuntimeError(u"A direction cannot be the zero vector");
  const Point3 z = Normalize(dir);
  const Point3 up = std::fabs(z.z) > 0.999f ? Point3(0.0f, 1.0f, 0.0f) : Point3(0.0f, 0.0f, 1.0f);
  const Point3 x = Normalize(CrossProd(up, z));
  Matrix3 out(x, CrossProd(z, x), z, tm.GetTrans());
  return out;
}

// A point's component changes in the point value itself, as every holder of the value sees it; where the
// point was read from a property, the caller writes it back there.
void setProperty(Value* base, const std::u16string& prop, Value* v) {
  std::u16string p = lower(prop);
  if (base->kind == Value::Kind::Point && pointComponent(p) >= 0) {
    base->pt[pointComponent(p)] = v->to_float();
    return;
  }
  if (auto* gen = dynamic_cast<StdXYZGen*>(objectOf(base)); gen && setCoordsProperty(gen, p, v)) return;
  if (auto* light = dynamic_cast<GenLight*>(objectOf(base)); light && setLightProperty(light, p, v)) return;
  if (auto* scan = dynamic_cast<IScanRenderer*>(objectOf(base))) {
    if (p == u"objectmotionblur") {
      scan->SetObjMotBlur(v->to_bool() ? TRUE : FALSE);
      return;
    }
    if (p == u"objectblurduration") {
      const float frames = v->to_float();
      if (!(frames > 0.0f) || !std::isfinite(frames))
        throw RuntimeError(u"objectBlurDuration must be a positive number: " + v->display());
      scan->SetObjBlurDuration(frames);
      return;
    }
  }
  if (base->kind == Value::Kind::Node) {
    if (p == u"name") {
      base->to_node()->SetName(v->to_string());
      return;
    }
    if (p == u"renderable") {
      base->to_node()->SetRenderable(v->to_bool() ? TRUE : FALSE);
      return;
    }
    if (p == u"pos") {
      Matrix3 tm = scriptNodeTM(base->to_node());
      tm.SetTrans(v->to_point3());
      setScriptNodeTM(base->to_node(), tm);
      return;
    }
    if (p == u"dir") {
      setScriptNodeTM(base->to_node(), pointedAlong(scriptNodeTM(base->to_node()), v->to_point3()));
      return;
    }
    if (p == u"motionblur") {
      const std::u16string name = v->kind == Value::Kind::Name ? lower(v->to_string()) : std::u16string();
      for (int kind = 0; kind < 3; ++kind)
        if (name == kMotionBlurNames[kind]) {
          base->to_node()->MotBlur(kind);
          return;
        }
      throw RuntimeError(u"motionBlur must be #none, #object or #image: " + v->display());
    }
    if (p == u"material") {
      Mtl* m = nullptr;
      if (v->kind != Value::Kind::Undefined) {
        m = v->kind == Value::Kind::Object ? dynamic_cast<Mtl*>(v->objectRef) : nullptr;
        if (!m) throw ConversionError(v, u"Material");
      }
      base->to_node()->SetMtl(m);
      return;
    }
  }
  ParamRef ref = findParam(objectOf(base), prop);
  if (!ref.block) throw RuntimeError(u"Unknown property: \"" + prop + u"\" in " + base->display());
  if (ref.def->flags & P_READ_ONLY) throw RuntimeError(u"Cannot set read-only property: \"" + prop + u"\"");
  if (is_tab(ref.def->type) && v->kind == Value::Kind::Array)
    for (Value* item : v->items) refuseNonFinite(ref.def, item);
  else
    refuseNonFinite(ref.def, v);
  BOOL done;
  if (is_tab(ref.def->type) && v->kind == Value::Kind::Array) {
    // Sized, then set element by element, so the parameter's accessor sees each one; an element refused or of
    // the wrong kind puts the former ones back. A validator judges each element against those before it, so
    // then the former ones go first.
    std::vector<Value*> former;
    for (int i = 0; i < ref.block->Count(ref.def->ID); ++i)
      former.push_back(readElement(ref.block, ref.def, i));
    const bool judged = ref.def->validator != nullptr;
    auto assign = [&](const std::vector<Value*>& items) {
      BOOL stored = (!judged || ref.block->SetCount(ref.def->ID, 0)) &&
                    ref.block->SetCount(ref.def->ID, static_cast<int>(items.size()));
      for (size_t i = 0; i < items.size() && stored; ++i)
        stored = writeElement(ref.block, ref.def, items[i], static_cast<int>(i));
      return stored;
    };
    try {
      done = assign(v->items);
    } catch (...) {
      assign(former);
      throw;
    }
    if (!done) assign(former);
  } else {
    done = writeElement(ref.block, ref.def, v, 0);
  }
  if (!done) throw RuntimeError(u"Unable to set property: \"" + prop + u"\" to " + v->display());
}

// The variables of one call of a script function: its parameters, its `local` declarations and its loop
// variables. The body sees these and the globals, never the variables of its caller, so a function may call
// itself or another that uses the same names.
struct CallFrame {
  std::map<std::u16string, Value*> vars;  // by lower-case name
  // The scope a function was defined in, when that outlives the call: a macro script's body, whose locals
  // and functions its handlers and functions share.
  std::shared_ptr<CallFrame> enclosing;
  bool macroScope = false;
};
thread_local std::vector<CallFrame*> callFrames;

CallFrame* currentFrame() {
  return callFrames.empty() ? nullptr : callFrames.back();
}

Value* variable(const std::u16string& name) {
  for (CallFrame* f = currentFrame(); f; f = f->enclosing.get()) {
    auto it = f->vars.find(lower(name));
    if (it != f->vars.end()) return it->second;
  }
  if (Value* v = systemGlobalGet(name)) return v;
  return globalGet(name);
}

// An assignment changes the call's own variable of that name, else the global.
void assignVariable(const std::u16string& name, Value* v) {
  for (CallFrame* f = currentFrame(); f; f = f->enclosing.get()) {
    auto it = f->vars.find(lower(name));
    if (it != f->vars.end()) {
      it->second = v;
      return;
    }
  }
  if (systemGlobalSet(name, v)) return;
  globalSet(name, v);
}

// A local of the running call; outside any call a script's top level has only globals.
void declareLocal(const std::u16string& name, Value* v) {
  if (CallFrame* f = currentFrame())
    f->vars[lower(name)] = v;
  else
    globalSet(name, v);
}

// The text of the error the running thread's last try caught.
std::u16string& caughtErrorText() {
  thread_local std::u16string text;
  return text;
}

Value* getCurrentExceptionScript(Value**, int count) {
  if (count != 0) throw ArgCountError(u"getCurrentException", 0, count);
  return Value::string(caughtErrorText());
}

Primitive getCurrentExceptionPrimitive(u"getCurrentException", getCurrentExceptionScript);

// Whatever else a plug-in's function or accessor throws, as the script error it becomes.
RuntimeError runtimeErrorOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (MAXException& e) {
    return RuntimeError(u"Runtime error: " + e.message);
  } catch (std::exception& e) {
    return RuntimeError(u"Runtime error: " + toUtf16(e.what()));
  } catch (...) {
    return RuntimeError(u"Runtime error: an exception of unknown kind");
  }
}

using TokenList = std::shared_ptr<const std::vector<Token>>;

class Runner {
 public:
  explicit Runner(TokenList tokens) : toks(std::move(tokens)) {}

  // Where the `on <event> do <body>` handlers of a macro script's body are kept while it is run; null
  // elsewhere, where a handler is parsed and left alone.
  std::map<std::u16string, TokenList>* handlers = nullptr;
  // The macro scope that functions defined here keep as their enclosing scope.
  std::shared_ptr<CallFrame> scope;

  Value* program() {
    Value* last = &ok;
    for (;;) {
      skipSeparators();
      if (at(Tok::End)) return last;
      last = statement();
      if (!at(Tok::End) && !at(Tok::Newline) && !isPunct(u";"))
        throw RuntimeError(u"Syntax error: unexpected \"" + cur().text + u"\"");
    }
  }

 private:
  const Token& cur() const { return (*toks)[pos]; }
  const Token& peek(size_t n = 1) const { return (*toks)[std::min(pos + n, toks->size() - 1)]; }
  bool at(Tok k) const { return cur().kind == k; }
  bool isPunct(const char16_t* p) const { return cur().kind == Tok::Punct && cur().text == p; }
  bool isIdent(const char16_t* word) const { return cur().kind == Tok::Ident && lower(cur().text) == word; }
  void expect(const char16_t* p) {
    if (!isPunct(p)) throw RuntimeError(u"Syntax error: expected \"" + std::u16string(p) + u"\"");
    ++pos;
  }
  void skipSeparators() {
    while (at(Tok::Newline) || isPunct(u";")) ++pos;
  }
  void skipNewlines() {
    while (at(Tok::Newline)) ++pos;
  }

  Value* statement() {
    // `max modify mode`: a host command named by its words; the stand-in records it.
    if (isIdent(u"max") && peek().kind == Tok::Ident) {
      std::u16string words;
      for (++pos; at(Tok::Ident); ++pos) words += (words.empty() ? u"" : u" ") + lower(cur().text);
      if (exec) recordHostCommand(words);
      return &ok;
    }
    // `StartObjectCreation ClassName`: the class is named, not evaluated.
    if (isIdent(u"startobjectcreation") && peek().kind == Tok::Ident) {
      std::u16string className = peek().text;
      pos += 2;
      return exec ? startObjectCreation(className) : &ok;
    }
    if (isIdent(u"fn") || isIdent(u"function")) return definition();
    if (isIdent(u"macroscript")) return macroScript();
    if (isIdent(u"on") && peek().kind == Tok::Ident && peek(2).kind == Tok::Ident &&
        lower(peek(2).text) == u"do")
      return eventHandler();
    if (isIdent(u"animate") && peek().kind == Tok::Ident &&
        (lower(peek().text) == u"on" || lower(peek().text) == u"off"))
      return animateContext();
    if (isIdent(u"at") && peek().kind == Tok::Ident && lower(peek().text) == u"time") return timeContext();
    if (isIdent(u"if")) return conditional();
    if (isIdent(u"for")) return loop();
    if (isIdent(u"try")) return attempt();
    // Inside a function a local belongs to the call; a script's top level has only globals.
    if (isIdent(u"local") || isIdent(u"global")) {
      const bool local = isIdent(u"local");
      ++pos;
      if (!at(Tok::Ident) || isReserved(cur())) throw RuntimeError(u"Syntax error: variable name expected");
      std::u16string name = cur().text;
      ++pos;
      const bool given = isPunct(u"=");
      Value* v = &undefined;
      if (given) {
        ++pos;
        skipNewlines();
        v = expression();
      }
      if (!exec) return v;
      if (local && currentFrame())
        declareLocal(name, v);
      else if (given || !globalGet(name))
        globalSet(name, v);
      return v;
    }
    if (at(Tok::Ident) && !isReserved(cur()) && peek().kind == Tok::Punct && peek().text == u"=") {
      std::u16string name = cur().text;
      pos += 2;
      skipNewlines();
      Value* v = expression();
      if (exec) assignVariable(name, v);
      return v;
    }
    return expression();
  }

  // animate on|off <statement>: the statement's node properties are keyed, or set without keys.
  Value* animateContext() {
    const bool on = lower(peek().text) == u"on";
    pos += 2;
    skipNewlines();
    const ScriptTimeContext saved = scriptTimeContext;
    if (exec) scriptTimeContext.animate = on;
    try {
      Value* v = statement();
      scriptTimeContext = saved;
      return v;
    } catch (...) {
      scriptTimeContext = saved;
      throw;
    }
  }

  // at time <frame> <statement>: the statement reads and writes animated properties at that frame (a number
  // of frames, which may have a fraction).
  Value* timeContext() {
    pos += 2;
    Value* when = postfix(false);
    skipNewlines();
    const ScriptTimeContext saved = scriptTimeContext;
    if (exec) {
      const double frames = numberOf(when);
      const double ticks = frames * GetTicksPerFrame();
      if (!std::isfinite(ticks) || std::fabs(ticks) > 2.0e9)
        throw RuntimeError(u"at time needs a frame number: " + when->display());
      scriptTimeContext.timed = true;
      scriptTimeContext.time = static_cast<TimeValue>(std::lround(ticks));
    }
    try {
      Value* v = statement();
      scriptTimeContext = saved;
      return v;
    } catch (...) {
      scriptTimeContext = saved;
      throw;
    }
  }

  // if c then a [else b]: the branch not taken is parsed without effects.
  Value* conditional() {
    ++pos;
    Value* c = expression();
    skipNewlines();
    if (!isIdent(u"then") && !isIdent(u"do")) throw RuntimeError(u"Syntax error: expected \"then\"");
    ++pos;
    skipNewlines();
    bool saved = exec;
    bool taken = saved && truth(c);
    exec = taken;
    Value* a = statement();
    size_t afterThen = pos;
    skipNewlines();
    Value* b = &undefined;
    if (isIdent(u"else")) {
      ++pos;
      skipNewlines();
      exec = saved && !taken;
      b = statement();
    } else {
      pos = afterThen;
    }
    exec = saved;
    if (!saved) return &ok;
    return taken ? a : b;
  }

  // try a catch b: b runs when a raises an error, whose text getCurrentException then answers; the rest of a
  // is passed over without effects.
  Value* attempt() {
    ++pos;
    skipNewlines();
    const size_t body = pos;
    const bool saved = exec;
    Value* result = &ok;
    bool failed = false;
    if (saved) {
      try {
        result = statement();
      } catch (MAXScriptException& e) {
        failed = true;
        caughtErrorText() = e.message();
      } catch (...) {
        failed = true;
        caughtErrorText() = runtimeErrorOf(std::current_exception()).message();
      }
    } else {
      statement();
    }
    if (failed) {
      pos = body;
      exec = false;
      statement();
      exec = saved;
    }
    skipNewlines();
    if (!isIdent(u"catch")) throw RuntimeError(u"Syntax error: expected \"catch\"");
    ++pos;
    skipNewlines();
    exec = saved && failed;
    Value* handled = statement();
    exec = saved;
    if (!saved) return &ok;
    return failed ? handled : result;
  }

  // for v = a to b [by s] do body, and for v in array do body; the variable is a local of the running call,
  // or a global at a script's top level.
  Value* loop() {
    ++pos;
    if (!at(Tok::Ident) || isReserved(cur())) throw RuntimeError(u"Syntax error: loop variable expected");
    std::u16string name = cur().text;
    ++pos;
    bool overArray = isIdent(u"in");
    if (overArray)
      ++pos;
    else
      expect(u"=");
    Value* from = expression();
    Value* to = nullptr;
    Value* by = nullptr;
    if (!overArray) {
      if (!isIdent(u"to")) throw RuntimeError(u"Syntax error: expected \"to\"");
      ++pos;
      to = expression();
      if (isIdent(u"by")) {
        ++pos;
        by = expression();
      }
    }
    if (!isIdent(u"do")) throw RuntimeError(u"Syntax error: expected \"do\"");
    ++pos;
    skipNewlines();
    size_t body = pos;
    auto skipBody = [&] {
      bool saved = exec;
      exec = false;
      statement();
      exec = saved;
    };
    if (!exec) {
      skipBody();
      return &ok;
    }
    bool ran = false;
    size_t end = body;
    auto runBody = [&](Value* v) {
      declareLocal(name, v);
      pos = body;
      statement();
      end = pos;
      ran = true;
    };
    if (overArray) {
      if (from->kind != Value::Kind::Array) throw ConversionError(from, u"Array");
      std::vector<Value*> items = from->items;
      for (Value* item : items) runBody(item);
    } else {
      double a = numberOf(from), b = numberOf(to), step = by ? numberOf(by) : 1.0;
      bool integer = from->integer && to->integer && (!by || by->integer);
      if (step == 0.0) throw RuntimeError(u"Loop step of zero");
      for (double x = a; step > 0 ? x <= b : x >= b; x += step) runBody(Value::number(x, integer));
    }
    if (ran)
      pos = end;
    else
      skipBody();
    return &ok;
  }

  // `on <event> do <body>`: kept for the host to run, never run where it stands.
  Value* eventHandler() {
    std::u16string event = lower(peek().text);
    pos += 3;
    skipNewlines();
    size_t begin = pos;
    bool saved = exec;
    exec = false;
    statement();
    exec = saved;
    if (exec && handlers) {
      auto body = std::make_shared<std::vector<Token>>(toks->begin() + static_cast<long>(begin),
                                                       toks->begin() + static_cast<long>(pos));
      body->push_back({Tok::End, u""});
      (*handlers)[event] = body;
    }
    return &ok;
  }

  Value* definition() {
    ++pos;
    if (!at(Tok::Ident)) throw RuntimeError(u"Syntax error: function name expected");
    std::u16string name = cur().text;
    ++pos;
    std::vector<std::u16string> params;
    while (at(Tok::Ident)) params.push_back(cur().text), ++pos;
    expect(u"=");
    skipNewlines();
    size_t begin = pos;
    bool saved = exec;
    exec = false;
    expression();
    exec = saved;
    auto body = std::make_shared<std::vector<Token>>(toks->begin() + static_cast<long>(begin),
                                                     toks->begin() + static_cast<long>(pos));
    body->push_back({Tok::End, u""});
    if (!exec) return &ok;
    std::shared_ptr<CallFrame> enclosing = currentFrame() && currentFrame()->macroScope ? scope : nullptr;
    Value* f = Value::function(name, [name, params, body, enclosing](Value** args, int count) -> Value* {
      int given = positional_count(args, count);
      if (given != static_cast<int>(params.size()))
        throw ArgCountError(name.c_str(), static_cast<int>(params.size()), given);
      CallFrame frame;
      frame.enclosing = enclosing;
      for (size_t i = 0; i < params.size(); ++i) frame.vars[lower(params[i])] = args[i];
      callFrames.push_back(&frame);
      struct Leave {
        ~Leave() { callFrames.pop_back(); }
      } leave;
      // Each function an error leaves names itself; the last to do so is the outermost, the one the caller
      // ran.
      try {
        Runner r(body);
        return r.program();
      } catch (MAXScriptException& e) {
        e.inFunction = name;
        throw;
      } catch (...) {
        RuntimeError e = runtimeErrorOf(std::current_exception());
        e.inFunction = name;
        throw e;
      }
    });
    if (enclosing)
      declareLocal(name, f);
    else
      globalSet(name, f);
    return f;
  }

  // Recorded with its whole text, name, category and button text, and not run: there are no menus or toolbars
  // to hold it.
  Value* macroScript() {
    size_t begin = pos;
    bool saved = exec;
    exec = false;
    ++pos;
    HostTest::MacroScript macro;
    if (at(Tok::Ident)) macro.name = cur().text;
    while (!at(Tok::End) && !isPunct(u"(")) {
      if (at(Tok::Ident) && peek().kind == Tok::Punct && peek().text == u":" && peek(2).kind == Tok::Str) {
        std::u16string key = lower(cur().text);
        if (key == u"category") macro.category = peek(2).text;
        if (key == u"buttontext") macro.buttonText = peek(2).text;
      }
      ++pos;
    }
    if (at(Tok::End)) throw RuntimeError(u"Syntax error: macroScript body expected");
    size_t bodyBegin = pos;
    operand();
    exec = saved;
    if (exec) {
      for (size_t i = begin; i < pos; ++i) macro.text += (i > begin ? u" " : u"") + (*toks)[i].text;
      auto body = std::make_shared<std::vector<Token>>(toks->begin() + static_cast<long>(bodyBegin),
                                                       toks->begin() + static_cast<long>(pos));
      body->push_back({Tok::End, u""});
      recordMacro(macro, body);
    }
    return &ok;
  }

  // Nesting of expressions, across the calls of script functions: a deep text or a function that calls itself
  // ends in a script error rather than overflowing the stack.
  struct Depth {
    static constexpr int kLimit = 200;
    static inline thread_local int level = 0;
    Depth() {
      if (++level > kLimit) {
        --level;
        throw RuntimeError(u"Stack overflow: expressions or calls nested too deeply");
      }
    }
    ~Depth() { --level; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  };

  Value* expression() {
    Depth depth;
    Value* v = conjunction();
    while (isIdent(u"or")) {
      ++pos;
      skipNewlines();
      bool saved = exec;
      bool done = saved && truth(v);
      exec = saved && !done;
      Value* r = conjunction();
      exec = saved;
      if (saved && !done) v = Value::boolean(truth(r));
    }
    return v;
  }

  Value* conjunction() {
    Value* v = negation();
    while (isIdent(u"and")) {
      ++pos;
      skipNewlines();
      bool saved = exec;
      bool done = saved && !truth(v);
      exec = saved && !done;
      Value* r = negation();
      exec = saved;
      if (saved && !done) v = Value::boolean(truth(r));
    }
    return v;
  }

  Value* negation() {
    if (isIdent(u"not")) {
      Depth depth;
      ++pos;
      Value* v = negation();
      return exec ? Value::boolean(!truth(v)) : v;
    }
    return comparison();
  }

  Value* comparison() {
    Value* v = additive();
    static const char16_t* ops[] = {u"==", u"!=", u"<", u">", u"<=", u">="};
    for (const char16_t* op : ops) {
      if (!isPunct(op)) continue;
      ++pos;
      skipNewlines();
      Value* r = additive();
      return exec ? Value::boolean(compare(v, r, op)) : v;
    }
    return v;
  }

  static bool truth(Value* v) { return v->to_bool() != FALSE; }

  // Equal values of one kind; numbers and texts also by order. Names are equal without regard to case,
  // texts only with it.
  static bool compare(Value* a, Value* b, std::u16string_view op) {
    bool equality = op == u"==" || op == u"!=";
    int order = 0;
    bool known = true;
    if (a->kind == Value::Kind::Number && b->kind == Value::Kind::Number) {
      // A NaN is unordered: equal to nothing, itself included, and neither below nor above anything.
      if (std::isnan(a->num) || std::isnan(b->num)) return op == u"!=";
      order = a->num < b->num ? -1 : a->num > b->num ? 1 : 0;
    } else if (a->kind == Value::Kind::String && b->kind == Value::Kind::String) {
      order = a->text.compare(b->text);
    } else if (!equality) {
      throw RuntimeError(u"No comparison of " + std::u16string(a->className()) + u" with " +
                         std::u16string(b->className()));
    } else if (a->kind != b->kind) {
      known = false;
    } else if (a->kind == Value::Kind::Name) {
      order = lower(a->text) == lower(b->text) ? 0 : 1;
    } else if (a->kind == Value::Kind::Point) {
      order = a->pt == b->pt ? 0 : 1;
    } else if (a->kind == Value::Kind::Node) {
      order = a->nodeRef == b->nodeRef ? 0 : 1;
    } else if (a->kind == Value::Kind::Object) {
      order = a->objectRef == b->objectRef ? 0 : 1;
    } else if (a->kind == Value::Kind::Interface) {
      order = a->ifaceRef == b->ifaceRef ? 0 : 1;
    } else if (a->kind == Value::Kind::Class) {
      order = (a->classRef || b->classRef) ? (a->classRef == b->classRef ? 0 : 1)
                                           : (lower(a->text) == lower(b->text) ? 0 : 1);
    } else {
      order = a == b ? 0 : 1;
    }
    if (op == u"==") return known && order == 0;
    if (op == u"!=") return !known || order != 0;
    if (op == u"<") return order < 0;
    if (op == u">") return order > 0;
    if (op == u"<=") return order <= 0;
    return order >= 0;
  }

  Value* additive() {
    Value* v = term();
    while (isPunct(u"+") || isPunct(u"-")) {
      bool plus = cur().text == u"+";
      ++pos;
      skipNewlines();
      Value* r = term();
      if (!exec) continue;
      if (plus && v->kind == Value::Kind::String) {
        v = Value::string(v->text + r->to_string());
      } else if (v->kind == Value::Kind::Point && r->kind == Value::Kind::Point) {
        v = Value::point(plus ? v->pt + r->pt : v->pt - r->pt);
      } else {
        double a = numberOf(v), b = numberOf(r);
        v = Value::number(plus ? a + b : a - b, v->integer && r->integer);
      }
    }
    return v;
  }

  static double numberOf(Value* v) {
    if (v->kind != Value::Kind::Number) throw ConversionError(v, u"Number");
    return v->num;
  }

  Value* term() {
    Value* v = unary();
    while (isPunct(u"*") || isPunct(u"/")) {
      bool mul = cur().text == u"*";
      ++pos;
      skipNewlines();
      Value* r = unary();
      if (!exec) continue;
      double a = numberOf(v), b = numberOf(r);
      bool integer = v->integer && r->integer;
      if (!mul && b == 0.0 && integer) throw RuntimeError(u"Divide by zero");
      v = mul ? Value::number(a * b, integer)
              : Value::number(integer
                                  ? static_cast<double>(static_cast<long long>(a) / static_cast<long long>(b))
                                  : a / b,
                              integer);
    }
    return v;
  }

  Value* unary() {
    if (isPunct(u"-")) {
      Depth depth;
      ++pos;
      Value* v = unary();
      return exec ? negated(v) : v;
    }
    return call();
  }

  static Value* negated(Value* v) {
    if (v->kind == Value::Kind::Point) return Value::point(-v->pt);
    return Value::number(-numberOf(v), v->integer);
  }

  // Words of the language that never name a value or a function.
  static bool isReserved(const Token& t) {
    if (t.kind != Tok::Ident) return false;
    static const char16_t* words[] = {
        u"if",  u"then",  u"else",   u"for", u"in",       u"to",          u"by",    u"do", u"and", u"or",
        u"not", u"local", u"global", u"fn",  u"function", u"macroscript", u"while", u"of", u"try", u"catch"};
    std::u16string w = lower(t.text);
    for (const char16_t* word : words)
      if (w == word) return true;
    return false;
  }

  bool startsOperand() const {
    switch (cur().kind) {
      case Tok::Num:
      case Tok::Str:
      case Tok::Name:
      case Tok::Path:
      case Tok::HashParen:
        return true;
      case Tok::Ident:
        return !isReserved(cur());
      case Tok::Punct:
        return cur().text == u"(" || cur().text == u"[" || negativeArgument();
      default:
        return false;
    }
  }

  // What follows a call's name or an argument starts another argument, unless it is an index: `a[2]` has no
  // blank before its bracket, `f [1,2,3]` passes a point.
  bool startsArgument() const { return startsOperand() && !indexFollows(); }
  bool indexFollows() const { return isPunct(u"[") && !cur().spaceBefore; }

  // `f x -1`: a minus with blank space before it and a number right after it is a negative argument.
  bool negativeArgument() const {
    return isPunct(u"-") && cur().spaceBefore && peek().kind == Tok::Num && !peek().spaceBefore;
  }

  // A core interface (a global function-publishing interface such as menuMan) by its internal name.
  static FPInterface* coreInterfaceNamed(const std::u16string& name) {
    std::u16string want = lower(name);
    for (int i = 0;; ++i) {
      FPInterface* fpi = GetCOREInterfaceAt(i);
      if (!fpi) return nullptr;
      FPInterfaceDesc* d = fpi->GetDesc();
      if (d && lower(d->internal_name) == want) return fpi;
    }
  }

  // A call: a function followed by `()` or by arguments on the same line; a class name with arguments is a
  // constructor.
  Value* call() {
    if (at(Tok::Ident) && !isKeyword()) {
      std::u16string name = cur().text;
      Value* g = variable(name);
      bool isFunction = g && g->kind == Value::Kind::Function;
      bool emptyCall = peek().kind == Tok::Punct && peek().text == u"(" && peek(2).kind == Tok::Punct &&
                       peek(2).text == u")";
      ClassDesc* cd = g ? nullptr : ClassDirectory::GetClassDirectory().FindClassByName(name.c_str());
      bool unknown = exec && !g && !cd && !coreInterfaceNamed(name);
      if (emptyCall && unknown) throw RuntimeError(u"Unknown function: " + name);
      if (emptyCall && (isFunction || cd || !exec)) {
        pos += 3;
        return exec ? (cd ? construct(cd, {}) : invoke(g, {})) : &ok;
      }
      size_t save = pos;
      ++pos;
      bool hasArgs =
          startsArgument() && !(peek().kind == Tok::Punct && peek().text == u"=" && at(Tok::Ident));
      if (unknown && hasArgs) throw RuntimeError(u"Unknown function: " + name);
      if ((isFunction || cd || !exec) && hasArgs) {
        std::vector<Value*> args = arguments();
        if (!exec) return &ok;
        return cd ? construct(cd, args) : invoke(g, args);
      }
      // Compared with something (`classOf $ == LiquidSim`) a class name stands for the class itself.
      const bool compared = save > 0 && (*toks)[save - 1].kind == Tok::Punct &&
                            ((*toks)[save - 1].text == u"==" || (*toks)[save - 1].text == u"!=");
      if (cd && exec && compared) return Value::classValue(cd);
      if (cd && exec && !isPunct(u".")) return construct(cd, {});
      pos = save;
    }
    return postfix();
  }

  bool isKeyword() const {
    static const char16_t* words[] = {u"true", u"false", u"ok", u"undefined"};
    for (auto* w : words)
      if (isIdent(w)) return true;
    return isReserved(cur());
  }

  std::vector<Value*> arguments() {
    std::vector<Value*> positional, keys;
    while (startsArgument()) {
      if (negativeArgument()) {
        positional.push_back(unary());
        continue;
      }
      if (at(Tok::Ident) && peek().kind == Tok::Punct && peek().text == u":") {
        std::u16string key = cur().text;
        pos += 2;
        // `strength:-500`: a keyword's value may be negated.
        const bool minus = isPunct(u"-");
        if (minus) ++pos;
        Value* v = postfix(false);
        if (minus && exec) v = negated(v);
        keys.push_back(exec ? Value::name(key) : &ok);
        keys.push_back(v);
      } else {
        positional.push_back(postfix(false));
      }
    }
    if (!keys.empty()) {
      positional.push_back(&keyarg_marker);
      positional.insert(positional.end(), keys.begin(), keys.end());
    }
    return positional;
  }

  Value* invoke(Value* f, std::vector<Value*> args) {
    if (!f || f->kind != Value::Kind::Function) throw RuntimeError(u"Call needs function or class");
    Value* r = f->fn(args.data(), static_cast<int>(args.size()));
    return r ? r : &undefined;
  }

  // A scene object is put on a new node and answered as the node; any other created object (a custom
  // attribute, an atmospheric effect, a texture map) is answered as an object value without a node.
  Value* construct(ClassDesc* cd, const std::vector<Value*>& args) {
    Value** a = const_cast<Value**>(args.data());
    int count = static_cast<int>(args.size());
    if (positional_count(a, count) != 0) throw ArgCountError(cd->ClassName(), 0, positional_count(a, count));
    // Create answers the object as its host base, which every plug-in class puts first.
    auto* made = static_cast<Animatable*>(cd->Create(FALSE));
    if (!made) throw RuntimeError(u"Unable to create an object of class " + std::u16string(cd->ClassName()));
    Value* v;
    bool onNode = isSceneObjectSuperClass(cd->SuperClassID());
    if (onNode) {
      auto* obj = dynamic_cast<Object*>(made);
      if (!obj) throw RuntimeError(std::u16string(cd->ClassName()) + u" makes no scene object");
      Value* name = key_arg(a, count, u"name");
      v = Value::node(GetCOREInterface()->CreateObjectNode(obj, name ? name->to_string() : nullptr));
    } else {
      auto* target = dynamic_cast<ReferenceTarget*>(made);
      if (!target) throw RuntimeError(std::u16string(cd->ClassName()) + u" makes no reference target");
      v = Value::object(target);
    }
    for (int i = positional_count(a, count) + 1; i + 1 < count; i += 2)
      if (!onNode || lower(a[i]->text) != u"name") setProperty(v, a[i]->text, a[i + 1]);
    return v;
  }

  // An operand with its property reads and indexes; a statement's last property or element may be assigned,
  // an argument's may not. A point or an array read from an object's property is a copy: a change of one of
  // its components or elements is written back to the property, so `$Ball.pos.z = 3` and `sim.table[2] = 5`
  // reach the object (and its accessor).
  Value* postfix(bool assignable = true) {
    Value* v = operand();
    Value* owner = nullptr;
    std::u16string ownerProp;
    Value* ownerValue = nullptr;
    auto writeBack = [&] {
      if (owner && (ownerValue->kind == Value::Kind::Point || ownerValue->kind == Value::Kind::Array))
        setProperty(owner, ownerProp, ownerValue);
    };
    for (;;) {
      if (indexFollows()) {
        ++pos;
        skipNewlines();
        Value* index = expression();
        skipNewlines();
        expect(u"]");
        if (assignable && isPunct(u"=")) {
          ++pos;
          skipNewlines();
          Value* r = expression();
          if (exec) {
            setElement(v, index, r);
            writeBack();
          }
          return r;
        }
        if (exec) v = element(v, index);
        continue;
      }
      if (!(isPunct(u".") && peek().kind == Tok::Ident)) return v;
      std::u16string prop = peek().text;
      pos += 2;
      if (assignable && isPunct(u"=")) {
        ++pos;
        skipNewlines();
        Value* r = expression();
        if (exec) {
          setProperty(v, prop, r);
          writeBack();
        }
        return r;
      }
      if (exec) {
        Value* base = v;
        v = getProperty(v, prop);
        if (base->kind == Value::Kind::Node || base->kind == Value::Kind::Object) {
          owner = base;
          ownerProp = prop;
          ownerValue = v;
        }
      }
      // Without effects the property's kind is unknown: what follows on the line is taken as its arguments.
      if (!exec) {
        if (isPunct(u"(") && peek().kind == Tok::Punct && peek().text == u")") {
          pos += 2;
          return &ok;
        }
        if (startsArgument()) {
          arguments();
          return &ok;
        }
      }
      // `node.iface.fn args`: an interface function read as a property is called with what follows.
      if (exec && v->kind == Value::Kind::Function) {
        if (isPunct(u"(") && peek().kind == Tok::Punct && peek().text == u")") {
          pos += 2;
          return invoke(v, {});
        }
        if (startsArgument()) return invoke(v, arguments());
      }
    }
  }

  // Arrays count from 1. Reading past the end answers undefined; writing there grows the array with
  // undefined.
  static size_t elementIndex(Value* array, Value* index) {
    if (array->kind != Value::Kind::Array)
      throw RuntimeError(u"No indexed access on " + std::u16string(array->className()) + u": " +
                         array->display());
    const int i = index->to_int();
    if (i < 1) throw RuntimeError(u"Array index out of bounds: " + index->display());
    return static_cast<size_t>(i - 1);
  }

  static Value* element(Value* array, Value* index) {
    const size_t i = elementIndex(array, index);
    return i < array->items.size() ? array->items[i] : &undefined;
  }

  static void setElement(Value* array, Value* index, Value* v) {
    const size_t i = elementIndex(array, index);
    if (i >= array->items.size()) array->items.resize(i + 1, &undefined);
    array->items[i] = v;
  }

  Value* operand() {
    const Token& t = cur();
    switch (t.kind) {
      case Tok::Num:
        ++pos;
        return exec ? Value::number(t.num, t.integer) : &ok;
      case Tok::Str:
        ++pos;
        return exec ? Value::string(t.text) : &ok;
      case Tok::Name:
        ++pos;
        return exec ? Value::name(t.text) : &ok;
      case Tok::Path: {
        ++pos;
        if (!exec) return &ok;
        if (t.text.empty()) return currentSelection();
        INode* n = nodeNamed(t.text);
        return n ? Value::node(n) : &undefined;
      }
      case Tok::HashParen: {
        ++pos;
        std::vector<Value*> items;
        skipNewlines();
        while (!isPunct(u")")) {
          items.push_back(expression());
          skipNewlines();
          if (isPunct(u","))
            ++pos, skipNewlines();
          else if (!isPunct(u")"))
            throw RuntimeError(u"Syntax error: expected \",\" or \")\" in an array");
        }
        ++pos;
        return exec ? Value::array(std::move(items)) : &ok;
      }
      case Tok::Ident: {
        std::u16string w = lower(t.text);
        // `x = if c then a else b`: a conditional is an expression too.
        if (w == u"if") return conditional();
        if (w == u"try") return attempt();
        ++pos;
        if (w == u"true") return &true_value;
        if (w == u"false") return &false_value;
        if (w == u"ok") return &ok;
        if (w == u"undefined") return &undefined;
        if (isReserved(t)) throw RuntimeError(u"Syntax error: unexpected \"" + t.text + u"\"");
        if (!exec) return &ok;
        if (Value* g = variable(t.text)) return g;
        if (FPInterface* fpi = coreInterfaceNamed(t.text)) return Value::iface(fpi);
        return &undefined;
      }
      case Tok::Punct:
        if (t.text == u"(") {
          ++pos;
          Value* last = &ok;
          skipSeparators();
          while (!isPunct(u")")) {
            if (at(Tok::End)) throw RuntimeError(u"Syntax error: expected \")\"");
            last = statement();
            skipSeparators();
          }
          ++pos;
          return last;
        }
        if (t.text == u"[") {
          ++pos;
          Value* c[3];
          for (int i = 0; i < 3; ++i) {
            c[i] = expression();
            if (i < 2) expect(u",");
          }
          expect(u"]");
          return exec ? Value::point(Point3(static_cast<float>(numberOf(c[0])),
                                            static_cast<float>(numberOf(c[1])),
                                            static_cast<float>(numberOf(c[2]))))
                      : &ok;
        }
        break;
      default:
        break;
    }
    throw RuntimeError(u"Syntax error: unexpected \"" +
                       (t.kind == Tok::End       ? std::u16string(u"end of text")
                        : t.kind == Tok::Newline ? std::u16string(u"line break")
                                                 : t.text) +
                       u"\"");
  }

  static void recordMacro(const HostTest::MacroScript& macro, TokenList body);
  static void recordHostCommand(const std::u16string& words);

  // `$` alone: the one selected node, undefined without a selection, the selected nodes when there are more.
  static Value* currentSelection() {
    Interface* ip = GetCOREInterface();
    const int n = ip->GetSelNodeCount();
    if (n == 0) return &undefined;
    if (n == 1) return Value::node(ip->GetSelNode(0));
    std::vector<Value*> nodes;
    for (int i = 0; i < n; ++i) nodes.push_back(Value::node(ip->GetSelNode(i)));
    return Value::array(std::move(nodes));
  }

  // The person clicks into the viewport once the host is in creation mode: the object is made with its node
  // at the origin.
  static Value* startObjectCreation(const std::u16string& className) {
    ClassDesc* cd = ClassDirectory::GetClassDirectory().FindClassByName(className.c_str());
    if (!cd) throw RuntimeError(u"StartObjectCreation: unknown class " + className);
    auto* obj = dynamic_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
    if (!obj || !isSceneObjectSuperClass(cd->SuperClassID()))
      throw RuntimeError(u"StartObjectCreation: " + className + u" makes no scene object");
    return Value::node(GetCOREInterface()->CreateObjectNode(obj));
  }

  std::shared_ptr<const std::vector<Token>> toks;
  size_t pos = 0;
  bool exec = true;
};

// A macro script's body as the host keeps it: its tokens, and once a handler was asked for, the scope of its
// locals and functions and its handlers.
struct MacroBody {
  TokenList tokens;
  std::shared_ptr<CallFrame> scope;
  std::map<std::u16string, TokenList> handlers;
};

struct RunnerState {
  std::mutex lock;
  std::vector<std::u16string> executed;
  std::vector<HostTest::MacroScript> macros;
  std::map<std::u16string, std::shared_ptr<MacroBody>> macroBodies;  // by lower-case name
  std::vector<std::u16string> hostCommands;
  bool failed = false;
  FILE* errorStream = stdout;
};

RunnerState& state() {
  static auto* s = new RunnerState;
  return *s;
}

void Runner::recordMacro(const HostTest::MacroScript& macro, TokenList body) {
  std::lock_guard<std::mutex> g(state().lock);
  state().macros.push_back(macro);
  auto kept = std::make_shared<MacroBody>();
  kept->tokens = std::move(body);
  state().macroBodies[lower(macro.name)] = kept;
}

void Runner::recordHostCommand(const std::u16string& words) {
  std::lock_guard<std::mutex> g(state().lock);
  state().hostCommands.push_back(words);
}

// The settings files: sections of key=value lines, read and rewritten whole.

// The whole file, or empty text when it cannot be read.
std::vector<std::string> readLines(const std::u16string& path) {
  std::vector<std::string> lines;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  CloseHandle(h);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Written beside the file and moved over it, so a failed write leaves the old settings whole.
bool writeLines(const std::u16string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (auto& l : lines) text += l + "\r\n";
  std::u16string tmp = path + u".tmp";
  HANDLE h =
      CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
  CloseHandle(h);
  if (ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(tmp.c_str());
  return false;
}

std::string readIni(const std::u16string& path, const std::string& section, const std::string& key) {
  std::string current;
  for (const std::string& line : readLines(path)) {
    if (!line.empty() && line.front() == '[') {
      current = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos && lower(toUtf16(current)) == lower(toUtf16(section)) &&
        lower(toUtf16(line.substr(0, eq))) == lower(toUtf16(key)))
      return line.substr(eq + 1);
  }
  return "";
}

bool writeIni(const std::u16string& path, const std::string& section, const std::string& key,
              const std::string& value) {
  std::vector<std::string> lines = readLines(path);
  std::string current;
  bool inSection = false, done = false;
  size_t sectionEnd = lines.size();
  bool sectionFound = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line.front() == '[') {
      if (inSection) sectionEnd = i;
      current = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      inSection = lower(toUtf16(current)) == lower(toUtf16(section));
      if (inSection) sectionFound = true, sectionEnd = lines.size();
      continue;
    }
    size_t eq = line.find('=');
    if (inSection && eq != std::string::npos && lower(toUtf16(line.substr(0, eq))) == lower(toUtf16(key))) {
      lines[i] = line.substr(0, eq) + "=" + value;
      done = true;
    }
  }
  if (!done) {
    if (!sectionFound) {
      lines.push_back("[" + section + "]");
      sectionEnd = lines.size();
    }
    lines.insert(lines.begin() + static_cast<long>(sectionEnd), key + "=" + value);
  }
  return writeLines(path, lines);
}

void needArgs(const MCHAR* name, Value** args, int count, int wanted) {
  int given = positional_count(args, count);
  if (given != wanted) throw ArgCountError(name, wanted, given);
}

void addBuiltins() {
  globalSet(u"getINISetting", Value::function(u"getINISetting", [](Value** a, int n) -> Value* {
              needArgs(u"getINISetting", a, n, 3);
              return Value::string(
                  toUtf16(readIni(a[0]->to_string(), toUtf8(a[1]->to_string()), toUtf8(a[2]->to_string()))));
            }));
  globalSet(u"setINISetting", Value::function(u"setINISetting", [](Value** a, int n) -> Value* {
              needArgs(u"setINISetting", a, n, 4);
              return Value::boolean(writeIni(a[0]->to_string(), toUtf8(a[1]->to_string()),
                                             toUtf8(a[2]->to_string()), toUtf8(a[3]->to_string())));
            }));
  globalSet(u"getDir", Value::function(u"getDir", [](Value** a, int n) -> Value* {
              needArgs(u"getDir", a, n, 1);
              std::u16string which = lower(a[0]->to_string());
              int kind = which == u"plugcfg" ? APP_PLUGCFG_DIR
                         : which == u"scene" ? APP_SCENE_DIR
                         : which == u"temp"  ? APP_TEMP_DIR
                                             : -1;
              if (kind < 0) throw RuntimeError(u"getDir: unknown folder #" + which);
              return Value::string(GetCOREInterface()->GetDir(kind));
            }));
  globalSet(u"format", Value::function(u"format", [](Value** a, int n) -> Value* {
              int given = positional_count(a, n);
              if (given < 1) throw ArgCountError(u"format", 1, given);
              std::u16string f = a[0]->to_string(), out;
              int next = 1;
              for (char16_t c : f) {
                if (c == u'%' && next < given)
                  out += a[next++]->display();
                else
                  out.push_back(c);
              }
              std::fputs(toUtf8(out).c_str(), stdout);
              std::fflush(stdout);
              return &ok;
            }));
  globalSet(u"substituteString", Value::function(u"substituteString", [](Value** a, int n) -> Value* {
              needArgs(u"substituteString", a, n, 3);
              std::u16string text = a[0]->to_string(), from = a[1]->to_string(), to = a[2]->to_string();
              if (from.empty()) return Value::string(text);
              std::u16string out;
              for (size_t i = 0;;) {
                size_t j = text.find(from, i);
                out += text.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i);
                if (j == std::u16string::npos) break;
                out += to;
                i = j + from.size();
              }
              return Value::string(out);
            }));
  // By a name or a text; a blank of an internal name may be written as it is or as an underscore.
  globalSet(u"getProperty", Value::function(u"getProperty", [](Value** a, int n) -> Value* {
              needArgs(u"getProperty", a, n, 2);
              return getProperty(a[0], a[1]->to_string());
            }));
  globalSet(u"setProperty", Value::function(u"setProperty", [](Value** a, int n) -> Value* {
              needArgs(u"setProperty", a, n, 3);
              setProperty(a[0], a[1]->to_string(), a[2]);
              return a[2];
            }));
  // A copy of an object that stands on no node (a map, a material, a modifier), with copies of what it
  // references, as the host clones it.
  globalSet(u"copy", Value::function(u"copy", [](Value** a, int n) -> Value* {
              needArgs(u"copy", a, n, 1);
              if (a[0]->kind != Value::Kind::Object || !a[0]->objectRef)
                throw RuntimeError(u"copy: only an object without a node can be copied");
              RemapDir remap;
              RefTargetHandle clone = remap.CloneRef(a[0]->objectRef);
              if (!clone) throw RuntimeError(u"copy: the object cannot be copied");
              return Value::object(clone);
            }));
  // The class of a node's object, or of any other value by its class name.
  globalSet(u"classOf", Value::function(u"classOf", [](Value** a, int n) -> Value* {
              needArgs(u"classOf", a, n, 1);
              if (a[0]->kind == Value::Kind::Class) return Value::classValue(nullptr, u"MAXClass");
              ReferenceTarget* obj = a[0]->kind == Value::Kind::Node ? a[0]->to_node()->GetObjectRef()
                                     : a[0]->kind == Value::Kind::Object ? a[0]->objectRef
                                                                         : nullptr;
              if (obj)
                if (ClassDesc* cd =
                        ClassDirectory::GetClassDirectory().FindClass(obj->SuperClassID(), obj->ClassID()))
                  return Value::classValue(cd);
              return Value::classValue(nullptr, a[0]->className());
            }));
  globalSet(u"print", Value::function(u"print", [](Value** a, int n) -> Value* {
              needArgs(u"print", a, n, 1);
              std::u16string t = a[0]->display();
              if (a[0]->kind == Value::Kind::String) t = u"\"" + t + u"\"";
              std::fputs((toUtf8(t) + "\n").c_str(), stdout);
              std::fflush(stdout);
              return a[0];
            }));
}

// Inside the run's error handling: a result may be a deleted node or an integer beyond an int.
void storeResult(FPValue* fpv, Value* result) {
  // The arena keeps the result's text alive for the caller.
  if (result->kind == Value::Kind::String)
    fpv->Load(result->text.c_str());
  else if (result->kind == Value::Kind::Number && result->integer)
    fpv->Load(result->to_int());
  else if (result->kind == Value::Kind::Number)
    fpv->Load(static_cast<float>(result->num));
  else if (result->kind == Value::Kind::Bool)
    fpv->Load(result == &true_value);
  else if (result->kind == Value::Kind::Node)
    fpv->Load(result->to_node());
  else if (result->kind == Value::Kind::Point)
    fpv->Load(result->pt);
}

}  // namespace

BOOL ExecuteMAXScriptScript(const MCHAR* s, int source, BOOL quietErrors, FPValue* fpv, BOOL logQuietErrors) {
  (void)source;
  static std::once_flag builtins;
  std::call_once(builtins, addBuiltins);
  std::u16string text = s ? s : u"";
  {
    std::lock_guard<std::mutex> g(state().lock);
    state().executed.push_back(text);
  }
  std::u16string error;
  try {
    Runner r(std::make_shared<const std::vector<Token>>(tokenize(text)));
    Value* result = r.program();
    if (fpv) storeResult(fpv, result);
  } catch (MAXScriptException& e) {
    error = e.message();
  } catch (...) {
    // Whatever a plug-in's function or accessor throws ends the script, never the host.
    error = runtimeErrorOf(std::current_exception()).message();
  }
  if (!error.empty()) {
    if (!quietErrors) {
      std::lock_guard<std::mutex> g(state().lock);
      std::fflush(stdout);
      std::fputs(toUtf8(error).c_str(), state().errorStream);
      std::fflush(state().errorStream);
      state().failed = true;
    } else if (logQuietErrors) {
      GetCOREInterface()->Log()->LogEntry(SYSLOG_ERROR, NO_DIALOG, kScriptErrorLogTitle, u"%s",
                                          error.c_str());
    }
    return FALSE;
  }
  return TRUE;
}

namespace HostTest {
std::vector<std::u16string> executedScripts() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().executed;
}
void clearExecutedScripts() {
  std::lock_guard<std::mutex> g(state().lock);
  state().executed.clear();
}
bool scriptFailed() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().failed;
}
void clearScriptFailed() {
  std::lock_guard<std::mutex> g(state().lock);
  state().failed = false;
}
void printScriptErrorsOn(FILE* stream) {
  std::lock_guard<std::mutex> g(state().lock);
  state().errorStream = stream ? stream : stdout;
}
std::vector<std::u16string> macroScripts() {
  std::lock_guard<std::mutex> g(state().lock);
  std::vector<std::u16string> texts;
  for (const MacroScript& m : state().macros) texts.push_back(m.text);
  return texts;
}
std::vector<std::u16string> hostCommands() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().hostCommands;
}
std::vector<MacroScript> macroScriptDefinitions() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().macros;
}
Value* runMacroScriptHandler(const std::u16string& macro, const std::u16string& handler) {
  std::shared_ptr<MacroBody> body;
  {
    std::lock_guard<std::mutex> g(state().lock);
    auto it = state().macroBodies.find(lower(macro));
    if (it == state().macroBodies.end()) return nullptr;
    body = it->second;
  }
  struct Leave {
    ~Leave() { callFrames.pop_back(); }
  };
  if (!body->scope) {
    // The body runs once: its locals and functions, and the handlers it holds.
    auto scope = std::make_shared<CallFrame>();
    scope->macroScope = true;
    callFrames.push_back(scope.get());
    Leave leave;
    Runner r(body->tokens);
    r.handlers = &body->handlers;
    r.scope = scope;
    r.program();
    body->scope = scope;
  }
  auto it = body->handlers.find(lower(handler));
  if (it == body->handlers.end()) return nullptr;
  callFrames.push_back(body->scope.get());
  Leave leave;
  Runner r(it->second);
  r.scope = body->scope;
  return r.program();
}
}  // namespace HostTest
