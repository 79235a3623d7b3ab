/*
 * Runs a particle simulation on demand and stores its particles as parallel typed arrays. A query
 * ends in collect, which steps the system forward to the frame asked for and then copies the
 * particles out of the event containers into flat views. Each step runs an event's actions on that
 * event's container, and moveTo hands the particles that pass a test to the next container. The
 * containers, the per-action initialised flags and the last integrated frame are shared state that
 * restart resets together. An event yields particles only after AppendEvent has tied it to a
 * system.
 */
#include "platform/host/ParticleFlowSystem.h"

#include <climits>
#include <cmath>
#include <new>

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/PFBirthAtEvent.h"

namespace {

// One array of T behind both the read and the write interface, so a value written through one is
// seen at once through the other. Index i means the same particle in each channel of a container.
template <class T>
class PFTypedChannel : public PFChannelStore, public IParticleChannelR<T>, public IParticleChannelW<T> {
 public:
  void resize(size_t n) override { values.resize(n, T()); }
  // Survivors slide down in place and keep their order: with values a, b, c, d and bit 1 set, the
  // result is a, c, d. Every channel has to compact the same way, or the indices would no longer
  // match between channels.
  void remove(const BitArray& gone) override {
    size_t kept = 0;
    for (size_t i = 0; i < values.size(); ++i)
      if (!gone[int(i)]) values[kept++] = values[i];
    values.resize(kept);
  }
  // The static_cast checks nothing, so other must hold the same T. moveTo ensures this by taking
  // its targets through EnsureInterface, which refuses a channel of another class.
  void appendTo(PFChannelStore& other, int i) override {
    auto& to = static_cast<PFTypedChannel<T>&>(other);
    to.values.push_back(values[size_t(i)]);
  }
  BaseInterface* reader() override { return static_cast<IParticleChannelR<T>*>(this); }
  BaseInterface* writer() override { return static_cast<IParticleChannelW<T>*>(this); }
  int Count() override { return int(values.size()); }
  // An index out of range reads as a default value. The T(...) turns the proxy that
  // std::vector<bool> returns into a plain bool.
  T GetValue(int index) override { return inRange(index) ? T(values[size_t(index)]) : T(); }
  bool GetValue(int index, T& value) override {
    if (!inRange(index)) return false;
    value = values[size_t(index)];
    return true;
  }
  bool SetValue(int index, const T& value) override {
    if (!inRange(index)) return false;
    values[size_t(index)] = value;
    return true;
  }

 private:
  bool inRange(int i) const { return i >= 0 && size_t(i) < values.size(); }
  std::vector<T> values;
};

// A channel of the value kind the class names; null for a class of no known kind.
std::unique_ptr<PFChannelStore> pfMakeChannel(Class_ID cls) {
  if (cls.PartB() != kPFChannelClassWord) return nullptr;
  switch (cls.PartA()) {
    case kPFClassBool:
    case kPFClassNew:
      return std::make_unique<PFTypedChannel<bool>>();
    case kPFClassID:
      return std::make_unique<PFTypedChannel<ParticleID>>();
    case kPFClassFloat:
      return std::make_unique<PFTypedChannel<float>>();
    case kPFClassPoint3:
      return std::make_unique<PFTypedChannel<Point3>>();
    case kPFClassPTV:
      return std::make_unique<PFTypedChannel<PreciseTimeValue>>();
    case kPFClassQuat:
      return std::make_unique<PFTypedChannel<Quat>>();
    default:
      return nullptr;
  }
}

template <class I>
I* pfChannel(ParticleContainer& c, ULONG first, bool write) {
  // The container returns null for a channel it does not have, and the cast returns null for one
  // of another value kind, so callers test one pointer for both cases. No channel is created here.
  return dynamic_cast<I*>(c.GetChannel(write ? PFChannelWrite(first) : PFChannelRead(first)));
}

PFEventObject* pfEventOf(INode* node) {
  return node ? dynamic_cast<PFEventObject*>(node->GetObjectRef()) : nullptr;
}

PFSystemObject* pfSystemOf(INode* node) {
  return node ? dynamic_cast<PFSystemObject*>(node->GetObjectRef()) : nullptr;
}

// The descriptor answers by writing through the pointer passed as an integer. The answer stays
// false when the class is not registered or the descriptor writes nothing.
bool pfIsBirth(Object* action) {
  ClassDesc* cd = ClassDirectory::GetClassDirectory().FindClass(action->SuperClassID(), action->ClassID());
  bool birth = false;
  if (cd) cd->Execute(kPF_IsBirth, reinterpret_cast<ULONG_PTR>(&birth));
  return birth;
}

HostClassDesc* makePFSourceDesc() {
  return new HostClassDesc(u"PF_Source", GEOMOBJECT_CLASS_ID, PFSOURCE_CLASS_ID, u"Particle Systems",
                           []() -> Object* { return new PFSystemObject; });
}

HostClassDesc* makePFEventDesc() {
  return new HostClassDesc(u"Event", HELPER_CLASS_ID, PFEVENT_CLASS_ID, u"Particle Flow",
                           []() -> Object* { return new PFEventObject; });
}

// The initialiser runs during static initialisation, which puts the classes in the directory
// without an explicit call. The two descriptors defined below are function-local statics, so they
// are built on first use whatever the order.
const bool pfClassesRegistered = [] {
  ClassDirectory::GetClassDirectory().AddClass(GetPFSourceDesc());
  ClassDirectory::GetClassDirectory().AddClass(GetPFEventDesc());
  ClassDirectory::GetClassDirectory().AddClass(GetPFBirthAtEventDesc());
  return true;
}();

}  // namespace

ClassDesc2* GetPFSourceDesc() {
  static HostClassDesc* desc = makePFSourceDesc();
  return desc;
}

ClassDesc2* GetPFEventDesc() {
  static HostClassDesc* desc = makePFEventDesc();
  return desc;
}

// ---- the container

BaseInterface* ParticleContainer::GetInterface(Interface_ID id) {
  if (id == PARTICLECHANNELAMOUNTR_INTERFACE) return static_cast<IParticleChannelAmountR*>(this);
  if (id == PARTICLECHANNELAMOUNTW_INTERFACE) return static_cast<IParticleChannelAmountW*>(this);
  if (id == CHANNELCONTAINER_INTERFACE) return static_cast<IChannelContainer*>(this);
  return GetChannel(id);
}

// Either id of a channel finds it. The pointer stays good while other channels are added, because
// the vector holds owning pointers and not the stores themselves.
PFChannelStore* ParticleContainer::store(Interface_ID id) {
  for (auto& c : channels)
    if (c->readId == id || c->writeId == id) return c.get();
  return nullptr;
}

BaseInterface* ParticleContainer::GetChannel(Interface_ID id) {
  PFChannelStore* c = store(id);
  if (!c) return nullptr;
  return id == c->readId ? c->reader() : c->writer();
}

// Finds the channel by its read or write id, or creates it with a default value for each present
// particle. Null means a class conflict, an unknown value kind, an id that is neither of the two,
// or no memory for the values.
BaseInterface* ParticleContainer::EnsureInterface(Interface_ID id, Class_ID channelClassID, bool isTransferable,
                                                  Interface_ID readID, Interface_ID writeID, bool isPrivate,
                                                  INode* actionNode, Object* particleSystem, bool* newChannel) {
  (void)actionNode, (void)particleSystem;
  if (newChannel) *newChannel = false;
  if (PFChannelStore* found = store(readID); found || (found = store(writeID))) {
    // A channel keeps the class it was made with, since appendTo relies on equal classes meaning
    // equal value types. An existing channel also keeps its own transferable and private flags,
    // whatever this call asks for.
    if (found->channelClass != channelClassID) return nullptr;
    return GetChannel(id);
  }
  std::unique_ptr<PFChannelStore> made = pfMakeChannel(channelClassID);
  if (!made || (id != readID && id != writeID)) return nullptr;
  try {
    // The channel gets its full length before it joins the list, so the list does not receive one
    // shorter than the amount. On failure the half-made channel is simply dropped.
    made->resize(size_t(amount));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  made->channelClass = channelClassID;
  made->readId = readID;
  made->writeId = writeID;
  made->transferable = isTransferable;
  made->isPrivate = isPrivate;
  channels.push_back(std::move(made));
  if (newChannel) *newChannel = true;
  return GetChannel(id);
}

// The amount changes only after all channels have taken the new length. If growing from 10 to 20
// fails at the third channel, the first two go back to 10 and the amount stays 10.
bool ParticleContainer::resizeAll(int n) {
  size_t done = 0;
  try {
    for (; done < channels.size(); ++done) channels[done]->resize(size_t(n));
  } catch (const std::bad_alloc&) {
    for (size_t i = 0; i < done; ++i) channels[i]->resize(size_t(amount));
    return false;
  }
  amount = n;
  return true;
}

bool ParticleContainer::AddParticles(int num) {
  // The sum is taken in 64 bits because it could overflow an int: INT_MAX particles plus 1 gives
  // 2147483648, which is refused.
  if (num < 0 || int64_t(amount) + int64_t(num) > int64_t(INT_MAX)) return false;
  return resizeAll(amount + num);
}

bool ParticleContainer::DeleteParticles(int start, int num) {
  if (start < 0 || num < 0 || int64_t(start) + int64_t(num) > int64_t(amount)) return false;
  BitArray gone(amount);
  // The range becomes a bit set for the other overload: start 2 and num 3 set bits 2, 3 and 4. A
  // num of 0 is valid and removes nothing.
  for (int i = start; i < start + num; ++i) gone.Set(i);
  return DeleteParticles(gone);
}

bool ParticleContainer::DeleteParticles(const BitArray& toRemove) {
  int kept = 0;
  // The survivors are counted from the bits and not from a channel, so the amount is also right in
  // a container without channels.
  for (int i = 0; i < amount; ++i) kept += toRemove[i] ? 0 : 1;
  for (auto& c : channels) c->remove(toRemove);
  amount = kept;
  return true;
}

// Only the particles go. The channels stay in the list with length 0, so interfaces obtained from
// them remain valid.
void ParticleContainer::ZeroCount() {
  resizeAll(0);
}

bool ParticleContainer::moveTo(ParticleContainer& other, const BitArray& which, PreciseTimeValue eventStart) {
  // The moved particles land behind those already in other. If other holds 3 and bits 1 and 4 are
  // set here, they become its particles 3 and 4.
  const int first = other.amount;
  int moving = 0;
  for (int i = 0; i < amount; ++i) moving += which[i] ? 1 : 0;
  if (moving == 0) return true;
  std::vector<PFChannelStore*> targets;
  for (auto& c : channels) {
    PFChannelStore* t = nullptr;
    // A channel that is not transferable, or that other holds under the same id with another
    // class, gets no target, and its values stay behind.
    if (c->transferable) {
      bool made = false;
      if (other.EnsureInterface(c->readId, c->channelClass, true, c->readId, c->writeId, c->isPrivate, nullptr,
                                nullptr, &made))
        t = other.store(c->readId);
    }
    targets.push_back(t);
  }
  // Values are appended while other.amount still has its old value, so the target channels are
  // longer than the amount until resizeAll below brings the amount and the remaining channels up
  // to them.
  for (size_t k = 0; k < channels.size(); ++k) {
    if (!targets[k]) continue;
    for (int i = 0; i < amount; ++i)
      if (which[i]) channels[k]->appendTo(*targets[k], i);
  }
  // Channels the moved particles did not bring get default values.
  if (!other.resizeAll(first + moving)) return false;
  // This comes after resizeAll because SetValue refuses an index beyond the channel's length. It
  // overwrites the event start that the particles brought from their former event.
  auto* start = dynamic_cast<IParticleChannelPTVW*>(
      other.EnsureInterface(PFChannelWrite(kPFChannelEventStart), PFChannelClass(kPFClassPTV), true,
                            PFChannelRead(kPFChannelEventStart), PFChannelWrite(kPFChannelEventStart)));
  for (int i = first; start && i < first + moving; ++i) start->SetValue(i, eventStart);
  auto* isNew = dynamic_cast<IParticleChannelNewW*>(
      other.EnsureInterface(PFChannelWrite(kPFChannelNew), PFChannelClass(kPFClassNew), true,
                            PFChannelRead(kPFChannelNew), PFChannelWrite(kPFChannelNew)));
  for (int i = first; isNew && i < first + moving; ++i) isNew->SetValue(i, true);
  // The source particles go last, since appendTo reads them by their old indices.
  return DeleteParticles(which);
}

// ---- events

PFEventObject::~PFEventObject() {
  // The event owns its actions. Those that were set up are released before deletion, while the
  // container they get is still alive: members are destroyed only after this body.
  for (size_t i = 0; i < actions.size(); ++i) {
    if (i < initialised.size() && initialised[i]) static_cast<PFSimpleAction*>(actions[i])->Release(&container);
    delete actions[i];
  }
}

BaseInterface* PFEventObject::GetInterface(Interface_ID id) {
  if (id == PARTICLEGROUP_INTERFACE) return static_cast<IParticleGroup*>(this);
  if (id == PFACTIONLIST_INTERFACE) return static_cast<IPFActionList*>(this);
  if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
  return HelperObject::GetInterface(id);
}

void PFEventObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp*, Box3& box) {
  box.Init();
  PFSystemObject* system = pfSystemOf(GetParticleSystem());
  if (!system) return;
  std::vector<PFParticleView> alive;
  // A null node would make collect return the particles of all events, so the event's own node
  // stands in for it.
  system->collect(t, inode ? inode : GetActionList(), alive);
  for (const PFParticleView& p : alive) {
    // Each particle adds a cube reaching one unit each way: one at (5, 0, 0) spans (4, -1, -1) to
    // (6, 1, 1). An event without a system or particles leaves the box as Init set it.
    box += p.position - Point3(1.0f, 1.0f, 1.0f);
    box += p.position + Point3(1.0f, 1.0f, 1.0f);
  }
}

INode* PFEventObject::GetParticleSystem() {
  return systemHandle ? GetCOREInterface()->GetINodeByHandle(systemHandle) : nullptr;
}

// The event serves as its own action list, so this is the node of the event itself. It is null
// until AppendEvent has stored the handle.
INode* PFEventObject::GetActionList() {
  return nodeHandle ? GetCOREInterface()->GetINodeByHandle(nodeHandle) : nullptr;
}

bool PFEventObject::AppendAction(Object* action) {
  // This check is what makes the later static_casts to PFSimpleAction valid. On true the event
  // owns the action; on false, which includes a null action, it stays with the caller.
  if (!dynamic_cast<PFSimpleOperator*>(action) && !dynamic_cast<PFSimpleTest*>(action)) return false;
  actions.push_back(action);
  // The flags run parallel to the actions and must grow with them, since step and restart index
  // both with the same number.
  initialised.push_back(false);
  return true;
}

bool PFEventObject::UpdateParticles(INode* node, TimeValue t) {
  PFSystemObject* system = pfSystemOf(GetParticleSystem());
  // The view is a snapshot, and the pointers handed out by the position and speed getters point
  // into it, so they last only until the next update.
  view.clear();
  if (!system) return true;
  system->collect(t, node ? node : GetActionList(), view);
  return true;
}

// ---- the system

BaseInterface* PFSystemObject::GetInterface(Interface_ID id) {
  if (id == PFSYSTEM_INTERFACE) return static_cast<IPFSystem*>(this);
  if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
  return GeomObject::GetInterface(id);
}

bool PFSystemObject::AppendEvent(INode* systemNode, INode* eventNode) {
  PFEventObject* event = pfEventOf(eventNode);
  // Handle 0 stands for no node, so a node without a handle is refused. A nonzero systemHandle
  // marks an event already taken, which also keeps the same event from being listed twice.
  if (!event || !systemNode || systemNode->GetObjectRef() != this || eventNode->GetHandle() == 0 ||
      systemNode->GetHandle() == 0 || event->systemHandle != 0)
    return false;
  nodeHandle = systemNode->GetHandle();
  event->systemHandle = nodeHandle;
  event->nodeHandle = eventNode->GetHandle();
  eventHandles.push_back(eventNode->GetHandle());
  // Frames integrated so far ran without this event, so the next query computes them again from
  // frame 0.
  restart();
  return true;
}

INode* PFSystemObject::GetEvent(int i) {
  // Step asks for the event after the last one and relies on getting null here.
  if (i < 0 || i >= NumEvents()) return nullptr;
  return GetCOREInterface()->GetINodeByHandle(eventHandles[size_t(i)]);
}

// Actions are released and set up again on the next step, so their random generators start from their seeds.
void PFSystemObject::restart() {
  for (int e = 0; e < NumEvents(); ++e) {
    PFEventObject* event = pfEventOf(GetEvent(e));
    if (!event) continue;
    for (int i = 0; i < event->NumActions(); ++i) {
      // Only actions whose Init succeeded are released, which keeps Init and Release in pairs.
      if (!event->initialised[size_t(i)]) continue;
      static_cast<PFSimpleAction*>(event->GetAction(i))->Release(&event->container);
      event->initialised[size_t(i)] = false;
    }
    event->container.ZeroCount();
  }
  // With -1 the next integrateTo begins at frame 0, and the generated count starts over with it.
  integrated = -1;
  generated = 0;
}

void PFSystemObject::integrateTo(TimeValue t) {
  // Integer division rounds toward zero, so negative times need their own case: at 160 ticks per
  // frame, -80 / 160 would give frame 0. A time of 400 gives frame 2.
  const int frame = t < 0 ? -1 : int(t / GetTicksPerFrame());
  // Steps cannot be undone, so going back means a replay: after frame 10, a request for frame 4
  // restarts and runs frames 0 to 4. A request for the same frame runs nothing.
  if (frame < integrated) restart();
  while (integrated < frame) step(++integrated);
}

void PFSystemObject::step(int frame) {
  const int tpf = GetTicksPerFrame();
  // A step spans the frame before up to its own: at 160 ticks per frame, frame 3 runs from 320 to
  // 480. Frame 0 has no length and starts and ends at 0.
  const PreciseTimeValue timeStart(frame > 0 ? (frame - 1) * tpf : 0);
  INode* systemNode = nodeHandle ? GetCOREInterface()->GetINodeByHandle(nodeHandle) : nullptr;
  for (int e = 0; e < NumEvents(); ++e) {
    INode* eventNode = GetEvent(e);
    PFEventObject* event = pfEventOf(eventNode);
    if (!event) continue;
    ParticleContainer& cont = event->container;
    // Activity is judged at the end of the step only. Callers ask this before ready, so an action
    // is not set up until it is first active.
    auto activeAt = [&](PFSimpleAction* a) {
      return a->GetActivityInterval().InInterval(frame * tpf);
    };
    // An action that could not be set up for the container sits the step out.
    auto ready = [&](int i) {
      auto* a = static_cast<PFSimpleAction*>(event->GetAction(i));
      // Init runs once until the next restart. After a failure the flag stays false, so it is
      // tried again the next time the action is due.
      if (!event->initialised[size_t(i)]) event->initialised[size_t(i)] = a->Init(&cont, this, systemNode);
      return event->initialised[size_t(i)];
    };
    auto operate = [&](bool births) {
      for (int i = 0; i < event->NumActions(); ++i) {
        auto* op = dynamic_cast<PFSimpleOperator*>(event->GetAction(i));
        if (!op || pfIsBirth(op) != births || !activeAt(op) || !ready(i)) continue;
        const int before = cont.Count();
        PreciseTimeValue timeEnd(frame * tpf);
        op->Proceed(&cont, timeStart, timeEnd, this, systemNode, eventNode, nullptr);
        if (!births || cont.Count() <= before) continue;
        // Newborns are taken to be at the end, where AddParticles puts them: if the count goes
        // from 4 to 7, three are generated and indices 4, 5 and 6 get an event start.
        generated += cont.Count() - before;
        // Newborns start their event when they are born.
        auto* start = dynamic_cast<IParticleChannelPTVW*>(
            cont.EnsureInterface(PFChannelWrite(kPFChannelEventStart), PFChannelClass(kPFClassPTV), true,
                                 PFChannelRead(kPFChannelEventStart), PFChannelWrite(kPFChannelEventStart)));
        for (int k = before; start && k < cont.Count(); ++k) start->SetValue(k, timeEnd);
      }
    };
    // A particle is new only in the step in which it was born or entered the event.
    if (auto* isNew = pfChannel<IParticleChannelNewW>(cont, kPFChannelNew, true))
      for (int i = 0; i < cont.Count(); ++i) isNew->SetValue(i, false);
    // Births come first so that the other operators already work on the newborns in this step.
    operate(true);
    operate(false);
    // Moving after the operators uses the speeds they have just set, and moving before the tests
    // lets these see the new positions.
    if (integrates) integrate(cont, frame * tpf);
    // This is null for the last event or when the next event's node is gone. The tests still run
    // then, but no particle leaves.
    PFEventObject* next = pfEventOf(GetEvent(e + 1));
    for (int i = 0; i < event->NumActions(); ++i) {
      auto* test = dynamic_cast<PFSimpleTest*>(event->GetAction(i));
      if (!test || !activeAt(test) || !ready(i)) continue;
      // The results are sized anew for each test because an earlier one may have moved particles
      // out: if the first of two tests sends on 4 of 10, the second sees 6.
      BitArray testTrue(cont.Count());
      Tab<float> testTime;
      testTime.SetCount(cont.Count());
      PreciseTimeValue timeEnd(frame * tpf);
      if (!test->Proceed(&cont, timeStart, timeEnd, this, systemNode, eventNode, nullptr, testTrue, testTime))
        continue;
      if (next && next != event) cont.moveTo(next->container, testTrue, PreciseTimeValue(frame * tpf));
    }
  }
}

// Particles with a speed move to the end of the step from their current time (the step's start without
// one), and their current time becomes its end.
void PFSystemObject::integrate(ParticleContainer& cont, TimeValue end) {
  auto* speed = pfChannel<IParticleChannelPoint3R>(cont, kPFChannelSpeed, false);
  auto* position = pfChannel<IParticleChannelPoint3W>(cont, kPFChannelPosition, true);
  auto* positionR = pfChannel<IParticleChannelPoint3R>(cont, kPFChannelPosition, false);
  // Without both a speed and a position channel there is nothing to move. The time channel below
  // is optional.
  if (!speed || !position || !positionR) return;
  auto* now = pfChannel<IParticleChannelPTVR>(cont, kPFChannelTime, false);
  auto* nowW = pfChannel<IParticleChannelPTVW>(cont, kPFChannelTime, true);
  const TimeValue tpf = GetTicksPerFrame();
  for (int i = 0; i < cont.Count(); ++i) {
    float ticks = float(tpf);
    // The remaining time is held between 0 and one frame. With the step ending at 480, a particle
    // at 400 moves for 80 ticks, so a speed of 0.5 takes it 40 units; one already at 480 stays
    // put.
    if (now) ticks = std::fmin(std::fmax(float(end) - float(now->GetValue(i)), 0.0f), float(tpf));
    position->SetValue(i, positionR->GetValue(i) + speed->GetValue(i) * ticks);
    // A particle that goes on to the next event with its time channel has 0 ticks left there, so
    // it is not moved twice in one step.
    if (nowW) nowW->SetValue(i, PreciseTimeValue(end));
  }
}

void PFSystemObject::collect(TimeValue t, INode* eventNode, std::vector<PFParticleView>& out) {
  integrateTo(t);
  out.clear();
  for (int e = 0; e < NumEvents(); ++e) {
    INode* node = GetEvent(e);
    PFEventObject* event = pfEventOf(node);
    // A null eventNode takes all events; a node that is not in this system's list leaves out
    // empty.
    if (!event || (eventNode && node != eventNode)) continue;
    ParticleContainer& c = event->container;
    auto* pos = pfChannel<IParticleChannelPoint3R>(c, kPFChannelPosition, false);
    auto* speed = pfChannel<IParticleChannelPoint3R>(c, kPFChannelSpeed, false);
    auto* id = pfChannel<IParticleChannelIDR>(c, kPFChannelID, false);
    auto* birth = pfChannel<IParticleChannelPTVR>(c, kPFChannelBirthTime, false);
    for (int i = 0; i < c.Count(); ++i) {
      PFParticleView v;
      if (pos) v.position = pos->GetValue(i);
      if (speed) v.speed = speed->GetValue(i);
      // Without an id channel the index in the event's container stands in for the born index.
      v.born = id ? id->GetValue(i).born : i;
      // Age counts to t itself, while positions are those of the last whole frame: at 160 ticks
      // per frame and t 500, a particle born at 320 has age 180 and its position at tick 480.
      v.age = birth ? t - birth->GetValue(i).tick : 0;
      v.group = node;
      out.push_back(v);
    }
  }
}

bool PFSystemObject::UpdateParticles(INode* node, TimeValue t) {
  (void)node;
  // The node is ignored and null is passed, so the system's view holds the particles of all its
  // events, in event order.
  collect(t, nullptr, view);
  return true;
}
