/*
 * Works on frame-numbered names in two directions. Going forward, parsePlaceholder recognises a
 * placeholder, and expandFramePattern replaces it by a padded number or by a text such as "*".
 * Going back, findFrameDigits and matchFrameNumber locate digits by walking left from the last
 * dot, and readNumber turns them into a frame. INT_MAX stands for "no frame" in both directions,
 * so readNumber refuses it as a value.
 */
#include "kyxutils/FramePattern.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "kyxutils/KyxArray.h"

namespace KYXUtils {

namespace {

// One less than the buffer, which leaves room for the terminator.
constexpr int kMaxExpandedWidth = kPaddedIntBufferSize - 1;

inline bool isSeparator(char c) {
  return c == '\\' || c == '/';
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Index of the first character after the last separator (0 when there is none).
int fileNameStart(const char* path) {
  int start = 0;
  for (int i = 0; path[i] != 0; ++i) {
    if (isSeparator(path[i])) start = i + 1;
  }
  return start;
}

int lastIndexOf(const char* text, char c) {
  const char* p = strrchr(text, c);
  return p != nullptr ? int(p - text) : -1;
}

// A placeholder found at some position of a file name.
struct Placeholder {
  // Characters it spans.
  int length;
  // Least number of characters to write; 0 adds no padding, and longer numbers are not cut.
  int width;
  bool zero;
  // Set by u and U alone: frame -1 is then written as 4294967295.
  bool isUnsigned;
};

// Widths beyond what an expansion can hold are read as that limit.
int readWidth(const char*& p) {
  int width = 0;
  while (isDigit(*p)) {
    // Stops growing once it reaches 1000, so a long digit run cannot overflow: "12345" is read as
    // 1234, which formatPadded then lowers to 15. The remaining digits are still consumed, since
    // they belong to the placeholder.
    width = width < 1000 ? width * 10 + (*p - '0') : width;
    ++p;
  }
  return width;
}

// Whether a placeholder starts at p, and its form. "%%" is no placeholder.
bool parsePlaceholder(const char* p, Placeholder& out) {
  out = {0, 0, false, false};
  if (*p == '#') {
    int k = 0;
    while (p[k] == '#') ++k;
    out.length = k;
    // The width is capped but length is not, so a run of 14 "#" is replaced as a whole by a number
    // padded to 12.
    out.width = k < kMaxHashWidth ? k : kMaxHashWidth;
    out.zero = true;
    return true;
  }
  const char* q = p;
  if (*q == '%') {
    ++q;
    // The first zero is a flag and not part of the width: "%04d" means zeros and width 4, "%4d"
    // spaces and width 4.
    if (*q == '0') {
      out.zero = true;
      ++q;
    }
    out.width = readWidth(q);
    const char c = *q;
    // The form may be partly filled at this point; it has meaning only when the answer is true.
    if (c != 'd' && c != 'i' && c != 'u' && c != 'D' && c != 'I' && c != 'U') return false;
    out.isUnsigned = c == 'u' || c == 'U';
    out.length = int(q + 1 - p);
    return true;
  }
  if (*q == '<') {
    if (strncmp(q + 1, "frame", 5) != 0) return false;
    q += 6;
    if (*q == '0') {
      out.zero = true;
      ++q;
    }
    out.width = readWidth(q);
    if (*q != '>') return false;
    out.length = int(q + 1 - p);
    return true;
  }
  return false;
}

// The magnitude as decimal digits, right-aligned and padded to width (at most 15 characters in all).
void formatPadded(uint64_t magnitude, bool negative, char* buffer, int width, bool zero) {
  char digits[24];
  int n = 0;
  do {
    // Collects the digits from the lowest up, so they are written out in reverse at the end.
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (width > kMaxExpandedWidth) width = kMaxExpandedWidth;
  const int used = n + (negative ? 1 : 0);
  const int total = used > width ? used : width;
  int at = 0;
  if (zero) {
    // The sign goes before zeros but after spaces. For -42 in width 5, n is 2, used 3 and total 5:
    // zeros are written until position 3, giving "-0042", while two spaces come first in "  -42".
    if (negative) buffer[at++] = '-';
    while (at < total - n) buffer[at++] = '0';
  } else {
    while (at < total - used) buffer[at++] = ' ';
    if (negative) buffer[at++] = '-';
  }
  while (n > 0) buffer[at++] = digits[--n];
  buffer[at] = 0;
}

// The decimal number of the digits text[from .. to] with an optional "-" at from; false when it does not fit
// an int or is INT_MAX, the value that means "no frame".
bool readNumber(const char* text, int from, int to, int& value) {
  bool negative = false;
  if (text[from] == '-') {
    negative = true;
    ++from;
  }
  int64_t v = 0;
  for (int i = from; i <= to; ++i) {
    v = v * 10 + (text[i] - '0');
    // Checked at every digit, so v cannot overflow however long the run is. One above INT_MAX is
    // let through because it is the magnitude of INT_MIN.
    if (v > int64_t(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v >= INT_MAX) return false;
  value = int(v);
  return true;
}

}  // namespace

KyxString splitPath(const char* path, KyxString* name, bool strip) {
  if (path == nullptr) {
    if (name != nullptr) *name = "";
    return KyxString();
  }
  const int start = fileNameStart(path);
  if (name != nullptr) *name = path + start;
  int end = start;
  // Removes a whole run of separators: "out//a.png" gives "out", and "/a.png" gives an empty
  // folder.
  if (strip) {
    while (end > 0 && isSeparator(path[end - 1])) --end;
  }
  KyxString folder(path);
  folder.truncate(end);
  return folder;
}

KyxString getFileExtension(const char* path) {
  if (path == nullptr) return KyxString();
  // Searches the whole path, so "v1.2/cache" answers "2/cache".
  const int dot = lastIndexOf(path, '.');
  if (dot < 0) return KyxString();
  KyxString extension(path + dot + 1);
  extension.makeLower();
  return extension;
}

KyxString replaceExtension(const char* path, const char* extension) {
  if (path == nullptr) path = "";
  // Only a dot of the file name separates an extension; a dot of a folder would cut the file name off.
  const int start = fileNameStart(path);
  const int dot = lastIndexOf(path + start, '.');
  KyxString result(path);
  if (dot >= 0) {
    // Keeps the dot, so a null extension leaves the name ending in ".".
    result.truncate(start + dot + 1);
  } else {
    result += '.';
  }
  result += extension != nullptr ? extension : "";
  return result;
}

void listFiles(const char* pattern, LmUtils::FileList& list) {
  list.freeMem();
  if (pattern != nullptr) list.find(pattern);
}

bool hasFramePattern(const char* name) {
  if (name == nullptr) return false;
  Placeholder form;
  for (const char* p = name + fileNameStart(name); *p != 0; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      // Together with the loop's own step this passes both signs; otherwise the second one of
      // "%%04d" would be taken for the start of a placeholder.
      ++p;
      continue;
    }
    if (parsePlaceholder(p, form)) return true;
  }
  return false;
}

KyxString expandFramePattern(const char* pattern, int frame, const char* replacement) {
  if (pattern == nullptr) return KyxString();
  const int start = fileNameStart(pattern);
  KyxString result(pattern);
  result.truncate(start);

  char text[kPaddedIntBufferSize];
  // The replacement is the same for every placeholder and is prepared once; a real frame is
  // formatted anew each time, as widths and padding can differ within one name.
  if (frame == INT_MAX) {
    safeStrCopy(text, replacement != nullptr ? replacement : "", kPaddedIntBufferSize);
  }
  const char* p = pattern + start;
  while (*p != 0) {
    Placeholder form;
    if (p[0] == '%' && p[1] == '%') {
      // Stays doubled, so the result can be expanded again without the sign becoming a
      // placeholder.
      result += "%%";
      p += 2;
    } else if (parsePlaceholder(p, form)) {
      if (frame != INT_MAX) {
        if (form.isUnsigned) {
          // Bypasses formatPaddedInt, so INT_MIN appears here as 2147483648 and not as the empty
          // text.
          formatPadded(uint32_t(frame), false, text, form.width, form.zero);
        } else {
          formatPaddedInt(frame, text, form.width, form.zero);
        }
      }
      result += text;
      p += form.length;
    } else {
      result += *p;
      ++p;
    }
  }
  return result;
}

void formatPaddedInt(int value, char* buffer, int width, bool zero) {
  if (value == INT_MIN) {
    buffer[0] = 0;
    return;
  }
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? uint64_t(-int64_t(value)) : uint64_t(value);
  formatPadded(magnitude, negative, buffer, width, zero);
}

int findFrameDigits(const char* path, int* start, int* end) {
  *start = -1;
  *end = -1;
  if (path == nullptr) return -1;
  const int dot = lastIndexOf(path, '.');
  if (dot < 0) return -1;
  // A separator after the last dot means the dot belongs to a folder and the file name has no
  // extension to search from.
  for (const char* p = path + dot; *p != 0; ++p) {
    if (isSeparator(*p)) return dot;
  }
  int i = dot - 1;
  // The digits need not touch the dot: in "shot_12b.ekv" the "b" is skipped and 12 is found. The
  // search ends at a separator, so digits of a folder are not used.
  while (i >= 0 && !isDigit(path[i])) {
    if (isSeparator(path[i])) return dot;
    --i;
  }
  if (i < 0) return dot;
  const int last = i;
  while (i > 0 && isDigit(path[i - 1])) --i;
  // A hyphen used as a divider counts as a sign too: "shot-0042.ekv" reads as frame -42.
  if (i > 0 && path[i - 1] == '-') --i;
  *start = i;
  *end = last;
  return dot;
}

int getFrameNumber(const char* path) {
  int start, end;
  findFrameDigits(path, &start, &end);
  int value;
  if (start < 0 || !readNumber(path, start, end, value)) return INT_MAX;
  return value;
}

// Compares both names leftwards from their last dots, so the extensions themselves are not
// compared. A "*" takes a whole run of digits with its minus sign: "s_0012.ekv" against "s_*.ekv"
// gives 12. A "*" that faces a letter is a mismatch.
int matchFrameNumber(const char* name, const char* wildcard) {
  if (name == nullptr || wildcard == nullptr) return INT_MAX;
  const int nameDot = lastIndexOf(name, '.');
  const int wildDot = lastIndexOf(wildcard, '.');
  if (nameDot < 0 || wildDot < 0) return INT_MAX;
  int i = nameDot - 1;
  int j = wildDot - 1;
  bool matched = false;
  int number = INT_MAX;
  while (i >= 0 && j >= 0) {
    const char n = name[i];
    const char w = wildcard[j];
    if (w == '*' && isDigit(n)) {
      const int last = i;
      while (i > 0 && isDigit(name[i - 1])) --i;
      if (i > 0 && name[i - 1] == '-') --i;
      int value;
      if (!readNumber(name, i, last, value)) return INT_MAX;
      // Numbers are compared by value, so "s_01_1.ekv" fits "s_*_*.ekv" as frame 1 although the
      // padding differs.
      if (matched && value != number) return INT_MAX;
      matched = true;
      number = value;
      --i;
      --j;
    } else if (isSeparator(n) && isSeparator(w)) {
      // Reaching a separator in both ends the comparison; the folders are not compared, and "/"
      // may stand against "\".
      break;
    } else if (n != w) {
      return INT_MAX;
    } else {
      --i;
      --j;
    }
  }
  return matched ? number : INT_MAX;
}

KyxString makeImageSequencePath(const char* path, int imageType) {
  if (path == nullptr) path = "";
  static const KyxArray<KyxString, int, 0, 1> known("jpg", "png", "bmp", "tiff", "tif");
  KyxString name;
  KyxString result = splitPath(path, &name);
  KyxString extension = getFileExtension(path);
  bool isKnown = false;
  for (const KyxString& k : known) {
    if (extension == k.c_str()) isKnown = true;
  }
  if (isKnown) {
    // A known extension is cut off and put back after the number marks: "a.PNG" becomes
    // "a_####.png", whatever imageType says. An unknown one stays in the name, so "a.exr" with
    // type 0 becomes "a.exr_####.png".
    const int dot = name.reverseFindChar('.');
    if (dot >= 0) name.truncate(dot);
  } else {
    static const char* const kTypeExtensions[] = {"png", "jpg", "bmp", "tiff"};
    extension = imageType >= 0 && imageType < 4 ? kTypeExtensions[imageType] : "";
  }
  if (name.findString("_####") < 0) name += "_####";
  result += name;
  if (extension.length() > 0) {
    result += '.';
    result += extension;
  }
  return result;
}

}  // namespace KYXUtils
