// A small plug-in library for the headless host's tests: its process entry, one class with a parameter block
// whose accessor reports each set, handlers of the start-up and render notifications, and a global script
// function that starts a timer, all reporting through the host's system log, one that throws, one that sets
// the render threads, an atmospheric effect that adds (0.1, 0, 0) on every segment and counts the threads that
// call it (reported at the end of each render); and two Particle Flow actions: a birth of three particles a
// step and a test that sends on the particles of odd born index.
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/host/Atmospheric.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/ParticleFlow.h"
#include "platform/host/ParticleObjects.h"
#include "platform/host/Renderer.h"
#include "platform/win32/WinUser.h"

// The host drives this code through three exported functions; everything else has internal linkage
// and is reached by pointers handed over there. Loading runs DllMain, which completes the
// parameter block and registers the notification callbacks, and LibClassDesc then gives out the
// static class descriptors, whose Create makes the objects. The script functions appear later,
// once the notification that the script engine is ready arrives. Render state is shared: the
// effect's Shade gathers thread ids under a lock, and the post-render notification reports their
// number and empties the set.
#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr Class_ID kTestSimId(0x51a20099, 0x7c3e0099);
enum : ParamID { pb_cellsize = 0, pb_count = 1 };

// The double parameter converts integer arguments such as a tick count or notification code before
// the log call, so each format passed here needs exactly one %g and no %d.
void report(const MCHAR* format, double value) {
  GetCOREInterface()->Log()->LogEntry(SYSLOG_INFO, NO_DIALOG, nullptr, format, value);
}

class TestSim : public GeomObject {
 public:
  IParamBlock2* block = nullptr;
  Class_ID ClassID() override { return kTestSimId; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }

 protected:
  // Slot 0 is the only reference, matching NumRefs; any other index is ignored here and reads as
  // null in GetReference.
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) block = static_cast<IParamBlock2*>(rtarg);
  }
};

class TestSimDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override {
    auto* o = new TestSim;
    MakeAutoParamBlocks(o);
    return o;
  }
  const MCHAR* ClassName() override { return u"KyxTestSim"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return kTestSimId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

class ReportingAccessor : public PBAccessor {
 public:
  // Only cellSize is reported. The count parameter has no accessor attached in DllMain, so setting
  // it logs nothing.
  void Set(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue) override {
    if (id == pb_cellsize) report(u"cellSize set to %g", v.f);
  }
};

TestSimDesc simDesc;
ReportingAccessor accessor;
// The block is tied to simDesc here but has no parameters until DllMain adds them on load.
ParamBlockDesc2 simBlock(0, u"Test sim", 0, &simDesc, P_AUTO_CONSTRUCT, 0);

constexpr Class_ID kTestBirthId(0x51a2b001, 0x7c3eb001);
constexpr Class_ID kTestOddOnId(0x51a2b002, 0x7c3eb002);

// Three particles a step, born indices counting on from the system's generated count.
class TestBirth : public PFSimpleOperator {
 public:
  Class_ID ClassID() override { return kTestBirthId; }
  const ParticleChannelMask& ChannelsUsed(const Interval&) const override { return mask; }
  // Appends three particles to the container and numbers them. With 4 particles present and a
  // generated count of 6, positions 4, 5 and 6 receive born indices 6, 7 and 8.
  bool Proceed(IObject* pCont, PreciseTimeValue, PreciseTimeValue&, Object* pSystem, INode*, INode*,
               IPFIntegrator*) override {
    auto* ext = static_cast<IParticleObjectExt*>(pSystem->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
    auto* amount = static_cast<IParticleChannelAmountW*>(pCont->GetInterface(PARTICLECHANNELAMOUNTW_INTERFACE));
    auto* count = static_cast<IParticleChannelAmountR*>(pCont->GetInterface(PARTICLECHANNELAMOUNTR_INTERFACE));
    auto* cc = static_cast<IChannelContainer*>(pCont->GetInterface(CHANNELCONTAINER_INTERFACE));
    auto* id = dynamic_cast<IParticleChannelIDW*>(
        cc->EnsureInterface(PFChannelWrite(kPFChannelID), PFChannelClass(kPFClassID), true,
                            PFChannelRead(kPFChannelID), PFChannelWrite(kPFChannelID)));
    // Read before AddParticles, since the old count is the position of the first new particle;
    // read afterwards, it would point past them.
    const int first = count->Count();
    // The ID channel and the system interface are checked before the amount grows, so a failure
    // there adds no particles.
    if (!ext || !id || !amount->AddParticles(3)) return false;
    const int generated = ext->NumParticlesGenerated();
    for (int k = 0; k < 3; ++k) id->SetValue(first + k, ParticleID{generated + k, generated + k});
    return true;
  }
  ParticleChannelMask mask{0x01, 0x05};
};

class TestOddOn : public PFSimpleTest {
 public:
  Class_ID ClassID() override { return kTestOddOnId; }
  const ParticleChannelMask& ChannelsUsed(const Interval&) const override { return mask; }
  // Marks particles by their position in the container, not by born index: born indices 6, 7, 8 at
  // positions 0, 1, 2 set only bit 1. Bits are only set here, not cleared or sized, so testTrue
  // must arrive ready. Without an ID channel nothing is marked and the call still returns true.
  bool Proceed(IObject* pCont, PreciseTimeValue, PreciseTimeValue&, Object*, INode*, INode*, IPFIntegrator*,
               BitArray& testTrue, Tab<float>&) override {
    auto* id = dynamic_cast<IParticleChannelIDR*>(pCont->GetInterface(PFChannelRead(kPFChannelID)));
    for (int i = 0; id && i < id->Count(); ++i)
      if (id->GetValue(i).born % 2 == 1) testTrue.Set(i);
    return true;
  }
  ParticleChannelMask mask{0x05, 0};
};

template <class Action>
class TestActionDesc : public ClassDesc2 {
 public:
  // Keeps the name pointer without copying the text, so it must outlive the descriptor; string
  // literals do.
  TestActionDesc(const MCHAR* name, Class_ID id, bool birth) : name(name), id(id), birth(birth) {}
  int IsPublic() override { return FALSE; }
  void* Create(BOOL) override { return new Action; }
  const MCHAR* ClassName() override { return name; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u"RedodarEV"; }
  // Answers the birth query by writing through arg1, which must point to a bool. For a non-birth
  // action or another command it returns 0 and leaves arg1 untouched, so the caller has to look at
  // the result.
  INT_PTR Execute(int cmd, ULONG_PTR arg1, ULONG_PTR, ULONG_PTR) override {
    if (cmd != kPF_IsBirth || !birth) return 0;
    *reinterpret_cast<bool*>(arg1) = true;
    return 1;
  }

 private:
  const MCHAR* name;
  Class_ID id;
  bool birth;
};

TestActionDesc<TestBirth> birthDesc(u"KyxTestBirth", kTestBirthId, true);
TestActionDesc<TestOddOn> oddOnDesc(u"KyxTestOddOn", kTestOddOnId, false);

int ticksLeft = 0;
// Reports before decrementing, so a start value of 3 logs 3, 2, 1 and the third call kills the
// timer.
void CALLBACK onTick(HWND, UINT, UINT_PTR id, DWORD) {
  report(u"tick %g", ticksLeft);
  if (--ticksLeft <= 0) KillTimer(nullptr, id);
}

// kyxTicks n: n timer ticks, each reported, after the script has ended.
Value* startTicks(Value** args, int count) {
  if (count != 1) throw ArgCountError(u"kyxTicks", 1, count);
  ticksLeft = args[0]->to_int();
  // With no window, SetTimer ignores the id given and makes a new one; onTick receives that id and
  // needs it to kill the timer. Ticks arrive through the message loop.
  SetTimer(nullptr, 0, 10, onTick);
  return &ok;
}

// kyxThrow: a plug-in function that fails with an exception of the C++ library.
Value* throwError(Value**, int) {
  throw std::runtime_error("plug-in failure");
}

constexpr Class_ID kTestAtmosId(0x51a2009a, 0x7c3e009a);

// Guards atmosThreads, which several render threads fill and the post-render handler reads and
// clears.
std::mutex atmosThreadsLock;
std::set<std::thread::id> atmosThreads;

class TestAtmos : public Atmospheric {
 public:
  Class_ID ClassID() override { return kTestAtmosId; }
  // Adds to the incoming colour instead of replacing it, so the red grows with every segment
  // shaded. The set keeps one entry per thread: four threads with a thousand calls each count as
  // 4.
  void Shade(ShadeContext&, const Point3&, const Point3&, Color& color, Color&, BOOL) override {
    color.r += 0.1f;
    std::lock_guard<std::mutex> hold(atmosThreadsLock);
    atmosThreads.insert(std::this_thread::get_id());
  }
};

class TestAtmosDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  // The void pointer loses its type, so the cast settles that the address handed over is that of
  // the Animatable base.
  void* Create(BOOL) override { return static_cast<Animatable*>(new TestAtmos); }
  const MCHAR* ClassName() override { return u"KyxTestAtmos"; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  Class_ID ClassID() override { return kTestAtmosId; }
  const MCHAR* Category() override { return u"RedodarEV"; }
};

TestAtmosDesc atmosDesc;

// kyxRenderThreads n: the threads of the next renders.
Value* setThreads(Value** args, int count) {
  if (count != 1) throw ArgCountError(u"kyxRenderThreads", 1, count);
  HostTest::setRenderThreads(args[0]->to_int());
  return &ok;
}

void onRenderNotify(void*, NotifyInfo* info) {
  switch (info->intcode) {
    case NOTIFY_PRE_RENDER: {
      // callParam is read as RendParams for this code only; the other cases do not touch it.
      auto* p = static_cast<RendParams*>(info->callParam);
      // Logs directly because report carries a single double, while this line needs two integers.
      GetCOREInterface()->Log()->LogEntry(SYSLOG_INFO, NO_DIALOG, nullptr, u"notify 20 %d x %d", p->width,
                                          p->height);
      break;
    }
    case NOTIFY_POST_RENDER: {
      std::lock_guard<std::mutex> hold(atmosThreadsLock);
      report(u"notify 21 atmos threads %g", static_cast<double>(atmosThreads.size()));
      // Emptied after the report, so the next render counts its own threads from zero.
      atmosThreads.clear();
      break;
    }
    default:
      // Reached by the pre-evaluation and the two per-frame codes, which DllMain also registers
      // for this callback.
      report(u"notify %g", info->intcode);
      break;
  }
}

void onNotify(void*, NotifyInfo* info) {
  if (info->intcode == NOTIFY_MAXSCRIPT_READY) {
    // Function-local statics delay the construction of the primitives until the script engine is
    // ready, build them only once if the notification repeats, and keep them alive afterwards.
    static Primitive ticks(u"kyxTicks", startTicks);
    static Primitive failing(u"kyxThrow", throwError);
    static Primitive threads(u"kyxRenderThreads", setThreads);
    report(u"script engine ready %g", 0);
  } else if (info->intcode == NOTIFY_SYSTEM_STARTUP) {
    report(u"start-up %g", 0);
  } else if (info->intcode == NOTIFY_SYSTEM_SHUTDOWN) {
    report(u"shut-down %g", 0);
  }
}

}  // namespace

// Reason 1 is process attach and 0 is process detach; any other reason is only logged.
KYX_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, void*) {
  report(u"entry %g", reason);
  if (reason == 1) {
    simBlock.AddParam(pb_cellsize, u"cellSize", TYPE_WORLD, 0).Default(1.0f).Accessor(&accessor);
    simBlock.AddParam(pb_count, u"count", TYPE_INT, 0).Default(10);
    for (int code : {NOTIFY_MAXSCRIPT_READY, NOTIFY_SYSTEM_STARTUP, NOTIFY_SYSTEM_SHUTDOWN})
      RegisterNotification(onNotify, nullptr, code);
    for (int code : {NOTIFY_PRE_RENDER, NOTIFY_RENDER_PREEVAL, NOTIFY_PRE_RENDERFRAME,
                     NOTIFY_POST_RENDERFRAME, NOTIFY_POST_RENDER})
      RegisterNotification(onRenderNotify, nullptr, code);
  } else if (reason == 0) {
    // Names the same callback and null parameter as the registration, with no code, so one call
    // stands for all codes of that callback.
    UnRegisterNotification(onNotify, nullptr);
    UnRegisterNotification(onRenderNotify, nullptr);
  }
  return TRUE;
}

// Must equal the length of the array in LibClassDesc and its bound; a new class needs all three
// changed.
KYX_EXPORT int LibNumberClasses() {
  return 4;
}

// The returned pointers refer to static descriptors, so the caller must not delete them. An index
// outside 0 to 3 gives null.
KYX_EXPORT ClassDesc* LibClassDesc(int i) {
  ClassDesc* classes[] = {&simDesc, &atmosDesc, &birthDesc, &oddOnDesc};
  return i >= 0 && i < 4 ? classes[i] : nullptr;
}
