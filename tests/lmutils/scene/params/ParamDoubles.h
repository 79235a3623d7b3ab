// Doubles shared by the parameter and plug-in tests: a message-recording progress callback, parameters
// with fixed answers, plug-ins with a parameter list, and a renderer.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/params/LumoHost.h"
#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/plugins/LumoPlugin.h"

namespace ParamDoubles {

using namespace LmUtils;

// One formatted message with the level it was reported at.
struct Message {
  int level;
  std::string text;
};

// Keeps each printed message in order of arrival, so a test can ask afterwards what was reported.
// The progress calls do nothing, and getAbort answers 0.
class RecordingCallback : public ProgressCallback {
 public:
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void setText(const char*) override {}
  int getAbort() override { return 0; }
  bool needsUpdates() override { return false; }
  void update() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  // Leaves no message behind, so a counter is the trace of this call.
  void reserved40() override { ++closings; }
  void vprint(int level, const char* format, va_list args) override {
    // vsnprintf cuts longer output to 2047 characters and a terminator, so an expected text beyond
    // that length would not match.
    char text[2048];
    vsnprintf(text, sizeof(text), format, args);
    messages.push_back({level, text});
  }
  // Level and whole text must both match; a fragment of a message is not found.
  bool has(int level, const std::string& text) const {
    for (const Message& m : messages) {
      if (m.level == level && m.text == text) return true;
    }
    return false;
  }
  // Looks at the text alone, so the same message at two levels counts twice.
  int count(const std::string& text) const {
    int n = 0;
    for (const Message& m : messages) n += m.text == text ? 1 : 0;
    return n;
  }

  std::vector<Message> messages;
  int closings = 0;
};

// A parameter that answers only its name.
class BareParam : public LumoPluginParameter {
 public:
  // Stores the pointer without copying, so the string must outlive the parameter; FixedParam and
  // TreeParam do the same.
  explicit BareParam(const char* name) : name(name) {}
  const char* getName() override { return name; }
  const char* name;
};

// A parameter with fixed answers; the values are answered only at `time` (other times read 0), so a cache
// filled at the wrong time shows.
class FixedParam : public LumoPluginParameter {
 public:
  // The comparison with time is exact, so a test must ask with the very same double. Count, type
  // and the int list are answered at any time.
  FixedParam(const char* name, LumoParameterType type, double time = 0.0)
      : name(name), type(type), time(time) {}
  const char* getName() override { return name; }
  int getCount(double) override { return count; }
  LumoParameterType getType(int, double) override { return type; }
  int getInt(int, double t) override { return t == time ? intValue : 0; }
  float getFloat(int, double t) override { return t == time ? floatValue : 0.0f; }
  double getDouble(int, double t) override { return t == time ? doubleValue : 0.0; }
  Vector getVector(int, double t) override { return t == time ? vector : Vector{}; }
  Color getColor(int, double t) override { return t == time ? color : Color{}; }
  TraceTransform getTransform(int, double t) override { return t == time ? transform : TraceTransform{}; }
  const char* getString(int index, double t) override {
    if (t != time) return nullptr;
    return index >= 0 && index < int(strings.size()) ? strings[size_t(index)] : nullptr;
  }
  PluginBase* getObject(int index, double t, const char** outputName) override {
    if (t != time || index < 0 || index >= int(objects.size())) return nullptr;
    // The caller's variable is written only if it was passed and a name is set here; otherwise it
    // keeps its former content.
    if (outputName != nullptr && this->outputName != nullptr) *outputName = this->outputName;
    return objects[size_t(index)];
  }
  PtrArray<int> getIntList(double) override { return intList; }

  const char* name;
  LumoParameterType type;
  double time;
  // A count of -1 stands for a single value, 0 or more for a list.
  int count = -1;
  int intValue = 0;
  float floatValue = 0.0f;
  double doubleValue = 0.0;
  Vector vector{};
  Color color{};
  TraceTransform transform{};
  std::vector<const char*> strings;
  std::vector<PluginBase*> objects;
  const char* outputName = nullptr;
  PtrArray<int> intList;
};

// A parameter presenting a tree of elements: objects and nested lists, entered and left as a list of lists.
struct Node {
  LumoParameterType type = paramtype_list;
  PluginBase* object = nullptr;
  std::vector<Node> children;
  // A single object (count -1) rather than a list of children.
  bool single = false;
};

// Meant as a child in a list. To act as a single root object, the node needs its single flag set
// as well, or it presents itself as an empty list.
inline Node objectNode(PluginBase* object) {
  return Node{paramtype_object, object, {}, false};
}
inline Node listNode(std::vector<Node> children) {
  return Node{paramtype_list, nullptr, std::move(children), false};
}

// The top of the stack is the list being read, and entering or leaving a nested list pushes or
// pops one level. The stack points into root, so children must not be added or removed while the
// parameter is in use, and a copy of the parameter would still point into the original's tree.
class TreeParam : public LumoPluginParameter {
 public:
  // Within the body, root means the moved-from argument, hence this->root for the member that
  // holds the tree.
  TreeParam(const char* name, Node root) : name(name), root(std::move(root)) { stack.push_back(&this->root); }
  const char* getName() override { return name; }
  int getCount(double) override { return current().single ? -1 : int(current().children.size()); }
  LumoParameterType getType(int index, double) override {
    const Node& node = current();
    // A negative index asks about the current node itself; an index past the end gives
    // paramtype_unspecified.
    if (index < 0 || node.single) return node.type;
    return index < int(node.children.size()) ? node.children[size_t(index)].type : paramtype_unspecified;
  }
  PluginBase* getObject(int index, double, const char**) override {
    const Node& node = current();
    if (node.single) return index == 0 ? node.object : nullptr;
    return index >= 0 && index < int(node.children.size()) ? node.children[size_t(index)].object : nullptr;
  }
  using LumoPluginParameter::enterListElement;
  // The using declaration keeps the base overloads with other arguments visible, which this
  // override would hide. Objects and bad indices give null and leave the stack as it was, so the
  // caller must not leave them.
  void* enterListElement(int index) override {
    const Node& node = current();
    if (index < 0 || index >= int(node.children.size()) ||
        node.children[size_t(index)].type != paramtype_list)
      return nullptr;
    stack.push_back(&node.children[size_t(index)]);
    ++enters;
    // Any non-null pointer would do as the handle, since leaveListElement does not look at it.
    return &stack;
  }
  void leaveListElement(void*) override {
    // Needs one successful enter before it. An extra call would pop the root and leave current()
    // reading an empty stack.
    stack.pop_back();
    ++leaves;
  }
  const Node& current() const { return *stack.back(); }

  const char* name;
  Node root;
  std::vector<const Node*> stack;
  // Compared with leaves, shows whether each entered list was left again.
  int enters = 0;
  int leaves = 0;
};

// A renderer plug-in with a parameter list of its own.
class ListPlugin : public LumoPlugin {
 public:
  // A null descriptor gives a plug-in without a list, and the destructor may pass that null on
  // because deleteParameterList accepts it.
  explicit ListPlugin(LumoParameterListDesc* desc) {
    paramList = desc != nullptr ? desc->newParameterList() : nullptr;
  }
  ~ListPlugin() override { LumoParameterListDesc::deleteParameterList(paramList); }
};

class FixedRenderer : public LumoRenderer {
 public:
  FixedRenderer(double time, TracePoint tracePoint) : time(time), tracePoint(tracePoint) {}
  double getFrameTime() override { return time; }
  TracePoint getTracePoint() override { return tracePoint; }
  double time;
  TracePoint tracePoint;
};

// A context with nothing added, for texture calls on constant values.
class NoContext : public LumoShadeContext {};

}  // namespace ParamDoubles
