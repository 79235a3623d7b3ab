/*
 * Manages the life of the particle data around a render: it copies sphere records with their light
 * samples, sets up and empties the arrays, trees and light cache pool, and answers channel queries
 * from renderers. The shader inherits the shared particle state and passes itself to it, so both
 * trees can reach either object. Destroying the shader releases the data and then clears it once
 * more in the shared base, so the clearing steps must accept an already empty state.
 */
#include "shading/ParticleShader.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "shading/Transform12.h"
#include "sim/core/frame/FrameDataArray.h"

using KYXUtils::logMessage;

// ---------------------------------------------------------------------------------------------------------
// Records

ParticleShaderCommon::PRT::PRT(const PRT& other) {
  *this = other;
}

// The copy gets its own sample table, so both records can free theirs. The copy constructor relies
// on this too: its members already hold their empty defaults, so the release below finds a null
// table.
ParticleShaderCommon::PRT& ParticleShaderCommon::PRT::operator=(const PRT& other) {
  if (this == &other) return *this;
  memcpy(position, other.position, sizeof position);
  radius = other.radius;
  enclosed = other.enclosed;
  lock = other.lock;
  radiusSq = other.radiusSq;
  variedRadius = other.variedRadius;
  memcpy(cachedLight, other.cachedLight, sizeof cachedLight);
  freeSamples();
  lightSamples.growth = other.lightSamples.growth;
  const int n = other.lightSamples.count;
  // If the memory cannot be had, the copy keeps a count of 0 and stays a valid sphere without
  // samples.
  if (n > 0 && reserveSamples(n)) {
    memcpy(lightSamples.entries, other.lightSamples.entries, sizeof(VolumeShader::LightSample) * size_t(n));
    lightSamples.count = n;
  }
  return *this;
}

void ParticleShaderCommon::PRT::freeSamples() {
  free(lightSamples.entries);
  lightSamples.entries = nullptr;
  lightSamples.count = 0;
  lightSamples.capacity = 0;
}

bool ParticleShaderCommon::PRT::reserveSamples(int n) {
  return lightSamples.reserve(n);
}

ParticleTransformSet::ParticleTransformSet() : scale(1.0f), reserved{} {
  for (float* m : {tm, tm2, tmInverse, tmInverse2, refInverse, ref, rel, rel2, relInverse, relInverse2})
    Transform12::identity(m);
}

// Both halves of a pair, such as tm and tm2, receive the same matrix here. The scale is read from
// the first row of rel, so a tm that doubles all axes against an identity ref answers 2, while a
// stretch along another axis alone does not show.
float ParticleTransformSet::set(const float tmIn[12], const float refIn[12]) {
  memcpy(tm, tmIn, sizeof tm);
  memcpy(tm2, tmIn, sizeof tm2);
  memcpy(ref, refIn, sizeof ref);
  Transform12::invert(tm, tmInverse);
  memcpy(tmInverse2, tmInverse, sizeof tmInverse2);
  Transform12::invert(ref, refInverse);
  Transform12::multiply(refInverse, tm, rel);
  memcpy(rel2, rel, sizeof rel2);
  Transform12::invert(rel, relInverse);
  memcpy(relInverse2, relInverse, sizeof relInverse2);
  scale = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
  return scale;
}

// Arithmetic wraps at 32 bits. An input of 0 leaves h at 0 and still gives 3429651764, so index 0
// does not start its stream at zero.
uint32_t particleHash(uint32_t x) {
  const uint32_t h = (x >> 7) ^ (x >> 23) ^ ((x ^ (x << 3)) << 10) ^ x;
  return h * 1103515245u - 865315532u;
}

// ---------------------------------------------------------------------------------------------------------
// ParticleShaderCommon

ParticleShaderCommon::ParticleShaderCommon(ParticleShaderBasic* owner)
    : lcPointUsed(1024),
      lcPointNewBlock(nullptr),
      renderMode(kPoints),
      shaderFlags(0),
      fogVoxelSize(1.0f),
      minw(0.01f),
      bounces(1),
      ri(2.0f),
      ptAlpha(0.5f),
      ptSize(1.0f),
      ptShadStren(1.0f),
      ptSizeExtra(0.0f),
      hlwidth(0.5f),
      hlmult(1.0f),
      liquidShader(nullptr),
      liquidFrame(nullptr),
      glassMesh(nullptr),
      cntmulIncMeth(1),
      cntmulIncNbrs(6),
      distanceMode(1) {
  for (int i = 0; i < 2; ++i) steps[i] = collected[i] = cycles[i] = 0xFFFFFFFFu;
  setRenderThreadCount(kDefaultThreads);
  // A minimum above the maximum marks an empty range, which the first real value replaces; the box
  // below starts inverted in the same way.
  fogChannel.min = FLT_MAX;
  fogChannel.max = -FLT_MAX;
  pointTree.common = this;
  pointTree.shader = owner;
  sphereTree.bubbles = false;
  sphereTree.common = this;
  sphereTree.shader = owner;
  for (int c = 0; c < 3; ++c) {
    bboxMin[c] = 1e20f;
    bboxMax[c] = -1e20f;
  }
  for (float* m : glassInvTm) Transform12::identity(m);
}

ParticleShaderCommon::~ParticleShaderCommon() {
  clearParticleData();
  freeLightCachePool();
}

// Grows only: a smaller n keeps the present entries. The count of threadRays speaks for all three
// arrays, which is why a failure in one releases the others too.
bool ParticleShaderCommon::setRenderThreadCount(int n) {
  if (n <= threadRays.count) return true;
  const RaySegment cleared;
  const uint8_t zeroFlag = 0;
  const float zeroTime = 0.0f;
  if (threadRays.setSize(n, &cleared, true) && threadRayFlags.setSize(n, &zeroFlag, true) &&
      threadRayTimes.setSize(n, &zeroTime, true))
    return true;
  logMessage(2, "ParticleShaderCommon::setRenderThreadCount out of memory\n");
  threadRays.freeMem();
  threadRayFlags.freeMem();
  threadRayTimes.freeMem();
  return false;
}

// The relaxed add loses no increment when threads meet, but it gives no ordering for other data;
// the total wraps at 32 bits.
void ParticleShaderCommon::countUp(uint32_t& counter, uint32_t n) {
  std::atomic_ref<uint32_t>(counter).fetch_add(n, std::memory_order_relaxed);
}

void ParticleShaderCommon::freeLightCachePool() {
  lcPointLock.enter();
  for (LCpoint* block : lcPointBlocks) free(block);
  lcPointBlocks.freeMem();
  // 1024 equals kLCBlock, so together with the null block this is the constructor's starting
  // state, with no room left to hand out.
  lcPointUsed = 1024;
  lcPointNewBlock = nullptr;
  lcPointLock.leave();
}

void ParticleShaderCommon::clearParticleData() {
  lcPrts.freeMem();
  freeLightCachePool();
  points.freeMem();
  prts.freeMem();
  velocities.freeMem();
  negativeDisplacements.freeMem();
  mulPositions.freeMem();
  mulVelocities.freeMem();
  mulSizes.freeMem();
  mulIds.freeMem();
  pointTree.clear();
  sphereTree.clear();
  for (int c = 0; c < 3; ++c) {
    bboxMin[c] = 1e20f;
    bboxMax[c] = -1e20f;
  }
}

// ---------------------------------------------------------------------------------------------------------
// ParticleShaderBasic

ParticleShaderBasic::ParticleShaderBasic() : VolumeShader(), ParticleShaderCommon(this) {
  flags |= kIdentityTransforms;
}

ParticleShaderBasic::~ParticleShaderBasic() {
  releaseParticleData();
}

void ParticleShaderBasic::releaseParticleData() {
  logMessage(0,
             "# Particle Shader %llx stats (shadow/direct):\n steps:%u/%u collected prt:%u/%u cycles:%u/%u\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)), steps[0], steps[1],
             collected[0], collected[1], cycles[0], cycles[1]);
  clearParticleData();
  // This object holds a reference on the liquid frame and gives it back once; the null afterwards
  // lets the destructor run this method again. liquidShader is borrowed and merely forgotten.
  if (liquidFrame) releaseFrameDataRef(liquidFrame);
  liquidFrame = nullptr;
  liquidShader = nullptr;
  releaseVolumeShaderInternal();
}

LmUtils::Color ParticleShaderBasic::diffuseColor(const VolumeSample& s) {
  if (!(shaderFlags & kColorMap)) return VolumeShader::diffuseColor(s);
  float rgba[4];
  sampleTexture(rgba, 2, s.uvw, s.position);
  return {rgba[0], rgba[1], rgba[2]};
}

bool ParticleShaderBasic::ignoresShadowsOf(VolumeShader* other) {
  // The null check matters when no liquid is attached, since a null other would then equal
  // liquidShader.
  return other != nullptr && other == liquidShader && (flags & kNoLiquidShadowsOnParticles) != 0;
}

int ParticleShaderBasic::getCount() {
  if (renderMode >= kBubbles && renderMode <= kSplashes) return prts.count;
  if (renderMode == kPoints) return points.count;
  return 0;
}

bool ParticleShaderBasic::hasChannel(const char* name) {
  if (!name) return false;
  if (!strcmp(name, "positions") || !strcmp(name, "radii")) return getCount() > 0;
  if (!strcmp(name, "velocities")) return velocities.count > 0;
  return false;
}

// Writes packed floats: 10 spheres need 30 for positions and 10 for radii. Velocities follow their
// own count in any mode. An empty array still answers 1 with nothing written, so ask hasChannel
// first.
int ParticleShaderBasic::getChannel(const char* name, void* out) {
  if (!name || !out) return 0;
  float* f = static_cast<float*>(out);
  const bool positions = !strcmp(name, "positions");
  const bool radii = !strcmp(name, "radii");
  if (positions || radii) {
    if (renderMode == kPoints) {
      for (const PointPRT& p : points) {
        if (positions) {
          memcpy(f, p.position, sizeof p.position);
          f += 3;
        } else {
          *f++ = p.size;
        }
      }
      return 1;
    }
    if (renderMode == kFog) return 0;
    for (const PRT& p : prts) {
      if (positions) {
        memcpy(f, p.position, sizeof p.position);
        f += 3;
      } else {
        *f++ = p.radius;
      }
    }
    return 1;
  }
  if (!strcmp(name, "velocities")) {
    for (const LmUtils::Vector& v : velocities) {
      *f++ = v.x;
      *f++ = v.y;
      *f++ = v.z;
    }
    return 1;
  }
  return 0;
}
