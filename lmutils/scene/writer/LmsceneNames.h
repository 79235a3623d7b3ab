// Names in lmscene files: plug-in names the parser reads as identifiers, and the file names of an export
// (frame numbers and subfile suffixes inserted before the extension).
#pragma once

#include <string>
#include <unordered_set>

namespace LmUtils {

// Makes the name an identifier in place: a leading digit becomes the letter 49 codes later ("0" -> "a"),
// every other ASCII character that is no letter, digit, "@", "_" or "|" becomes "_"; characters of 128 and
// above stay. Answers 1 when anything changed. The text is written although the pointer is const, as the
// exported signature has it.
int convertToValidLmscenePluginName(const char* name);

// Makes name unique among taken with "_" and the first free number from 1; answers whether it changed.
// The name is not added to taken.
bool makeUniqueLmsceneName(std::string& name, const std::unordered_set<std::string>& taken);

// "_" and the suffix inserted before the extension (the last "." after the last slash or backslash), or at
// the end when there is none; the result is cut to 255 characters.
std::string insertFileNameSuffix(const char* path, const char* suffix);

// The part after the last slash or backslash.
const char* fileNameOnly(const char* path);

}  // namespace LmUtils
