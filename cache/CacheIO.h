// Channel mappings and the cache flows through the companion cache-I/O libraries (Field3D and OpenVDB).
//
// A mapping text lists entries "%d,%s;": a frame channel id and the name of the channel that fills it
// ("5,Smoke_kyx;" shows the stored smoke as channel 5). For the system's own files the names are the
// channels' export names (GridChannels::exportName), for foreign files the names of the file's grids.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"

class KestrixFrameData;
namespace LmUtils {
class ThreadManager;
}

// Fills the 26 entries of the remap table (frame channel -> stored channel) from a mapping text: every entry
// 0 first, then each (v, name) with v in 0 .. 25 sets entry v to the first channel whose export name is the
// name, 0 when none is. False, with the table untouched, for a null or empty text.
bool parseChannelRemap(const char* text, int32_t* table);

namespace CacheIO {

// Every named channel but the speed, each to its own id: "1,Temperature_kyx;2,Smoke_kyx;4,VelocityX_kyx;..."
KYXUtils::KyxString getDefaultExportMapping();
// The mapping for a file sequence: empty for the system's own files ("ekv"), the default export mapping for
// an empty pattern and for a foreign sequence whose channels the libraries cannot tell.
KYXUtils::KyxString getChannelMapping(const char* pattern);

}  // namespace CacheIO

// Reads only the header of a cache file of any supported kind: the own format header-only without retries
// and without mapping; Field3D and OpenVDB through their libraries. 1 without a frame record, 3 for an
// unknown extension, else the reader's code.
int readCacheFileHeader(const char* path, KestrixFrameData* frame, const char* mapping);

// Field3D and OpenVDB files through the cache-I/O libraries. The frame record is reset for reading first;
// 2 (CacheResult::kLibraryNotReady) when the library is not ready.
int importF3DFrame(const char* path, KestrixFrameData* frame, const char* mapping, bool headerOnly);
int importVDBFrame(const char* path, KestrixFrameData* frame, const char* mapping, bool headerOnly,
                   LmUtils::ThreadManager* manager);
int exportVDBFrame(const char* path, KestrixFrameData* frame, uint32_t channelMask, LmUtils::ThreadManager* manager);
