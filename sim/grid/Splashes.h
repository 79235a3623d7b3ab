// The grid solver's splashes ("Splashes", one per solver while splashes are on).
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "sim/grid/FoamBase.h"

class FluidCoreGrid::Splashes : public FluidCoreGrid::FoamBase {
 public:
  explicit Splashes(FluidCoreGrid* owner) : FoamBase(owner) {}

  // The selected particles while a selection exists.
  int64_t getCount() override;
  const char* getName() override;
  int getKind() override;
  // New records: flags 2, not submerged, at rest.
  void setCount(int n) override;
  void reserve(int n) override;
  // Sized by the splash settings ("spsize", "spsizevar", the shrink factor, "spszdstrb"), in the air, at
  // rest.
  uint32_t addParticle(const float* position, uint32_t* seed, const void* emitter) override;
  int64_t getMemoryUsage() override;
  void step(int thread) override;
  void mergeBuffer(const GridSolverParticleSysBase* buffer) override;
  // Record selection[index] while a selection exists, else record index.
  GridPartStorage* getRecord(int index) override;

  static GridSecondaryPartStorage defaultRecord();

  // Ordered-append counter of the births.
  int32_t appendTurn = 0;
  // When not empty, particle index i of the operations means record selection[i].
  KYXUtils::KyxArray<int> selection;
  KYXUtils::KyxArray<GridSecondaryPartStorage, int64_t> particles;
};
