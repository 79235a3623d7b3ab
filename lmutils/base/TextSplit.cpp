/*
 * Splits text in two steps: the find functions collect separator indexes and answer the text's
 * length, then splitAt cuts out the pieces between those indexes. splitString and splitStringAny
 * join both steps with a local position table. splitAt relies on ascending positions that belong
 * to the same text. trimWhitespace stands apart and edits its text in place.
 */
#include "lmutils/base/TextSplit.h"

#include <cstring>

#include "lmutils/base/CharBitSet.h"

namespace LmUtils {

namespace {

// Room for k more positions first, so that collecting stays linear in the text's length.
template <typename Match>
int collectPositions(const char* text, PositionTable* positions, Match match) {
  int length = 0;
  int found = 0;
  for (; text[length] != 0; ++length)
    if (match(static_cast<unsigned char>(text[length]))) ++found;
  if (positions == nullptr || found == 0) return length;
  // setCount raises the count before the new slots are filled, so the old count is kept as the
  // write index.
  int at = positions->count;
  if (!positions->setCount(at + found, false)) return length;
  for (int i = 0; i < length; ++i)
    if (match(static_cast<unsigned char>(text[i]))) positions->data[at++] = i;
  return length;
}

template <typename TableType>
bool prepareOutput(TableType* table, int pieces, int flags) {
  if (!(flags & kSplitAppend)) table->setCount(0, false);
  // Reserving for the largest possible number of pieces lets addPiece store and count up without
  // further checks.
  return table->reserve(table->count + pieces, true);
}

}  // namespace

int findAnyOfPositions(const char* text, const char* set, PositionTable* positions) {
  if (text == nullptr || set == nullptr || text[0] == 0 || set[0] == 0) return 0;
  const CharBitSet separators(set);
  return collectPositions(text, positions, [&](unsigned char c) { return separators.contains(c); });
}

int findCharPositions(const char* text, char separator, PositionTable* positions) {
  if (text == nullptr || text[0] == 0) return 0;
  if (separator != 0) {
    // Plain char may be signed; without the conversion a separator of 0x80 or above would never
    // match.
    const auto wanted = static_cast<unsigned char>(separator);
    return collectPositions(text, positions, [&](unsigned char c) { return c == wanted; });
  }
  // A list of strings: every NUL that is followed by another string is a separator.
  int found = 0;
  int end = 0;
  for (;;) {
    // For "a", "bc" and the closing empty string, end goes from 1 to 4, position 1 is collected
    // and 4 is answered. Even a single string needs the second NUL, because the byte after its
    // terminator is read.
    end += static_cast<int>(strlen(text + end));
    if (text[end + 1] == 0) break;
    ++found;
    ++end;
  }
  if (positions == nullptr || found == 0) return end;
  int at = positions->count;
  if (!positions->setCount(at + found, false)) return end;
  for (int i = 0; i < end; ++i)
    if (text[i] == 0) positions->data[at++] = i;
  return end;
}

int splitAt(const char* text, int length, Table<CharString>* out, PositionTable* pieceLengths,
            const PositionTable* positions, int flags) {
  if (out == nullptr) return 0;
  const int k = positions != nullptr ? positions->count : 0;
  if (!prepareOutput(out, k + 1, flags)) return 0;
  // The lengths are optional: without room for them the split goes on and records none.
  if (pieceLengths != nullptr && !prepareOutput(pieceLengths, k + 1, flags)) pieceLengths = nullptr;
  const bool keepEmpty = (flags & kSplitKeepEmpty) != 0;

  int added = 0;
  auto addPiece = [&](int start, int end) {
    if (end > length) end = length;
    const int n = end > start ? end - start : 0;
    if (n == 0 && !keepEmpty) return;
    // The slot may still hold a string from earlier use, as emptying the table destroys no
    // elements; an empty piece must therefore release it.
    CharString& piece = out->data[out->count++];
    if (n > 0)
      piece.assign(text + start, n);
    else
      piece.release();
    if (pieceLengths != nullptr) pieceLengths->data[pieceLengths->count++] = n;
    ++added;
  };

  if (k == 0) {
    addPiece(0, length);
  } else {
    const int* p = positions->data;
    // For "a,,b" the positions are 1 and 2, giving "a", an empty piece and "b": 3 with
    // kSplitKeepEmpty, else 2.
    addPiece(0, p[0]);
    for (int i = 0; i + 1 < k; ++i) addPiece(p[i] + 1, p[i + 1]);
    addPiece(p[k - 1] + 1, length);
  }

  if (keepEmpty && (flags & kSplitEmptyNotNull)) {
    // Starts at 0, so with kSplitAppend null entries from before this call change too.
    for (int i = 0; i < out->count; ++i)
      if (out->data[i].ptr() == nullptr) out->data[i] = "";
  }
  return added;
}

int splitString(const char* text, char separator, Table<CharString>* out, int flags) {
  if (text == nullptr || text[0] == 0) return 0;
  PositionTable positions;
  const int length = findCharPositions(text, separator, &positions);
  return splitAt(text, length, out, nullptr, &positions, flags);
}

int splitStringAny(const char* text, const char* separators, Table<CharString>* out, int flags) {
  if (text == nullptr || text[0] == 0 || separators == nullptr || separators[0] == 0) return 0;
  PositionTable positions;
  const int length = findAnyOfPositions(text, separators, &positions);
  return splitAt(text, length, out, nullptr, &positions, flags);
}

int trimWhitespace(char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  const CharBitSet whitespace = getWhitespaceSet();
  int start = 0;
  while (text[start] != 0 && whitespace.contains(static_cast<unsigned char>(text[start]))) ++start;
  int end = start;  // just after the last character that is not white space
  int i = start;
  for (; text[i] != 0; ++i)
    if (!whitespace.contains(static_cast<unsigned char>(text[i]))) end = i + 1;
  // "  ab c " has start 2, end 6 and i 7: 4 characters stay and 3 is answered. In all-blank text
  // end equals start, so nothing stays.
  const int kept = end - start;
  // Source and target overlap, which memcpy does not allow.
  if (start > 0) memmove(text, text + start, static_cast<size_t>(kept));
  text[kept] = 0;
  return i - kept;
}

}  // namespace LmUtils
