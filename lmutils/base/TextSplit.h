// Splitting texts at separator characters into tables of strings, and trimming white space in place.
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

using PositionTable = Table<int, 32>;

enum SplitFlags {
  kSplitAppend = 1,       // add the pieces after the entries already in out (else out is emptied first)
  kSplitKeepEmpty = 2,    // keep empty pieces (as null strings)
  kSplitEmptyNotNull = 4  // with kSplitKeepEmpty: every null entry of out becomes an empty string
};

// Appends the index of every character of text that occurs in set; answers strlen(text) (0 for a null or
// empty text or set).
int findAnyOfPositions(const char* text, const char* set, PositionTable* positions);

// Appends the index of every occurrence of separator and answers strlen(text). With separator 0 the text is a
// list of NUL-terminated strings ended by an empty one: the inner NULs are collected and the answer is the
// index of the first NUL of the final pair.
int findCharPositions(const char* text, char separator, PositionTable* positions);

// Split text at the given separator positions; answer the number of pieces added to out.
int splitString(const char* text, char separator, Table<CharString>* out, int flags);
int splitStringAny(const char* text, const char* separators, Table<CharString>* out, int flags);
int splitAt(const char* text, int length, Table<CharString>* out, PositionTable* pieceLengths,
            const PositionTable* positions, int flags);

// Removes leading and trailing white space in place; answers the number of characters removed.
int trimWhitespace(char* text);

}  // namespace LmUtils
