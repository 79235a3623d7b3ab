// Doubles of the scene parameter value tests: a parsed property with a fixed value or fixed keys that counts
// its evaluations, a scene that records the changes it is handed, and counted lists.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/model/ParamValue.h"
#include "lmutils/scene/model/ParamValueOwner.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace ParamValueDoubles {

using namespace LmUtils;

// Evaluates to its value, or to the value of its key at that time when it has keys (the nearest key at or
// before the time). Failing makes every evaluation answer 0.
class FakeProperty : public Property {
 public:
  struct Key {
    double time;
    PropertyValue value;
  };

  const char* getName() override { return name.c_str(); }
  int getValue(PropertyValue& out, double time, int option) override {
    ++evaluations;
    lastOption = option;
    if (failing) return 0;
    if (keys.empty()) {
      out.copyFrom(value);
      return 1;
    }
    const Key* chosen = &keys.front();
    for (const Key& k : keys)
      if (k.time <= time) chosen = &k;
    out.copyFrom(chosen->value);
    return 1;
  }
  ParseError getLastError() override { return ParseError(); }
  int enumDependents(DependentCallback* callback) override {
    int calls = 0;
    for (const Dependent& d : dependents) {
      ++calls;
      if (callback->proc(d.object, d.property) == 0) break;
    }
    return calls;
  }
  int setValue(const PropertyValue& v) override {
    ++writtenBack;
    value.copyFrom(v);
    keys.clear();
    return 1;
  }
  int getNumKeys() override { return static_cast<int>(keys.size()); }
  double getKeyTime(int index) override {
    return index >= 0 && index < getNumKeys() ? keys[index].time : 0.0;
  }
  int getListLength(double) override { return -1; }

  struct Dependent {
    Object* object;
    Property* property;
  };

  std::string name = "p";
  PropertyValue value;
  std::vector<Key> keys;
  std::vector<Dependent> dependents;
  bool failing = false;
  int evaluations = 0;
  int lastOption = -1;
  int writtenBack = 0;
};

struct LoggedChange {
  uint64_t pluginID;
  std::string name;
  const void* data;
  LumoParameterType type;
  int isList;
  int size;
  std::string bytes;  // the first size bytes of a single value
};

// A scene that logs (or not), holds no plug-ins and records every change handed to its queue.
class RecordingScene : public ParamValueOwner {
 public:
  bool getLogSceneChanges() override { return logging; }
  void logParamValueChange(uint64_t pluginID, const char* name, const void* data, LumoParameterType type,
                           int isList, int size) override {
    LoggedChange change{pluginID, name != nullptr ? name : "", data, type, isList, size, ""};
    if (isList == 0 && data != nullptr && size > 0)
      change.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    changes.push_back(change);
  }
  Plugin* findPluginByName(const char*) override { return nullptr; }
  Plugin* getPluginByID(uint64_t) override { return nullptr; }
  Plugin* createPlugin(Object*) override { return nullptr; }
  Object* findParserObject(const char*) override { return nullptr; }
  LumoPluginParameter* findPluginParameter(LumoPlugin*, const char*) override { return nullptr; }

  bool logging = true;
  std::vector<LoggedChange> changes;
};

// A parsed object that only has a name (null: unnamed).
class NamedObject : public Object {
 public:
  explicit NamedObject(const char* name) : name(name) {}
  const char* getName() override { return name; }
  const char* getType() override { return "T"; }
  int getNumProperties() override { return 0; }
  int enumProperties(EnumPropCallback*) override { return 0; }
  int getPropertyValue(const char*, PropertyValue&, double) override { return 0; }
  Property* findProperty(const char*) override { return nullptr; }
  ParseError getLastError() override { return ParseError(); }
  const char* name;
};

// A scene whose plug-ins are known by name and whose parameters by plug-in and name.
class LinkedScene : public RecordingScene {
 public:
  struct Entry {
    std::string pluginName;
    LumoPlugin* plugin;
    std::string paramName;
    LumoPluginParameter* param;
  };
  Plugin* findPluginByName(const char* name) override {
    for (const Entry& e : entries)
      if (name != nullptr && e.pluginName == name) return e.plugin;
    return nullptr;
  }
  LumoPluginParameter* findPluginParameter(LumoPlugin* plugin, const char* name) override {
    for (const Entry& e : entries)
      if (e.plugin == plugin && name != nullptr && e.paramName == name) return e.param;
    return nullptr;
  }
  std::vector<Entry> entries;
};

// A heap list of the given elements (reference count 1), made as the library makes its lists.
template <class T>
PtrArray<T> makeList(const std::vector<T>& elements) {
  PtrArray<T> list;
  makeHeapArray(list, static_cast<int32_t>(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) list.data[i] = elements[i];
  return list;
}

inline std::string text(const char* s) {
  return s != nullptr ? s : "(null)";
}

inline std::string text(const CharString& s) {
  return text(s.ptr());
}

}  // namespace ParamValueDoubles
