// Doubles of two particle products that plug-ins recognise by class identifier and read through their particle
// interfaces. The thinkingParticles double (class (0x490e5a33, 0x45da39cf), "thinkingParticles") holds named
// groups, each listing its particles' indices and named data channels; every particle has a position, a speed
// and a size. Its class is in the class directory only while a plug-in directory entry's description begins
// with "thinkingParticles", as the product's class is there only when the product is installed. The PRT
// Loader double (class (0x46b7f5c2, 0x4d2a17b6), "PRT_Loader") answers the integer interface 0x11D0 with its
// particle object, a host particle system (as Object*), and may carry the particle channel-flags chunk. The
// particle interfaces of thinkingParticles are this host's own (IThinkingParticles); their order of use is what
// readers rely on: Prepare, then the groups, then the particles. Left out: dynamics, rules, shapes and the
// loader's file reading (a test sets its particles).
#pragma once

#include <string>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/ParticleObjects.h"

constexpr Class_ID THINKINGPARTICLES_CLASS_ID(0x490e5a33, 0x45da39cf);
constexpr Class_ID PRTLOADER_CLASS_ID(0x46b7f5c2, 0x4d2a17b6);
constexpr ULONG PRTLOADER_PARTICLES_INTERFACE = 0x11D0;
constexpr Interface_ID THINKINGPARTICLES_INTERFACE(0x7e570004, 0x0000d0d0);
// The particle channel-flags chunk: two bytes, velocities present and ages present.
constexpr Class_ID PARTICLE_CHANNEL_FLAGS_CLASS_ID(0x583e7058, 0xc5ee91de);
constexpr SClass_ID PARTICLE_CHANNEL_FLAGS_SUPER_CLASS = 16;
constexpr DWORD PARTICLE_CHANNEL_FLAGS_SUB_ID = 0;

// The kinds of a thinkingParticles data channel.
enum TPDataChannelType : int {
  TP_CHANNEL_MATRIX = 5,
  TP_CHANNEL_COLOR = 20,
  TP_CHANNEL_FLOAT = 25,
  TP_CHANNEL_POINT3 = 26,
  TP_CHANNEL_INT = 27
};

// One value of a data channel; the member of the channel's kind is set.
struct TPDataValue {
  Matrix3 matrix;
  Color color;
  float f = 0.0f;
  Point3 p;
  int i = 0;
};

struct TPDataChannel {
  std::u16string name;
  int type = TP_CHANNEL_FLOAT;
  // By particle index; particles of other groups have no value.
  std::vector<std::pair<int, TPDataValue>> values;
};

struct TPGroup {
  std::u16string name;
  std::vector<int> particles;
  std::vector<TPDataChannel> channels;
};

struct TPParticle {
  Point3 position;
  // Units per tick.
  Point3 speed;
  float size = 1.0f;
  TimeValue age = 0;
};

class IThinkingParticles : public BaseInterface {
 public:
  Interface_ID GetID() override { return THINKINGPARTICLES_INTERFACE; }
  // Makes the particles of time t ready for reading, in the space of node (its world space).
  virtual void Prepare(TimeValue t, INode* node) = 0;
  virtual int NumGroups() = 0;
  // Null past the last group.
  virtual const MCHAR* GroupName(int group) = 0;
  virtual int NumGroupParticles(int group) = 0;
  // The particle's index; -1 past the group's last.
  virtual int GroupParticle(int group, int k) = 0;
  // The name of the group particle i is in; null for an index of no particle.
  virtual const MCHAR* ParticleGroupName(int i) = 0;
  virtual int NumDataChannels(int group) = 0;
  virtual const MCHAR* DataChannelName(int group, int channel) = 0;
  // A TPDataChannelType; -1 past the last channel.
  virtual int DataChannelType(int group, int channel) = 0;
  // False when the channel or the particle has no value.
  virtual bool GetDataValue(int group, int channel, int particle, TPDataValue& value) = 0;
};

class ThinkingParticlesDouble : public GeomObject, public IThinkingParticles, public IParticleObjectExt {
 public:
  Class_ID ClassID() override { return THINKINGPARTICLES_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"thinkingParticles"; }
  BOOL IsParticleSystem() override { return TRUE; }
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override { return GeomObject::GetInterface(id); }

  void Prepare(TimeValue t, INode* node) override;
  int NumGroups() override { return int(groups.size()); }
  const MCHAR* GroupName(int group) override;
  int NumGroupParticles(int group) override;
  int GroupParticle(int group, int k) override;
  const MCHAR* ParticleGroupName(int i) override;
  int NumDataChannels(int group) override;
  const MCHAR* DataChannelName(int group, int channel) override;
  int DataChannelType(int group, int channel) override;
  bool GetDataValue(int group, int channel, int particle, TPDataValue& value) override;

  // Over every particle, in index order.
  bool UpdateParticles(INode* node, TimeValue t) override;
  int NumParticles() override { return int(particles.size()); }
  int GetParticleBornIndex(int i) override { return in(i) ? i : -1; }
  Point3* GetParticlePositionByIndex(int i) override { return in(i) ? &particles[size_t(i)].position : nullptr; }
  Point3* GetParticleSpeedByIndex(int i) override { return in(i) ? &particles[size_t(i)].speed : nullptr; }
  float GetParticleScaleByIndex(int i) override { return in(i) ? particles[size_t(i)].size : 0.0f; }
  TimeValue GetParticleAgeByIndex(int i) override { return in(i) ? particles[size_t(i)].age : -1; }
  Mesh* GetParticleShapeByIndex(int) override { return nullptr; }
  bool GetParticleTMByIndex(int, Matrix3&) override { return false; }

  std::vector<TPParticle> particles;
  std::vector<TPGroup> groups;
  // The time and node of the last Prepare (the double's particles do not move with either).
  TimeValue preparedTime = 0;
  INode* preparedNode = nullptr;
  int prepareCount = 0;

 private:
  bool in(int i) const { return i >= 0 && i < int(particles.size()); }
  bool hasGroup(int g) const { return g >= 0 && g < int(groups.size()); }
};

class PRTLoaderDouble : public GeomObject {
 public:
  PRTLoaderDouble() = default;
  ~PRTLoaderDouble() override { delete particleObject; }
  Class_ID ClassID() override { return PRTLOADER_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"PRT Loader"; }
  void* GetInterface(ULONG id) override {
    return id == PRTLOADER_PARTICLES_INTERFACE ? static_cast<Object*>(particleObject) : GeomObject::GetInterface(id);
  }
  BaseInterface* GetInterface(Interface_ID id) override { return GeomObject::GetInterface(id); }
  // Carries the channel-flags chunk: whether the loaded particles have velocities and ages.
  void setChannelFlags(bool velocities, bool ages);

  HostParticleSystem* particleObject = new HostParticleSystem;
};

ClassDesc2* GetThinkingParticlesDesc();
ClassDesc2* GetPRTLoaderDesc();

namespace HostTest {
// Puts the thinkingParticles class into the class directory, or takes it out, by the plug-in entries.
void syncThinkingParticlesClass();
}  // namespace HostTest
