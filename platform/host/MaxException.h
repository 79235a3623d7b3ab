// The host's error object: a message and an error code. The host raises it where its calls have no failure
// result: an index outside a table, an argument missing from a published function's parameter list.
#pragma once

#include <string>

#include "platform/host/MaxTypes.h"

class MAXException {
 public:
  MAXException(const MCHAR* msg, int code = 0) : message(msg ? msg : u""), error_code(code) {}
  std::u16string message;
  int error_code;
};

// The text and code of the host's error for an index outside a table.
inline constexpr const MCHAR* kInvalidIndexMessage = u"Invalid index";
constexpr int kInvalidIndexCode = -1;
