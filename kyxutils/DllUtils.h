// Run-time libraries kept in a handle holder: an HMODULE that is null while nothing is loaded. Used for every
// library the plug-in loads by path (the distance measurer, the cache libraries, the companion renderer
// library).
#pragma once

#include "platform/win32/Windows.h"

namespace KYXUtils {

// Loads the library at the UTF-8 path into an empty holder. True when it was loaded now; false when the
// holder already held a library (nothing is loaded then) or loading failed (the holder stays empty).
bool dllLoad(HMODULE& holder, const char* path);
// The address of the named export; null when the holder is empty or the name is not exported.
FARPROC dllGetProc(HMODULE holder, const char* name);
// Frees the held library (a failure is ignored) and empties the holder; nothing when it is empty.
void dllFree(HMODULE& holder);

}  // namespace KYXUtils
