// The parallel gathering of one particle channel of a simulated system into a staging buffer, for the frame
// export: every job reads the values of its range of particles; for the positions the jobs also widen the
// frame's particle bounds, one job at a time in job order. Made by the core on its first export and kept.
#pragma once

#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/frame/ParticleExportBaseMT.h"

class SimParticleSystemBase;

class ParticleExportSimMT : public ParticleExportBaseMT {
 public:
  // The same as particleChannelArity, for callers that name it through the export job.
  static constexpr int channelArity(int channel) { return particleChannelArity(channel); }

  const char* getName() override;
  void gatherRange(KYXUtils::Job* job) override;

  SimParticleSystemBase* system = nullptr;
};
