/*
 * Implements copy-on-write over a counted record that copies of a string share. Assigning,
 * appending and resizing first call reserve, which makes the string sole owner of a text of the
 * exact size, and write only when it answers true. A string may have no record, or a record whose
 * text could not be allocated; ptr() is null for both. The count is atomic, but a single string
 * object has no lock of its own.
 */
#include "lmutils/base/CharString.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lmutils/base/StringUtils.h"

namespace LmUtils {

namespace {

void addRef(CharStringData* record) {
  std::atomic_ref<int32_t>(record->refCount).fetch_add(1, std::memory_order_relaxed);
}

void releaseRecord(CharStringData* record) {
  // The last owner must see the other owners' accesses finished before it frees the text, hence
  // acquire and release.
  if (std::atomic_ref<int32_t>(record->refCount).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  record->release(record->text);
  record->text = nullptr;
  record->refCount = 0;
  record->release(record);
}

// A new record with refCount 1 and a text of size bytes (no text for size <= 0 or when that allocation
// fails).
CharStringData* newRecord(int64_t size) {
  auto* record = static_cast<CharStringData*>(malloc(sizeof(CharStringData)));
  if (record == nullptr) return nullptr;
  record->reallocate = realloc;
  record->release = free;
  record->text = size > 0 ? static_cast<char*>(malloc(static_cast<size_t>(size))) : nullptr;
  record->refCount = 1;
  return record;
}

bool isShared(CharStringData* record) {
  return std::atomic_ref<int32_t>(record->refCount).load(std::memory_order_acquire) >= 2;
}

}  // namespace

CharString::CharString(const char* s) {
  if (s == nullptr) return;
  const size_t len = strlen(s);
  data = newRecord(static_cast<int64_t>(len) + 1);
  if (data != nullptr && data->text != nullptr) memcpy(data->text, s, len + 1);
}

CharString::CharString(const CharString& other) : data(other.data) {
  if (data != nullptr) addRef(data);
}

CharString& CharString::operator=(const CharString& other) {
  // Taking the new reference first makes self-assignment harmless.
  CharStringData* record = other.data;
  if (record != nullptr) addRef(record);
  release();
  data = record;
  return *this;
}

CharString& CharString::operator=(CharString&& other) noexcept {
  // Covers moving onto itself, where the release below would lose the text. When two strings share
  // the record, other keeps its reference.
  if (data == other.data) return *this;
  release();
  data = other.data;
  other.data = nullptr;
  return *this;
}

CharString& CharString::operator=(const char* s) {
  if (s == ptr()) return *this;
  if (s == nullptr) {
    release();
    return *this;
  }
  // reserve may move, cut or free the text s points into, so the source is copied first.
  if (pointsIntoText(s)) return *this = CharString(s);
  const size_t len = strlen(s);
  if (len > static_cast<size_t>(INT_MAX - 1)) return *this;
  if (reserve(static_cast<int>(len), false)) memcpy(data->text, s, len + 1);
  return *this;
}

void CharString::assign(const char* s, int n) {
  if (s == nullptr || n == 0) {
    release();
    return;
  }
  if (n < 0) return;
  if (pointsIntoText(s)) {
    CharString copy(s);
    assign(copy.ptr(), n);
    return;
  }
  if (reserve(n, false)) safeStrCopy(data->text, s, n + 1);
}

void CharString::release() {
  if (data == nullptr) return;
  releaseRecord(data);
  data = nullptr;
}

// Without a record it makes one, as sole owner it reallocates the text in place, and when shared
// it builds a new record and drops the old reference. On false the text may be gone or still
// shared, so callers must not write.
bool CharString::reserve(int n, bool keep) {
  const int64_t size = static_cast<int64_t>(n) + 1;
  if (data == nullptr) {
    data = newRecord(size);
    if (data == nullptr || data->text == nullptr) return false;
    data->text[0] = 0;
    return true;
  }
  if (!isShared(data)) {
    char* text =
        size > 0 ? static_cast<char*>(data->reallocate(data->text, static_cast<size_t>(size))) : nullptr;
    // A failed realloc leaves the old block allocated, so it is freed here and the string keeps a
    // record without a text.
    if (text == nullptr) {
      data->release(data->text);
      data->text = nullptr;
      return false;
    }
    data->text = text;
    // A shrunk text has lost its terminator; a kept text is cut at n, a new one starts empty.
    text[keep ? size - 1 : 0] = 0;
    return true;
  }
  CharStringData* record = newRecord(size);
  if (record == nullptr) return false;  // still shared: the caller must not write
  if (record->text != nullptr) {
    if (keep)
      safeStrCopy(record->text, data->text, static_cast<int>(size));
    else
      record->text[0] = 0;
  }
  // Dropped only now, because the copy above still reads the old text.
  releaseRecord(data);
  data = record;
  return data->text != nullptr;
}

int CharString::length() const {
  const char* text = ptr();
  return text != nullptr ? static_cast<int>(strlen(text)) : 0;
}

// For "abc" at p, p + 1 to p + 3 answer true, the terminator included, and p itself answers false.
bool CharString::pointsIntoText(const char* s) const {
  const char* text = ptr();
  return text != nullptr && s > text && s <= text + strlen(text);
}

// s must not lie in this string's own text, which reserve can free; both append methods see to
// that. For "abc" plus "de", own is 3 and total 5, the two characters go to offset 3 and the
// terminator to 5.
void CharString::appendText(const char* s, size_t len) {
  const size_t own = static_cast<size_t>(length());
  const size_t total = own + len;
  if (total > static_cast<size_t>(INT_MAX - 1)) return;
  if (data == nullptr || data->text == nullptr) {
    if (!reserve(static_cast<int>(total), false)) return;
  } else if (!reserve(static_cast<int>(total), true)) {
    return;
  }
  memcpy(data->text + own, s, len);
  data->text[total] = 0;
}

void CharString::append(const CharString& other) {
  const char* text = other.ptr();
  if (text == nullptr) return;
  if (other.data == data) {
    // The extra reference makes the write below copy the record instead of reallocating the text it reads.
    CharString hold(other);
    appendText(hold.ptr(), strlen(hold.ptr()));
    return;
  }
  appendText(text, strlen(text));
}

void CharString::append(const char* s) {
  if (s == nullptr) return;
  if (s == ptr() || pointsIntoText(s)) {
    CharString copy(s);
    if (copy.ptr() != nullptr) appendText(copy.ptr(), strlen(copy.ptr()));
    return;
  }
  appendText(s, strlen(s));
}

CharString CharString::concat(const CharString& a, const CharString& b) {
  CharString result(a);
  result.append(b);
  return result;
}

void CharString::setConcat(CharString& target, const char* a, const char* b) {
  if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') {
    target.release();
    return;
  }
  // Built apart from target, so a and b may point into target's text.
  CharString result(a);
  result.append(b);
  target = std::move(result);
}

CharString operator+(const CharString& a, const CharString& b) {
  return CharString::concat(a, b);
}

void CharString::resize(int n, char fill) {
  if (n <= 0) {
    release();
    return;
  }
  const int cur = length();
  if (n == cur) return;
  if (!reserve(n, true)) return;
  // Padding overwrites the old terminator: "abc" resized to 5 with 'x' becomes "abcxx".
  if (n > cur && fill != 0) memset(data->text + cur, fill, static_cast<size_t>(n - cur));
  // Byte n may still be unset when reserve made a new text.
  data->text[n] = 0;
}

}  // namespace LmUtils
