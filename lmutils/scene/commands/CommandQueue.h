// The queue of scene changes a scene and the registry log into while change logging is on. Every log
// operation appends one change record (ChangeRecord.h) to `incoming` without a lock, on the editing thread;
// a commit moves them into the stored history `committed`, where each gets its change index, and a flush
// folds superseded records out of it. Another thread copies the flushed records out as one change buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/scene/commands/ChangeSequence.h"
#include "lmutils/scene/params/LumoParameterType.h"

class Plugin;
class PluginManager;

namespace LmUtils {
class LumoPluginParameter;
}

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

  // What a measuring copySceneChangesToBuffer selects; other values select as AllChanges.
  enum ChangeRange : int32_t {
    LimitedSize = 0,
    AllChanges = 1,
    UpToIndex = 2,
  };

  // The change buffer: "LUMO", the record count and the end index, then the records.
  static constexpr char kBufferMagic[4] = {'L', 'U', 'M', 'O'};
  static constexpr uint64_t kBufferHeaderSize = 16;
  // A LimitedSize measurement stops after the record that brings the total to this size.
  static constexpr uint64_t kLimitedSize = 0x100000;

  // The changeMap key: a plug-in id and a record kind, hashed over its 12 bytes.
#pragma pack(push, 1)
  struct ChangeKey {
    uint64_t pluginId;
    int32_t kind;
  };
#pragma pack(pop)
  // One parameter of a plug-in with a stored value record; the name points into that record's payload.
  struct NameNode {
    NameNode* next;
    const char* name;
    uint64_t index;
  };
  struct ChangeEntry {
    NameNode* names;
    uint64_t index;
  };
  using ChangeMap = HashMap<ChangeKey, ChangeEntry>;

  // Bits of flags.
  static constexpr uint32_t kMarkFlag = 1;
  static constexpr uint32_t kParamChangedCommandIncludesParamValue = 2;

  // Longest file name an AppendFile record keeps, and parameter name a ParamValueChange record keeps.
  static constexpr size_t kMaxFileName = 2048;
  static constexpr size_t kMaxParamName = 512;

  CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;
  ~CommandQueue();

  void setLogSceneChanges(bool on) {
    logSceneChanges = on;
  }
  bool getLogSceneChanges() const {
    return logSceneChanges;
  }
  // Bit 1 := the lowest bit of value.
  void setFlagParamChangedCommandIncludesParamValue(int value);
  // -1 when on, 0 when off.
  int getFlagParamChangedCommandIncludesParamValue() const;
  // New-plug-in records never carry parameters: no effect, always 1.
  void setFlagNewPluginCommandExcludesParams(int) {}
  int getFlagNewPluginCommandExcludesParams() const {
    return 1;
  }

  // Nothing for a null plug-in or while logging is off.
  void logNewPlugin(Plugin* plugin);
  void logDeletePlugin(Plugin* plugin);
  void logReplacePlugin(Plugin* oldPlugin, Plugin* newPlugin);
  // Nothing while logging is off. data and size by form: NotList and KeyedStrings size bytes at data; List a
  // PtrArray of size elements (types 10 and 11: the LumoPluginParameter, size unread). The value is recorded
  // only while kParamChangedCommandIncludesParamValue is set.
  void logParamValueChange(uint64_t pluginId, const char* name, const void* data, LumoParameterType type,
                           IsList isList, int size);
  // One logParamValueChange per value piece of the parameter; nothing for a parameter the plug-in's
  // description does not declare.
  void logParamChange(Plugin* plugin, LumoPluginParameter* param);
  // logParamChange for every parameter of the plug-in's list, in the list's order.
  void logPluginParams(Plugin* plugin);
  // Logged whatever the switch says.
  void logClearScene();
  void logUndoDelete();
  void logRecompileGeometry();
  // Nothing for a null name or while logging is off.
  void logAppendFile(const char* fileName);
  // Logged whatever the switch says; with null data the payload is reserved (zero bytes).
  void logAppendStream(const void* data, int size);

  // Logs the parameters of the plug-ins the batch brought into the scene, moves the batch into the history
  // with a CommitMarker (and a SceneLogged before it with scene logging). 1 when records were committed;
  // otherwise 0, or flushCommit's answer when flush is set and nothing was queued.
  int commitChanges(PluginManager* manager, int flush);
  // A ClearScene, a NewPlugin for every plug-in of the manager with a type name, their parameters, committed
  // and flushed: the history becomes the recipe of the scene as it is.
  void logAndCommitScene(PluginManager* manager);
  // Folds the committed records into the flushed history; 1 when there was anything to flush.
  int flushCommit();
  // Discards every record; an empty queue afterwards has no changes.
  void clearBuffer();

  // Measuring (buffer null) or copying the flushed records from startIndex on; the size of the buffer.
  int copySceneChangesToBuffer(void* buffer, uint64_t startIndex, uint64_t& endIndex,
                               ChangeRange range) const;
  uint64_t getMemUsage() const;
  // Flushed records still stored.
  uint64_t getRealNumChanges() const;
  bool hasChanges() const;
  bool hasPendingChanges() const;
  // Read without the lock, from any thread (a consumer polls them); the writers store them atomically.
  uint64_t getNumChanges() const {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(numChanges)).load(std::memory_order_acquire);
  }
  uint64_t getPendingChangeIndex() const {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(pendingChangeIndex))
        .load(std::memory_order_acquire);
  }

  mutable SpinCriticalSection lock;
  mutable int32_t readers = 0;
  int32_t writerDepth = 0;
  int32_t writerThread = 0;
  uint64_t numChanges = 0;
  ChangeSequenceDetail::Cursor flushedCursor{nullptr, 0};
  uint64_t pendingChangeIndex = 0;
  ChangeSequenceDetail::Cursor pendingCursor{nullptr, 0};
  uint32_t flags = kParamChangedCommandIncludesParamValue;
  ChangeMap* changeMap = nullptr;
  bool logSceneChanges = true;
  // The stored history, in change-index order.
  ChangeSequence committed{true};
  // Records logged and not yet committed, oldest first; the queue owns them.
  ChangeSequence incoming{false};

 private:
  uint8_t* append(uint8_t kind, uint64_t pluginId, uint64_t typeId, int32_t payloadSize);
  int commit(PluginManager* manager, int flush, bool sceneLogging);
  int commitLocked(PluginManager* manager, bool sceneLogging);
  void enterReader() const;
  void leaveReader() const;
  void enterWriter();
  void leaveWriter();
  void resetChangeMap();
  // Stores of the two indices the getters read without the lock.
  void storeNumChanges(uint64_t value) {
    std::atomic_ref<uint64_t>(numChanges).store(value, std::memory_order_release);
  }
  void storePendingChangeIndex(uint64_t value) {
    std::atomic_ref<uint64_t>(pendingChangeIndex).store(value, std::memory_order_release);
  }
  void drop(ChangeSequenceDetail::Item& item, uint64_t& minDropped);
  // The stored record of that index (of that kind unless kind is negative), or null.
  ChangeSequenceDetail::Item* storedItem(uint64_t index, int kind) const;
  void dropParamRecords(uint64_t pluginId, uint64_t& minDropped);
};

}  // namespace LmUtils
