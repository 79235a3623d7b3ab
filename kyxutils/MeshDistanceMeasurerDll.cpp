/*
 * Shares one loaded DLL among several users and forwards the creation and destruction of measurers
 * to it. The first load finds the file, resolves its four functions and runs its init function;
 * later loads only raise the count. Each successful load needs one unload, and the last one runs
 * the uninit function and frees the DLL. Measurers must be destroyed before that, since destroy
 * does nothing once its pointer is cleared.
 */
#include "kyxutils/MeshDistanceMeasurerDll.h"

#include <cstring>

#include "kyxutils/DllUtils.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "lmutils/base/Utf.h"

namespace KYXUtils {

HMODULE MeshDistanceMeasurerDll::module = nullptr;
CreateMeshDistanceMeasurerProc MeshDistanceMeasurerDll::createProc = nullptr;
DestroyMeshDistanceMeasurerProc MeshDistanceMeasurerDll::destroyProc = nullptr;
InitDistanceMeasurerProc MeshDistanceMeasurerDll::initProc = nullptr;
UninitDistanceMeasurerProc MeshDistanceMeasurerDll::uninitProc = nullptr;
int32_t MeshDistanceMeasurerDll::loadCount = 0;
char MeshDistanceMeasurerDll::path[1024] = {};

namespace {

// Only the pointer is kept, so the text must stay valid until load has read it.
const char* folderHook = nullptr;

template <class Proc>
Proc resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(dllGetProc(module, name));
}

// The folder of the module this code is linked into (the plug-in), with its trailing separator; the empty
// text when the module or its file name cannot be had.
void findOwnFolder(char* folder, int size) {
  folder[0] = 0;
  HMODULE self = nullptr;
  // The function's own address identifies the module. The reference count stays unchanged, so
  // there is no handle to free afterwards.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&findOwnFolder), &self)) {
    return;
  }
  WCHAR wide[1024];
  const DWORD length = GetModuleFileNameW(self, wide, 1024);
  // A result equal to the buffer size means the path was cut off.
  if (length == 0 || length >= 1024) return;
  LmUtils::utf16ToUtf8(wide, folder, size);
  folder[size - 1] = 0;
  char* cut = nullptr;
  // "C:\a\b.dll" becomes "C:\a\". Scanning bytes works because UTF-8 never uses these two values
  // inside a multibyte character.
  for (char* c = folder; *c != 0; ++c) {
    if (*c == '/' || *c == '\\') cut = c + 1;
  }
  if (cut != nullptr) {
    *cut = 0;
  } else {
    folder[0] = 0;
  }
}

}  // namespace

void setDistanceMeasurerFolderHook(const char* folder) {
  folderHook = folder;
}

void MeshDistanceMeasurerDll::load() {
  if (module != nullptr) {
    ++loadCount;
    return;
  }
  if (folderHook != nullptr) {
    safeStrCopy(path, folderHook, sizeof(path));
  } else {
    findOwnFolder(path, sizeof(path));
  }
  // Trailing separators are removed before one is added, so a hook folder may be given with or
  // without them.
  KyxString file(path);
  while (file.length() > 0 && (file.lastChar() == '\\' || file.lastChar() == '/')) file.removeLast();
  file += "\\";
  file += kFileName;

  // A failed load is not counted and leaves the function pointers null, so create returns null.
  if (!dllLoad(module, file.c_str())) {
    logMessage(2, "Could not load %s\n", file.c_str());
    return;
  }
  logMessage(0, "Loaded %s\n", file.c_str());
  createProc = resolve<CreateMeshDistanceMeasurerProc>(module, "createMeshDistanceMeasurer");
  destroyProc = resolve<DestroyMeshDistanceMeasurerProc>(module, "destroyMeshDistanceMeasurer");
  initProc = resolve<InitDistanceMeasurerProc>(module, "initDistanceMeasurer");
  uninitProc = resolve<UninitDistanceMeasurerProc>(module, "uninitDistanceMeasurer");
  if (initProc != nullptr) initProc();
  ++loadCount;
}

void MeshDistanceMeasurerDll::unload() {
  if (module == nullptr) return;
  if (--loadCount > 0) return;
  // Must run while the DLL is still loaded; the pointers cleared below would otherwise lead into
  // freed code.
  if (uninitProc != nullptr) uninitProc();
  dllFree(module);
  createProc = nullptr;
  destroyProc = nullptr;
  initProc = nullptr;
  uninitProc = nullptr;
}

MeshDistanceMeasurer* MeshDistanceMeasurerDll::create() {
  return createProc != nullptr ? createProc() : nullptr;
}

void MeshDistanceMeasurerDll::destroy(MeshDistanceMeasurer* measurer) {
  if (destroyProc != nullptr) destroyProc(measurer);
}

}  // namespace KYXUtils
