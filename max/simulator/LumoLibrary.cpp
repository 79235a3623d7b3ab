/*
 * Finds, loads and calls a companion DLL through one lazily created record. Each wrapper except
 * isLoaded() asks entry() for an export by name, and the first such request makes the single load
 * attempt whose result later requests reuse. passGlobals() has to come before the other wrappers,
 * because it records the module whose folder entry() uses for the path.
 */
#include "max/simulator/LumoLibrary.h"

#include <string>

#include "platform/win32/Module.h"

namespace {

using PassGlobalsFn = void (*)(HINSTANCE, RendGlobalMax*, FrameDataArray*, GuiThreadRegistry*);
using VoidFn = void (*)();
using InitCacheIOFn = void (*)(int, int, const char*);

// Frees the library when the plug-in is unloaded.
struct Library {
  ~Library() {
    if (module) FreeLibrary(module);
  }
  HMODULE module = nullptr;
  bool tried = false;
  HINSTANCE plugin = nullptr;
};

Library& library() {
  static Library instance;
  return instance;
}

// The folder of the module, with its trailing separator; empty when unknown.
std::u16string folderOf(HINSTANCE module) {
  if (!module) return {};
  char16_t path[1024] = {};
  // A failed query returns length 0, which leaves both the text and the result empty. A module at
  // D:\plug\a.dll gives D:\plug\.
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(module), path, 1024);
  std::u16string text(path, length);
  const size_t cut = text.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : text.substr(0, cut + 1);
}

FARPROC entry(const char* name) {
  Library& lib = library();
  if (!lib.tried) {
    // Set before the attempt and never cleared, so a missing DLL costs one load attempt instead of
    // one per call.
    lib.tried = true;
    std::u16string file = folderOf(lib.plugin) + LumoLibrary::kFileName;
    lib.module = LoadLibraryW(file.c_str());
  }
  return lib.module ? GetProcAddress(lib.module, name) : nullptr;
}

}  // namespace

namespace LumoLibrary {

void passGlobals(HINSTANCE module, RendGlobalMax* globals, FrameDataArray* frames,
                 GuiThreadRegistry* threads) {
  // Once a load was tried the path is settled, so a later module no longer matters here.
  if (!library().tried) library().plugin = module;
  if (auto fn = reinterpret_cast<PassGlobalsFn>(entry("kyxLumoPassGlobals")))
    fn(module, globals, frames, threads);
}

void initSpecificGlobals() {
  if (auto fn = reinterpret_cast<VoidFn>(entry("kyxLumoInitLumoSpecificGlobals"))) fn();
}

void releaseSpecificGlobals() {
  if (auto fn = reinterpret_cast<VoidFn>(entry("kyxLumoReleaseLumoSpecificGlobals"))) fn();
}

void initCacheIO(int mask, int reserved, const char* suffix) {
  if (auto fn = reinterpret_cast<InitCacheIOFn>(entry("kyxLumoInitCacheIO"))) fn(mask, reserved, suffix);
}

bool isLoaded() {
  return library().module != nullptr;
}

}  // namespace LumoLibrary
