// The host's script functions registerTimeCallback and unregisterTimeCallback: a script function, registered
// once however often it is given, is called without arguments after every change of the host's time until it
// is unregistered. An error inside it is shown as the host shows script errors and ends only that call, never
// the code that changed the time.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/MaxException.h"
#include "platform/host/WideFormat.h"

namespace {

class ScriptTimeCallback : public TimeChangeCallback {
 public:
  explicit ScriptTimeCallback(Value* function) : function(function) {}
  void TimeChanged(TimeValue) override {
    std::u16string error;
    try {
      function->fn(nullptr, 0);
    } catch (MAXScriptException& e) {
      error = e.message();
    } catch (MAXException& e) {
      error = u"-- Runtime error: " + e.message + u"\n";
    } catch (...) {
      error = u"-- Runtime error in the time callback " + function->text + u"\n";
    }
    if (!error.empty()) {
      std::fputs(HostText::toUtf8(error).c_str(), stdout);
      std::fflush(stdout);
    }
  }
  Value* function;
};

// Never destroyed: the host may change its time while the process ends, after the statics are gone.
std::vector<std::unique_ptr<ScriptTimeCallback>>& registered() {
  static auto* callbacks = new std::vector<std::unique_ptr<ScriptTimeCallback>>;
  return *callbacks;
}

Value* functionArgument(const MCHAR* name, Value** arg_list, int count) {
  const int given = positional_count(arg_list, count);
  if (given != 1) throw ArgCountError(name, 1, given);
  if (arg_list[0]->kind != Value::Kind::Function) throw ConversionError(arg_list[0], u"Function");
  return arg_list[0];
}

Value* registerTimeCallback_cf(Value** arg_list, int count) {
  Value* function = functionArgument(u"registerTimeCallback", arg_list, count);
  auto& callbacks = registered();
  if (std::none_of(callbacks.begin(), callbacks.end(), [&](auto& c) { return c->function == function; })) {
    callbacks.push_back(std::make_unique<ScriptTimeCallback>(function));
    GetCOREInterface()->RegisterTimeChangeCallback(callbacks.back().get());
  }
  return &ok;
}

Value* unregisterTimeCallback_cf(Value** arg_list, int count) {
  Value* function = functionArgument(u"unregisterTimeCallback", arg_list, count);
  auto& callbacks = registered();
  for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
    if ((*it)->function != function) continue;
    GetCOREInterface()->UnRegisterTimeChangeCallback(it->get());
    callbacks.erase(it);
    break;
  }
  return &ok;
}

Primitive registerTimeCallbackFunction(u"registerTimeCallback", registerTimeCallback_cf);
Primitive unregisterTimeCallbackFunction(u"unregisterTimeCallback", unregisterTimeCallback_cf);

}  // namespace
