// Writing and reading EKVO cache files (cache/CacheFileFormat.h). The frame record's own entries are
// KestrixFrameData::saveFrame (a frame under an output path pattern) and KestrixFrameData::loadFromFile (a
// frame from a cache file of any kind); these are the steps behind them.
#pragma once

#include <cstdint>

#include "cache/CacheFileIO.h"

class KestrixFrameData;

// CacheFileKind of a path by its lower-case extension: "ekv" own format, "f3d" Field3D, "vdb" OpenVDB,
// anything else unknown.
int getCacheFileType(const char* path);

// Creates the missing folders of a folder path (every component that ends in "\" or "/"; a last component
// without one is not created). False for a path of 260 characters or more and for an invalid folder name;
// a folder that exists, or any other failure, is passed over.
bool createPathDirectories(const char* path);

// Writes the frame as an EKVO file of the current version, with the channel mask given for chunk 1: 0, or
// 11 when an existing file cannot be opened or locked, or the new one cannot be completely written; the name
// then holds what it held before, the previous frame or no file. Temporary files that ended writers left
// beside the file are taken away (removeEndedWritersCacheTemporaries). The grid channels' compressed arrays
// are released once the whole file is written (a failed write keeps them for the next attempt); the frame
// keeps the channels' file offsets.
int exportEkv(const char* name, KestrixFrameData* frame, uint32_t channelMask);

// A save writes its frame into a temporary file beside the frame file, "NAME.<process id>.<number>.part",
// which a save cut short by the end of its process leaves behind. exportEkv takes away those of its frame
// whose writing process has ended, and a run's start this: the temporaries of every frame file of the output
// pattern whose writing process has ended. A temporary of a process that still runs (this process included)
// is never touched. Answers how many were removed.
int removeEndedWritersCacheTemporaries(const char* pattern);

// Reads an EKVO file of any version into the frame, resetting it first. The channel mapping text (may be null
// or empty) remaps the file's channels; header-only reads everything but the grid data and particle channel
// data and leaves a one-word placeholder as the grid data. Codes as CacheResult: 0, 3 no file or not
// lockable (without retries when noRetry is set), 4 broken, 5 no placeholder, 13 no footer.
int importEkv(const char* path, KestrixFrameData* frame, bool noRetry, bool headerOnly, const char* mapping);

// The particle data of marker chunk 1007 (wideSizes: int64 byte sizes) or of the old chunk 1002 (int32).
// Replaces the frame's particle systems; throws IOErrException on a short read or a bad count, size or
// channel index, std::bad_alloc when memory runs out.
void readParticleBlock(CacheReadFile& file, KestrixFrameData* frame, bool wideSizes);
