// The least Particle Flow system, a test bed for Particle Flow actions and particle readers: a system object
// (class (0x50320c9a, 0), "PF_Source") lists event nodes; each event object ("Event") holds an action list
// and a particle group with its own particle container. Asked for a time, the system integrates from frame 0
// one step per frame: in each event in list order, the birth operators first (those whose descriptor answers
// kPF_IsBirth), then the other operators in list order, then the tests, whose passing particles move to the
// next event and run its actions in the same step. A particle's event start is the end of the step in which
// it was born or entered its event, and it is new (the "new" channel) only in that step. An operator moves
// particles itself, unless the system integrates (`integrates`, as Particle Flow's own integrator does): then
// after the operators of an event the particles that have a speed move by it (units per tick) to the end of
// the step. A time before the last integrated frame starts again from an empty system. The system answers
// IParticleObjectExt over all its alive particles, each event node over its own. Events and the system find
// each other by node handle, so a deleted node is simply gone. Left out: Particle View, shapes, materials,
// collisions, the global event and any render-only share of particles (the multiplier is 1). The user's particle
// selection is a set of born indices that the caller fills.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "platform/host/ClassDesc2.h"
#include "platform/host/ParticleFlow.h"
#include "platform/host/ParticleObjects.h"

constexpr Class_ID PFSOURCE_CLASS_ID(0x50320c9a, 0);
constexpr Class_ID PFEVENT_CLASS_ID(0x7e570003, 0x0000d0d0);

ClassDesc2* GetPFSourceDesc();
ClassDesc2* GetPFEventDesc();

// One channel's values; the container keeps them as long as the amount.
class PFChannelStore {
 public:
  virtual ~PFChannelStore() = default;
  virtual void resize(size_t n) = 0;
  virtual void remove(const BitArray& gone) = 0;
  // Appends particle i of this channel to other, a channel of the same kind.
  virtual void appendTo(PFChannelStore& other, int i) = 0;
  virtual BaseInterface* reader() = 0;
  virtual BaseInterface* writer() = 0;
  Class_ID channelClass;
  Interface_ID readId, writeId;
  bool transferable = true;
  bool isPrivate = false;
};

class ParticleContainer : public IParticleContainer,
                          public IParticleChannelAmountR,
                          public IParticleChannelAmountW {
 public:
  BaseInterface* GetInterface(Interface_ID id) override;
  BaseInterface* GetChannel(Interface_ID id) override;
  BaseInterface* EnsureInterface(Interface_ID id, Class_ID channelClassID, bool isTransferable,
                                 Interface_ID readID, Interface_ID writeID, bool isPrivate = false,
                                 INode* actionNode = nullptr, Object* particleSystem = nullptr,
                                 bool* newChannel = nullptr) override;
  int Count() override { return amount; }
  bool AddParticles(int num) override;
  bool DeleteParticles(int start, int num) override;
  bool DeleteParticles(const BitArray& toRemove) override;
  void ZeroCount() override;

  // Moves the particles whose bits are set to the end of other, with every transferable channel; their event
  // start becomes eventStart.
  bool moveTo(ParticleContainer& other, const BitArray& which, PreciseTimeValue eventStart);
  PFChannelStore* store(Interface_ID id);

 private:
  bool resizeAll(int n);
  int amount = 0;
  std::vector<std::unique_ptr<PFChannelStore>> channels;
};

// What the extended interface answers of one alive particle.
struct PFParticleView {
  Point3 position;
  Point3 speed;
  int born = 0;
  TimeValue age = 0;
  INode* group = nullptr;
};

class PFEventObject : public HelperObject,
                      public IParticleGroup,
                      public IPFActionList,
                      public IParticleObjectExt {
 public:
  PFEventObject() = default;
  ~PFEventObject() override;
  Class_ID ClassID() override { return PFEVENT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Event"; }
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override { return HelperObject::GetInterface(id); }

  // The box around the event's alive particles at t, each grown by its scale.
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box) override;
  INode* GetParticleSystem() override;
  INode* GetActionList() override;
  IObject* GetParticleContainer() override { return &container; }

  int NumActions() override { return int(actions.size()); }
  Object* GetAction(int i) override { return i >= 0 && i < NumActions() ? actions[size_t(i)] : nullptr; }
  bool AppendAction(Object* action) override;

  bool UpdateParticles(INode* node, TimeValue t) override;
  int NumParticles() override { return int(view.size()); }
  int GetParticleBornIndex(int i) override { return in(i) ? view[size_t(i)].born : -1; }
  Point3* GetParticlePositionByIndex(int i) override { return in(i) ? &view[size_t(i)].position : nullptr; }
  Point3* GetParticleSpeedByIndex(int i) override { return in(i) ? &view[size_t(i)].speed : nullptr; }
  float GetParticleScaleByIndex(int i) override { return in(i) ? 1.0f : 0.0f; }
  TimeValue GetParticleAgeByIndex(int i) override { return in(i) ? view[size_t(i)].age : -1; }
  Mesh* GetParticleShapeByIndex(int) override { return nullptr; }
  bool GetParticleTMByIndex(int, Matrix3&) override { return false; }
  INode* GetParticleGroup(int i) override { return in(i) ? view[size_t(i)].group : nullptr; }

  ParticleContainer container;
  // Handles of the system node (0 while the event belongs to none) and of this event's own node.
  ULONG systemHandle = 0;
  ULONG nodeHandle = 0;
  // The containers each action has been set up for (by action index).
  std::vector<bool> initialised;

 private:
  bool in(int i) const { return i >= 0 && i < int(view.size()); }
  std::vector<Object*> actions;
  std::vector<PFParticleView> view;
};

class PFSystemObject : public GeomObject, public IPFSystem, public IParticleObjectExt {
 public:
  PFSystemObject() = default;
  Class_ID ClassID() override { return PFSOURCE_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"PF Source"; }
  BOOL IsParticleSystem() override { return TRUE; }
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override { return GeomObject::GetInterface(id); }

  // Takes an event node (one whose object is an event of no other system) as the last event; false otherwise.
  bool AppendEvent(INode* systemNode, INode* eventNode);
  int NumEvents() const { return int(eventHandles.size()); }
  INode* GetEvent(int i);

  int GetBornAllowance() override { return bornAllowance; }
  float GetMultiplier(TimeValue) override { return 1.0f; }
  bool SetRenderState(bool renderState = true) override {
    const bool changed = renderState != rendering;
    rendering = renderState;
    return changed;
  }
  bool IsRenderState() const override { return rendering; }
  int NumParticlesSelected() override { return int(selectedBorn.size()); }
  bool IsParticleSelected(int bornIndex) override { return selectedBorn.count(bornIndex) != 0; }

  // Integrates to the frame of t (times before 0 leave the system empty).
  void integrateTo(TimeValue t);
  // The alive particles at t, of one event node or (null) of all.
  void collect(TimeValue t, INode* eventNode, std::vector<PFParticleView>& out);

  bool UpdateParticles(INode* node, TimeValue t) override;
  int NumParticles() override { return int(view.size()); }
  int NumParticlesGenerated() override { return generated; }
  int GetParticleBornIndex(int i) override { return in(i) ? view[size_t(i)].born : -1; }
  Point3* GetParticlePositionByIndex(int i) override { return in(i) ? &view[size_t(i)].position : nullptr; }
  Point3* GetParticleSpeedByIndex(int i) override { return in(i) ? &view[size_t(i)].speed : nullptr; }
  float GetParticleScaleByIndex(int i) override { return in(i) ? 1.0f : 0.0f; }
  TimeValue GetParticleAgeByIndex(int i) override { return in(i) ? view[size_t(i)].age : -1; }
  Mesh* GetParticleShapeByIndex(int) override { return nullptr; }
  bool GetParticleTMByIndex(int, Matrix3&) override { return false; }
  INode* GetParticleGroup(int i) override { return in(i) ? view[size_t(i)].group : nullptr; }

  int bornAllowance = 100000;
  ULONG nodeHandle = 0;
  // Whether the system moves particles by their speed after the operators.
  bool integrates = false;
  // The born indices the user has selected.
  std::set<int> selectedBorn;

 private:
  bool in(int i) const { return i >= 0 && i < int(view.size()); }
  void restart();
  void step(int frame);
  void integrate(ParticleContainer& cont, TimeValue end);
  std::vector<ULONG> eventHandles;
  // The last frame integrated; -1 before the first.
  int integrated = -1;
  int generated = 0;
  bool rendering = false;
  std::vector<PFParticleView> view;
};
