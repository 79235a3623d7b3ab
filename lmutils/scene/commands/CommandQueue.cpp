#include "lmutils/scene/commands/CommandQueue.h"

#include <cstring>

namespace LmUtils {

void CommandQueue::logParamValueChange(uint64_t pluginId, const char* name, const void*,
                                       LumoParameterType type, IsList isList, int size) {
  if (!logSceneChanges) return;
  incoming.push_back({ParamValueChange, pluginId, name != nullptr ? name : "", type, isList, size});
}

void CommandQueue::logClearScene() {
  incoming.push_back({ClearScene, 0, "", paramtype_int, NotList, 0});
}

void CommandQueue::logAppendFile(const char* fileName) {
  if (fileName == nullptr || !logSceneChanges) return;
  incoming.push_back(
      {AppendFile, 0, std::string(fileName, strnlen(fileName, kMaxFileName)), paramtype_int, NotList, 0});
}

}  // namespace LmUtils
