#include "gui/kit/Menu.h"

namespace KYXGUI {

namespace {

// Characters, not bytes: a UTF-8 continuation byte starts no character.
size_t characters(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

const std::string& Menu::longestItemText() const {
  static const std::string none;
  const std::string* longest = &none;
  size_t most = 0;
  for (const std::string& text : itemTexts) {
    size_t n = characters(text);
    if (n > most) {
      most = n;
      longest = &text;
    }
  }
  return *longest;
}

}  // namespace KYXGUI
