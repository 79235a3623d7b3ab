/*
 * Builds a file dialog's filter text, zero-terminated description and pattern pairs, from the
 * cache formats asked for, leaving out Field3D and OpenVDB when their readiness check fails. Each
 * pair written also appends its code to the caller's list, keeping both in the same order.
 */
#include "gui/win32/CacheFileFilter.h"

#include <string_view>

#include "cache/CacheIO.h"

namespace KYXUtils {

namespace {

struct FilterEntry {
  std::u16string_view description;
  std::u16string_view pattern;
  int code;
};

constexpr FilterEntry kEntries[] = {
    {u"All supported (*.ekv, *.f3d, *.vdb)", u"*.ekv;*.f3d;*.vdb", kCacheFormatAll},
    {u"Kestrix (*.ekv)", u"*.ekv", kCacheFormatKestrix},
    {u"Field3D (*.f3d)", u"*.f3d", kCacheFormatField3D},
    {u"OpenVDB (*.vdb)", u"*.vdb", kCacheFormatOpenVDB},
};

}  // namespace

void buildCacheFileFilter(const int* formats, KyxArray<int>& formatList, WCHAR* buffer, int capacity) {
  if (!buffer || capacity <= 0) return;
  const int asked = formats ? *formats : 0;
  int usable = asked & kCacheFormatKestrix;
  if ((asked & kCacheFormatField3D) && isFieldIOReady()) usable |= kCacheFormatField3D;
  if ((asked & kCacheFormatOpenVDB) && isOpenVDBIOReady()) usable |= kCacheFormatOpenVDB;

  // One unit stays free for the closing zero.
  const size_t room = static_cast<size_t>(capacity) - 1;
  size_t used = 0;
  for (const FilterEntry& e : kEntries) {
    // A code with several bits needs all of them usable, so one unavailable format drops a
    // combined entry.
    if ((usable & e.code) != e.code) continue;
    // Both terminators count: the Kestrix pair takes 15 + 1 + 5 + 1 = 22 units, so it needs a
    // capacity of 23. A pair that does not fit is skipped whole, and later ones are still tried.
    const size_t size = e.description.size() + 1 + e.pattern.size() + 1;
    if (used + size > room) continue;
    e.description.copy(buffer + used, e.description.size());
    used += e.description.size();
    buffer[used++] = 0;
    e.pattern.copy(buffer + used, e.pattern.size());
    used += e.pattern.size();
    buffer[used++] = 0;
    formatList.append(e.code);
  }
  // A list without entries is still closed by two zeros.
  if (used == 0 && capacity >= 2) buffer[used++] = 0;
  buffer[used] = 0;
}

void buildCacheFormatFilter(int& formats, KyxArray<int>& formatIds, WCHAR* buffer, int capacity) {
  // The list may already hold codes; only those appended by this call count towards formats, which
  // becomes 0 when nothing was added.
  const int before = formatIds.count;
  buildCacheFileFilter(&formats, formatIds, buffer, capacity);
  int offered = 0;
  for (int i = before; i < formatIds.count; ++i) offered |= formatIds[i];
  formats = offered;
}

}  // namespace KYXUtils
