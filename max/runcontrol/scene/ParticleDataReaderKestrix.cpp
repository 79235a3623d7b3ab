/*
 * Reads particles straight from a simulator's particle object. Preparation finds that object
 * behind the node, brings its particles to the time and leaves the simulator's frame velocity on
 * it, where getVelocity picks it up. Each request call then records whether its channel has data,
 * and the reads consult those flags to choose between a channel value, a fallback and a refusal.
 * The has-queries ask the particle object itself and do not depend on the flags.
 */
#include "max/runcontrol/scene/ParticleDataReaderKestrix.h"

#include "max/runcontrol/scene/IParticleGather3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "platform/host/INode.h"

namespace {

uint8_t kestrixChannelPresent(EKVparticleSystemMax* particles, int channel) {
  return particles && particles->channelData(channel) ? 1 : 0;
}

}  // namespace

int ParticleDataReaderKestrix::prepare(IParticleGather3dsMax& gatherer, TimeValue t, bool flag,
                                       bool& oneThread, KYXUtils::KyxArray<int>& indices) {
  (void)flag;
  indices.setSize(0);
  oneThread = false;
  // Cleared before the lookups, so that a failed preparation keeps no object from an earlier time.
  // The request calls must follow every preparation: getPosition, getId and getAge test only their
  // flag before they use this pointer.
  particleObject = nullptr;
  Object* base = node && node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
  void* answer = base ? base->GetInterface(KestrixIds::kHostParticleObject) : nullptr;
  if (!answer) return 0;
  // A void pointer carries no type, so it is first cast to ParticleObject; only then can
  // dynamic_cast tell a simulator's particle object from a different one, which gives null and a
  // count of 0.
  particleObject = dynamic_cast<EKVparticleSystemMax*>(static_cast<ParticleObject*>(answer));
  if (!particleObject) return 0;
  int count = 0;
  if (auto* ext = static_cast<IParticleObjectExt*>(base->GetInterface(PARTICLEOBJECTEXT_INTERFACE))) {
    // The particles are brought to time t before they are counted, so the count belongs to that
    // time.
    ext->UpdateParticles(node, t);
    count = ext->NumParticles();
  }
  const Point3 offset = gatherer.getFrameVelocity(node, t);
  particleObject->frameVelocityOffset[0] = offset.x;
  particleObject->frameVelocityOffset[1] = offset.y;
  particleObject->frameVelocityOffset[2] = offset.z;
  return count;
}

void ParticleDataReaderKestrix::requestPositions(double) {
  positionsOn = kestrixChannelPresent(particleObject, ParticleChannelIds::kPosition);
}

void ParticleDataReaderKestrix::requestSizes(double) {
  sizesOn = kestrixChannelPresent(particleObject, ParticleChannelIds::kSize);
}

void ParticleDataReaderKestrix::requestVelocities(double) {
  velocitiesOn = kestrixChannelPresent(particleObject, ParticleChannelIds::kVelocity);
}

void ParticleDataReaderKestrix::requestIds(double) {
  idsOn = kestrixChannelPresent(particleObject, ParticleChannelIds::kId);
}

void ParticleDataReaderKestrix::requestAges(double) {
  agesOn = kestrixChannelPresent(particleObject, ParticleChannelIds::kAge);
}

bool ParticleDataReaderKestrix::hasPositions() {
  return particleObject && particleObject->hasPosition();
}

bool ParticleDataReaderKestrix::hasVelocities() {
  return particleObject && particleObject->hasVelocity();
}

bool ParticleDataReaderKestrix::hasAges() {
  return particleObject && particleObject->hasAge();
}

bool ParticleDataReaderKestrix::getPosition(int index, float out[3]) {
  if (!positionsOn) return false;
  const Point3 p = particleObject->positionFast(index);
  out[0] = p.x, out[1] = p.y, out[2] = p.z;
  return true;
}

bool ParticleDataReaderKestrix::getSize(int index, float& out) {
  if (!particleObject) return false;
  out = sizesOn ? particleObject->sizeFast(index) : particleObject->sizeMultiplier;
  return true;
}

bool ParticleDataReaderKestrix::getVelocity(int index, float out[3]) {
  if (!particleObject) return false;
  const float* offset = particleObject->frameVelocityOffset;
  if (!velocitiesOn) {
    // The offset is added to what out already holds, so the caller must have set out before the
    // call.
    for (int c = 0; c < 3; ++c) out[c] += offset[c];
    return false;
  }
  const Point3 v = particleObject->velocityFast(index);
  out[0] = v.x + offset[0], out[1] = v.y + offset[1], out[2] = v.z + offset[2];
  return true;
}

bool ParticleDataReaderKestrix::getId(int index, int32_t& out) {
  if (!idsOn) return false;
  // Only the low 32 bits are kept: an id of 4294967301, which is 2^32 + 5, comes out as 5.
  out = int32_t(uint32_t(uint64_t(particleObject->idFast(index))));
  return true;
}

bool ParticleDataReaderKestrix::getAge(int index, float& out) {
  if (!agesOn) return false;
  out = particleObject->ageTicksFast(index);
  return true;
}

KYXUtils::KyxString ParticleDataReaderKestrix::getName() {
  return node ? KYXUtils::KyxString(node->GetName()) : KYXUtils::KyxString();
}
