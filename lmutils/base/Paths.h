// Windows path texts (UTF-8): tests, normalisation to backslashes with the dot rules, splitting and joining.
#pragma once

#include "lmutils/base/CharString.h"

namespace LmUtils {

// True when the second character is a colon or the text starts with two backslashes or two slashes.
bool isAbsolutePath(const char* text);
// The negation of isAbsolutePath; true for a null string.
bool isRelativePath(const CharString& path);

// Separators become single backslashes (a leading pair stays a pair), "." components go, ".." removes the
// component before it unless that is the first one or a "..", and a single trailing backslash goes. A null or
// empty text gives an empty (not null) string.
void normalizePath(CharString& result, const char* text);
// The normalised path before its last backslash; a null string when it has none.
void getDirectoryPart(CharString& result, const char* text);
// The normalised path after its last backslash, or all of it.
void getFileNamePart(CharString& result, const char* text);
// directory\file normalised; the normalised file alone when it is absolute or the directory is empty.
void joinPath(CharString& result, const char* directory, const char* file);

// Appends part to the NUL-terminated path in buffer (size bytes) with exactly one separator between them.
// Nothing happens when the buffer holds no terminator within size.
void appendPath(char* buffer, const char* part, int size);

}  // namespace LmUtils
