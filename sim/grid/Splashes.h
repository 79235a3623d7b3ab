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
  // Flight under gravity and air friction (with the grid liquid when "affectlq" couples them), then the
  // contact solve of sticky splashes (only the large ones while splitting is on).
  void step(int thread) override;
  // Splitting, landing, and the removal of the dead with their volume given back to the liquid and, on
  // landing, foam made from them.
  void finishStep(int thread) override;
  // Moves a splash by d through the grid: any wall contact kills it, and so does leaving the grid once it
  // has been outside longer than "timeout".
  void traceParticle(int index, const LmUtils::Vector& d) override;
  // The volume of the droplet.
  float contactMass(const GridSecondaryPartStorage& record) override;
  // Splits the large moving splash record into children (appended to out) within its volume; its size
  // becomes the cube root of the volume left. seed advances.
  void splitSplash(GridSecondaryPartStorage& record, uint32_t* seed,
                   KYXUtils::KyxArray<GridSecondaryPartStorage, int64_t>& out);
  // Births of the thread's cells (every T-th cell): where the surface bulges into air, and where liquid
  // shears fast along a wall. seed advances.
  void births(int thread, uint32_t& seed);
  // Thread 0 after the landing: removes dead, distant and non-finite splashes from the last to the first;
  // the foam their landing makes is sized from seed.
  void compact(uint32_t& seed);
  void mergeBuffer(const GridSolverParticleSysBase* buffer) override;
  // Record selection[index] while a selection exists, else record index.
  GridPartStorage* getRecord(int index) override;

  static GridSecondaryPartStorage defaultRecord();

  // Ordered-append counter of the selection of large splashes.
  int32_t appendTurn = 0;
  // When not empty, particle index i of the operations means record selection[i].
  KYXUtils::KyxArray<int> selection;
  KYXUtils::KyxArray<GridSecondaryPartStorage, int64_t> particles;
};
