/*
 * Keeps a class's list of published interfaces, to be found by index, id or name, as plain
 * pointers that it does not delete.
 */
#include "platform/host/ClassDesc.h"

#include <algorithm>

FPInterface* ClassDesc::GetInterfaceAt(int i) {
  if (i < 0 || i >= static_cast<int>(interfaces.size()))
    throw MAXException(kInvalidIndexMessage, kInvalidIndexCode);
  return interfaces[static_cast<size_t>(i)];
}

FPInterface* ClassDesc::GetInterface(Interface_ID id) {
  // When two entries share an id, the one added first wins.
  for (FPInterface* fpi : interfaces)
    if (fpi->GetID() == id) return fpi;
  return nullptr;
}

FPInterface* ClassDesc::GetInterface(const MCHAR* name) {
  if (!name) return nullptr;
  for (FPInterface* fpi : interfaces) {
    FPInterfaceDesc* d = fpi->GetDesc();
    if (d && d->internal_name == name) return fpi;
  }
  return nullptr;
}

void ClassDesc::AddInterface(FPInterface* fpi) {
  // Refusing null here lets the lookups dereference entries unchecked, and refusing duplicates
  // keeps each interface at a single index.
  if (fpi && std::find(interfaces.begin(), interfaces.end(), fpi) == interfaces.end())
    interfaces.push_back(fpi);
}

void ClassDesc::RemoveInterface(FPInterface* fpi) {
  interfaces.erase(std::remove(interfaces.begin(), interfaces.end(), fpi), interfaces.end());
}
