// Numbers formatted or parsed inside the guard's scope use "." as decimal point whatever the user's locale.
// Only the calling thread's numeric locale is switched, never the process's: other threads format and read
// numbers at the same time and keep theirs.
#pragma once

#include <locale.h>

namespace KYXUtils {

class NumericLocaleGuard {
 public:
  // Switches LC_NUMERIC of this thread to "C" when its decimal point is not ".".
  NumericLocaleGuard();
  // Gives the thread back the locale it had.
  ~NumericLocaleGuard();
  NumericLocaleGuard(const NumericLocaleGuard&) = delete;
  NumericLocaleGuard& operator=(const NumericLocaleGuard&) = delete;

  bool switched() const { return own_ != nullptr; }

 private:
  locale_t previous_ = nullptr;
  locale_t own_ = nullptr;
};

}  // namespace KYXUtils
