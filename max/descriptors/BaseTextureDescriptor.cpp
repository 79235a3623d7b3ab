#include "max/descriptors/BaseTextureDescriptor.h"

#include <string>

BaseTextureDescriptor::BaseTextureDescriptor() {
  IMtlRender_Compatibility_MtlBase::Init(*this);
}

FPInterface* BaseTextureDescriptor::GetInterface(Interface_ID id) {
  if (id == IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE) return static_cast<IMaterialBrowserEntryInfo*>(this);
  return ClassDescriptor::GetInterface(id);
}

bool BaseTextureDescriptor::IsCompatibleWithRenderer(ClassDesc&) {
  return true;
}

const MCHAR* BaseTextureDescriptor::GetEntryCategory() const {
  // Beside the Slate material editor ("sme.gup") the category would begin with that editor's own word for
  // maps, its string 433; this platform's modules carry no string resources, so the host's default word
  // begins it.
  static const std::u16string category = std::u16string(u"Maps\\") + kKestrixCategory;
  return category.c_str();
}
