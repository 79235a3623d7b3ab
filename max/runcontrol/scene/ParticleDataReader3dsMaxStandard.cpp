#include "max/runcontrol/scene/ParticleDataReader3dsMaxStandard.h"

#include "max/runcontrol/scene/ParticleGather3dsMax.h"

int ParticleDataReader3dsMaxStandard::prepare(TimeValue t, KYXUtils::KyxArray<int>* indices) {
  readTime = t;
  KYXUtils::KyxArray<int> own;
  ParticleGather3dsMax gather;
  return gather.evaluate(node, &legacy, t, indices ? *indices : own, nullptr, &extended, &velocityScale);
}

bool ParticleDataReader3dsMaxStandard::getPosition(int index, Point3& out) {
  if (extended) {
    const Point3* p = extended->GetParticlePositionByIndex(index);
    if (p) out = *p;
    return p != nullptr;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  out = legacy->ParticlePosition(readTime, index);
  return true;
}

bool ParticleDataReader3dsMaxStandard::getVelocity(int index, Point3& out) {
  if (extended) {
    const Point3* v = extended->GetParticleSpeedByIndex(index);
    if (v) out = *v * velocityScale;
    return v != nullptr;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  out = legacy->ParticleVelocity(readTime, index) * velocityScale;
  return true;
}

bool ParticleDataReader3dsMaxStandard::getSize(int index, float& out) {
  if (extended) {
    if (!extended->GetParticlePositionByIndex(index)) return false;
    out = extended->GetParticleScaleByIndex(index);
    return true;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  out = legacy->ParticleSize(readTime, index);
  return true;
}

bool ParticleDataReader3dsMaxStandard::getAge(int index, TimeValue& out) {
  if (extended) {
    if (!extended->GetParticlePositionByIndex(index)) return false;
    out = extended->GetParticleAgeByIndex(index);
    return true;
  }
  if (!legacy || index < 0 || index >= legacy->NumParticles()) return false;
  out = legacy->ParticleAge(readTime, index);
  return true;
}
