// The drag particles of one emitting source ("Particles of <source>"): points carried by the grid's velocity,
// with an optional colour each while exportMask asks for colours (bit 4).
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"
#include "sim/grid/GridSolverParticleSysBase.h"

class FluidCoreGrid::DragParticles : public FluidCoreGrid::GridSolverParticleSysBase {
 public:
  static constexpr int kMaxNameLength = 255;
  static constexpr uint32_t kColourExport = 1u << ChColor;

  // At most kMaxNameLength characters of the name are kept.
  DragParticles(FluidCoreGrid* owner, const char* systemName);

  int64_t getCount() override;
  const char* getName() override;
  // 0: the position advanced to the frame's time; 1: the grid velocity there; 2: size 1.0 (answers 0, no
  // per-particle size); 4: the colour.
  int getChannelValue(uint32_t index, int channel, void* out) override;
  // Velocity and size are the grid's, not the particle's: channels 1 and 2 are ignored.
  void setChannelValue(uint32_t index, int channel, const void* value, bool create) override;
  void setChannelComponent(uint32_t index, int channel, int component, const void* value,
                           bool create) override;
  void setChannelData(int channel, const void* data) override;
  int getKind() override;
  // New records are left as the storage holds them; a failed growth leaves no particles.
  void setCount(int n) override;
  void reserve(int n) override;
  uint32_t addParticle(const float* position, uint32_t* seed, const void* emitter) override;
  void killParticle(uint32_t index) override;
  int64_t getMemoryUsage() override;
  bool hasChannel(int channel) override;
  void reorder(const int* order) override;
  void step(int thread) override;
  void mergeBuffer(const GridSolverParticleSysBase* buffer) override;
  GridPartStorage* getRecord(int index) override;

  char name[kMaxNameLength + 1];
  KYXUtils::KyxArray<GridPartStorage> particles;
  // One per particle while exportMask has kColourExport, else empty.
  KYXUtils::KyxArray<LmUtils::Vector> colors;
};
