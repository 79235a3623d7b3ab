/*
 * Treats a null handle as the one sign of an empty holder, so loading into a full holder is
 * refused and freeing twice does nothing.
 */
#include "kyxutils/DllUtils.h"

#include "lmutils/base/Utf.h"

namespace KYXUtils {

bool dllLoad(HMODULE& holder, const char* path) {
  if (holder != nullptr || path == nullptr) return false;
  LmUtils::Utf8ToWide wide(path);
  holder = LoadLibraryW(wide.get());
  return holder != nullptr;
}

FARPROC dllGetProc(HMODULE holder, const char* name) {
  if (holder == nullptr || name == nullptr) return nullptr;
  return GetProcAddress(holder, name);
}

void dllFree(HMODULE& holder) {
  if (holder == nullptr) return;
  FreeLibrary(holder);
  holder = nullptr;
}

}  // namespace KYXUtils
