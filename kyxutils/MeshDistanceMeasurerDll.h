// The binding of the distance-measurer library, "distance_measurer_kyx.dll", kept beside the plug-in.
//
// The plug-in's attach routine calls load and its detach routine unload; both run serialised by the system,
// so no lock guards this state. Loads are counted: only the first loads the library, only the unload that
// brings the count to 0 frees it. Every entry point is optional; a missing one leaves its operation doing
// nothing.
//
// Owners of measurers (the solver, the forces, the mesher, expression values) create them here and give them
// back through destroy, never by deleting them.
#pragma once

#include <cstdint>

#include "kyxutils/DistanceMeasurer.h"
#include "platform/win32/Windows.h"

namespace KYXUtils {

class MeshDistanceMeasurerDll {
 public:
  static constexpr const char* kFileName = "distance_measurer_kyx.dll";

  // Loads the library from the plug-in's own folder (a second load only counts), resolves the entry points
  // and initialises the library. A library that cannot be loaded is logged ("Could not load <path>") and
  // not counted.
  static void load();
  // Counts an unload; the last one uninitialises and frees the library and forgets the entry points.
  static void unload();
  // A new measurer of the library; null when the library (or its entry point) is missing.
  static MeshDistanceMeasurer* create();
  // Frees a measurer made by create; nothing when the entry point is missing.
  static void destroy(MeshDistanceMeasurer* measurer);

  static HMODULE module;
  static CreateMeshDistanceMeasurerProc createProc;
  static DestroyMeshDistanceMeasurerProc destroyProc;
  static InitDistanceMeasurerProc initProc;
  static UninitDistanceMeasurerProc uninitProc;
  static int32_t loadCount;
  // The plug-in module's file name, cut after its folder's last separator.
  static char path[1024];
};

// Test hook: while set (not null), load looks for the library in this folder instead of the plug-in's own.
void setDistanceMeasurerFolderHook(const char* folder);

}  // namespace KYXUtils
