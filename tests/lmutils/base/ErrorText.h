// The text of an error code in the tests' expectations and failure messages: "No error" when there is none.
#pragma once

#include <string>

#include "lmutils/base/ErrorCode.h"

namespace LmUtilsTest {

inline std::string text(const LmUtils::ErrorCode& error) {
  LmUtils::CharString s = error.toString();
  return s.ptr() != nullptr ? s.ptr() : "No error";
}

}  // namespace LmUtilsTest
