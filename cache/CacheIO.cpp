/*
 * Converts channel mappings between text and tables, and reads cache file headers through the
 * importer that fits the file's kind. Mapping text is a run of "channel,name;" entries:
 * setGridMappings splits it, parseChannelRemap builds a table indexed by channel from the result,
 * and mappingToText joins entries again without their scale.
 */
#include "cache/CacheIO.h"

#include <cstdlib>
#include <cstring>

#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/KyxParallel.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// The stored channel whose export name is the text; 0 when none is.
int32_t channelByName(const char* name, size_t length) {
  for (int id = 0; id < GridChannels::kExpandedCount; ++id) {
    const char* known = GridChannels::exportName(id);
    // An id without an export name compares as empty text, so an empty name finds the first such
    // id.
    const char* text = known ? known : "";
    if (strlen(text) == length && strncmp(text, name, length) == 0) return id;
  }
  return 0;
}

}  // namespace

bool parseChannelRemap(const char* text, int32_t* table) {
  if (!text || !*text || !table) return false;
  KYXUtils::KyxArray<CacheIO::GridMapping> entries;
  CacheIO::setGridMappings(text, entries);
  // Channels that no entry mentions stay 0, the same value an unknown name gives. The table is
  // left untouched only when the text is null or empty.
  for (int i = 0; i < GridChannels::kExpandedCount; ++i) table[i] = 0;
  bool set = false;
  for (const CacheIO::GridMapping& entry : entries) {
    const int v = entry.channel;
    if (v >= 0 && v < GridChannels::kExpandedCount) {
      // A later entry for the same channel replaces the earlier one.
      table[v] = channelByName(entry.name.c_str(), size_t(entry.name.length()));
      set = true;
    }
  }
  return set;
}

namespace CacheIO {

int setGridMappings(const char* text, KYXUtils::KyxArray<GridMapping>& out) {
  if (!text) return 1;
  const char* at = text;
  while (*at) {
    GridMapping entry;
    const char* comma = strchr(at, ',');
    const char* idEnd = comma ? comma : at + strlen(at);
    KYXUtils::KyxString idText(at);
    idText.truncate(int(idEnd - at));
    entry.channel = atoi(idText.c_str());
    // Without a comma the name starts at the terminator and is empty: "5" gives channel 5 with no
    // name.
    const char* name = comma ? comma + 1 : idEnd;
    const char* semicolon = strchr(name, ';');
    const char* nameEnd = semicolon ? semicolon : name + strlen(name);
    entry.name = name;
    entry.name.truncate(int(nameEnd - name));
    entry.scale = 1.0f;
    out.append(entry);
    // After a last semicolon this is the terminator, so "3,a;" and "3,a" both give one entry.
    at = semicolon ? semicolon + 1 : nameEnd;
  }
  return 1;
}

KYXUtils::KyxString mappingToText(const KYXUtils::KyxArray<GridMapping>& mappings) {
  KYXUtils::KyxString text;
  for (const GridMapping& m : mappings) {
    KYXUtils::KyxString entry;
    entry.format("%d,%s;", m.channel, m.name.c_str());
    text += entry;
  }
  return text;
}

KYXUtils::KyxString getDefaultExportMapping() {
  KYXUtils::KyxArray<GridMapping> entries;
  for (int id = 0; id < GridChannels::kExpandedCount; ++id) {
    const char* name = GridChannels::exportName(id);
    // Speed gets no entry even if it has an export name.
    if (!name || id == GridChannels::ChSpeed) continue;
    GridMapping entry;
    entry.name = name;
    entry.channel = id;
    entries.append(entry);
  }
  return mappingToText(entries);
}

}  // namespace CacheIO

int readCacheFileHeader(const char* path, KestrixFrameData* frame, const char* mapping) {
  if (!frame) return 1;
  const int kind = getCacheFileType(path);
  // The caller's mapping is not used for this kind: the null passed here leaves the file's
  // channels as they are. Retries are off, so a busy file is not waited for.
  if (kind == CacheFileKind::kOwnFormat) return importEkv(path, frame, true, true, nullptr);
  if (kind == CacheFileKind::kField3D) return importF3DFrame(path, frame, mapping, true);
  if (kind == CacheFileKind::kOpenVDB) {
    return importVDBFrame(path, frame, mapping, true, KYXUtils::getGlobalThreadManager());
  }
  return CacheResult::kNoFile;
}
