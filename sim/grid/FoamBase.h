// The common base of the grid solver's foam and splash systems: particles with a velocity, a size and a
// submersion, moved with contacts between them.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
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

  using GridSolverParticleSysBase::GridSolverParticleSysBase;

  // 0: the position advanced to the frame's time with the particle's velocity; 1: velocity; 2: size.
  int getChannelValue(uint32_t index, int channel, void* out) override;
  void setChannelValue(uint32_t index, int channel, const void* value, bool create) override;
  void setChannelComponent(uint32_t index, int channel, int component, const void* value,
                           bool create) override;
  void killParticle(uint32_t index) override;

  KYXUtils::KyxArray<TMP> contacts;

 protected:
  GridSecondaryPartStorage& secondary(uint32_t index) {
    return *static_cast<GridSecondaryPartStorage*>(getRecord(int(index)));
  }
};
