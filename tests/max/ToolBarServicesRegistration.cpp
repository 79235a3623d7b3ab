// The plug-in installs the toolbar's presets and quick setups while it loads; a test program that links the
// toolbar's library directly takes this file to install them the same way before any test runs.
#include "max/toolbar/ToolBarServices.h"

namespace {

[[maybe_unused]] const bool toolBarServicesInstalled = (registerToolBarServices(), true);

}  // namespace
