// Particle Flow as its actions and readers see it: the identities it publishes for its actions and the
// commands Particle View sends to an action's class descriptor; the particle container with its channel
// container, the particle amount and the typed channels; the channel mask an action declares; the random
// generator an action links to a container; the bases of simple operators and tests; and the interfaces of
// a system (IPFSystem), a particle group (IParticleGroup) and an action list (IPFActionList). The stand-in
// system that drives these is ParticleFlowSystem.h. Left out: Particle View, shapes, materials per particle,
// collisions and the integrator's own interface (an operator moves particles itself, or the system by their
// speed when asked).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/host/BitArray.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/Object.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/Tab.h"
#include "platform/win32/Gdi.h"

class INode;

constexpr Class_ID PFOperatorSubClassID(0x74f93a02, 0x1eb34000);
constexpr Class_ID PFTestSubClassID(0x74f93a04, 0x1eb34000);

// Execute commands of an action's descriptor; each answers through its first argument.
enum PFDescriptorCommand {
  // The action's description: an MSTR* receives the text.
  kPF_GetActionDescription = 781,
  // Whether Particle View lists the action in its depot: a bool*.
  kPF_PViewPublic = 783,
  // The depot category: an MSTR* receives the text.
  kPF_PViewCategory = 784,
  // Whether the operator starts particles (a birth): a bool*.
  kPF_IsBirth = 785,
  // The depot icons: two bitmap handles, into the first and second arguments.
  kPF_PViewDepotIcon = 787,
};

// A time finer than a tick: the tick and the fraction of a tick after it.
struct PreciseTimeValue {
  PreciseTimeValue() = default;
  PreciseTimeValue(::TimeValue t, float f = 0.0f) : tick(t), fraction(f) {}
  ::TimeValue TimeValue() const { return tick; }
  operator float() const { return float(tick) + fraction; }
  bool operator==(const PreciseTimeValue& o) const { return tick == o.tick && fraction == o.fraction; }
  ::TimeValue tick = 0;
  float fraction = 0.0f;
};

// A particle's identity: its index in the system and its born index (the order of its birth).
struct ParticleID {
  int index = 0;
  int born = 0;
  bool operator==(const ParticleID& o) const { return index == o.index && born == o.born; }
};

// Channel identities: a channel's read interface has the second word 0x1eb34500, its write interface
// 0x1eb34501; the class of a channel (which kind of value it holds) has the second word 0x1eb34100.
constexpr ULONG kPFChannelReadWord = 0x1eb34500;
constexpr ULONG kPFChannelWriteWord = 0x1eb34501;
constexpr ULONG kPFChannelClassWord = 0x1eb34100;
constexpr Interface_ID PFChannelRead(ULONG first) {
  return Interface_ID(first, kPFChannelReadWord);
}
constexpr Interface_ID PFChannelWrite(ULONG first) {
  return Interface_ID(first, kPFChannelWriteWord);
}
constexpr Class_ID PFChannelClass(ULONG first) {
  return Class_ID(first, kPFChannelClassWord);
}

constexpr ULONG kPFChannelAmount = 0x74f93b00;
constexpr ULONG kPFChannelNew = 0x74f93b01;
constexpr ULONG kPFChannelID = 0x74f93b02;
constexpr ULONG kPFChannelTime = 0x74f93b03;
constexpr ULONG kPFChannelBirthTime = 0x74f93b04;
constexpr ULONG kPFChannelEventStart = 0x74f93b05;
constexpr ULONG kPFChannelPosition = 0x74f93b06;
constexpr ULONG kPFChannelSpeed = 0x74f93b07;
constexpr ULONG kPFChannelOrientation = 0x74f93b09;
constexpr ULONG kPFChannelSelection = 0x74f93b13;

// The value kinds of channels, by the first word of their class.
constexpr ULONG kPFClassBool = 0x74f93b03;
constexpr ULONG kPFClassNew = 0x74f93b01;
constexpr ULONG kPFClassID = 0x74f93b02;
constexpr ULONG kPFClassFloat = 0x74f93b05;
constexpr ULONG kPFClassPoint3 = 0x74f93b07;
constexpr ULONG kPFClassPTV = 0x74f93b08;
constexpr ULONG kPFClassQuat = 0x74f93b0b;

constexpr Interface_ID PARTICLECHANNELAMOUNTR_INTERFACE = PFChannelRead(kPFChannelAmount);
constexpr Interface_ID PARTICLECHANNELAMOUNTW_INTERFACE = PFChannelWrite(kPFChannelAmount);
constexpr Interface_ID CHANNELCONTAINER_INTERFACE(0x74f93c00, 0x1eb34600);

// An object of the particle system that hands out interfaces by identifier (a particle container is one).
class IObject {
 public:
  virtual ~IObject() = default;
  virtual BaseInterface* GetInterface(Interface_ID id) = 0;
};

// How many particles the container holds.
class IParticleChannelAmountR : public BaseInterface {
 public:
  virtual int Count() = 0;
};

// Adding and removing particles. Every channel grows or shrinks with the amount; a refused change leaves the
// container as it was.
class IParticleChannelAmountW : public BaseInterface {
 public:
  // Appends num particles (their channel values default); refuses a negative num and a total beyond
  // 2^31 - 1.
  virtual bool AddParticles(int num) = 0;
  // Removes particles start .. start + num - 1; refuses a range outside the amount.
  virtual bool DeleteParticles(int start, int num) = 0;
  // Removes the particles whose bits are set; bits past the amount are not looked at.
  virtual bool DeleteParticles(const BitArray& toRemove) = 0;
  virtual void ZeroCount() = 0;
};

// A channel's values by particle index; an index outside the amount reads as the default value.
template <class T>
class IParticleChannelR : public BaseInterface {
 public:
  virtual int Count() = 0;
  virtual T GetValue(int index) = 0;
  // Whether the index is a particle's; the reads that answer false are refused.
  virtual bool GetValue(int index, T& value) = 0;
};

// Writes answer false for an index outside the amount and change nothing.
template <class T>
class IParticleChannelW : public BaseInterface {
 public:
  virtual bool SetValue(int index, const T& value) = 0;
};

using IParticleChannelBoolR = IParticleChannelR<bool>;
using IParticleChannelBoolW = IParticleChannelW<bool>;
using IParticleChannelNewR = IParticleChannelR<bool>;
using IParticleChannelNewW = IParticleChannelW<bool>;
using IParticleChannelIDR = IParticleChannelR<ParticleID>;
using IParticleChannelIDW = IParticleChannelW<ParticleID>;
using IParticleChannelFloatR = IParticleChannelR<float>;
using IParticleChannelFloatW = IParticleChannelW<float>;
using IParticleChannelPoint3R = IParticleChannelR<Point3>;
using IParticleChannelPoint3W = IParticleChannelW<Point3>;
using IParticleChannelPTVR = IParticleChannelR<PreciseTimeValue>;
using IParticleChannelPTVW = IParticleChannelW<PreciseTimeValue>;
using IParticleChannelQuatR = IParticleChannelR<Quat>;
using IParticleChannelQuatW = IParticleChannelW<Quat>;

// The channels of a container by their read and write identifiers.
class IChannelContainer : public BaseInterface {
 public:
  Interface_ID GetID() override { return CHANNELCONTAINER_INTERFACE; }
  // The channel's read or write interface, or null when the container has no such channel.
  virtual BaseInterface* GetChannel(Interface_ID id) = 0;
  // The channel of that read/write pair, made when missing as a channel of channelClassID's value kind with
  // one default value per particle; newChannel tells whether it was just made. Null for a class of no known
  // value kind, or when the pair is held by a channel of another kind. A private channel belongs to the action
  // node that asked for it; a transferable one goes with its particles from event to event.
  virtual BaseInterface* EnsureInterface(Interface_ID id, Class_ID channelClassID, bool isTransferable,
                                         Interface_ID readID, Interface_ID writeID, bool isPrivate = false,
                                         INode* actionNode = nullptr, Object* particleSystem = nullptr,
                                         bool* newChannel = nullptr) = 0;
};

// A container of particles: the amount, the channel container and each channel's interfaces, by identifier.
class IParticleContainer : public IObject, public IChannelContainer {};

// The channels an action reads and writes: the standard ones as two bit masks, others by identifier.
class ParticleChannelMask {
 public:
  ParticleChannelMask(DWORD readMask = 0, DWORD writeMask = 0) : readMask(readMask), writeMask(writeMask) {}
  void AddChannel(Interface_ID id) { ids.push_back(id); }
  DWORD GetReadMask() const { return readMask; }
  DWORD GetWriteMask() const { return writeMask; }
  int NumChannels() const { return int(ids.size()); }
  Interface_ID GetChannel(int i) const { return i >= 0 && i < NumChannels() ? ids[size_t(i)] : Interface_ID(); }

 private:
  DWORD readMask;
  DWORD writeMask;
  std::vector<Interface_ID> ids;
};

// A seeded pseudo-random sequence, the same for the same seed on every machine.
class RandGenerator {
 public:
  explicit RandGenerator(int seed = 12345) { srand(seed); }
  void srand(int seed) { state = uint64_t(uint32_t(seed)) * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull; }
  // Uniform in [0, 1).
  float Rand01() { return float(next() >> 40) / float(1 << 24); }
  // Uniform in [-1, 1].
  float Rand11() { return float(next() >> 40) / float((1 << 24) - 1) * 2.0f - 1.0f; }

 private:
  uint64_t next() {
    // SplitMix64: one multiply-xorshift step per number.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state = 0;
};

// The random generators an action keeps, one per container it works on, each seeded at Init.
class RandObjLinker {
 public:
  void Init(IObject* container, int seed) { generators[container] = std::make_unique<RandGenerator>(seed); }
  void Release(IObject* container) { generators.erase(container); }
  RandGenerator* GetRandGenerator(IObject* container) {
    auto it = generators.find(container);
    return it == generators.end() ? nullptr : it->second.get();
  }

 private:
  std::map<IObject*, std::unique_ptr<RandGenerator>> generators;
};

// The integration a system offers its actions; the stand-in moves nothing itself.
class IPFIntegrator {
 public:
  virtual ~IPFIntegrator() = default;
};

// An action of an event: what it uses, when it acts, its random seed and generators. The system calls Init
// before an action first works on a container and Release when it is done with it.
class PFSimpleAction : public HelperObject {
 public:
  virtual bool Init(IObject* pCont, Object* pSystem, INode* pNode) {
    (void)pSystem, (void)pNode;
    randLinker.Init(pCont, GetRandSeed());
    return true;
  }
  virtual bool Release(IObject* pCont) {
    randLinker.Release(pCont);
    return true;
  }
  virtual const ParticleChannelMask& ChannelsUsed(const Interval& time) const = 0;
  virtual Interval GetActivityInterval() const { return FOREVER; }
  virtual int GetRandSeed() const { return randSeed; }
  virtual bool SetRandSeed(int seed) {
    randSeed = seed;
    return true;
  }
  RandGenerator* GetRandGenerator(IObject* pCont) { return randLinker.GetRandGenerator(pCont); }
  virtual bool IsTest() const { return false; }
  // Particle View's pictures of the action, active and inactive, and of a test that passed or not; null for
  // a picture the action has none of.
  virtual HBITMAP GetActivePViewIcon() { return nullptr; }
  virtual HBITMAP GetInactivePViewIcon() { return nullptr; }
  virtual HBITMAP GetTruePViewIcon() { return nullptr; }
  virtual HBITMAP GetFalsePViewIcon() { return nullptr; }

 protected:
  RandObjLinker randLinker;
  int randSeed = 12345;
};

// An operator changes the particles of its event over [timeStart, timeEnd]; false when it failed.
class PFSimpleOperator : public PFSimpleAction {
 public:
  virtual bool Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object* pSystem,
                       INode* pNode, INode* actionNode, IPFIntegrator* integrator) = 0;
};

// A test sets the bit of each particle that passes (testTrue, sized to the amount by the system) and may give
// each its time of passing; passing particles go on to the next event.
class PFSimpleTest : public PFSimpleAction {
 public:
  bool IsTest() const override { return true; }
  virtual bool Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object* pSystem,
                       INode* pNode, INode* actionNode, IPFIntegrator* integrator, BitArray& testTrue,
                       Tab<float>& testTime) = 0;
};

// The system an event belongs to.
class IPFSystem : public BaseInterface {
 public:
  Interface_ID GetID() override { return PFSYSTEM_INTERFACE; }
  // How many particles the system may bear in all.
  virtual int GetBornAllowance() = 0;
  // How many particles are born for each one the birth operators ask for (the viewport or render share).
  virtual float GetMultiplier(TimeValue t) = 0;
  // Switches between the viewport and the render state; answers whether the state changed.
  virtual bool SetRenderState(bool renderState = true) = 0;
  virtual bool IsRenderState() const = 0;
  // How many particles the user has selected in the system, and whether the particle of a born index is one
  // of them.
  virtual int NumParticlesSelected() = 0;
  virtual bool IsParticleSelected(int bornIndex) = 0;
};

// An event as its particles see it: the system node it belongs to and the node of its action list.
class IParticleGroup : public BaseInterface {
 public:
  Interface_ID GetID() override { return PARTICLEGROUP_INTERFACE; }
  virtual INode* GetParticleSystem() = 0;
  virtual INode* GetActionList() = 0;
  virtual IObject* GetParticleContainer() = 0;
};

// The actions of an event, in the order they run.
class IPFActionList : public BaseInterface {
 public:
  Interface_ID GetID() override { return PFACTIONLIST_INTERFACE; }
  virtual int NumActions() = 0;
  virtual Object* GetAction(int i) = 0;
  // Takes the action (a Particle Flow operator or test); false for any other object.
  virtual bool AppendAction(Object* action) = 0;
};
