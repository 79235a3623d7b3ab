// Error result of the renderer SDK: a chain of records (where, code, message), latest first.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lmutils/base/CharString.h"

namespace LmUtils {

struct ErrorData {
  static constexpr int kMessageSize = 512;

  const char* where;  // static text, never copied
  char message[kMessageSize];
  int32_t code;
  ErrorData* cause;
  void (*release)(void*);
  int32_t refCount;  // plain count: a chain belongs to one thread at a time
};

struct ErrorCode {
  ErrorCode() = default;
  ErrorCode(const char* where, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Takes the chain of cause over and puts a new record in front of it.
  ErrorCode(ErrorCode&& cause, const char* where, int code, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  ErrorCode(const ErrorCode& other);
  ErrorCode(ErrorCode&& other) noexcept : head(other.head) { other.head = nullptr; }
  ErrorCode& operator=(const ErrorCode& other);
  ErrorCode& operator=(ErrorCode&& other) noexcept;
  ~ErrorCode();

  void pushError(const char* where, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void pushErrorV(const char* where, int code, const char* format, va_list args);
  // Puts copies of all of other's records, in their order, in front of this chain.
  void addErrors(const ErrorCode& other);

  // The code of the record at index (0 is the head); 0 when the chain is shorter.
  int getErrorCode(int index) const;
  CharString toString() const;

  ErrorData* head = nullptr;
};

// The record that stands for an error whose own record could not be allocated, so that a failing
// operation never reads as "no error". Shared and static: never counted and never freed.
extern ErrorData outOfMemoryError;

namespace detail {
// Allocation of error records; tests replace it to exercise the out-of-memory path.
extern void* (*allocateErrorData)(size_t);
}  // namespace detail

}  // namespace LmUtils
