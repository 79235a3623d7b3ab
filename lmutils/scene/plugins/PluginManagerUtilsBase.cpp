/*
 * Keeps a record for each registered plug-in: the identifiers of the plug-ins that refer to it, a
 * keep flag and the commit batch it was made in. Creation looks plug-ins up by name and may queue
 * an old and new pair, which replacePlugin later works off by redirecting the referrers and moving
 * the reference list. Deleting a parameter takes its owner out of the records of the plug-ins it
 * names, and one left without referrers may be deleted in turn. configure supplies the manager,
 * factory and command queue first; without a manager, creation and scanning do nothing.
 */
#include "lmutils/scene/plugins/PluginManagerUtilsBase.h"

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "lmutils/base/HashMultiMap.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scene/plugins/ImplicitReferenceInterface.h"
#include "lmutils/scene/plugins/PluginManager.h"
#include "lmutils/scene/plugins/PluginManagerUtilsState.h"

using namespace LmUtils;

// Identifiers of the plug-ins on the current recursion path, not of those visited so far:
// traversePluginParams inserts on entry and erases on exit. Reference cycles are cut by asking it.
class PluginSet {
 public:
  bool contains(uint64_t id) const { return ids.count(id) != 0; }
  void insert(uint64_t id) { ids.insert(id); }
  void erase(uint64_t id) { ids.erase(id); }

 private:
  std::set<uint64_t> ids;
};

namespace {

constexpr uint32_t kExpectedPlugins = 10;
constexpr float kPluginGrowLoad = 0.8f;
constexpr float kPluginShrinkLoad = 0.25f;

// Null gives 0, so log lines and list operations need no separate test.
uint64_t idOf(Plugin* plugin) {
  return plugin != nullptr ? plugin->pluginID : 0;
}

const char* typeNameOf(Plugin* plugin) {
  PluginDesc* desc = plugin != nullptr ? plugin->getPluginDesc() : nullptr;
  return desc != nullptr ? desc->getName() : nullptr;
}

bool answersKeepInterface(Plugin* plugin) {
  return plugin != nullptr && plugin->getInterface(kHostKeepInterfaceID) != nullptr;
}

// Null also for a plug-in that is no renderer plug-in, which lets callers test the list alone.
LumoParameterList* pluginParamListOf(Plugin* plugin) {
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  return lumo != nullptr ? lumo->paramList : nullptr;
}

// A single object may present itself with a negative count; -1 gives one element to visit.
int absCount(LumoPluginParameter* param, double time) {
  const int n = param->getCount(time);
  return n < 0 ? -n : n;
}

// The renderer plug-ins the parameter refers to, nested lists included.
void nestedPlugins(LumoPluginParameter* param, Table<LumoPlugin*, -1>& out) {
  LumoPlugin::getNestedLumoPlugins(out, param);
}

// The sorted reference list: insertion keeps order and has no duplicates.
void insertReference(PluginInfo& info, uint64_t id) {
  Table<uint64_t, -1>& r = info.references;
  int at = 0;
  while (at < r.count && r[at] < id) ++at;
  if (at < r.count && r[at] == id) return;
  // If the table cannot grow, the list stays as it was and the reference is not recorded.
  if (!r.setCount(r.count + 1, false)) return;
  // Shifting starts at the back so that nothing is overwritten. Inserting 5 into {3,7,9} stops at
  // position 1, moves 9 and then 7 up by one, and stores 5 to give {3,5,7,9}.
  for (int i = r.count - 1; i > at; --i) r[i] = r[i - 1];
  r[at] = id;
}

// Closes the gap in order, so the list stays sorted for insertReference: {3,5,7} without 5 is
// {3,7}. An identifier that is not in the list changes nothing.
void removeReference(PluginInfo& info, uint64_t id) {
  Table<uint64_t, -1>& r = info.references;
  for (int i = 0; i < r.count; ++i) {
    if (r[i] != id) continue;
    for (int j = i + 1; j < r.count; ++j) r[j - 1] = r[j];
    r.setCount(r.count - 1, false);
    return;
  }
}

}  // namespace

PluginManagerUtilsBase::PluginManagerUtilsBase() : state(new State) {}

// Frees the records only. The plug-ins themselves are left to the manager; freeMem is the call
// that deletes them too.
PluginManagerUtilsBase::~PluginManagerUtilsBase() {
  for (auto& entry : state->pluginInfos) delete entry.second;
  delete state;
}

void PluginManagerUtilsBase::report(const char* format, ...) {
  if (state->progress == nullptr) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to fit the buffer, terminator included.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in a plug-in name is not read as a
  // format.
  state->progress->debug("%s", text);
}

// The pointers are stored and not owned: freeMem just sets them back to null.
void PluginManagerUtilsBase::configure(PluginManager* manager, Factory* theFactory, CommandQueue* queue) {
  pluginManager = manager;
  factory = theFactory;
  commandQueue = queue;
}

void PluginManagerUtilsBase::setProgressCallback(ProgressCallback* callback) {
  state->progress = callback;
}

// When off, deleteParam and deletePlugin still update the records, maps and log, but free neither
// the parameter nor the plug-in.
void PluginManagerUtilsBase::setDeleteFromPluginManagerAndFactory(bool on) {
  state->deleteFromPluginManagerAndFactory = on ? 1 : 0;
}

// Suspensions nest: after two calls, two resumes are needed before deleteParam deletes
// unreferenced plug-ins again. Plug-ins that lose their last referrer meanwhile are not caught up
// on by resuming; deleteUnreferencedPlugins collects them.
void PluginManagerUtilsBase::suspendAutoDelete() {
  ++state->autoDeleteSuspensions;
}

void PluginManagerUtilsBase::resumeAutoDelete() {
  // A resume without a matching suspend is ignored, so the counter does not go below zero.
  if (state->autoDeleteSuspensions > 0) --state->autoDeleteSuspensions;
}

bool PluginManagerUtilsBase::isAutoDeleteSuspensionsZero() const {
  return state->autoDeleteSuspensions == 0;
}

Factory* PluginManagerUtilsBase::getFactory(Plugin*) {
  return factory;
}

void PluginManagerUtilsBase::setReferenceCount(Plugin*, int) {}

int PluginManagerUtilsBase::commitChanges() {
  // A new batch begins even without a queue. Plug-ins made before this point then count as older,
  // which lets newPlugin recreate them.
  ++state->commitBatch;
  return commandQueue != nullptr ? commandQueue->commitChanges(pluginManager, 0) : 0;
}

void PluginManagerUtilsBase::logScene() {
  ++state->commitBatch;
  if (commandQueue == nullptr) return;
  commandQueue->clearBuffer();
  commandQueue->logAndCommitScene(pluginManager);
}

// Takes the first entry of that name and does not compare batches as newPlugin does. Null also
// when the entry found is no renderer plug-in.
LumoPlugin* PluginManagerUtilsBase::getPlugin(const char* name) {
  const auto p = state->nameMap.find(name);
  if (state->nameMap.isEnd(p)) return nullptr;
  return LumoPlugin::fromObject(state->nameMap.getValue(p));
}

PluginInfo* PluginManagerUtilsBase::getPluginInfo(Plugin* plugin) {
  if (plugin == nullptr) return nullptr;
  const auto it = state->pluginInfos.find(plugin);
  return it != state->pluginInfos.end() ? it->second : nullptr;
}

void PluginManagerUtilsBase::addPluginInfo(Plugin* plugin, int keep) {
  auto* info = new PluginInfo;
  info->batch = state->commitBatch;
  // A keep value of -1 lets the plug-in decide through its keep interface; otherwise bit 0
  // decides, so 1 keeps and 0 does not.
  const bool kept = keep == -1 ? answersKeepInterface(plugin) : (keep & 1) != 0;
  if (kept) info->flags |= PluginInfo::kKeep;
  auto [it, added] = state->pluginInfos.emplace(plugin, info);
  // emplace leaves an existing entry alone, so the old record is freed and the new one put in its
  // place. The old reference list is lost, and pointers to the old record become invalid.
  if (!added) {
    delete it->second;
    it->second = info;
  }
}

// Forgets the referrers but leaves the flags, so a kept plug-in stays kept. Batch -1 is older than
// any counted batch: among plug-ins of one name, one created later wins over it.
void PluginManagerUtilsBase::pluginInfoClear(Plugin* plugin) {
  if (PluginInfo* info = getPluginInfo(plugin)) {
    info->references.freeMem();
    info->batch = -1;
  }
}

// Must run while the plug-in is still alive, because its name is read to find the map entry.
void PluginManagerUtilsBase::fixPluginMaps(Plugin* plugin) {
  removeFromPluginsToReplace(plugin);
  removeFromNameMap(plugin);
}

void PluginManagerUtilsBase::removeFromNameMap(Plugin* plugin) {
  if (plugin == nullptr) return;
  auto& map = state->nameMap;
  // Several plug-ins may share a name, so the entries of that name are walked until the one
  // holding this very plug-in; its namesakes stay. The lookup uses the present name, which must be
  // the one it was entered under.
  for (auto p = map.find(plugin->getPluginName()); !map.isEnd(p); p = map.next(p)) {
    if (map.getValue(p) == plugin) {
      map.erase(p);
      return;
    }
  }
}

void PluginManagerUtilsBase::removeFromPluginsToReplace(Plugin* plugin) {
  auto& pending = state->pluginsToReplace;
  for (int i = 0; i < pending.count;) {
    if (pending[i].oldPlugin == plugin || pending[i].newPlugin == plugin) {
      // The last pair fills the gap and the index stays put, so that the moved pair is tested as
      // well. With three pairs and a match at 0, pair 2 moves to 0 and is looked at next. The
      // order of the pairs is not kept.
      pending[i] = pending[pending.count - 1];
      pending.setCount(pending.count - 1, false);
    } else {
      ++i;
    }
  }
}

Plugin* PluginManagerUtilsBase::newPlugin(const char* name, const char* typeName, bool& existed,
                                          bool recreate, bool logAsReplace, bool keep) {
  // Packs the switches into bits: recreate with keep gives 1 | 4 = 5. Bit 8, which permits
  // recreating within the same batch, can be set only through the other overload.
  return newPlugin(name, typeName, existed, (recreate ? 1 : 0) | (logAsReplace ? 2 : 0) | (keep ? 4 : 0));
}

// Returns the plug-in of that name or makes one, and tells through existed which it was. When
// recreating, the old plug-in stays alive and registered; the pair waits in pluginsToReplace until
// replacePlugin works it off.
Plugin* PluginManagerUtilsBase::newPlugin(const char* name, const char* typeName, bool& existed, int flags) {
  if (pluginManager == nullptr) return nullptr;
  auto& map = state->nameMap;
  Plugin* chosen = nullptr;
  PluginInfo* chosenInfo = nullptr;
  // Of several plug-ins with the name, the one from the latest batch is chosen, and the first met
  // wins a tie: batches 2, 5, 5 choose the second. If the first has no record, it stays chosen.
  for (auto p = map.find(name); !map.isEnd(p); p = map.next(p)) {
    Plugin* candidate = map.getValue(p);
    PluginInfo* info = getPluginInfo(candidate);
    if (chosen == nullptr) {
      chosen = candidate;
      chosenInfo = info;
    } else if (info != nullptr && chosenInfo != nullptr && info->batch > chosenInfo->batch) {
      chosen = candidate;
      chosenInfo = info;
    }
  }
  bool recreate = (flags & 1) != 0;
  if (chosen != nullptr && recreate) {
    // Batch 0 lasts until the first commit, log or replacement. Until then a recreate request
    // falls back to the existing plug-in.
    if (state->commitBatch == 0) {
      report("[PluginManagerUtilsBase::newPlugin] error: recreate flag is set during initial scene export;");
      // The plug-in was already made in this batch, so a second request gets the same one instead
      // of another replacement. Bit 8 overrides this.
      recreate = false;
    } else if (chosenInfo != nullptr && chosenInfo->batch == state->commitBatch && (flags & 8) == 0) {
      report("[PluginManagerUtilsBase::newPlugin] already exported for this commit batch - won't recreate");
      recreate = false;
    }
  }
  if (chosen != nullptr && !recreate) {
    existed = true;
    report(
        "[PluginManagerUtilsBase::newPlugin] existing - instance ID=%u; plugin type is \"%s\", plugin name "
        "is "
        "\"%s\" %p",
        static_cast<unsigned>(chosen->pluginID), typeName != nullptr ? typeName : "",
        name != nullptr ? name : "", static_cast<void*>(chosen));
    // A request can add the keep flag to an existing plug-in; leaving bit 4 out does not take it
    // away.
    if ((flags & 4) != 0 && chosenInfo != nullptr) chosenInfo->flags |= PluginInfo::kKeep;
    return chosen;
  }
  existed = false;
  Plugin* created = pluginManager->newPlugin(typeName, nullptr, 0);
  // Nothing has been registered or logged yet, so a failed creation leaves maps, records and queue
  // as they were.
  if (created == nullptr) return nullptr;
  // The name must be set before the map entry is made, since the key is read back from the
  // plug-in.
  created->setPluginName(name);
  report(
      "[PluginManagerUtilsBase::newPlugin] non-existing - instance ID=%u, plugin type is \"%s\", plugin name "
      "is "
      "\"%s\" %p",
      static_cast<unsigned>(created->pluginID), typeName != nullptr ? typeName : "",
      name != nullptr ? name : "", static_cast<void*>(created));
  map.insert(created->getPluginName(), created);
  // Passes 1 or 0 and not -1, so the flag follows the request alone. deleteParam asks for the keep
  // interface separately.
  addPluginInfo(created, (flags & 4) != 0 ? 1 : 0);
  int loggedAsReplace = 0;
  if (commandQueue != nullptr) {
    if ((flags & 2) != 0 && recreate && chosen != nullptr) {
      commandQueue->logReplacePlugin(chosen, created);
      // Remembered with the pair, so that replacePlugin does not also log the old plug-in's
      // deletion.
      loggedAsReplace = 1;
    } else {
      commandQueue->logNewPlugin(created);
    }
  }
  if (chosen != nullptr && recreate) {
    auto& pending = state->pluginsToReplace;
    if (pending.setCount(pending.count + 1, false))
      pending[pending.count - 1] = {chosen, created, loggedAsReplace};
  }
  return created;
}

void PluginManagerUtilsBase::traversePluginParams(Plugin* plugin, int mode, PluginSet& set) {
  LumoParameterList* list = pluginParamListOf(plugin);
  // The list is tested first: a null plug-in has no list, so its identifier is not read. A plug-in
  // already on the path ends the descent here, which keeps a reference cycle from recursing
  // forever.
  if (list == nullptr || set.contains(plugin->pluginID)) return;
  set.insert(plugin->pluginID);
  class TraversePluginParamsCb : public EnumParamsCallback {
   public:
    TraversePluginParamsCb(PluginManagerUtilsBase* self, Plugin* plugin, LumoParameterList* list, int mode,
                           PluginSet& set)
        : self(self), plugin(plugin), list(list), mode(mode), set(set) {}
    int process(LumoPluginParameter*) override { return 1; }
    int processIndexed(LumoPluginParameter* param, int index) override {
      // Mode 1 deletes the parameters and may delete what they refer to, modes 2 and 3 record
      // references, and mode 4 frees parameters without following them.
      switch (mode) {
        case 1:
          // The slot is emptied before deleteParam frees the parameter, so the list does not keep
          // a pointer to freed memory. When nothing is to be freed, the parameter stays in its
          // slot.
          if (self->state->deleteFromPluginManagerAndFactory != 0) list->setParam(index, nullptr);
          self->deleteParam(plugin, param, set);
          break;
        case 2:
        case 3:
          self->appendInPluginInfo(plugin, param, set);
          break;
        case 4:
          self->deleteParamNonRecursive(plugin, param);
          break;
        default:
          break;
      }
      return 1;
    }

   private:
    PluginManagerUtilsBase* self;
    Plugin* plugin;
    LumoParameterList* list;
    int mode;
    PluginSet& set;
  } callback(this, plugin, list, mode, set);
  list->enumParams(callback);
  // Taken off again on the way out, so the plug-in can be reached once more along another path.
  set.erase(plugin->pluginID);
}

void PluginManagerUtilsBase::traversePlugins(int mode) {
  if (pluginManager == nullptr) return;
  class TraversePluginsCb : public EnumPluginCallback {
   public:
    TraversePluginsCb(PluginManagerUtilsBase* self, int mode) : self(self), mode(mode) {}
    int process(Plugin* plugin) override {
      // Mode 0 clears the records, mode 1 records the references the parameters make, and mode 2
      // adds records for plug-ins that have none.
      switch (mode) {
        case 0:
          self->pluginInfoClear(plugin);
          break;
        case 1:
          self->traversePluginParams(plugin, 2, set);
          break;
        case 2:
          if (self->getPluginInfo(plugin) == nullptr) self->addPluginInfo(plugin, -1);
          break;
        default:
          break;
      }
      return 1;
    }

   private:
    PluginManagerUtilsBase* self;
    int mode;
    // One set serves the whole enumeration, since each traversal leaves it as it found it.
    PluginSet set;
  } callback(this, mode);
  pluginManager->enumPlugins(&callback);
}

// The order matters. Old references go first, then each plug-in gets a record, and only then are
// references entered, because appendInPluginInfo skips a referenced plug-in that has no record
// yet.
void PluginManagerUtilsBase::scanScene() {
  traversePlugins(0);
  traversePlugins(2);
  traversePlugins(1);
}

// Enters the owner in the record of each plug-in the parameter refers to, after scanning that
// plug-in's own parameters. If plug-in 4 has a parameter naming plug-in 9, the record of 9 gains
// 4.
void PluginManagerUtilsBase::appendInPluginInfo(Plugin* owner, LumoPluginParameter* param, PluginSet& set) {
  Table<LumoPlugin*, -1> found;
  nestedPlugins(param, found);
  if (found.count > 0) {
    const char* name = param != nullptr ? param->getName() : nullptr;
    report("[PluginManagerUtilsBase::appendInPluginInfo] plugin ID=%u(%p), param(%s), nested plugins %d",
           static_cast<unsigned>(idOf(owner)), static_cast<void*>(owner), name != nullptr ? name : "",
           found.count);
  }
  if (state->progress != nullptr) state->progress->beginProgress();
  for (int i = 0; i < found.count; ++i) {
    Plugin* referenced = found[i];
    PluginInfo* info = getPluginInfo(referenced);
    if (info == nullptr) continue;
    rescanPlugin1(referenced, false, set);
    report("[PluginManagerUtilsBase::appendInPluginInfo] appending instance ID=%u to plugin ID=%u(%p)",
           static_cast<unsigned>(idOf(owner)), static_cast<unsigned>(referenced->pluginID),
           static_cast<void*>(referenced));
    // The rescan may have replaced the record.
    if (PluginInfo* current = getPluginInfo(referenced)) insertReference(*current, idOf(owner));
  }
  if (state->progress != nullptr) state->progress->endProgress();
}

void PluginManagerUtilsBase::rescanParam(Plugin* owner, LumoPluginParameter* param, PluginSet& set) {
  appendInPluginInfo(owner, param, set);
}

void PluginManagerUtilsBase::rescanPlugin1(Plugin* plugin, bool, PluginSet& set) {
  if (plugin == nullptr) return;
  PluginInfo* info = getPluginInfo(plugin);
  // The logged value is 255 without a record, otherwise 1 or 0 for already scanned or not.
  report("[PluginManagerUtilsBase::rescanPlugin1] Rescanning plugin %u(%p), rescanned=%d ",
         static_cast<unsigned>(plugin->pluginID), static_cast<void*>(plugin),
         info == nullptr ? 255 : ((info->flags & PluginInfo::kRescanned) != 0 ? 1 : 0));
  if (state->progress != nullptr) state->progress->beginProgress();
  if (info == nullptr) {
    traversePluginParams(plugin, 3, set);
  } else if ((info->flags & PluginInfo::kRescanned) == 0) {
    // Set before descending, so a plug-in shared by many parameters, or reached again through a
    // cycle, is descended into just once.
    info->flags |= PluginInfo::kRescanned;
    traversePluginParams(plugin, 3, set);
  }
  if (state->progress != nullptr) state->progress->endProgress();
}

void PluginManagerUtilsBase::rescanPlugin(Plugin* plugin, bool unused) {
  PluginSet set;
  rescanPlugin1(plugin, unused, set);
}

void PluginManagerUtilsBase::disposeParam(LumoPluginParameter* param) {
  if (param == nullptr) return;
  // The factory's set gives the parameter up before it is freed, so it does not go on listing a
  // dangling pointer.
  if (factory != nullptr) factory->params.erase(param);
  delete param;
}

// Takes the owner out of the records of the plug-ins the parameter names, and deletes those left
// without referrers. If 5 is referred to by 2 and 3, deleting the parameter of 2 leaves {3} and 5
// stays; deleting that of 3 empties the list and 5 goes, along with whatever only 5 held.
void PluginManagerUtilsBase::deleteParam(Plugin* owner, LumoPluginParameter* param, PluginSet& set) {
  Table<LumoPlugin*, -1> found;
  nestedPlugins(param, found);
  for (int i = 0; i < found.count; ++i) {
    Plugin* referenced = found[i];
    PluginInfo* info = getPluginInfo(referenced);
    if (info == nullptr) continue;
    removeReference(*info, idOf(owner));
    // Deletion needs an empty list, no keep flag, no suspension in force and no keep interface.
    // The interface is asked as well because the flag may have been set without consulting it.
    if (info->references.count == 0 && (info->flags & PluginInfo::kKeep) == 0 &&
        state->autoDeleteSuspensions == 0 && !answersKeepInterface(referenced)) {
      // A plug-in on the current path is still being worked on (a reference cycle leads back to it): it
      // stays.
      if (set.contains(referenced->pluginID)) continue;
      report("[PluginManagerUtilsBase::deleteParam] Auto-deleting plugin %u(%p) (reference count is zero)",
             static_cast<unsigned>(referenced->pluginID), static_cast<void*>(referenced));
      deletePluginAndParams1(referenced, set);
      // Later entries may name the plug-in just deleted (a parameter may refer to it twice).
      for (int j = i + 1; j < found.count; ++j)
        if (found[j] == referenced) found[j] = nullptr;
    }
  }
  // Comes last, as the plug-ins to release are found through this parameter.
  if (state->deleteFromPluginManagerAndFactory != 0) disposeParam(param);
}

void PluginManagerUtilsBase::deleteParamNonRecursive(Plugin*, LumoPluginParameter* param) {
  disposeParam(param);
}

void PluginManagerUtilsBase::deleteAllParams1(Plugin* plugin, PluginSet& set) {
  traversePluginParams(plugin, 1, set);
}

void PluginManagerUtilsBase::deleteAllParams(Plugin* plugin) {
  PluginSet set;
  deleteAllParams1(plugin, set);
}

void PluginManagerUtilsBase::deletePlugin(Plugin* plugin) {
  if (plugin == nullptr || plugin->getPluginName() == nullptr) return;
  const char* typeName = typeNameOf(plugin);
  report(
      "[PluginManagerUtilsBase::deletePlugin] instanceID=%u, plugin type is \"%s\", plugin name is \"%s\" "
      "plugin=%p",
      static_cast<unsigned>(plugin->pluginID), typeName != nullptr ? typeName : "", plugin->getPluginName(),
      static_cast<void*>(plugin));
  // Done before anything is freed, so that neither a name lookup nor a waiting replacement can
  // still hand the plug-in out.
  fixPluginMaps(plugin);
  // The deletion is logged while the plug-in still exists. Suppressing it holds for one deletion
  // only: the switch is set back right after.
  if (commandQueue != nullptr && state->logDeletions != 0) commandQueue->logDeletePlugin(plugin);
  state->logDeletions = 1;
  const auto it = state->pluginInfos.find(plugin);
  if (it != state->pluginInfos.end()) {
    delete it->second;
    state->pluginInfos.erase(it);
  }
  if (state->deleteFromPluginManagerAndFactory != 0 && pluginManager != nullptr)
    pluginManager->deletePlugin(plugin);
}

void PluginManagerUtilsBase::deletePluginAndParams(Plugin* plugin, bool) {
  PluginSet set;
  deletePluginAndParams1(plugin, set);
}

void PluginManagerUtilsBase::deletePluginAndParams1(Plugin* plugin, PluginSet& set) {
  if (plugin == nullptr) return;
  report("[PluginManagerUtilsBase::deletePluginAndParams] instanceID=%u %p",
         static_cast<unsigned>(plugin->pluginID), static_cast<void*>(plugin));
  // Parameters that still refer to the plug-in are set to null first. This needs the record, which
  // deletePlugin removes at the end. A caller that has emptied the reference list, as
  // replacePlugin does, makes this step do nothing.
  setPluginParam(getPluginInfo(plugin), plugin, nullptr);
  clearBitmapPluginInfoCache(plugin);
  const int saved = state->logDeletions;
  // Logging is switched on for plug-ins deleted along the way, even when this plug-in's own
  // deletion is to be suppressed. The saved value is restored just before deletePlugin, which then
  // uses it up.
  state->logDeletions = 1;
  deleteAllParams1(plugin, set);
  state->logDeletions = saved;
  deletePlugin(plugin);
}

// Frees the parameters without following them: the plug-ins they refer to keep their records
// unchanged, none of them is deleted, and nothing is logged. The setting of
// setDeleteFromPluginManagerAndFactory is not consulted.
void PluginManagerUtilsBase::deletePluginAndParamsNonRecursive(Plugin* plugin) {
  if (plugin == nullptr) return;
  report("[PluginManagerUtilsBase::deletePluginAndParamsNonRecursive] instanceID=%u %p",
         static_cast<unsigned>(plugin->pluginID), static_cast<void*>(plugin));
  if (LumoParameterList* list = pluginParamListOf(plugin)) {
    PluginSet unused;
    class DisposeCb : public EnumParamsCallback {
     public:
      DisposeCb(PluginManagerUtilsBase* self, Plugin* plugin) : self(self), plugin(plugin) {}
      int process(LumoPluginParameter*) override { return 1; }
      int processIndexed(LumoPluginParameter* param, int) override {
        self->deleteParamNonRecursive(plugin, param);
        return 1;
      }

     private:
      PluginManagerUtilsBase* self;
      Plugin* plugin;
    } callback(this, plugin);
    list->enumParams(callback);
  }
  // The registry forgets the plug-in before it is freed, so that no name lookup, record or pending
  // replacement can hand it out again.
  fixPluginMaps(plugin);
  const auto it = state->pluginInfos.find(plugin);
  if (it != state->pluginInfos.end()) {
    delete it->second;
    state->pluginInfos.erase(it);
  }
  if (pluginManager != nullptr) pluginManager->deletePlugin(plugin);
}

void PluginManagerUtilsBase::deleteUnreferencedPlugins() {
  // Candidates are collected first, because deleting removes entries from the map and would
  // invalidate a running iteration over it.
  Table<Plugin*, -1> doomed;
  for (auto& [plugin, info] : state->pluginInfos) {
    // Apart from suspensions, which do not hold this call back, the conditions are those of the
    // automatic deletion in deleteParam.
    if (info->references.count != 0 || (info->flags & PluginInfo::kKeep) != 0) continue;
    if (plugin != nullptr && answersKeepInterface(plugin)) continue;
    if (doomed.setCount(doomed.count + 1, false)) doomed[doomed.count - 1] = plugin;
  }
  for (int i = 0; i < doomed.count; ++i) {
    // An earlier deletion may have taken this one with it.
    if (state->pluginInfos.count(doomed[i]) != 0) deletePluginAndParams(doomed[i], false);
  }
}

namespace {

// Sets every element equal to oldPlugin to newPlugin, nested lists included; whether any was set.
bool replaceObjects(LumoPluginParameter* param, LumoSettableParamInterface* settable, Plugin* owner,
                    Plugin* oldPlugin, Plugin* newPlugin, const std::function<void(Plugin*)>& reportOne) {
  bool replaced = false;
  const int n = absCount(param, 0.0);
  for (int i = 0; i < n; ++i) {
    const int type = param->getType(i, 0.0);
    if (type == paramtype_object) {
      PluginBase* object = param->getObject(i, 0.0, nullptr);
      if (object == nullptr || object != static_cast<PluginBase*>(oldPlugin)) continue;
      // The new plug-in's own reference to the old one is left alone, since replacing it would
      // make the plug-in refer to itself. A new plug-in that takes the old one as its input can
      // thus stand in for it elsewhere.
      if (owner == newPlugin) continue;
      settable->setObject(newPlugin, i, 0.0);
      reportOne(owner);
      replaced = true;
    } else if (type == paramtype_list) {
      void* token = param->enterListElement(i);
      if (token == nullptr) continue;
      if (replaceObjects(param, settable, owner, oldPlugin, newPlugin, reportOne)) replaced = true;
      // The list has to be left before the next round, because the index counts elements of the
      // outer level.
      param->leaveListElement(token);
    }
  }
  return replaced;
}

}  // namespace

// Answers 1 when at least one element was replaced. Replacements are reported one by one, but the
// parameter is logged to the queue once, after the last of them.
int PluginManagerUtilsBase::setParamObject(Plugin* owner, LumoPluginParameter* param, Plugin* oldPlugin,
                                           Plugin* newPlugin) {
  if (param == nullptr) return 0;
  auto* settable =
      static_cast<LumoSettableParamInterface*>(param->getInterface(LumoSettableParamInterface::kInterfaceID));
  // A parameter that cannot be set, or cannot hold objects, counts as unchanged.
  if (settable == nullptr || !LumoPluginParameter::canContainObjects(param)) return 0;
  const char* name = param->getName();
  const bool replaced = replaceObjects(param, settable, owner, oldPlugin, newPlugin, [&](Plugin*) {
    report("[PluginManagerUtilsBase::setParamObject] Replaced plugin %i(%p) with plugin %i(%p) in %i.%s",
           oldPlugin != nullptr ? static_cast<int>(oldPlugin->pluginID) : -1, static_cast<void*>(oldPlugin),
           newPlugin != nullptr ? static_cast<int>(newPlugin->pluginID) : -1, static_cast<void*>(newPlugin),
           static_cast<int>(idOf(owner)), name != nullptr ? name : "");
  });
  if (!replaced) return 0;
  if (commandQueue != nullptr) commandQueue->logParamChange(owner, param);
  return 1;
}

// Makes the plug-ins listed as referrers in the record point to newPlugin instead of oldPlugin; a
// null newPlugin clears the references. The record itself is not changed here, so callers update
// the reference lists.
void PluginManagerUtilsBase::setPluginParam(PluginInfo* info, Plugin* oldPlugin, Plugin* newPlugin) {
  if (info == nullptr || pluginManager == nullptr) return;
  // Replacing may change the list (a deletion on the way): walk a copy.
  Table<uint64_t, -1> ids;
  if (!ids.setCount(info->references.count, true)) return;
  for (int i = 0; i < ids.count; ++i) ids[i] = info->references[i];
  for (int i = 0; i < ids.count; ++i) {
    Plugin* instance = pluginManager->getPlugin(ids[i]);
    // An identifier the manager no longer knows is reported and passed over; the remaining
    // referrers are still handled.
    if (instance == nullptr) {
      report("[PluginManagerUtilsBase::setPluginParam] Could not find plugin with ID %u",
             static_cast<unsigned>(ids[i]));
      continue;
    }
    if (LumoParameterList* list = pluginParamListOf(instance)) {
      class SetPluginParamsCb : public EnumParamsCallback {
       public:
        SetPluginParamsCb(PluginManagerUtilsBase* self, Plugin* instance, Plugin* oldPlugin,
                          Plugin* newPlugin)
            : self(self), instance(instance), oldPlugin(oldPlugin), newPlugin(newPlugin) {}
        int process(LumoPluginParameter*) override { return 1; }
        int processIndexed(LumoPluginParameter* param, int) override {
          if (param != nullptr) self->setParamObject(instance, param, oldPlugin, newPlugin);
          return 1;
        }

       private:
        PluginManagerUtilsBase* self;
        Plugin* instance;
        Plugin* oldPlugin;
        Plugin* newPlugin;
      } callback(this, instance, oldPlugin, newPlugin);
      list->enumParams(callback);
    }
    auto* implicit =
        static_cast<ImplicitReferenceInterface*>(instance->getInterface(kImplicitReferenceInterfaceID));
    if (implicit == nullptr) continue;
    // References held outside the parameters: with a queue, a change of the parameter standing for
    // the reference is logged, and the holder is called directly only when there is no queue.
    if (commandQueue != nullptr) {
      LumoPlugin* lumo = LumoPlugin::fromObject(instance);
      const char* paramName = implicit->getImplicitReferenceParamName();
      if (lumo != nullptr && paramName != nullptr)
        commandQueue->logParamChange(instance, lumo->getParameter(paramName));
    } else {
      implicit->replaceImplicitReference(LumoPlugin::fromObject(oldPlugin),
                                         LumoPlugin::fromObject(newPlugin));
    }
  }
}

void PluginManagerUtilsBase::replacePlugin(Plugin* oldPlugin, Plugin* newPlugin, bool flag, bool deleteOld) {
  report(
      "[PluginManagerUtilsBase::replacePlugin] "
      "---------------------------------------------------------------");
  if (state->progress != nullptr) state->progress->beginProgress();
  report(
      "[PluginManagerUtilsBase::replacePlugin] start (params: old instanceID=%u, new instance ID=%u old "
      "plugin=%p new plugin=%p)",
      static_cast<unsigned>(idOf(oldPlugin)), static_cast<unsigned>(idOf(newPlugin)),
      static_cast<void*>(oldPlugin), static_cast<void*>(newPlugin));
  // Starts a new batch, so plug-ins created from here on count as later than those being replaced.
  ++state->commitBatch;
  auto& pending = state->pluginsToReplace;
  // A null old plug-in adds no pair and merely works off those waiting. A pair queued by newPlugin
  // is not added again, so its note about having been logged as a replacement survives.
  if (oldPlugin != nullptr) {
    bool present = false;
    for (int i = 0; i < pending.count; ++i)
      if (pending[i].oldPlugin == oldPlugin && pending[i].newPlugin == newPlugin) present = true;
    if (!present && pending.setCount(pending.count + 1, false))
      pending[pending.count - 1] = {oldPlugin, newPlugin, 0};
  }
  while (pending.count > 0) {
    // The pair is copied and removed before the work starts, because deleting a plug-in edits this
    // same table through removeFromPluginsToReplace.
    const State::Replacement pair = pending[pending.count - 1];
    pending.setCount(pending.count - 1, false);
    Plugin* o = pair.oldPlugin;
    Plugin* n = pair.newPlugin;
    report(
        "[PluginManagerUtilsBase::replacePlugin] old instanceID=%u, new instance ID=%u, pluginOld=%p, "
        "pluginNew=%p",
        static_cast<unsigned>(idOf(o)), static_cast<unsigned>(idOf(n)), static_cast<void*>(o),
        static_cast<void*>(n));
    if (o == nullptr || o == n) continue;
    PluginInfo* oldInfo = getPluginInfo(o);
    if (oldInfo == nullptr) {
      report(
          "[PluginManagerUtilsBase::replacePlugin] Could not find plugin info for the old plugin (perhaps "
          "already deleted?)");
      continue;
    }
    // Redirecting comes before the lists are moved, as the referrers are found through the old
    // record.
    setPluginParam(oldInfo, o, n);
    // The new plug-in takes over the referrers, except itself. If the old list is {3,8} and the
    // new plug-in is 8, only 3 is carried over, in line with replaceObjects leaving an owner's own
    // reference alone.
    if (PluginInfo* newInfo = getPluginInfo(n)) {
      for (int i = 0; i < oldInfo->references.count; ++i)
        if (oldInfo->references[i] != idOf(n)) insertReference(*newInfo, oldInfo->references[i]);
    }
    // With the list emptied, deleting the old plug-in finds no referrers whose parameters it would
    // set to null.
    oldInfo->references.freeMem();
    if (deleteOld) {
      // The queue has already received this pair as a replacement, so the deletion is not logged
      // too. deletePlugin turns logging back on.
      if (pair.loggedAsReplace != 0) state->logDeletions = 0;
      deletePluginAndParams(o, flag);
    } else {
      // A surviving old plug-in is entered as referred to by the new one, so its list is not empty
      // and deleteUnreferencedPlugins passes it over.
      insertReference(*oldInfo, idOf(n));
    }
  }
  if (state->progress != nullptr) state->progress->endProgress();
  report(
      "[PluginManagerUtilsBase::replacePlugin] end "
      "-----------------------------------------------------------");
}

// Moves one reference of the owner from the old plug-in to the new; either may be null. The new
// reference is entered before the count is tested, so with the same plug-in on both sides {4}
// becomes {} and then {4} again, and it is not deleted.
void PluginManagerUtilsBase::fixPluginInfos(Plugin* owner, Plugin* oldPlugin, Plugin* newPlugin) {
  PluginInfo* oldInfo = getPluginInfo(oldPlugin);
  if (oldInfo != nullptr) removeReference(*oldInfo, idOf(owner));
  if (PluginInfo* info = getPluginInfo(newPlugin)) insertReference(*info, idOf(owner));
  if (oldInfo != nullptr && oldInfo->references.count == 0) deletePluginAndParams(oldPlugin, false);
}

void PluginManagerUtilsBase::replaceParam(Plugin* owner, LumoPluginParameter* param, double time) {
  const char* name = param != nullptr ? param->getName() : nullptr;
  report("[PluginManagerUtilsBase::replaceParam] paramOwner instanceID=%u param name=%s; time=%.2lf",
         static_cast<unsigned>(idOf(owner)), name != nullptr ? name : "", time);
  if (param == nullptr) return;
  if (owner == nullptr) {
    // Without an owner there is nothing to install into; the parameter is freed only if the
    // factory lists it as its own.
    if (factory != nullptr && factory->params.contains(param)) disposeParam(param);
    return;
  }
  LumoPlugin* lumo = LumoPlugin::fromObject(owner);
  // Looked up before install, which enters the new parameter under the same name.
  LumoPluginParameter* old = lumo != nullptr ? lumo->getParameter(name) : nullptr;
  auto objectAt = [time](LumoPluginParameter* p, int i) -> Plugin* {
    if (p->getType(i, time) != paramtype_object) return nullptr;
    return LumoPlugin::fromObject(p->getObject(i, time, nullptr));
  };
  auto install = [&] {
    if (lumo != nullptr) lumo->setParameter(param);
    if (commandQueue != nullptr) commandQueue->logParamChange(owner, param);
  };
  if (old == nullptr) {
    report("[PluginManagerUtilsBase::replaceParam] there is no param with such name");
    const int k = absCount(param, time);
    // With nothing to replace, elements only add references; one that holds no plug-in has no
    // effect.
    for (int i = 0; i < k; ++i) fixPluginInfos(owner, nullptr, objectAt(param, i));
    install();
    return;
  }
  const int m = absCount(old, time);
  const int k = absCount(param, time);
  if (m > 1 || m != k) report("[PluginManagerUtilsBase::replaceParam] probably this case is unsupported");
  // Old and new elements are paired by index. With two old and three new, 0 and 1 are paired here
  // and 2 is added below; with three old and one new, elements 1 and 2 just lose their reference.
  for (int i = 0; i < m; ++i) {
    Plugin* o = objectAt(old, i);
    Plugin* n = i < k ? objectAt(param, i) : nullptr;
    report("[PluginManagerUtilsBase::replaceParam] Replaced plugin %i with plugin %i in %i.%s",
           o != nullptr ? static_cast<int>(o->pluginID) : -1,
           n != nullptr ? static_cast<int>(n->pluginID) : -1, static_cast<int>(owner->pluginID),
           name != nullptr ? name : "");
    fixPluginInfos(owner, o, n);
  }
  // New elements beyond the old ones (all of them over an empty old parameter) refer like a new parameter's;
  // an empty old parameter is replaced as well: stopping there would lose the new one.
  for (int i = m; i < k; ++i) fixPluginInfos(owner, nullptr, objectAt(param, i));
  // The new parameter is installed before the old one is freed, so the owner's list does not hold
  // a freed parameter in between. An old parameter the factory does not list is left to whoever
  // owns it.
  install();
  if (factory != nullptr && factory->params.contains(old)) disposeParam(old);
}

// Deletes plug-ins and records directly, with no logging and no reference handling, since
// everything registered goes together. The manager, factory and queue are forgotten, so configure
// must be called again before further use; the progress callback and suspension count stay as they
// are.
void PluginManagerUtilsBase::freeMem() {
  for (auto& [plugin, info] : state->pluginInfos) {
    if (plugin == nullptr)
      report("[PluginManagerUtilsBase::freeMem] NULL plugin encountered.");
    else if (pluginManager != nullptr)
      pluginManager->deletePlugin(plugin);
    delete info;
  }
  state->pluginInfos.clear();
  state->bitmapNameCounter = 0;
  state->nameMap.init(kExpectedPlugins, kPluginGrowLoad, kPluginShrinkLoad);
  state->bitmapCache.init(kExpectedPlugins, kPluginGrowLoad, kPluginShrinkLoad);
  // Back in batch 0, newPlugin again declines to recreate until a new batch begins.
  state->commitBatch = 0;
  state->pluginsToReplace.freeMem();
  factory = nullptr;
  pluginManager = nullptr;
  commandQueue = nullptr;
}

// Null for an element that is not an object, a nested list included. The object is returned as
// found, without checking that it is a renderer plug-in.
PluginBase* getNestedLumoPlugin(LumoPluginParameter* param, int index) {
  if (param == nullptr || param->getType(index, 0.0) != paramtype_object) return nullptr;
  return param->getObject(index, 0.0, nullptr);
}
