// The exceptions of the scene-file parser and its evaluator. They never leave that module: its entry points
// catch every Exception and turn it into their own error record, so one handler for the base catches them
// all.
#pragma once

#include "lmutils/base/CharString.h"

namespace LmUtils {

class Exception {
 public:
  Exception() = default;
  explicit Exception(const char* text) : message(text) {}
  explicit Exception(const CharString& text) : message(text) {}
  virtual ~Exception() = default;

  // The message, or "" when there is none.
  const char* getMessage() const { return message.ptr() != nullptr ? message.ptr() : ""; }

  CharString message;
};

// An operation the operands' kinds do not allow.
class InvalidOpException : public Exception {
 public:
  using Exception::Exception;
};

// A reference to an object or property that does not exist.
class BadRefException : public Exception {
 public:
  using Exception::Exception;
};

// Element access on a value without elements; it carries no message.
class NotIndexableException : public Exception {
 public:
  NotIndexableException() = default;
};

class InvalidSyntaxException : public Exception {
 public:
  using Exception::Exception;
};

// An input source that cannot be opened or read, or a preprocessor line that cannot be executed.
class InvalidSourceFile : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace LmUtils
