// Splits a ';'-separated list into its non-empty tokens, one at a time, without copying the list.
#pragma once

#include <cstdint>

namespace LmUtils {

class ListTokenizer {
 public:
  static constexpr int kTokenSize = 1024;   // at most 1023 characters of a token are kept
  static constexpr int kMaxLength = 51200;  // text beyond this is not read

  // Starts on a new list and returns its first token.
  const char* first(const char* list);
  // The next token (in the tokenizer's own buffer), or null when the list is used up or there is none.
  const char* next();

  const char* text = nullptr;
  char token[kTokenSize] = {};
  int32_t pos = 0;
  int32_t len = 0;

 private:
  const char* takeToken(int start, int end);
};

}  // namespace LmUtils
