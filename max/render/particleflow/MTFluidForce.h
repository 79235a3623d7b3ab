// The per-particle work of the fluid force, spread over the parallel jobs: each particle's pull towards the
// cached fluid velocity at its voxel and its spin by the fluid's curl. What varies by particle but reads the
// host (the influence at the particle's time) is fetched before the run; the jobs only read the frame and the
// particle channels and write each particle's own entries.
#pragma once

#include <cstdint>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "platform/host/BitArray.h"
#include "platform/host/ParticleFlow.h"

class FluidFrameLink;
class KestrixFrameData;

class MTFluidForce : public KYXUtils::KyxParallel {
 public:
  const char* getName() override { return "MTFluidForce"; }
  void doParallelJob(KYXUtils::Job* job) override;
  // Runs over n particles; outside gets the bits of those outside the grid.
  void runOver(int n);

  const FluidFrameLink* link = nullptr;
  KestrixFrameData* frame = nullptr;
  IParticleChannelPoint3R* position = nullptr;
  IParticleChannelPoint3R* speedR = nullptr;
  IParticleChannelPoint3W* speedW = nullptr;
  IParticleChannelNewR* isNew = nullptr;
  IParticleChannelQuatR* orientationR = nullptr;
  IParticleChannelQuatW* orientationW = nullptr;
  bool speedMade = false;
  bool orientationMade = false;
  bool extWind = false;
  // The influence of each particle (0 .. 1).
  std::vector<float> influence;
  float dt = 0.0f;
  // Scene units per tick of one voxel unit per second, and that per second.
  float f = 0.0f;
  float bigF = 0.0f;
  std::vector<uint8_t> outside;
};
