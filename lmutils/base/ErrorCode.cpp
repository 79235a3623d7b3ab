/*
 * Keeps errors as a linked chain of counted records, newest first. Each record holds one reference
 * to its cause, so copying an ErrorCode counts only the head and shares the rest. When no record
 * can be allocated, the static out-of-memory record becomes the head, but only of a chain that
 * would otherwise be empty; counting and releasing stop at it.
 */
#include "lmutils/base/ErrorCode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/StringBuilder.h"
#include "lmutils/base/StringUtils.h"

namespace LmUtils {

ErrorData outOfMemoryError = {"ErrorCode", "Out of memory", -1, nullptr, nullptr, 1};

namespace detail {
void* (*allocateErrorData)(size_t) = malloc;
}  // namespace detail

namespace {

// Messages are formatted into 511 bytes: at most 510 characters reach the record.
constexpr int kFormatSize = ErrorData::kMessageSize - 1;

// Takes over the caller's reference to cause without counting it; on null the caller still owns
// cause.
ErrorData* newErrorRecord(const char* where, int code, ErrorData* cause) {
  auto* record = static_cast<ErrorData*>(detail::allocateErrorData(sizeof(ErrorData)));
  if (record == nullptr) return nullptr;
  record->where = where;
  record->message[0] = 0;
  record->code = code;
  record->cause = cause;
  record->release = free;
  record->refCount = 1;
  return record;
}

ErrorData* newFormattedRecord(const char* where, int code, ErrorData* cause, const char* format,
                              va_list args) {
  ErrorData* record = newErrorRecord(where, code, cause);
  // A null format leaves the message empty, and toString then writes no colon.
  if (record != nullptr && format != nullptr) {
    vsnprintf(record->message, kFormatSize, format, args);
    record->message[kFormatSize - 1] = 0;
  }
  return record;
}

void addErrorRef(ErrorData* record) {
  if (record != nullptr && record != &outOfMemoryError) ++record->refCount;
}

// Stops at the first record someone else still holds, since that reference keeps the rest alive.
// If a copy was taken at B before A was pushed, releasing A frees it, takes B from 2 to 1 and ends
// there.
void releaseChain(ErrorData* record) {
  while (record != nullptr && record != &outOfMemoryError) {
    if (--record->refCount != 0) return;
    ErrorData* cause = record->cause;
    record->cause = nullptr;
    record->release(record);
    record = cause;
  }
}

}  // namespace

ErrorCode::ErrorCode(const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  head = newFormattedRecord(where, code, nullptr, format, args);
  va_end(args);
  if (head == nullptr) head = &outOfMemoryError;
}

ErrorCode::ErrorCode(ErrorCode&& cause, const char* where, int code, const char* format, ...) {
  head = cause.head;
  cause.head = nullptr;
  va_list args;
  va_start(args, format);
  pushErrorV(where, code, format, args);
  va_end(args);
}

ErrorCode::ErrorCode(const ErrorCode& other) : head(other.head) {
  addErrorRef(head);
}

ErrorCode& ErrorCode::operator=(const ErrorCode& other) {
  // Counted first, so that assigning a chain to itself cannot free it.
  addErrorRef(other.head);
  releaseChain(head);
  head = other.head;
  return *this;
}

ErrorCode& ErrorCode::operator=(ErrorCode&& other) noexcept {
  if (this == &other) return *this;
  releaseChain(head);
  head = other.head;
  other.head = nullptr;
  return *this;
}

ErrorCode::~ErrorCode() {
  releaseChain(head);
}

void ErrorCode::pushError(const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  pushErrorV(where, code, format, args);
  va_end(args);
}

void ErrorCode::pushErrorV(const char* where, int code, const char* format, va_list args) {
  // The reference held by head passes to the new record, so no count changes. If allocation fails,
  // the new error is dropped and the older chain stays.
  ErrorData* record = newFormattedRecord(where, code, head, format, args);
  if (record != nullptr)
    head = record;
  else if (head == nullptr)
    head = &outOfMemoryError;
}

// Copies are needed because linking this chain to other's last record would change every chain
// that shares it. With C, D in other and A, B here the result is C, D, A, B.
void ErrorCode::addErrors(const ErrorCode& other) {
  ErrorData* newHead = nullptr;
  ErrorData* newTail = nullptr;
  for (const ErrorData* source = other.head; source != nullptr; source = source->cause) {
    ErrorData* copy = newErrorRecord(source->where, source->code, nullptr);
    // Running out of memory keeps the copies made so far, the latest errors.
    if (copy == nullptr) break;
    safeStrCopy(copy->message, source->message, ErrorData::kMessageSize);
    if (newTail != nullptr)
      newTail->cause = copy;
    else
      newHead = copy;
    newTail = copy;
  }
  if (newTail != nullptr) {
    newTail->cause = head;
    head = newHead;
  } else if (head == nullptr && other.head != nullptr) {
    head = &outOfMemoryError;
  }
}

int ErrorCode::getErrorCode(int index) const {
  if (index < 0) return 0;
  const ErrorData* record = head;
  for (int i = 0; record != nullptr && i < index; ++i) record = record->cause;
  return record != nullptr ? record->code : 0;
}

// A chain of two may read "[load] -2: Bad size | [ErrorCode] -1: Out of memory".
CharString ErrorCode::toString() const {
  if (head == nullptr) return CharString("No error");
  StringBuilder text(128, 1.7f);
  for (const ErrorData* record = head; record != nullptr; record = record->cause) {
    if (record != head) text.append(" | ");
    if (record->where != nullptr) {
      text.appendChar('[');
      text.append(record->where);
      text.append("] ");
    }
    text.appendInt(record->code);
    if (record->message[0] != 0) {
      text.append(": ");
      text.append(record->message);
    }
  }
  return text.toCharString();
}

}  // namespace LmUtils
