/*
 * Keeps one namespace-scope map that fills itself during static initialisation and hands out a
 * reference to it, so a change by one caller reaches the others.
 */
#include "lmutils/base/RevisionParams.h"

namespace LmUtils {

namespace {

constexpr uint32_t kExpectedEntries = 10;
constexpr float kMaxLoad = 0.8f;
constexpr float kMinLoad = 0.25f;

struct RevisionParams {
  RevisionParams() : map(kExpectedEntries, kMaxLoad, kMinLoad) {
    map.insert(kRevisionKey, CharString(" " __DATE__ " " __TIME__));
  }
  StringHashMap<CharString> map;
};

RevisionParams revisionParams;

}  // namespace

StringHashMap<CharString>& getRevisionParams() {
  return revisionParams.map;
}

}  // namespace LmUtils
