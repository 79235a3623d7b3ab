// The abstract interfaces through which readers see a cache frame and its particle systems. The frame
// record (KestrixFrameData) implements IKyxCache; the particle systems of a frame implement
// IKyxCacheParticleSystem (their classes belong to the cache layer).
#pragma once

#include <cstdint>

#include "sim/core/grid/Vec3i.h"

class IKyxCacheParticleSystem {
 public:
  virtual const char* getName() = 0;
  // 0 unless channel 0 (positions) holds data.
  virtual int getCount() = 0;
  // 1 on success, 0 when the channel holds no data or cannot be decompressed.
  virtual int getParticleValue(int index, int channel, void* destination) = 0;
  virtual bool hasChannel(int channel) = 0;
  virtual int getChannelElementSize(int channel) = 0;
  virtual int findParticleById(int64_t id) = 0;
  virtual int getChannelDataType(int channel) = 0;
  virtual int getChannelComponents(int channel) = 0;
  virtual ~IKyxCacheParticleSystem() = default;
};

class IKyxCache {
 public:
  virtual ~IKyxCache() = default;
  // The dense values of a channel (0 .. 31), expanded on first use; null when the channel has none.
  virtual const float* getChannelData(int channel) = 0;
  virtual bool hasChannel(int channel) = 0;
  virtual void getGridSize(Vec3i* out) = 0;
  // Copies the grid transform: twelve floats, the 3x3 matrix then the translation.
  virtual void getTransform(float* out) = 0;
  // Number of particle systems whose positions hold data.
  virtual int countParticleSystems() = 0;
  // The n-th particle system (from 0) whose positions hold data; null when there is none.
  virtual IKyxCacheParticleSystem* getParticleSystemWithData(int n) = 0;
  virtual IKyxCacheParticleSystem* getParticleSystem(const char* name) = 0;
};
