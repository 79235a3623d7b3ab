// What the host-side particle readers add to the shading core's reader: the node they read, and the
// preparation at a time that finds the node's particles through a gatherer. Calling order: prepare, then
// readChannelFlags, then the has-queries, then the announcements, then the per-particle reads, then release.
#pragma once

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "platform/host/MaxTypes.h"
#include "shading/ParticleShader.h"

class IParticleGather3dsMax;

class ParticleDataReader3dsMaxBase : public IParticleDataReader {
 public:
  virtual bool hasNode() = 0;
  virtual KYXUtils::KyxString getName() = 0;
  // The particle count at t; the index list as the gatherer gives it (empty: particles 0 to count - 1), and
  // whether the per-particle reads must stay on one thread. The flag is part of the call but neither reader
  // uses it.
  virtual int prepare(IParticleGather3dsMax& gatherer, TimeValue t, bool flag, bool& oneThread,
                      KYXUtils::KyxArray<int>& indices) = 0;
  virtual void readChannelFlags() = 0;
  virtual void release() = 0;
};
