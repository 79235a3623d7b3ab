// The registry a host integration keeps beside its plug-in manager while it translates its scene into
// renderer plug-ins: plug-ins made by name and found again by name, who refers to whom through parameters,
// deletion of what nothing refers to any more (auto-delete, which can be suspended), replacement of one
// plug-in by another in every parameter, every change reported to the command queue, the bitmap plug-in cache
// and the reference graph as a DOT file. Used from one thread at a time; no operation locks.
//
// Virtual operations keep their declaration order: host integrations built elsewhere call through it.
#pragma once

#include <cstdint>

#include "lmutils/base/HashMap.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/Plugin.h"

class PluginManager;

namespace LmUtils {
class CommandQueue;
class ProgressCallback;
}  // namespace LmUtils

// Answered by plug-ins of the host library that stay while nothing refers to them.
inline constexpr uint64_t kHostKeepInterfaceID = 2012111201;

// The host integration's parameter factory; the registry uses only the set of parameter objects it made.
struct Factory {
  LmUtils::HashSet<LmUtils::LumoPluginParameter*> params{10, 0.8f, 0.25f};
};

// One registered plug-in.
struct PluginInfo {
  static constexpr uint32_t kKeep = 1;
  static constexpr uint32_t kRescanned = 2;

  uint32_t flags = 0;
  // Identifiers of the plug-ins whose parameters refer to this one, ascending, without duplicates.
  LmUtils::Table<uint64_t, -1> references;
  // The commit batch the record was made in; -1 after a reset.
  int batch = 0;
};

// The plug-ins on the current traversal path.
class PluginSet;

class PluginManagerUtilsBase {
 public:
  PluginManagerUtilsBase();
  PluginManagerUtilsBase(const PluginManagerUtilsBase&) = delete;
  PluginManagerUtilsBase& operator=(const PluginManagerUtilsBase&) = delete;
  // Deletes no plug-in.
  virtual ~PluginManagerUtilsBase();

  // Deletes every registered plug-in and returns to the constructed state.
  virtual void freeMem();
  virtual void configure(PluginManager* manager, Factory* factory, LmUtils::CommandQueue* queue);
  virtual LmUtils::LumoPlugin* getPlugin(const char* name);
  // flags: bit 0 recreate, bit 1 log as replacement, bit 2 keep, bit 3 recreate even when made in this batch.
  virtual Plugin* newPlugin(const char* name, const char* typeName, bool& existed, int flags);
  virtual Plugin* newPlugin(const char* name, const char* typeName, bool& existed, bool recreate,
                            bool logAsReplace, bool keep);
  virtual Plugin* newBitmapPlugin(const char* fileName, int filterType, int frameSequence, int frameOffset,
                                  int frameNumber, float filterBlur, int flags, bool& existed, bool recreate,
                                  int colorSpace, float gamma, const char* psdGroupName,
                                  const char* psdAlphaName, int iflStartFrame, int iflEndCondition,
                                  float iflPlaybackRate, const char* namePrefix);
  virtual Plugin* newBitmapPlugin(const char* fileName, int filterType, int frameSequence, int frameOffset,
                                  int frameNumber, float filterBlur, int flags, bool& existed, bool recreate,
                                  int colorSpace, float gamma, const char* rgbColorSpace,
                                  const char* psdGroupName, const char* psdAlphaName, int iflStartFrame,
                                  int iflEndCondition, float iflPlaybackRate, const char* namePrefix);
  virtual void replacePlugin(Plugin* oldPlugin, Plugin* newPlugin, bool flag, bool deleteOld);
  virtual PluginInfo* getPluginInfo(Plugin* plugin);
  virtual void setReferenceCount(Plugin* plugin, int count);
  // Rebuilds every reference list from the parameters.
  virtual void scanScene();
  virtual void deleteUnreferencedPlugins();
  virtual void rescanPlugin(Plugin* plugin, bool unused);
  virtual void deletePluginAndParams(Plugin* plugin, bool unused);
  virtual void deletePluginAndParamsNonRecursive(Plugin* plugin);
  virtual void deletePlugin(Plugin* plugin);
  virtual int commitChanges();
  virtual void logScene();
  virtual void replaceParam(Plugin* owner, LmUtils::LumoPluginParameter* param, double time);
  virtual void suspendAutoDelete();
  virtual void resumeAutoDelete();
  virtual Factory* getFactory(Plugin* plugin);
  // 1 when an element equal to oldPlugin was set to newPlugin.
  virtual int setParamObject(Plugin* owner, LmUtils::LumoPluginParameter* param, Plugin* oldPlugin,
                             Plugin* newPlugin);

  void setProgressCallback(LmUtils::ProgressCallback* callback);
  void setDeleteFromPluginManagerAndFactory(bool on);
  bool isAutoDeleteSuspensionsZero() const;
  void clearBitmapPluginInfoCache(Plugin* plugin);
  void writeDotDependencyGraph(const char* path);
  void deleteAllParams(Plugin* plugin);

  LmUtils::CommandQueue* getCommandQueue() const { return commandQueue; }
  PluginManager* getPluginManager() const { return pluginManager; }

 protected:
  // keep -1: kept when the plug-in answers kHostKeepInterfaceID.
  void addPluginInfo(Plugin* plugin, int keep);
  void pluginInfoClear(Plugin* plugin);
  void appendInPluginInfo(Plugin* owner, LmUtils::LumoPluginParameter* param, PluginSet& set);
  void rescanPlugin1(Plugin* plugin, bool unused, PluginSet& set);
  void rescanParam(Plugin* owner, LmUtils::LumoPluginParameter* param, PluginSet& set);
  void traversePlugins(int mode);
  void traversePluginParams(Plugin* plugin, int mode, PluginSet& set);
  void deleteAllParams1(Plugin* plugin, PluginSet& set);
  void deleteParam(Plugin* owner, LmUtils::LumoPluginParameter* param, PluginSet& set);
  void deleteParamNonRecursive(Plugin* owner, LmUtils::LumoPluginParameter* param);
  void setPluginParam(PluginInfo* info, Plugin* oldPlugin, Plugin* newPlugin);
  void fixPluginInfos(Plugin* owner, Plugin* oldPlugin, Plugin* newPlugin);
  void fixPluginMaps(Plugin* plugin);
  void removeFromNameMap(Plugin* plugin);
  void removeFromPluginsToReplace(Plugin* plugin);

  struct State;
  State* state;
  LmUtils::CommandQueue* commandQueue = nullptr;
  PluginManager* pluginManager = nullptr;
  Factory* factory = nullptr;

 private:
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void disposeParam(LmUtils::LumoPluginParameter* param);
  // deletePluginAndParams within a traversal: plug-ins on its path are not deleted again.
  void deletePluginAndParams1(Plugin* plugin, PluginSet& set);
  bool bitmapMatches(Plugin* plugin, const char* fileName, int filterType, int frameSequence, int frameOffset,
                     int frameNumber, float filterBlur, int flags, int colorSpace, float gamma,
                     const char* rgbColorSpace, const char* psdGroupName, const char* psdAlphaName,
                     int iflStartFrame, int iflEndCondition, float iflPlaybackRate);
};

// The object of element index when that element is an object, else null (also for a null parameter).
PluginBase* getNestedLumoPlugin(LmUtils::LumoPluginParameter* param, int index);
