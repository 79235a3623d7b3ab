/*
 * Writes the plug-ins of a scene as lmscene text, first in a full pass and then in passes that
 * append what is animated. exportPlugins chooses the path and removes leftover temporary files;
 * runPass opens the outputs, names the plug-ins, writes header and settings and calls writeBlock
 * for each plug-in; finishPass brings the collected text to the files or the stream. Two things
 * last from pass to pass: the marker interface on plug-ins already written, and the renames map. A
 * full pass removes the markers, so it must come before the passes that append to it.
 */
#include "lmutils/scene/writer/LumoPluginsExporter.h"

#include <locale.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "lmutils/base/Exception.h"
#include "lmutils/base/PAESFileStream.h"
#include "lmutils/base/PFileStream.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/PluginManager.h"
#include "lmutils/scene/writer/LmsceneNames.h"
#include "lmutils/scene/writer/LmsceneValueWriter.h"
#include "lmutils/scene/writer/LumoParams.h"
#include "lmutils/scene/writer/LumoSettingsHolder.h"
#include "lmutils/scene/writer/SettingsBlocks.h"
#include "lmutils/scenefile/DefaultUIGuides.h"

namespace LmUtils {

DontExportInterface dontExportInterface;

namespace {

// One object serves as the marker for all plug-ins and holds nothing about who wrote them, so two
// exporters working on the same plug-ins see each other's marks.
ExportedInterface exportedInterface;

// File names handed in are cut after this many bytes. Frame numbers and subfile suffixes are added
// later and may make the final path longer.
constexpr size_t kMaxPath = 255;
constexpr const char* kSlashes = "/////////////////////////////////////////";

bool hasMarker(Plugin* plugin) {
  return plugin->getInterface(EXT_EXPORTED_INTERFACE) != nullptr;
}

// Gives an empty string instead of null, so the result can go straight into map keys and "%s"
// formats.
const char* typeName(Plugin* plugin) {
  PluginDesc* desc = plugin->getPluginDesc();
  const char* name = desc != nullptr ? desc->getName() : nullptr;
  return name != nullptr ? name : "";
}

// The text is copied because the CharString that holds it ends with this function.
std::string errorText(const ErrorCode& error) {
  const CharString text = error.toString();
  return text.ptr() != nullptr ? text.ptr() : "";
}

template <typename F>
class PluginLambda : public EnumPluginCallback {
 public:
  explicit PluginLambda(F f) : f(std::move(f)) {}
  int process(Plugin* plugin) override { return f(plugin); }
  F f;
};

// Lets a lambda serve as the enumeration callback. The lambda's result is passed on unchanged: the
// callers here return 1 to go on and 0 to stop. The callback object lives on this stack frame,
// just for the duration of the call.
template <typename F>
int enumPlugins(PluginManager* manager, F f) {
  PluginLambda<F> callback(std::move(f));
  return manager->enumPlugins(&callback);
}

// Guides that are absent or cannot be parsed count as "not a file", in which case the string keeps
// its folder even when paths are stripped.
bool isFileAsset(const LumoParameterListDesc::ParamDef* def) {
  if (def == nullptr || def->uiGuides == nullptr) return false;
  DefaultUIGuides guides(nullptr);
  if (guides.parse(def->uiGuides).head != nullptr) return false;
  return guides.hasGuide(uiGuideFileAsset);
}

// The whole plain content of an encrypted file, to append to: the cipher stream writes from the start only.
// A file that is not there starts empty; one that cannot be read whole (another key's size, a cut or plain
// file) is an error, so that the pass never replaces it with what it could not read.
ErrorCode readEncrypted(const std::string& path, const uint8_t* key, std::string& text) {
  text.clear();
  if (access(path.c_str(), F_OK) != 0) return ErrorCode();
  PAESFileStream in;
  in.setKey(key);
  ErrorCode error =
      in.SetParams(path.c_str(), PFileStream::kAccessRead, PFileStream::kShareRead, PFileStream::kOpenExisting);
  if (error.head == nullptr) error = in.Open();
  if (error.head != nullptr) return error;
  const int64_t size = in.GetSize();
  // Read takes a 32-bit length, so a file of more than 2147483647 bytes is refused here before the
  // cast could cut its size.
  if (size < 0 || size > INT32_MAX) {
    in.Close();
    return ErrorCode("LumoPluginsExporter", -1, "Cannot read the encrypted file");
  }
  text.resize(static_cast<size_t>(size));
  int32_t n = 0;
  error = in.Read(text.data(), static_cast<int32_t>(size), n);
  in.Close();
  if (error.head == nullptr && n != size)
    error = ErrorCode("LumoPluginsExporter", -1, "The encrypted file ends early");
  // A failed read hands back no partial text, so the caller cannot mistake a piece of the file for
  // its content.
  if (error.head != nullptr) text.clear();
  return error;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Records.

SceneInfoWithPlugMan::SceneInfoWithPlugMan(PluginManager& pluginManager, LumoParams* params,
                                           LumoSettingsHolder* settings)
    : pluginManager(&pluginManager), params(params), settings(settings) {
  // Without settings from the caller the scene makes its own and notes that in flags; the
  // destructor deletes them only then, and settings passed in stay with the caller.
  if (this->settings == nullptr) {
    this->settings = new LumoSettingsHolder();
    flags |= kOwnsSettings;
  }
}

SceneInfoWithPlugMan::~SceneInfoWithPlugMan() {
  if (ownsParams) delete params;
  if ((flags & kOwnsSettings) != 0) delete settings;
}

// ---------------------------------------------------------------------------------------------------------
// Creation.

LumoPluginsExporterBase* LumoPluginsExporterBase::newLumoPluginsExporter(SceneInfoWithPlugMan& scene,
                                                                         const char* fileName,
                                                                         int keyWindowMode) {
  // The result is null when the exporter's memory cannot be allocated, so callers must test it.
  // The exporter refers to scene and reads it again in each pass, so the scene must outlive it.
  return new (std::nothrow) LumoPluginsExporter(scene, fileName, keyWindowMode, nullptr, nullptr);
}

LumoPluginsExporterBase* LumoPluginsExporterBase::newLumoPluginsExporterEx(SceneInfoWithPlugMan& scene,
                                                                           const char* fileName,
                                                                           int keyWindowMode,
                                                                           ProgressCallback* callback) {
  return new (std::nothrow) LumoPluginsExporter(scene, fileName, keyWindowMode, callback, nullptr);
}

LumoPluginsExporterBase* LumoPluginsExporterBase::newLumoPluginsExporterEncrypted(
    SceneInfoWithPlugMan& scene, const char* fileName, char* const key, int keyWindowMode,
    ProgressCallback* callback) {
  return new (std::nothrow) LumoPluginsExporter(scene, fileName, keyWindowMode, callback, key);
}

void LumoPluginsExporterBase::deleteLumoPluginsExporter(LumoPluginsExporterBase* exporter) {
  delete exporter;
}

LumoPluginsExporterBaseExt* LumoPluginsExporterBaseExt::newLumoPluginsExporter(SceneInfoWithPlugMan& scene,
                                                                               const char* fileName,
                                                                               int keyWindowMode,
                                                                               ProgressCallback* callback) {
  return new (std::nothrow) LumoPluginsExporter(scene, fileName, keyWindowMode, callback, nullptr);
}

LumoPluginsExporterBaseExt* LumoPluginsExporterBaseExt::newLumoPluginsExporterEncrypted(
    SceneInfoWithPlugMan& scene, const char* fileName, char* const key, int keyWindowMode,
    ProgressCallback* callback) {
  return new (std::nothrow) LumoPluginsExporter(scene, fileName, keyWindowMode, callback, key);
}

void LumoPluginsExporterBaseExt::deleteLumoPluginsExporter(LumoPluginsExporterBaseExt* exporter) {
  LumoPluginsExporterBase::deleteLumoPluginsExporter(exporter);
}

// ---------------------------------------------------------------------------------------------------------
// Interfaces and options.

PluginBase* LumoPluginsExporterExtendedInterface::getPlugin() const {
  return exporter;
}
PluginBase* LumoPluginsExporterStreamInterface::getPlugin() const {
  return exporter;
}
PStream* LumoPluginsExporterStreamInterface::getOutputStream() {
  return exporter->outputStream;
}

int LumoPluginsExporterExtendedInterface::setAdditionalParameters(
    const LumoPluginsExporterAdditionalParameters& p) {
  LumoPluginsExporter& e = *exporter;
  e.includeOnlyEnabledSubfiles = p.includeOnlyEnabledSubfiles;
  // The version says which of the derived structs the caller really passed, which is what makes
  // each cast below valid. Fields of higher versions keep their earlier values: version 3 sets the
  // threads and markOnly but leaves the header comment and the output stream alone.
  if (p.version >= 2) {
    const auto& p2 = static_cast<const LumoPluginsExporterAdditionalParameters2&>(p);
    e.threadManager = p2.threadManager;
    // Without a thread manager the export is single-threaded whatever numThreads says. With one, a
    // number below 1 means one thread for each processor online.
    if (p2.threadManager == nullptr) {
      e.threadCount = 1;
    } else {
      e.threadCount = p2.numThreads >= 1 ? p2.numThreads : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    }
  }
  if (p.version >= 3)
    e.markOnly = static_cast<const LumoPluginsExporterAdditionalParameters3&>(p).markOnly != 0;
  if (p.version >= 4)
    e.headerComment = static_cast<const LumoPluginsExporterAdditionalParameters4&>(p).headerComment;
  if (p.version >= 5)
    e.noHeader = static_cast<const LumoPluginsExporterAdditionalParameters5&>(p).noHeader != 0;
  if (p.version >= 6)
    e.noSettings = static_cast<const LumoPluginsExporterAdditionalParameters6&>(p).noSettings;
  if (p.version >= 7)
    e.outputStream = static_cast<const LumoPluginsExporterAdditionalParameters7&>(p).outputStream;
  return 0;
}

LumoPluginsExporter::LumoPluginsExporter(SceneInfoWithPlugMan& scene, const char* fileName, int keyWindowMode,
                                         ProgressCallback* callback, const char* key)
    : scene(&scene),
      pluginManager(scene.pluginManager),
      params(scene.params),
      settings(scene.settings),
      callback(callback),
      keyWindowMode(keyWindowMode),
      numbers(callback) {
  if (key != nullptr) {
    // Copies a fixed number of bytes and does not stop at a zero, so the caller's key must be at
    // least as long as the member array.
    std::memcpy(this->key, key, sizeof this->key);
    encrypted = true;
  }
  if (fileName != nullptr) baseName.assign(fileName, strnlen(fileName, kMaxPath));
  // The two interface objects are members that point back to their exporter, so they are valid
  // only as long as it lives and at this address.
  extended.exporter = this;
  stream.exporter = this;
}

LumoPluginsExporter::~LumoPluginsExporter() {
  headerComment.release();
}

PluginInterface* LumoPluginsExporter::getInterface(uint64_t id) {
  // Hands out the two interfaces built into the exporter and leaves other IDs to the base class.
  if (id == EXT_LUMO_PLUGINS_EXPORTER_EXTENDED) return &extended;
  if (id == EXT_LUMO_PLUGINS_EXPORTER_STREAM) return &stream;
  return PluginBase::getInterface(id);
}

// ---------------------------------------------------------------------------------------------------------
// The write pass.

struct LumoPluginsExporter::Pass {
  // One output of the pass. Its text is collected in memory, and finishPass writes it out once the
  // whole pass has succeeded.
  struct Piece {
    std::string name;  // empty for the main output, else the subfile's suffix
    std::string path;  // the file the text ends up in
    std::string temp;  // a full write's file, renamed over the path when the pass succeeds
    std::string text;
    // An encrypted later pass: the plain text already in the file, written again before the new text.
    std::string existing;
    // A plain later pass: the file's size before this pass appended to it, -1 before that.
    int64_t appendedAt = -1;
  };

  int fullWrite = 0;
  double time = 0.0;
  double windowStart = 0.0;
  double windowEnd = 0.0;
  bool cancelPoll = false;
  bool toStream = false;
  // A deque: the texts stay where they are while subfiles are added, the threaded output points at them.
  std::deque<Piece> pieces;
  // The index of the piece that takes the current plug-in. Piece 0 is the main output, so 0 also
  // means that no subfile has been found.
  int current = 0;
  std::unordered_set<std::string> taken;
  // Points at a local object of runPass, so it may be used only while that function is running.
  LmsceneValueWriter* values = nullptr;
  // With worker threads: the payloads the value writer left to them, and the output that orders them.
  std::vector<LmsceneValueWriter::Deferred> deferred;
  // Declared after pieces and therefore destroyed before them, which matters because it holds
  // pointers to their texts.
  std::unique_ptr<MultiThreadedStream> threaded;

  // With worker threads the plain text must take the same way as the work items, or the two would
  // lose their order within the piece.
  void put(int piece, const char* text, size_t n) {
    std::string* out = &pieces[size_t(piece)].text;
    if (threaded != nullptr) {
      threaded->write(out, text, n);
    } else {
      out->append(text, n);
    }
  }
  void put(int piece, const std::string& text) { put(piece, text.data(), text.size()); }
  void put(int piece, const char* text) { put(piece, text, std::strlen(text)); }
  // A parameter's line with the work items left in it handed over in their places.
  void putLine(int piece, const std::string& line) {
    // Cuts the line at the offsets, which emitList recorded in rising order. For a line of 30
    // characters with one item at 18, the first 18 characters go out, then the item, then the last
    // 12. Without items the line goes out in one part.
    size_t at = 0;
    for (LmsceneValueWriter::Deferred& d : deferred) {
      put(piece, line.data() + at, d.offset - at);
      // release gives up this side's ownership: from here on the item belongs to the threaded
      // output.
      threaded->write(&pieces[size_t(piece)].text, d.item.release());
      at = d.offset;
    }
    deferred.clear();
    put(piece, line.data() + at, line.size() - at);
  }
};

int LumoPluginsExporter::exportPlugins(int fullWrite, double time, double windowStart, double windowEnd,
                                       int reserved) {
  return exportPlugins(fullWrite, time, windowStart, windowEnd, reserved, nullptr);
}

int LumoPluginsExporter::exportPlugins(int fullWrite, double time, double windowStart, double windowEnd, int,
                                       const char* fileName) {
  Pass pass;
  pass.fullWrite = fullWrite;
  pass.time = time;
  pass.windowStart = windowStart;
  pass.windowEnd = windowEnd;
  if (fileName != nullptr) {
    // A name given here replaces baseName and so remains in use for later passes that give none.
    baseName.assign(fileName, strnlen(fileName, kMaxPath));
    path = baseName;
  } else if (settings->frameNumberInFileName != 0 && fullWrite != 0) {
    char frame[32];
    // The cast drops the fraction, so time 12.7 gives "0012". The number goes into the name only
    // in a full pass.
    std::snprintf(frame, sizeof frame, "%04d", static_cast<int>(time));
    path = insertFileNameSuffix(baseName.c_str(), frame);
  } else {
    path = baseName;
  }
  int result = 0;
  try {
    // result stays 0 when an exception ends the pass, so callers see the same value as for a
    // failed write.
    result = runPass(pass);
  } catch (const Exception& e) {
    // Memory ran out for the pass: nothing of it is kept, the previous files stay.
    pass.threaded.reset();
    if (callback != nullptr) callback->error("lmscene export failed: %s", e.getMessage());
  } catch (const std::bad_alloc&) {
    pass.threaded.reset();
    if (callback != nullptr) callback->error("lmscene export failed: out of memory");
  }
  for (Pass::Piece& piece : pass.pieces) {
    // finishPass clears temp after each successful rename, so what is still named here belongs to
    // a pass or a piece that failed.
    if (!piece.temp.empty()) std::remove(piece.temp.c_str());
  }
  return result;
}

int LumoPluginsExporter::runPass(Pass& pass) {
  numbers.callback = callback;
  numbers.arm();
  // The qualified call goes past the override in this class and asks the base for an interface
  // that the host may have attached to the exporter.
  pass.cancelPoll = PluginBase::getInterface(kExportCancelPollInterfaceID) != nullptr;
  if (callback != nullptr) {
    if (threadCount > 1) {
      callback->print(ProgressCallback::kLevelDebug, "Multi-threaded lmscene writhing with %d threads",
                      threadCount);
    } else {
      callback->print(ProgressCallback::kLevelDebug, "Single-threaded lmscene writing");
    }
    // Numbers are formatted with a C locale object of the writing thread; the process locale is never
    // switched, so other threads keep theirs.
    const char* locale = setlocale(LC_NUMERIC, nullptr);
    if (locale != nullptr && *locale != 0)
      callback->print(ProgressCallback::kLevelDebug, "Current numeric locale is \"%s\"\n", locale);
  }

  // Outputs. A full write goes to files beside the final ones and replaces them only when it succeeded.
  pass.toStream = outputStream != nullptr;
  const bool full = pass.fullWrite != 0;
  // The main output must be the first piece: its empty name marks it, and the search for subfiles
  // in writeBlock starts at 1.
  pass.pieces.push_back({"", path, "", "", "", -1});
  if (pass.toStream) {
    if (scene->subfiles.count > 0 && callback != nullptr)
      callback->warning(
          "Exporting lmscene to memory buffer is incompatible with the use of subfiles - subfiles will be "
          "discarded.");
  } else {
    auto openError = [&](const std::string& name, const ErrorCode& error) {
      if (callback == nullptr) return;
      if (error.head != nullptr) {
        callback->error("Could not open file \"%s\" for writing (%s)", name.c_str(),
                        errorText(error).c_str());
      } else {
        callback->error("Could not open file \"%s\" for writing", name.c_str());
      }
    };
    // Tries each output before any text is made, so that a file that cannot be opened ends the
    // pass early. The file is closed again at once; finishPass opens it anew for the real text.
    auto create = [&](Pass::Piece& piece) {
      if (!full && encrypted) {
        const ErrorCode error = readEncrypted(piece.path, key, piece.existing);
        if (error.head != nullptr) openError(piece.path, error);
        return error.head == nullptr;
      }
      PFileStream file;
      // The text goes to a neighbour of the final file first, for example "scene.lmscene.writing",
      // and the earlier file stays as it is until the rename.
      if (full) piece.temp = piece.path + ".writing";
      const std::string& name = full ? piece.temp : piece.path;
      const ErrorCode error = full ? file.Create(name.c_str(), PFileStream::kCreateAlways)
                                   : file.Create(name.c_str(), PFileStream::kAppend);
      if (error.head != nullptr || file.IsOpened() == 0) {
        // Clearing the name keeps exportPlugins from removing a file that this pass did not
        // create.
        if (full) piece.temp.clear();
        openError(piece.path, error);
        return false;
      }
      file.Close();
      return true;
    };
    if (!create(pass.pieces[0])) return finishPass(pass, false, false);
    if (full) {
      for (int i = 0; i < scene->subfiles.count; ++i) {
        const SubfileDesc& sub = scene->subfiles[i];
        if (sub.enabled == 0) continue;
        const char* suffix = sub.suffix.ptr() != nullptr ? sub.suffix.ptr() : "";
        bool open = false;
        // Several subfile entries may have the same suffix; they share one piece, so the file is
        // not created twice and their text is gathered in one place.
        for (const Pass::Piece& piece : pass.pieces)
          open = open || (!piece.name.empty() && piece.name == suffix);
        if (open) continue;
        pass.pieces.push_back({suffix, insertFileNameSuffix(path.c_str(), suffix), "", "", "", -1});
        if (!create(pass.pieces.back())) return finishPass(pass, false, false);
      }
    }
  }
  // The counts cover all passes since the last full one, because a later pass adds the plug-ins
  // that it newly names.
  if (full) pluginTypeCounts.clear();

  // Naming. On a later pass the names already in the file stay taken, so that no new plug-in gets one.
  const bool renameInPlace = (scene->flags & SceneInfoWithPlugMan::kRenameInPlace) != 0;
  int named = 0;
  int unnamed = 0;
  // Must run to its end before the next enumeration: a new plug-in may come earlier in the order
  // than an old one whose name it would otherwise take. In a full pass it collects nothing, since
  // each name is settled anew.
  enumPlugins(pluginManager, [&](Plugin* plugin) {
    if (plugin->getInterface(LumoPluginInterface::kInterfaceID) == nullptr || full || !hasMarker(plugin))
      return 1;
    auto entry = renames.find(plugin);
    const char* name = entry != renames.end() ? entry->second.c_str() : plugin->getPluginName();
    if (name != nullptr && *name != 0) pass.taken.insert(name);
    return 1;
  });
  enumPlugins(pluginManager, [&](Plugin* plugin) {
    if (plugin->getInterface(LumoPluginInterface::kInterfaceID) == nullptr) return 1;
    if (!full && hasMarker(plugin)) return 1;
    ++named;
    auto entry = renames.find(plugin);
    const std::string exportName = entry != renames.end()
                                       ? entry->second
                                       : (plugin->getPluginName() != nullptr ? plugin->getPluginName() : "");
    // Counted before the settings are written, because writeSettingsBlocks asks through its
    // callback which types occur in the scene.
    ++pluginTypeCounts[typeName(plugin)];
    if (exportName.empty()) {
      char made[300];
      // The counter is shared by all types: an unnamed Mesh followed by an unnamed Light gives
      // plg_Mesh_0000 and plg_Light_0001. The name is set on the plug-in itself, whatever
      // renameInPlace says.
      std::snprintf(made, sizeof made, "plg_%s_%04d", typeName(plugin), unnamed++);
      plugin->setPluginName(made);
    }
    const char* own = plugin->getPluginName();
    if (own != nullptr && *own != 0) {
      std::string name = own;
      bool changed = convertToValidLmscenePluginName(name.c_str()) != 0;
      // The call stands left of "|| changed", so the name is made unique even when the conversion
      // has already changed it.
      changed = makeUniqueLmsceneName(name, pass.taken) || changed;
      if (changed) {
        // With kRenameInPlace the scene's own plug-in gets the new name. Otherwise the plug-in
        // stays as it is and the name is kept in renames, where block heads and references look it
        // up.
        if (renameInPlace) {
          plugin->setPluginName(name.c_str());
        } else {
          renames.emplace(plugin, name);
        }
      }
      pass.taken.insert(name);
    }
    // Without the marker writeBlock treats the plug-in as new and writes its constant parameters
    // again.
    if (full) plugin->removeInterface(&exportedInterface);
    return 1;
  });

  std::string& main = pass.pieces[0].text;
  if (full) {
    if (!noHeader) writeHeader(main);
    // Settings belong to an export of the whole scene; when the caller lists plug-in IDs they are
    // left out.
    if (scene->pluginIDs.count == 0 && noSettings == 0) {
      main += "\n";
      writeSettingsBlocks(
          main, numbers, params, *settings,
          [&](const char* type) { return pluginTypeCounts.count(type) != 0; }, pass.time);
      main += "\n";
    }
  }
  // This and the text before it is appended directly, which keeps its order only because the
  // threaded output has not been started yet. Once it runs, text must go through Pass::put.
  main += "// Frame at time ";
  numbers.appendG(main, pass.time);
  main += "\n\n";

  if (callback != nullptr) {
    if (full) {
      callback->setTitle("Writing lmscene file...");
      callback->setTotal(scene->pluginIDs.count > 0 ? scene->pluginIDs.count : named);
    }
    callback->start();
    callback->setProgress(0);
  }
  writtenCount = 0;

  LmsceneValueWriter values(numbers, callback);
  values.hexFormat = settings->hexFormat;
  values.compressLists = settings->compressLists;
  values.stripPaths = settings->stripPaths;
  values.keyWindowMode = keyWindowMode;
  values.fullWrite = full;
  values.exportTime = pass.time;
  values.windowStart = pass.windowStart;
  values.windowEnd = pass.windowEnd;
  // References take their names from the same map as the first line of a block, so that a renamed
  // plug-in is still found under the name it was written with.
  values.exportName = [this](LumoPlugin* plugin) -> const char* {
    auto entry = renames.find(plugin);
    return entry != renames.end() ? entry->second.c_str() : plugin->getPluginName();
  };
  pass.values = &values;
  if (threadCount > 1) {
    pass.threaded = std::make_unique<MultiThreadedStream>();
    if (pass.threaded->start(threadManager, threadCount)) {
      // The value writer defers lists only if the workers really started. Otherwise this pointer
      // stays null and emitList makes each payload at once, as in a single-threaded pass.
      values.deferred = &pass.deferred;
    } else {
      pass.threaded.reset();
    }
  }

  bool ok = true;
  // Left out are plug-ins that carry the no-export interface, those with static data in a later
  // pass, and those that do not offer the renderer plug-in interface.
  auto skipped = [&](Plugin* plugin) {
    return plugin->getInterface(EXT_DONTEXPORT) != nullptr ||
           (!full && plugin->getInterface(kStaticDataInterfaceID) != nullptr) ||
           plugin->getInterface(LumoPluginInterface::kInterfaceID) == nullptr;
  };
  // Marks the plug-ins as exported without writing their blocks, so that later passes append only
  // animated parameters, as if the whole scene had been written before.
  if (full && markOnly) {
    enumPlugins(pluginManager, [&](Plugin* plugin) {
      if (!hasMarker(plugin)) plugin->addInterface(&exportedInterface, 0);
      return 1;
    });
  } else if (scene->pluginIDs.count == 0) {
    enumPlugins(pluginManager, [&](Plugin* plugin) {
      if (skipped(plugin)) return 1;
      ok = writeBlock(pass, plugin);
      // Returning 0 stops the enumeration at the first block that fails. The loop over the ID list
      // below goes on after a failure, but the pass counts as failed there too.
      return ok ? 1 : 0;
    });
  } else {
    for (int i = 0; i < scene->pluginIDs.count; ++i) {
      Plugin* plugin = pluginManager->getPlugin(scene->pluginIDs[i]);
      // An ID without a plug-in is reported and skipped; it does not fail the pass.
      if (plugin == nullptr) {
        if (callback != nullptr)
          callback->warning("Exporter couldn't find plugin with ID %llu",
                            static_cast<unsigned long long>(scene->pluginIDs[i]));
        continue;
      }
      if (skipped(plugin)) continue;
      if (!writeBlock(pass, plugin)) ok = false;
    }
  }

  if (full) {
    if (!pass.toStream) {
      std::unordered_set<std::string> included;
      for (int i = 0; i < scene->subfiles.count; ++i) {
        const SubfileDesc& sub = scene->subfiles[i];
        // A disabled subfile is not written in this pass, but its #include line still is, unless
        // includeOnlyEnabledSubfiles is set.
        if (includeOnlyEnabledSubfiles && sub.enabled == 0) continue;
        const std::string name =
            insertFileNameSuffix(path.c_str(), sub.suffix.ptr() != nullptr ? sub.suffix.ptr() : "");
        const std::string shown = settings->stripPaths != 0 ? fileNameOnly(name.c_str()) : name;
        // Compares the names as they are shown, so two entries that lead to the same text give one
        // #include line.
        if (!included.insert(shown).second) continue;
        pass.put(0, "#include \"" + shown + "\"\n");
      }
    }
    for (int i = 0; i < scene->includes.count; ++i) {
      pass.put(0, "#include \"");
      if (scene->includes[i].ptr() != nullptr) pass.put(0, scene->includes[i].ptr());
      pass.put(0, "\"\n");
    }
    pass.put(0, "\n");
  }
  if (pass.threaded != nullptr) {
    // Every payload must be in its place before the outputs are written; one that failed breaks the file.
    if (!pass.threaded->finish()) {
      ok = false;
      if (callback != nullptr) callback->error("A list of the scene could not be encoded");
    }
    pass.threaded.reset();
  }
  return finishPass(pass, ok, true);
}

void LumoPluginsExporter::writeHeader(std::string& out) {
  out += kSlashes;
  out += "\n// Exported by Kestrix Plugins Exporter\n";
  // The build's date as "Mmm d hh:mm:ss yyyy": the compiler's date split into its words, then the time.
  char month[8] = {}, day[8] = {}, year[8] = {};
  // The day is padded with a second blank when it has one digit; "%7s" skips blanks, so the three
  // words are found either way.
  std::sscanf(__DATE__, "%7s %7s %7s", month, day, year);
  char line[512];
  // The numbers are printed in hexadecimal, so 0x41 appears as "41" and the version reads 4.41.00.
  std::snprintf(line, sizeof line, "// Kestrix core version is %x.%02x.%02x built at %s %s %s %s", 4, 0x41, 0,
                month, day, __TIME__, year);
  out += line;
  out += '\n';
  const std::time_t now = std::time(nullptr);
  char when[64] = {};
  ctime_r(&now, when);
  const size_t n = std::strlen(when);
  // ctime_r ends its text with a line break, which is removed because the line is ended below.
  if (n > 0 && when[n - 1] == '\n') when[n - 1] = 0;
  out += "// Exported at ";
  out += when;
  out += '\n';
  if (const char* comment = headerComment.ptr()) {
    const char* blanks = " \t\n\r\v\f";
    const char* p = comment;
    while (*p != 0) {
      // Splits the comment at each "\n" or "\r" and puts "// " before each part, so that no line
      // of it can be read as scene text. " a \r\n\r\nb" gives "// a" and "// b": blanks at both
      // ends are trimmed, and empty parts, such as the one inside "\r\n", are dropped.
      const size_t len = std::strcspn(p, "\n\r");
      std::string piece(p, len);
      p += len;
      if (*p != 0) ++p;
      const size_t first = piece.find_first_not_of(blanks);
      if (first == std::string::npos) continue;
      const size_t last = piece.find_last_not_of(blanks);
      out += "// " + piece.substr(first, last - first + 1) + "\n";
    }
  }
  out += kSlashes;
  out += '\n';
}

// Chooses the piece for the plug-in, then writes its parameters as one block and marks it as
// exported. A result of false fails the whole pass; a plug-in left out because its subfile is
// disabled or cannot be opened returns true.
bool LumoPluginsExporter::writeBlock(Pass& pass, Plugin* plugin) {
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  LumoParameterList* list = lumo != nullptr ? lumo->paramList : nullptr;
  const LumoParameterListDesc* desc = list != nullptr ? list->desc : nullptr;
  if (desc == nullptr) return false;
  const bool full = pass.fullWrite != 0;

  pass.current = 0;
  if (!pass.toStream) {
    for (int i = 0; i < scene->subfiles.count; ++i) {
      const SubfileDesc& sub = scene->subfiles[i];
      // The first subfile whose interface the plug-in carries decides, so the order of
      // scene->subfiles matters for a plug-in that carries several.
      if (plugin->getInterface(sub.interfaceID) == nullptr) continue;
      // The plug-in is not moved to the main file instead: it is left out altogether and gets no
      // marker.
      if (sub.enabled == 0) return true;
      const char* suffix = sub.suffix.ptr() != nullptr ? sub.suffix.ptr() : "";
      for (size_t k = 1; k < pass.pieces.size() && pass.current == 0; ++k) {
        if (pass.pieces[k].name == suffix) pass.current = static_cast<int>(k);
      }
      if (pass.current == 0) {
        // A later pass appends to the subfiles of the first one.
        const std::string name = insertFileNameSuffix(path.c_str(), suffix);
        std::string existing;
        ErrorCode error;
        bool opened = false;
        if (encrypted) {
          error = readEncrypted(name, key, existing);
          opened = error.head == nullptr;
        } else {
          PFileStream file;
          error = file.Create(name.c_str(), PFileStream::kAppend);
          opened = error.head == nullptr && file.IsOpened() != 0;
          if (opened) file.Close();
        }
        if (!opened) {
          if (callback != nullptr)
            callback->warning("Could not open file \"%s\" for writing; plugin \"%s\" is not exported",
                              name.c_str(),
                              plugin->getPluginName() != nullptr ? plugin->getPluginName() : "");
          return true;
        }
        // The new piece stays in the list, so the next plug-in of this subfile finds it in the
        // search above and the file is not opened or read again.
        pass.pieces.push_back({suffix, name, "", "", std::move(existing), -1});
        pass.current = static_cast<int>(pass.pieces.size()) - 1;
      }
      break;
    }
  }
  const int piece = pass.current;

  if (callback != nullptr) callback->setProgress(writtenCount);
  // Counts each plug-in that gets this far, even one for which a later pass finds nothing to
  // write.
  ++writtenCount;
  bool cancelled = pass.cancelPoll && callback != nullptr && callback->getAbort() != 0;

  // Called only when there is text for the block, so that a later pass leaves no empty blocks for
  // plug-ins whose values have not changed. It also sets the marker.
  auto firstLine = [&]() {
    pass.put(piece, typeName(plugin));
    pass.put(piece, " ");
    pass.put(piece, pass.values->exportName(lumo));
    pass.put(piece, " {\n");
    if (!hasMarker(plugin)) plugin->addInterface(&exportedInterface, 0);
  };
  bool started = false;
  // Must be read before firstLine, which adds the marker. Asked later, it would make the loop skip
  // the constant parameters that follow the first written one.
  const bool wasExported = hasMarker(plugin);
  const bool pollEachParam =
      plugin->getInterface(kExportCancelPollInterfaceID) != nullptr && callback != nullptr;
  std::string line;
  for (int i = 0; i < desc->getParamCount() && !cancelled; ++i) {
    if (pollEachParam && callback->getAbort() != 0) {
      cancelled = true;
      break;
    }
    LumoPluginParameter* param = list->getParam(i);
    if (param == nullptr) continue;
    const bool animated = param->getInterface(EXT_INTERPOLATING) != nullptr;
    if (wasExported && !animated) continue;
    if (!full && param->getInterface(kStaticDataInterfaceID) != nullptr) continue;
    const LumoParameterListDesc::ParamDef* def = desc->getParamDef(i);
    const int declared = def != nullptr ? def->type : -1;
    if (LmsceneValueWriter::kindOf(param->getType(-1, 0.0), declared) != LmsceneValueWriter::kind_none) {
      // Each parameter starts with an empty line and no items, because the deferred offsets count
      // from the start of this string.
      line.clear();
      pass.deferred.clear();
      const bool fileAsset = settings->stripPaths != 0 && isFileAsset(desc->findParamDef(param->getName()));
      const bool ok = pass.values->writeParameter(
          line, param, declared, animated, plugin->getInterface(kAllKeysInterfaceID) != nullptr, fileAsset);
      if (!line.empty()) {
        if (!started) firstLine();
        started = true;
        pass.putLine(piece, line);
      }
      // A value that could not be written whole ends the block in the same way as an abort does,
      // and the pass then fails.
      if (!ok) cancelled = true;
    }
    if (callback != nullptr && callback->getAbort() != 0) cancelled = true;
  }
  if (started) {
    pass.put(piece, "}\n\n");
  } else if (!hasMarker(plugin)) {
    // A plug-in that has not been exported yet gets a block even without any parameter text, so
    // that references to its name have something to point to.
    firstLine();
    pass.put(piece, "}\n\n");
  }
  pass.current = 0;
  return !cancelled;
}

int LumoPluginsExporter::finishPass(Pass& pass, bool ok, bool opened) {
  const bool full = pass.fullWrite != 0;
  // Text collected by a pass that has already failed is not written; the files keep the content of
  // the earlier passes.
  if (opened && ok) {
    for (Pass::Piece& piece : pass.pieces) {
      ErrorCode error;
      if (pass.toStream) {
        error = outputStream->WriteBuffer(piece.text.data(), static_cast<int32_t>(piece.text.size()));
        if (error.head == nullptr) error = outputStream->Flush();
        outputStream->Close();
      } else if (!full && !encrypted) {
        PFileStream file;
        error = file.Create(piece.path.c_str(), PFileStream::kAppend);
        if (error.head == nullptr) {
          // Noted before the write, so that text which was written only in part can be cut off
          // again below.
          piece.appendedAt = file.GetSize();
          error = file.WriteBuffer(piece.text.data(), static_cast<int32_t>(piece.text.size()));
        }
        // The file is closed whether or not the write succeeded, and an error from closing counts
        // only when there was none before it.
        const ErrorCode closed = file.Close();
        if (error.head == nullptr) error = closed;
      } else {
        // A full write fills its own file; an encrypted later pass rewrites the whole file, since the cipher
        // stream only writes from the start.
        std::string text = std::move(piece.existing);
        text += piece.text;
        if (piece.temp.empty()) piece.temp = piece.path + ".writing";
        std::unique_ptr<PFileStream> file;
        if (encrypted) {
          auto* aes = new PAESFileStream();
          aes->setKey(key);
          file.reset(aes);
        } else {
          file = std::make_unique<PFileStream>();
        }
        error = file->Create(piece.temp.c_str(), PFileStream::kCreateAlways);
        if (error.head == nullptr) error = file->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        if (error.head == nullptr) error = file->Close();
      }
      if (error.head != nullptr) {
        if (callback != nullptr) callback->printError(error);
        ok = false;
        // The first failed piece ends the loop. Pieces not reached keep appendedAt at -1 and are
        // passed over when the pass is undone.
        break;
      }
    }
    if (!ok) {
      // Later passes append to several files: what this pass appended to any of them is taken back, so
      // that the scene is the one of the passes before.
      for (Pass::Piece& piece : pass.pieces) {
        if (piece.appendedAt < 0) continue;
        PFileStream file;
        // Moves to the old end and cuts there: a file of 500 bytes that received 120 more goes
        // back to 500.
        if (file.Create(piece.path.c_str(), PFileStream::kAppend).head == nullptr &&
            file.Seek(piece.appendedAt).head == nullptr)
          file.Truncate();
        file.Close();
      }
    }
    // Renaming starts only when all pieces have been written, so a write error in a subfile also
    // leaves the old main file in place.
    if (ok && !pass.toStream) {
      for (Pass::Piece& piece : pass.pieces) {
        if (piece.temp.empty()) continue;
        if (std::rename(piece.temp.c_str(), piece.path.c_str()) != 0) {
          ok = false;
          if (callback != nullptr) callback->error("Could not replace file \"%s\"", piece.path.c_str());
          // The remaining files are still renamed. The temp name that stays set lets exportPlugins
          // remove this piece's temporary file.
          continue;
        }
        piece.temp.clear();
      }
    }
  }
  // Nothing was started when the outputs could not be opened, and the error has been reported by
  // then, so there is no closing message.
  if (!opened) return 0;
  if (callback != nullptr && callback->getAbort() != 0) return 0;
  if (callback != nullptr) {
    // Only a full pass reports its result in words; later passes just tell the callback that they
    // have finished.
    if (full) {
      if (pass.toStream) {
        if (ok) {
          callback->info("lmscene stream exported with %d plugins", writtenCount);
        } else {
          callback->warning("lmscene stream exported partially with errors!");
        }
      } else if (ok) {
        callback->info("File \"%s\" exported with %d plugins", path.c_str(), writtenCount);
      } else {
        callback->warning("File \"%s\" exported partially with errors!", path.c_str());
      }
    }
    callback->finish();
  }
  return ok ? 1 : 0;
}

}  // namespace LmUtils
