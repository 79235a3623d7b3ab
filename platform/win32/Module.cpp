/*
 * Maps the Windows module calls onto the dynamic loader. A name is first compared with the two
 * built-in modules; otherwise candidates() expands it into file paths and openModule() hands them
 * to dlopen until one opens. The loader's handle is given out as it is and later goes back to
 * dlsym, dlclose or dlinfo, so the functions that take a handle must sort out the built-in tags
 * first. Two pieces of state are shared between threads, each behind its own mutex: the DLL search
 * directory and the set of hidden exports.
 */
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/DebugApi.h"
#include "platform/win32/Internal.h"
#include "platform/win32/Module.h"
#include "platform/win32/SysInfo.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"
#include "platform/win32/TimeApi.h"
#include "platform/win32/Topology.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

// The built-in system modules are told apart by the address of these tags.
char kernel32Tag;
char ntdllTag;
// Only the address counts, the tag's content is never read. These are not loader handles and must
// not reach dlsym, dlclose or dlinfo.
const HMODULE kKernel32 = &kernel32Tag;
const HMODULE kNtdll = &ntdllTag;

// One row of the export table. The module is part of the key, so RtlGetVersion is found through
// ntdll but not through kernel32.
struct Export {
  HMODULE module;
  const char* name;
  FARPROC address;
};

// Drops the signature so that functions of different types fit one table; a caller must cast the
// pointer back to the exact type before calling it.
template <typename Function>
FARPROC exported(Function* function) {
  return reinterpret_cast<FARPROC>(function);
}

// GetProcAddress answers for the built-in modules from this table alone, so a function without a
// row is reported as absent even if the layer defines it.
const Export kExports[] = {
    {kKernel32, "GetNumaHighestNodeNumber", exported(GetNumaHighestNodeNumber)},
    {kKernel32, "GetNumaNodeProcessorMaskEx", exported(GetNumaNodeProcessorMaskEx)},
    {kKernel32, "GetNumaNodeProcessorMask", exported(GetNumaNodeProcessorMask)},
    {kKernel32, "GetNumaProcessorNodeEx", exported(GetNumaProcessorNodeEx)},
    {kKernel32, "GetActiveProcessorGroupCount", exported(GetActiveProcessorGroupCount)},
    {kKernel32, "GetMaximumProcessorGroupCount", exported(GetMaximumProcessorGroupCount)},
    {kKernel32, "GetActiveProcessorCount", exported(GetActiveProcessorCount)},
    {kKernel32, "GetMaximumProcessorCount", exported(GetMaximumProcessorCount)},
    {kKernel32, "GetLogicalProcessorInformationEx", exported(GetLogicalProcessorInformationEx)},
    {kKernel32, "GetCurrentProcessorNumberEx", exported(GetCurrentProcessorNumberEx)},
    {kKernel32, "SetThreadGroupAffinity", exported(SetThreadGroupAffinity)},
    {kKernel32, "GetThreadGroupAffinity", exported(GetThreadGroupAffinity)},
    {kKernel32, "SetThreadAffinityMask", exported(SetThreadAffinityMask)},
    {kKernel32, "GetProcessAffinityMask", exported(GetProcessAffinityMask)},
    {kKernel32, "SetThreadDescription", exported(SetThreadDescription)},
    {kKernel32, "GetThreadDescription", exported(GetThreadDescription)},
    {kKernel32, "GetTickCount64", exported(GetTickCount64)},
    {kKernel32, "GetNativeSystemInfo", exported(GetNativeSystemInfo)},
    {kKernel32, "GlobalMemoryStatusEx", exported(GlobalMemoryStatusEx)},
    {kNtdll, "RtlGetVersion", exported(RtlGetVersion)},
};

// Guards hiddenExports. The set holds bare names without a module, so a hidden name is hidden in
// both built-in modules.
std::mutex hiddenLock;
std::set<std::string> hiddenExports;

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The length is tested first because text.size() - length would wrap around for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const char* suffix) {
  size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Compares the whole name: "KERNEL32.DLL" becomes "kernel32" and matches, while a name with a
// folder in front does not and is searched for as a file.
HMODULE builtIn(const std::string& name) {
  std::string key = lower(name);
  if (endsWith(key, ".dll")) key.resize(key.size() - 4);
  if (key == "kernel32") return kKernel32;
  if (key == "ntdll") return kNtdll;
  return nullptr;
}

// "/a/b.so" gives "/a"; a path without a slash gives an empty string, which callers read as "no
// folder".
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string executablePath() {
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so the string is built from the returned length; a failure
  // gives an empty path.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : std::string();
}

// The folder of the module (plug-in or program) this layer is linked into.
std::string ownModuleFolder() {
  Dl_info info;
  // For the main program the loader may report the name it was started with, which can be
  // relative; only an absolute path is used, otherwise the executable's own link decides.
  if (dladdr(reinterpret_cast<void*>(&ownModuleFolder), &info) && info.dli_fname &&
      info.dli_fname[0] == '/') {
    return folderOf(info.dli_fname);
  }
  return folderOf(executablePath());
}

std::mutex& dllDirectoryLock() {
  static std::mutex lock;
  return lock;
}

// Every access needs dllDirectoryLock() held, also while the returned reference is in use.
std::u16string& dllDirectory() {
  static std::u16string folder;
  return folder;
}

// The files a module name may stand for, in search order.
std::vector<std::string> candidates(const std::u16string& name) {
  std::string path = posixPath(name);
  std::string folder = folderOf(path);
  std::string file = folder.empty() ? path : path.substr(folder.size() + 1);
  std::vector<std::string> names;
  // The suffix is matched in any case but the base keeps its spelling: "Foo.DLL" gives "libFoo.so"
  // and "Foo.so". A name without the suffix is tried exactly as written.
  if (endsWith(lower(file), ".dll")) {
    std::string base = file.substr(0, file.size() - 4);
    names = {"lib" + base + ".so", base + ".so"};
  } else {
    names = {file};
  }
  std::vector<std::string> result;
  if (!folder.empty() || path[0] == '/') {
    for (const std::string& candidate : names) result.push_back(folder + "/" + candidate);
    return result;
  }
  std::string own = ownModuleFolder();
  std::string program = folderOf(executablePath());
  std::string searchDir;
  {
    // The folder is copied out so that the lock is free during the search. posixPath may take the
    // drive root's lock while this one is held, so code holding that lock must not ask for this
    // one.
    std::lock_guard<std::mutex> hold(dllDirectoryLock());
    if (!dllDirectory().empty()) searchDir = posixPath(dllDirectory());
  }
  // When the layer is linked into the program itself, the first two places are the same folder and
  // its files are simply tried twice.
  for (const std::string& place : {own, program, searchDir}) {
    if (place.empty()) continue;
    for (const std::string& candidate : names) result.push_back(place + "/" + candidate);
  }
  // Without a slash in the name, dlopen goes through its own search path, so these must come last
  // to let the folders above win.
  for (const std::string& candidate : names) result.push_back(candidate);
  return result;
}

// The first candidate that opens wins. With RTLD_NOLOAD in the mode nothing new is loaded, and
// only a module already in the process is found.
HMODULE openModule(const std::u16string& name, int mode) {
  for (const std::string& candidate : candidates(name)) {
    if (void* handle = dlopen(candidate.c_str(), mode)) return handle;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return dlopen(nullptr, RTLD_NOW);
  std::string narrow = toUtf8(lpModuleName);
  if (HMODULE module = builtIn(narrow)) return module;
  // A handle to a loaded module without taking a reference: the no-load open takes one, given back at once.
  HMODULE module = openModule(lpModuleName, RTLD_NOW | RTLD_NOLOAD);
  // The handle stays valid only as long as somebody else keeps the module loaded.
  if (module) dlclose(module);
  return module;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return GetModuleHandleW(nullptr);
  std::u16string wide = toUtf16(lpModuleName);
  return GetModuleHandleW(wide.c_str());
}

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  // Decides in both branches below whether the caller ends up owning a reference that it must give
  // back with FreeLibrary.
  const bool keepCount = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0;
  if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    HMODULE module = GetModuleHandleW(lpModuleName);
    if (!module) return FALSE;
    // The executable and the built-in modules are never unloaded; their counts need no care.
    if (!keepCount && lpModuleName && !builtIn(toUtf8(lpModuleName))) {
      // GetModuleHandleW gave its reference back, so a second open takes the one the caller keeps.
      // It can fail if another thread unloaded the module in between.
      module = openModule(lpModuleName, RTLD_NOW | RTLD_NOLOAD);
      if (!module) return FALSE;
    }
    *phModule = module;
    return TRUE;
  }
  // The loader's record of a module is the handle dlopen answers for it.
  Dl_info info;
  link_map* map = nullptr;
  // With the from-address flag, lpModuleName is not text but an address inside the wanted module,
  // and must not be read as a string.
  if (!dladdr1(reinterpret_cast<const void*>(lpModuleName), &info, reinterpret_cast<void**>(&map),
               RTLD_DL_LINKMAP) ||
      !map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The executable has an empty name in its loader record and needs no reference. For others the
  // dlopen result is dropped on purpose: only its added reference matters.
  if (!keepCount && map->l_name && map->l_name[0]) {
    if (!dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
  }
  *phModule = map;
  return TRUE;
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (HMODULE module = builtIn(toUtf8(lpLibFileName))) return module;
  // RTLD_LOCAL keeps the module's symbols from resolving those of modules loaded later; they are
  // reached through GetProcAddress.
  return openModule(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
}

BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName) {
  std::lock_guard<std::mutex> hold(dllDirectoryLock());
  // Kept as given and mapped to a POSIX path at each search, so GetDllDirectoryW can answer the
  // caller's own spelling.
  dllDirectory() = lpPathName ? std::u16string(lpPathName) : std::u16string();
  return TRUE;
}

DWORD WINAPI GetDllDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::lock_guard<std::mutex> hold(dllDirectoryLock());
  const std::u16string& folder = dllDirectory();
  // A folder of 10 characters needs room for 11: a length of 10 answers 11 and leaves an empty
  // string, a length of 11 copies it and answers 10.
  if (!lpBuffer || nBufferLength <= folder.size()) {
    if (lpBuffer && nBufferLength) lpBuffer[0] = 0;
    return folder.empty() ? 0 : DWORD(folder.size() + 1);
  }
  folder.copy(lpBuffer, folder.size());
  lpBuffer[folder.size()] = 0;
  return DWORD(folder.size());
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  return LoadLibraryExW(lpLibFileName, nullptr, 0);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName) return LoadLibraryExW(nullptr, nullptr, 0);
  std::u16string wide = toUtf16(lpLibFileName);
  return LoadLibraryExW(wide.c_str(), nullptr, 0);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Lookups by ordinal (a number in place of the name) are not served.
  if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (hModule == kKernel32 || hModule == kNtdll) {
    {
      // Checked at every lookup, so hiding a name affects later calls only; a pointer already
      // handed out keeps working.
      std::lock_guard<std::mutex> guard(hiddenLock);
      if (hiddenExports.count(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
      }
    }
    for (const Export& entry : kExports) {
      if (entry.module == hModule && std::strcmp(entry.name, lpProcName) == 0) return entry.address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // A null handle searches the executable and the global symbols loaded with it.
  void* module = hModule ? hModule : dlopen(nullptr, RTLD_NOW);
  void* address = dlsym(module, lpProcName);
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  // The built-in modules hold no count, so freeing them succeeds any number of times.
  if (hLibModule == kKernel32 || hLibModule == kNtdll) return TRUE;
  if (!hLibModule || dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  if (hModule == kKernel32) {
    path = "kernel32.dll";
  } else if (hModule == kNtdll) {
    path = "ntdll.dll";
  } else if (hModule) {
    link_map* map = nullptr;
    if (dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // The executable's loader record has an empty name, so its path comes from the process link
    // instead.
    path = map->l_name && map->l_name[0] ? map->l_name : executablePath();
  } else {
    path = executablePath();
  }
  std::u16string wide = toUtf16(path);
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A path of 20 characters with nSize 20 needs 21, so 19 characters and the terminator are
  // written and 20 is returned.
  if (wide.size() + 1 > nSize) {
    // Cut and terminated, as Windows does.
    std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  return copyOut(wide, lpFilename, nSize);
}

namespace Win32Test {

void hideKernelExport(const char* name) {
  std::lock_guard<std::mutex> guard(hiddenLock);
  hiddenExports.insert(name);
}

void clearHiddenKernelExports() {
  std::lock_guard<std::mutex> guard(hiddenLock);
  hiddenExports.clear();
}

}  // namespace Win32Test
