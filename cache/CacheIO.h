// Channel mappings and the cache flows through the companion cache-I/O libraries (Field3D and OpenVDB).
//
// A mapping text lists entries "%d,%s;": a frame channel id and the name of the channel that fills it
// ("5,Smoke_kyx;" shows the stored smoke as channel 5). For the system's own files the names are the
// channels' export names (GridChannels::exportName), for foreign files the names of the file's grids.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"

class KestrixFrameData;
namespace LmUtils {
class ThreadManager;
}

// Fills the 26 entries of the remap table (frame channel -> stored channel) from a mapping text: every entry
// 0 first, then each (v, name) with v in 0 .. 25 sets entry v to the first channel whose export name is the
// name, 0 when none is. True when at least one entry was set ("99,Smoke_kyx;" sets none); false, with the
// table untouched, for a null or empty text.
bool parseChannelRemap(const char* text, int32_t* table);

namespace CacheIO {

// One mapping entry handed to a library: the grid of that name in the foreign file fills the frame channel.
struct GridMapping {
  KYXUtils::KyxString name;
  int32_t channel = -1;
  float scale = 1.0f;
};

// One channel a foreign file offers, as its library names it; flag 0 marks a channel that may stand in for
// the smoke when no name of the tables names one. The OpenVDB library offers scalar grids with flag 0 and
// vector grids with kVectorFlag: a vector grid mapped to the first channel of a vector group (4, 7, 15, 19,
// 23) fills the group, and the names "vel" and "v" map to the velocity.
struct AvailableChannels {
  static constexpr uint8_t kVectorFlag = 1;

  KYXUtils::KyxString name;
  uint8_t flag = 0;
};

// Appends the entries of a mapping text: up to each ',' the id (as atoi reads it), up to each ';' the name;
// an entry whose ',' or ';' is missing ends at the end of the text. Always 1.
int setGridMappings(const char* text, KYXUtils::KyxArray<GridMapping>& out);
KYXUtils::KyxString mappingToText(const KYXUtils::KyxArray<GridMapping>& mappings);
// Every named channel but the speed, each to its own id: "1,Temperature_kyx;2,Smoke_kyx;4,VelocityX_kyx;..."
KYXUtils::KyxString getDefaultExportMapping();
// The mapping for a file sequence: empty for the system's own files ("ekv"), the default export mapping for
// an empty pattern and for a foreign sequence whose channels the libraries cannot tell.
// A foreign sequence's mapping is built from the name table of its kind (first match wins) over the
// channels its files offer; when nothing maps to the smoke, the first unmatched channel of flag 0 does.
KYXUtils::KyxString getChannelMapping(const char* pattern);
// The channels that the files of a sequence offer (every file of the pattern by exact name), each name once,
// its first flag kept.
void findSequenceChannels(const char* pattern, KYXUtils::KyxArray<AvailableChannels>& out);
// Appends, with flag 0, every name of the mapping text that the list does not hold yet.
void addMappedChannels(KYXUtils::KyxArray<AvailableChannels>& channels, const char* mapping);

}  // namespace CacheIO

// The Field3D library's entries (field3dio_kyx.dll). Filled when the library loads and only read after that.
struct Field3DIOEntries {
  typedef int (*InitializeFn)();
  typedef int (*ImportFrameF3DFn)(const char* path, KestrixFrameData* frame, uint8_t headerOnly,
                                  const CacheIO::GridMapping* mappings, int mappingCount);
  typedef void (*GetAvailableChannelsFn)(const char* path,
                                         KYXUtils::KyxArray<CacheIO::AvailableChannels>* out);

  InitializeFn Initialize = nullptr;
  ImportFrameF3DFn ImportFrameF3D = nullptr;
  GetAvailableChannelsFn GetAvailableChannels = nullptr;
};
Field3DIOEntries& getField3DIOEntries();

// Loads the cache-I/O libraries once: bit 0 of flags Field3D, bit 1 OpenVDB. The file name is
// "<folder><base>_<suffix>.dll" (base "field3dio" or "openvdbio"); with no search list the library is found
// by the system's search order, else the search list's folders (';'-separated) are tried in order. A library
// whose entries are incomplete or whose Initialize answers non-zero stays loaded with its entries cleared and
// is not tried again. The result has bit 0 set when Field3D is ready, bit 1 when OpenVDB is.
int loadFieldIODll(int flags, const char* searchList, const char* suffix);
bool loadOpenVDBIODll(const char* searchList, const char* suffix);
bool isFieldIOReady();
bool isOpenVDBIOReady();
// Frees both libraries and clears their entries (the plug-in's unload); a later load tries them again.
void freeFieldIODll();

// Reads only the header of a cache file of any supported kind: the own format header-only without retries
// and without mapping; Field3D and OpenVDB through their libraries. 1 without a frame record, 3 for an
// unknown extension, else the reader's code.
int readCacheFileHeader(const char* path, KestrixFrameData* frame, const char* mapping);

// Field3D and OpenVDB files through the cache-I/O libraries. The frame record is reset for reading first;
// 2 (CacheResult::kLibraryNotReady) when the library is not ready, 10 for a Field3D import without mappings,
// 7 (Field3D) or 9 (OpenVDB) when memory runs out after the import, else the library's own code. Velocity
// is kept only when all three components came in.
int importF3DFrame(const char* path, KestrixFrameData* frame, const char* mapping, bool headerOnly);
int importVDBFrame(const char* path, KestrixFrameData* frame, const char* mapping, bool headerOnly,
                   LmUtils::ThreadManager* manager);
// The library's ExportFrame with these arguments; 2 when OpenVDB is not ready.
int exportVDBFrame(const char* path, KestrixFrameData* frame, uint32_t channelMask, LmUtils::ThreadManager* manager);
