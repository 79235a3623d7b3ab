// What the core's frame export needs of a frame's particle system beyond IKyxCacheParticleSystem: writing the
// system's description and storing a channel in compressed form. The frame's particle systems are classes of
// the cache layer, which lies above the core; it installs these operations at start-up, as it installs the
// frame's particle-system factory.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

class IKyxCacheParticleSystem;

struct FramePartSysExport {
  void (*setName)(IKyxCacheParticleSystem& system, const char* name) = nullptr;
  // The kind flags, the particle count and the id counter of the producing simulation system.
  void (*setHeader)(IKyxCacheParticleSystem& system, int32_t kind, int32_t count, int64_t counter) = nullptr;
  // Frees all 18 channels and sets the particle count to 0.
  void (*clear)(IKyxCacheParticleSystem& system) = nullptr;
  // Replaces the channel's stored form by source compressed with the method (0 .. 6) at the quality: source
  // holds the system's count x words 32-bit values, for the bit-plane methods 4 and 6 their planes. False
  // when memory runs out or the source is too short.
  bool (*compressChannel)(IKyxCacheParticleSystem& system, int channel, uint32_t method, int quality,
                          const KYXUtils::KyxArray<uint8_t, int64_t>& source, int words) = nullptr;

  bool installed() const {
    return setName != nullptr && setHeader != nullptr && clear != nullptr && compressChannel != nullptr;
  }
};

extern FramePartSysExport framePartSysExport;
