// The cache flows of the Field3D and OpenVDB companion libraries while this program has no loader for them:
// every flow answers that its library is not ready, which callers already handle as a missing library.
#include "cache/CacheFileFormat.h"
#include "cache/CacheIO.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/KestrixFrameData.h"

int importF3DFrame(const char* /*path*/, KestrixFrameData* frame, const char* /*mapping*/, bool headerOnly) {
  if (frame) frame->resetForRead(headerOnly);
  return CacheResult::kLibraryNotReady;
}

int importVDBFrame(const char* /*path*/, KestrixFrameData* frame, const char* /*mapping*/, bool headerOnly,
                   LmUtils::ThreadManager* /*manager*/) {
  if (frame) frame->resetForRead(headerOnly);
  return CacheResult::kLibraryNotReady;
}

int exportVDBFrame(const char* /*path*/, KestrixFrameData* /*frame*/, uint32_t /*channelMask*/,
                   LmUtils::ThreadManager* /*manager*/) {
  return CacheResult::kLibraryNotReady;
}

namespace CacheIO {

KYXUtils::KyxString getChannelMapping(const char* pattern) {
  if (pattern && *pattern && KYXUtils::getFileExtension(pattern) == "ekv") return KYXUtils::KyxString();
  // No library tells the channels of a foreign sequence.
  return getDefaultExportMapping();
}

}  // namespace CacheIO
