/*
 * Records scene edits as change records and publishes them in three steps. The log methods put
 * records in incoming; a commit moves them to committed, adds the parameters of new plug-ins and
 * closes the batch with a CommitMarker; flushCommit then drops records made redundant by later
 * ones and advances numChanges. copySceneChangesToBuffer hands out records below numChanges, so a
 * batch becomes visible at its flush. changeMap finds the record that stands for a plug-in and
 * kind, and its parameter names point into the records, so records and map must change together
 * under the writer lock.
 */
#include "lmutils/scene/commands/CommandQueue.h"

#include <cstring>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/commands/ChangeRecord.h"
#include "lmutils/scene/commands/ProcessParam.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/Plugin.h"
#include "lmutils/scene/plugins/PluginManager.h"
#include "platform/win32/Threads.h"

namespace LmUtils {

namespace {}  // namespace

using ChangeSequenceDetail::Block;
using ChangeSequenceDetail::Cursor;
using ChangeSequenceDetail::Item;

CommandQueue::CommandQueue() {
  resetChangeMap();
}

CommandQueue::~CommandQueue() {
  clearBuffer();
  delete changeMap;
}

// Builds an empty map after deleting the name nodes by hand, as the map's values are plain
// pointers. The name text is not freed here, because it belongs to the records.
void CommandQueue::resetChangeMap() {
  if (changeMap != nullptr) {
    for (uint32_t slot : changeMap->slots()) {
      NameNode* node = changeMap->getValue(slot).names;
      while (node != nullptr) {
        NameNode* next = node->next;
        delete node;
        node = next;
      }
    }
    delete changeMap;
  }
  changeMap = new ChangeMap(10, 0.8f, 0.25f);
}

// Holds the lock just long enough to count the reader. While a writer is active the lock stays
// taken, so a reader on another thread waits here.
void CommandQueue::enterReader() const {
  lock.enter();
  ++readers;
  lock.leave();
}

void CommandQueue::leaveReader() const {
  lock.enter();
  --readers;
  lock.leave();
}

// Returns with the lock still held; leaveWriter gives it back. A nested call by the writing thread
// raises the depth and enters the lock once more, so every enterWriter needs its own leaveWriter.
// A thread still counted as a reader must not come here, because its own count would keep the loop
// waiting.
void CommandQueue::enterWriter() {
  lock.enter();
  const auto self = static_cast<int32_t>(GetCurrentThreadId());
  if (writerThread == self) {
    ++writerDepth;
    return;
  }
  while (readers > 0 || writerThread != 0) {
    // Readers need the lock to count themselves out, so it is released between checks.
    lock.leave();
    Sleep(0);
    lock.enter();
  }
  ++writerDepth;
  writerThread = self;
}

void CommandQueue::leaveWriter() {
  if (--writerDepth == 0) writerThread = 0;
  lock.leave();
}

// Looks at bit 0 alone: 3 turns the flag on and 2 turns it off. The getter answers -1, not 1, when
// it is set.
void CommandQueue::setFlagParamChangedCommandIncludesParamValue(int value) {
  flags = (flags & ~kParamChangedCommandIncludesParamValue) |
          ((value & 1) != 0 ? kParamChangedCommandIncludesParamValue : 0);
}

int CommandQueue::getFlagParamChangedCommandIncludesParamValue() const {
  return (flags & kParamChangedCommandIncludesParamValue) != 0 ? -1 : 0;
}

// Queues a zeroed record in incoming and returns it for the caller to fill. Null means no memory
// for the record; an exception from the sequence frees the record and goes on to the caller.
uint8_t* CommandQueue::append(uint8_t kind, uint64_t pluginId, uint64_t typeId, int32_t payloadSize) {
  if ((flags & kMarkFlag) != 0) kind |= kMarkKindBit;
  uint8_t* record = newChangeRecord(kind, pluginId, typeId, payloadSize);
  if (record == nullptr) return nullptr;
  try {
    incoming.append(record);
  } catch (...) {
    freeChangeRecord(record);
    throw;
  }
  return record;
}

void CommandQueue::logNewPlugin(Plugin* plugin) {
  if (plugin == nullptr || !logSceneChanges) return;
  PluginDesc* desc = plugin->getPluginDesc();
  const char* name = plugin->getPluginName();
  const size_t length = name != nullptr ? strlen(name) : 0;
  uint8_t* record = append(NewPlugin | kNewPluginKindBit, plugin->pluginID,
                           desc != nullptr ? desc->getPluginID() : 0, static_cast<int32_t>(length + 1));
  // The zeroed byte after the copied name is its terminator.
  if (record != nullptr && length > 0) memcpy(recordPayload(record), name, length);
}

void CommandQueue::logDeletePlugin(Plugin* plugin) {
  if (plugin == nullptr || !logSceneChanges) return;
  append(DeletePlugin, plugin->pluginID, 0, 0);
}

void CommandQueue::logReplacePlugin(Plugin* oldPlugin, Plugin* newPlugin) {
  if (oldPlugin == nullptr || newPlugin == nullptr || !logSceneChanges) return;
  // The header names the new plug-in and the 8-byte payload the old one, which oldIdOf reads back.
  uint8_t* record = append(ReplacePlugin, newPlugin->pluginID, 0, 8);
  if (record != nullptr) memcpy(recordPayload(record), &oldPlugin->pluginID, 8);
}

// The payload holds the name with its terminator, 4 bytes of type, 4 bytes of form, then the
// value. For the name radius, 6 letters, the type starts at 7, the form at 11 and the value at 15,
// which is why 9 is added to the name length. The words are copied with memcpy because these
// offsets need not be aligned.
void CommandQueue::logParamValueChange(uint64_t pluginId, const char* name, const void* data,
                                       LumoParameterType type, IsList isList, int size) {
  if (!logSceneChanges) return;
  const size_t nameLength = name != nullptr ? strnlen(name, kMaxParamName) : 0;
  const bool withValue = (flags & kParamChangedCommandIncludesParamValue) != 0;
  IsList form = isList;
  int count = 0;
  int valueSize = 0;
  if (withValue) valueSize = getParameterSize(count, form, data, type, size);
  if (valueSize < 0) valueSize = 0;
  const size_t payload = nameLength + 9 + static_cast<size_t>(valueSize);
  uint8_t* record = append(ParamValueChange, pluginId, 0, static_cast<int32_t>(payload));
  if (record == nullptr) return;
  uint8_t* out = recordPayload(record);
  if (nameLength > 0) memcpy(out, name, nameLength);
  const int32_t typeWord = type;
  memcpy(out + nameLength + 1, &typeWord, 4);
  // Without values the form word is not written (its four bytes stay 0).
  if (!withValue) return;
  const int32_t formWord = form;
  memcpy(out + nameLength + 5, &formWord, 4);
  uint8_t* value = out + nameLength + 9;
  switch (form) {
    case NotList:
    case KeyedStrings:
      if (data != nullptr && valueSize > 0) memcpy(value, data, static_cast<size_t>(valueSize));
      break;
    case List:
      memcpy(value, &count, 4);
      writeListElements(value + 4, count, data, type);
      break;
    case GenericList:
      if (data != nullptr)
        collectDataForGenericList(value, static_cast<LumoPluginParameter*>(const_cast<void*>(data)));
      break;
    case AnimatedList:
      if (data != nullptr)
        writeAnimatedList(value, static_cast<LumoPluginParameter*>(const_cast<void*>(data)), type);
      break;
    default:
      break;
  }
}

// Logs a parameter if the plug-in's parameter description knows its name. processParam hands the
// data, form and size to Processor, which passes them on to logParamValueChange.
void CommandQueue::logParamChange(Plugin* plugin, LumoPluginParameter* param) {
  if (plugin == nullptr || param == nullptr) return;
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  if (lumo == nullptr) return;
  const char* name = param->getName();
  LumoParameterList* list = lumo->paramList;
  if (name == nullptr || list == nullptr || list->desc == nullptr || list->desc->findParamDefIndex(name) < 0)
    return;
  class Processor : public ProcessParam {
   public:
    Processor(CommandQueue* queue, uint64_t id, const char* name) : queue(queue), id(id), name(name) {}
    void process(const void* data, LumoParameterType type, IsList form, int size) override {
      queue->logParamValueChange(id, name, data, type, form, size);
    }

   private:
    CommandQueue* queue;
    uint64_t id;
    const char* name;
  } processor(this, lumo->pluginID, name);
  processParam(param, -1, processor, false);
}

void CommandQueue::logPluginParams(Plugin* plugin) {
  if (plugin == nullptr) return;
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  if (lumo == nullptr || lumo->paramList == nullptr) return;
  class LogParamsCallback : public EnumParamsCallback {
   public:
    LogParamsCallback(CommandQueue* queue, Plugin* plugin) : queue(queue), plugin(plugin) {}
    int process(LumoPluginParameter* param) override {
      queue->logParamChange(plugin, param);
      return 1;
    }
    int processIndexed(LumoPluginParameter*, int) override { return -1; }

   private:
    CommandQueue* queue;
    Plugin* plugin;
  } callback(this, plugin);
  lumo->paramList->enumParams(callback);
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

namespace LmUtils {

namespace {

uint8_t kindOf(const uint8_t* record) {
  // The kind byte follows two 4-byte and two 8-byte fields, hence offset 24. The mask removes the
  // flag bits: 0xC1 becomes 1.
  return record[24] & kKindMask;
}

uint64_t pluginIdOfRecord(const uint8_t* record) {
  return recordHeader(record).pluginId;
}

uint64_t oldIdOf(const uint8_t* record) {
  uint64_t id;
  memcpy(&id, recordPayload(record), 8);
  return id;
}

// This record keeps the mark bit only if the older one had it too.
void inheritMark(uint8_t* record, const uint8_t* older) {
  record[24] &= static_cast<uint8_t>(older[24] | 0x7F);
}

}  // namespace

int CommandQueue::commitChanges(PluginManager* manager, int flush) {
  return commit(manager, flush, false);
}

// Starts the history anew with a description of the scene: a ClearScene, then NewPlugin records
// for the Lumo plug-ins that have a named description, provided logSceneChanges is on. The commit
// adds their parameters and a SceneLogged record, and its flush drops what came before the
// ClearScene.
void CommandQueue::logAndCommitScene(PluginManager* manager) {
  append(ClearScene, 0, 0, 0);
  if (manager != nullptr) {
    class LogAllNewPluginsCb : public EnumPluginCallback {
     public:
      explicit LogAllNewPluginsCb(CommandQueue* queue) : queue(queue) {}
      int process(Plugin* plugin) override {
        if (LumoPlugin::fromObject(plugin) != nullptr && plugin->getPluginDesc() != nullptr &&
            plugin->getPluginDesc()->getName() != nullptr)
          queue->logNewPlugin(plugin);
        return 1;
      }

     private:
      CommandQueue* queue;
    } callback(this);
    manager->enumPlugins(&callback);
  }
  commit(manager, 1, true);
}

// With nothing incoming, a flush request still publishes batches committed earlier. Otherwise the
// result tells whether a batch was committed, not whether it was flushed.
int CommandQueue::commit(PluginManager* manager, int flush, bool sceneLogging) {
  if (incoming.empty()) return flush != 0 ? flushCommit() : 0;
  enterWriter();
  int result = 0;
  try {
    result = commitLocked(manager, sceneLogging);
  } catch (...) {
    leaveWriter();
    throw;
  }
  leaveWriter();
  if (result != 0 && flush != 0) flushCommit();
  return result;
}

int CommandQueue::commitLocked(PluginManager* manager, bool sceneLogging) {
  for (uint8_t* record = incoming.take(); record != nullptr; record = incoming.take())
    committed.append(record);
  if (committed.nextIndex == numChanges) return 0;
  {
    // The index of the first record of the batch that removed each plug-in.
    HashMap<uint64_t, uint64_t> removed(10, 0.8f, 0.25f);
    const Cursor from = pendingCursor.block != nullptr ? pendingCursor : Cursor{committed.first, 0};
    if (!sceneLogging) {
      committed.walk(from, [&](const Item& item) {
        const uint8_t kind = kindOf(item.record);
        if (kind == DeletePlugin) removed.insert(pluginIdOfRecord(item.record), item.index);
        if (kind == ReplacePlugin) removed.insert(oldIdOf(item.record), item.index);
        return true;
      });
    }
    committed.walk(from, [&](const Item& item) {
      const uint8_t kind = kindOf(item.record);
      if (kind != NewPlugin && kind != ReplacePlugin) return true;
      const uint64_t id = pluginIdOfRecord(item.record);
      const uint32_t slot = removed.find(id);
      // Parameters are logged unless the plug-in is removed later in the batch: created at 12 and
      // removed at 15 it is skipped, removed at 10 and created again at 12 it is logged. The
      // records go to incoming, so the walk over committed is not disturbed.
      if (slot == removed.getBucketCount() || removed.getValue(slot) < item.index)
        logPluginParams(manager != nullptr ? manager->getPlugin(id) : nullptr);
      return true;
    });
  }
  // Brings the parameter records just logged into the same batch, ahead of its marker.
  for (uint8_t* record = incoming.take(); record != nullptr; record = incoming.take())
    committed.append(record);
  if (sceneLogging) {
    if (uint8_t* r = newChangeRecord(SceneLogged, 0, 0, 0)) committed.append(r);
  }
  if (uint8_t* r = newChangeRecord(CommitMarker, 0, 0, 0)) committed.append(r);
  storePendingChangeIndex(committed.nextIndex);
  // Stands behind the marker, where the next batch will begin.
  pendingCursor = {committed.current, committed.current->used};
  return 1;
}

// Frees the record but leaves its item in place, so that a walk in progress stays valid; compact
// closes the gaps later, starting from the lowest index noted in minDropped.
void CommandQueue::drop(Item& item, uint64_t& minDropped) {
  freeChangeRecord(item.record);
  item.record = nullptr;
  if (item.index < minDropped) minDropped = item.index;
}

Item* CommandQueue::storedItem(uint64_t index, int kind) const {
  Item* item = committed.find(index);
  if (item == nullptr || item->record == nullptr) return nullptr;
  if (kind >= 0 && kindOf(item->record) != kind) return nullptr;
  return item;
}

namespace {

// The entry's slot, made with index when absent; an existing entry keeps its name list and takes index.
void setEntry(CommandQueue::ChangeMap& map, uint64_t id, int32_t kind, uint64_t index) {
  const CommandQueue::ChangeKey key{id, kind};
  const uint32_t slot = map.insert(key, {nullptr, index}).slot;
  if (slot == map.getBucketCount()) return;
  CommandQueue::ChangeEntry entry = map.getValue(slot);
  entry.index = index;
  map.setValue(slot, entry);
}

// The entry's slot or the bucket count.
uint32_t findEntry(const CommandQueue::ChangeMap& map, uint64_t id, int32_t kind) {
  return map.find(CommandQueue::ChangeKey{id, kind});
}

}  // namespace

// The nodes go together with the records, since their names point into the record payloads.
void CommandQueue::dropParamRecords(uint64_t pluginId, uint64_t& minDropped) {
  const uint32_t slot = findEntry(*changeMap, pluginId, ParamValueChange);
  if (slot == changeMap->getBucketCount()) return;
  NameNode* node = changeMap->getValue(slot).names;
  while (node != nullptr) {
    if (Item* item = storedItem(node->index, ParamValueChange)) drop(*item, minDropped);
    NameNode* next = node->next;
    delete node;
    node = next;
  }
  changeMap->eraseSlot(slot);
}

// Reduces the records from numChanges up to pendingChangeIndex to those still needed, then makes
// them visible by moving numChanges. Returns 1 if there was something to flush and 0 otherwise.
int CommandQueue::flushCommit() {
  enterWriter();
  const uint64_t window = pendingChangeIndex - numChanges;
  if (window != 0) {
    uint64_t minDropped = ~uint64_t(0);
    const uint32_t none = ~uint32_t(0);
    auto slotOf = [&](uint64_t id, int32_t kind) {
      const uint32_t s = findEntry(*changeMap, id, kind);
      return s == changeMap->getBucketCount() ? none : s;
    };
    Cursor at = committed.lowerBound(numChanges);
    committed.walk(at, [&](Item& self) {
      if (self.index >= pendingChangeIndex) return false;
      uint8_t* record = self.record;
      if (record == nullptr) return true;
      const uint64_t id = pluginIdOfRecord(record);
      switch (kindOf(record)) {
        case DeletePlugin: {
          // A removal makes the plug-in's earlier records pointless: with NewPlugin at 3, a
          // parameter at 4 and DeletePlugin at 6, the first two are dropped and 6 remains.
          dropParamRecords(id, minDropped);
          uint32_t s = slotOf(id, NewPlugin);
          if (s != none) {
            if (Item* older = storedItem(changeMap->getValue(s).index, NewPlugin)) {
              drop(*older, minDropped);
              changeMap->eraseSlot(s);
            }
          }
          s = slotOf(id, DeletePlugin);
          if (s != none) {
            if (Item* older = storedItem(changeMap->getValue(s).index, DeletePlugin)) {
              inheritMark(record, older->record);
              drop(*older, minDropped);
            }
          }
          setEntry(*changeMap, id, DeletePlugin, self.index);
          break;
        }
        case NewPlugin:
          // A second NewPlugin for an id still listed adds nothing, so the new record goes and the
          // first stays.
          if (slotOf(id, NewPlugin) != none)
            drop(self, minDropped);
          else
            setEntry(*changeMap, id, NewPlugin, self.index);
          break;
        case ParamValueChange: {
          const char* name = reinterpret_cast<const char*>(recordPayload(record));
          const uint32_t s = slotOf(id, ParamValueChange);
          NameNode* last = nullptr;
          for (NameNode* node = s != none ? changeMap->getValue(s).names : nullptr; node != nullptr;
               node = node->next) {
            last = node;
            // The newest value of a name replaces the older one: changes at 7 and 9 leave 9 alone,
            // and the node moves on to it.
            if (strcmp(node->name, name) != 0) continue;
            if (Item* older = storedItem(node->index, -1)) {
              inheritMark(record, older->record);
              drop(*older, minDropped);
              // The old name text was freed with its record, so the node must take the text of the
              // new one.
              node->name = name;
              node->index = self.index;
            }
            return true;
          }
          auto* node = new NameNode{nullptr, name, self.index};
          if (last != nullptr) {
            last->next = node;
          } else {
            const uint32_t slot = changeMap->insert(ChangeKey{id, ParamValueChange}, {node, self.index}).slot;
            if (slot == changeMap->getBucketCount()) delete node;
          }
          break;
        }
        case ClearScene:
          // Goes back to the very first record, flushed ones included, so minDropped can lie below
          // numChanges.
          committed.walk({committed.first, 0}, [&](Item& older) {
            if (older.index >= self.index) return false;
            if (older.record != nullptr) drop(older, minDropped);
            return true;
          });
          // The nodes' names lay in the records just freed, and nothing of the old scene may be
          // looked up again.
          resetChangeMap();
          break;
        case SceneLogged:
        case CommitMarker: {
          const uint32_t s = slotOf(0, kindOf(record));
          if (s != none) {
            if (Item* older = storedItem(changeMap->getValue(s).index, kindOf(record)))
              drop(*older, minDropped);
          }
          setEntry(*changeMap, 0, kindOf(record), self.index);
          break;
        }
        case ReplacePlugin: {
          uint64_t oldId = oldIdOf(record);
          dropParamRecords(oldId, minDropped);
          const uint32_t s = slotOf(oldId, NewPlugin);
          if (s != none) {
            const uint64_t olderIndex = changeMap->getValue(s).index;
            // Chained replacements are merged while both are unflushed: A to B at 5 and B to C at
            // 8 become A to C at 8. One flushed earlier is kept, since a reader may have copied
            // it.
            Item* older = olderIndex >= numChanges && olderIndex < pendingChangeIndex
                              ? storedItem(olderIndex, ReplacePlugin)
                              : nullptr;
            if (older != nullptr) {
              changeMap->eraseSlot(s);
              inheritMark(record, older->record);
              oldId = oldIdOf(older->record);
              memcpy(recordPayload(record), &oldId, 8);
              drop(*older, minDropped);
            }
          }
          // One record stands for both the arrival of the new plug-in and the removal of the old
          // one, so two entries share its index.
          setEntry(*changeMap, id, NewPlugin, self.index);
          setEntry(*changeMap, oldId, DeletePlugin, self.index);
          break;
        }
        default:
          break;
      }
      return true;
    });
    // compact moves pendingCursor, so it has to run before flushedCursor copies it.
    if (minDropped != ~uint64_t(0)) committed.compact(minDropped, pendingCursor);
  }
  storeNumChanges(pendingChangeIndex);
  flushedCursor = pendingCursor;
  leaveWriter();
  return window != 0 ? 1 : 0;
}

// Frees the records before the blocks, since freeBlocks leaves records alone, and then forgets the
// cursors and names that pointed into them.
void CommandQueue::clearBuffer() {
  enterWriter();
  for (uint8_t* record = incoming.take(); record != nullptr; record = incoming.take())
    freeChangeRecord(record);
  committed.walk({committed.first, 0}, [](Item& item) {
    freeChangeRecord(item.record);
    item.record = nullptr;
    return true;
  });
  committed.freeBlocks();
  incoming.freeBlocks();
  // The history starts again at the next index, so an empty queue has no changes and no flushed records.
  storeNumChanges(committed.nextIndex);
  storePendingChangeIndex(committed.nextIndex);
  flushedCursor = {nullptr, 0};
  pendingCursor = {nullptr, 0};
  resetChangeMap();
  leaveWriter();
}

// Works in two calls. A null buffer measures: it returns the size and, unless an UpToIndex range
// stops it, sets endIndex to one past the last record counted. The second call, with a buffer of
// that size and the same indices, copies the records and writes the count at offset 4 and endIndex
// at offset 8.
int CommandQueue::copySceneChangesToBuffer(void* buffer, uint64_t startIndex, uint64_t& endIndex,
                                           ChangeRange range) const {
  enterReader();
  const Cursor from = committed.lowerBound(startIndex);
  const bool any = from.block != nullptr && from.block->items[from.position].index < numChanges;
  uint64_t total = kBufferHeaderSize;
  if (buffer == nullptr) {
    uint64_t next = startIndex;
    bool stopped = false;
    if (any) {
      committed.walk(from, [&](const Item& item) {
        if (item.index >= numChanges) return false;
        // endIndex keeps the caller's value when the range ends before the flushed records do.
        if (range == UpToIndex && item.index >= endIndex) {
          stopped = true;
          return false;
        }
        total += sizeof(ChangeRecordHeader) + static_cast<uint64_t>(recordHeader(item.record).payloadSize);
        next = item.index + 1;
        // The record that reaches kLimitedSize is still counted, so the total can exceed the limit
        // and a record larger than the limit still gets through.
        return !(range == LimitedSize && total >= kLimitedSize);
      });
    }
    if (!stopped) endIndex = next;
  } else {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t count = 0;
    if (any) {
      committed.walk(from, [&](const Item& item) {
        if (item.index >= numChanges || item.index >= endIndex) return false;
        const size_t bytes =
            sizeof(ChangeRecordHeader) + static_cast<size_t>(recordHeader(item.record).payloadSize);
        memcpy(out + total, item.record, bytes);
        total += bytes;
        ++count;
        return true;
      });
    }
    memcpy(out, kBufferMagic, 4);
    memcpy(out + 4, &count, 4);
    memcpy(out + 8, &endIndex, 8);
  }
  leaveReader();
  return static_cast<int>(total);
}

uint64_t CommandQueue::getMemUsage() const {
  enterReader();
  uint64_t total = 0;
  for (const ChangeSequence* sequence : {&committed, &incoming}) {
    // 40 is the size of a Block with 8-byte pointers and 16 that of an Item: one block of 10000
    // items counts 160040 bytes.
    total += static_cast<uint64_t>(sequence->numBlocks()) *
             (40 + 16 * static_cast<uint64_t>(sequence->blockCapacity));
  }
  auto addRecord = [&](const Item& item) {
    if (item.record != nullptr)
      total += sizeof(ChangeRecordHeader) + static_cast<uint64_t>(recordHeader(item.record).payloadSize);
    return true;
  };
  committed.walk({committed.first, 0}, addRecord);
  incoming.walk({incoming.first, incoming.readPosition}, addRecord);
  total += 32 + 29 * static_cast<uint64_t>(changeMap->getBucketCount());
  for (uint32_t slot : changeMap->slots())
    for (NameNode* node = changeMap->getValue(slot).names; node != nullptr; node = node->next) total += 24;
  leaveReader();
  return total;
}

uint64_t CommandQueue::getRealNumChanges() const {
  enterReader();
  // Stored records less those not yet flushed: 40 stored, the next index 100 and numChanges 90
  // leave 30.
  const uint64_t n = committed.size + numChanges - committed.nextIndex;
  leaveReader();
  return n;
}

bool CommandQueue::hasChanges() const {
  enterReader();
  const bool changes = incoming.size + committed.nextIndex != numChanges;
  leaveReader();
  return changes;
}

bool CommandQueue::hasPendingChanges() const {
  enterReader();
  const bool pending = pendingChangeIndex != numChanges;
  leaveReader();
  return pending;
}

}  // namespace LmUtils
