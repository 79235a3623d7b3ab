/*
 * Loads a whole stream into a zero-terminated buffer and scans it from '<' to '<' without
 * recursion. The index current names the innermost open tag: an opening tag moves it to the new
 * table entry, a closing tag back to the parent. The file form passes an opened stream to the
 * stream form, which passes the text to parseText, and that has readNameAndAttributes fill in each
 * new tag. Tags entered before a failure stay in the table, so a failed parse can leave partial
 * content. Tag names and texts are allocated one by one, while attribute strings live in their
 * list's pool.
 */
#include "lmutils/base/PXML.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lmutils/base/PFileStream.h"

namespace LmUtils {

namespace {

bool isSpace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// ASCII punctuation other than '-', '.', ':' and '_' anywhere; a digit, '-' or '.' first.
bool hasForbiddenCharacters(const char* name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Bytes from 0x80 up lie in none of these ranges, so UTF-8 names pass. "a-1" passes, while
    // "-a", "1a" and "a$" are refused.
    const bool punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                             (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    if (punctuation && c != '-' && c != '.' && c != ':' && c != '_') return true;
    if (i == 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.')) return true;
  }
  return false;
}

struct Entity {
  const char* text;
  // Without the terminator, so that the comparison covers the entity's own characters.
  size_t length;
  char value;
};
const Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}, {"&gt;", 4, '>'}};

// The five named entities of n characters decoded; never longer than the input.
std::string decodeEntities(const char* text, size_t n) {
  std::string out;
  out.reserve(n);
  // Decoded characters are not looked at again: "&amp;lt;" yields '&' at i = 0, jumps to i = 5 and
  // copies "lt;", which gives "&lt;" and not '<'. An unknown form such as "&#65;" is copied as it
  // stands.
  for (size_t i = 0; i < n;) {
    if (text[i] == '&') {
      const Entity* match = nullptr;
      for (const Entity& entity : kEntities) {
        // The length test comes first because text need not end at n: an attribute value is
        // followed by its quote and more of the tag.
        if (n - i >= entity.length && memcmp(text + i, entity.text, entity.length) == 0) {
          match = &entity;
          break;
        }
      }
      if (match != nullptr) {
        out.push_back(match->value);
        i += match->length;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// The trimmed range of text[begin, end).
void trim(const char* text, size_t& begin, size_t& end) {
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
}

// Uses malloc because ~PXML releases names and texts with free. A length of 0 gives an allocated
// empty string, not null, which keeps a closed tag without text distinct from an open one.
char* copyText(const char* text, size_t n) {
  char* copy = static_cast<char*>(malloc(n + 1));
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

}  // namespace

XMLStringPool::~XMLStringPool() {
  while (blocks != nullptr) {
    // Read before the free, since the link lies inside the block.
    Block* next = blocks->next;
    free(blocks);
    blocks = next;
  }
}

// Starts a new block when the current one cannot hold n bytes: with 250 of 256 used, a request for
// 10 leaves the last 6 unused. Blocks are not moved or resized, so the pointers handed out hold
// until the pool is destroyed.
char* XMLStringPool::allocate(size_t n) {
  // used does not exceed size in any block, so the unsigned subtraction cannot wrap.
  if (blocks != nullptr && blocks->size - blocks->used >= n) {
    char* at = blocks->bytes() + blocks->used;
    blocks->used += n;
    return at;
  }
  const size_t size = n > kBlockSize ? n : kBlockSize;
  Block* block = static_cast<Block*>(malloc(sizeof(Block) + size));
  block->used = n;
  block->size = size;
  if (n > kBlockSize && blocks != nullptr) {
    // A large text gets a block of its own behind the current one, which stays in use.
    block->next = blocks->next;
    blocks->next = block;
  } else {
    // A large text in an empty pool also lands here. Its block is full from the start, so the next
    // request puts a new block in front of it.
    block->next = blocks;
    blocks = block;
  }
  return block->bytes();
}

char* XMLStringPool::copy(const char* text, size_t n) {
  // The terminator counts against the block: a text of 256 characters asks for 257 bytes and gets
  // a block of its own.
  char* out = allocate(n + 1);
  memcpy(out, text, n);
  out[n] = 0;
  return out;
}

// Both strings are copied into the pool, so the caller's may be temporary. A repeated name is not
// looked for; both entries are kept in order.
void XMLAttributeList::add(const char* name, size_t nameLength, const char* value, size_t valueLength) {
  XMLAttribute attribute;
  attribute.name = pool.copy(name, nameLength);
  attribute.value = pool.copy(value, valueLength);
  // Points into this very list, which holds because the list cannot be copied.
  attribute.pool = &pool;
  const int at = items.count;
  items.setCount(at + 1, false);
  items[at] = attribute;
}

void XMLAttributeList::append(const XMLAttributeList& other) {
  // other must be a different list: its count is read again on each pass, and add raises the count
  // of this one.
  for (int i = 0; i < other.items.count; ++i) {
    const XMLAttribute& a = other.items[i];
    add(a.name, strlen(a.name), a.value, strlen(a.value));
  }
}

// Attribute lists come from new and the strings from malloc, hence the two ways of release. A tag
// that was left open has a null text, which free accepts.
PXML::~PXML() {
  for (int i = 0; i < tags.count; ++i) {
    delete tags[i].attributes;
    free(tags[i].text);
    free(tags[i].name);
  }
}

ErrorCode PXML::ParseFileStrict(const char* path, int flags) {
  if (path == nullptr || path[0] == 0) return ErrorCode("PXML::ParseFileStrict", -1, "Empty file name");
  PFileStream file;
  ErrorCode error = file.Open(path, PFileStream::kAccessRead, 1, 0);
  if (error.head != nullptr)
    return ErrorCode(std::move(error), "PXML::ParseFileStrict", -1, "Could not open file %s for parsing.",
                     path);
  error = ParseAndInsertStreamStrict(&file, -1, flags);
  // The stream form closes the stream itself, so this Close runs only if the stream still reports
  // being open.
  if (file.IsOpened() != 0) file.Close();
  if (error.head != nullptr) {
    // Taken before the move gives the inner error away; the outer error repeats the inner code.
    const int code = error.head->code;
    return ErrorCode(std::move(error), "PXML::ParseFileStrict", code, "Failed parsing XML file: %s", path);
  }
  return ErrorCode();
}

ErrorCode PXML::ParseAndInsertStreamStrict(PStream* stream, int flags) {
  return ParseAndInsertStreamStrict(stream, -1, flags);
}

ErrorCode PXML::ParseAndInsertStreamStrict(PStream* stream, int parentIndex, int flags) {
  // A negative parent other than -1 would be stored as a parent index that names no tag.
  if (parentIndex >= tags.count || parentIndex < -1)
    return ErrorCode(nullptr, 4, "Trying to insert XML with non-existent parent tag");
  const char* where = "PXML::ParseAndInsertStreamStrict";
  // Once open, the stream is closed on each way out below, even if the caller had opened it.
  if (stream->IsOpened() == 0) {
    ErrorCode error = stream->Open();
    if (error.head != nullptr)
      return ErrorCode(std::move(error), where, -1, "The provided stream could not be opened");
  }
  const int64_t size = stream->GetSize();
  // The text is read with one Read, whose count is a signed 32-bit value.
  if (size < 0 || size > INT32_MAX - 2) {
    stream->Close();
    return ErrorCode(where, -1, "The stream's size (%lli) cannot be read", static_cast<long long>(size));
  }
  // The extra bytes are zero, so parseText can look one character ahead at the end of the text.
  std::string buffer(static_cast<size_t>(size) + 2, '\0');
  // Reading starts at the stream's current position, with no Seek. A stream that was already read
  // halfway delivers fewer than size bytes and fails below with code 3.
  int32_t read = 0;
  ErrorCode error = stream->Read(buffer.data(), static_cast<int32_t>(size), read);
  if (error.head != nullptr) {
    stream->Close();
    // Rendered before the move, while error still holds its message.
    const CharString readText = error.toString();
    return ErrorCode(std::move(error), where, -1, "Error occurred while reading the input stream: %s",
                     readText.ptr());
  }
  if (read < size) {
    stream->Close();
    return ErrorCode(nullptr, 3, "Read data does not match file size (read: %d, file size: %d)", read,
                     static_cast<int>(size));
  }
  buffer[static_cast<size_t>(size)] = 0;
  error = parseText(buffer.c_str(), parentIndex, flags);
  stream->Close();
  return error;
}

// content is the trimmed inside of the tag without its angle brackets. For a x="1" y='2'/ the name
// is "a", two attributes follow, and the final slash is skipped like white space, which brings at
// to length and ends the loop.
ErrorCode PXML::readNameAndAttributes(XMLTag& tag, const char* content, size_t length, int flags) {
  size_t at = 0;
  while (at < length && !isSpace(content[at]) && content[at] != '/') ++at;
  // Stored before the checks, so that a refused tag, which stays in the table, still has a name
  // for findTag to compare.
  tag.name = copyText(content, at);
  if (at == 0) return ErrorCode(nullptr, -1, "Invalid tag name - no name or leading whitespace");
  if ((flags & kTagNameCharacters) && hasForbiddenCharacters(content, at))
    return ErrorCode(nullptr, -1, "Invalid characters in tagname: %s", tag.name);
  for (;;) {
    while (at < length && (isSpace(content[at]) || content[at] == '/')) ++at;
    if (at == length) return ErrorCode();
    const size_t nameStart = at;
    while (at < length && !isSpace(content[at]) && content[at] != '=') ++at;
    // An attribute without a value at the end of the tag, as in <a on>, runs to the end here and
    // is refused.
    if (at == length) return ErrorCode(nullptr, -1, "Invalid attrib name - length overrun (not possible?)");
    const std::string name(content + nameStart, at - nameStart);
    if ((flags & kAttributeNameCharacters) && hasForbiddenCharacters(name.data(), name.size()))
      return ErrorCode(nullptr, -1, "Invalid attrib name - invalid characters: %s", name.c_str());
    while (at < length && content[at] != '"' && content[at] != '\'') ++at;
    if (at == length)
      return ErrorCode(nullptr, -2, "Missing opening quotation for attribute: %s", name.c_str());
    // The quote that opens the value must also close it, so the other kind may stand inside, as in
    // t="it's".
    const char quote = content[at++];
    const size_t valueStart = at;
    while (at < length && content[at] != quote) ++at;
    if (at == length)
      return ErrorCode(nullptr, -3, "Missing closing quotation for attribute: %s", name.c_str());
    // Decoded after the closing quote is found, so a &quot; inside does not end the value. White
    // space in the value is kept.
    const std::string value = decodeEntities(content + valueStart, at - valueStart);
    ++at;
    if (tag.attributes == nullptr) tag.attributes = new XMLAttributeList;
    tag.attributes->add(name.data(), name.size(), value.data(), value.size());
  }
}

// pos is where unread text begins, and what lies between pos and the next '<' may become a tag's
// text. For "<a>x<b/>y</a>" at the top level, a gets index 0 and b gets index 1 with parent 0 and
// an empty text. Then a closes with "y"; the "x" is dropped because pos has moved past <b/>.
ErrorCode PXML::parseText(const char* text, int parent, int flags) {
  // A zero byte inside the stream therefore ends the document early.
  const size_t end = strlen(text);
  int current = parent;
  int lastOpened = -1;
  size_t pos = 0;
  for (;;) {
    const char* found = pos < end ? static_cast<const char*>(memchr(text + pos, '<', end - pos)) : nullptr;
    // Text without any '<', and so an empty stream too, gives no tags and no error.
    if (found == nullptr) break;
    const size_t i = static_cast<size_t>(found - text);
    const size_t pendingBegin = pos, pendingEnd = i;

    if (strncmp(text + i, "<!--", 4) == 0) {
      int dashes = 0;
      // Starts behind the opening, whose own dashes do not count towards the end: "<!-->" is still
      // open.
      size_t at = i + 4;
      for (; at < end; ++at) {
        if (text[at] == '-' && dashes < 2) {
          ++dashes;
        } else if (text[at] == '>' && dashes == 2) {
          break;
        } else {
          dashes = 0;
        }
      }
      // An unfinished comment ends the scan without an error of its own; tags still open are left
      // to the kUnclosedTag check.
      if (at >= end) break;
      // Text before the comment is given up with this step: "x<!-- c -->y</a>" leaves "y".
      pos = at + 1;
      continue;
    }
    if (strncmp(text + i, "<?", 2) == 0) {
      size_t at = i + 2;
      while (at < end && text[at] != '?' && text[at + 1] != '>') ++at;
      pos = at;
      continue;
    }

    size_t close = i + 1;
    for (; close < end && text[close] != '>'; ++close) {
      if (text[close] == '<' && (flags & kTagInsideTag)) {
        if (lastOpened == -1)
          return ErrorCode(nullptr, 1, "Opening tag at byte %d before root tag is closed",
                           static_cast<int>(close));
        return ErrorCode(nullptr, 1, "Opening tag at byte %d before previous tag (<%s>) is closed",
                         static_cast<int>(close), tags[lastOpened].name);
      }
    }
    // Without kEndInsideTag the cut-off tag is still handled, with the end of the text in place of
    // its '>', and the loop stops after it.
    const bool reachedEnd = close >= end;
    if (reachedEnd && (flags & kEndInsideTag)) {
      if (lastOpened == -1) return ErrorCode(nullptr, 1, "Reached EOF before closing root tag");
      return ErrorCode(nullptr, 1, "Reached EOF before closing tag <%s>", tags[lastOpened].name);
    }
    size_t contentBegin = i + 1, contentEnd = close;
    trim(text, contentBegin, contentEnd);
    // Looks right behind the '<', before any trimming: "< /a>" counts as an opening tag and then
    // fails for its empty name.
    const bool closingTag = text[i + 1] == '/';
    const bool selfClosing = !reachedEnd && text[close - 1] == '/' && close - 1 > i;

    if (!closingTag) {
      // Applies to top-level parsing alone: under a parent tag, current falls back to that parent
      // and not to -1.
      if (lastOpened != -1 && current == -1 && (flags & kMultipleRoots)) {
        const std::string content(text + contentBegin, contentEnd - contentBegin);
        return ErrorCode(nullptr, -1, "Multiple root tags: <%s> and then <%s> at byte %d", tags[0].name,
                         content.c_str(), static_cast<int>(i + 1));
      }
      const int index = tags.count;
      if (!tags.setCount(index + 1, false)) return ErrorCode(nullptr, -1, "Out of memory");
      XMLTag& tag = tags[index];
      // The pointers must be null before anything below can fail, since ~PXML releases those of
      // each tag in the table.
      tag = XMLTag();
      tag.index = index;
      tag.parent = current;
      ErrorCode error = readNameAndAttributes(tag, text + contentBegin, contentEnd - contentBegin, flags);
      if (error.head != nullptr) {
        // A nested tag's error is wrapped with its parent's name and keeps its code; at the top
        // level there is no parent to name.
        if (current == -1) return error;
        const int code = error.head->code;
        return ErrorCode(std::move(error), nullptr, code, "Tag parent: %s (%d)", tags[current].name, current);
      }
      current = lastOpened = index;
    }
    if (closingTag || selfClosing) {
      // Nothing opened by this parse is open: closing would reach the tag the text was inserted under, or a
      // tag that does not exist at the top level.
      if (current == parent) {
        return ErrorCode(nullptr, 1, "Closing tag at byte %d without an open tag",
                         static_cast<int>(reachedEnd ? i : close));
      }
      XMLTag& tag = tags[current];
      if (selfClosing) {
        free(tag.text);
        tag.text = copyText("", 0);
      } else if (tag.text == nullptr) {
        // The content starts with the slash, so the name begins one further. "</a >" is trimmed
        // and matches "a", but "</ a>" leaves " a" and does not.
        const char* closingName = text + contentBegin + 1;
        const size_t closingLength = contentEnd - contentBegin - 1;
        if ((flags & kClosingMismatch) &&
            (closingLength != strlen(tag.name) || memcmp(closingName, tag.name, closingLength) != 0)) {
          const std::string name(closingName, closingLength);
          return ErrorCode(nullptr, 1, "Closing tag (</%s>) at byte %d doesn't match last opening tag (<%s>)",
                           name.c_str(), static_cast<int>(close), tag.name);
        }
        size_t textBegin = pendingBegin, textEnd = pendingEnd;
        trim(text, textBegin, textEnd);
        const std::string decoded = decodeEntities(text + textBegin, textEnd - textBegin);
        tag.text = copyText(decoded.data(), decoded.size());
      }
      current = tag.parent;
    }
    if (reachedEnd) break;
    pos = close + 1;
  }
  // Without the flag, tags left open keep their null text, which getTagInt reads as 0 and
  // getTagText as an empty string.
  if (current != parent && (flags & kUnclosedTag)) {
    // With current away from parent, this parse has entered at least one tag, so index 0 exists.
    const int named = parent == -1 ? 0 : parent;
    return ErrorCode(nullptr, 1, "Root tag (<%s>) never closed", tags[named].name);
  }
  return ErrorCode();
}

int PXML::findTag(const char* name, int after) const {
  if (name == nullptr) return -1;
  // The search starts behind after, so the last result can be passed back to continue. For tags a,
  // b, a, looking for "a" after -1 gives 0, after 0 gives 2, and after 2 gives -1.
  for (int i = after < -1 ? 0 : after + 1; i < tags.count; ++i)
    if (strcmp(tags[i].name, name) == 0) return i;
  return -1;
}

// A null name or scope finds nothing, because findTag answers -1 for it.
const XMLTag* PXML::lookUp(const char* name, const char* scope) const {
  if (findTag(scope, -1) < 0) return nullptr;
  const int index = findTag(name, -1);
  return index < 0 ? nullptr : &tags[index];
}

// False means no such tag, and value is then unchanged. A tag whose text is no number still gives
// true: "12px" reads as 12 and "abc" as 0.
bool PXML::getTagInt(const char* name, const char* scope, int& value) const {
  const XMLTag* tag = lookUp(name, scope);
  if (tag == nullptr) return false;
  long long number = 0;
  if (tag->text != nullptr) {
    errno = 0;
    number = strtoll(tag->text, nullptr, 10);
    // Limits the number instead of letting the cast cut it: "3000000000" becomes 2147483647.
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
  }
  value = static_cast<int>(number);
  return true;
}

bool PXML::getTagText(const char* name, const char* scope, char* buffer, int size) const {
  const XMLTag* tag = lookUp(name, scope);
  if (tag == nullptr) return false;
  // Without a buffer the call just tells whether the tag exists.
  if (buffer == nullptr || size <= 0) return true;
  // Clearing the whole buffer supplies the terminator, as strncpy adds none to a text that is too
  // long. With size 4, "hello" arrives as "hel".
  memset(buffer, 0, static_cast<size_t>(size));
  if (tag->text != nullptr) strncpy(buffer, tag->text, static_cast<size_t>(size) - 1);
  return true;
}

}  // namespace LmUtils
