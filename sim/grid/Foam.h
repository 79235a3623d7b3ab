// The grid solver's foam ("Foam", one per solver while foam is on): secondary particles that also keep a
// pressure (channel 9) and a pattern timer (channel 11).
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "sim/grid/FoamBase.h"

class FluidCoreGrid::Foam : public FluidCoreGrid::FoamBase {
 public:
  struct GridFoamPartStorage : GridSecondaryPartStorage {
    float pressure;
    float patternTimer;
  };
  static_assert(sizeof(GridFoamPartStorage) == 56);

  // Points of the surface pattern (cores or undecided particles); a build stops with the solver.
  class GTreeFoamGrid : public KYXUtils::KyxKDTree {
   public:
    explicit GTreeFoamGrid(FluidCoreGrid* owner) : solver(owner) {}
    LmUtils::Vector getObjectCenter(int index) override { return points[index]; }
    bool checkAbort(int progress) override;
    // Frees the nodes and the points.
    void release();
    KYXUtils::KyxArray<LmUtils::Vector> points;
    FluidCoreGrid* solver;
  };

  explicit Foam(FluidCoreGrid* owner) : FoamBase(owner), coreTree(owner), undecidedTree(owner) {}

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
  // Surface pattern, wall field, motion under the flow, buoyancy and air drag, then the contact solve.
  void step(int thread) override;
  // Births where the liquid folds over thin air pockets, submersion, and the removal of the dead.
  void finishStep(int thread) override;
  // Clears the wall flag, moves the particle and marks it dead when it is lost or has been outside the grid
  // longer than "foutlife"; a wall contact sets the wall flag.
  void traceParticle(int index, const LmUtils::Vector& d) override;
  void updatePressure(int index, const LmUtils::Vector& newVelocity) override;
  float contactMass(const GridSecondaryPartStorage& record) override;
  void applyHalfLife(int index) override;
  float getPressure(int index) override;
  int addWallContacts(int index, LmUtils::Vector* anchors, float* masses, float* distanceFactors) override;
  // Thread 0 after the submersion: removes dead, distant and non-finite particles from the last to the
  // first.
  void compact();
  void mergeBuffer(const GridSolverParticleSysBase* buffer) override;
  GridPartStorage* getRecord(int index) override;

  static GridFoamPartStorage defaultRecord();

  GTreeFoamGrid coreTree;
  GTreeFoamGrid undecidedTree;
  KYXUtils::KyxArray<GridFoamPartStorage> particles;
  // Ordered-append counter of the pattern lists.
  int32_t appendTurn = 0;
};
