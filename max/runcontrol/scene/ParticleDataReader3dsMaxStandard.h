// A particle reader over the host interfaces that ParticleGather3dsMax finds for a node: positions,
// velocities (units per frame), sizes and ages of the particles prepared at one time. Particles are addressed
// by their index in the particle object (an entry of the prepared index list).
#pragma once

#include "kyxutils/KyxArray.h"
#include "platform/host/ParticleObjects.h"

class ParticleDataReader3dsMaxStandard {
 public:
  explicit ParticleDataReader3dsMaxStandard(INode* node) : node(node) {}
  virtual ~ParticleDataReader3dsMaxStandard() = default;

  // Finds the particles of the node at t; the count, with the living particles' indices in the list (empty
  // when the particles are addressed 0 to count - 1).
  int prepare(TimeValue t, KYXUtils::KyxArray<int>* indices);
  void begin() {}
  void end() {}
  bool getPosition(int index, Point3& out);
  bool getVelocity(int index, Point3& out);
  bool getSize(int index, float& out);
  // Ticks since birth.
  bool getAge(int index, TimeValue& out);
  void release() {}

  INode* node;
  int32_t readTime = 0;
  ParticleObject* legacy = nullptr;
  IParticleObjectExt* extended = nullptr;
  float velocityScale = 1.0f;
  uint8_t hasVelocities = 1;
  uint8_t hasAges = 1;
};
