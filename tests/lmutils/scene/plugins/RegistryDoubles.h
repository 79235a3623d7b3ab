// Doubles for the registry tests: a parameter holding one object or a (nested) list of objects and settable
// through its settable view, plug-in types declaring such parameters, and a fixture with a manager, a
// factory, a queue and a message-recording callback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "lmutils/scene/plugins/PluginManagerUtilsBase.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

namespace RegistryDoubles {

using namespace LmUtils;

// An element: an object, or a nested list.
struct Elem {
  // Not owned: nothing in this struct or in RefParam deletes the object, so the test or the
  // manager must.
  PluginBase* object = nullptr;
  // Tells an empty list from a null object, which both have no items and a null object pointer.
  bool isList = false;
  std::vector<Elem> items;
};

inline Elem obj(PluginBase* p) {
  Elem e;
  e.object = p;
  return e;
}
inline Elem list(std::vector<Elem> items) {
  Elem e;
  e.isList = true;
  e.items = std::move(items);
  return e;
}

// Every live RefParam, so that a test can free what no deletion took.
inline std::set<class RefParam*>& liveParams() {
  // A function-local static in an inline function is one set for the whole program, made on first
  // use, so each source file that includes this header sees the same parameters.
  static std::set<RefParam*> params;
  return params;
}

// A single object (root not a list: count -1) or a list of elements; entering a list element presents it.
class RefParam : public LumoPluginParameter, public LumoSettableParamInterface {
 public:
  RefParam(const char* name, Elem root) : name(name), root(std::move(root)) {
    // The path starts at this object's own root, so a copied or moved RefParam would point into
    // the old one; create it in place and pass pointers. The this-> is needed because the
    // constructor argument of the same name has just been moved from.
    path.push_back(&this->root);
    liveParams().insert(this);
  }
  // Taking itself out of the set keeps the fixture's last sweep from deleting a parameter twice.
  ~RefParam() override { liveParams().erase(this); }

  PluginBase* getPlugin() const override { return const_cast<RefParam*>(this); }
  PluginInterface* getInterface(uint64_t id) override {
    if (id == LumoSettableParamInterface::kInterfaceID) return static_cast<LumoSettableParamInterface*>(this);
    return LumoPluginParameter::getInterface(id);
  }
  const char* getName() override { return name.c_str(); }
  // Answers for the element on top of the path, not for the root. With root list({obj(a),
  // list({obj(b)})}) the count is 2; after enterListElement(1) it is 1 and getObject(0) gives b.
  int getCount(double) override {
    const Elem* e = path.back();
    return e->isList ? static_cast<int>(e->items.size()) : -1;
  }
  LumoParameterType getType(int index, double) override {
    const Elem* e = path.back();
    // A negative index asks about the current element itself, so a list answers list here even
    // when it is empty.
    if (index < 0 || !e->isList) return e->isList ? paramtype_list : paramtype_object;
    // Past the end the answer is object, and getObject returns null for the same index.
    if (index >= static_cast<int>(e->items.size())) return paramtype_object;
    return e->items[static_cast<size_t>(index)].isList ? paramtype_list : paramtype_object;
  }
  PluginBase* getObject(int index, double, const char**) override {
    const Elem* e = path.back();
    // Outside a list, index 0 and negative indexes mean the single object. Inside a list a
    // negative index gives null, and so does a nested list, whose own object pointer list() leaves
    // null.
    if (!e->isList) return index <= 0 ? e->object : nullptr;
    if (index < 0 || index >= static_cast<int>(e->items.size())) return nullptr;
    return e->items[static_cast<size_t>(index)].object;
  }
  void* enterListElement(int index, double) override { return enterListElement(index); }
  void* enterListElement(int index) override {
    Elem* e = path.back();
    if (!e->isList || index < 0 || index >= static_cast<int>(e->items.size())) return nullptr;
    // The path keeps raw pointers into the items vectors, so no items vector may grow or shrink
    // while one of its elements is entered.
    path.push_back(&e->items[static_cast<size_t>(index)]);
    // The return value is just a non-null mark of success; the position is kept in the path, and
    // leaveListElement ignores its argument.
    return this;
  }
  void leaveListElement(void*) override {
    // The root stays on the path even after one leave too many, so path.back() is valid in the
    // other methods.
    if (path.size() > 1) path.pop_back();
  }
  // Writes at the level entered at the moment. A single object is replaced whatever the index; in
  // a list an index out of range changes nothing, and the list never grows.
  void setObject(PluginBase* object, int index, double) override {
    Elem* e = path.back();
    if (!e->isList) {
      e->object = object;
    } else if (index >= 0 && index < static_cast<int>(e->items.size())) {
      e->items[static_cast<size_t>(index)].object = object;
    }
  }

  std::string name;
  Elem root;
  std::vector<Elem*> path;
};

// Answers the host library's keep interface.
class KeepView : public PluginInterface {
 public:
  explicit KeepView(PluginBase* owner) : owner(owner) {}
  uint64_t getInterfaceID() const override { return kHostKeepInterfaceID; }
  PluginBase* getPlugin() const override { return owner; }
  PluginBase* owner;
};

// Node and TypeDesc refer to each other, so the Node members that need the full TypeDesc are
// defined after both classes.
class TypeDesc;

class Node : public LumoPlugin {
 public:
  Node(TypeDesc* desc, bool keeps);
  ~Node() override { LumoParameterListDesc::deleteParameterList(paramList); }
  PluginDesc* getPluginDesc() override;
  PluginInterface* getInterface(uint64_t id) override {
    // The keep view is handed out for keeping types alone; for the rest the request goes on to the
    // base class.
    if (keeps && id == kHostKeepInterfaceID) return &keepView;
    return LumoPlugin::getInterface(id);
  }
  TypeDesc* desc;
  bool keeps;
  // Holds a pointer back to the node it is part of, so it lives exactly as long as the node.
  KeepView keepView{this};
};

class TypeDesc : public PluginDesc {
 public:
  TypeDesc(uint64_t id, const char* name, bool keeps) : id(id), name(name), keeps(keeps) {}
  uint64_t getPluginID() override { return id; }
  Plugin* newPluginInstance(void*) override { return new Node(this, keeps); }
  // The cast is valid because newPluginInstance creates nothing but Nodes.
  void deletePluginInstance(Plugin* plugin) override { delete static_cast<Node*>(plugin); }
  const char* getName() override { return name; }
  uint64_t id;
  const char* name;
  bool keeps;
  LumoParameterListDesc params;
};

// Looks at the type's definitions at the moment of creation: a type still without parameters gives
// a node whose paramList is null, so define the parameters before making plug-ins.
inline Node::Node(TypeDesc* desc, bool keeps) : desc(desc), keeps(keeps) {
  paramList = desc->params.getParamCount() > 0 ? desc->params.newParameterList() : nullptr;
}
inline PluginDesc* Node::getPluginDesc() {
  return desc;
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    // Both types get the same three parameters, so their plug-ins differ in the keep interface and
    // not in what they can refer to.
    for (TypeDesc* t : {&node, &keeper}) {
      t->params.addParamPlugin("ref", 0, -1, "object", nullptr);
      t->params.addParam("textures", paramtype_list, 0, "objects", nullptr);
      t->params.addParamInt("x", 0, -1, "number", nullptr);
    }
    const char* ints[] = {"filter_type",     "maya_compatible",   "frame_offset",
                          "frame_sequence",  "frame_number",      "color_space",
                          "ifl_start_frame", "ifl_end_condition", "load_file"};
    for (const char* n : ints) bitmap.params.addParamInt(n, 0, -1, n, nullptr);
    for (const char* n : {"filter_blur", "gamma", "ifl_playback_rate"})
      bitmap.params.addParamFloat(n, 1.0f, -1, n, nullptr);
    for (const char* n : {"file", "rgb_color_space"}) bitmap.params.addParamString(n, "", -1, n, nullptr);
    for (const char* n : {"psd_group_name", "psd_alpha_name"}) bitmap.params.addParamInt(n, 0, 0, n, nullptr);
    manager.addPluginDesc(&node, nullptr);
    manager.addPluginDesc(&keeper, nullptr);
    manager.addPluginDesc(&bitmap, nullptr);
    registry.configure(&manager, &factory, &queue);
    registry.setProgressCallback(&messages);
  }
  ~RegistryTest() override {
    // Whatever the test left: parameters first (nothing auto-deleted on the way), then the plug-ins.
    registry.suspendAutoDelete();
    std::vector<Plugin*> left;
    class Collect : public EnumPluginCallback {
     public:
      explicit Collect(std::vector<Plugin*>& out) : out(out) {}
      int process(Plugin* p) override {
        out.push_back(p);
        return 1;
      }
      std::vector<Plugin*>& out;
    } collect(left);
    manager.enumPlugins(&collect);
    // The plug-ins were collected first so that no parameter is deleted while the manager is still
    // enumerating.
    for (Plugin* p : left) registry.deleteAllParams(p);
    manager.deleteAllPlugins();
    // Works on a copy, because each delete erases the parameter from liveParams and would
    // invalidate an iterator over the original set.
    std::set<RefParam*> stray = liveParams();
    for (RefParam* p : stray) delete p;
  }

  // Drops the existed flag, so a test that must tell a new plug-in from a found one has to call
  // the registry itself.
  Plugin* make(const char* name, const char* type = "Node", int flags = 0) {
    bool existed = false;
    return registry.newPlugin(name, type, existed, flags);
  }
  // Sets the parameter on the owner and records the references.
  RefParam* refer(Plugin* owner, const char* name, Elem root) {
    auto* p = new RefParam(name, std::move(root));
    LumoPlugin::fromObject(owner)->setParameter(p);
    return p;
  }
  // Compares addresses without reading through p, so p may already be deleted. Take the identifier
  // before the deletion, since it can't be read from the plug-in afterwards.
  bool alive(Plugin* p, uint64_t id) { return manager.getPlugin(id) == p; }

  // The types are declared before the manager and so destroyed after it; the registry, which is
  // configured with pointers to the manager, factory and queue, comes last and goes first.
  TypeDesc node{0x51, "Node", false};
  TypeDesc keeper{0x52, "Keeper", true};
  TypeDesc bitmap{0x53, "BitmapBuffer", false};
  DefaultPluginManager manager;
  Factory factory;
  CommandQueue queue;
  ParamDoubles::RecordingCallback messages;
  PluginManagerUtilsBase registry;
};

}  // namespace RegistryDoubles
