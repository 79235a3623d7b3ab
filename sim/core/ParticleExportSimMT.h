// The parallel gathering of one particle channel of a simulated system into a staging buffer, for the frame
// export: every job reads the values of its range of particles; for the positions the jobs also widen the
// frame's particle bounds, one job at a time in job order. Made by the core on its first export and kept.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"

class SimParticleSystemBase;

class ParticleExportSimMT : public KYXUtils::KyxParallel {
 public:
  static constexpr int kChannelCount = 18;

  // 32-bit words per particle of a particle channel: 3 for 0, 1, 4, 6 and 8; 2 for the 64-bit id (10); 0 for
  // 7, which never holds data; 1 for the others.
  static int channelArity(int channel);

  // The work runs through the job holder (gatherRange).
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override;
  // Reads the job's particles begin .. end - 1 of `channel` into the buffer at word offset arity x index.
  virtual void gatherRange(KYXUtils::Job* job);

  // The channel being exported and its words per particle.
  int32_t channel = 0;
  int32_t arity = 0;
  // The staging buffer: arity x count words.
  KYXUtils::KyxArray<uint8_t, int64_t>* buffer = nullptr;
  KYXUtils::KyxArray<uint8_t, int64_t> ownBuffer;
  // The frame's particle bounds: min x, y, z, max x, y, z.
  float* bounds = nullptr;
  void* reserved = nullptr;
  SimParticleSystemBase* system = nullptr;
};
