/*
 * Function-local statics build the toolbar and its descriptor on first use; later calls return the
 * same pointers.
 */
#include "max/descriptors/ToolBarDescriptor.h"

KestrixToolBar* getKestrixToolBar() {
  static KestrixToolBar toolbar;
  return &toolbar;
}

void* KestrixToolBar::Descriptor::Create(BOOL) {
  return getKestrixToolBar();
}

ClassDesc* getKestrixToolBarDesc() {
  static KestrixToolBar::Descriptor desc;
  return &desc;
}
