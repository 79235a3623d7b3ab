// Stand-ins for the cache-I/O libraries, built only for the tests.
//
// KYX_DOUBLE_FIELD3D: a working Field3D library whose "files" are text files listing one grid per line as
// "<name> <flag>". An import sets the mask bit of every mapped channel whose grid the file lists and, unless
// header only, gives it a dense 2 x 2 x 2 channel filled with the channel id.
// KYX_DOUBLE_OPENVDB_NO_STREAM: an OpenVDB library that lacks importFrameVDBFromStream and is otherwise
// complete enough to look usable.
#include <cstdio>
#include <cstring>

#include "cache/CacheIO.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The grids a double's file lists.
KYXUtils::KyxArray<CacheIO::AvailableChannels> listedGrids(const char* path) {
  KYXUtils::KyxArray<CacheIO::AvailableChannels> grids;
  FILE* file = fopen(path, "r");
  if (!file) return grids;
  char name[256];
  int flag = 0;
  while (fscanf(file, "%255s %d", name, &flag) == 2) {
    CacheIO::AvailableChannels channel;
    channel.name = name;
    channel.flag = uint8_t(flag);
    grids.append(channel);
  }
  fclose(file);
  return grids;
}

}  // namespace

KYX_EXPORT int Initialize() { return 0; }

KYX_EXPORT void GetAvailableChannels(const char* path, KYXUtils::KyxArray<CacheIO::AvailableChannels>* out) {
  for (const CacheIO::AvailableChannels& c : listedGrids(path)) out->append(c);
}

#ifdef KYX_DOUBLE_FIELD3D
KYX_EXPORT int ImportFrameF3D(const char* path, KestrixFrameData* frame, uint8_t headerOnly,
                              const CacheIO::GridMapping* mappings, int count) {
  const KYXUtils::KyxArray<CacheIO::AvailableChannels> grids = listedGrids(path);
  if (grids.count == 0) return 6;
  const int32_t box[6] = {0, 0, 0, 2, 2, 2};
  memcpy(frame->gridBox, box, sizeof(box));
  for (int m = 0; m < count; ++m) {
    bool listed = false;
    for (const CacheIO::AvailableChannels& g : grids) listed = listed || strcmp(g.name.c_str(), mappings[m].name.c_str()) == 0;
    if (!listed) continue;
    const int c = mappings[m].channel;
    frame->channelMask |= GridChannels::mask(c);
    if (headerOnly) continue;
    GridChannelProxy<float>& handle = frame->channels[c];
    if (!handle.allocate(box, GridChannelProxy<float>::kIdentity)) return 7;
    for (int i = 0; i < 8; ++i) handle.getDenseData()[i] = float(c);
  }
  return 0;
}
#endif

#ifdef KYX_DOUBLE_OPENVDB_NO_STREAM
KYX_EXPORT int ImportFrameVDB(const char*, KestrixFrameData*, int*, bool, const CacheIO::GridMapping*, int,
                              void*) {
  return 0;
}
KYX_EXPORT int ExportFrame(const char*, KestrixFrameData*, uint32_t, void*) { return 0; }
#endif
