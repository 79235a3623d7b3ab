// The lmscene exporter: what an export covers (SceneInfoWithPlugMan), the options handed to it in versioned
// records, the markers that steer single plug-ins, and the exporter that writes a plug-in manager's
// instances as lmscene text, plain or through the AES file stream.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lmutils/base/CharString.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/writer/LmsceneNumbers.h"

class Plugin;
class PluginManager;

namespace LmUtils {

class PStream;
class ProgressCallback;
class ThreadManager;
class LumoSettingsHolder;
struct LumoParams;

struct SubfileDesc {
  // A plug-in that offers an interface with this identifier is written into this subfile.
  uint64_t interfaceID = 0;
  // Inserted into the main file name: "_" and the suffix before the extension.
  CharString suffix;
  // Zero: the subfile is not written and the plug-ins that belong to it are skipped.
  int32_t enabled = 0;
};

class SceneInfoWithPlugMan {
 public:
  static constexpr uint8_t kOwnsSettings = 1;
  // Plug-ins that need a new export name receive it as their own name instead of an exporter's entry.
  static constexpr uint8_t kRenameInPlace = 2;

  // Without settings a holder with the defaults is made and owned.
  SceneInfoWithPlugMan(PluginManager& pluginManager, LumoParams* params, LumoSettingsHolder* settings);
  ~SceneInfoWithPlugMan();
  SceneInfoWithPlugMan(const SceneInfoWithPlugMan&) = delete;
  SceneInfoWithPlugMan& operator=(const SceneInfoWithPlugMan&) = delete;

  PluginManager* pluginManager;
  LumoParams* params;
  LumoSettingsHolder* settings;
  Table<SubfileDesc, 100> subfiles;
  Table<CharString, 100> includes;
  // When not empty, only these plug-ins are written, in this order.
  Table<uint64_t, 100> pluginIDs;
  bool ownsParams = false;
  uint8_t flags = 0;
};

class LumoPluginsExporterAdditionalParameters {
 public:
  LumoPluginsExporterAdditionalParameters() = default;
  virtual ~LumoPluginsExporterAdditionalParameters() = default;
  int32_t version = 1;
  bool includeOnlyEnabledSubfiles = false;
};

class LumoPluginsExporterAdditionalParameters2 : public LumoPluginsExporterAdditionalParameters {
 public:
  LumoPluginsExporterAdditionalParameters2() { version = 2; }
  ThreadManager* threadManager = nullptr;
  int32_t numThreads = 1;
};

class LumoPluginsExporterAdditionalParameters3 : public LumoPluginsExporterAdditionalParameters2 {
 public:
  LumoPluginsExporterAdditionalParameters3() { version = 3; }
  int32_t markOnly = 0;
};

class LumoPluginsExporterAdditionalParameters4 : public LumoPluginsExporterAdditionalParameters3 {
 public:
  LumoPluginsExporterAdditionalParameters4() { version = 4; }
  ~LumoPluginsExporterAdditionalParameters4() override { headerComment.release(); }
  CharString headerComment;
};

class LumoPluginsExporterAdditionalParameters5 : public LumoPluginsExporterAdditionalParameters4 {
 public:
  LumoPluginsExporterAdditionalParameters5() { version = 5; }
  int32_t noHeader = 0;
};

class LumoPluginsExporterAdditionalParameters6 : public LumoPluginsExporterAdditionalParameters5 {
 public:
  LumoPluginsExporterAdditionalParameters6() { version = 6; }
  int32_t noSettings = 0;
};

class LumoPluginsExporterAdditionalParameters7 : public LumoPluginsExporterAdditionalParameters6 {
 public:
  LumoPluginsExporterAdditionalParameters7() { version = 7; }
  PStream* outputStream = nullptr;
};

// Carried by a plug-in that is never written (added by the caller, not owned).
class DontExportInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return EXT_DONTEXPORT; }
  PluginBase* getPlugin() const override { return nullptr; }
};
extern DontExportInterface dontExportInterface;

// Carried by a plug-in whose block is in the file already: later, incremental writes add only its keys.
class ExportedInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return EXT_EXPORTED_INTERFACE; }
  PluginBase* getPlugin() const override { return nullptr; }
};

class LumoPluginsExporterBase {
 public:
  // fullWrite: the first call of an export (header, settings, includes; creates the files); later calls
  // append the keys of [windowStart, windowEnd]. 1 on success, else 0.
  virtual int exportPlugins(int fullWrite, double time, double windowStart, double windowEnd,
                            int reserved) = 0;
  virtual ~LumoPluginsExporterBase() = default;

  static LumoPluginsExporterBase* newLumoPluginsExporter(SceneInfoWithPlugMan& scene, const char* fileName,
                                                         int keyWindowMode);
  static LumoPluginsExporterBase* newLumoPluginsExporterEx(SceneInfoWithPlugMan& scene, const char* fileName,
                                                           int keyWindowMode, ProgressCallback* callback);
  static LumoPluginsExporterBase* newLumoPluginsExporterEncrypted(SceneInfoWithPlugMan& scene,
                                                                  const char* fileName, char* const key,
                                                                  int keyWindowMode,
                                                                  ProgressCallback* callback);
  static void deleteLumoPluginsExporter(LumoPluginsExporterBase* exporter);
};

class LumoPluginsExporterBaseExt : public LumoPluginsExporterBase, public PluginBase {
 public:
  using LumoPluginsExporterBase::exportPlugins;
  // A file name, when given, replaces the one of the exporter's creation (and its frame number).
  virtual int exportPlugins(int fullWrite, double time, double windowStart, double windowEnd, int reserved,
                            const char* fileName) = 0;

  static LumoPluginsExporterBaseExt* newLumoPluginsExporter(SceneInfoWithPlugMan& scene, const char* fileName,
                                                            int keyWindowMode, ProgressCallback* callback);
  static LumoPluginsExporterBaseExt* newLumoPluginsExporterEncrypted(SceneInfoWithPlugMan& scene,
                                                                     const char* fileName, char* const key,
                                                                     int keyWindowMode,
                                                                     ProgressCallback* callback);
  static void deleteLumoPluginsExporter(LumoPluginsExporterBaseExt* exporter);
};

class LumoPluginsExporter;

class LumoPluginsExporterExtendedInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return EXT_LUMO_PLUGINS_EXPORTER_EXTENDED; }
  PluginBase* getPlugin() const override;
  // Copies the options of every record p's version holds; answers 0.
  virtual int setAdditionalParameters(const LumoPluginsExporterAdditionalParameters& p);

  LumoPluginsExporter* exporter = nullptr;
};

class LumoPluginsExporterStreamInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return EXT_LUMO_PLUGINS_EXPORTER_STREAM; }
  PluginBase* getPlugin() const override;
  virtual PStream* getOutputStream();

  LumoPluginsExporter* exporter = nullptr;
};

class LumoPluginsExporter : public LumoPluginsExporterBaseExt {
 public:
  LumoPluginsExporter(SceneInfoWithPlugMan& scene, const char* fileName, int keyWindowMode,
                      ProgressCallback* callback, const char* key);
  ~LumoPluginsExporter() override;

  int exportPlugins(int fullWrite, double time, double windowStart, double windowEnd, int reserved) override;
  int exportPlugins(int fullWrite, double time, double windowStart, double windowEnd, int reserved,
                    const char* fileName) override;
  PluginInterface* getInterface(uint64_t id) override;

  // Creation.
  SceneInfoWithPlugMan* scene;
  PluginManager* pluginManager;
  LumoParams* params;
  LumoSettingsHolder* settings;
  ProgressCallback* callback;
  int keyWindowMode;
  uint8_t key[16] = {};
  bool encrypted = false;
  std::string baseName;
  std::string path;

  // Options.
  bool includeOnlyEnabledSubfiles = false;
  bool markOnly = false;
  bool noHeader = false;
  int noSettings = 0;
  PStream* outputStream = nullptr;
  CharString headerComment;
  ThreadManager* threadManager = nullptr;
  int threadCount = 1;

  // Across writes.
  int writtenCount = 0;
  std::unordered_map<std::string, int> pluginTypeCounts;
  std::unordered_map<Plugin*, std::string> renames;
  LmsceneNumbers numbers;

  LumoPluginsExporterExtendedInterface extended;
  LumoPluginsExporterStreamInterface stream;

 private:
  struct Pass;
  int runPass(Pass& pass);
  void writeHeader(std::string& out);
  bool writeBlock(Pass& pass, Plugin* plugin);
  // Writes the pieces out (renaming a full write's files into place), reports and answers the result.
  int finishPass(Pass& pass, bool ok, bool opened);
};

}  // namespace LmUtils
