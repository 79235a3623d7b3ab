/*
 * Turns a channel name on a particle node into a reader that writes three floats per particle, and
 * lists the names a node offers. Creation tries its sources in a fixed order: the current frame's
 * particle data, then thinkingParticles, then the five standard channels of the extended
 * interface. Readers keep the interface pointer and query it at each getValue, so that interface
 * has to outlive them. Single numbers are repeated in all three outputs, and a null reader means
 * the channel could not be resolved.
 */
#include "max/render/ParticleTexChannelReaders.h"

#include <cstring>

#include "cache/CacheSequenceSearch.h"
#include "cache/KestrixFramePartSys.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "sim/core/frame/KestrixFrameData.h"

using KestrixParticleTexBase::ParticleChannelToVector3;
using KYXUtils::KyxArray;
using KYXUtils::KyxString;

namespace {

// Ages and life spans arrive in ticks and leave in seconds: 2400 ticks read as 0.5.
constexpr float kTicksPerSecond = 4800.0f;
// These names must match the ones standardChannelReader compares against; a name added only here
// would be listed but give no reader.
constexpr const char* kStandardChannels[] = {"position", "velocity", "size", "age", "life"};

void fillChannel(float out[3], float v) {
  out[0] = out[1] = out[2] = v;
}

// The extended interface's index; a reader is never asked beyond an int's range.
int channelIndex(int64_t index) {
  // Out-of-range values become -1 rather than being narrowed, because 4294967296 cut to 32 bits
  // would be 0 and would read the first particle's data.
  return index < 0 || index > INT32_MAX ? -1 : int(index);
}

ParticleChannelToVector3* standardChannelReader(const KyxString& name, IParticleObjectExt* ext, TimeValue t) {
  // The standard readers use the interface without testing it, so a null one has to stop here.
  if (!ext) return nullptr;
  if (name == "position") return new ParticleChannelObjPos(ext, t);
  if (name == "velocity") return new ParticleChannelObjVel(ext, t);
  if (name == "size") return new ParticleChannelObjSize(ext, t);
  if (name == "age") return new ParticleChannelObjAge(ext, t);
  if (name == "life") return new ParticleChannelObjLife(ext, t);
  return nullptr;
}

IThinkingParticles* thinkingParticlesOf(INode* provider, TimeValue t) {
  Object* object = provider ? provider->EvalWorldState(t).obj : nullptr;
  // The class is tested first because the static_cast below checks nothing itself.
  if (!object || object->ClassID() != KestrixIds::kThinkingParticlesClassId) return nullptr;
  return static_cast<IThinkingParticles*>(object->GetInterface(THINKINGPARTICLES_INTERFACE));
}

// The group of thinkingParticles named exactly `name`; -1 when none.
int thinkingParticlesGroup(IThinkingParticles* tp, const KyxString& name) {
  for (int g = 0, n = tp->NumGroups(); g < n; ++g) {
    const MCHAR* groupName = tp->GroupName(g);
    // Unnamed groups are skipped, and of two groups with the same name the first wins.
    if (groupName && KyxString(groupName) == name.c_str()) return g;
  }
  return -1;
}

ParticleChannelToVector3* thinkingParticlesReader(IThinkingParticles* tp, int group, int channel) {
  // A channel of a type not handled here gets no reader, although listParticleTexChannels still
  // lists its name.
  switch (tp->DataChannelType(group, channel)) {
    case TP_CHANNEL_MATRIX:
      return new ParticleChannelTPDataChannelAlignment(tp, group, channel);
    case TP_CHANNEL_COLOR:
      return new ParticleChannelTPDataChannelColor(tp, group, channel);
    case TP_CHANNEL_FLOAT:
      return new ParticleChannelTPDataChannelFloat(tp, group, channel);
    case TP_CHANNEL_POINT3:
      return new ParticleChannelTPDataChannelPoint3(tp, group, channel);
    case TP_CHANNEL_INT:
      return new ParticleChannelTPDataChannelInt(tp, group, channel);
    default:
      return nullptr;
  }
}

}  // namespace

bool ParticleChannelObjPos::getValue(int64_t index, float out[3]) {
  const Point3* p = object->GetParticlePositionByIndex(channelIndex(index));
  // On failure the output is left untouched, so callers must test the result before using it.
  if (!p) return false;
  out[0] = p->x, out[1] = p->y, out[2] = p->z;
  return true;
}

bool ParticleChannelObjVel::getValue(int64_t index, float out[3]) {
  const Point3* v = object->GetParticleSpeedByIndex(channelIndex(index));
  if (!v) return false;
  out[0] = v->x, out[1] = v->y, out[2] = v->z;
  return true;
}

bool ParticleChannelObjSize::getValue(int64_t index, float out[3]) {
  fillChannel(out, object->GetParticleScaleByIndex(channelIndex(index)));
  // The interface returns a plain number with no sign of failure, so this reports success even
  // when the index became -1. Age and life behave the same way.
  return true;
}

bool ParticleChannelObjAge::getValue(int64_t index, float out[3]) {
  fillChannel(out, float(object->GetParticleAgeByIndex(channelIndex(index))) / kTicksPerSecond);
  return true;
}

bool ParticleChannelObjLife::getValue(int64_t index, float out[3]) {
  fillChannel(out, float(object->GetParticleLifeSpanByIndex(channelIndex(index))) / kTicksPerSecond);
  return true;
}

bool ParticleChannelTPDataChannel::read(int64_t index, TPDataValue& value) const {
  // The range test runs before the cast and short-circuits, so an index that doesn't fit an int
  // never reaches the interface. After false, the value must not be used.
  return index >= 0 && index <= INT32_MAX && particles->GetDataValue(group, channel, int(index), value);
}

bool ParticleChannelTPDataChannelAlignment::getValue(int64_t index, float out[3]) {
  TPDataValue v;
  if (!read(index, v)) return false;
  const Point3 row = v.matrix.GetTrans();
  out[0] = row.x, out[1] = row.y, out[2] = row.z;
  return true;
}

bool ParticleChannelTPDataChannelColor::getValue(int64_t index, float out[3]) {
  TPDataValue v;
  if (!read(index, v)) return false;
  out[0] = v.color.r, out[1] = v.color.g, out[2] = v.color.b;
  return true;
}

bool ParticleChannelTPDataChannelFloat::getValue(int64_t index, float out[3]) {
  TPDataValue v;
  if (!read(index, v)) return false;
  fillChannel(out, v.f);
  return true;
}

bool ParticleChannelTPDataChannelPoint3::getValue(int64_t index, float out[3]) {
  TPDataValue v;
  if (!read(index, v)) return false;
  out[0] = v.p.x, out[1] = v.p.y, out[2] = v.p.z;
  return true;
}

bool ParticleChannelTPDataChannelInt::getValue(int64_t index, float out[3]) {
  TPDataValue v;
  if (!read(index, v)) return false;
  // Integers beyond 16777216 lose precision as floats: 16777217 reads as 16777216.
  fillChannel(out, float(v.i));
  return true;
}

ParticleChannelToVector3* createParticleTexChannelReader(const KyxString& name, INode* system, TimeValue t) {
  KyxArray<int> indices;
  Object* gathered = nullptr;
  IParticleObjectExt* ext = nullptr;
  ParticleGather3dsMax gather;
  // A node with no particles at this time gets no reader, even for a valid name.
  if (gather.evaluate(system, nullptr, t, indices, &gathered, &ext, nullptr) <= 0) return nullptr;
  KyxString systemName;
  bool isParticleSys = false;
  INode* provider = resolveParticleSysNode(system, systemName, isParticleSys);
  if (isParticleSys && gathered && gathered->GetInterface(KestrixIds::kRenderComponent)) {
    KestrixRendDataInterface* component = rendDataOf(gathered);
    KestrixFrameData* frame = component ? component->getCurrentFrame() : nullptr;
    // The frame may hold several systems, so the one behind this node is found by name. If there
    // is no frame or no match, the search goes on with the sources below instead of failing.
    const int found = frame ? frame->findParticleSystem(systemName.c_str()) : -1;
    if (found >= 0)
      return KestrixParticleTexBase::createParticleChannelAdaptor(name, getFramePartSys(*frame, found));
  }
  if (isParticleSys)
    if (IThinkingParticles* tp = thinkingParticlesOf(provider, t)) {
      // A data channel named like a standard one is read where the standard channels are.
      if (ParticleChannelToVector3* standard = standardChannelReader(name, ext, t)) return standard;
      const int group = thinkingParticlesGroup(tp, systemName);
      // From here failure is final: the standard names were already tried above, so falling
      // through to them again would gain nothing.
      if (group < 0) return nullptr;
      for (int c = 0, n = tp->NumDataChannels(group); c < n; ++c) {
        const MCHAR* channelName = tp->DataChannelName(group, c);
        if (channelName && KyxString(channelName) == name.c_str())
          return thinkingParticlesReader(tp, group, c);
      }
      return nullptr;
    }
  return standardChannelReader(name, ext, t);
}

KyxArray<KyxString> listParticleTexChannels(INode* system, TimeValue t) {
  KyxArray<KyxString> names;
  KyxString systemName;
  bool isParticleSys = false;
  INode* provider = resolveParticleSysNode(system, systemName, isParticleSys);
  if (isParticleSys) {
    // The particle-system node answers the frame-data interface through its provider.
    Object* object = system->EvalWorldState(t).obj;
    auto* frameData =
        object
            ? static_cast<KestrixFrameDataInterface*>(object->GetInterface(KestrixIds::kFrameDataInterface))
            : nullptr;
    // The provider is evaluated only when the node's own object lacks the interface. The
    // assignment inside the condition keeps the provider's object for the cast below.
    if (!frameData && provider && (object = provider->EvalWorldState(t).obj))
      frameData =
          static_cast<KestrixFrameDataInterface*>(object->GetInterface(KestrixIds::kFrameDataInterface));
    // The names from the cache are the whole answer here; neither the standard names nor
    // thinkingParticles channels are added.
    if (frameData) return getParticleChannelNames(frameData->getCachePath(0).c_str(), systemName.c_str());
  }
  KyxArray<int> indices;
  IParticleObjectExt* ext = nullptr;
  ParticleGather3dsMax gather;
  Object* gathered = nullptr;
  // This is more lenient than creating a reader: with zero particles but a gathered object the
  // names are still listed, while createParticleTexChannelReader returns null for the same node
  // and time.
  if (gather.evaluate(system, nullptr, t, indices, &gathered, &ext, nullptr) <= 0 && !gathered) return names;
  if (ext)
    for (const char* standard : kStandardChannels) names.append(KyxString(standard));
  IThinkingParticles* tp = isParticleSys ? thinkingParticlesOf(provider, t) : nullptr;
  // A group of -1 also covers a null interface, which makes the loop's bound 0, so the null
  // pointer is never used.
  const int group = tp ? thinkingParticlesGroup(tp, systemName) : -1;
  for (int c = 0, n = group >= 0 ? tp->NumDataChannels(group) : 0; c < n; ++c) {
    const MCHAR* channelName = tp->DataChannelName(group, c);
    // A data channel named "size" can appear twice in the list, once as standard and once from
    // here; while the extended interface exists, both resolve to the standard reader.
    if (channelName) names.append(KyxString(channelName));
  }
  return names;
}
