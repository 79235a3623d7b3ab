// The parallel job of the particle export: the gathering of one channel into a staging buffer (gatherRange,
// supplied by the subclass that knows the particles) and the storing of that channel into a frame's particle
// system, with the compression method chosen by channel and, for the 64-bit ids, the parallel bit transpose
// that turns them into bit planes first (sim/core/grid/BitPlanes.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"

class IKyxCacheParticleSystem;

class ParticleExportBaseMT : public KYXUtils::KyxParallel {
 public:
  ParticleExportBaseMT();

  // The work runs through the job holder (gatherRange, transposeBits).
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override;
  // Reads the job's particles begin .. end - 1 of `channel` into the staging buffer at word offset
  // arity x index.
  virtual void gatherRange(KYXUtils::Job* job) = 0;

  // The method of a channel: 0 (raw) when either raw flag is set; 5 for 12 .. 16; 3 for channels of three
  // words; 6 (bit planes) for the ids (10); 2 for the others.
  static uint32_t chooseMethod(int channel, bool raw, bool rawAll);
  // Stores `data` (the system's count of particles, the channel's 32-bit words each) as the system's channel,
  // compressed with the chosen method at the level through the frame's particle-system hooks
  // (FramePartSysExport.h). The ids are transposed into bit planes first, in place: data then holds the planes.
  // A channel without words (7) stores nothing. False when the transpose or the store fails.
  bool exportChannel(IKyxCacheParticleSystem& system, int channel, KYXUtils::KyxArray<uint8_t, int64_t>& data,
                     int level, bool raw, bool rawAll);
  // The job procedure of the transpose of `buffer`: job 0 sizes the arrays, every job fills whole 32-particle
  // blocks of planes, job 0 puts the planes in place of the data.
  void transposeBits(KYXUtils::Job* job);

  // The channel being exported and its 32-bit words per particle.
  int32_t channel;
  int32_t arity;
  // The staging buffer: the channel's arity x count words.
  KYXUtils::KyxArray<uint8_t, int64_t>* buffer;
  // The transpose's output; it takes the place of the staging buffer's storage.
  KYXUtils::KyxArray<uint8_t, int64_t> transposeBuffer;
  // The frame's particle bounds: min x, y, z, max x, y, z.
  float* bounds;
  void* reserved;
  // Particles of the transpose: the staging buffer's byte length / (4 x arity).
  int64_t particleCount;
  std::atomic<bool> failed;
};
