/*
 * Steps by index and rereads the table, so descriptions appended by a callback are visited too.
 */
#include "lmutils/scene/plugins/SystemLibDesc.h"

int SystemLibDesc::enumPluginDescs(EnumPluginDescCallback* callback) {
  if (callback == nullptr) return descs.count;
  for (int i = 0; i < descs.count; ++i) {
    if (callback->process(descs.data[i]) == 0) return i;
  }
  return descs.count;
}
