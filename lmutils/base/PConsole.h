// Line-oriented text consoles: each printed line is decorated with an optional line number, thread identifier
// and time stamp and handed to the subclass's write. PDebuggerConsole sends the lines to the debugger.
#pragma once

#include <cstdint>
#include <ctime>

#include "lmutils/base/ErrorCode.h"

namespace LmUtils {

class PConsole {
 public:
  enum Flags { kLineNumber = 1, kTimeStamp = 2, kThreadId = 4 };
  static constexpr int kBufferSize = 1024;

  PConsole() = default;
  PConsole(const PConsole&) = delete;
  PConsole& operator=(const PConsole&) = delete;
  virtual ~PConsole() = default;

  virtual ErrorCode open() { return ErrorCode(); }
  virtual ErrorCode close() { return ErrorCode(); }
  virtual void flush() {}
  // The sink of every piece of text.
  virtual void write(const char* text, int length) = 0;
  virtual int reserved() { return 0; }

  // One decorated line, ended by "\r\n"; nothing while the console is disabled.
  void print(const char* line);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The bracketed time stamp of a local time, "[2021/Mar/24|13:05:09]"; the empty text without a time.
  static void formatTimeStamp(const struct tm* time, char* out, int size);

  int32_t lineNumber = 0;
  bool enabled = true;
  int32_t flags = kLineNumber | kTimeStamp;
};

class PDebuggerConsole : public PConsole {
 public:
  // At most 1023 characters of the text reach the debugger; the length is not consulted.
  void write(const char* text, int length) override;
};

// The process-wide debugger console.
PDebuggerConsole& debuggerConsole();

}  // namespace LmUtils
