#include "cache/CacheIO.h"

#include <cstdlib>
#include <cstring>

#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/KyxParallel.h"
#include "sim/core/GridChannels.h"
#include "sim/core/KestrixFrameData.h"

namespace {

// The stored channel whose export name is the text; 0 when none is.
int32_t channelByName(const char* name, size_t length) {
  for (int id = 0; id < GridChannels::kExpandedCount; ++id) {
    const char* known = GridChannels::exportName(id);
    const char* text = known ? known : "";
    if (strlen(text) == length && strncmp(text, name, length) == 0) return id;
  }
  return 0;
}

}  // namespace

bool parseChannelRemap(const char* text, int32_t* table) {
  if (!text || !*text || !table) return false;
  for (int i = 0; i < GridChannels::kExpandedCount; ++i) table[i] = 0;
  const char* at = text;
  while (*at) {
    const char* comma = strchr(at, ',');
    if (!comma) {
      // An entry without its name: the id alone, and an empty name.
      const int v = atoi(at);
      if (v >= 0 && v < GridChannels::kExpandedCount) table[v] = channelByName("", 0);
      break;
    }
    KYXUtils::KyxString idText(at);
    idText.truncate(int(comma - at));
    const int v = atoi(idText.c_str());
    const char* name = comma + 1;
    const char* semicolon = strchr(name, ';');
    const size_t length = semicolon ? size_t(semicolon - name) : strlen(name);
    if (v >= 0 && v < GridChannels::kExpandedCount) table[v] = channelByName(name, length);
    if (!semicolon) break;
    at = semicolon + 1;
  }
  return true;
}

namespace CacheIO {

KYXUtils::KyxString getDefaultExportMapping() {
  KYXUtils::KyxString text;
  for (int id = 0; id < GridChannels::kExpandedCount; ++id) {
    const char* name = GridChannels::exportName(id);
    if (!name || id == GridChannels::ChSpeed) continue;
    KYXUtils::KyxString entry;
    entry.format("%d,%s;", id, name);
    text += entry;
  }
  return text;
}

}  // namespace CacheIO

int readCacheFileHeader(const char* path, KestrixFrameData* frame, const char* mapping) {
  if (!frame) return 1;
  const int kind = getCacheFileType(path);
  if (kind == CacheFileKind::kOwnFormat) return importEkv(path, frame, true, true, nullptr);
  if (kind == CacheFileKind::kField3D) return importF3DFrame(path, frame, mapping, true);
  if (kind == CacheFileKind::kOpenVDB) {
    return importVDBFrame(path, frame, mapping, true, KYXUtils::getGlobalThreadManager());
  }
  return CacheResult::kNoFile;
}
