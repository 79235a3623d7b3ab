// The companion renderer-integration library "redodarev_lumo.dll", loaded from the plug-in's folder on the
// first call that needs it. Each call does nothing when the library or its entry point is missing, so the
// plug-in runs the same without it. The library is freed when the process unloads the plug-in.
#pragma once

#include <cstdint>

#include "platform/win32/Windows.h"

class FrameDataArray;
class RendGlobalMax;
struct GuiThreadRegistry;

namespace LumoLibrary {

inline constexpr const char16_t* kFileName = u"redodarev_lumo.dll";

// Hands the library the plug-in's module, the render globals, the frame array and the GUI-thread registry.
void passGlobals(HINSTANCE module, RendGlobalMax* globals, FrameDataArray* frames,
                 GuiThreadRegistry* threads);
void initSpecificGlobals();
void releaseSpecificGlobals();
void initCacheIO(int mask, int reserved, const char* suffix);
// Whether the library is loaded (after the first call tried).
bool isLoaded();

}  // namespace LumoLibrary
