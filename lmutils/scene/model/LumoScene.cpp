/*
 * Keeps the working state of a scene: a table of plug-ins in creation order, a name index, a pool
 * of parameter values indexed by plug-in identifier, and pairings of referenced plug-ins with
 * their holders. Creation enters a plug-in in the table and the name index, then fills its
 * parameters from its type's definitions; a parameter still missing is made on first lookup.
 * Deletion either returns the values to the pool or leaves them indexed under the old identifier,
 * from where an undo moves them to a new instance. Names, values and references must be dealt with
 * while the plug-in is still alive, so the manager's delete call comes last.
 */
#include "lmutils/scene/model/LumoScene.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/DefaultPluginManager.h"
#include "lmutils/scene/plugins/ImplicitReferenceInterface.h"
#include "lmutils/scene/plugins/PluginManager.h"
#include "lmutils/scene/plugins/PluginManagerUtilsBase.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace LmUtils {

namespace {

// Each hash table here is built with these settings, and clearScene passes them again, so a
// cleared table starts as a new one does.
constexpr uint32_t kExpected = 10;
constexpr float kGrowLoad = 0.8f;
constexpr float kShrinkLoad = 0.25f;

// The cast goes down in two steps because the interface pointer has to be converted through
// ParamValueInterface before it can become a ParamValue. It relies on whatever answers
// EXT_PARAM_VALUE being a ParamValue.
ParamValue* sceneValueOf(LumoPluginParameter* param) {
  PluginInterface* view = param != nullptr ? param->getInterface(EXT_PARAM_VALUE) : nullptr;
  return view != nullptr ? static_cast<ParamValue*>(static_cast<ParamValueInterface*>(view)) : nullptr;
}

LumoParameterList* paramListOf(LumoPlugin* plugin) {
  return plugin != nullptr ? plugin->paramList : nullptr;
}

bool isEmptyName(const char* name) {
  return name == nullptr || name[0] == 0;
}

// A null name gives an empty string, so null means only that the allocation failed. The copy comes
// from malloc and is released with free, by undoDelete or by the SceneData destructor.
char* copyOfName(const char* name) {
  const size_t n = name != nullptr ? strlen(name) : 0;
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n > 0) memcpy(copy, name, n);
  copy[n] = 0;
  return copy;
}

}  // namespace

// ---- scene data ----

LumoScene::SceneData::SceneData(LumoScene* owningScene, PluginManager* manager, Parser* sceneParser,
                                int sceneFlags)
    : pluginManager(manager),
      scene(owningScene),
      flags(sceneFlags),
      parser(sceneParser),
      implicitReferences(kExpected, kGrowLoad, kShrinkLoad),
      valueIndex(kExpected, kGrowLoad, kShrinkLoad),
      nameIndex(kExpected, kGrowLoad, kShrinkLoad) {}

// Only the names of deletions that were not undone are left here, since undoDelete frees each name
// it uses and shortens the table.
LumoScene::SceneData::~SceneData() {
  for (int i = 0; i < deletedNames.count; ++i) free(deletedNames[i]);
}

bool LumoScene::SceneData::getLogSceneChanges() {
  return scene->getLogSceneChanges();
}

// Without a command queue the change is dropped. The logging switch is not tested here.
void LumoScene::SceneData::logParamValueChange(uint64_t pluginID, const char* name, const void* data,
                                               LumoParameterType type, int isList, int size) {
  if (CommandQueue* queue = scene->getCommandQueue())
    queue->logParamValueChange(pluginID, name, data, type, static_cast<CommandQueue::IsList>(isList), size);
}

// The index answers its bucket count as the slot of a name it does not hold. Null and empty names
// are not looked up, matching nameInIndex, which does not enter them.
Plugin* LumoScene::SceneData::findPluginByName(const char* name) {
  if (isEmptyName(name)) return nullptr;
  const uint32_t slot = nameIndex.find(name);
  return slot != nameIndex.getBucketCount() ? nameIndex.getValue(slot) : nullptr;
}

Plugin* LumoScene::SceneData::getPluginByID(uint64_t pluginID) {
  return pluginManager->getPlugin(pluginID);
}

Plugin* LumoScene::SceneData::createPlugin(Object* object) {
  return scene->createPlugin(object, nullptr);
}

Object* LumoScene::SceneData::findParserObject(const char* name) {
  return parser->findObject(name);
}

LumoPluginParameter* LumoScene::SceneData::findPluginParameter(LumoPlugin* plugin, const char* name) {
  return scene->findPluginParameter(plugin, name);
}

// The value is indexed under the plug-in's identifier but not yet entered in the plug-in's
// parameter list; makeDefault does that with setParameter.
ParamValue* LumoScene::SceneData::handOut(Plugin* plugin, Property* property) {
  ParamValue* value = values.take();
  ++valuesInUse;
  value->init(this, property, plugin, (flags & kCreateReferencedOnDemand) != 0);
  valueIndex.insert(plugin->pluginID, value);
  return value;
}

// The index still holds the value afterwards. deleteListed therefore releases all values of a
// plug-in first and then erases its identifier from the index in one go.
void LumoScene::SceneData::release(ParamValue* value) {
  value->reset();
  --valuesInUse;
  values.giveBack(value);
}

// Looking up a missing parameter ends here too, so a mere read can add a value to the plug-in. The
// queue's switch is put back to what it was, not simply turned on.
LumoPluginParameter* LumoScene::SceneData::makeDefault(LumoPlugin* plugin, int index) {
  LumoParameterList* list = paramListOf(plugin);
  const ParamDef* def = list != nullptr && list->desc != nullptr ? list->desc->getParamDef(index) : nullptr;
  // Refused before a value is taken from the pool, so an output definition or a bad index leaves
  // nothing to give back.
  if (def == nullptr || def->type >= paramtype_output_texture) return nullptr;
  ParamValue* value = handOut(plugin, nullptr);
  // Defaults are never logged: the queue's own switch is off while they are set.
  CommandQueue* queue = scene->getCommandQueue();
  const bool queueLogged = queue != nullptr && queue->getLogSceneChanges();
  if (queue != nullptr) queue->setLogSceneChanges(false);
  value->setDefault(*def);
  if (queue != nullptr) queue->setLogSceneChanges(queueLogged);
  LumoPluginParameter* param = value;
  plugin->setParameter(param);
  return param;
}

// The last plug-in to take a name owns the entry: an earlier one with the same name stays in the
// scene but is no longer found by it. Callers pass the plug-in's own name string rather than their
// argument, so the key does not depend on the caller's memory.
void LumoScene::SceneData::nameInIndex(const char* name, Plugin* plugin) {
  if (isEmptyName(name)) return;
  nameIndex.erase(name);
  nameIndex.insert(name, plugin);
}

// Must run before the plug-in's name changes, because the entry is found by the current name.
void LumoScene::SceneData::unname(Plugin* plugin) {
  const char* name = plugin->getPluginName();
  if (isEmptyName(name)) return;
  const uint32_t slot = nameIndex.find(name);
  // With two plug-ins of one name, the entry may belong to the other one, which must stay findable
  // when this one is renamed or deleted.
  if (slot == nameIndex.getBucketCount() || nameIndex.getValue(slot) != plugin) return;
  nameIndex.eraseSlot(slot);
}

void LumoScene::SceneData::valuesOf(uint64_t pluginID, Table<ParamValue*, -1>& out) const {
  for (auto p = valueIndex.find(pluginID); !valueIndex.isEnd(p); p = valueIndex.next(p)) {
    out.setCount(out.count + 1, false);
    out[out.count - 1] = valueIndex.getValue(p);
  }
}

// The values are copied to a table first, because the index is changed while they are being moved.
// With a null into only the identifier changes and the values stay in the parameter list they are
// in; undoDelete passes the new instance so that it receives them.
void LumoScene::SceneData::moveValues(uint64_t from, uint64_t to, LumoPluginInterface* into) {
  Table<ParamValue*, -1> moved;
  valuesOf(from, moved);
  valueIndex.erase(from);
  for (int i = 0; i < moved.count; ++i) {
    ParamValue* value = moved[i];
    if (into != nullptr) into->setParameter(value);
    value->pluginId = to;
    valueIndex.insert(to, value);
  }
}

// Needs the value index and the manager's identifiers intact, so clearScene calls it before it
// deletes or resets anything. Values whose owner is no longer alive, such as those kept for undo,
// have no list to be taken from and are passed over.
void LumoScene::SceneData::detachValuesFromPlugins() {
  for (uint32_t slot : valueIndex.slots()) {
    const uint64_t owner = valueIndex.getKey({slot, nullptr});
    LumoParameterList* list = paramListOf(LumoPlugin::fromObject(pluginManager->getPlugin(owner)));
    if (list == nullptr) continue;
    for (auto p = valueIndex.find(owner); !valueIndex.isEnd(p); p = valueIndex.next(p)) {
      ParamValue* value = valueIndex.getValue(p);
      for (int i = 0; i < list->entries.count; ++i)
        if (sceneValueOf(list->getParam(i)) == value) list->setParam(i, nullptr);
    }
  }
}

// The holders are collected before the first call, so a holder that adds or removes references in
// its callback does not disturb the walk. A null replacement says that the referenced plug-in is
// going away.
void LumoScene::SceneData::tellHolders(Plugin* referenced, LumoPlugin* replacement) {
  Table<LumoPlugin*, -1> holders;
  for (auto p = implicitReferences.find(referenced); !implicitReferences.isEnd(p);
       p = implicitReferences.next(p)) {
    holders.setCount(holders.count + 1, false);
    holders[holders.count - 1] = implicitReferences.getValue(p);
  }
  // The pointer is used only when there are holders, and addImplicitReference enters referenced
  // plug-ins as LumoPlugin pointers.
  auto* referencedLumo = static_cast<LumoPlugin*>(referenced);
  for (int i = 0; i < holders.count; ++i) {
    PluginInterface* view = holders[i]->getInterface(kImplicitReferenceInterfaceID);
    if (view != nullptr)
      static_cast<ImplicitReferenceInterface*>(view)->replaceImplicitReference(referencedLumo, replacement);
  }
}

// Pairings are keyed by the referenced plug-in, so finding those of a holder takes a search of the
// whole index. It starts over after each erase, so that no slot or position from before the erase
// is used again.
void LumoScene::SceneData::eraseHolder(Plugin* holder) {
  // A holder that is deleted is never called again: every pairing it holds goes with it.
  for (bool erased = true; erased;) {
    erased = false;
    for (uint32_t slot : implicitReferences.slots()) {
      for (auto p = HashMultiMap<Plugin*, LumoPlugin*>::Position{slot, nullptr}; !implicitReferences.isEnd(p);
           p = implicitReferences.next(p)) {
        if (static_cast<Plugin*>(implicitReferences.getValue(p)) == holder) {
          implicitReferences.erase(p);
          erased = true;
          break;
        }
      }
      if (erased) break;
    }
  }
}

// The caller takes the plug-in out of the table, or blanks its entry, itself. With releaseParams
// the values go back to the pool and the deletion cannot be undone; without it they stay indexed
// under the old identifier for undoDelete.
void LumoScene::SceneData::deleteListed(Plugin* plugin, int releaseParams) {
  const uint64_t id = plugin->pluginID;
  if (releaseParams != 0) {
    Table<ParamValue*, -1> released;
    valuesOf(id, released);
    for (int i = 0; i < released.count; ++i) release(released[i]);
    valueIndex.erase(id);
  } else {
    PluginDesc* desc = plugin->getPluginDesc();
    // The name is copied before any of the three undo tables grows, so a failed allocation leaves
    // them at equal length. undoDelete relies on one index addressing the same deletion in all
    // three.
    char* name = copyOfName(plugin->getPluginName());
    if (name != nullptr) {
      deletedIDs.setCount(deletedIDs.count + 1, false);
      deletedIDs[deletedIDs.count - 1] = id;
      deletedTypeIDs.setCount(deletedTypeIDs.count + 1, false);
      deletedTypeIDs[deletedTypeIDs.count - 1] = desc != nullptr ? desc->getPluginID() : 0;
      deletedNames.setCount(deletedNames.count + 1, false);
      deletedNames[deletedNames.count - 1] = name;
    }
  }
  unname(plugin);
  if (renderView != nullptr && static_cast<Plugin*>(renderView) == plugin) renderView = nullptr;
  // Holders are told while the plug-in still exists; their pairings are erased only afterwards,
  // since tellHolders finds them there.
  tellHolders(plugin, nullptr);
  implicitReferences.erase(plugin);
  eraseHolder(plugin);
  // An unnamed plug-in has no parsed object of its own: another unnamed object is not its to remove.
  const char* name = plugin->getPluginName();
  if (!isEmptyName(name)) {
    if (Object* object = parser->findObject(name)) freezeFollowersOf(object);
    parser->deleteObject(name);
  }
  // Last, because the steps above still read the plug-in's name, and the holders were handed its
  // pointer.
  pluginManager->deletePlugin(plugin);
}

// Looks through the values of every plug-in in the index, not just those of the object's own,
// since a value is matched by the property it follows.
void LumoScene::SceneData::freezeFollowersOf(Object* object) {
  struct Collect : EnumPropCallback {
    int proc(Property* property) override {
      properties.insert(property);
      return 1;
    }
    HashSet<Property*> properties{kExpected, kGrowLoad, kShrinkLoad};
  } collect;
  object->enumProperties(&collect);
  for (uint32_t slot : valueIndex.slots()) {
    for (auto p = HashMultiMap<uint64_t, ParamValue*>::Position{slot, nullptr}; !valueIndex.isEnd(p);
         p = valueIndex.next(p)) {
      ParamValue* value = valueIndex.getValue(p);
      if (value->sourceProperty == nullptr || !collect.properties.contains(value->sourceProperty)) continue;
      // Read while the property still exists. A value last evaluated at time 2.5 is evaluated at
      // 2.5 again; one without a cached evaluation is read at 0.
      if (value->setState == 0)
        value->evaluateAt((value->flags & ParamValue::evalCached) != 0 ? value->evalTime : 0.0);
      // Its name came from the property: it takes the definition's, which lives with the type.
      LumoParameterList* list =
          paramListOf(LumoPlugin::fromObject(pluginManager->getPlugin(value->pluginId)));
      // The name has to be read before sourceProperty is cleared. Without a matching definition
      // the default name becomes null.
      const ParamDef* def =
          list != nullptr && list->desc != nullptr ? list->desc->findParamDef(value->getName()) : nullptr;
      value->defaultName = def != nullptr ? def->name : nullptr;
      value->sourceProperty = nullptr;
      value->flags &= ~ParamValue::evalCached;
    }
  }
}

// A later plug-in that offers the interface replaces an earlier one as the render view.
void LumoScene::SceneData::becomeRenderViewIfAsked(Plugin* plugin) {
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  if (lumo != nullptr && plugin->getInterface(kRenderViewInterfaceID) != nullptr) renderView = lumo;
}

// ---- construction ----

LumoScene::LumoScene() : LumoScene(nullptr, nullptr, 0) {}

// A failure leaves sceneData null, and only a manager or parser made here is destroyed; the caller
// keeps its own.
LumoScene::LumoScene(PluginManager* manager, Parser* parser, int flags) {
  const bool ownManager = manager == nullptr;
  const bool ownParser = parser == nullptr;
  if (ownManager) manager = new (std::nothrow) DefaultPluginManager();
  if (ownParser) parser = newDefaultLmSceneParser();
  if (manager == nullptr || parser == nullptr) {
    if (ownManager && manager != nullptr) manager->destroy();
    if (ownParser) delete parser;
    return;
  }
  sceneData = new (std::nothrow) SceneData(this, manager, parser, flags);
  if (sceneData == nullptr) {
    if (ownManager) manager->destroy();
    if (ownParser) delete parser;
    return;
  }
  sceneData->ownsPluginManager = ownManager ? 1 : 0;
  sceneData->ownsParser = ownParser ? 1 : 0;
}

// The scene is cleared first because that still uses the manager and the parser. With logging on
// it also calls the command queue, so a queue that is set must outlive the scene.
LumoScene::~LumoScene() {
  if (sceneData == nullptr) return;
  clearScene(true, nullptr);
  if (sceneData->ownsPluginManager != 0) sceneData->pluginManager->destroy();
  if (sceneData->ownsParser != 0) delete sceneData->parser;
  delete sceneData;
  sceneData = nullptr;
}

// ---- accessors ----

PluginManager* LumoScene::getPluginManager() {
  return sceneData->pluginManager;
}

Parser* LumoScene::getParser() {
  return sceneData->parser;
}

void LumoScene::logParamValueChange(uint64_t, const char*, const void*, LumoParameterType) {}

void LumoScene::setLogSceneChanges(bool on) {
  sceneData->logSceneChanges = on ? 1 : 0;
}

bool LumoScene::getLogSceneChanges() {
  return sceneData->logSceneChanges != 0;
}

int LumoScene::copySceneChangesToBuffer(void*, int, int&) {
  return 0;
}

void LumoScene::setCommandQueue(CommandQueue* queue) {
  commandQueue = queue;
}

CommandQueue* LumoScene::getCommandQueue() {
  return commandQueue;
}

LumoPlugin* LumoScene::getRenderView() {
  return sceneData->renderView;
}

// ---- creation ----

Plugin* LumoScene::newPluginWithoutParams(uint64_t typeID, const char* name, uint64_t pluginID) {
  SceneData& d = *sceneData;
  Plugin* plugin = d.pluginManager->newPluginByID(typeID, nullptr, pluginID);
  if (plugin == nullptr) return nullptr;
  d.plugins.setCount(d.plugins.count + 1, false);
  d.plugins[d.plugins.count - 1] = plugin;
  // A null name leaves the plug-in unnamed and out of the name index; it is then reachable by
  // identifier or enumeration.
  if (name != nullptr) {
    plugin->setPluginName(name);
    d.nameInIndex(plugin->getPluginName(), plugin);
  }
  d.becomeRenderViewIfAsked(plugin);
  return plugin;
}

// Output definitions get no value, so the plug-in can end up with fewer values than its type has
// definitions.
Plugin* LumoScene::newPlugin(uint64_t typeID, const char* name, uint64_t pluginID) {
  Plugin* plugin = newPluginWithoutParams(typeID, name, pluginID);
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  LumoParameterList* list = paramListOf(lumo);
  if (list != nullptr && list->desc != nullptr) {
    const int n = list->desc->getParamCount();
    for (int i = 0; i < n; ++i) sceneData->makeDefault(lumo, i);
  }
  return plugin;
}

Plugin* LumoScene::newPluginWithoutParams2(const char* typeName, const char* name, uint64_t pluginID) {
  PluginDesc* desc = sceneData->pluginManager->getPluginDesc(typeName);
  return desc != nullptr ? newPluginWithoutParams(desc->getPluginID(), name, pluginID) : nullptr;
}

Plugin* LumoScene::newPlugin2(const char* typeName, const char* name, uint64_t pluginID) {
  PluginDesc* desc = sceneData->pluginManager->getPluginDesc(typeName);
  return desc != nullptr ? newPlugin(desc->getPluginID(), name, pluginID) : nullptr;
}

// ---- lookup ----

LumoPlugin* LumoScene::findPlugin(const char* name) {
  return LumoPlugin::fromObject(sceneData->findPluginByName(name));
}

LumoPlugin* LumoScene::findPlugin(uint64_t pluginID) {
  return LumoPlugin::fromObject(sceneData->pluginManager->getPlugin(pluginID));
}

// An existing parameter wins. Otherwise a name that the type defines gets a new default value,
// which is not logged, and an unknown name gives null.
LumoPluginParameter* LumoScene::findPluginParameter(LumoPlugin* plugin, const char* name) {
  LumoParameterList* list = paramListOf(plugin);
  if (list == nullptr || name == nullptr) return nullptr;
  if (LumoPluginParameter* param = list->getParam(name)) return param;
  if (list->desc == nullptr) return nullptr;
  const int index = list->desc->findParamDefIndex(name);
  if (index < 0) return nullptr;
  return sceneData->makeDefault(plugin, index);
}

// A callback that answers 0 on the third of five plug-ins gives 3.
int LumoScene::enumPlugins(EnumPluginCallback* callback) {
  const Table<Plugin*, -1>& plugins = sceneData->plugins;
  if (callback == nullptr) return plugins.count;
  int calls = 0;
  for (int i = 0; i < plugins.count; ++i) {
    ++calls;
    if (callback->process(plugins[i]) == 0) break;
  }
  return calls;
}

// ---- changes ----

int LumoScene::renamePlugin(Plugin* plugin, const char* name) {
  if (plugin == nullptr) return 0;
  SceneData& d = *sceneData;
  const char* old = plugin->getPluginName();
  if (!isEmptyName(old)) {
    // The order matters: the index entry and the parsed object are both found by the old name, so
    // they are handled before setPluginName replaces it. With a null name the parsed object keeps
    // its old one.
    d.unname(plugin);
    if (name != nullptr) d.parser->renameObject(old, name);
  }
  plugin->setPluginName(name);
  d.nameInIndex(plugin->getPluginName(), plugin);
  return 1;
}

int LumoScene::renamePlugin(uint64_t pluginID, const char* name) {
  return renamePlugin(sceneData->pluginManager->getPlugin(pluginID), name);
}

// The instance stays the same and only its identifier changes. Its values are moved to the new
// identifier first, then the manager is told, and last the holders receive whatever the manager
// finds under the new identifier.
void LumoScene::replacePlugin(uint64_t oldID, uint64_t newID) {
  SceneData& d = *sceneData;
  Plugin* plugin = d.pluginManager->getPlugin(oldID);
  if (plugin == nullptr) return;
  d.moveValues(plugin->pluginID, newID, nullptr);
  d.pluginManager->setPluginID(plugin, newID);
  Plugin* replacement = d.pluginManager->getPlugin(newID);
  d.tellHolders(plugin, LumoPlugin::fromObject(replacement));
}

void LumoScene::deletePlugin(Plugin* plugin, int releaseParams) {
  if (plugin == nullptr) return;
  Table<Plugin*, -1>& plugins = sceneData->plugins;
  int at = 0;
  while (at < plugins.count && plugins[at] != plugin) ++at;
  // A plug-in that is not in this scene's table is left alone, even when the manager knows it.
  if (at == plugins.count) return;
  sceneData->deleteListed(plugin, releaseParams);
  // The rest is shifted down by one instead of filling the gap with the last entry, which keeps
  // creation order.
  for (int i = at + 1; i < plugins.count; ++i) plugins[i - 1] = plugins[i];
  plugins.setCount(plugins.count - 1, false);
}

void LumoScene::deletePlugin(uint64_t pluginID, int releaseParams) {
  deletePlugin(sceneData->pluginManager->getPlugin(pluginID), releaseParams);
}

// Runs through the table twice instead of searching it for each plug-in. For the array A, X, A and
// a scene of A and B, pending starts as A and X; A is taken out and its table entry blanked. Then
// A is deleted and put back in pending, X is skipped as foreign, the second A is skipped as done,
// and the table closes up to B.
void LumoScene::deletePlugins(Plugin** list, int count, int releaseParams) {
  if (list == nullptr || count <= 0) return;
  SceneData& d = *sceneData;
  // Pointers of the array not (or no longer) to be deleted: foreign ones, and each one once deleted.
  HashSet<Plugin*> pending(kExpected, kGrowLoad, kShrinkLoad);
  for (int i = 0; i < count; ++i)
    if (list[i] != nullptr) pending.insert(list[i]);
  for (int i = 0; i < d.plugins.count; ++i) {
    if (pending.erase(d.plugins[i])) d.plugins[i] = nullptr;
  }
  for (int i = 0; i < count; ++i) {
    Plugin* plugin = list[i];
    if (plugin == nullptr || pending.contains(plugin)) continue;
    d.deleteListed(plugin, releaseParams);
    // Only the pointer's value is kept, to recognise a repeated entry; the plug-in behind it is
    // gone.
    pending.insert(plugin);
  }
  int kept = 0;
  for (int i = 0; i < d.plugins.count; ++i)
    if (d.plugins[i] != nullptr) d.plugins[kept++] = d.plugins[i];
  d.plugins.setCount(kept, false);
}

// Undoes the latest recorded deletion first. The plug-in is a new instance with an identifier of
// its own, so identifiers saved before the deletion do not find it.
Plugin* LumoScene::undoDelete() {
  SceneData& d = *sceneData;
  if (d.deletedIDs.count == 0) return nullptr;
  const int last = d.deletedIDs.count - 1;
  Plugin* plugin = d.pluginManager->newPluginByID(d.deletedTypeIDs[last], nullptr, 0);
  // The undo tables are still untouched here, so the same deletion can be tried again.
  if (plugin == nullptr) return nullptr;
  plugin->setPluginName(d.deletedNames[last]);
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  d.moveValues(d.deletedIDs[last], plugin->pluginID, lumo);
  d.plugins.setCount(d.plugins.count + 1, false);
  d.plugins[d.plugins.count - 1] = plugin;
  // The index is given the plug-in's own name, not the stored copy, which is freed next.
  d.nameInIndex(plugin->getPluginName(), plugin);
  free(d.deletedNames[last]);
  d.deletedNames.setCount(last, false);
  d.deletedTypeIDs.setCount(last, false);
  d.deletedIDs.setCount(last, false);
  d.becomeRenderViewIfAsked(plugin);
  return plugin;
}

// With deletePlugins false the plug-ins live on in the manager, but the scene forgets them and
// their values. The steps run from the users of the values to the values themselves: parameter
// lists, plug-ins, index, then pool.
void LumoScene::clearScene(bool deletePlugins, PluginManagerUtilsBase* registry) {
  SceneData& d = *sceneData;
  if (getLogSceneChanges()) {
    if (CommandQueue* queue = getCommandQueue()) queue->logClearScene();
  }
  // Plug-ins that live on keep no pointer to a value the pool frees below. The registry may leave plug-ins
  // alive too (it does not delete an unnamed one).
  if (!deletePlugins || registry != nullptr) d.detachValuesFromPlugins();
  if (deletePlugins) {
    for (int i = 0; i < d.plugins.count; ++i) {
      if (registry != nullptr)
        registry->deletePlugin(d.plugins[i]);
      else
        d.pluginManager->deletePlugin(d.plugins[i]);
    }
    // Every holder and referenced plug-in of the scene is gone.
    d.implicitReferences.init(kExpected, kGrowLoad, kShrinkLoad);
  }
  d.plugins.freeMem();
  d.valueIndex.init(kExpected, kGrowLoad, kShrinkLoad);
  d.values.sequence.freeMem();
  // The free list runs through the blocks just freed, so its head has to be dropped with them.
  d.values.freeHead = nullptr;
  d.valuesInUse = 0;
  // The flag lets the parsed objects outlast the scene's plug-ins.
  if ((d.flags & kKeepParsedObjects) == 0) d.parser->clear();
  d.nameIndex.init(kExpected, kGrowLoad, kShrinkLoad);
  d.renderView = nullptr;
}

void LumoScene::freeMem() {
  clearScene(true, nullptr);
}

// Only the index entry goes. The value is not returned to the pool or taken out of the plug-in's
// list, but a later deletion, undo or change of identifier no longer reaches it. The whole index
// is searched, as the owner is not given.
bool LumoScene::removeLumoPluginParameter(LumoPluginParameter* param) {
  if (param == nullptr) return false;
  auto& index = sceneData->valueIndex;
  for (uint32_t slot : index.slots()) {
    for (auto p = HashMultiMap<uint64_t, ParamValue*>::Position{slot, nullptr}; !index.isEnd(p);
         p = index.next(p)) {
      if (static_cast<LumoPluginParameter*>(index.getValue(p)) == param) {
        index.erase(p);
        return true;
      }
    }
  }
  return false;
}

void LumoScene::addImplicitReference(LumoPlugin* holder, LumoPlugin* referenced) {
  if (holder == nullptr || referenced == nullptr) return;
  // The referenced plug-in is the key and the holder the value, the reverse of the argument order,
  // so that tellHolders can look up everyone to be told.
  sceneData->implicitReferences.insert(referenced, holder);
}

// Takes away at most one pairing per call; an unknown pair changes nothing.
void LumoScene::removeImplicitReference(LumoPlugin* holder, LumoPlugin* referenced) {
  if (holder == nullptr || referenced == nullptr) return;
  auto& index = sceneData->implicitReferences;
  for (auto p = index.find(referenced); !index.isEnd(p); p = index.next(p)) {
    if (index.getValue(p) == holder) {
      index.erase(p);
      return;
    }
  }
}

}  // namespace LmUtils
