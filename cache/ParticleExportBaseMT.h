// The compression of one particle channel of an exported frame: the method by channel, and for the 64-bit ids
// the parallel bit transpose that turns them into bit planes first (cache/BitPlanes.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"

class KestrixFramePartSys;

class ParticleExportBaseMT : public KYXUtils::KyxParallel {
 public:
  ParticleExportBaseMT();

  const char* getName() override { return "ParticleExportBaseMT"; }

  // The method of a channel: 0 (raw) when either raw flag is set; 5 for 12 .. 16; 3 for channels of three
  // words; 6 (bit planes) for the ids (10); 2 for the others.
  static uint32_t chooseMethod(int channel, bool raw, bool rawAll);
  // Compresses the channel's data (the system's count of particles, the channel's 32-bit words each) into the
  // system's channel with the chosen method at the level. The ids are transposed into bit planes first, in
  // place: data then holds the planes. False when the transpose or the compression fails.
  bool exportChannel(KestrixFramePartSys& system, int channel, KYXUtils::KyxArray<uint8_t, int64_t>& data,
                     int level, bool raw, bool rawAll);
  // The job procedure of the transpose: job 0 sizes the buffers, every job fills whole 32-particle blocks of
  // planes, job 0 puts the planes in place of the data.
  void transposeBits(KYXUtils::Job* job);

  int32_t channel;
  KYXUtils::KyxArray<uint8_t, int64_t>* channelData;
  KYXUtils::KyxArray<uint8_t, int64_t> transposeBuffer;
  // Particles of the transpose: the data's byte length / (4 x words).
  int64_t particleCount;
  std::atomic<bool> failed;
  int32_t wordCount;
};
