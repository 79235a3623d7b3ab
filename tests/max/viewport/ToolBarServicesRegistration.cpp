// The plug-in installs the toolbar's presets and quick setups while it loads; this program links the
// toolbar's library directly and installs them the same way before any test runs.
#include "max/toolbar/ToolBarServices.h"

namespace {

[[maybe_unused]] const bool viewportTestsToolBarServices = (registerToolBarServices(), true);

}  // namespace
