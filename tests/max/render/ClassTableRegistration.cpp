// The plug-in library fills the class table while it loads; this program links the render library directly
// and takes the render classes it creates through the table from it the same way.
#include "max/render/RenderDescriptors.h"

namespace {

[[maybe_unused]] const bool renderTestsClassTable = (registerRenderClasses(), true);

}  // namespace
