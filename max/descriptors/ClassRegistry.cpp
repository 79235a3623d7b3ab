#include "max/descriptors/ClassRegistry.h"

namespace {

// Constant-initialised, so that a registration from any static initialiser finds it ready.
ClassDescGetter fixedGetters[kFixedClassCount] = {};

// The descriptors are made together, in the table's order, as the host would make them by enumerating it.
void makeFixedDescriptors() {
  static const bool made = [] {
    for (ClassDescGetter getter : fixedGetters)
      if (getter) getter();
    return true;
  }();
  (void)made;
}

}  // namespace

void registerFixedClass(FixedClass slot, ClassDescGetter getter) {
  const int i = static_cast<int>(slot);
  if (i >= 0 && i < kFixedClassCount) fixedGetters[i] = getter;
}

KYXUtils::KyxArray<ClassDesc*>& dynamicClassList() {
  static KYXUtils::KyxArray<ClassDesc*> list;
  return list;
}

int classDescriptorCount() {
  return kFixedClassCount + dynamicClassList().count;
}

ClassDesc* classDescriptorAt(int i) {
  if (i < 0) return nullptr;
  if (i < kFixedClassCount) {
    makeFixedDescriptors();
    return fixedGetters[i] ? fixedGetters[i]() : nullptr;
  }
  KYXUtils::KyxArray<ClassDesc*>& list = dynamicClassList();
  return i - kFixedClassCount < list.count ? list[i - kFixedClassCount] : nullptr;
}

void releaseDynamicClassList() {
  dynamicClassList().freeMem();
}
