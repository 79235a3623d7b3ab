// The filter of the cache file dialogs: description/pattern pairs for the cache formats asked for and
// available, with the format code of each entry so that the caller can map the chosen filter index back.
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/win32/WinTypes.h"

namespace KYXUtils {

// Bits of the formats asked for, and the codes of the entries.
constexpr int kCacheFormatKestrix = 1;
constexpr int kCacheFormatField3D = 2;
constexpr int kCacheFormatOpenVDB = 4;
constexpr int kCacheFormatAll = 7;

// Writes "description\0pattern\0" per entry and one more zero into buffer (capacity in UTF-16 units) and
// appends each entry's code to formatList. Field3D and OpenVDB count only while their cache-I/O library is
// loaded with all its entries; the "All supported" entry needs all three. An entry that does not fit is left
// out whole, code included, and the list always ends with its two zeros inside the buffer (capacity 2 or
// more; an empty filter is just the two zeros).
void buildCacheFileFilter(const int* formats, KyxArray<int>& formatList, WCHAR* buffer, int capacity);

// The cache file dialog's form of the above: formats is the set asked for and becomes the set offered.
void buildCacheFormatFilter(int& formats, KyxArray<int>& formatIds, WCHAR* buffer, int capacity);

}  // namespace KYXUtils
