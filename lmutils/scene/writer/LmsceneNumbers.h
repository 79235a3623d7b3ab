// Number text of the lmscene writer: always with the decimal point ".", whatever numeric locale the process
// or the calling thread has, and with the once-per-write warning about numbers that are not finite.
#pragma once

#include <locale.h>

#include <string>

namespace LmUtils {

class ProgressCallback;

class LmsceneNumbers {
 public:
  explicit LmsceneNumbers(ProgressCallback* callback = nullptr);
  ~LmsceneNumbers();
  LmsceneNumbers(const LmsceneNumbers&) = delete;
  LmsceneNumbers& operator=(const LmsceneNumbers&) = delete;

  // A write starts: the next value that is not finite is reported again.
  void arm() { invalidArmed = true; }

  // Append the value as printf formats it in the C locale: "%d", "%g", "%.7g" and "%.16g". The floating
  // forms test the value first; a value that is not finite is written all the same.
  void appendInt(std::string& out, int value) const;
  void appendG(std::string& out, double value);
  // "%.7g"; single-precision values arrive widened, double-backed ones keep their range.
  void appendFloat(std::string& out, double value);
  void appendDouble(std::string& out, double value);

  // The invalid-number test alone, for values whose text is made elsewhere.
  void check(double value);

  ProgressCallback* callback;
  bool invalidArmed = true;

 private:
  void appendFormat(std::string& out, const char* format, double value) const;

  locale_t cLocale;
};

}  // namespace LmUtils
