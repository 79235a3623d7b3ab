// A particle system of a cache frame: a named set of up to 18 per-particle channels that arrive compressed
// (from a cache file or the export) and are decompressed on first use, one channel at a time under that
// channel's own lock, so that preview, meshing and render threads can read one shared frame at once and pay
// only for the channels they touch.
//
// Channels (id: words per particle, interface type): 0 "Position_kyx" 3 float, 1 "Velocity_kyx" 3 float,
// 2 "Size_kyx", 3 "Age_kyx", 4 "Color_kyx" 3 float, 5 "Density_kyx", 6 "PreviousPos_kyx" 3 float, 7
// "Fuel_kyx" (no data ever), 8 "TexUVW_kyx" 3 float, 9 "Pressure_kyx", 10 "ID_kyx" 2 words = one int64, 11
// "Pattern_kyx", 12 "Flag_kyx", 13 "WallCell_kyx", 14 "Body_kyx", 15 "Poly_kyx", 16 "Bary_kyx" (12 .. 16
// uint32), 17 "Viscosity_kyx"; the others one float.
//
// Compression methods of a channel's compressed bytes:
//   0 the data bytes themselves        1 one zlib stream of the data bytes
//   2 a compressed-channel container   3 a container of the data component by component (all first words,
//   4 one zlib stream of the bit planes  then all second words, then all third words)
//   5 a container with zip blocks      6 a container with zip blocks of the bit planes (sim/core/grid/BitPlanes.h)
//
// Locks nest in one order only: the system lock (ID order) first, then a channel's lock, then the bit-plane
// lock, then the frame's job lock (FrameJob) around every parallel run.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/CriticalSection.h"
#include "sim/core/frame/IKyxCache.h"
#include "sim/core/frame/KestrixFrameData.h"

template <int Version>
class SGCompressor;
class ParticleImportMT;

// One channel of a particle system.
struct PartSysChannel {
  // Guards decompression and the range caches; re-entrant.
  LmUtils::SpinCriticalSection lock;
  // Compression method of the compressed bytes (0 .. 6).
  uint32_t method = 0;
  KYXUtils::KyxArray<uint8_t, int64_t> compressed;
  // The decompressed channel: particle count x element size.
  KYXUtils::KyxArray<uint8_t, int64_t> data;
  // The cached range: 4 bytes each for one-word channels, 12 for vector channels; empty until first asked.
  KYXUtils::KyxArray<uint8_t> minCache;
  KYXUtils::KyxArray<uint8_t> maxCache;

  // Frees all four arrays: the channel is absent afterwards.
  void empty();
};

class KestrixFramePartSysMinimal : public IKyxCacheParticleSystem {
 public:
  static const int kChannelCount = 18;

  KestrixFramePartSysMinimal();
  ~KestrixFramePartSysMinimal() override;
  KestrixFramePartSysMinimal(const KestrixFramePartSysMinimal&) = delete;
  KestrixFramePartSysMinimal& operator=(const KestrixFramePartSysMinimal&) = delete;

  const char* getName() override;
  // The particle count; 0 unless channel 0 holds data (compressed or decompressed).
  int getCount() override;
  // Always 0 here.
  int getParticleValue(int index, int channel, void* destination) override;
  // Ids 0 .. 17 whose compressed or decompressed bytes are not empty.
  bool hasChannel(int channel) override;
  // 4 x words per particle.
  int getChannelElementSize(int channel) override;
  // 10 float32, 7 int64 (ids), 6 uint32 (12 .. 16), 0 none (7 and ids above 17).
  int getChannelDataType(int channel) override;
  int getChannelComponents(int channel) override;

  KYXUtils::KyxString name;
  // Bit j: channel j is present (set by the cache reader).
  int32_t channelMask;
  // The kind flags of the producing simulation system, carried unchanged.
  int32_t kind;
  int32_t count;
  // A value the producing simulation system keeps, carried unchanged.
  int64_t counter;
  PartSysChannel channels[kChannelCount];
  // Made on first use by getCompressor.
  SGCompressor<1>* compressors[kChannelCount];
};

class KestrixFramePartSys : public KestrixFramePartSysMinimal {
 public:
  // Particle indices in ascending id order; empty when the particles are stored in that order already.
  struct IDORD : KYXUtils::KyxArray<int> {
    // Whether the id at b is lower than the id at a.
    bool compare(const int& a, const int& b) const override { return ids[b] < ids[a]; }

    const int64_t* ids = nullptr;
  };

  // The frame's jobs serve every compressor and the bit-plane rebuild of the system (null: own jobs).
  explicit KestrixFramePartSys(FrameJob* frameJob = nullptr);
  ~KestrixFramePartSys() override;

  // Copies the particle's element of a channel to destination: 1, or 0 when the channel holds no data, cannot
  // be decompressed or the index lies outside the particles.
  int getParticleValue(int index, int channel, void* destination) override;
  // The index of the particle with that id; -1 when absent, when there is no id channel or no particle.
  int findParticleById(int64_t id) override;

  // Replaces the channel's compressed bytes by the source compressed with the method (0 .. 6; above 6 nothing
  // changes) at the quality; decompressed data and ranges of the earlier content are dropped. The source holds
  // the channel's 32-bit values (count x words of them), or for methods 4 and 6 its bit planes. False when
  // memory runs out or the source is too short for the particles.
  bool compressChannel(int channel, uint32_t method, int quality,
                       const KYXUtils::KyxArray<uint8_t, int64_t>& source, int words);
  // Makes sure the data bytes exist (count x element size). With release set the compressed bytes are freed
  // afterwards. Damaged data empties the channel (logged): it is absent from then on.
  bool decompressChannel(int channel, bool release);
  // Whether the compressed bytes can fill the channel for the particle count by their method: raw bytes at
  // least count x element size, a zlib stream that can inflate that far (to the bit planes for method 4), a
  // container that holds exactly the values (or plane words) by its own account. Decompression and the cache
  // reader check it before the count sizes anything; the caller holds the channel's lock or owns the system.
  bool compressedCoversCount(int channel);
  // The data after decompressChannel; null when the channel holds nothing or cannot be decompressed.
  void* getChannelData(int channel, bool release);
  // Sizes the data bytes to count x element size; null when the count is negative or nothing was allocated.
  void* allocateChannel(int channel);
  // Copies raw data into the data bytes; bytes -1 takes the channel's size. False for a negative count, a
  // failed allocation or a byte count other than -1 that differs from the channel's size.
  bool setChannelData(int channel, const void* source, int64_t bytes);
  // The channel's compressor, made on first use.
  SGCompressor<1>* getCompressor(int channel);

  // Builds the ID order when needed; false only when the ids cannot be had or memory runs out.
  bool sortById();
  // Frees every channel, the ID order and the channel mask, and sets the particle count to 0.
  void clearChannels();

  // The range of a one-word float channel (getFloatChannelRange); false for every other channel.
  bool getChannelMinMax(int channel, float& minimum, float& maximum);
  // Minimum and maximum of a one-word channel's values, computed once and cached.
  bool getFloatChannelRange(int channel, float& minimum, float& maximum);
  // For float channels of three words: the elements of smallest and largest squared length, cached.
  bool getVectorChannelMinMax(int channel, float* minimum, float* maximum);
  // "%d : " with the id, the channel name and the particle's values of every present channel, the channels
  // separated by the separator.
  KYXUtils::KyxString getParticleText(int index, const char* separator);

  // Lets the frame record and the solver core work with systems of this class: KestrixFrameData's
  // particle-system factory, and the core's export and import operations on a frame's particle systems
  // (FramePartSysExport.h, FramePartSysAccess.h). Done when this library is linked; the DLL attach calls it as
  // well.
  static void installFrameHooks();

  IDORD idOrder;
  // Guards the building of the ID order.
  LmUtils::SpinCriticalSection systemLock;
  // Made on the first bit-plane rebuild.
  ParticleImportMT* bitPlaneJob;
  FrameJob* frameJob;
  // Set once the ID order is built (or found unnecessary); readers then skip the system lock.
  std::atomic<bool> idOrderReady;
  // Lets one channel at a time use the bit-plane job; taken inside a channel's lock.
  LmUtils::CriticalSection bitPlaneLock;

 private:
  // The decoders; 0 success, 2 bad data, 3 out of memory, -1 a failure that keeps the compressed bytes.
  int decode(int channel, int64_t bytes);
  // Drops the ID order, which points into the ID channel's data; the caller holds the system lock.
  void forgetIdOrder();
  int decodeBitPlanes(int channel, int words);
  int decompressContainer(int channel, bool zip, float* output, int64_t count);
  bool rebuildFromBitPlanes(int channel, int words, const KYXUtils::KyxArray<uint8_t, int64_t>& planes);
};

// Particle system `index` of a frame as the cache layer made it; null outside the list.
inline KestrixFramePartSys* getFramePartSys(KestrixFrameData& frame, int index) {
  return static_cast<KestrixFramePartSys*>(frame.getParticleSystem(index));
}
