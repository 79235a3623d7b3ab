// Makes a liquid move with an ocean surface. Plain mode adds the surface's acceleration below the
// simulator's fill level; massive mode makes the fluid follow the surface's motion everywhere, blending
// between following the surface acceleration and relaxing to the surface velocity (fluidFreedom), and never
// pushes up above the surface.
//
// The owner copies its ocean texture's Ocean into `ocean` every step and sets the transforms, the ocean time
// and the map transforms; modulateByMap is the owner's map lookup.
#pragma once

#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/operators/Ocean.h"

class WaveForce : public FluidCoreOperator {
 public:
  // Axis code of a z-up ocean.
  static constexpr int kAxisZUp = 2;

  WaveForce();

  int forceAt(const LmUtils::Vector& position, const LmUtils::Vector& velocity, float weight, float dt,
              LmUtils::Vector* out) override;
  void applyToVoxel(FluidCoreBase* core, const LmUtils::Vector& voxelPosition, int64_t cell,
                    const float* channels, float weight, int thread) override;
  void applyToParticle(FluidCoreBase* core, SimParticleSystemBase* system, uint32_t index,
                       const float* channels, int velocityOffset, float weight, int thread) override;
  // Velocity in massive mode, else nothing.
  int getGridChannelMask() override;
  int getParticleChannelMask() override;
  // Multiplies the force component-wise by the owner's map colour at the position; nothing here.
  virtual void modulateByMap(LmUtils::Vector* force, const LmUtils::Vector& position, const int* gridSize,
                             const LmUtils::Transform& firstMap, const LmUtils::Transform& secondMap);

  // The force at a grid position; level is the fill level in grid cells (-1e9 for none). Mode 1 (also for a
  // zero vector).
  int evaluate(const LmUtils::Vector& position, const LmUtils::Vector& velocity, float level, float weight,
               float dt, float stepsPerFrame, LmUtils::Vector* out);

  float strength;
  // Grid coordinates to ocean space.
  LmUtils::Transform toOcean;
  // Ocean space vectors to grid space (rows in col[0 .. 2]).
  LmUtils::Matrix fromOcean;
  Ocean ocean;
  // Seconds.
  double oceanTime;
  int32_t gridSize[3];
  LmUtils::Transform mapTransforms[2];
  bool massiveWave;
  int32_t oceanAxis;
  // The weight of the surface acceleration against the relaxation to the surface velocity.
  float fluidFreedom;

 private:
  // The fill level the solver keeps along its gravity axis; -1e9 without an initial fill.
  static float fillLevel(const FluidCoreBase& core);
  // Plain mode acts only below the fill level.
  static bool belowFill(const FluidCoreBase& core, const LmUtils::Vector& position, float level);
};
