// Frame-numbered file names: the placeholders of cache and image-sequence paths, their expansion for one
// frame or into a wildcard, the recovery of a frame number from a file name, and the small path functions the
// sequence searches use.
//
// Placeholders of a file name (only the part after the last "\" or "/" is looked at):
//   "%" ["0"] [digits] one of d i u D I U   printf-like; width = the digits, zeros with the "0", else spaces
//   "<frame" ["0"] [digits] ">"            named; width = the digits, zeros with the "0", else spaces
//   a run of k "#"                         width min(k, 12), zeros
// "%%" is not a placeholder. The frame INT_MAX means "no frame": expansion then writes a replacement text.
#pragma once

#include "kyxutils/KyxString.h"
#include "lmutils/base/FileList.h"

namespace KYXUtils {

// Room for one expanded number: at most 15 characters and the terminator.
constexpr int kPaddedIntBufferSize = 16;
// The widest number a "#" run asks for.
constexpr int kMaxHashWidth = 12;

// The folder part: everything up to and including the last "\" or "/" (empty when none). The file-name part
// goes to *name when given; with strip the trailing "\" and "/" of the folder part are removed.
KyxString splitPath(const char* path, KyxString* name = nullptr, bool strip = false);
// The text after the last "." of the path, ASCII lower case; empty without ".". A dot in a folder name
// counts.
KyxString getFileExtension(const char* path);
// The path with the extension of its file name replaced; a file name without "." gets "." and the extension
// appended.
KyxString replaceExtension(const char* path, const char* extension);
// The files matching the wildcard pattern (the operating system's wildcard rules), each with the pattern's
// folder part in front; an empty list when nothing matches.
void listFiles(const char* pattern, LmUtils::FileList& list);

// True when the file name holds a placeholder; false for null.
bool hasFramePattern(const char* name);
// The pattern with every placeholder of its file-name part replaced by the frame, padded as the placeholder
// asks (the u and U conversions write the frame as an unsigned 32-bit number); with frame INT_MAX by the
// replacement text (at most 15 characters of it). Empty for a null pattern.
KyxString expandFramePattern(const char* pattern, int frame, const char* replacement = "");
// Writes value right-aligned in max(its length, width) characters into buffer (kPaddedIntBufferSize bytes):
// zero padding puts a minus sign first ("-0042"), space padding right before the digits ("  -42"). INT_MIN
// writes the empty text. Widths above 15 count as 15, so the digits are never cut.
void formatPaddedInt(int value, char* buffer, int width, bool zero);
// The frame digits before the extension: *start and *end index the first and last character of the number
// (a "-" right before the digits included), both -1 when there are none. Answers the index of the last ".",
// -1 without one.
int findFrameDigits(const char* path, int* start, int* end);
// The number at the frame digits; INT_MAX when there are none or they do not fit an int.
int getFrameNumber(const char* path);
// The frame a file name shows where the wildcard (a pattern expanded with "*") has its "*": every "*" must
// stand on the same number. INT_MAX when the name does not match or no "*" stood on digits.
int matchFrameNumber(const char* name, const char* wildcard);
// An image-sequence pattern for a path: a known image extension (jpg, png, bmp, tiff, tif) is kept, otherwise
// png, jpg, bmp or tiff is added for the types 0 .. 3 (none for other types); "_####" is added to the file
// name unless it holds it.
KyxString makeImageSequencePath(const char* path, int imageType);

}  // namespace KYXUtils
