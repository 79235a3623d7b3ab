// Exception of the renderer SDK that carries a formatted message; thrown by value, caught by its type.
#pragma once

namespace LmUtils {

class ExceptionMsg {
 public:
  static constexpr int kMessageSize = 1024;

  explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* getMessage() const { return message; }

  char message[kMessageSize];
};

}  // namespace LmUtils
