// Doubles of the renderer's side of GPU texturing: a renderer with a message-recording progress callback,
// a texture plug-in with or without a type, and a source of user attributes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lmutils/scene/gpu/OCLData.h"
#include "lmutils/scene/gpu/UserAttributeSource.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

namespace GpuDoubles {

using namespace LmUtils;

class MessageRenderer : public LumoRenderer {
 public:
  double getFrameTime() override { return time; }
  TracePoint getTracePoint() override { return TracePoint{0.0, 0.0, 0.0}; }
  ProgressCallback* getProgressCallback() override { return withCallback ? &callback : nullptr; }

  double time = 0.0;
  bool withCallback = true;
  ParamDoubles::RecordingCallback callback;
};

class NamedDesc : public PluginDesc {
 public:
  explicit NamedDesc(const char* name) : name(name) {}
  uint64_t getPluginID() override { return 1; }
  Plugin* newPluginInstance(void*) override { return nullptr; }
  void deletePluginInstance(Plugin*) override {}
  const char* getName() override { return name; }
  const char* name;
};

// A renderer plug-in that writes no shader source.
class PlainTexture : public LumoPlugin {
 public:
  explicit PlainTexture(PluginDesc* desc) : desc(desc) {}
  PluginDesc* getPluginDesc() override { return desc; }
  PluginDesc* desc;
};

// The bitmap tables of a renderer, attached to an OCLData.
struct RendererTables {
  RendererTables() {
    data.bitmaps = &bitmaps;
    data.bitmapRecords = &records;
    data.instances = &instances;
  }
  Table<BitmapEntry> bitmaps;
  Table<BitmapRecord> records;
  Table<BitmapInstance> instances;
  OCLData data;
};

// User attributes by name: attribute IDs from 100 on, value IDs from 1000 on, objects by number.
class AttributeScene : public UserAttributeSource {
 public:
  struct ObjectValue {
    std::string attribute;
    std::string value;  // empty: a value whose text is empty
    bool list = false;
    bool missing = false;  // the object has the attribute with a negative value ID
  };

  ~AttributeScene() override {
    for (auto& entry : lists) delete[] entry.second.data;
    for (auto& entry : lists) entry.second.data = nullptr;
  }

  int32_t attribute(const std::string& name) {
    auto it = attributeIds.find(name);
    if (it != attributeIds.end()) return it->second;
    const int32_t id = 100 + int32_t(attributeIds.size());
    attributeIds[name] = id;
    texts[id] = name;
    return id;
  }
  int32_t valueId(const std::string& text) {
    const int32_t id = 1000 + int32_t(texts.size());
    texts[id] = text;
    return id;
  }
  // A list attribute with values keyed 1, 2, 3 ...
  void setList(const std::string& name, const std::vector<std::string>& values) {
    const int32_t id = attribute(name);
    PtrArray<AttributeValue>& list = lists[id];
    delete[] list.data;
    list.data = new AttributeValue[values.size()];
    list.count = int32_t(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      list.data[i].text = values[i].c_str();
      list.data[i].key = int32_t(i) + 1;
    }
  }
  void addObject(uint32_t objectId, const std::vector<ObjectValue>& values) {
    ObjectAttributes attrs;
    for (int i = 0; i < 8; ++i) {
      attrs.valueIds[i] = -1;
      attrs.attributeIds[i] = -1;
      attrs.kinds[i] = 0;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      attrs.attributeIds[i] = attribute(values[i].attribute);
      attrs.valueIds[i] = values[i].missing ? -1 : valueId(values[i].value);
      attrs.kinds[i] = values[i].list ? ObjectAttributes::kListKind : 1;
    }
    objects[objectId] = attrs;
  }

  const PtrArray<AttributeValue>* getValueList(int32_t id) override {
    auto it = lists.find(id);
    return it != lists.end() ? &it->second : nullptr;
  }
  void getObjectsWithMaterial(RTMtlInterface*, HashSet<uint32_t>& set) override {
    for (const auto& entry : objects) set.insert(entry.first);
  }
  const ObjectAttributes* getObjectAttributes(uint32_t id) override {
    auto it = objects.find(id);
    return it != objects.end() ? &it->second : nullptr;
  }
  CharString getText(int32_t id) override {
    auto it = texts.find(id);
    return it != texts.end() ? CharString(it->second.c_str()) : CharString();
  }
  int32_t findAttribute(const CharString& name) override {
    auto it = attributeIds.find(name.ptr() != nullptr ? name.ptr() : "");
    return it != attributeIds.end() ? it->second : -1;
  }

  std::map<std::string, int32_t> attributeIds;
  std::map<int32_t, std::string> texts;
  std::map<int32_t, PtrArray<AttributeValue>> lists;
  std::map<uint32_t, ObjectAttributes> objects;
};

}  // namespace GpuDoubles
