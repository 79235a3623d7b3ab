// The common base of the grid solver's foam and splash systems: particles with a velocity, a size and a
// submersion, moved with contacts between them.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "sim/grid/GridSolverParticleSysBase.h"

class FluidCoreGrid::FoamBase : public FluidCoreGrid::GridSolverParticleSysBase {
 public:
  // A splash record; foam records extend it.
  struct GridSecondaryPartStorage : GridPartStorage {
    // Bits of flags.
    static constexpr int32_t kDead = 0x1;
    static constexpr int32_t kTouchedParticle = 0x2;
    static constexpr int32_t kTouchedWall = 0x4;
    static constexpr int32_t kOnSurface = 0x8;
    static constexpr int32_t kLeftContactSolver = 0x10;

    int32_t flags;
    // 0 in the air to 1 inside the liquid.
    float submersion;
    // Radius in cells.
    float size;
    // Cells per second.
    float vel[3];
  };
  static_assert(sizeof(GridSecondaryPartStorage) == 48);

  // Per particle while the contact solver runs.
  struct TMP {
    // Spin lock.
    int32_t lock;
    // Start of the particle's list in the contact list.
    int32_t firstContact;
    int32_t contactCount;
    float predicted[3];
    // Position when the solver began.
    float start[3];
    // Contacts the particle takes part in, its own or as the partner.
    int32_t degree;
  };
  static_assert(sizeof(TMP) == 40);

  // An extra contact with a fixed point.
  struct ADDC {
    float pos[3];
    float mass;
    float restDistance;
  };

  // The particles by position (through getRecord); a build stops with the solver. The tree's objects are
  // the slots of a packed copy of the positions and sizes sorted by cell, and order maps a slot back to its
  // particle: the records lie in no spatial order, and reading them for every candidate of every search
  // would cost a cache miss each.
  class Tree : public KYXUtils::KyxKDTree {
   public:
    struct Point {
      float pos[3];
      float size;
    };
    explicit Tree(FoamBase* ownerSystem) : owner(ownerSystem) {}
    LmUtils::Vector getObjectCenter(int index) override;
    float getDistanceSq(int index, const LmUtils::Vector& p) override;
    bool checkAbort(int progress) override;
    // The sorted copy of the first count particles, then the tree over it; false when out of memory.
    bool buildOver(int count);
    // Frees the nodes and the copy.
    void release();
    FoamBase* owner;
    // By slot.
    KYXUtils::KyxArray<Point> points;
    KYXUtils::KyxArray<int> order;
  };

  // Collects the contact list of one particle from a sphere search: every partner is listed by the larger
  // of the two (the higher index among equals), so each pair is listed once.
  class GraphBuilder;

  // Entry bits of a contact list.
  static constexpr uint32_t kExtraContact = 0x80000000u;
  static constexpr uint32_t kSeparatedPair = 0x40000000u;
  static constexpr uint32_t kPartnerMask = 0x3fffffffu;
  static constexpr uint32_t kExtraIndexMask = 0x07ffffffu;

  explicit FoamBase(FluidCoreGrid* owner) : GridSolverParticleSysBase(owner), tree(this) {}

  // 0: the position advanced to the frame's time with the particle's velocity; 1: velocity; 2: size.
  int getChannelValue(uint32_t index, int channel, void* out) override;
  void setChannelValue(uint32_t index, int channel, const void* value, bool create) override;
  void setChannelComponent(uint32_t index, int channel, int component, const void* value,
                           bool create) override;
  void killParticle(uint32_t index) override;

  // Moves particle index by d through the grid and applies the outcome to its flags.
  virtual void traceParticle(int index, const LmUtils::Vector& d) = 0;
  // Foam: the pressure of a particle whose velocity changes to newVelocity; nothing here.
  virtual void updatePressure(int index, const LmUtils::Vector& newVelocity);
  // Sub-step displacements into the contact records of the live particles [first, first + count), with the
  // way out of a solid cell a particle stuck at a wall finds.
  virtual void subStepDisplacement(int first, int count, int subSteps);
  // Weight of a particle in a contact.
  virtual float contactMass(const GridSecondaryPartStorage& record) = 0;
  // Foam: death by the half-life at the end of a contact solve; nothing here.
  virtual void applyHalfLife(int index);
  virtual float getPressure(int index);
  // Foam: a contact that holds a particle near a wall (0 or 1 of them, written to the three outputs).
  virtual int addWallContacts(int index, LmUtils::Vector* anchors, float* masses, float* distanceFactors);

  // The contact solver on one thread's particles [first, first + count) of a system of total particles, run
  // by every simulation thread: the particles' predicted positions are pushed apart where they overlap, and
  // pulled together across small gaps, over max(2, cycles) sub-steps of the solver's dt.
  static void solveContacts(FoamBase* system, int thread, int cycles, int first, int count, int total);

  // The liquid fraction at a point with solid corners left out; outside the liquid's cells an ocean fill
  // gives the depth below its level. Never negative or NaN.
  float submersionAt(const float* pos);

  // The velocity of the grid's own motion at a point, scaled by "inertia", while moving-grid wind is on;
  // still air otherwise. The flow a particle outside the grid meets.
  LmUtils::Vector frameVelocityAt(const float* pos);

  GridSecondaryPartStorage& secondary(uint32_t index) {
    return *static_cast<GridSecondaryPartStorage*>(getRecord(int(index)));
  }

  Tree tree;
  KYXUtils::KyxArray<TMP> contacts;
};
