// For programs whose tests switch to a comma locale that tests/CommaLocale.h built with localedef: LOCPATH is
// set while it is in use, and glibc 2.36's newlocale then loses the folder list it makes from LOCPATH (a
// block from __argz_add_sep, a few bytes per call) whatever locale is asked for. Nothing else is suppressed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}
