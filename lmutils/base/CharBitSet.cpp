/*
 * Builds the whitespace set on the first call and returns copies.
 */
#include "lmutils/base/CharBitSet.h"

namespace LmUtils {

CharBitSet getWhitespaceSet() {
  static const CharBitSet whitespace(" \t\n\r\v\f");
  return whitespace;
}

}  // namespace LmUtils
