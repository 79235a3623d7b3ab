// What the core's frame import needs of a frame's particle system beyond IKyxCacheParticleSystem: the id
// counter the producing system kept and a whole decompressed channel. The frame's particle systems are
// classes of the cache layer, which lies above the core and installs these operations at start-up.
#pragma once

#include <cstdint>

class IKyxCacheParticleSystem;

struct FramePartSysAccess {
  // The id counter carried with the system.
  int64_t (*getCounter)(IKyxCacheParticleSystem& system) = nullptr;
  // The channel's values, count x words 32-bit words, decompressed (the compressed bytes may be dropped);
  // null when the channel holds nothing or cannot be decompressed.
  const void* (*getChannelData)(IKyxCacheParticleSystem& system, int channel) = nullptr;

  bool installed() const { return getCounter != nullptr && getChannelData != nullptr; }
};

extern FramePartSysAccess framePartSysAccess;
