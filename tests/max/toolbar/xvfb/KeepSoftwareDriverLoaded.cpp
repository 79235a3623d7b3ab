// GLFW unloads Mesa's software driver each time the lister's window library is shut down, while blocks the driver
// made are still held by its own globals. Once the driver is unmapped, the leak checker can no longer see those
// globals and reports the blocks as lost. Holding the driver for the process's life keeps them reachable; the
// lister's own allocations are checked as before.
#include <dlfcn.h>

#include <initializer_list>

namespace {

[[maybe_unused]] const bool softwareDriverHeld = [] {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
    if (dlopen(path, RTLD_LAZY | RTLD_NODELETE)) return true;
  return false;
}();

}  // namespace
