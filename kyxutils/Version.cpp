/*
 * Builds the version texts from fixed numbers, a fixed host text and the date on which this file
 * was compiled. The compiler's date is first split into numbers, and both date forms, eight digits
 * and words, are made from those, so they agree. The date moves on only when this file is compiled
 * again.
 */
#include "kyxutils/Version.h"

#include <cstdlib>
#include <cstring>

namespace KYXUtils {

namespace {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 3;
constexpr int kVersionPatch = 0;
constexpr int kLumoMajor = 5;
constexpr const char* kHostText = "3ds Max 2022";

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct BuildDate {
  int year;
  int month;  // 1..12
  int day;
};

// The compiler's date of this file, "Mmm dd yyyy".
BuildDate buildDate() {
  static const char kCompiled[] = __DATE__;
  // In "Mar  5 2024" the day field starts at offset 4 and the year at 7; atoi skips the blank that
  // pads a one-digit day. Month 1 stands if no name matches, which keeps the table index in
  // buildDateInWords in range.
  BuildDate date{atoi(kCompiled + 7), 1, atoi(kCompiled + 4)};
  for (int m = 0; m < 12; ++m) {
    if (strncmp(kCompiled, kMonths[m], 3) == 0) date.month = m + 1;
  }
  return date;
}

KyxString buildDateInWords() {
  const BuildDate date = buildDate();
  return formatString("%s %d %d", kMonths[date.month - 1], date.day, date.year);
}

}  // namespace

KyxString getBuildDate() {
  const BuildDate date = buildDate();
  return formatString("%04d%02d%02d", date.year, date.month, date.day);
}

KyxString getHostVersionString() {
  return KyxString(kHostText);
}

KyxString getVersionString() {
  return formatString("%d.%d.%d, Build ID: %s", kVersionMajor, kVersionMinor, kVersionPatch,
                      getBuildDate().c_str());
}

KyxString getTargetString() {
  return formatString("Tavix Kestrix %d for %s / Lumo %d.x", kVersionMajor, kHostText, kLumoMajor);
}

KyxString getFullVersionString() {
  return formatString("Tavix Kestrix %s for %s (built %s)", getVersionString().c_str(), kHostText,
                      buildDateInWords().c_str());
}

KyxString getBannerDateText() {
  return formatString(" from %s\n", buildDateInWords().c_str());
}

}  // namespace KYXUtils
