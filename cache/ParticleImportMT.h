// The parallel rebuild of a particle channel from its bit planes (sim/core/grid/BitPlanes.h), over particle ranges.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"

class ParticleImportMT : public KYXUtils::KyxParallel {
 public:
  ParticleImportMT();

  const char* getName() override { return "ParticleImportMT"; }
  // Particles begin .. end of the job: word j of particle i gathers bit (i mod 32) of the plane words
  // (j * 32 + k) * blocks + i / 32 into its bit k.
  void doParallelJob(KYXUtils::Job* job) override;

  // Rebuilds n particles of `words` words each into destination (n x words x 4 bytes) on the given jobs
  // (null: own jobs), every worker taking a share.
  void rebuild(KYXUtils::JobSet* jobs, uint32_t* destination, const uint32_t* planeWords, int64_t n,
               int words);

  uint32_t* data;
  const uint32_t* planes;
  int32_t channel;
  int64_t particleCount;
  int32_t wordCount;
};
