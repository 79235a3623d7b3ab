/*
 * Implements the two particle doubles' lookups and puts their classes into the class directory.
 * The PRT Loader class is added once during static initialisation, while the thinkingParticles
 * class is added or removed each time the sync function compares the plug-in entries. Readers
 * reach the group and channel methods through GetInterface; these answer from the public vectors a
 * test fills, and a bad index gives null, -1, 0 or false. Prepare only records its arguments, so
 * reads do not depend on it.
 */
#include "platform/host/ParticleDoubles.h"

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"
#include "platform/host/Interface.h"

namespace {

HostClassDesc* makeThinkingParticlesDesc() {
  return new HostClassDesc(u"thinkingParticles", GEOMOBJECT_CLASS_ID, THINKINGPARTICLES_CLASS_ID,
                           u"Particle Systems", []() -> Object* { return new ThinkingParticlesDouble; });
}

HostClassDesc* makePRTLoaderDesc() {
  return new HostClassDesc(u"PRT_Loader", GEOMOBJECT_CLASS_ID, PRTLOADER_CLASS_ID, u"Particle Systems",
                           []() -> Object* { return new PRTLoaderDouble; });
}

// Runs before main; the descriptor is a function-local static, so it is built on this first call
// whatever the order of other initialisers.
const bool prtLoaderRegistered = [] {
  ClassDirectory::GetClassDirectory().AddClass(GetPRTLoaderDesc());
  return true;
}();

}  // namespace

ClassDesc2* GetThinkingParticlesDesc() {
  // Made once and kept, so that AddClass and RemoveClass are given the same pointer.
  static HostClassDesc* desc = makeThinkingParticlesDesc();
  return desc;
}

ClassDesc2* GetPRTLoaderDesc() {
  static HostClassDesc* desc = makePRTLoaderDesc();
  return desc;
}

void HostTest::syncThinkingParticlesClass() {
  Interface* ip = GetCOREInterface();
  bool listed = false;
  for (int i = 0; i < ip->GetPlugInEntryCount() && !listed; ++i) {
    const std::u16string desc = ip->GetPlugInDesc(i);
    // Searching backwards from position 0 tests the prefix only: "thinkingParticles 6" matches,
    // "my thinkingParticles" does not.
    listed = desc.rfind(u"thinkingParticles", 0) == 0;
  }
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  if (listed)
    dir.AddClass(GetThinkingParticlesDesc());
  else
    dir.RemoveClass(GetThinkingParticlesDesc());
}

BaseInterface* ThinkingParticlesDouble::GetInterface(Interface_ID id) {
  // The cast picks one base, since a direct conversion to BaseInterface would be ambiguous.
  if (id == THINKINGPARTICLES_INTERFACE) return static_cast<IThinkingParticles*>(this);
  if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
  return GeomObject::GetInterface(id);
}

void ThinkingParticlesDouble::Prepare(TimeValue t, INode* node) {
  preparedTime = t;
  preparedNode = node;
  ++prepareCount;
}

const MCHAR* ThinkingParticlesDouble::GroupName(int group) {
  return hasGroup(group) ? groups[size_t(group)].name.c_str() : nullptr;
}

int ThinkingParticlesDouble::NumGroupParticles(int group) {
  return hasGroup(group) ? int(groups[size_t(group)].particles.size()) : 0;
}

int ThinkingParticlesDouble::GroupParticle(int group, int k) {
  if (!hasGroup(group) || k < 0 || k >= NumGroupParticles(group)) return -1;
  return groups[size_t(group)].particles[size_t(k)];
}

const MCHAR* ThinkingParticlesDouble::ParticleGroupName(int i) {
  // The first group listing the index wins; a particle in no group gives null even if it exists.
  for (const TPGroup& g : groups)
    for (int p : g.particles)
      if (p == i) return g.name.c_str();
  return nullptr;
}

int ThinkingParticlesDouble::NumDataChannels(int group) {
  return hasGroup(group) ? int(groups[size_t(group)].channels.size()) : 0;
}

const MCHAR* ThinkingParticlesDouble::DataChannelName(int group, int channel) {
  // A bad group counts 0 channels, so this test also refuses it before groups is indexed.
  if (channel < 0 || channel >= NumDataChannels(group)) return nullptr;
  return groups[size_t(group)].channels[size_t(channel)].name.c_str();
}

int ThinkingParticlesDouble::DataChannelType(int group, int channel) {
  if (channel < 0 || channel >= NumDataChannels(group)) return -1;
  return groups[size_t(group)].channels[size_t(channel)].type;
}

bool ThinkingParticlesDouble::GetDataValue(int group, int channel, int particle, TPDataValue& value) {
  if (channel < 0 || channel >= NumDataChannels(group)) return false;
  // Values are sparse, so the particle index is searched for; value stays untouched when none
  // matches.
  for (const auto& [index, v] : groups[size_t(group)].channels[size_t(channel)].values)
    if (index == particle) {
      value = v;
      return true;
    }
  return false;
}

bool ThinkingParticlesDouble::UpdateParticles(INode* node, TimeValue t) {
  (void)node, (void)t;
  return true;
}

void PRTLoaderDouble::setChannelFlags(bool velocities, bool ages) {
  // The byte order is fixed: velocities without ages is stored as 1, 0.
  auto* bytes = static_cast<unsigned char*>(MAX_malloc(2));
  bytes[0] = velocities ? 1 : 0;
  bytes[1] = ages ? 1 : 0;
  AddAppDataChunk(PARTICLE_CHANNEL_FLAGS_CLASS_ID, PARTICLE_CHANNEL_FLAGS_SUPER_CLASS,
                  PARTICLE_CHANNEL_FLAGS_SUB_ID, 2, bytes);
}
