// A frame record: one simulated frame in memory. It holds the frame's grid channels (compressed as the
// exporter or a cache file gave them, and expanded on first use), its particle systems, the grid box and
// transforms, the statistics of the step that produced it and the bookkeeping of its cache file.
//
// Grid channels are reached through getGridChannel, which expands a stored channel under the frame's
// recursive channel lock; the public handle of a channel and the stored handle it was filled from share one
// storage block.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/CriticalSection.h"
#include "platform/win32/WinTypes.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/frame/IKyxCache.h"

template <int Version>
class SGCompressor;

// The jobs that a frame's compressors, channel jobs and particle systems share ("FrameJob"). A job set serves one
// parallel run at a time, while grid channels (under the frame's channel lock) and particle channels (under
// their own locks) may be expanded on several threads at once: every run on these jobs holds `lock` (innermost
// of all frame locks, re-entrant).
struct FrameJob {
  FrameJob() : jobs("FrameJob") {}

  KYXUtils::JobSet jobs;
  LmUtils::CriticalSection lock;
};

class KestrixFrameDataMinimal : public IKyxCache {
 public:
  static const int kStatsBytes = 392;
  // flags
  static constexpr uint32_t kBackupFrame = 0x1;
  // Read for its header only: no channel or particle data.
  static constexpr uint32_t kHeaderOnly = 0x4;
  // Loaded for one holder alone, which may change it (smoothing).
  static constexpr uint32_t kPrivateCopy = 0x8;
  static constexpr uint32_t kOwnFormat = 0x10;
  static constexpr uint32_t kSimulationFrame = 0x20;

  KestrixFrameDataMinimal();
  ~KestrixFrameDataMinimal() override;

  // Bit `channel` of the channel mask; 7 .. 9 also with the packed colour (18) stored; 3 (speed) also when all
  // of 4, 5, 6 are stored; 18 never.
  bool hasChannel(int channel) override;
  // hasChannel without the rule for the speed.
  bool listsGridChannel(int channel);
  // hasChannel for any of 0 .. 25.
  bool hasGridChannels();
  virtual void setParticleSystemCount(int n);
  virtual int getParticleSystemCount();
  virtual IKyxCacheParticleSystem* getParticleSystem(int index);
  using IKyxCache::getParticleSystem;

  uint32_t flags;
  // Per grid channel: records {int32 channel, int32 length in words, the container padded to whole words}.
  KYXUtils::KyxArray<int32_t, int64_t> compressedChannels[32];
  int64_t channelFileOffsets[32];
  // The channel records of all channels in one buffer, as cache files store them (malloc'ed; freed with the
  // frame), and its length in 32-bit words.
  int32_t* packedGridData;
  int64_t packedGridLength;
  // After an export: the total number of words in the compressed-channel arrays.
  int64_t compressedTotal;
  uint32_t channelMask;
  int32_t gridBox[6];
  float particleBounds[6];
  // Object space to voxel coordinates: the 3x3 matrix, then the translation.
  float gridTransform[12];
  int32_t frameNumber;
  int32_t fileVersion;
  int32_t flushFlag;
  uint8_t stats[kStatsBytes];
  float dt;
  float frameDuration;
  float gridMotion[2][12];
  float placementTransform[12];
  GridChannelProxy<float> channels[32];
  SGCompressor<1>* decompressor1;
  SGCompressor<3>* decompressor3;
  // The recursive busy-wait lock of getGridChannel: 1 while held, the owner's thread id and its depth.
  std::atomic<LONG> channelLock;
  std::atomic<DWORD> lockOwner;
  int32_t lockDepth;
  // The program text ("* " and the version text of the program that wrote the frame).
  KYXUtils::KyxString versionText;
  // The file the frame was read from (or, for a blended frame, its description).
  KYXUtils::KyxString fileName;
  // The channel mapping the frame was loaded with.
  KYXUtils::KyxString mappingText;
  // Modification time of the file when it was loaded; 0 for none.
  uint64_t fileTime;
  float scale;
  // 1 while the Y/Z swap of swapAxes is in effect.
  int32_t axisSwapped;
  int32_t refCount;
  KYXUtils::KyxParallel* particleBoundsJob;
  float expansionRatios[6];
};

class KestrixFrameData : public KestrixFrameDataMinimal {
 public:
  // Makes the particle systems that setParticleSystemCount adds; installed by the cache layer, whose class
  // the systems are. Without it new entries stay null.
  typedef IKyxCacheParticleSystem* (*ParticleSystemFactory)(KestrixFrameData& frame);
  static ParticleSystemFactory particleSystemFactory;

  KestrixFrameData();
  ~KestrixFrameData() override;

  const float* getChannelData(int channel) override;
  void getGridSize(Vec3i* out) override;
  void getTransform(float* out) override;
  int countParticleSystems() override;
  IKyxCacheParticleSystem* getParticleSystemWithData(int n) override;
  IKyxCacheParticleSystem* getParticleSystem(const char* name) override;
  IKyxCacheParticleSystem* getParticleSystemByName(const char* name) { return getParticleSystem(name); }
  // Deletes the systems from n on and fills new entries from the factory.
  void setParticleSystemCount(int n) override;
  int getParticleSystemCount() override;
  IKyxCacheParticleSystem* getParticleSystem(int index) override;

  // The public handle of a channel id, expanded on first use. Never null; an empty handle (allocated false)
  // means the channel cannot be had. Ids 26 .. 31 return their public handle as it is; ids outside 0 .. 31 an
  // empty handle that nothing fills.
  GridChannelProxy<float>* getGridChannel(int channel);
  void resetChannelIndexTable();
  // The jobs shared by the frame's decompression, channel jobs and particle systems, made on first use.
  FrameJob* getFrameJob();

  // Prepares the frame for a cache reader: flags become the header-only flag alone; transforms, durations, the
  // particle box, the solver state, the channel offsets, the channel mask and the axis swap are reset, and every
  // public and stored handle is released.
  void resetForRead(bool headerOnly);
  // Releases every handle, frees the compressed channels and the packed grid data, deletes the particle systems
  // and empties the program text.
  void clearData();
  // Releases the data of the 32 public and the 26 stored handles.
  void releaseGridChannels();
  // Converts between the Z-up and Y-up conventions: in the grid transform and the first 26 public handles'
  // transforms rows 1 and 2 are exchanged, then row `which` (1 or 2) is negated; axisSwapped toggles.
  // Swapping with 1 and then with 2 restores the transforms.
  void swapAxes(int which);
  void clearParticleSystems();

  // Cache files. Their bodies belong to the cache library (cache/CacheWriter.cpp, cache/CacheReader.cpp).
  //
  // Saves the frame under the output path pattern, expanded with the frame number: memory-only records the
  // name alone; ".vdb" goes through the OpenVDB library, anything else as the system's own file (up to six
  // attempts). 0 when saved, 11 when the file could not be written, 12 for a pattern without a frame
  // placeholder, 2 when the OpenVDB library is not ready.
  int saveFrame(const char* pattern, uint32_t channelMask, bool memoryOnly);
  // Releases the frame's data and loads a cache file of any kind (by extension); time becomes the simulation
  // time of a foreign file that carries none. On success the frame remembers the path and the file's
  // modification time, on failure both are cleared. 0 or the reader's code (3 for no or an unknown path).
  int loadFromFile(const char* path, const char* mapping, double time, bool noRetry, bool headerOnly);

  // Record queries. Their bodies belong to the cache library (cache/KestrixFrameDataQueries.cpp), which also
  // owns the particle systems they read.
  //
  // The value range of a grid channel (0 .. 31), computed once and kept in its public handle.
  bool getChannelMinMax(int channel, float& minimum, float& maximum);
  // {min, max - min}; {0, 1} and false when there is none, except for ids outside 0 .. 31, which leave the
  // output as it was.
  bool getChannelRange(int channel, float* range);
  // "(%.2f : %.2f)", or empty.
  KYXUtils::KyxString getChannelRangeText(int channel);
  // The world box (min x, y, z, max x, y, z) of the channels with a box and, when asked, of the particle box;
  // +1e20 / -1e20 when there is nothing.
  void getBoundingBox(float* box, bool includeParticles);
  // The values of count consecutive public handles from `channel` at the voxel holding the point (grid voxel
  // coordinates). False, with zeros, when handle `channel` holds no data; handles without data keep their
  // output.
  bool getVoxelValues(const float* point, int channel, int count, float* values);
  // The same at a cell (clamped into the grid box); handles without data at the cell give 0.
  bool getVoxelValuesAtCell(const int32_t* cell, int channel, int count, float* values);
  KYXUtils::KyxString getChannelInfoText(const char* lineEnd, const char* prefix);
  KYXUtils::KyxString getVoxelInfoText(int64_t cell, const char* lineEnd);
  // (-1, global index) becomes (system, index within it); false when the global index lies beyond the
  // particles. Any other system is taken as it is.
  bool resolveParticleIndex(int& system, int64_t& index);
  // The first system with that name; -1 when none.
  int findParticleSystem(const char* name);
  // The particle's first component in a particle channel (0 .. 17) of a system (-1: by global index), the
  // channel decompressed on the way (its compressed bytes released when `release` is set); null when any of
  // them is missing.
  void* getParticleValue(int system, int channel, int64_t index, bool release);
  // A particle channel's data; system -1 is the first system with particles.
  void* getParticleChannelData(int system, int channel, bool release);

  KYXUtils::KyxArray<IKyxCacheParticleSystem*> particleSystems;
  FrameJob* sharedJobSet;
  int32_t channelIndexTable[26];
  GridChannelProxy<float> expandedChannels[26];
  // Handed out for ids outside 0 .. 31; never filled.
  GridChannelProxy<float> noChannel;

 private:
  void lockChannels();
  void unlockChannels();
  // Decodes stored channel s from the packed grid data into its stored handle; false when it is not there
  // or cannot be decoded.
  void expandStoredChannel(int s);
  // Unpacks stored channel 18 into those of 7, 8, 9 that hold nothing yet; false (logged, nothing filled) when
  // memory runs out.
  bool unpackColour();
  // True when stored channels 7, 8 and 9 all hold data, so that channel 18 has nothing left to give.
  bool colourUnpacked() const;
  void buildSpeed();
};

// A grid transform of 12 floats (three axis rows, then the translation) for a grid of nx x ny x nz cells: the
// diagonal is (nx, ny, nz) when normalised, else 1 / cellSize on every axis; the translation is
// (floor(nx / 2), floor(ny / 2), normalised ? nz / 2 : 0). Axis mode 1 turns it Y-up: row 1 becomes the old
// row 2 and row 2 the negated old row 1. A world point becomes voxel coordinates of a grid centred on the origin
// in x and y and starting at z = 0 (or of the unit cube centred on the origin, normalised).
void buildGridTransform(float* out, float cellSize, int nx, int ny, int nz, int axisMode, bool normalised);
