/*
 * Answers per-particle questions from whichever host interface a gatherer found for the node.
 * Preparation stores the time and lets the gatherer fill in the extended interface, the classic
 * object and the velocity scale. The reads of position, size, velocity and age then try the
 * extended interface first and fall back on classic queries at the stored time. Preparation has to
 * come before the reads, and again for a new time, because the request calls move only the stored
 * time.
 */
#include "max/runcontrol/scene/ParticleDataReader3dsMaxStandard.h"

#include "max/runcontrol/scene/ParticleChannelFlags.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

void storePoint(const Point3& p, float out[3]) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

}  // namespace

int ParticleDataReader3dsMaxStandard::prepare(IParticleGather3dsMax& gatherer, TimeValue t, bool flag,
                                              bool& oneThread, KYXUtils::KyxArray<int>& indices) {
  (void)flag;
  readTime = t;
  // The false leaves out the per-particle group check, and the null says that the evaluated object
  // is not wanted here.
  return gatherer.evaluate(node, &legacy, t, false, &oneThread, indices, nullptr, &extended, &velocityScale);
}

int ParticleDataReader3dsMaxStandard::prepare(TimeValue t, KYXUtils::KyxArray<int>* indices) {
  KYXUtils::KyxArray<int> own;
  ParticleGather3dsMax gather;
  bool oneThread = false;
  return prepare(gather, t, false, oneThread, indices ? *indices : own);
}

void ParticleDataReader3dsMaxStandard::readChannelFlags() {
  if (!node) return;
  Object* source = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
  // The base object is asked first. The object evaluated at the read time is tried only when it is
  // a different one, so a chunk found on the base wins.
  if (!readParticleChannelFlags(source, hasVelocitiesFlag, hasAgesFlag) &&
      source != node->EvalWorldState(readTime).obj)
    readParticleChannelFlags(node->EvalWorldState(readTime).obj, hasVelocitiesFlag, hasAgesFlag);
}

KYXUtils::KyxString ParticleDataReader3dsMaxStandard::getName() {
  return node ? KYXUtils::KyxString(node->GetName()) : KYXUtils::KyxString();
}

bool ParticleDataReader3dsMaxStandard::getPosition(int index, float out[3]) {
  if (extended) {
    const Point3* p = extended->GetParticlePositionByIndex(index);
    if (p) storePoint(*p, out);
    return p != nullptr;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  storePoint(legacy->ParticlePosition(readTime, index), out);
  return true;
}

bool ParticleDataReader3dsMaxStandard::getSize(int index, float& out) {
  if (extended) {
    // The scale query returns a plain number even for a missing particle, so the position pointer
    // serves as the test that the index exists.
    if (!extended->GetParticlePositionByIndex(index)) return false;
    out = extended->GetParticleScaleByIndex(index);
    return true;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  const float size = legacy->ParticleSize(readTime, index);
  // Classic systems that give their particles no size answer 0.
  out = size == 0.0f ? 1.0f : size;
  return true;
}

bool ParticleDataReader3dsMaxStandard::getVelocity(int index, float out[3]) {
  if (extended) {
    const Point3* v = extended->GetParticleSpeedByIndex(index);
    // The scale brings the source's own rate to units per frame: 0.05 units per tick at 160 ticks
    // per frame gives 8, while a source that already answers per frame has a scale of 1.
    if (v) storePoint(*v * velocityScale, out);
    return v != nullptr;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  // Classic velocities are always per tick.
  storePoint(legacy->ParticleVelocity(readTime, index) * float(GetTicksPerFrame()), out);
  return true;
}

bool ParticleDataReader3dsMaxStandard::getId(int index, int32_t& out) {
  if (!extended) return false;
  const int born = extended->GetParticleBornIndex(index);
  if (born != -1) out = born;
  return true;
}

bool ParticleDataReader3dsMaxStandard::getAge(int index, float& out) {
  if (extended) {
    if (!extended->GetParticlePositionByIndex(index)) return false;
    out = float(extended->GetParticleAgeByIndex(index));
    return true;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  out = float(legacy->ParticleAge(readTime, index));
  return true;
}

// Goes through the float read, so both overloads accept the same indices; out is written only on
// success.
bool ParticleDataReader3dsMaxStandard::getAge(int index, TimeValue& out) {
  float ticks = 0.0f;
  if (!getAge(index, ticks)) return false;
  out = TimeValue(ticks);
  return true;
}
