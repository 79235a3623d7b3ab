/*
 * Checks that one handler for the base Exception receives the message of each kind tried here,
 * that a kind can still be caught by its own type, and that copies share one reference-counted
 * text.
 */
#include "lmutils/base/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace LmUtils {
namespace {

template <typename E>
std::string caughtByBase(const E& thrown) {
  try {
    // Throws a copy with the static type E, so the template parameter keeps the kind that a base
    // reference would slice off.
    throw thrown;
  } catch (const Exception& e) {
    return e.getMessage();
  }
  return "(not caught)";
}

TEST(Exception, OneBaseHandlerCatchesEveryKindWithItsMessage) {
  EXPECT_EQ(caughtByBase(InvalidOpException("bad op")), "bad op");
  EXPECT_EQ(caughtByBase(BadRefException(CharString("no such object"))), "no such object");
  EXPECT_EQ(caughtByBase(InvalidSyntaxException("\")\" expected")), "\")\" expected");
  EXPECT_EQ(caughtByBase(InvalidSourceFile("No file \"x\" exists")), "No file \"x\" exists");
  EXPECT_EQ(caughtByBase(NotIndexableException()), "");
  // A null message reads back as an empty string; building the std::string from a null pointer
  // would be undefined.
  EXPECT_EQ(caughtByBase(Exception(static_cast<const char*>(nullptr))), "");
}

TEST(Exception, CopiesShareTheMessageText) {
  InvalidSourceFile original("shared");
  InvalidSourceFile copy = original;
  EXPECT_EQ(copy.message.ptr(), original.message.ptr());
  EXPECT_EQ(original.message.data->refCount, 2);
}

TEST(Exception, KindsStayDistinctForTheirOwnHandlers) {
  try {
    // The unrelated handler stands first, so it would win if the two kinds were related.
    throw BadRefException("r");
  } catch (const InvalidOpException&) {
    FAIL() << "a bad reference is no invalid operation";
  } catch (const BadRefException& e) {
    EXPECT_STREQ(e.getMessage(), "r");
  }
}

}  // namespace
}  // namespace LmUtils
