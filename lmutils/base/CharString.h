// Narrow, NUL-terminated, reference-counted string with copy-on-write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LmUtils {

// Shared storage of a string. Allocated from the C heap and freed through its own release function, so a
// record made by one module can be released by another. No length or capacity is kept: the text allocation
// is exactly what the last reservation asked for.
struct CharStringData {
  void* (*reallocate)(void*, size_t);
  void (*release)(void*);
  char* text;
  int32_t refCount;
};

class CharString {
 public:
  CharString() = default;
  CharString(const char* s);
  CharString(const CharString& other);
  CharString(CharString&& other) noexcept : data(other.data) { other.data = nullptr; }
  ~CharString() { release(); }

  CharString& operator=(const CharString& other);
  CharString& operator=(CharString&& other) noexcept;
  CharString& operator=(const char* s);

  // Copies at most n characters of s (stopping at its terminator); a null s or n == 0 makes the string null.
  void assign(const char* s, int n);
  void release();

  // Gives the string a record of its own whose text holds n + 1 bytes. With keep the old text is kept (cut
  // to n characters); without it the text is empty. Answers false when no text could be allocated.
  bool reserve(int n, bool keep);

  void append(const CharString& other);
  void append(const char* s);
  static CharString concat(const CharString& a, const CharString& b);
  // target becomes a followed by b; it becomes empty when either of them is empty or null.
  static void setConcat(CharString& target, const char* a, const char* b);

  // Sets the length to n: a non-NUL fill pads a longer text, a shorter length cuts it, n <= 0 makes it null.
  void resize(int n, char fill);

  const char* ptr() const { return data != nullptr ? data->text : nullptr; }
  char* ptr() { return data != nullptr ? data->text : nullptr; }
  int length() const;

  CharStringData* data = nullptr;

 private:
  void appendText(const char* s, size_t len);
  bool pointsIntoText(const char* s) const;
};

CharString operator+(const CharString& a, const CharString& b);

}  // namespace LmUtils
