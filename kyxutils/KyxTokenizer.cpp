/*
 * Walks its own copy of a text with one forward-moving index and cuts fields, words, lines and
 * numbers out of it. The read methods share that index and the line count, so each continues where
 * the one before stopped, even after a failed read. Line feeds are counted by advance() alone; a
 * plain ++position stands only where the character cannot be a line feed.
 */
#include "kyxutils/KyxTokenizer.h"

#include <climits>
#include <clocale>
#include <cstring>

#include "platform/win32/Crt.h"

namespace KYXUtils {

namespace {

inline bool isTokenBlank(char c) {
  // The cast gives the same result whether plain char is signed or not: byte 0xE9 becomes -23 and
  // is blank.
  return static_cast<signed char>(c) < 33;
}

inline bool isTokenSeparator(char c, const char* separators) {
  // strchr also finds the terminating zero, so without the first test a zero byte in the text
  // would count as a separator.
  return c != 0 && separators != nullptr && std::strchr(separators, c) != nullptr;
}

// The "C" numeric conventions, kept for the life of the process. Parsing in a locale object of its own never
// switches the process's locale, which other threads may be using at that moment.
class CNumericLocale {
 public:
  CNumericLocale() : locale(_create_locale(LC_NUMERIC, "C")) {}
  ~CNumericLocale() { _free_locale(locale); }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

  _locale_t locale;
};

_locale_t cNumericLocale() {
  static CNumericLocale instance;
  return instance.locale;
}

}  // namespace

KyxTokenizer::KyxTokenizer(const KyxString& text) : text(text) {}

void KyxTokenizer::advance() {
  if (current() == '\n') ++line;
  ++position;
}

void KyxTokenizer::skipBlanks() {
  while (more() && isTokenBlank(current())) advance();
}

void KyxTokenizer::skipSeparators(const char* separators) {
  while (more() && (isTokenBlank(current()) || isTokenSeparator(current(), separators))) advance();
}

bool KyxTokenizer::readField(KyxString& out) {
  out = "";
  if (!more()) return false;
  skipBlanks();
  const int start = position;
  while (more() && current() != ',') advance();
  // From " a b ,c" the field is "a b" and the position ends on "c". For an empty field the bound
  // on start stops the trimming from stepping back before it.
  int end = position;
  if (more()) ++position;
  while (end > start && isTokenBlank(text.c_str()[end - 1])) --end;
  out = text.mid(start, end - start);
  return end > start;
}

bool KyxTokenizer::readWord(KyxString& out, const char* separators) {
  out = "";
  skipSeparators(separators);
  const int start = position;
  while (more() && !isTokenBlank(current()) && !isTokenSeparator(current(), separators)) ++position;
  out = text.mid(start, position - start);
  return position > start;
}

bool KyxTokenizer::readLine(KyxString& out) {
  out = "";
  if (!more()) return false;
  const int start = position;
  while (more() && current() != '\r' && current() != '\n') ++position;
  const int end = position;
  while (more() && (current() == '\r' || current() == '\n')) advance();
  out = text.mid(start, end - start);
  return end > start;
}

bool KyxTokenizer::readInt(int& out, const char* separators) {
  out = 0;
  skipSeparators(separators);
  const bool negative = more() && current() == '-';
  if (negative) ++position;
  // Counted one past INT_MAX so that INT_MIN itself stays reachable; longer digit runs stay clamped.
  constexpr int64_t kLimit = int64_t(INT_MAX) + 1;
  // Clamping after each digit keeps the product far inside 64 bits. "-2147483648" just reaches the
  // limit and gives INT_MIN; "2147483648" gives INT_MAX.
  int64_t magnitude = 0;
  bool digits = false;
  while (more() && current() >= '0' && current() <= '9') {
    magnitude = magnitude * 10 + (current() - '0');
    if (magnitude > kLimit) magnitude = kLimit;
    digits = true;
    ++position;
  }
  if (!digits) return false;
  out = negative ? int(-magnitude) : int(magnitude > INT_MAX ? INT_MAX : magnitude);
  return true;
}

bool KyxTokenizer::readHex(uint32_t& out) {
  skipBlanks();
  const int start = position;
  while (more() && !isTokenBlank(current())) ++position;
  if (position == start) return false;
  // The whole non-blank run is consumed, but "%x" stops at the first character that is no hex
  // digit: "ff,10" gives 255 and the "10" is passed over.
  const KyxString word = text.mid(start, position - start);
  unsigned int value = 0;
  if (std::sscanf(word.c_str(), "%x", &value) != 1) return false;
  out = value;
  return true;
}

bool KyxTokenizer::readFloat(float& out, const char* separators) {
  KyxString word;
  if (!readWord(word, separators)) return false;
  // "1,5" becomes "1.5". With "," among the separators the word has already ended before it.
  word.replace(",", ".");
  float value = 0.0f;
  if (_sscanf_l(word.c_str(), "%f", cNumericLocale(), &value) != 1) return false;
  out = value;
  return true;
}

}  // namespace KYXUtils
