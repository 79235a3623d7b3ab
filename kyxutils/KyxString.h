// The product's string of 8-bit characters (UTF-8 text), with a UTF-16 copy made on demand for the
// wide-character interfaces.
//
// The object is one pointer to the characters of a heap block; a header lies right in front of them:
//   capacity (int32), length (int32), wide copy (WCHAR*), then capacity + 1 bytes of characters.
// Nothing points into the object itself, so a string may be moved by copying its bytes (arrays of strings
// relocate their elements with a plain memory copy). Copies are deep and start without a wide copy.
//
// The text may hold zero bytes where the length says so (setLength, read, readFile); searches,
// comparisons and assignments stop at the first one.
//
// Running out of memory, or a text that would need 2^31 - 18 characters or more, throws std::bad_alloc from
// the allocation; the string is left as it was.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/win32/WinTypes.h"

namespace KYXUtils {

class KyxString {
 public:
  KyxString();
  KyxString(const char* text);
  KyxString(const WCHAR* text);
  KyxString(const KyxString& other);
  ~KyxString();

  // Assignment from null empties the string. Assignment and reserve also accept a string whose pointer is
  // still null (a zero-filled array element) and give it a block first.
  KyxString& operator=(const char* source);
  KyxString& operator=(const WCHAR* source);
  KyxString& operator=(const KyxString& other);
  KyxString& operator+=(const KyxString& other);
  KyxString& operator+=(const char* source);
  // Appending the zero character changes nothing.
  KyxString& operator+=(char ch);
  KyxString& operator+=(const WCHAR* source);

  // Ensures room for n characters, keeping the text.
  void reserve(int n);
  // Sets the length after the buffer was written directly; -1 (or any n outside 0..capacity - 1) measures
  // the C-string length of the text instead.
  void setLength(int n);
  void truncate(int n);
  void removeLast();

  int length() const { return header()->length; }
  int capacity() const { return header()->capacity; }
  // Writable up to capacity() characters; setLength then fixes the length.
  char* c_str() { return text; }
  const char* c_str() const { return text; }
  // Last character as an unsigned byte value; 0 for the empty string.
  int lastChar() const;

  // Indices are 0-based; -1 means not found. A negative start counts as 0.
  int findChar(char ch, int start = 0) const;
  int reverseFindChar(char ch) const;
  int findString(const char* str, int start = 0) const;
  // A null pointer equals the empty string only.
  bool operator==(const char* other) const;
  bool startsWith(const KyxString& prefix) const;

  KyxString left(int n) const;
  KyxString mid(int start, int count) const;
  KyxString mid(int start) const;
  KyxString right(int n) const;

  // Inserts ch before the character at index (index == length appends); index is clamped to 0..length.
  void insertChar(int index, char ch);
  // Replaces every non-overlapping occurrence of find, left to right, by with. Returns the number of
  // replacements; 0 and no change when find is null or empty or with is null.
  int replace(const char* find, const char* with);
  void makeLower();
  void makeUpper();
  // Blank characters are the bytes whose value as a signed 8-bit number is at most 32: control characters,
  // the space and every byte from 0x80 on.
  void trimLeft();
  void trimRight();

  // Replaces the text by the printf-style result; a formatting error keeps the previous text. The arguments
  // may point into this string.
  KyxString& format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  KyxString& formatV(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

  // Makes (again) the UTF-16 copy of the current text. The pointer stays valid until the next getWide or the
  // destruction of the string; later edits of the text do not refresh it.
  const WCHAR* getWide();

  // Stored form: signed 32-bit little-endian length, then exactly that many bytes. Both return false on a
  // stream error. read rejects a negative length, a length of 2^31 - 18 or more and a stream that ends
  // early; the string is then empty.
  bool write(FILE* file) const;
  bool read(FILE* file);
  // Reads the whole file named by the UTF-8 path (zero bytes kept). False when it cannot be opened (string
  // unchanged) or read completely (string empty).
  bool readFile(const char* path);

 private:
  struct Header {
    int32_t capacity;
    int32_t length;
    WCHAR* wideCopy;
  };
  static_assert(sizeof(Header) == 16, "the characters follow a 16-byte header");

  // A string of n characters from src, copied verbatim, in a block of the given capacity (> n).
  KyxString(const char* src, int n, int capacity);

  Header* header() const { return reinterpret_cast<Header*>(text) - 1; }
  // Gives the block room for n characters (n >= capacity, or no block yet). The old text is kept when keep
  // is set. Returns the old block, which the caller frees once a source that may lie inside it is copied.
  Header* grow(int64_t n, bool keep);
  // Replaces the text by the n bytes of src (none of them zero); src may lie inside this string.
  void assign(const char* src, int n);
  // Appends the n bytes of src (none of them zero); src may lie inside this string.
  void append(const char* src, int n);
  KyxString substring(int start, int count) const;

  char* text;

  friend KyxString operator+(const KyxString& a, const KyxString& b);
  friend KyxString operator+(const char* a, const KyxString& b);
  friend KyxString operator+(const KyxString& a, const char* b);
};

KyxString operator+(const KyxString& a, const KyxString& b);
KyxString operator+(const char* a, const KyxString& b);
KyxString operator+(const KyxString& a, const char* b);

KyxString formatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace KYXUtils
