/*
 * Loads plug-in libraries through the Windows loader, keeps their types findable by name and
 * identifier, and numbers the instances made from them. A path pattern is expanded to files, each
 * file is loaded into a library record, and the types it enumerates are attached and entered in
 * the two maps; creating an instance then goes from identifier to type to the type's own factory
 * call. Record 0 stands for types registered directly, which is why the unloading loops stop at
 * index 1. Unloading does not touch instances, and deleting one calls into its type, so a
 * library's instances have to be deleted before the library is unloaded.
 */
#include "lmutils/scene/plugins/DefaultPluginManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/TextSplit.h"

namespace {

// Probe limit 4, grow load 0.8, shrink load 0.25, ten expected keys: sixteen buckets.
constexpr uint32_t kExpectedTypes = 10;
constexpr float kManagerGrowLoad = 0.8f;
constexpr float kManagerShrinkLoad = 0.25f;

// The first call only measures. With a source length of -1 the count includes the terminator, so
// "ab" gives 3 and the last resize cuts the string back to 2. A failed conversion gives an empty
// string.
std::u16string toWide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string wide(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  wide.resize(size_t(n - 1));
  return wide;
}

// A negative length means the text is NUL-terminated; the measured count then includes the
// terminator, which is trimmed at the end. A positive length converts exactly that many units and
// has no terminator to trim. Zero is handled first because WideCharToMultiByte treats it as an
// error.
std::string toNarrow(const WCHAR* text, int length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), n, nullptr, nullptr);
  if (length < 0) narrow.resize(size_t(n - 1));
  return narrow;
}

// The type names of one registration: its name, then every non-empty entry of its aliases (blanks kept).
template <class F>
void forEachName(PluginDesc* desc, F&& f) {
  f(desc->getName());
  const char* aliases = desc->getAliases();
  if (aliases == nullptr) return;
  LmUtils::Table<LmUtils::CharString> pieces;
  LmUtils::splitString(aliases, ',', &pieces, 0);
  for (int i = 0; i < pieces.count; ++i) f(pieces[i].ptr());
}

// Searches for a type with the given identifier that is not desc itself. As in the other callbacks
// here, returning 0 ends the enumeration and 1 continues it.
class FindOtherDescCb : public EnumPluginDescCallback {
 public:
  FindOtherDescCb(PluginDesc* desc, uint64_t typeID) : desc(desc), typeID(typeID) {}
  int process(PluginDesc* candidate) override {
    if (candidate != desc && candidate != nullptr && candidate->getPluginID() == typeID) {
      found = candidate;
      return 0;
    }
    return 1;
  }
  PluginDesc* desc;
  uint64_t typeID;
  PluginDesc* found = nullptr;
};

// Counts what one library hands out and forwards it; remembers when the caller's callback stopped.
class EnumDescs : public EnumPluginDescCallback {
 public:
  explicit EnumDescs(EnumPluginDescCallback* callback) : callback(callback) {}
  int process(PluginDesc* desc) override {
    // Counted before the caller's callback runs, so the type on which it stops is included. A null
    // callback turns the enumeration into a plain count.
    ++count;
    if (callback != nullptr && callback->process(desc) == 0) {
      // Returning 0 only ends the current library's enumeration; this flag is what keeps
      // enumPluginDescs from going on to the next library.
      stopped = true;
      return 0;
    }
    return 1;
  }
  EnumPluginDescCallback* callback;
  int count = 0;
  bool stopped = false;
};

class HasTypeCb : public EnumPluginDescCallback {
 public:
  explicit HasTypeCb(uint64_t typeID) : typeID(typeID) {}
  int process(PluginDesc* desc) override {
    if (desc != nullptr && desc->getPluginID() == typeID) {
      found = true;
      return 0;
    }
    return 1;
  }
  uint64_t typeID;
  bool found = false;
};

// Accepts both separators, so "C:\plug/a.dll" gives "a.dll". A path without a separator is
// returned whole, and one that ends in a separator gives an empty string. The result points into
// path.
const char* fileNamePart(const char* path) {
  const char* part = path;
  for (const char* c = path; *c != 0; ++c) {
    if (*c == '/' || *c == '\\') part = c + 1;
  }
  return part;
}

}  // namespace

DefaultPluginManager::DefaultPluginManager() : systemLib(this) {
  names.init(kExpectedTypes, kManagerGrowLoad, kManagerShrinkLoad);
  ids.init(kExpectedTypes, kManagerGrowLoad, kManagerShrinkLoad);
  // Record 0 has a null module and an empty path; keeping it in the table lets the enumerations
  // treat directly registered types like those of any library.
  if (libraries.setCount(1, false)) libraries[0].lib = &systemLib;
}

// Takes libraries down from the last to index 1, then detaches the directly registered types, all
// with a null context. Instances still in the map are not deleted here.
DefaultPluginManager::~DefaultPluginManager() {
  for (int i = libraries.count - 1; i >= 1; --i) {
    releaseLibrary(i, nullptr);
    removeLibraryRecord(i);
  }
  for (int i = systemLib.descs.count - 1; i >= 0; --i) {
    PluginDesc* desc = systemLib.descs[i];
    unregisterDesc(desc);
    desc->detach(nullptr);
  }
}

// The object deletes itself, so it must have been created with new and must not be used
// afterwards.
void DefaultPluginManager::destroy() {
  delete this;
}

void DefaultPluginManager::registerDesc(PluginDesc* desc) {
  forEachName(desc, [&](const char* name) { names.insert(name, desc); });
  ids.insert(desc->getPluginID(), desc);
}

// Asks the type again for its name and aliases, so the type must still be alive and give the same
// names as when it was registered. That is why callers do this before detaching it or freeing its
// module.
void DefaultPluginManager::unregisterDesc(PluginDesc* desc) {
  forEachName(desc, [&](const char* name) {
    const uint32_t slot = names.findSlot(name);
    // findSlot reports a missing key by returning the bucket count, so that value has to be ruled
    // out before the slot is read.
    if (slot != names.getBucketCount() && names.getValue(slot) == desc) names.eraseSlot(slot);
  });
  const uint32_t slot = ids.findSlot(desc->getPluginID());
  if (slot != ids.getBucketCount() && ids.getValue(slot) == desc) ids.eraseSlot(slot);
}

// Searches by enumerating the libraries and not through the ids map, which holds only registered
// types.
PluginDesc* DefaultPluginManager::findOtherDesc(PluginDesc* desc, uint64_t typeID) {
  FindOtherDescCb find(desc, typeID);
  enumPluginDescs(&find);
  return find.found;
}

void DefaultPluginManager::attachLoaded(PluginDesc* desc, void* context,
                                        LmUtils::ProgressCallback* callback) {
  if (desc == nullptr) return;
  if (PluginDesc* existing = findOtherDesc(desc, desc->getPluginID())) {
    if (callback) callback->warning("Duplicate plugin IDs: %s and %s", existing->getName(), desc->getName());
    return;
  }
  if (callback) callback->debug("Found plugin \"%s\"", desc->getName());
  desc->attach(context);
  registerDesc(desc);
  // The type is noted in the last record, the one loadLibrary has just appended, so this method is
  // only valid during that library's enumeration. releaseLibrary later detaches exactly the types
  // in this list.
  libraries[libraries.count - 1].attached.push_back(desc);
}

// Loads one library, appends its record and attaches its types through attachLoaded. Failures are
// reported through the callback, if there is one, and give null.
PluginLibDesc* DefaultPluginManager::loadLibrary(const char* path, void* context,
                                                 LmUtils::ProgressCallback* callback) {
  if (callback) callback->info("Loading plugin \"%s\"", path);
  const std::u16string widePath = toWide(path);
  // With this flag Windows looks for dependent libraries in the application directory, System32
  // and directories added by the process, not in the plug-in's own folder or through PATH.
  HMODULE module = LoadLibraryExW(widePath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    // Read straight after the failed load, before another system call can overwrite it.
    const DWORD code = GetLastError();
    char* message = nullptr;
    // With the allocate flag the system creates the buffer and stores its address in message,
    // which is why the pointer's own address is passed and LocalFree is needed. If formatting
    // fails, message stays null. The ignore-inserts flag is needed because system texts can
    // contain placeholders and no arguments are supplied.
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    LmUtils::ErrorCode error("loadLibEx", int(code), "LoadLibrary failed (%i): %s", int(code),
                             message != nullptr ? message : "");
    if (message != nullptr) LocalFree(message);
    if (callback) {
      const LmUtils::CharString text = error.toString();
      callback->error("Error loading plugin library \"%s\": %s", path, text.ptr() ? text.ptr() : "");
    }
    return nullptr;
  }
  auto getLibDesc = reinterpret_cast<GetLibDescProc>(GetProcAddress(module, "getLibDesc"));
  if (getLibDesc == nullptr) {
    if (callback) callback->error("Error getting library description \"%s\"", path);
    return nullptr;
  }
  const int index = libraries.count;
  PluginLibDesc* lib = nullptr;
  // A plug-in library's code may throw; its failure stays a failed load.
  try {
    if (!libraries.setCount(index + 1, false)) return nullptr;
    LibraryRecord& record = libraries[index];
    std::snprintf(record.path, sizeof(record.path), "%s", path);
    record.module = module;
    record.lib = nullptr;
    record.attached.clear();
    lib = getLibDesc();
    if (lib == nullptr) {
      if (callback) callback->error("Error getting library description \"%s\"", path);
      removeLibraryRecord(index);
      return nullptr;
    }
    libraries[index].lib = lib;
    struct AttachDescCb : EnumPluginDescCallback {
      DefaultPluginManager* manager;
      void* context;
      LmUtils::ProgressCallback* callback;
      AttachDescCb(DefaultPluginManager* m, void* c, LmUtils::ProgressCallback* p)
          : manager(m), context(c), callback(p) {}
      // Returns 1 even when attachLoaded turns a type down, so one duplicate does not keep the
      // library's other types from being attached.
      int process(PluginDesc* desc) override {
        manager->attachLoaded(desc, context, callback);
        return 1;
      }
    } attach(this, context, callback);
    lib->enumPluginDescs(&attach);
  } catch (...) {
    if (callback) callback->error("Error loading plugin library \"%s\"", path);
    if (libraries.count > index) removeLibraryRecord(index);
    return nullptr;
  }
  if (callback) callback->debug("Plugin library \"%s\" loaded", path);
  return lib;
}

// Loads every file that matches the pattern and returns the last library that loaded, or null if
// none did. One failed file does not stop the rest.
PluginLibDesc* DefaultPluginManager::loadPlugins(const char* pattern, void* context,
                                                 LmUtils::ProgressCallback* callback) {
  if (pattern == nullptr) return nullptr;
  const std::u16string widePattern = toWide(pattern);
  WCHAR full[kPathSize];
  WCHAR* filePart = nullptr;
  const DWORD length = GetFullPathNameW(widePattern.c_str(), kPathSize, full, &filePart);
  // On success GetFullPathNameW returns the length without the terminator; if the buffer is too
  // small it returns the size needed. A result of 512 or more therefore means that nothing usable
  // was written.
  if (length == 0 || length >= DWORD(kPathSize)) return nullptr;
  // filePart points at the last component inside full, so the difference is the length of the
  // directory with its separator. For "C:\plug\*.dll" it is 8, which gives "C:\plug\". The prefix
  // is needed because the file search returns bare names.
  const int directoryLength = filePart != nullptr ? int(filePart - full) : int(length);
  const std::string directory = toNarrow(full, directoryLength);
  if (callback) callback->info("loadLibrary(%s)", pattern);

  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(widePattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return nullptr;
  int loaded = 0;
  PluginLibDesc* last = nullptr;
  do {
    std::string path = directory + toNarrow(found.cFileName, -1);
    if (path.size() > size_t(kPathSize - 1)) path.resize(size_t(kPathSize - 1));
    if (PluginLibDesc* lib = loadLibrary(path.c_str(), context, callback)) {
      ++loaded;
      last = lib;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (callback) {
    callback->info("%d plugin(s) loaded successfully", loaded);
    // The callback's closing operation after a summary message.
    callback->reserved40();
  }
  return last;
}

// The types' code lives in the module, so each one is unregistered and detached before FreeLibrary
// can unmap it. The record itself stays in the table; callers follow up with removeLibraryRecord.
bool DefaultPluginManager::releaseLibrary(int index, void* context) {
  LibraryRecord& record = libraries[index];
  for (PluginDesc* desc : record.attached) {
    unregisterDesc(desc);
    desc->detach(context);
  }
  record.attached.clear();
  return record.module != nullptr && FreeLibrary(record.module) != FALSE;
}

// Fills the gap with the last record, so order is not kept: with four records, removing index 1
// moves record 3 there and leaves three. Loops that remove while walking must run downwards, so
// that a moved record is one they have already visited.
void DefaultPluginManager::removeLibraryRecord(int index) {
  const int last = libraries.count - 1;
  if (index != last) libraries[index] = std::move(libraries[last]);
  // Resets the vacated slot before the count shrinks, so that no old module handle or type list
  // stays behind in it.
  libraries[last] = LibraryRecord();
  libraries.setCount(last, false);
}

// Matches by address from the newest record down and removes one record per call. The result is 1
// only if the module was freed; 0 means either that lib was not found or that freeing failed, and
// in the latter case the record is still removed. The manager's own library is never matched.
int DefaultPluginManager::unloadLibrary(PluginLibDesc* lib, void* context) {
  for (int i = libraries.count - 1; i >= 1; --i) {
    if (libraries[i].lib != lib) continue;
    const bool freed = releaseLibrary(i, context);
    removeLibraryRecord(i);
    return freed ? 1 : 0;
  }
  return 0;
}

// Goes on after a failed release, so all loaded libraries lose their records whatever the result.
// With nothing loaded the result is 1.
int DefaultPluginManager::unloadAllLibraries(void* context) {
  int result = 1;
  for (int i = libraries.count - 1; i >= 1; --i) {
    if (!releaseLibrary(i, context)) result = 0;
    removeLibraryRecord(i);
  }
  return result;
}

int DefaultPluginManager::addPluginDesc(PluginDesc* desc, void* context) {
  if (desc == nullptr) return 1;
  // Adding a type that is already registered first takes it out and detaches it, so it is listed
  // once and then attached with the new context.
  removePluginDesc(desc, context);
  const int n = systemLib.descs.count;
  if (!systemLib.descs.setCount(n + 1, false)) return 1;
  systemLib.descs[n] = desc;
  registerDesc(desc);
  desc->attach(context);
  return 1;
}

int DefaultPluginManager::removePluginDesc(PluginDesc* desc, void* context) {
  for (int i = systemLib.descs.count - 1; i >= 0; --i) {
    if (systemLib.descs[i] != desc) continue;
    unregisterDesc(desc);
    // The last entry takes the freed place, so the order of directly registered types can change.
    systemLib.descs[i] = systemLib.descs[systemLib.descs.count - 1];
    systemLib.descs.setCount(systemLib.descs.count - 1, false);
    desc->detach(context);
    break;
  }
  return 1;
}

int DefaultPluginManager::removeAllPluginDescs(void* context) {
  for (int i = systemLib.descs.count - 1; i >= 0; --i) {
    PluginDesc* desc = systemLib.descs[i];
    unregisterDesc(desc);
    desc->detach(context);
  }
  systemLib.descs.freeMem();
  return 1;
}

// Visits the newest record first and the manager's own library last. The result is the size of the
// table even if the callback stops early: with two loaded libraries it is 3.
int DefaultPluginManager::enumLibraries(EnumPluginLibCallback* callback) {
  const int count = libraries.count;
  if (callback != nullptr) {
    for (int i = libraries.count - 1; i >= 0; --i) {
      if (callback->process(libraries[i].lib) == 0) break;
    }
  }
  return count;
}

// Returns the number of types visited, unlike enumLibraries and enumPlugins, which return the
// total. A callback that stops on the third type makes the result 3.
int DefaultPluginManager::enumPluginDescs(EnumPluginDescCallback* callback) {
  EnumDescs adapter(callback);
  for (int i = libraries.count - 1; i >= 0 && !adapter.stopped; --i) {
    // A record has no library description until getLibDesc has returned, so one that is still
    // being loaded is skipped.
    if (libraries[i].lib != nullptr) libraries[i].lib->enumPluginDescs(&adapter);
  }
  return adapter.count;
}

PluginDesc* DefaultPluginManager::getPluginDesc(const char* name) {
  const uint32_t slot = names.findSlot(name);
  return slot != names.getBucketCount() ? names.getValue(slot) : nullptr;
}

PluginDesc* DefaultPluginManager::getPluginDescByID(uint64_t typeID) {
  const uint32_t slot = ids.findSlot(typeID);
  return slot != ids.getBucketCount() ? ids.getValue(slot) : nullptr;
}

Plugin* DefaultPluginManager::newPluginByID(uint64_t typeID, void* argument, uint64_t pluginID) {
  if (pluginID != 0) {
    if (plugins.count(pluginID) != 0) return nullptr;
    // A requested number above the counter pulls the counter up: from 10, a request for 50 makes
    // the next automatic number 51, while a request for 7 leaves it at 10. The comparison is
    // signed, so numbers with the top bit set count as negative and do not move a counter in the
    // normal range.
    if (int64_t(pluginID) > int64_t(lastPluginID)) lastPluginID = pluginID;
  } else {
    // Skips numbers already taken, for instance through setPluginID or after the counter was set
    // back. With the counter at 10 and both 11 and 12 in use, the new instance gets 13.
    do {
      ++lastPluginID;
    } while (plugins.count(lastPluginID) != 0);
    pluginID = lastPluginID;
  }
  PluginDesc* desc = getPluginDescByID(typeID);
  if (desc == nullptr) return nullptr;
  Plugin* plugin = desc->newPluginInstance(argument);
  if (plugin == nullptr) return nullptr;
  // The number is assigned after the type has built the instance, so code that runs during
  // construction cannot yet find the instance through getPlugin.
  plugin->pluginID = pluginID;
  plugins[pluginID] = plugin;
  return plugin;
}

void DefaultPluginManager::deletePlugin(Plugin* plugin) {
  if (plugin == nullptr) return;
  // The entry goes first, because pluginID cannot be read once the type has destroyed the
  // instance.
  plugins.erase(plugin->pluginID);
  if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePluginInstance(plugin);
}

// The map is walked while instances are destroyed and emptied only afterwards, so destroying an
// instance must not create or delete others through this manager. Numbering starts again at 1.
void DefaultPluginManager::deleteAllPlugins() {
  for (const auto& [id, plugin] : plugins) {
    if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePluginInstance(plugin);
  }
  plugins.clear();
  lastPluginID = 0;
}

// The callback must not add or delete plug-ins, since the map is being walked. The result is the
// total number of instances even after an early stop.
int DefaultPluginManager::enumPlugins(EnumPluginCallback* callback) {
  const int count = int(plugins.size());
  if (callback != nullptr) {
    for (const auto& [id, plugin] : plugins) {
      if (callback->process(plugin) == 0) break;
    }
  }
  return count;
}

Plugin* DefaultPluginManager::getPlugin(uint64_t pluginID) {
  const auto found = plugins.find(pluginID);
  return found != plugins.end() ? found->second : nullptr;
}

bool DefaultPluginManager::writeState(LmUtils::PStream* stream) {
  uint8_t bytes[12];
  const uint32_t version = uint32_t(kStateVersion);
  // Bytes are taken out by shifting, so the format does not depend on the host's byte order.
  // Version 256 is written as 0, 1, 0, 0.
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(version >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = uint8_t(lastPluginID >> (8 * i));
  int32_t written = 0;
  stream->Write(bytes, 4, written);
  stream->Write(bytes + 4, 8, written);
  return true;
}

bool DefaultPluginManager::readState(LmUtils::PStream* stream) {
  uint8_t bytes[8];
  int32_t read = 0;
  stream->Read(bytes, 4, read);
  if (read != 4) return false;
  const uint32_t version =
      uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  if (version != uint32_t(kStateVersion)) return false;
  read = 0;
  stream->Read(bytes, 8, read);
  // A state cut short leaves the numbering as it was.
  if (read != 8) return false;
  uint64_t value = 0;
  // Starts at the highest byte, the reverse of writeState: the bytes 2, 1 and six zeros give 258.
  // Only the counter is restored, not instances.
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  lastPluginID = value;
  return true;
}

void DefaultPluginManager::setPluginID(Plugin* plugin, uint64_t pluginID) {
  if (plugin == nullptr) return;
  const auto found = plugins.find(plugin->pluginID);
  // The entry is erased only if it really belongs to this plug-in. An instance the manager does
  // not know may carry a number that another one holds, and that entry has to stay.
  if (found != plugins.end() && found->second == plugin) plugins.erase(found);
  plugin->pluginID = pluginID;
  // The counter is not moved to the new number; newPluginByID avoids a clash by skipping numbers
  // in use.
  plugins[pluginID] = plugin;
}

bool DefaultPluginManager::getPluginFileName(Plugin* plugin, char* buffer, int size) {
  if (plugin == nullptr) return false;
  PluginDesc* desc = plugin->getPluginDesc();
  const uint64_t typeID = desc != nullptr ? desc->getPluginID() : 0;
  for (int i = 0; i < libraries.count; ++i) {
    if (libraries[i].lib == nullptr) continue;
    HasTypeCb has(typeID);
    libraries[i].lib->enumPluginDescs(&has);
    if (!has.found) continue;
    // Without a usable buffer the method still answers whether some library holds the type. With
    // size 8, at most 7 bytes are copied and the terminator follows.
    if (buffer != nullptr && size > 0) {
      const size_t n = std::min(strlen(libraries[i].path), size_t(size - 1));
      memcpy(buffer, libraries[i].path, n);
      buffer[n] = 0;
    }
    return true;
  }
  return false;
}

// The next automatic number is the one after this value, or the first free one beyond it.
void DefaultPluginManager::setLastPluginID(uint64_t pluginID) {
  lastPluginID = pluginID;
}

// fileName is compared with the last path component only, and case matters: "a.dll" finds a
// library loaded from "C:\plug\a.dll". The first matching record decides, even if it does not
// export procName.
void* DefaultPluginManager::getLibraryProcAddress(const char* fileName, const char* procName) {
  if (fileName == nullptr || procName == nullptr) return nullptr;
  for (int i = 0; i < libraries.count; ++i) {
    if (strncmp(fileNamePart(libraries[i].path), fileName, kPathSize) != 0) continue;
    // The manager's own record has an empty path, so an empty fileName matches it and ends here,
    // as there is no module to ask.
    if (libraries[i].module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(libraries[i].module, procName));
  }
  return nullptr;
}
