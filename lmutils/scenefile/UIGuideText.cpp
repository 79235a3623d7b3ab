/*
 * Number reading and checks for guide texts. The floating-point readers share one "C" locale
 * object, so a decimal comma in the user's settings cannot change a value.
 */
#include "lmutils/scenefile/UIGuideText.h"

#include <locale.h>
#include <climits>
#include <clocale>
#include <cstdlib>

namespace LmUtils::UIGuideText {

namespace {

locale_t classicLocale() {
  // Created on first use and kept for the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isSign(char c) {
  return c == '+' || c == '-';
}
bool isGuideDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

double toDouble(const char* text, char** end) {
  return strtod_l(text, end, classicLocale());
}

float toFloat(const char* text, char** end) {
  return strtof_l(text, end, classicLocale());
}

double atofC(const char* text) {
  return toDouble(text, nullptr);
}

int atoiC(const char* text) {
  // Overlong digits stop at the long long limits, so the clamps below still apply: "99999999999"
  // gives INT_MAX.
  const long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool isDecimalInteger(const char* text, int n) {
  int i = 0;
  if (i < n && isSign(text[i])) ++i;
  // Refuses empty text and a lone sign.
  if (i == n) return false;
  for (; i < n; ++i) {
    if (!isGuideDigit(text[i])) return false;
  }
  return true;
}

bool isZeroInteger(const char* text, int n) {
  if (!isDecimalInteger(text, n)) return false;
  for (int i = 0; i < n; ++i) {
    // The sign is passed over, so "-000" counts as zero and "-010" does not.
    if (isGuideDigit(text[i]) && text[i] != '0') return false;
  }
  return true;
}

}  // namespace LmUtils::UIGuideText
