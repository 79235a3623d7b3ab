// The plug-in library fills the class table while it loads; a test program that links the classes' libraries
// directly takes this file to fill the table the same way before any test runs.
#include "max/helpers/HelperDescriptors.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/SimulatorDescriptors.h"
#include "max/toolbar/ToolBarDescriptor.h"

namespace {

[[maybe_unused]] const bool classTableFilled = [] {
  registerSimulatorClasses();
  registerHelperClasses();
  registerRenderClasses();
  registerToolBarClass();
  return true;
}();

}  // namespace
