/*
 * Formats a message printf-style into the exception's fixed buffer; longer text is cut to 1023
 * characters plus terminator.
 */
#include "lmutils/base/ExceptionMsg.h"

#include <cstdarg>
#include <cstdio>

namespace LmUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
  message[0] = 0;
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  vsnprintf(message, kMessageSize, format, args);
  va_end(args);
  message[kMessageSize - 1] = 0;
}

}  // namespace LmUtils
