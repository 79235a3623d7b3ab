// The turbulence operator: stirs the velocity with the cross product of the gradients of two noise tiles (a
// smooth field that looks divergence-free), or, in injection mode, adds the first tile's scalar noise to
// the discharge channel 12 cell by cell in the per-cell pass.
//
// Its owner (the host's turbulence object) loads the strength, size, decay, mode and both transforms in its
// prepareStep and rebuilds the tiles for the step's seed and animation phase; everything else only reads.
#pragma once

#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/operators/NoiseTile.h"

class FluidTurbulence : public FluidCoreOperator {
 public:
  // Values of decay.
  static constexpr int kDecayNone = 0;
  static constexpr int kDecayInverse = 1;
  static constexpr int kDecayInverseSquare = 2;
  static constexpr int kDecaySphere = 3;
  // Grid channel 12 (discharge) takes the injected noise.
  static constexpr int kInjectionChannel = 12;

  // Builds tile k with 5 octaves, smallest scale 0.3, last amplitude 0.045, seed 4576 + 345 k, phase 0.
  FluidTurbulence();
  ~FluidTurbulence() override;

  int forceAt(const LmUtils::Vector& position, const LmUtils::Vector& velocity, float weight, float dt,
              LmUtils::Vector* out) override;
  void applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                    const float* channels, float weight, int thread) override;
  void applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                       const float* channels, int velocityOffset, float weight, int thread) override;
  void applyToCell(FluidCoreBase* core, float dt, int64_t cell, const LmUtils::Vector& voxelPosition,
                   int thread) override;
  int getPassMask() override;
  int getGridChannelMask() override;

  // strength times the decay factor at p (turbulence space in units of size).
  float falloff(const LmUtils::Vector& p) const;
  // The force direction times falloff and the scalar noise times falloff at a point of turbulence space,
  // without transforms and weight (the host's preview). Both leave the point divided by size.
  void velocityAtLocal(LmUtils::Vector* point, LmUtils::Vector* out) const;
  float noiseAtLocal(LmUtils::Vector* point) const;

  // Tile 0 gives the scalar noise and the first gradient, tile 1 the second gradient.
  NoiseTile* tiles;
  float strength;
  // Scale of the noise in grid cells.
  float size;
  int32_t decay;
  bool injectionMode;
  // Turbulence space to grid space (only its 3x3 part is used, to turn result vectors) and back.
  LmUtils::Transform toGrid;
  LmUtils::Transform fromGrid;

 private:
  // The unrotated force at a point of turbulence space already divided by size.
  LmUtils::Vector fieldAt(const LmUtils::Vector& p) const;
};
