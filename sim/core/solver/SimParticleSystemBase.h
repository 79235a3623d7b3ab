// The one interface through which the whole system sees a simulated particle system: the solvers' foam,
// splash, drag, liquid, mist and wet-map systems implement it; the frame export, the frame loaders and the
// memory estimate reach the particles only through it, channel by channel.
//
// Particle channels 0 .. 17 (bit c of every channel mask is channel c): 0 position, 1 velocity, 2 size, 3
// age, 4 colour, 5 density, 6 previous position, 7 fuel (no words), 8 texture UVW, 9 pressure, 10 id (two
// words), 11 pattern, 12 flags, 13 wall cell, 14 body, 15 poly, 16 bary, 17 viscosity.
#pragma once

#include <atomic>
#include <cstdint>

class SimParticleSystemBase {
 public:
  // System kinds (getKind).
  static constexpr int kFoam = 0x10000;
  static constexpr int kSplashes = 0x20000;
  static constexpr int kDragParticles = 0x30000;
  static constexpr int kLiquid = 0x40000;
  static constexpr int kWetMap = 0x50000;
  static constexpr int kMist = 0x80000;
  static constexpr int kChannelCount = 18;
  // Bit of getSystemFlags.
  static constexpr uint32_t kSortBeforeExport = 0x1;

  // Particle channel ids; a channel's value is particleChannelArity(id) 32-bit words.
  enum ChannelId {
    ChPosition = 0,  // float x, y, z in the solver's cell coordinates
    ChVelocity = 1,  // float, cells per second
    ChSize = 2,
    ChAge = 3,  // seconds since birth
    ChColor = 4,
    ChDensity = 5,
    ChPreviousPos = 6,
    ChFuel = 7,  // no words; never exported
    ChTexUVW = 8,
    ChPressure = 9,
    ChID = 10,  // the unsigned 64-bit id as two words
    ChPattern = 11,
    ChFlag = 12,
    ChWallCell = 13,
    ChBody = 14,
    ChPoly = 15,
    ChBary = 16,
    ChViscosity = 17,
  };

  virtual ~SimParticleSystemBase() = default;

  virtual int64_t getCount() = 0;
  // Systems are looked up by name without regard to case.
  virtual const char* getName() = 0;
  // Writes the particle's value of the channel (as many words as the channel has) and returns 1; 0 when the
  // system keeps no per-particle value of the channel.
  virtual int getChannelValue(uint32_t index, int channel, void* out) = 0;
  // A system with per-channel storage allocates a missing channel (zero-filled) when create is set and
  // ignores the call otherwise. A null value is ignored.
  virtual void setChannelValue(uint32_t index, int channel, const void* value, bool create) = 0;
  // Sets word `component` of the channel from value[component].
  virtual void setChannelComponent(uint32_t index, int channel, int component, const void* value,
                                   bool create) = 0;
  // Every particle's value of the channel becomes zero.
  virtual void clearChannel(int channel) = 0;
  // The channel of all particles from count x words values, particle i at i x words.
  virtual void setChannelData(int channel, const void* data) = 0;
  virtual int getKind() = 0;
  // New particles are zero or default records. When the storage cannot grow, the grid systems end with 0
  // particles and the FLIP systems report the particle out-of-memory condition.
  virtual void setCount(int n) = 0;
  virtual void reserve(int n) = 0;
  // 0 when the system keeps no ids.
  virtual uint64_t getParticleId(uint32_t index) = 0;
  // Appends a particle at the position (x, y, z), born now and with a new id where the system keeps them, and
  // returns its index; seed is advanced in place. emitter (the emitting source's record) may be null. Callers
  // set the velocity next with setChannelValue on channel 1.
  virtual uint32_t addParticle(const float* position, uint32_t* seed, const void* emitter) = 0;
  // Marks the particle dead; the system's own clean-up removes it later.
  virtual void killParticle(uint32_t index) = 0;
  virtual int64_t getMemoryUsage() { return 0; }
  virtual bool isActive() { return true; }
  // In a resimulation: true when the system is computed anew, false when its particles come from the input.
  virtual bool isResimulated() { return false; }
  // The system's flags word; kSortBeforeExport asks the frame export to sort the particles spatially first.
  virtual uint32_t getSystemFlags() { return 0; }
  // forRestart asks for everything a restart from the frame needs. The frame export writes channel c when this
  // mask has bit c and hasChannel(c) admits it.
  virtual uint32_t getExportChannelMask(bool forRestart) = 0;
  virtual bool hasChannel(int channel) = 0;
  // New particle j becomes old particle order[j].
  virtual void reorder(const int* order) = 0;

  // The last particle id given out; read and written atomically. New particles take theirs with atomicNextId
  // (ParticleIds.h); the frame loaders put a stored value back by exchange.
  std::atomic<uint64_t> nextId{0};
  // Bit c asks for channel c to be exported. Bit 0 is set whenever anything is exported, so it cannot be the
  // sort switch: that is getSystemFlags.
  uint32_t exportMask = 0;
};
