// The queue of scene changes a scene logs into while change logging is on. This is the face the scene model
// calls: the logging switch, and the log operations that append one change each. The stored history (change
// indices, commit, flush and the copied-out change buffer) is not kept yet: a logged change is held as the
// kind and plug-in of its record, with its name or file text, in `incoming`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lmutils/scene/params/LumoParameterType.h"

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

  // Longest file name an AppendFile record keeps.
  static constexpr size_t kMaxFileName = 2048;

  struct Change {
    Kind kind;
    uint64_t pluginId;
    // The parameter's name (ParamValueChange) or the file name (AppendFile).
    std::string text;
    LumoParameterType type;
    IsList isList;
    int size;
  };

  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void setLogSceneChanges(bool on) { logSceneChanges = on; }
  bool getLogSceneChanges() const { return logSceneChanges; }

  // Nothing while logging is off.
  void logParamValueChange(uint64_t pluginId, const char* name, const void* data, LumoParameterType type,
                           IsList isList, int size);
  // Logged whatever the switch says.
  void logClearScene();
  // Nothing for a null name or while logging is off.
  void logAppendFile(const char* fileName);

  bool logSceneChanges = true;
  // Changes logged and not yet committed, oldest first.
  std::vector<Change> incoming;
};

}  // namespace LmUtils
