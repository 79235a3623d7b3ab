#include "max/helpers/PRTParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "max/runcontrol/scene/ParticleChannelFlags.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"

namespace {

// Holds a critical section for a scope.
class PrtSectionHold {
 public:
  explicit PrtSectionHold(LmUtils::CriticalSection& cs) : cs(cs) { cs.enter(); }
  ~PrtSectionHold() { cs.leave(); }
  PrtSectionHold(const PrtSectionHold&) = delete;
  PrtSectionHold& operator=(const PrtSectionHold&) = delete;

 private:
  LmUtils::CriticalSection& cs;
};

// Degrees per radian, as the host's Euler angles are shown.
constexpr float kPrtDegrees = 57.29578f;
// The widest channel read: 16 components of 8 bytes.
constexpr int kPrtMaxArity = 16;
// Room for a path the companion renderer may rewrite in place.
constexpr size_t kPrtPathBuffer = 4096;
// The largest float below 2^31: whole ticks up to it convert to a tick count and back.
constexpr float kPrtMostTicks = 2147483520.0f;

// Whole ticks of an age in seconds, truncated toward zero; a file's age beyond the tick range is held at its
// end, and one that is no number counts as 0.
float prtWholeTicks(float seconds) {
  const float ticks = seconds * float(TIME_TICKSPERSEC);
  if (std::isnan(ticks)) return 0.0f;
  return std::trunc(std::clamp(ticks, -kPrtMostTicks, kPrtMostTicks));
}

// A float id as a 64-bit id: truncated toward zero, held at the ends of the range; no number reads as absent.
int64_t prtFloatId(float value) {
  if (std::isnan(value)) return -1;
  if (value >= 0x1p63f) return INT64_MAX;
  if (value < -0x1p63f) return INT64_MIN;
  return int64_t(value);
}

}  // namespace

PRTReader::PRTparticleSystem::PRTparticleSystem(PRTReader* owner) : owner(owner) {}

int64_t PRTReader::PRTparticleSystem::displayStep(int64_t count, int limitThousands) {
  const int64_t shown = int64_t(limitThousands) * 1000;
  if (shown <= 0) return 0;
  if (shown >= count) return 1;
  return (count + shown - 1) / shown;
}

bool PRTReader::PRTparticleSystem::readFloats(int32_t channel, int i, float* out, int wanted) const {
  if (channel < 0 || channel >= loaded.definitions.count) return false;
  const PrtIO::PRTChannelDefinition& d = loaded.definitions[channel];
  // Only float channels give floats; a channel of too few or too many components counts as absent, so a
  // damaged definition never reads past the values it promises.
  if ((d.dataType != PrtIO::kFloat32 && d.dataType != PrtIO::kFloat16) || d.arity < wanted ||
      d.arity > kPrtMaxArity)
    return false;
  float values[kPrtMaxArity];
  if (!PrtIO::readParticleChannel(loaded, channel, i, values)) return false;
  for (int k = 0; k < wanted; ++k) out[k] = values[k];
  return true;
}

Point3 PRTReader::PRTparticleSystem::positionFast(int i) {
  float p[3];
  if (!readFloats(loaded.positionIndex, i, p, 3)) return zeroVector;
  const Point3 at(p[0], p[1], p[2]);
  return useTransform ? nodeTransform.PointTransform(at) : at;
}

float PRTReader::PRTparticleSystem::sizeFast(int i) {
  float s = 1.0f;
  return readFloats(loaded.sizeIndex, i, &s, 1) ? s : 1.0f;
}

Point3 PRTReader::PRTparticleSystem::velocityFast(int i) {
  float v[3];
  if (!readFloats(loaded.velocityIndex, i, v, 3)) return zeroVector;
  Point3 velocity = Point3(v[0], v[1], v[2]) * velocityMultiplier;
  if (useTransform) velocity = nodeTransform.VectorTransform(velocity);
  return velocity * (float(GetTicksPerFrame()) / float(TIME_TICKSPERSEC));
}

float PRTReader::PRTparticleSystem::ageTicksFast(int i) {
  float age = 0.0f;
  if (!readFloats(loaded.ageIndex, i, &age, 1)) return 0.0f;
  return prtWholeTicks(age);
}

int64_t PRTReader::PRTparticleSystem::id(int i) {
  const int32_t c = loaded.idIndex;
  if (c < 0 || c >= loaded.definitions.count) return -1;
  const PrtIO::PRTChannelDefinition& d = loaded.definitions[c];
  if (d.arity < 1 || d.arity > kPrtMaxArity) return -1;
  if (d.dataType == PrtIO::kInt64) {
    int64_t values[kPrtMaxArity];
    return PrtIO::readParticleChannel(loaded, c, i, values) ? values[0] : -1;
  }
  float value = 0.0f;
  return readFloats(c, i, &value, 1) ? prtFloatId(value) : -1;
}

Point3 PRTReader::PRTparticleSystem::orientation(int i) {
  float q[4];
  const Quat rotation = readFloats(loaded.orientationIndex, i, q, 4) ? Quat(q[0], q[1], q[2], q[3]) : Quat();
  // The host's XYZ Euler angles of the rotation.
  Matrix3 m;
  rotation.MakeMatrix(m);
  const Point3 r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2);
  const float y = std::asin(std::fmax(-1.0f, std::fmin(1.0f, -r0.z)));
  const float x = std::atan2(r1.z, r2.z);
  const float z = std::atan2(r0.y, r0.x);
  return Point3(x, y, z) * kPrtDegrees;
}

Point3 PRTReader::PRTparticleSystem::colour(int i) {
  float c[3];
  return readFloats(loaded.colorIndex, i, c, 3) ? Point3(c[0], c[1], c[2]) : zeroVector;
}

Point3 PRTReader::PRTparticleSystem::ParticlePosition(TimeValue, int i) {
  return positionFast(i);
}

Point3 PRTReader::PRTparticleSystem::ParticleVelocity(TimeValue, int i) {
  return velocityFast(i) / float(GetTicksPerFrame());
}

float PRTReader::PRTparticleSystem::ParticleSize(TimeValue, int i) {
  return sizeFast(i);
}

TimeValue PRTReader::PRTparticleSystem::ParticleAge(TimeValue, int i) {
  return TimeValue(ageTicksFast(i));
}

int PRTReader::PRTparticleSystem::GetParticleIndex(int particleId) {
  // Particles without data all have the id -1, and the last of them is the one it names: no map is built
  // over a count that no data backs.
  if (loaded.recordSize == 0) return particleId == -1 && NumParticles() > 0 ? NumParticles() - 1 : 0;
  PrtSectionHold hold(idMapLock);
  if (!idMapBuilt) {
    const int n = NumParticles();
    for (int i = 0; i < n; ++i)
      if (int32_t* slot = idMap.insert(GetParticleBornIndex(i))) *slot = i;
    idMapBuilt = true;
  }
  const int32_t* found = idMap.find(particleId);
  return found ? *found : 0;
}

void PRTReader::PRTparticleSystem::load(const KYXUtils::KyxString& path) {
  char resolved[kPrtPathBuffer] = {};
  std::strncpy(resolved, path.c_str(), kPrtPathBuffer - 1);
  checkRendererAssetPath(resolved);
  KYXUtils::KyxString name(resolved);
  // The host's particle interfaces index particles with an int: a file of more is refused before it is read.
  if (!PrtIO::loadPRTFile(loaded, name.getWide(), INT32_MAX)) {
    loaded.count = 0;
    KYXUtils::logMessage(2, "The PRT reader could not read the particle file \"%s\".\n", name.c_str());
  }
  resetTables();
}

void PRTReader::PRTparticleSystem::recomputeBox() {
  owner->particleBox.Init();
  if (!isLoaded()) return;
  IParamBlock2* pb = owner->pblock2;
  const int limit = pb ? pb->GetInt(prt_prvlimit) : 0;
  const int64_t step = displayStep(loaded.count, limit);
  const Matrix3 kept = nodeTransform;
  nodeTransform = Matrix3();
  displayParticles(Point3(1.0f, 1.0f, 1.0f), float(step > 0 ? step : 1), nullptr, &owner->particleBox, -1,
                   1.0f, nullptr);
  nodeTransform = kept;
}

bool PRTReader::PRTparticleSystem::UpdateParticles(INode* node, TimeValue t) {
  IParamBlock2* pb = owner->pblock2;
  if (!pb) return false;
  if (t != idMapTime) {
    PrtSectionHold hold(idMapLock);
    idMap.clear();
    idMapTime = t;
    idMapBuilt = false;
  }
  const bool use = pb->GetInt(prt_usetm, 0) != 0;
  if (use != useTransform) {
    resetTables();
    useTransform = use;
  }
  nodeTransform = node ? node->GetObjectTM(t) : Matrix3();
  lastNode = node;
  velocityMultiplier = pb->GetFloat(prt_velmult, 0);
  owner->showParticleCount();
  const MCHAR* pattern = pb->GetStr(prt_prtpath, t);
  const KYXUtils::KyxString path = KYXUtils::expandFramePattern(
      KYXUtils::KyxString(pattern ? pattern : u"").c_str(), t / GetTicksPerFrame(), "");
  if (!(path == fileName.c_str())) {
    fileName = path;
    if (path.length() > 0) {
      load(path);
    } else {
      loaded.count = 0;
      loaded.definitions.setSize(0);
      loaded.data.freeMem();
      resetTables();
    }
    recomputeBox();
    writeParticleChannelFlags(owner, NumParticles(), hasVelocity(), hasAge());
  }
  return true;
}
