/*
 * Parses parameter text into calls on the virtual methods, and appends parameter values to a log
 * as they change. For reading, loadText fetches the bytes and readText passes each section and
 * value to beginSection, setArraySize and setParamText. For writing, logParams gets each text from
 * valueText and compares it with the one remembered in sections, so only differences reach the
 * file. errorText is both the result of a failed read and the signal that stops it.
 */
#include "gui/params/BaseParamLogger.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lmutils/base/SystemUtils.h"

namespace KYXUtils {

namespace {

constexpr const char kHeaderPrefix[] = "_____________________F";  // 21 underscores and the F
constexpr size_t kHeaderPrefixLength = sizeof(kHeaderPrefix) - 1;

// The cast keeps bytes above 127, as in UTF-8 text, from counting as blanks where char is signed.
bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Walks the loaded bytes line by line; any run of CR and LF is one break, and every LF passed is counted.
class LineReader {
 public:
  // Only a reference is kept, so the bytes must outlive the reader.
  explicit LineReader(const std::vector<char>& bytes) : data(bytes) {}

  // false at the end of the data and at an empty line (only possible when the data begins with a break).
  bool next(std::string& line) {
    if (pos >= data.size()) return false;
    size_t start = pos;
    while (pos < data.size() && data[pos] != '\r' && data[pos] != '\n') ++pos;
    line.assign(data.data() + start, pos - start);
    while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n')) {
      // The break after a line is consumed together with the line, so after reading the first line
      // of "a\r\nb" the count is already 1.
      if (data[pos] == '\n') ++lines;
      ++pos;
    }
    return !line.empty();
  }

  int lines = 0;

 private:
  const std::vector<char>& data;
  size_t pos = 0;
};

bool isHeader(const std::string& line) {
  // A line shorter than the prefix compares unequal, so no length check is needed.
  return line.compare(0, kHeaderPrefixLength, kHeaderPrefix) == 0;
}

// The first n characters of s, blanks cut at both ends, into out.
void trimmedStart(const std::string& s, size_t n, std::string& out) {
  // n must not exceed the length of s. For " Size =3" the caller passes n = 6; a moves to 1 and b
  // to 5, which leaves "Size".
  size_t a = 0, b = n;
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  out.assign(s, a, b - a);
}

// Reads one element from p: blanks skipped, up to the next comma (consumed) or the end, trailing blanks cut.
// false when nothing is left on the line.
bool readElement(const std::string& line, size_t& p, std::string& element) {
  while (p < line.size() && isBlank(line[p])) ++p;
  if (p >= line.size()) return false;
  size_t start = p;
  while (p < line.size() && line[p] != ',') ++p;
  size_t end = p;
  // Consuming the comma gives "1,,2" three elements, the middle one empty, while the closing comma
  // of "a,b," adds none.
  if (p < line.size()) ++p;
  while (end > start && isBlank(line[end - 1])) --end;
  element.assign(line, start, end - start);
  return true;
}

bool loadFile(const char* path, std::vector<char>& bytes) {
  // Binary mode leaves CR and LF as they are in the file, for LineReader to handle.
  FILE* f = LmUtils::fopenUtf8(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
  fclose(f);
  return true;
}

void writeHeader(FILE* f, int frame, const char* section) {
  // The line ends are written out as CR LF because the log is opened in binary mode, which
  // translates nothing.
  fprintf(f, "%s%d\r\n%s\r\n", kHeaderPrefix, frame, section);
}

}  // namespace

// With these defaults valueText skips every parameter and readText skips every section; a logger
// overrides what it supports.
bool BaseParamLogger::getParamInfo(int, KyxString&, int&) {
  return false;
}
void BaseParamLogger::getParamText(int, KyxString&, int) {}
bool BaseParamLogger::beginSection(const KyxString&, int) {
  return false;
}
void BaseParamLogger::setArraySize(const KyxString&, int) {}
void BaseParamLogger::setParamText(const KyxString&, const KyxString&, int) {}

bool BaseParamLogger::readFile(const char* path) {
  std::vector<char> text;
  return loadText(path, text) && readText(text);
}

bool BaseParamLogger::loadText(const char* path, std::vector<char>& text) {
  errorText = "";
  text.clear();
  if (!loadFile(path, text)) {
    errorText = "Can't open the file";
    return false;
  }
  return true;
}

bool BaseParamLogger::readText(const std::vector<char>& bytes) {
  errorText = "";
  LineReader reader(bytes);
  std::string line;
  // Kept from line to line: each keeps its room, so that a line costs no allocation once the longest name
  // and value have been seen.
  std::string nameText;
  KyxString name;
  KyxString value;
  // Lines ahead of the first header are not skipped; they go to setParamText like those of an
  // accepted section.
  bool skipping = false;
  // errorText is tested before each line because the virtual methods may set it to stop the
  // reading.
  while (errorText.length() == 0 && reader.next(line)) {
    if (isHeader(line)) {
      int frame = 0;
      // The prefix holds only underscores before its F, so the first F found is the prefix's own
      // and the number starts right after it.
      if (sscanf(line.c_str() + line.find('F') + 1, "%d", &frame) != 1) {
        errorText = "No frame index";
        break;
      }
      std::string name;
      if (!reader.next(name)) {
        errorText = "Unexpected end";
        break;
      }
      skipping = !beginSection(KyxString(name.c_str()), frame);
      continue;
    }
    if (skipping) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    trimmedStart(line, eq, nameText);
    name = nameText.c_str();
    // An arrow anywhere in the line selects the array form. Otherwise everything after the first
    // '=' is the value, blanks included.
    if (line.find("->") == std::string::npos) {
      value = line.c_str() + eq + 1;
      setParamText(name, value, 0);
      continue;
    }
    size_t p = eq + 1;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '=' || line[p] == ',')) ++p;
    bool negative = p < line.size() && line[p] == '-';
    if (negative) ++p;
    size_t digits = p;
    long long count = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
      // Once the count passes INT_MAX further digits are consumed but not added, so a long run of
      // digits cannot overflow it.
      if (count <= INT_MAX) count = count * 10 + (line[p] - '0');
      ++p;
    }
    if (p == digits) {
      errorText = "Syntax error reading the array size";
      break;
    }
    while (p < line.size() && isBlank(line[p])) ++p;
    size_t word = p;
    while (p < line.size() && !isBlank(line[p])) ++p;
    // The arrow must stand as a word of its own: "2 -> a,b," passes, whereas "2->a,b," gives the
    // word "->a,b," and is refused.
    if (line.compare(word, p - word, "->") != 0) {
      errorText = "Syntax error";
      break;
    }
    // The count sizes the receiver's table: it must be one the line actually holds, checked before anything
    // is resized.
    long long present = 0;
    std::string element;
    // Counting works on a copy of p, so the elements can be read again below, and it stops one
    // past the count. With "3 -> a,b," present ends at 2 and the line is refused; surplus elements
    // are ignored.
    for (size_t q = p; present <= count && readElement(line, q, element);) ++present;
    if (negative || count > present) {
      errorText = "Missing array arguments";
      break;
    }
    // The size is announced before the elements, so the receiver has its table ready when they
    // arrive.
    setArraySize(name, static_cast<int>(count));
    for (int i = 0; i < count; ++i) {
      readElement(line, p, element);
      value = element.c_str();
      setParamText(name, value, i);
    }
  }
  if (errorText.length() != 0) {
    errorLine = reader.lines;
    KyxString message;
    // Built in a separate string because errorText is itself an argument of the format.
    message.format("ERROR at line %d\n%s", errorLine, errorText.c_str());
    errorText = message;
    return false;
  }
  return true;
}

// Produces the text that readText parses: a single value as it is, an array of two as "2 -> a,b,",
// an empty one as "0 -> ". Returns false for an index the logger does not offer.
bool BaseParamLogger::valueText(int index, KyxString& name, KyxString& text) {
  int count = -1;
  if (!getParamInfo(index, name, count)) return false;
  text = "";
  if (count < 0) {
    getParamText(index, text, 0);
    return true;
  }
  text.format("%d -> ", count);
  for (int i = 0; i < count; ++i) {
    KyxString element;
    getParamText(index, element, i);
    text += element;
    text += ",";
  }
  return true;
}

// A section is identified by key, name and both owner words together. n and exclusions count only
// in the first call for it; later calls go through the parameters recorded then.
bool BaseParamLogger::logParams(const char* path, const char* section, const uint64_t owner[2], int key,
                                int n, int frame, const char* exclusions) {
  bool any = false;
  for (PB& pb : sections) {
    if (pb.key != key || !(pb.name == section) || pb.owner[0] != owner[0] || pb.owner[1] != owner[1])
      continue;
    FILE* f = nullptr;
    for (PARAM& param : pb.params) {
      // A parameter is written at most once per frame; a second change in the same frame is picked
      // up by a later call with another frame.
      if (param.frame == frame) continue;
      KyxString name, text;
      if (!valueText(param.index, name, text)) continue;
      if (strcmp(text.c_str(), param.value.c_str()) == 0) continue;
      // The file is opened at the first difference, so a call that finds no change adds no empty
      // section.
      if (!f) {
        f = LmUtils::fopenUtf8(path, "ab");
        if (f) writeHeader(f, frame, section);
      }
      param.value = text;
      param.frame = frame;
      any = true;
      if (f) fprintf(f, "%s=%s\r\n", param.name.c_str(), text.c_str());
    }
    if (f) fclose(f);
    return any;
  }

  FILE* f = LmUtils::fopenUtf8(path, "ab");
  if (f) writeHeader(f, frame, section);
  PB* pb = sections.append();
  if (!pb) {
    if (f) fclose(f);
    return false;
  }
  pb->name = section;
  pb->owner[0] = owner[0];
  pb->owner[1] = owner[1];
  pb->key = key;
  std::vector<std::string> excluded;
  std::string current;
  for (const char* c = exclusions ? exclusions : "";; ++c) {
    // The terminating zero is treated as a separator first, so the last name is stored before the
    // loop ends. Empty pieces are dropped: "a, b" gives "a" and "b".
    if (*c == '\0' || *c == ',' || *c == ' ' || *c == '\t') {
      if (!current.empty()) excluded.push_back(current);
      current.clear();
      if (*c == '\0') break;
    } else {
      current += *c;
    }
  }
  for (int index = 0; index < n; ++index) {
    KyxString name, text;
    if (!valueText(index, name, text)) continue;
    bool skip = false;
    for (const std::string& x : excluded) skip = skip || x == name.c_str();
    if (skip) continue;
    PARAM* param = pb->params.append();
    if (!param) continue;
    // The logger's own index is stored, since excluded parameters make positions in params differ
    // from it.
    param->index = index;
    param->frame = frame;
    param->name = name;
    param->value = text;
    any = true;
    if (f) fprintf(f, "%s=%s\r\n", name.c_str(), text.c_str());
  }
  if (f) fclose(f);
  return any;
}

}  // namespace KYXUtils
