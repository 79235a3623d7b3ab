/*
 * Checks ErrorCode as a chain of reference-counted ErrorData records: how it is built, printed
 * from the newest record to the oldest, shared between copies and merged. A null head means no
 * error, so the last tests make sure that running out of memory still leaves a non-null head. They
 * replace the global allocation function, which the fixture has to put back after each test. Most
 * checks compare the rendered text, the others look at the records themselves.
 */
#include "lmutils/base/ErrorCode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/lmutils/base/ErrorText.h"

namespace LmUtils {
namespace {

// Builds an error through a format pointer that the compiler cannot check, for the null-format cases.
ErrorCode makeError(const char* where, int code, const char* format) {
  return ErrorCode(where, code, format, 0);
}

using LmUtilsTest::text;

// Follows the causes from the head, so an empty error gives 0.
int chainLength(const ErrorCode& error) {
  int n = 0;
  for (const ErrorData* record = error.head; record != nullptr; record = record->cause) ++n;
  return n;
}

TEST(ErrorCode, ToStringOfOneRecord) {
  ErrorCode error("PBufferedStream::Close", -1, "Not initialized");
  EXPECT_EQ(text(error), "[PBufferedStream::Close] -1: Not initialized");
}

TEST(ErrorCode, ToStringVariants) {
  EXPECT_EQ(text(ErrorCode()), "No error");
  // A null place drops the brackets as well as the name.
  EXPECT_EQ(text(ErrorCode(nullptr, 5, "msg %d", 7)), "5: msg 7");
  EXPECT_EQ(text(makeError("where", 3, nullptr)), "[where] 3");
  // A message that formats to nothing prints like a null format, without the colon.
  EXPECT_EQ(text(ErrorCode("where", 3, "%s", "")), "[where] 3");
}

TEST(ErrorCode, ChainingKeepsTheInnerCodeAtTheHead) {
  ErrorCode inner("PFileStream::Open", 2, "(2) The system cannot find the file specified.");
  ErrorCode outer(std::move(inner), "PXML::ParseFileStrict", 2, "Failed parsing XML file: %s", "a.xml");
  // The wrapper takes the chain over, leaving the moved-from error empty.
  EXPECT_EQ(inner.head, nullptr);
  EXPECT_EQ(chainLength(outer), 2);
  EXPECT_EQ(outer.getErrorCode(0), 2);
  EXPECT_EQ(outer.getErrorCode(1), 2);
  // An index past the two records gives 0 instead of failing.
  EXPECT_EQ(outer.getErrorCode(5), 0);
  EXPECT_EQ(text(outer),
            "[PXML::ParseFileStrict] 2: Failed parsing XML file: a.xml | "
            "[PFileStream::Open] 2: (2) The system cannot find the file specified.");
}

TEST(ErrorCode, LongMessageIsCutAt510Characters) {
  const std::string longText(600, 'm');
  ErrorCode error("w", -1, "%s", longText.c_str());
  EXPECT_EQ(std::string(error.head->message), longText.substr(0, 510));
}

TEST(ErrorCode, CopiesShareTheChain) {
  ErrorCode a("a", 1, "first");
  {
    ErrorCode b(a);
    EXPECT_EQ(b.head, a.head);
    EXPECT_EQ(a.head->refCount, 2);
    ErrorCode c;
    c = b;
    EXPECT_EQ(a.head->refCount, 3);
    // Self-assignment must not release the record before taking it again; the three holders a, b
    // and c remain.
    c = c;
    EXPECT_EQ(a.head->refCount, 3);
  }
  EXPECT_EQ(a.head->refCount, 1);

  // A record shared as the cause of two chains lives until both are gone.
  ErrorCode copy(a);
  // The wrapper inherits the reference held by copy, so the record now has two holders, a and
  // wrapped.
  ErrorCode wrapped(std::move(copy), "outer", 1, "wrapped");
  a = ErrorCode();
  EXPECT_EQ(text(wrapped), "[outer] 1: wrapped | [a] 1: first");
}

TEST(ErrorCode, PushErrorAndAddErrors) {
  ErrorCode error;
  error.pushError("one", 1, "x");
  error.pushError("two", 2, "y");
  EXPECT_EQ(text(error), "[two] 2: y | [one] 1: x");

  ErrorCode target("t", 9, "target");
  target.addErrors(ErrorCode());
  EXPECT_EQ(chainLength(target), 1);

  // The added records go in front in their own order, giving 2 + 1 = 3.
  target.addErrors(error);
  EXPECT_EQ(chainLength(target), 3);
  EXPECT_EQ(text(target), "[two] 2: y | [one] 1: x | [t] 9: target");
  EXPECT_EQ(text(error), "[two] 2: y | [one] 1: x");
  EXPECT_NE(target.head, error.head);  // copies, not shares
  // The place name is copied as a pointer, so it has to outlive the records, as string literals
  // do.
  EXPECT_EQ(target.head->where, error.head->where);
}

class ErrorCodeOutOfMemory : public ::testing::Test {
 protected:
  // Grants as many allocations as allowed says and then returns null. It is static, like the
  // counter, because the hook is a plain function pointer.
  static void* failAfter(size_t size) {
    if (allowed <= 0) return nullptr;
    --allowed;
    return malloc(size);
  }
  // The counter is not reset here, so each test sets allowed before it creates an error.
  void SetUp() override { detail::allocateErrorData = failAfter; }
  void TearDown() override { detail::allocateErrorData = malloc; }
  static inline int allowed = 0;
};

TEST_F(ErrorCodeOutOfMemory, FailureStillReadsAsFailure) {
  allowed = 0;
  ErrorCode error("PFileStream::Open", 5, "Access denied");
  ASSERT_NE(error.head, nullptr);
  // With no memory for a record, the head falls back to the static one; a null head would read as
  // success.
  EXPECT_EQ(error.head, &outOfMemoryError);
  EXPECT_EQ(text(error), "[ErrorCode] -1: Out of memory");

  ErrorCode pushed;
  pushed.pushError("x", 1, "y");
  EXPECT_EQ(pushed.head, &outOfMemoryError);

  ErrorCode added;
  ErrorCode source(error);
  added.addErrors(source);
  EXPECT_EQ(added.head, &outOfMemoryError);

  // The shared record is never counted or freed, however often it is copied and released.
  for (int i = 0; i < 3; ++i) {
    ErrorCode copy(error);
    ErrorCode assigned;
    assigned = copy;
  }
  EXPECT_EQ(outOfMemoryError.refCount, 1);
  // Wrapping or merging must not link a cause onto this record, since unrelated errors point to it
  // at the same time.
  EXPECT_EQ(outOfMemoryError.cause, nullptr);
}

TEST_F(ErrorCodeOutOfMemory, ChainKeepsWhatItHadAndWrapsTheSharedRecord) {
  allowed = 1;
  ErrorCode inner("inner", 4, "first");
  // The inner error used up the only allocation, so the outer context is lost and the chain stays
  // as it was.
  ErrorCode outer(std::move(inner), "outer", 4, "second");
  EXPECT_EQ(text(outer), "[inner] 4: first");

  allowed = 0;
  ErrorCode failed("op", 1, "lost");
  EXPECT_EQ(failed.head, &outOfMemoryError);
  allowed = 1;
  // This time the single allocation goes to the wrapper, which takes the shared record as its
  // cause.
  ErrorCode wrapped(std::move(failed), "caller", -1, "context");
  EXPECT_EQ(text(wrapped), "[caller] -1: context | [ErrorCode] -1: Out of memory");

  allowed = 1;
  ErrorCode two;
  two.pushError("a", 1, "a");
  two.pushError("b", 2, "b");  // not allocated: the chain of one stays
  EXPECT_EQ(chainLength(two), 1);
}

}  // namespace
}  // namespace LmUtils
