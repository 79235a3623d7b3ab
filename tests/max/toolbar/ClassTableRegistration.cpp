// The plug-in library fills the class table while it loads; this program links the classes' libraries
// directly, so it fills the table (and installs the toolbar's presets and quick setups) the same way before
// any test runs.
#include "max/helpers/HelperDescriptors.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/SimulatorDescriptors.h"
#include "max/toolbar/ToolBarDescriptor.h"
#include "max/toolbar/ToolBarServices.h"

namespace {

[[maybe_unused]] const bool toolbarTestsClassTable = [] {
  registerSimulatorClasses();
  registerHelperClasses();
  registerRenderClasses();
  registerToolBarClass();
  registerToolBarServices();
  return true;
}();

}  // namespace
