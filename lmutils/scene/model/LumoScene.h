// The renderer SDK's scene: the plug-in instances of one scene, each with a name and one pooled parameter
// value per parameter of its type. The plug-in manager makes and destroys the instances; the scene lists them
// in creation order, indexes them by name, owns their parameter values, remembers deletions for undo and
// tells the holders of implicit references when the plug-in they refer to is re-identified or deleted.
// Reading lmscene data into the scene and applying logged parameter changes live in LumoSceneRead.cpp.
//
// No lock: every operation, and the parameter values' own, are serialised by the caller.
//
// Virtual operations keep their declaration order: the companion renderer library calls through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/HashMultiMap.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/model/ParamValue.h"
#include "lmutils/scene/model/ParamValueOwner.h"
#include "lmutils/scene/params/LumoParameterType.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/Plugin.h"

class PluginManager;
class PluginManagerUtilsBase;

namespace LmUtils {

class CommandQueue;
class Object;
class Parser;
class ProgressCallback;
class PStream;
class Property;
class ScenePluginFilter;

class LumoScene : public PluginBase {
 public:
  // Constructor flags.
  static constexpr int kCreateReferencedOnDemand = 1;
  static constexpr int kKeepParsedObjects = 2;

  struct SceneData;

  LumoScene();
  // A null manager or parser makes the scene create (and own) the default one.
  LumoScene(PluginManager* manager, Parser* parser, int flags);
  LumoScene(const LumoScene&) = delete;
  LumoScene& operator=(const LumoScene&) = delete;
  // Deletes the scene's plug-ins as clearScene (true, null) does.
  ~LumoScene() override;

  virtual PluginManager* getPluginManager();
  virtual Parser* getParser();
  virtual ErrorCode readFile(const char* path, ScenePluginFilter* filter, ProgressCallback* progress);
  virtual ErrorCode readFile(const char* path, ProgressCallback* progress, int build, const char* prefix);
  virtual void freeMem();
  virtual void deletePlugin(uint64_t pluginID, int releaseParams);
  virtual void deletePlugin(Plugin* plugin, int releaseParams);
  virtual void deletePlugins(Plugin** plugins, int count, int releaseParams);
  virtual bool removeLumoPluginParameter(LumoPluginParameter* param);
  virtual Plugin* undoDelete();
  virtual Plugin* newPlugin(uint64_t typeID, const char* name, uint64_t pluginID);
  virtual void replacePlugin(uint64_t oldID, uint64_t newID);
  // The scene itself logs nothing here; the parameter values log their own changes.
  virtual void logParamValueChange(uint64_t pluginID, const char* name, const void* value,
                                   LumoParameterType type);
  virtual void setLogSceneChanges(bool on);
  virtual bool getLogSceneChanges();
  // The scene holds no change buffer: 0, nothing written.
  virtual int copySceneChangesToBuffer(void* buffer, int size, int& used);
  virtual void setCommandQueue(CommandQueue* queue);
  virtual CommandQueue* getCommandQueue();
  virtual LumoPlugin* getRenderView();
  // Any live instance of the manager, whether or not it belongs to this scene.
  virtual LumoPlugin* findPlugin(uint64_t pluginID);
  virtual LumoPlugin* findPlugin(const char* name);
  virtual int renamePlugin(uint64_t pluginID, const char* name);
  virtual int renamePlugin(Plugin* plugin, const char* name);
  // The parameter of the name, made with its definition's default when the plug-in has none yet.
  virtual LumoPluginParameter* findPluginParameter(LumoPlugin* plugin, const char* name);
  virtual void clearScene(bool deletePlugins, PluginManagerUtilsBase* registry);
  virtual Plugin* newPlugin2(const char* typeName, const char* name, uint64_t pluginID);
  // The plug-in of a parsed object (found by name, or made), with the object's properties as its values.
  virtual Plugin* createPlugin(Object* object, ProgressCallback* progress);
  virtual Plugin* newPluginWithoutParams(uint64_t typeID, const char* name, uint64_t pluginID);
  virtual Plugin* newPluginWithoutParams2(const char* typeName, const char* name, uint64_t pluginID);
  // With a null callback the number of plug-ins; else the calls made, the stopping one included.
  virtual int enumPlugins(EnumPluginCallback* callback);
  virtual ErrorCode readFileEx(const char* path, ScenePluginFilter* filter, const char* prefix, int build,
                               ProgressCallback* progress);
  virtual ErrorCode readBuffer(const CharString& text, ScenePluginFilter* filter, const char* prefix,
                               int build, ProgressCallback* progress);
  // The stream is handed over.
  virtual ErrorCode readStream(PStream* stream, ProgressCallback* progress, int build, const char* prefix);
  virtual ErrorCode readStream(PStream* stream, ScenePluginFilter* filter, const char* prefix, int build,
                               ProgressCallback* progress);

  // Makes plug-ins of the objects the latest parse added and applies the properties of the objects it
  // extended.
  void buildPlugins(ProgressCallback* progress);

  // Applies one logged parameter change: data points at the form word, followed by the value bytes. The
  // sized form reads nothing beyond size bytes (form word included) and applies nothing from bytes that are
  // cut short; the other trusts the record to be well formed.
  void indirectParamValueChange(uint64_t pluginID, const char* name, const void* data, size_t size,
                                LumoParameterType type);
  void indirectParamValueChange(uint64_t pluginID, const char* name, const void* data,
                                LumoParameterType type);

  void addImplicitReference(LumoPlugin* holder, LumoPlugin* referenced);
  void removeImplicitReference(LumoPlugin* holder, LumoPlugin* referenced);

  // The seconds a parse of elapsedMs milliseconds is reported with.
  static double parseSeconds(uint32_t elapsedMs);

  SceneData* sceneData = nullptr;
  CommandQueue* commandQueue = nullptr;
};

struct LumoScene::SceneData final : public ParamValueOwner {
  SceneData(LumoScene* scene, PluginManager* manager, Parser* parser, int flags);
  ~SceneData();

  // ParamValueOwner.
  bool getLogSceneChanges() override;
  void logParamValueChange(uint64_t pluginID, const char* name, const void* data, LumoParameterType type,
                           int isList, int size) override;
  Plugin* findPluginByName(const char* name) override;
  Plugin* getPluginByID(uint64_t pluginID) override;
  Plugin* createPlugin(Object* object) override;
  Object* findParserObject(const char* name) override;
  LumoPluginParameter* findPluginParameter(LumoPlugin* plugin, const char* name) override;

  // A pooled value for the plug-in, following the property (or none), entered in the value index.
  ParamValue* handOut(Plugin* plugin, Property* property);
  // Back to the free list, empty; the caller takes it out of the index.
  void release(ParamValue* value);
  // The default-valued value of definition i entered into the plug-in; null for an output definition.
  LumoPluginParameter* makeDefault(LumoPlugin* plugin, int index);
  void nameInIndex(const char* name, Plugin* plugin);
  void unname(Plugin* plugin);
  // The values indexed under the identifier, in index order.
  void valuesOf(uint64_t pluginID, Table<ParamValue*, -1>& out) const;
  // Moves the values indexed under one identifier to another.
  void moveValues(uint64_t from, uint64_t to, LumoPluginInterface* into);
  // Takes every pooled value out of the parameter list of the live plug-in it belongs to.
  void detachValuesFromPlugins();
  void tellHolders(Plugin* referenced, LumoPlugin* replacement);
  void eraseHolder(Plugin* holder);
  // Steps 2 to 7 of a deletion, for a plug-in of the table.
  void deleteListed(Plugin* plugin, int releaseParams);
  void becomeRenderViewIfAsked(Plugin* plugin);
  // Before the parser deletes the object: the values that follow its properties keep what they last read.
  void freezeFollowersOf(Object* object);

  // The pool: the free list and the blocks of values.
  ParamValuePool values;
  int32_t valuesInUse = 0;
  PluginManager* pluginManager = nullptr;
  LumoScene* scene = nullptr;
  int32_t flags = 0;
  int32_t ownsPluginManager = 0;
  Parser* parser = nullptr;
  int32_t ownsParser = 0;
  Table<Plugin*, -1> plugins;
  HashMultiMap<Plugin*, LumoPlugin*> implicitReferences;
  HashMultiMap<uint64_t, ParamValue*> valueIndex;
  Table<char*, 100> deletedNames;
  Table<uint64_t, 100> deletedTypeIDs;
  Table<uint64_t, 100> deletedIDs;
  StringHashMap<Plugin*, StringKeys::kCallerOwned> nameIndex;
  LumoPlugin* renderView = nullptr;
  int32_t logSceneChanges = 0;
};

}  // namespace LmUtils
