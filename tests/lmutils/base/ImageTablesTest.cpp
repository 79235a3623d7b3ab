/*
 * Checks the RGBE exponent table, the splitting of attribute lists at semicolons, the list taken
 * from LUMO_EXR_HASH_ATTRIBUTES and the EXR setup lock. That list is fixed when the process
 * starts, so its test sets the variable and then checks it in a child process, which reports
 * through its exit code. The variable is put back afterwards for the tests that follow.
 */
#include "lmutils/base/ImageTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> names(const LmUtils::Table<LmUtils::CharString>& table) {
  std::vector<std::string> out;
  for (int i = 0; i < table.count; ++i) out.emplace_back(table[i].ptr() != nullptr ? table[i].ptr() : "");
  return out;
}

}  // namespace

TEST(ImageTables, RgbeExponentTable) {
  const float* table = LmUtils::getRgbeExponentTable();
  EXPECT_EQ(table[0], 0.0f);
  // Entry 0 is the exception: it is zero, not 2^-136, which a float could still hold as a
  // denormal.
  for (int e = 1; e < 256; ++e) ASSERT_EQ(table[e], float(std::ldexp(1.0, e - 136))) << e;
  EXPECT_EQ(table[1], std::ldexp(1.0f, -135));
  EXPECT_EQ(table[128], 1.0f / 256);
  EXPECT_EQ(table[255], std::ldexp(1.0f, 119));
}

TEST(ImageTables, DigestAttributeListDropsEmptyParts) {
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {}},           {"", {}}, {";;;", {}}, {"sha", {"sha"}}, {";a;;b c;", {"a", "b c"}},
      {" x ;y", {" x ", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(null)");
    LmUtils::Table<LmUtils::CharString> out;
    // Leaves an entry in the table first, so the next split must replace the contents even when
    // null or empty input adds nothing.
    LmUtils::splitExrDigestAttributes("stale", out);
    LmUtils::splitExrDigestAttributes(c.value, out);
    EXPECT_EQ(names(out), c.expected);
  }
  // The list made at load is the split of the variable as the process started with it.
  LmUtils::Table<LmUtils::CharString> expected;
  LmUtils::splitExrDigestAttributes(getenv("LUMO_EXR_HASH_ATTRIBUTES"), expected);
  EXPECT_EQ(names(LmUtils::getExrDigestAttributes()), names(expected));
}

// The variable as a process starts with it is the list for the process's life; later changes do nothing.
int digestAttributesAre(const std::vector<std::string>& expected) {
  // The result becomes the child's exit code: 1 for a wrong list at the start, 2 for a list that
  // followed the later setenv.
  if (names(LmUtils::getExrDigestAttributes()) != expected) return 1;
  setenv("LUMO_EXR_HASH_ATTRIBUTES", "late", 1);
  return names(LmUtils::getExrDigestAttributes()) == expected ? 0 : 2;
}

TEST(ImageTables, DigestAttributesOfAFreshProcess) {
  // This style runs the test binary anew for the child, so the list is built again from the
  // inherited environment; a plain fork would keep the list already built here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* kept = getenv("LUMO_EXR_HASH_ATTRIBUTES");
  // Copied because the setenv and unsetenv calls below may invalidate the text; the pointer is
  // later only compared with null.
  const std::string restore = kept != nullptr ? kept : "";
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  } cases[] = {{";a;;b;", {"a", "b"}}, {";;;", {}}, {nullptr, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr)
      setenv("LUMO_EXR_HASH_ATTRIBUTES", c.value, 1);
    else
      unsetenv("LUMO_EXR_HASH_ATTRIBUTES");
    EXPECT_EXIT(std::_Exit(digestAttributesAre(c.expected)), ::testing::ExitedWithCode(0), "");
  }
  if (kept != nullptr)
    setenv("LUMO_EXR_HASH_ATTRIBUTES", restore.c_str(), 1);
  else
    unsetenv("LUMO_EXR_HASH_ATTRIBUTES");
}

TEST(ImageTables, ExrSetupLockIsUsable) {
  CRITICAL_SECTION* lock = LmUtils::getExrSetupLock();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->SpinCount, 2000u);
  EXPECT_EQ(lock, LmUtils::getExrSetupLock());
  EnterCriticalSection(lock);
  EnterCriticalSection(lock);  // re-entrant like every critical section
  LeaveCriticalSection(lock);
  LeaveCriticalSection(lock);
}
