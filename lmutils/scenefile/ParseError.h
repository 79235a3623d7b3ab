// The error record of the lmscene parser, its parsed objects and properties, and its input sources.
#pragma once

#include "lmutils/base/CharString.h"

namespace LmUtils {

// Copied by value; copies share their strings. A new record has no file, line 0 and no message; line 0 also
// stands for an error that has no line.
struct ParseError {
  CharString file;
  int line = 0;
  CharString message;
};

}  // namespace LmUtils
