/*
 * Formats numbers as lmscene text under a "C" locale held by the object, so the decimal separator
 * stays a point. The floating-point variants run check first, then appendFormat, and differ only
 * in precision. A non-finite value is reported but still written.
 */
#include "lmutils/scene/writer/LmsceneNumbers.h"

#include <cmath>
#include <cstdio>

#include "lmutils/base/ProgressCallback.h"

namespace LmUtils {

LmsceneNumbers::LmsceneNumbers(ProgressCallback* callback)
    : callback(callback), cLocale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}

LmsceneNumbers::~LmsceneNumbers() {
  // The handle is null if newlocale failed; uselocale then only queries, leaving the thread's
  // current locale in force.
  if (cLocale != static_cast<locale_t>(nullptr)) freelocale(cLocale);
}

void LmsceneNumbers::appendFormat(std::string& out, const char* format, double value) const {
  char text[64];
  // The thread's own locale only: a process-wide switch would reach every other thread's formatting too.
  const locale_t previous = uselocale(cLocale);
  const int n = std::snprintf(text, sizeof text, format, value);
  uselocale(previous);
  // snprintf returns the untruncated length, so the count is capped at the 63 characters actually
  // stored.
  if (n > 0)
    out.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

void LmsceneNumbers::appendInt(std::string& out, int value) const {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", value);
  out.append(text, static_cast<size_t>(n));
}

void LmsceneNumbers::check(double value) {
  // Without a callback the flag stays armed; otherwise the first bad value clears it and later
  // ones pass silently.
  if (std::isfinite(value) || !invalidArmed || callback == nullptr) return;
  invalidArmed = false;
  callback->warning("Invalid floating point number(s) found while writing .lmscene: %g", value);
}

void LmsceneNumbers::appendG(std::string& out, double value) {
  check(value);
  appendFormat(out, "%g", value);
}

void LmsceneNumbers::appendFloat(std::string& out, double value) {
  check(value);
  // Seven digits hide float widening: 0.1f, held as 0.100000001490116, is written "0.1".
  appendFormat(out, "%.7g", value);
}

void LmsceneNumbers::appendDouble(std::string& out, double value) {
  check(value);
  appendFormat(out, "%.16g", value);
}

}  // namespace LmUtils
