/*
 * Builds the values that scripts work with, converts them back to C++ types, renders them as text,
 * and holds the tables of names that scripts can look up. New values go into an arena that is
 * never emptied, so the raw pointers passed around and stored in the tables need no owner. Failed
 * conversions throw exceptions that turn themselves into listener-style text through a CharStream.
 * Plain globals map a name to a stored value, while system globals map a name to a getter and a
 * setter that run on access. Both tables use lower-cased keys, and each has its own mutex.
 */
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/ClassDesc.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/WideFormat.h"

// These shared objects are recognized by address, not by content: to_bool() and display() compare
// with &true_value, and positional_count() with &keyarg_marker. A copy of true_value would
// therefore read as false.
Value undefined(Value::Kind::Undefined);
Value ok(Value::Kind::Ok);
Value true_value(Value::Kind::Bool);
Value false_value(Value::Kind::Bool);
Value keyarg_marker(Value::Kind::KeyMarker);

namespace {

std::mutex& arenaLock() {
  static std::mutex m;
  return m;
}

// Values live until the process ends: the stand-in has no collector and scripts are short.
Value* keep(Value* v) {
  static auto* arena = new std::deque<std::unique_ptr<Value>>;
  // The lock covers only the append. The factories fill in the fields afterwards, before the
  // pointer reaches any other code.
  std::lock_guard<std::mutex> g(arenaLock());
  arena->emplace_back(v);
  return v;
}

std::u16string lowerValueName(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// Widens byte by byte, so it suits only 7-bit text such as snprintf's number output; a multi-byte
// UTF-8 character would be split into several wrong ones.
std::u16string ascii(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

std::u16string numberText(double v, bool integer) {
  char buf[64];
  if (integer) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return ascii(buf);
  }
  std::snprintf(buf, sizeof buf, "%g", v);
  std::string s = buf;
  // A float must stay recognizable as one: 3.0 prints as "3" and becomes "3.0". Text with a point,
  // an exponent ("1e+06"), "inf" or "nan" contains one of these characters and is left alone.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return ascii(s);
}

struct Globals {
  std::mutex lock;
  std::map<std::u16string, Value*> values;
};

// Being created on first use, the table is ready even for a Primitive constructed during static
// initialization.
Globals& globals() {
  // Never destroyed: primitives unregister from their static destructors.
  static auto* g = new Globals;
  return *g;
}

}  // namespace

Value* Value::number(double v, bool integer) {
  auto* r = keep(new Value(Kind::Number));
  r->num = v;
  // Integers stay exact only within the doubles' 53-bit mantissa; beyond it they are floats.
  r->integer = integer && std::isfinite(v) && std::fabs(v) < 9.0e15;
  return r;
}
Value* Value::string(std::u16string t) {
  auto* r = keep(new Value(Kind::String));
  r->text = std::move(t);
  return r;
}
Value* Value::name(std::u16string t) {
  auto* r = keep(new Value(Kind::Name));
  r->text = std::move(t);
  return r;
}
Value* Value::point(const Point3& p) {
  auto* r = keep(new Value(Kind::Point));
  r->pt = p;
  return r;
}
Value* Value::array(std::vector<Value*> items) {
  auto* r = keep(new Value(Kind::Array));
  r->items = std::move(items);
  return r;
}
Value* Value::node(INode* n) {
  auto* r = keep(new Value(Kind::Node));
  r->nodeRef = n;
  // The handle is remembered next to the pointer so that a later lookup can tell whether the node
  // still exists. A null node gets handle 0, which skips that check.
  r->nodeHandle = n ? n->GetHandle() : 0;
  return r;
}
Value* Value::object(ReferenceTarget* o) {
  auto* r = keep(new Value(Kind::Object));
  r->objectRef = o;
  return r;
}
Value* Value::function(std::u16string n, ScriptFunction f) {
  auto* r = keep(new Value(Kind::Function));
  r->text = std::move(n);
  r->fn = std::move(f);
  return r;
}
Value* Value::iface(FPInterface* fpi) {
  auto* r = keep(new Value(Kind::Interface));
  r->ifaceRef = fpi;
  return r;
}
Value* Value::classValue(ClassDesc* cd, std::u16string name) {
  auto* r = keep(new Value(Kind::Class));
  r->classRef = cd;
  // The descriptor's own class name wins; the name passed in is used only when there is no
  // descriptor or it returns null.
  r->text = cd && cd->ClassName() ? std::u16string(cd->ClassName()) : std::move(name);
  return r;
}
Value* Value::boolean(bool v) {
  return v ? &true_value : &false_value;
}

float Value::to_float() {
  if (kind != Kind::Number) throw ConversionError(this, u"Float");
  return static_cast<float>(num);
}
int Value::to_int() {
  // Both bounds are open because the cast truncates toward zero: 2147483647.9 still fits as
  // 2147483647, while 2147483648.0 is rejected. Writing the range test negated also rejects NaN,
  // which fails every comparison.
  if (kind != Kind::Number || !(num > -2147483649.0 && num < 2147483648.0))
    throw ConversionError(this, u"Integer");
  return static_cast<int>(num);
}
BOOL Value::to_bool() {
  if (kind != Kind::Bool) throw ConversionError(this, u"BooleanClass");
  return this == &true_value;
}
// The pointer refers to this value's own text, so it holds only while that text is unchanged.
const MCHAR* Value::to_string() {
  if (kind != Kind::String && kind != Kind::Name) throw ConversionError(this, u"String");
  return text.c_str();
}
INode* Value::to_node() {
  if (kind != Kind::Node) throw ConversionError(this, u"node");
  // Compares pointers without dereferencing nodeRef, which may dangle once the node is deleted.
  if (nodeHandle != 0 && GetCOREInterface()->GetINodeByHandle(nodeHandle) != nodeRef)
    throw RuntimeError(u"Attempt to access deleted scene object");
  return nodeRef;
}
Point3 Value::to_point3() {
  if (kind != Kind::Point) throw ConversionError(this, u"Point3");
  return pt;
}

std::u16string Value::display() const {
  switch (kind) {
    case Kind::Undefined:
      return u"undefined";
    case Kind::Ok:
      return u"OK";
    case Kind::KeyMarker:
      return u"";
    case Kind::Bool:
      return this == &true_value ? u"true" : u"false";
    case Kind::Number:
      return numberText(num, integer);
    case Kind::String:
      return text;
    case Kind::Name:
      return u"#" + text;
    case Kind::Point:
      return u"[" + numberText(pt.x, false) + u"," + numberText(pt.y, false) + u"," +
             numberText(pt.z, false) + u"]";
    case Kind::Array: {
      std::u16string s = u"#(";
      for (size_t i = 0; i < items.size(); ++i) {
        std::u16string item = items[i]->display();
        // Strings are quoted only inside an array, so #(1, "1") shows which item is the number; a
        // string displayed by itself has no quotes.
        if (items[i]->kind == Kind::String) item = u"\"" + item + u"\"";
        s += (i ? u", " : u"") + item;
      }
      return s + u")";
    }
    case Kind::Node:
      // This test must come before GetName(), which would otherwise be called on a deleted node.
      // Here a deleted node yields text rather than an exception, so error messages can still be
      // built from it.
      if (nodeHandle != 0 && GetCOREInterface()->GetINodeByHandle(nodeHandle) != nodeRef)
        return u"<Deleted scene node>";
      return u"$" + std::u16string(nodeRef ? nodeRef->GetName() : u"");
    case Kind::Object:
      return u"<object>";
    case Kind::Function:
      return text + u"()";
    case Kind::Interface:
      return u"<Interface>";
    case Kind::Class:
      return text;
  }
  return u"";
}

const MCHAR* Value::className() const {
  switch (kind) {
    case Kind::Undefined:
      return u"UndefinedClass";
    case Kind::Ok:
      return u"OkClass";
    case Kind::KeyMarker:
      return u"KeyArgMarker";
    case Kind::Bool:
      return u"BooleanClass";
    case Kind::Number:
      return integer ? u"Integer" : u"Float";
    case Kind::String:
      return u"String";
    case Kind::Name:
      return u"Name";
    case Kind::Point:
      return u"Point3";
    case Kind::Array:
      return u"Array";
    case Kind::Node:
      return u"node";
    case Kind::Object:
      return u"MAXWrapper";
    case Kind::Function:
      return u"Primitive";
    case Kind::Interface:
      return u"Interface";
    case Kind::Class:
      return u"MAXClass";
  }
  return u"";
}

// Expects positional values, then the marker, then name and value pairs. For (a, marker, #x, 5)
// the count is 4 and one argument is positional, so the search starts at index 2 and returns the
// value at index 3. Without a marker the start lies past the end and the result is null. The first
// of duplicate names wins, and a last name with no value is ignored.
Value* key_arg(Value** arg_list, int count, const MCHAR* name) {
  int i = positional_count(arg_list, count) + 1;
  std::u16string want = lowerValueName(name ? name : u"");
  for (; i + 1 < count; i += 2)
    if (lowerValueName(arg_list[i]->text) == want) return arg_list[i + 1];
  return nullptr;
}

// Without a marker all arguments are positional, so the whole count is returned.
int positional_count(Value** arg_list, int count) {
  for (int i = 0; i < count; ++i)
    if (arg_list[i] == &keyarg_marker) return i;
  return count;
}

void CharStream::printf(const MCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  text += HostText::fromUtf8(HostText::formatWide(format, args));
  va_end(args);
}

std::u16string MAXScriptException::message() {
  CharStream s;
  sprin1(&s);
  // The function line is added only when a name has been recorded in inFunction, and it follows
  // the error's own text.
  if (!inFunction.empty()) s.puts((u"-- Error occurred in " + inFunction + u"()\n").c_str());
  return s.text;
}

void ArgCountError::sprin1(CharStream* s) {
  s->puts((u"-- Argument count error: " + fn + u" wanted " + numberText(wanted, true) + u", got " +
           numberText(given, true) + u"\n")
              .c_str());
}

// The value is rendered at construction, so the message shows it as it was when the conversion
// failed. Quotes keep the string "5" apart from the number 5.
ConversionError::ConversionError(Value* v, const MCHAR* t) : shown(v ? v->display() : u"undefined"), type(t) {
  if (v && v->kind == Value::Kind::String) shown = u"\"" + shown + u"\"";
}

void ConversionError::sprin1(CharStream* s) {
  s->puts((u"-- Unable to convert: " + shown + u" to type: " + type + u"\n").c_str());
}

void RuntimeError::sprin1(CharStream* s) {
  s->puts((u"-- " + text + u"\n").c_str());
}

Value* globalGet(const std::u16string& name) {
  Globals& g = globals();
  std::lock_guard<std::mutex> guard(g.lock);
  auto it = g.values.find(lowerValueName(name));
  return it == g.values.end() ? nullptr : it->second;
}

// A null value removes the name; a later globalGet() then returns null, just as for a name that
// was never set.
void globalSet(const std::u16string& name, Value* v) {
  Globals& g = globals();
  std::lock_guard<std::mutex> guard(g.lock);
  if (v)
    g.values[lowerValueName(name)] = v;
  else
    g.values.erase(lowerValueName(name));
}

// Returns a copy taken under the lock, in the map's sorted order and in lower case, so callers can
// iterate while globals change.
std::vector<std::u16string> globalNames() {
  Globals& g = globals();
  std::lock_guard<std::mutex> guard(g.lock);
  std::vector<std::u16string> names;
  names.reserve(g.values.size());
  for (const auto& entry : g.values) names.push_back(entry.first);
  return names;
}

Primitive::Primitive(const MCHAR* n, Value* (*f)(Value** arg_list, int count)) : name(n ? n : u"") {
  globalSet(name, Value::function(name, f));
}

// Removes the table entry only; the Function value stays in the arena, so pointers already handed
// out remain valid.
Primitive::~Primitive() {
  globalSet(name, nullptr);
}

namespace {
struct SystemGlobalAccess {
  Value* (*get)();
  void (*set)(Value* v);
};
struct SystemGlobals {
  std::mutex lock;
  std::map<std::u16string, SystemGlobalAccess> access;
};
SystemGlobals& systemGlobals() {
  // Never destroyed, as the globals.
  static auto* g = new SystemGlobals;
  return *g;
}
// Copies the accessor pair out under the lock, which lets the callers run it after the lock is
// released. When the name is unknown, found is left untouched.
bool systemGlobalFind(const std::u16string& name, SystemGlobalAccess& found) {
  SystemGlobals& g = systemGlobals();
  std::lock_guard<std::mutex> guard(g.lock);
  auto it = g.access.find(lowerValueName(name));
  if (it == g.access.end()) return false;
  found = it->second;
  return true;
}
}  // namespace

SystemGlobal::SystemGlobal(const MCHAR* n, Value* (*get)(), void (*set)(Value* v)) : name(n ? n : u"") {
  SystemGlobals& g = systemGlobals();
  std::lock_guard<std::mutex> guard(g.lock);
  // Registering the same name again, in any letter case, replaces the earlier accessors.
  g.access[lowerValueName(name)] = SystemGlobalAccess{get, set};
}

SystemGlobal::~SystemGlobal() {
  SystemGlobals& g = systemGlobals();
  std::lock_guard<std::mutex> guard(g.lock);
  g.access.erase(lowerValueName(name));
}

// Called outside the registry's lock: the accessors may run scripts (time callbacks) that read globals.
Value* systemGlobalGet(const std::u16string& name) {
  SystemGlobalAccess a{};
  return systemGlobalFind(name, a) ? a.get() : nullptr;
}

bool systemGlobalSet(const std::u16string& name, Value* v) {
  SystemGlobalAccess a{};
  // False tells the caller that no such system global is registered and that nothing was assigned.
  if (!systemGlobalFind(name, a)) return false;
  a.set(v);
  return true;
}
