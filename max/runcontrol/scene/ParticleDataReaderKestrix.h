// A particle reader over a simulator's own particle object, for a particle-system node of a simulator. The
// simulator's particles answer in units per frame already; the reader adds the simulator's own motion over
// the shutter (the gatherer's frame velocity) to every velocity, so that a moving simulator's particles blur
// with it. The per-particle reads take the particle object's unguarded values, valid once the matching
// announcement found the channel.
#pragma once

#include "max/runcontrol/scene/ParticleDataReader3dsMaxBase.h"

class EKVparticleSystemMax;
class INode;

class ParticleDataReaderKestrix : public ParticleDataReader3dsMaxBase {
 public:
  explicit ParticleDataReaderKestrix(INode* node) : node(node) {}

  void requestPositions(double time) override;
  void requestSizes(double time) override;
  void requestVelocities(double time) override;
  void requestIds(double time) override;
  void requestAges(double time) override;
  bool hasPositions() override;
  bool hasSizes() override { return true; }
  bool hasVelocities() override;
  bool hasIds() override { return true; }
  bool hasAges() override;
  bool getPosition(int index, float out[3]) override;
  // Without the size channel, the particle object's size multiplier.
  bool getSize(int index, float& out) override;
  // Without the velocity channel the frame velocity is still added to out, and the answer is false.
  bool getVelocity(int index, float out[3]) override;
  bool getId(int index, int32_t& out) override;
  bool getAge(int index, float& out) override;
  bool hasNode() override { return node != nullptr; }
  KYXUtils::KyxString getName() override;
  int prepare(IParticleGather3dsMax& gatherer, TimeValue t, bool flag, bool& oneThread,
              KYXUtils::KyxArray<int>& indices) override;
  void readChannelFlags() override {}
  void release() override {}

  INode* node;
  EKVparticleSystemMax* particleObject = nullptr;
  uint8_t positionsOn = 0;
  uint8_t sizesOn = 0;
  uint8_t velocitiesOn = 0;
  uint8_t idsOn = 0;
  uint8_t agesOn = 0;
};
