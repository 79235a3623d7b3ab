// The particles of a PRT reader: the file of the reader's path for a time, loaded through the PRT loader,
// answered through the host's particle interfaces. Positions follow the reader node's transform while "usetm"
// is on; velocities are scaled by "velmult". A file that cannot be read leaves no particles and is logged
// once: it is read again only when the expanded path changes.
#pragma once

#include <cstdint>

#include "cache/PrtIO.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/CriticalSection.h"
#include "max/helpers/PRTReaderObject.h"
#include "max/helpers/ParticleIdMap.h"
#include "max/viewport/KestrixParticleBaseMax.h"

class PRTReader::PRTparticleSystem : public KestrixParticleBaseMax {
 public:
  explicit PRTparticleSystem(PRTReader* owner);

  // Host particle object (per tick) and extended interface.
  int NumParticles() override { return int(loaded.count > INT32_MAX ? INT32_MAX : loaded.count); }
  Point3 ParticlePosition(TimeValue t, int i) override;
  Point3 ParticleVelocity(TimeValue t, int i) override;
  float ParticleSize(TimeValue t, int i) override;
  TimeValue ParticleAge(TimeValue t, int i) override;
  bool UpdateParticles(INode* node, TimeValue t) override;
  int GetParticleBornIndex(int i) override { return int32_t(uint32_t(uint64_t(id(i)))); }
  TimeValue GetParticleAgeByIndex(int i) override { return TimeValue(ageTicksFast(i)); }
  INode* GetParticleGroup(int i) override { return (void)i, lastNode; }
  float GetParticleScaleByIndex(int i) override { return sizeFast(i); }
  // The index of the particle with that id (the later one of two that share it); 0 for an unknown id.
  int GetParticleIndex(int id);
  TimeValue GetParticleAgeByBornIndex(int id) { return GetParticleAgeByIndex(GetParticleIndex(id)); }
  float GetParticleScaleByBornIndex(int id) { return GetParticleScaleByIndex(GetParticleIndex(id)); }
  Point3* GetParticleOrientationByBornIndex(int id) {
    return GetParticleOrientationByIndex(GetParticleIndex(id));
  }

  // The system's own queries.
  Point3 orientation(int i) override;
  Point3 colour(int i) override;
  float viscosity(int i) override { return (void)i, 0.0f; }
  bool hasPosition() override { return loaded.positionIndex >= 0; }
  bool hasVelocity() override { return loaded.velocityIndex >= 0; }
  bool hasOrientation() override { return loaded.orientationIndex >= 0; }
  bool hasColour() override { return loaded.colorIndex >= 0; }
  bool hasAge() override { return loaded.ageIndex >= 0; }
  void* channelData(int channel) override { return (void)channel, nullptr; }
  void* channelValue(int channel, int i) override { return (void)channel, (void)i, nullptr; }
  Point3 positionFast(int i) override;
  float sizeFast(int i) override;
  // Scene units per frame.
  Point3 velocityFast(int i) override;
  int64_t idFast(int i) override { return id(i); }
  float ageTicksFast(int i) override;
  float viscosityFast(int i) override { return (void)i, 0.0f; }
  Point3 colourFast(int i) override { return colour(i); }
  void fillRenderInfo(ParticleRenderInfo& info) override { info = ParticleRenderInfo(); }

  // -1 without an ID channel.
  int64_t id(int i);
  bool isLoaded() const { return loaded.count > 0; }
  const KYXUtils::KyxString& currentFile() const { return fileName; }
  const PrtIO::PRTData& data() const { return loaded; }
  // The viewport shows every step-th particle: 1 while the limit (thousands) holds them all.
  static int64_t displayStep(int64_t count, int limitThousands);

  PRTReader* owner;
  KYXUtils::KyxString fileName;
  Matrix3 nodeTransform;
  bool useTransform = true;
  float velocityMultiplier = 1.0f;
  INode* lastNode = nullptr;
  ParticleIdMap idMap;
  bool idMapBuilt = false;
  TimeValue idMapTime = TIME_NegInfinity;
  LmUtils::CriticalSection idMapLock;
  PrtIO::PRTData loaded;

 private:
  // Up to `wanted` floats of a channel; false when the channel is absent or unreadable for the particle.
  bool readFloats(int32_t channel, int i, float* out, int wanted) const;
  void load(const KYXUtils::KyxString& path);
  void recomputeBox();
};
