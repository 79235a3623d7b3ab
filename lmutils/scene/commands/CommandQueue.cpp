#include "lmutils/scene/commands/CommandQueue.h"

#include <cstring>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/commands/ChangeRecord.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/Plugin.h"

namespace LmUtils {

namespace {

// Element widths of List values; 0 for types whose lists are not plain arrays.
size_t elementWidth(LumoParameterType type) {
  switch (type) {
    case paramtype_int:
    case paramtype_float:
      return 4;
    case paramtype_double:
      return 8;
    case paramtype_vector:
    case paramtype_color:
    case paramtype_acolor:
      return 12;
    case paramtype_transform:
      return 64;
    default:
      return 0;
  }
}

uint64_t pluginIdOf(PluginBase* object) {
  LumoPlugin* plugin = LumoPlugin::fromObject(object);
  return plugin != nullptr ? plugin->pluginID : ~uint64_t(0);
}

// The value bytes of a piece and its form as recorded; size 0 for a piece that carries none.
struct ValueBytes {
  std::vector<uint8_t> bytes;
  int32_t form;
};

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

ValueBytes encodeValue(const void* data, LumoParameterType type, CommandQueue::IsList form, int size) {
  ValueBytes v{{}, form};
  if (type == paramtype_texture_int || type > paramtype_texture_vector) return v;
  if (type == paramtype_texture_float || type == paramtype_texture_vector) v.form = CommandQueue::NotList;
  if (v.form == CommandQueue::NotList || v.form == CommandQueue::KeyedStrings) {
    if (data != nullptr && size > 0)
      v.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return v;
  }
  if (v.form != CommandQueue::List || data == nullptr) return v;
  if (type == paramtype_object || type == paramtype_texture) {
    auto* param = static_cast<LumoPluginParameter*>(const_cast<void*>(data));
    const int32_t n = param->getCount(0.0);
    put(v.bytes, n);
    for (int32_t i = 0; i < n; ++i) put(v.bytes, pluginIdOf(param->getObject(i, 0.0, nullptr)));
    return v;
  }
  if (type == paramtype_string) {
    const auto& list = *static_cast<const PtrArray<CharString>*>(data);
    put(v.bytes, list.count);
    for (int32_t i = 0; i < list.count; ++i) {
      const char* s = list.data[i].ptr();
      const int32_t length = s != nullptr ? static_cast<int32_t>(strlen(s)) : 0;
      put(v.bytes, length);
      if (length > 0) v.bytes.insert(v.bytes.end(), s, s + length);
    }
    return v;
  }
  const size_t width = elementWidth(type);
  if (width == 0) return v;
  // Every plain list shares the PtrArray layout; only the element width differs.
  const auto& list = *static_cast<const PtrArray<int>*>(data);
  put(v.bytes, list.count);
  if (list.count > 0) {
    const auto* elements = reinterpret_cast<const uint8_t*>(list.data);
    v.bytes.insert(v.bytes.end(), elements, elements + static_cast<size_t>(list.count) * width);
  }
  return v;
}

}  // namespace

CommandQueue::~CommandQueue() {
  for (uint8_t* record : incoming) freeChangeRecord(record);
}

void CommandQueue::setFlagParamChangedCommandIncludesParamValue(int value) {
  flags = (flags & ~kParamChangedCommandIncludesParamValue) |
          ((value & 1) != 0 ? kParamChangedCommandIncludesParamValue : 0);
}

int CommandQueue::getFlagParamChangedCommandIncludesParamValue() const {
  return (flags & kParamChangedCommandIncludesParamValue) != 0 ? -1 : 0;
}

uint8_t* CommandQueue::append(uint8_t kind, uint64_t pluginId, uint64_t typeId, int32_t payloadSize) {
  if ((flags & kMarkFlag) != 0) kind |= kMarkKindBit;
  uint8_t* record = newChangeRecord(kind, pluginId, typeId, payloadSize);
  if (record != nullptr) incoming.push_back(record);
  return record;
}

void CommandQueue::logNewPlugin(Plugin* plugin) {
  if (plugin == nullptr || !logSceneChanges) return;
  PluginDesc* desc = plugin->getPluginDesc();
  const char* name = plugin->getPluginName();
  const size_t length = name != nullptr ? strlen(name) : 0;
  uint8_t* record = append(NewPlugin | kNewPluginKindBit, plugin->pluginID,
                           desc != nullptr ? desc->getPluginID() : 0, static_cast<int32_t>(length + 1));
  if (record != nullptr && length > 0) memcpy(recordPayload(record), name, length);
}

void CommandQueue::logDeletePlugin(Plugin* plugin) {
  if (plugin == nullptr || !logSceneChanges) return;
  append(DeletePlugin, plugin->pluginID, 0, 0);
}

void CommandQueue::logReplacePlugin(Plugin* oldPlugin, Plugin* newPlugin) {
  if (oldPlugin == nullptr || newPlugin == nullptr || !logSceneChanges) return;
  uint8_t* record = append(ReplacePlugin, newPlugin->pluginID, 0, 8);
  if (record != nullptr) memcpy(recordPayload(record), &oldPlugin->pluginID, 8);
}

void CommandQueue::logParamValueChange(uint64_t pluginId, const char* name, const void* data,
                                       LumoParameterType type, IsList isList, int size) {
  if (!logSceneChanges) return;
  const size_t nameLength = name != nullptr ? strnlen(name, kMaxParamName) : 0;
  const bool withValue = (flags & kParamChangedCommandIncludesParamValue) != 0;
  ValueBytes value{{}, isList};
  if (withValue) value = encodeValue(data, type, isList, size);
  const size_t payload = nameLength + 9 + value.bytes.size();
  uint8_t* record = append(ParamValueChange, pluginId, 0, static_cast<int32_t>(payload));
  if (record == nullptr) return;
  uint8_t* out = recordPayload(record);
  if (nameLength > 0) memcpy(out, name, nameLength);
  const int32_t typeWord = type;
  memcpy(out + nameLength + 1, &typeWord, 4);
  // Without values the form word is not written (its four bytes stay 0).
  if (withValue) memcpy(out + nameLength + 5, &value.form, 4);
  if (!value.bytes.empty()) memcpy(out + nameLength + 9, value.bytes.data(), value.bytes.size());
}

void CommandQueue::logClearScene() {
  append(ClearScene, 0, 0, 0);
}

void CommandQueue::logUndoDelete() {
  if (logSceneChanges) append(UndoDelete, 0, 0, 0);
}

void CommandQueue::logRecompileGeometry() {
  if (logSceneChanges) append(RecompileGeometry, 0, 0, 0);
}

void CommandQueue::logAppendFile(const char* fileName) {
  if (fileName == nullptr || !logSceneChanges) return;
  const size_t length = strnlen(fileName, kMaxFileName);
  uint8_t* record = append(AppendFile, 0, 0, static_cast<int32_t>(length + 1));
  if (record != nullptr) memcpy(recordPayload(record), fileName, length);
}

void CommandQueue::logAppendStream(const void* data, int size) {
  if (size < 0) return;
  uint8_t* record = append(AppendStream, 0, 0, size);
  if (record != nullptr && data != nullptr && size > 0)
    memcpy(recordPayload(record), data, static_cast<size_t>(size));
}

}  // namespace LmUtils
