// The plug-in library fills the class table while it loads; this program links the helpers' library
// directly and takes the helper classes it creates through the table from it the same way.
#include "max/helpers/HelperDescriptors.h"

namespace {

[[maybe_unused]] const bool runcontrolSceneTestsClassTable = (registerHelperClasses(), true);

}  // namespace
