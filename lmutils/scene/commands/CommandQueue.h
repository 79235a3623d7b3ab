// The queue of scene changes a scene and the registry log into while change logging is on. Every log
// operation appends one change record (ChangeRecord.h) to `incoming`. The stored history (change indices,
// commit, flush and the copied-out change buffer) is not kept yet: `incoming` holds the records in logging
// order until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lmutils/scene/params/LumoParameterType.h"

class Plugin;

namespace LmUtils {

class CommandQueue {
 public:
  // The form of the value bytes of a parameter change.
  enum IsList : int32_t {
    NotList = 0,
    List = 1,
    GenericList = 2,
    KeyedStrings = 3,
    AnimatedList = 5,
  };

  // Record kinds (the kind byte's code).
  enum Kind : uint8_t {
    DeletePlugin = 0,
    UndoDelete = 1,
    NewPlugin = 2,
    ParamValueChange = 3,
    RecompileGeometry = 4,
    ClearScene = 5,
    SceneLogged = 6,
    ReplacePlugin = 7,
    CommitMarker = 8,
    AppendFile = 10,
    AppendStream = 11,
  };

  // Bits of flags.
  static constexpr uint32_t kMarkFlag = 1;
  static constexpr uint32_t kParamChangedCommandIncludesParamValue = 2;

  // Longest file name an AppendFile record keeps, and parameter name a ParamValueChange record keeps.
  static constexpr size_t kMaxFileName = 2048;
  static constexpr size_t kMaxParamName = 512;

  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;
  ~CommandQueue();

  void setLogSceneChanges(bool on) { logSceneChanges = on; }
  bool getLogSceneChanges() const { return logSceneChanges; }
  // Bit 1 := the lowest bit of value.
  void setFlagParamChangedCommandIncludesParamValue(int value);
  // -1 when on, 0 when off.
  int getFlagParamChangedCommandIncludesParamValue() const;
  // New-plug-in records never carry parameters: no effect, always 1.
  void setFlagNewPluginCommandExcludesParams(int) {}
  int getFlagNewPluginCommandExcludesParams() const { return 1; }

  // Nothing for a null plug-in or while logging is off.
  void logNewPlugin(Plugin* plugin);
  void logDeletePlugin(Plugin* plugin);
  void logReplacePlugin(Plugin* oldPlugin, Plugin* newPlugin);
  // Nothing while logging is off. data and size by form: NotList and KeyedStrings size bytes at data; List a
  // PtrArray of size elements (types 10 and 11: the LumoPluginParameter, size unread). The value is recorded
  // only while kParamChangedCommandIncludesParamValue is set.
  void logParamValueChange(uint64_t pluginId, const char* name, const void* data, LumoParameterType type,
                           IsList isList, int size);
  // Logged whatever the switch says.
  void logClearScene();
  void logUndoDelete();
  void logRecompileGeometry();
  // Nothing for a null name or while logging is off.
  void logAppendFile(const char* fileName);
  // Logged whatever the switch says; with null data the payload is reserved (zero bytes).
  void logAppendStream(const void* data, int size);

  bool logSceneChanges = true;
  uint32_t flags = kParamChangedCommandIncludesParamValue;
  // Records logged and not yet committed, oldest first; the queue owns them.
  std::vector<uint8_t*> incoming;

 private:
  uint8_t* append(uint8_t kind, uint64_t pluginId, uint64_t typeId, int32_t payloadSize);
};

}  // namespace LmUtils
