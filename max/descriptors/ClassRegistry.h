// The plug-in's classes as the host enumerates them: a fixed table of 34 descriptors in a fixed order,
// filled on first use through each class's descriptor getter, followed by a dynamic list that the library
// appends to when it attaches.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/ClassDesc.h"

constexpr int kFixedClassCount = 34;

// The fixed table, in the host's order.
ClassDesc* const* fixedClassTable();
// The descriptors appended at attach; empty at load.
KYXUtils::KyxArray<ClassDesc*>& dynamicClassList();
// The fixed classes and then the dynamic ones.
int classDescriptorCount();
// Null for an index outside 0 .. classDescriptorCount() - 1.
ClassDesc* classDescriptorAt(int i);
// Frees the dynamic list's storage and leaves it empty (at unload).
void releaseDynamicClassList();
