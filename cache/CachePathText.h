// Path texts of cache sequences: turning a file of a sequence into the sequence's pattern, environment
// references in cache paths, and tests for folders and network paths.
#pragma once

#include "kyxutils/KyxString.h"

// Modes of convertFramePattern.
namespace FramePatternStyle {

// "sim_0012.ekv" -> "sim_####.ekv"; unpadded digits give a single '#'.
constexpr int kHashes = 0;
// "sim_0012.ekv" -> "sim_<frame04>.ekv"; unpadded: "sim_12.ekv" -> "sim_<frame2>.ekv".
constexpr int kNamed = 1;

}  // namespace FramePatternStyle

// Replaces the frame digits before the extension by a placeholder; the digits count as zero-padded when they
// begin with "0" or "-0". A path without frame digits comes back unchanged; null gives the empty text.
KYXUtils::KyxString convertFramePattern(const char* path, int mode);

// Replaces every "$env(NAME)" by the value of the environment variable NAME (empty when it is not set). The
// scan goes on after the inserted value, so a value is never expanded again and a variable whose value names
// itself cannot expand forever. A "$env(" without a ')' after it is kept as it stands.
KYXUtils::KyxString expandEnvironmentReferences(const char* text);

// The shortest '#' pattern among the files folder + "*." + extension (the first of equal length); empty when
// there is none.
KYXUtils::KyxString findFirstCachePattern(const char* folder, const char* extension);

// True when the UTF-8 path exists and is a folder.
bool isDirectory(const char* path);
// True for a text of two or more characters that begins with "\\" or "//".
bool isNetworkPath(const char* text);
// isNetworkPath of the path's universal (UNC) name when the network service knows one, else of the path.
bool isUniversalNetworkPath(const char* path);
