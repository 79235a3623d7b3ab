// A particle reader over the host interfaces that the gatherer finds for a node: the extended particle-object
// interface when the source has it, else the classic particle-object queries at the read time. Velocities
// come out in units per frame. The per-particle reads only read what prepare found.
#pragma once

#include "max/runcontrol/scene/ParticleDataReader3dsMaxBase.h"
#include "platform/host/ParticleObjects.h"

class ParticleDataReader3dsMaxStandard : public ParticleDataReader3dsMaxBase {
 public:
  explicit ParticleDataReader3dsMaxStandard(INode* node) : node(node) {}

  void requestPositions(double time) override { readTime = int32_t(time); }
  void requestSizes(double time) override { readTime = int32_t(time); }
  void requestVelocities(double time) override { readTime = int32_t(time); }
  void requestIds(double time) override { readTime = int32_t(time); }
  void requestAges(double time) override { readTime = int32_t(time); }
  bool hasPositions() override { return true; }
  bool hasSizes() override { return true; }
  bool hasVelocities() override { return hasVelocitiesFlag != 0; }
  bool hasIds() override { return true; }
  bool hasAges() override { return hasAgesFlag != 0; }
  bool getPosition(int index, float out[3]) override;
  bool getSize(int index, float& out) override;
  bool getVelocity(int index, float out[3]) override;
  bool getId(int index, int32_t& out) override;
  bool getAge(int index, float& out) override;
  bool hasNode() override { return node != nullptr; }
  KYXUtils::KyxString getName() override;
  int prepare(IParticleGather3dsMax& gatherer, TimeValue t, bool flag, bool& oneThread,
              KYXUtils::KyxArray<int>& indices) override;
  // Takes the source's channel-flags chunk when it has one; both flags stay 1 otherwise.
  void readChannelFlags() override;
  void release() override {}

  // With a gatherer of its own and no one-thread answer.
  int prepare(TimeValue t, KYXUtils::KyxArray<int>* indices);
  void begin() {}
  void end() {}
  // Host-typed reads for the scene conversion.
  bool getPosition(int index, Point3& out) { return getPosition(index, &out.x); }
  bool getVelocity(int index, Point3& out) { return getVelocity(index, &out.x); }
  bool getAge(int index, TimeValue& out);

  INode* node;
  int32_t readTime = 0;
  ParticleObject* legacy = nullptr;
  IParticleObjectExt* extended = nullptr;
  float velocityScale = 1.0f;
  uint8_t hasVelocitiesFlag = 1;
  uint8_t hasAgesFlag = 1;
};
