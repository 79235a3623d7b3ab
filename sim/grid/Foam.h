// The grid solver's foam ("Foam", one per solver while foam is on): secondary particles that also keep a
// pressure (channel 9) and a pattern timer (channel 11).
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "sim/grid/FoamBase.h"

class FluidCoreGrid::Foam : public FluidCoreGrid::FoamBase {
 public:
  struct GridFoamPartStorage : GridSecondaryPartStorage {
    float pressure;
    float patternTimer;
  };
  static_assert(sizeof(GridFoamPartStorage) == 56);

  explicit Foam(FluidCoreGrid* owner) : FoamBase(owner) {}

  int64_t getCount() override;
  const char* getName() override;
  int getChannelValue(uint32_t index, int channel, void* out) override;
  void setChannelValue(uint32_t index, int channel, const void* value, bool create) override;
  // Sets the whole value of the channel.
  void setChannelComponent(uint32_t index, int channel, int component, const void* value,
                           bool create) override;
  int getKind() override;
  // New records: flags 2, not submerged, at rest, pressure 0, pattern timer -100.
  void setCount(int n) override;
  void reserve(int n) override;
  // Sized by the foam settings ("fsize", "fsizevar", "fshrink", "fszdstrb"), fully submerged.
  uint32_t addParticle(const float* position, uint32_t* seed, const void* emitter) override;
  int64_t getMemoryUsage() override;
  // Also the pressure and the pattern timer when a restart needs them.
  uint32_t getExportChannelMask(bool forRestart) override;
  bool hasChannel(int channel) override;
  void step(int thread) override;
  void mergeBuffer(const GridSolverParticleSysBase* buffer) override;
  GridPartStorage* getRecord(int index) override;

  static GridFoamPartStorage defaultRecord();

  KYXUtils::KyxArray<GridFoamPartStorage> particles;
  // Ordered-append counter of the births.
  int32_t appendTurn = 0;
};
