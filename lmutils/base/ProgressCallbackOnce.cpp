/*
 * Remembers the two-word keys of reported messages in a hash set; clear, remove, isNew and
 * markReported each hold the spin lock throughout.
 */
#include "lmutils/base/ProgressCallbackOnce.h"

#include "lmutils/base/ProgressCallback.h"

namespace LmUtils {

DefaultProgressCallbackOnce::DefaultProgressCallbackOnce(ProgressCallback* owner)
    : owner(owner), reported(kInitialSize, kMaxLoad, kMinLoad) {}

PluginBase* DefaultProgressCallbackOnce::getPlugin() const {
  return owner;
}

void DefaultProgressCallbackOnce::clear() {
  Lock guard(lock);
  reported.init(kInitialSize, kMaxLoad, kMinLoad);
}

bool DefaultProgressCallbackOnce::remove(uint64_t key0, uint64_t key1) {
  Lock guard(lock);
  return reported.erase(MessageKey{{key0, key1}});
}

bool DefaultProgressCallbackOnce::isNew(uint64_t key0, uint64_t key1) {
  Lock guard(lock);
  return !reported.contains(MessageKey{{key0, key1}});
}

// Test and insertion share one lock hold, so of several threads reporting the same new key only
// one gets true; calling isNew first and marking afterwards would not give that.
bool DefaultProgressCallbackOnce::markReported(uint64_t key0, uint64_t key1) {
  Lock guard(lock);
  bool added = false;
  reported.insert(MessageKey{{key0, key1}}, true, &added);
  return added;
}

}  // namespace LmUtils
