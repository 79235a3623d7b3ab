// Text helpers shared by the UI-guides parser and its conditions. Numbers are always read as the "C" locale
// writes them: guide texts come from plug-in descriptions, not from the user's regional settings.
#pragma once

namespace LmUtils::UIGuideText {

// Longest text a guide key, content or condition part may hold.
constexpr int kMaxStrLen = 2047;

// strtod in the "C" locale.
double toDouble(const char* text, char** end);
// strtof in the "C" locale.
float toFloat(const char* text, char** end);
// atof in the "C" locale: the longest number at the start (after blanks), 0 when there is none.
double atofC(const char* text);
// atoi: the decimal integer at the start (after blanks), 0 when there is none; out-of-range values stop at
// the int limits instead of being undefined.
int atoiC(const char* text);

// An optional sign followed by one or more decimal digits, and nothing else (n characters).
bool isDecimalInteger(const char* text, int n);
// A decimal integer (as above) whose value is 0, however many digits it has.
bool isZeroInteger(const char* text, int n);

}  // namespace LmUtils::UIGuideText
