// The host's scripting layer as the plug-in uses it: script values, the registry of global functions (made on
// first use, so functions created by static objects are kept), the host's script errors and the execution
// call that runs a text through the small script runner. Every executed text is recorded, in order. The
// runner knows literals, globals, the parameters, locals and loop variables of a function's call, assignment,
// calls with positional and keyword arguments, constructors through the class directory (a scene object gets
// a node and is answered as it, any other object is answered as an object value), property access by a
// parameter's internal name (a blank written as `_`), point components, array indexes, blocks, `fn`
// definitions, `if then else` (also as an expression), `for to by do` and `for in do`, comparisons (a NaN is
// unordered), `and or not`, `+ - * /`, interface calls `node.iface.fn args`, core interfaces by name
// (`IKestrix.fn`, `menuMan`, MenuMan.h), and the built-ins getINISetting, setINISetting, getDir, format,
// print, substituteString, getProperty, setProperty and macroScript (recorded, not run); nodes have `name`,
// `pos`, `dir` and `material`. The renderer adds `render` (Renderer.h), the atmospherics `addAtmospheric`
// (Atmospheric.h). Class names and node
// names are found without regard to case. Any exception out of a called function ends the text as a script
// error. Left out: while loops, scopes of blocks, closures, garbage collection (values live until the process
// ends).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class ClassDesc;
class FPInterface;
class INode;
class ReferenceTarget;
class Value;

// Arguments of a call: the positional ones, then (when any are given) the keyword marker followed by pairs of
// a name value and its argument; `count` includes them all.
using ScriptFunction = std::function<Value*(Value** arg_list, int count)>;

class Value {
 public:
  enum class Kind {
    Undefined,
    Ok,
    KeyMarker,
    Bool,
    Number,
    String,
    Name,
    Point,
    Array,
    Node,
    Object,
    Function,
    Interface,
    // A class of the scene's objects, as a class name alone and classOf give it.
    Class
  };
  explicit Value(Kind k) : kind(k) {}

  static Value* number(double v, bool integer = false);
  static Value* string(std::u16string text);
  static Value* name(std::u16string text);
  static Value* point(const Point3& p);
  static Value* array(std::vector<Value*> items);
  static Value* node(INode* n);
  static Value* object(ReferenceTarget* o);
  static Value* function(std::u16string name, ScriptFunction fn);
  // A function-publishing interface an object carries (`node.iface`).
  static Value* iface(FPInterface* fpi);
  static Value* boolean(bool v);
  // A class by its descriptor, or, for a value's own class outside the scene's objects, by its name alone.
  static Value* classValue(ClassDesc* cd, std::u16string name = {});

  // Conversions; a value of another kind raises the host's conversion error.
  float to_float();
  int to_int();
  BOOL to_bool();
  const MCHAR* to_string();
  // A node value whose scene node was deleted raises the host's deleted-object error.
  INode* to_node();
  Point3 to_point3();
  bool is_node() const { return kind == Kind::Node; }
  // The text `print` and `format` show.
  std::u16string display() const;
  // Name of the value's class in error texts.
  const MCHAR* className() const;

  Kind kind;
  bool integer = false;
  double num = 0.0;
  std::u16string text;
  Point3 pt;
  std::vector<Value*> items;
  INode* nodeRef = nullptr;
  // The scene's handle of nodeRef (0 for a node outside the scene), to tell a deleted node from a live one.
  ULONG nodeHandle = 0;
  ReferenceTarget* objectRef = nullptr;
  ScriptFunction fn;
  FPInterface* ifaceRef = nullptr;
  ClassDesc* classRef = nullptr;
};

extern Value undefined;
extern Value ok;
extern Value true_value;
extern Value false_value;
extern Value keyarg_marker;

// The value of keyword argument `name` (matched without regard to case) among a call's arguments, or null.
Value* key_arg(Value** arg_list, int count, const MCHAR* name);
// Number of positional arguments (those before the keyword marker).
int positional_count(Value** arg_list, int count);

// A character stream errors print themselves into.
class CharStream {
 public:
  void puts(const MCHAR* s) { text += s ? s : u""; }
  // The host's wide printf: %s and %c take wide text.
  void printf(const MCHAR* format, ...);
  std::u16string text;
};

class MAXScriptException {
 public:
  virtual ~MAXScriptException() = default;
  // Prints the error's text into the stream (what the host shows as the script error).
  virtual void sprin1(CharStream* s) { s->puts(u"-- Script error\n"); }
  // The text, and for an error that arose inside a script function a line that names the outermost function
  // it left (a simulation hook, say).
  std::u16string message();
  std::u16string inFunction;
};

// A function called with the wrong number of arguments: names the function and both counts.
class ArgCountError : public MAXScriptException {
 public:
  ArgCountError(const MCHAR* fn, int wanted, int given) : fn(fn ? fn : u""), wanted(wanted), given(given) {}
  void sprin1(CharStream* s) override;
  std::u16string fn;
  int wanted;
  int given;
};

// A value of the wrong kind for a conversion.
class ConversionError : public MAXScriptException {
 public:
  ConversionError(Value* v, const MCHAR* type);
  void sprin1(CharStream* s) override;
  std::u16string shown;
  std::u16string type;
};

// Any other runner error (unknown names, syntax, properties): its text as it stands.
class RuntimeError : public MAXScriptException {
 public:
  explicit RuntimeError(std::u16string text) : text(std::move(text)) {}
  void sprin1(CharStream* s) override;
  std::u16string text;
};

// A global function the plug-in creates; it is registered under its name (without regard to case) while it
// lives.
class Primitive {
 public:
  Primitive(const MCHAR* name, Value* (*fn)(Value** arg_list, int count));
  ~Primitive();
  Primitive(const Primitive&) = delete;
  Primitive& operator=(const Primitive&) = delete;
  std::u16string name;
};

// The global variables and functions, made on first use. Names are matched without regard to case.
Value* globalGet(const std::u16string& name);
void globalSet(const std::u16string& name, Value* v);
// The names of every global, in lower case and sorted (what the host's globalVars lists).
std::vector<std::u16string> globalNames();

// A global variable the host answers itself (sliderTime): reading it calls get, assigning it calls set. It is
// registered under its name (without regard to case) while it lives and comes before a script's own globals.
class SystemGlobal {
 public:
  SystemGlobal(const MCHAR* name, Value* (*get)(), void (*set)(Value* v));
  ~SystemGlobal();
  SystemGlobal(const SystemGlobal&) = delete;
  SystemGlobal& operator=(const SystemGlobal&) = delete;
  std::u16string name;
};
// The system global's value, or null when no system global has that name.
Value* systemGlobalGet(const std::u16string& name);
// Assigns the system global; false when there is none of that name.
bool systemGlobalSet(const std::u16string& name, Value* v);

struct FPValue;

// The title of the system-log entries of script errors that are only logged (quiet errors).
inline constexpr char16_t kScriptErrorLogTitle[] = u"MAXScript";

// Runs a script text. With quietErrors an error is only logged (when logQuietErrors is set) and the answer is
// FALSE; without it, the error's text is printed (on standard output unless HostTest::printScriptErrorsOn
// says otherwise), the failure is remembered, and the answer is FALSE. With fpv, a string, number or boolean
// result is stored there.
BOOL ExecuteMAXScriptScript(const MCHAR* s, int source = 0, BOOL quietErrors = FALSE, FPValue* fpv = nullptr,
                            BOOL logQuietErrors = TRUE);

namespace HostTest {
// Every text given to ExecuteMAXScriptScript so far, in order, and forgetting them.
std::vector<std::u16string> executedScripts();
void clearExecutedScripts();
// Whether an error stopped a script run without quiet errors, and clearing that.
bool scriptFailed();
void clearScriptFailed();
// Where the errors of texts run without quiet errors are printed: standard output (as the listener shows
// them) by default; the headless host program prints them on standard error. Null restores standard output.
void printScriptErrorsOn(FILE* stream);
// The macro scripts defined so far, each as its full text.
std::vector<std::u16string> macroScripts();
struct MacroScript {
  std::u16string name;
  std::u16string category;
  std::u16string buttonText;
  std::u16string text;
};
// The same with their names, categories and button texts.
std::vector<MacroScript> macroScriptDefinitions();
// Runs a handler of a macro script's body (`on isVisible do ...`), as the host does when it shows the macro's
// menu item or button: the body's locals and functions live as long as the macro. Its value, or null when the
// macro or the handler does not exist; a script error in the handler is thrown.
Value* runMacroScriptHandler(const std::u16string& macro, const std::u16string& handler);
// The host commands run so far (`max modify mode` as "modify mode"), in order.
std::vector<std::u16string> hostCommands();
}  // namespace HostTest
