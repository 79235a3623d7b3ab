// The plug-in library fills the class table while it loads; a test program that links the helpers' library
// directly, and takes the helper classes it creates through the table, takes this file to fill their slots the
// same way.
#include "max/helpers/HelperDescriptors.h"

namespace {

[[maybe_unused]] const bool helperClassesRegistered = (registerHelperClasses(), true);

}  // namespace
