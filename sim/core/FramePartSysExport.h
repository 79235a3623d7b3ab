// What the core's frame export needs of a frame's particle system beyond IKyxCacheParticleSystem: writing the
// system's description and storing a gathered channel. The frame's particle systems are classes of the cache
// layer, which lies above the core; it installs these operations at start-up, as it installs the frame's
// particle-system factory.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"

class IKyxCacheParticleSystem;

struct FramePartSysExport {
  void (*setName)(IKyxCacheParticleSystem& system, const char* name) = nullptr;
  // The kind flags, the particle count and the id counter of the producing simulation system.
  void (*setHeader)(IKyxCacheParticleSystem& system, int32_t kind, int32_t count, int64_t counter) = nullptr;
  // Frees all 18 channels and sets the particle count to 0.
  void (*clear)(IKyxCacheParticleSystem& system) = nullptr;
  // Stores one gathered channel: buffer holds the system's count x words 32-bit values (for channel 7, which
  // has no words, nothing) and may be taken over or changed. Raw with noCompression or expanded, else
  // compressed at the quality; job is the export job, whose jobs the store may run on. False on failure.
  bool (*exportChannel)(IKyxCacheParticleSystem& system, int channel, KYXUtils::KyxParallel& job,
                        KYXUtils::KyxArray<uint8_t, int64_t>& buffer, int quality, bool noCompression,
                        bool expanded) = nullptr;

  bool installed() const {
    return setName != nullptr && setHeader != nullptr && clear != nullptr && exportChannel != nullptr;
  }
};

extern FramePartSysExport framePartSysExport;
