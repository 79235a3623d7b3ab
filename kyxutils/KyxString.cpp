/*
 * Implements a growable byte string whose UTF-8 text sits in one heap block right behind a header
 * with its capacity, length and cached wide copy. Edits keep the length below the capacity and a
 * zero byte after the text. When room runs out, grow switches to a larger block and hands the old
 * one back, so that the caller can still copy from it before freeing it. read and readFile can
 * bring in zero bytes; assignments, appends and substrings stop at the first one.
 */
#include "kyxutils/KyxString.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lmutils/base/SystemUtils.h"
#include "lmutils/base/Utf.h"

namespace KYXUtils {

namespace {

// The whole block (header, characters and terminator: capacity + 17 bytes) stays below 2^31 bytes, so every
// length and index fits a 32-bit int and the stored form's signed length can hold any string.
constexpr int kHeaderSize = 16;
constexpr int32_t kMaxCapacity = INT32_MAX - 17;
// read fills strings longer than this in steps that double, so a corrupt stored length costs no more
// memory than the stream really holds.
constexpr int64_t kReadStep = 1 << 20;
// Formatting results up to this size are made on the stack first: the arguments may point into the string.
constexpr int kFormatBuffer = 512;

// Leaves about an eighth of spare room and, below the limit, always exceeds n: 0 gives 2, 10 gives
// 13, 100 gives 114. The sum is made in 64 bits because it can pass the int range before it is
// capped.
int capacityFor(int64_t n) {
  const int64_t capacity = n + ((n + 17) >> 3);
  return static_cast<int>(std::min<int64_t>(capacity, kMaxCapacity));
}

// Capacity of a default string that is then assigned n characters.
int assignedCapacity(int n) {
  // capacityFor(1) would give 3, but a default block of 2 already holds one character and its
  // terminator.
  return n < 2 ? 2 : capacityFor(n);
}

// C-string length, measured at most up to 2^31 - 1 bytes; null is the empty text.
int measure(const char* s) {
  return s != nullptr ? static_cast<int>(strnlen(s, INT32_MAX)) : 0;
}

// The first n bytes of s up to a zero byte.
int cutAtZero(const char* s, int n) {
  const void* zero = memchr(s, 0, n);
  return zero != nullptr ? static_cast<int>(static_cast<const char*>(zero) - s) : n;
}

inline bool isBlank(char c) {
  return static_cast<signed char>(c) <= 32;
}

}  // namespace

KyxString::KyxString() : KyxString("", 0, 2) {}

// The caller must pass a capacity of at least n; nothing here checks it. replace and formatV pass
// n = 0 to get an empty block of a chosen size.
KyxString::KyxString(const char* src, int n, int capacity) {
  void* block = std::malloc(static_cast<size_t>(capacity) + kHeaderSize + 1);
  if (block == nullptr) throw std::bad_alloc();
  Header* h = static_cast<Header*>(block);
  h->capacity = capacity;
  h->length = n;
  h->wideCopy = nullptr;
  text = reinterpret_cast<char*>(h + 1);
  memcpy(text, src, n);
  text[n] = 0;
}

KyxString::KyxString(const char* source) : text(nullptr) {
  *this = source;
}

KyxString::KyxString(const WCHAR* source) : text(nullptr) {
  *this = source;
}

KyxString::KyxString(const KyxString& other)
    : KyxString(other.text, other.length(), capacityFor(other.length())) {}

KyxString::~KyxString() {
  if (text == nullptr) return;
  // The wide copy goes first, since its pointer lives in the block freed next.
  std::free(header()->wideCopy);
  std::free(header());
}

// Makes room for more than n characters and returns the old block (null if there was none), which
// the caller must free. With keep the text moves along, otherwise the new block starts empty. The
// wide copy passes to the new block either way, so the old one is freed without it. Both throws
// come before text changes, so a failure leaves the string as it was.
KyxString::Header* KyxString::grow(int64_t n, bool keep) {
  if (n >= kMaxCapacity) throw std::bad_alloc();
  Header* old = text != nullptr ? header() : nullptr;
  // A missing block counts as a default one (capacity 2) that then grows.
  const int capacity = old == nullptr && n < 2 ? 2 : capacityFor(std::max<int64_t>(n, 0));
  Header* fresh = static_cast<Header*>(std::malloc(static_cast<size_t>(capacity) + kHeaderSize + 1));
  if (fresh == nullptr) throw std::bad_alloc();
  char* freshText = reinterpret_cast<char*>(fresh + 1);
  if (old == nullptr) {
    fresh->length = 0;
    fresh->wideCopy = nullptr;
    freshText[0] = 0;
  } else if (keep) {
    memcpy(fresh, old, static_cast<size_t>(old->length) + kHeaderSize + 1);
  } else {
    fresh->length = 0;
    fresh->wideCopy = old->wideCopy;
    freshText[0] = 0;
  }
  fresh->capacity = capacity;
  text = freshText;
  return old;
}

void KyxString::assign(const char* src, int n) {
  Header* old = nullptr;
  // Equality also grows the block, which keeps the length strictly below the capacity, as
  // setLength and reserve expect.
  if (text == nullptr || n >= capacity()) old = grow(n, false);
  memmove(text, src, n);  // src may lie inside this string
  text[n] = 0;
  header()->length = n;
  // Freed only after the copy because src may point into the old block, as when a string is
  // assigned its own tail. Without growth this is free(nullptr), which does nothing.
  std::free(old);
}

void KyxString::append(const char* src, int n) {
  if (n == 0) return;
  const int len = length();
  Header* old = nullptr;
  if (static_cast<int64_t>(len) + n >= capacity()) old = grow(static_cast<int64_t>(len) + n, true);
  memcpy(text + len, src, n);  // a source inside this string lies before the old end: no overlap
  text[len + n] = 0;
  header()->length = len + n;
  std::free(old);
}

KyxString& KyxString::operator=(const char* source) {
  if (source == nullptr) source = "";
  assign(source, measure(source));
  return *this;
}

KyxString& KyxString::operator=(const WCHAR* source) {
  if (source == nullptr) return *this = "";
  const int count = LmUtils::utf16ToUtf8(source, nullptr, 0);
  Header* old = nullptr;
  // The source may be this string's own getWide result: growing passes the wide copy on instead of
  // freeing it.
  if (text == nullptr || count >= capacity()) old = grow(count, false);
  LmUtils::utf16ToUtf8(source, text, count + 1);
  // The code point 0x100000 stands for a zero byte; like every assignment the text ends at the first one.
  header()->length = cutAtZero(text, count);
  std::free(old);
  return *this;
}

// Unlike the copy constructor, which takes all counted bytes, this stops at the first zero byte:
// five bytes with a zero in third place are assigned as two.
KyxString& KyxString::operator=(const KyxString& other) {
  assign(other.text, cutAtZero(other.text, other.length()));
  return *this;
}

KyxString& KyxString::operator+=(const KyxString& other) {
  append(other.text, cutAtZero(other.text, other.length()));
  return *this;
}

KyxString& KyxString::operator+=(const char* source) {
  if (source != nullptr) append(source, measure(source));
  return *this;
}

KyxString& KyxString::operator+=(char ch) {
  if (ch != 0) append(&ch, 1);
  return *this;
}

KyxString& KyxString::operator+=(const WCHAR* source) {
  if (source == nullptr) return *this;
  const int count = LmUtils::utf16ToUtf8(source, nullptr, 0);
  if (count == 0) return *this;
  const int len = length();
  Header* old = nullptr;
  if (static_cast<int64_t>(len) + count >= capacity()) old = grow(static_cast<int64_t>(len) + count, true);
  LmUtils::utf16ToUtf8(source, text + len, count + 1);
  header()->length = len + cutAtZero(text + len, count);
  std::free(old);
  return *this;
}

// Afterwards the capacity is above n, so n characters and a terminator fit. The text and its
// length stay the same.
void KyxString::reserve(int n) {
  if (text != nullptr && n < capacity()) return;
  std::free(grow(n, true));
}

// For use after text was written directly. An n outside 0 .. capacity - 1, such as -1, means
// "measure up to the terminator", and the search is bounded by the capacity in case there is none.
void KyxString::setLength(int n) {
  const int capacity = this->capacity();
  if (n < 0 || n >= capacity) n = std::min(static_cast<int>(strnlen(text, capacity)), capacity - 1);
  header()->length = n;
  text[n] = 0;
}

void KyxString::truncate(int n) {
  if (n >= length()) return;
  n = std::max(n, 0);
  header()->length = n;
  text[n] = 0;
}

void KyxString::removeLast() {
  // On an empty string this passes -1, which truncate raises to 0. One byte goes, not a whole
  // UTF-8 sequence.
  truncate(length() - 1);
}

int KyxString::lastChar() const {
  const int len = length();
  return len > 0 ? static_cast<unsigned char>(text[len - 1]) : 0;
}

int KyxString::findChar(char ch, int start) const {
  start = std::max(start, 0);
  const int len = length();
  if (start >= len) return -1;
  const void* hit = memchr(text + start, static_cast<unsigned char>(ch), len - start);
  return hit != nullptr ? static_cast<int>(static_cast<const char*>(hit) - text) : -1;
}

int KyxString::reverseFindChar(char ch) const {
  const void* hit = memrchr(text, static_cast<unsigned char>(ch), length());
  return hit != nullptr ? static_cast<int>(static_cast<const char*>(hit) - text) : -1;
}

int KyxString::findString(const char* str, int start) const {
  if (str == nullptr) return -1;
  start = std::max(start, 0);
  const int len = length();
  // A start equal to the length is let through, unlike in findChar; only an empty pattern can
  // match there.
  if (start > len) return -1;
  const void* hit = memmem(text + start, len - start, str, strlen(str));
  return hit != nullptr ? static_cast<int>(static_cast<const char*>(hit) - text) : -1;
}

bool KyxString::operator==(const char* other) const {
  return strcmp(text, other != nullptr ? other : "") == 0;
}

bool KyxString::startsWith(const KyxString& prefix) const {
  const int n = prefix.length();
  return n <= length() && strncmp(text, prefix.text, n) == 0;
}

// start and count must already lie within the text; left, mid and right clamp them before calling.
KyxString KyxString::substring(int start, int count) const {
  const int n = cutAtZero(text + start, count);
  return KyxString(text + start, n, assignedCapacity(n));
}

KyxString KyxString::left(int n) const {
  if (n <= 0) return KyxString();
  return substring(0, std::min(n, length()));
}

KyxString KyxString::mid(int start, int count) const {
  start = std::max(start, 0);
  const int len = length();
  if (start >= len) return KyxString();
  // Limiting count to what is left avoids adding it to start, which could overflow: start 7 of 10
  // with INT32_MAX gives 3.
  count = std::min(count, len - start);
  if (count <= 0) return KyxString();
  return substring(start, count);
}

KyxString KyxString::mid(int start) const {
  start = std::max(start, 0);
  if (start >= length()) return KyxString();
  return substring(start, length() - start);
}

KyxString KyxString::right(int n) const {
  if (n <= 0) return KyxString();
  const int start = std::max(length() - n, 0);
  return substring(start, length() - start);
}

void KyxString::insertChar(int index, char ch) {
  const int len = length();
  index = std::clamp(index, 0, len);
  if (len + 1 >= capacity()) std::free(grow(len + 1, true));
  // The extra byte is the terminator: inserting at 2 in a text of 4 moves 3 bytes.
  memmove(text + index + 1, text + index, len - index + 1);
  text[index] = ch;
  // The edited text counts as a C string, as after any assignment.
  header()->length = cutAtZero(text, len + 1);
}

int KyxString::replace(const char* find, const char* with) {
  if (find == nullptr || with == nullptr || find[0] == 0) return 0;
  const uintptr_t blockBegin = reinterpret_cast<uintptr_t>(header());
  const uintptr_t blockEnd = reinterpret_cast<uintptr_t>(text) + capacity() + 1;
  const auto inside = [&](const char* p) {
    return reinterpret_cast<uintptr_t>(p) >= blockBegin && reinterpret_cast<uintptr_t>(p) < blockEnd;
  };
  if (inside(find) || inside(with)) {
    // The edit would change the patterns while they are used.
    const KyxString findCopy(find);
    const KyxString withCopy(with);
    // The copies have blocks of their own, so this recursion goes only one level deep.
    return replace(findCopy.text, withCopy.text);
  }

  const int m = measure(find);
  const int r = measure(with);
  const int len = length();
  char* const end = text + len;
  const auto next = [&](char* from) { return static_cast<char*>(memmem(from, end - from, find, m)); };

  int count = 0;
  if (m == r) {
    // Equal lengths are replaced in place without allocating. The search resumes behind each
    // replacement, so inserted text is not searched again.
    for (char* p = next(text); p != nullptr; p = next(p + m)) {
      memcpy(p, with, m);
      ++count;
    }
    return count;
  }

  for (char* p = next(text); p != nullptr; p = next(p + m)) ++count;
  if (count == 0) return 0;

  // Replacing 3 matches of 2 bytes by 5 bytes each turns a length of 10 into 10 + 3 * 3 = 19.
  const int64_t newLength = len + static_cast<int64_t>(r - m) * count;
  if (newLength >= kMaxCapacity) throw std::bad_alloc();
  const int newCapacity = newLength >= capacity() ? capacityFor(newLength) : capacity();
  KyxString result(text, 0, newCapacity);
  char* out = result.text;
  char* from = text;
  for (char* p = next(text); p != nullptr; p = next(p + m)) {
    memcpy(out, from, p - from);
    out += p - from;
    memcpy(out, with, r);
    out += r;
    from = p + m;
  }
  memcpy(out, from, end - from);
  out[end - from] = 0;
  // The result counts as a C string, as after any assignment.
  result.header()->length = cutAtZero(result.text, static_cast<int>(newLength));
  // The wide copy stays with this string, so a pointer from getWide remains valid. After the
  // second swap result holds the old block and frees it on return.
  std::swap(result.header()->wideCopy, header()->wideCopy);
  std::swap(result.text, text);
  return count;
}

void KyxString::makeLower() {
  const int len = length();
  for (int i = 0; i < len; ++i) {
    const unsigned char c = text[i];
    // Characters below 'A' wrap to huge unsigned values, so one comparison tests both ends of the
    // range. Bytes outside A to Z, including those of multi-byte UTF-8 sequences, stay unchanged.
    if (static_cast<unsigned>(c - 'A') < 26u) text[i] = static_cast<char>(c + ('a' - 'A'));
  }
}

void KyxString::makeUpper() {
  const int len = length();
  for (int i = 0; i < len; ++i) {
    const unsigned char c = text[i];
    if (static_cast<unsigned>(c - 'a') < 26u) text[i] = static_cast<char>(c - ('a' - 'A'));
  }
}

void KyxString::trimLeft() {
  const int len = length();
  int k = 0;
  while (k < len && isBlank(text[k])) ++k;
  if (k == 0) return;
  memmove(text, text + k, len - k + 1);
  header()->length = len - k;
}

void KyxString::trimRight() {
  int j = length() - 1;
  while (j >= 0 && isBlank(text[j])) --j;
  header()->length = j + 1;
  text[j + 1] = 0;
}

KyxString& KyxString::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  formatV(fmt, args);
  va_end(args);
  return *this;
}

KyxString& KyxString::formatV(const char* fmt, va_list args) {
  if (fmt == nullptr) return *this;
  // Never formatted in place: an argument may be this string's own text.
  char local[kFormatBuffer];
  // The first vsnprintf uses up its argument list; the copy keeps args fresh for the second pass.
  va_list measureArgs;
  va_copy(measureArgs, args);
  const int count = vsnprintf(local, sizeof local, fmt, measureArgs);
  va_end(measureArgs);
  if (count < 0) {
    setLength(-1);
    return *this;
  }
  // vsnprintf reports the full length without the terminator, so 511 characters are complete in
  // local while 512 need the second pass.
  if (count < kFormatBuffer) {
    if (count >= capacity()) std::free(grow(count, false));
    memcpy(text, local, static_cast<size_t>(count) + 1);
    header()->length = count;
    return *this;
  }
  if (count >= kMaxCapacity) throw std::bad_alloc();
  // The long result gets a separate block, so arguments pointing into the current text stay
  // readable until the swap.
  KyxString result(text, 0, count >= capacity() ? capacityFor(count) : capacity());
  if (vsnprintf(result.text, static_cast<size_t>(count) + 1, fmt, args) != count) {
    setLength(-1);
    return *this;
  }
  result.header()->length = count;
  std::swap(result.header()->wideCopy, header()->wideCopy);
  std::swap(result.text, text);
  return *this;
}

KyxString formatString(const char* fmt, ...) {
  KyxString result;
  va_list args;
  va_start(args, fmt);
  result.formatV(fmt, args);
  va_end(args);
  return result;
}

// The string owns the returned buffer, which lasts until the next getWide or the destructor. Edits
// neither free nor update it, so call again after a change.
const WCHAR* KyxString::getWide() {
  Header* h = header();
  std::free(h->wideCopy);
  // Cleared before the allocation so that a throw cannot leave a freed pointer for the destructor
  // to free again.
  h->wideCopy = nullptr;
  const int count = LmUtils::utf8ToUtf16(text, nullptr, 0);
  WCHAR* wide = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(count) + 1) * sizeof(WCHAR)));
  if (wide == nullptr) throw std::bad_alloc();
  LmUtils::utf8ToUtf16(text, wide, count + 1);
  h->wideCopy = wide;
  return wide;
}

bool KyxString::write(FILE* file) const {
  const uint32_t n = static_cast<uint32_t>(length());
  // The length goes out low byte first whatever the machine's byte order: 300 becomes 44, 1, 0, 0.
  const unsigned char stored[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  return fwrite(stored, 1, 4, file) == 4 && fwrite(text, 1, n, file) == n;
}

bool KyxString::read(FILE* file) {
  header()->length = 0;
  text[0] = 0;
  unsigned char stored[4];
  if (fread(stored, 1, 4, file) != 4) return false;
  const int32_t n =
      static_cast<int32_t>(static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8 |
                           static_cast<uint32_t>(stored[2]) << 16 | static_cast<uint32_t>(stored[3]) << 24);
  if (n < 0 || n >= kMaxCapacity) return false;
  int done = 0;
  while (done < n) {
    // A stored length of 5 MiB is read up to 1, 2, 4 and then 5 MiB. The 64-bit arithmetic keeps
    // the doubling from overflowing.
    const int target = static_cast<int>(std::min<int64_t>(n, done + std::max<int64_t>(done, kReadStep)));
    reserve(target);
    const size_t wanted = static_cast<size_t>(target - done);
    const size_t got = fread(text + done, 1, wanted, file);
    if (got != wanted) {
      text[0] = 0;
      header()->length = 0;
      return false;
    }
    done = target;
    header()->length = done;  // growth keeps only the counted text
    text[done] = 0;
  }
  return true;
}

bool KyxString::readFile(const char* path) {
  // A path that cannot be opened leaves the old text in place; it is dropped only once the file is
  // open.
  FILE* file = LmUtils::fopenUtf8(path, "rb");
  if (file == nullptr) return false;
  header()->length = 0;
  text[0] = 0;
  bool ok = false;
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size >= 0 && size < kMaxCapacity && fseek(file, 0, SEEK_SET) == 0) {
    reserve(static_cast<int>(size));
    if (fread(text, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
      header()->length = static_cast<int>(size);
      text[size] = 0;
      ok = true;
    }
  }
  fclose(file);
  return ok;
}

KyxString operator+(const KyxString& a, const KyxString& b) {
  const int la = a.length();
  const int64_t total = static_cast<int64_t>(la) + b.length();
  int capacity = capacityFor(la);
  // Room for both parts is taken up front so that append need not reallocate: 10 + 2 characters
  // fit the 13 that capacityFor(10) gives, while 10 + 5 take 19. A total beyond the limit is left
  // to append, whose grow refuses what does not fit.
  if (total >= capacity && total < kMaxCapacity) capacity = capacityFor(total);
  KyxString result(a.text, la, capacity);
  result.append(b.text, cutAtZero(b.text, b.length()));
  return result;
}

KyxString operator+(const char* a, const KyxString& b) {
  if (a == nullptr) a = "";
  const int la = measure(a);
  // The constructor copies la bytes unchecked into a block capped at kMaxCapacity, so a longer
  // text must be refused first.
  if (la >= kMaxCapacity) throw std::bad_alloc();
  const int64_t total = static_cast<int64_t>(la) + b.length();
  int capacity = assignedCapacity(la);
  if (total >= capacity && total < kMaxCapacity) capacity = capacityFor(total);
  KyxString result(a, la, capacity);
  result.append(b.text, cutAtZero(b.text, b.length()));
  return result;
}

KyxString operator+(const KyxString& a, const char* b) {
  const int la = a.length();
  const int lb = measure(b);
  const int64_t total = static_cast<int64_t>(la) + lb;
  int capacity = capacityFor(la);
  if (total >= capacity && total < kMaxCapacity) capacity = capacityFor(total);
  KyxString result(a.text, la, capacity);
  if (lb > 0) result.append(b, lb);
  return result;
}

}  // namespace KYXUtils
