#include "kyxutils/NumericLocaleGuard.h"

#include <langinfo.h>

#include <cstring>

namespace KYXUtils {

NumericLocaleGuard::NumericLocaleGuard() {
  const locale_t current = uselocale(nullptr);
  const char* point = current == LC_GLOBAL_LOCALE ? nl_langinfo(RADIXCHAR) : nl_langinfo_l(RADIXCHAR, current);
  if (point && std::strcmp(point, ".") == 0) return;
  // A copy of the thread's locale with the "C" numeric part; the other categories stay as they were.
  const locale_t copy = duplocale(current);
  if (!copy) return;
  const locale_t c = newlocale(LC_NUMERIC_MASK, "C", copy);
  if (!c) {
    freelocale(copy);
    return;
  }
  own_ = c;
  previous_ = uselocale(own_);
}

NumericLocaleGuard::~NumericLocaleGuard() {
  if (!own_) return;
  uselocale(previous_);
  freelocale(own_);
}

}  // namespace KYXUtils
