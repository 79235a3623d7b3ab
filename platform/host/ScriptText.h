// Script names compare without regard to case: the script runner and the script values keep them in this
// lower-case form (ASCII letters only, as the language's names are).
#pragma once

#include <string>

inline std::u16string lowerScriptText(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}
