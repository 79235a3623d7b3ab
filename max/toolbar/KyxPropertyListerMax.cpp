/*
 * Connects the property lister to the host, whose scene is reached on the main thread while the
 * lister's window has a thread of its own. Each node operation is wrapped in a lambda, queued by
 * runOnListerHostThread and awaited; pumpListerHostCalls runs the queued calls on the main thread,
 * prompted by a posted message, by a timer or by stopWindow while it waits. The running flag ties
 * opening, closing and unloading together: showWindow claims it, and the lister object is freed
 * only when it is clear.
 */
#include "max/toolbar/KyxPropertyListerMax.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kyxutils/Log.h"
#include "max/helpers/ActiveBodySolver3dsMax.h"
#include "max/helpers/NodeProps.h"
#include "max/simulator/SceneNodeServices.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/win32/WinUser.h"

using KYXUtils::KyxString;

namespace {

// The hand-over of lister calls to the host's main thread.
struct ListerHostCall {
  void (*call)(void*);
  void* context;
  // Written and read under the queue's lock; it tells the waiting thread that its call has run.
  bool done = false;
};

struct ListerHostQueue {
  std::mutex lock;
  std::condition_variable answered;
  // The items live on the stacks of the threads that wait for them, so an entry is valid only
  // until its done flag is set.
  std::deque<ListerHostCall*> calls;
  HWND window = nullptr;
};

// Allocated once and not deleted, so the queue still exists if a thread uses it while static
// objects are being destroyed.
ListerHostQueue& listerHostQueue() {
  static auto* q = new ListerHostQueue;
  return *q;
}

constexpr UINT kListerHostCallMessage = WM_APP + 0x145;
constexpr WCHAR kListerHostWindowClass[] = u"KyxPropListerHostCalls";

bool onListerHostThread() {
  return GetWindowThreadProcessId(Win32Platform::mainWindow(), nullptr) == GetCurrentThreadId();
}

LRESULT CALLBACK listerHostCallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kListerHostCallMessage) {
    pumpListerHostCalls();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The window whose messages empty the queue on the main thread; made there on first need.
void ensureListerHostWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = listerHostCallProc;
    wc.lpszClassName = kListerHostWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  // Windows delivers a window's messages to the thread that created it, so creating it on another
  // thread would run the queued calls there.
  if (!registered || !onListerHostThread()) return;
  ListerHostQueue& q = listerHostQueue();
  std::lock_guard<std::mutex> g(q.lock);
  if (!q.window)
    q.window = CreateWindowExW(0, kListerHostWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// With create false this only looks and may answer null; with true a node without the attribute is
// given one. A null node gives null.
IParamBlock2* listerPropertyBlock(INode* node, bool create) {
  KyxNodePropsCustAttrib* attrib = node ? getNodePropsCustAttrib(node, create) : nullptr;
  return attrib ? attrib->pblock : nullptr;
}

TimeValue listerTicks(int frame) {
  return listerFrameToTicks(frame, GetFrameRate());
}

bool listerAnimatableFloat(int id) {
  return id == 6 || id == 9 || id == 10 || id == 11 || id == 14 || id == 15 || id == 17;
}

// The numbers here and in listerAnimatableFloat are PropertyId values. An id in neither list, such
// as 3 (kInitialFill), is not given its first key by setKey.
bool listerAnimatableBool(int id) {
  return id == 0 || id == 1 || id == 4 || id == 12 || id == 16;
}

// Runs a lambda on the main thread through the queue.
template <class F>
void onHostThread(F&& f) {
  // Passing the lambda's address is possible because the call below returns only after the lambda
  // has run.
  runOnListerHostThread([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

}  // namespace

// The host counts 4800 ticks per second: frame 10 at 30 frames per second is 10 / 30 * 4800 = 1600
// ticks. The rate must not be zero.
int listerFrameToTicks(int frame, int frameRate) {
  return static_cast<int>(static_cast<float>(frame) / static_cast<float>(frameRate) * 4800.0f);
}

// The factor is 1 / 4800. Rounding picks the nearest frame when the time lies between two: at 30
// frames per second, 1640 ticks are 10.25 and give 10, while 1700 are 10.625 and give 11.
int listerTicksToFrame(int ticks, int frameRate) {
  return static_cast<int>(roundf(static_cast<float>(ticks) * 0.00020833334f * static_cast<float>(frameRate)));
}

void runOnListerHostThread(void (*call)(void*), void* context) {
  // The main thread has to run the call itself; if it queued the call, it would wait for an answer
  // that only it can give.
  if (onListerHostThread()) {
    call(context);
    return;
  }
  ListerHostQueue& q = listerHostQueue();
  ListerHostCall item{call, context};
  std::unique_lock<std::mutex> g(q.lock);
  q.calls.push_back(&item);
  if (q.window) PostMessageW(q.window, kListerHostCallMessage, 0, 0);
  // Waiting releases the lock, which lets the pump take the item. The condition is tested again at
  // each wake-up because all waiters share one condition variable.
  q.answered.wait(g, [&] { return item.done; });
}

// Runs the calls on whichever thread it is called from, so it belongs on the main thread. It
// returns once the queue is empty.
void pumpListerHostCalls() {
  ListerHostQueue& q = listerHostQueue();
  for (;;) {
    ListerHostCall* item = nullptr;
    {
      std::lock_guard<std::mutex> g(q.lock);
      if (q.calls.empty()) return;
      item = q.calls.front();
      // Taken out before it runs, so that a pump entered again from within the call does not run
      // it twice.
      q.calls.pop_front();
    }
    // The lock is not held here; other threads can queue calls meanwhile, and a nested pump does
    // not block on it.
    item->call(item->context);
    {
      std::lock_guard<std::mutex> g(q.lock);
      // After this the waiting thread may return and its item is gone, so nothing below may touch
      // the item. Setting the flag under the lock keeps the waiter from missing the wake-up
      // between its test and its sleep.
      item->done = true;
    }
    q.answered.notify_all();
  }
}

namespace {

// Frees the lister at unload; a window thread still running on it keeps it, rather than work on freed memory.
struct ListerOfProcess {
  KyxPropertyListerMax* lister = new KyxPropertyListerMax;
  ~ListerOfProcess() {
    if (!lister->running.load()) delete lister;
  }
  ListerOfProcess() = default;
  ListerOfProcess(const ListerOfProcess&) = delete;
  ListerOfProcess& operator=(const ListerOfProcess&) = delete;
};

}  // namespace

KyxPropertyListerMax& getKyxPropertyLister() {
  static ListerOfProcess process;
  return *process.lister;
}

namespace {

// Made while the library loads, before anything asks for it.
[[maybe_unused]] const bool listerMadeAtLoad = (getKyxPropertyLister(), true);

}  // namespace

// Answers whether the window's thread has finished within the time given. It pumps the queue while
// waiting, so it must be called on the main thread.
bool KyxPropertyListerMax::stopWindow(int timeoutMs) {
  if (!running.load()) return true;
  requestWindowClose();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running.load() && std::chrono::steady_clock::now() < end) {
    // The window's thread may be waiting for an answer from this thread.
    pumpListerHostCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !running.load();
}

// Has to run before static objects are destroyed: if the window is still open after 10 seconds,
// running stays set and ListerOfProcess keeps the object.
void stopListerAtUnload() {
  constexpr int kUnloadWaitMs = 10000;
  if (!getKyxPropertyLister().stopWindow(kUnloadWaitMs))
    KYXUtils::logMessage(2, "The Property Lister window did not close at unload; its data is kept.\n");
}

KyxPropertyListerMax::NodeRepresentationMax::NodeRepresentationMax(INode* node)
    : node(node), handle(node ? node->GetHandle() : 0) {}

// The stored pointer is only compared, not followed, until the host's lookup by handle returns the
// same node. A deleted node therefore gives null. Callers use it inside onHostThread.
INode* KyxPropertyListerMax::NodeRepresentationMax::liveNode() {
  return node && GetCOREInterface()->GetINodeByHandle(handle) == node ? node : nullptr;
}

bool KyxPropertyListerMax::NodeRepresentationMax::isInvalid() {
  bool invalid = true;
  onHostThread([&] {
    INode* n = liveNode();
    // A node that still exists but has no object counts as invalid too.
    invalid = !n || !n->GetObjectRef();
  });
  return invalid;
}

bool KyxPropertyListerMax::NodeRepresentationMax::canBeActiveBody() {
  bool can = false;
  onHostThread([&] {
    INode* n = liveNode();
    can = n && isPossibleSolidBody(n);
  });
  return can;
}

bool KyxPropertyListerMax::NodeRepresentationMax::isActiveBody() {
  bool is = false;
  onHostThread([&] {
    INode* n = liveNode();
    is = n && ActiveBodySolver3dsMax::isActiveBody(n);
  });
  return is;
}

bool KyxPropertyListerMax::NodeRepresentationMax::hasProperties() {
  bool has = false;
  onHostThread([&] { has = listerPropertyBlock(liveNode(), false) != nullptr; });
  return has;
}

bool KyxPropertyListerMax::NodeRepresentationMax::propertiesReady() {
  return hasProperties();
}

void KyxPropertyListerMax::NodeRepresentationMax::createProperties() {
  onHostThread([&] { listerPropertyBlock(liveNode(), true); });
}

// Like getFloat and getInt, this creates the property attribute on a node that lacks it, so a read
// can change the scene; hasProperties looks without creating. A value that cannot be read comes
// back empty.
void KyxPropertyListerMax::NodeRepresentationMax::getString(int id, KyxString& value, int frame) {
  onHostThread([&] {
    IParamBlock2* pb = listerPropertyBlock(liveNode(), true);
    const MCHAR* s = nullptr;
    Interval valid = FOREVER;
    if (pb && pb->GetValue(static_cast<ParamID>(id), listerTicks(frame), s, valid, 0) && s)
      value = s;
    else
      value = "";
  });
}

void KyxPropertyListerMax::NodeRepresentationMax::getFloat(int id, float& value, int frame) {
  onHostThread([&] {
    IParamBlock2* pb = listerPropertyBlock(liveNode(), true);
    Interval valid = FOREVER;
    // Set first, so that a missing node or a failed read gives 0 and not the caller's old value.
    value = 0.0f;
    if (pb) pb->GetValue(static_cast<ParamID>(id), listerTicks(frame), value, valid, 0);
  });
}

void KyxPropertyListerMax::NodeRepresentationMax::getInt(int id, int& value, int frame) {
  onHostThread([&] {
    IParamBlock2* pb = listerPropertyBlock(liveNode(), true);
    Interval valid = FOREVER;
    value = 0;
    if (pb) pb->GetValue(static_cast<ParamID>(id), listerTicks(frame), value, valid, 0);
  });
}

void KyxPropertyListerMax::NodeRepresentationMax::setString(int id, const KyxString& value, int frame) {
  KyxString copy(value);
  onHostThread([&] {
    if (IParamBlock2* pb = listerPropertyBlock(liveNode(), true))
      pb->SetValue(static_cast<ParamID>(id), listerTicks(frame), copy.getWide(), 0);
  });
}

// Answers false when the node is gone or the host refuses the value.
bool KyxPropertyListerMax::NodeRepresentationMax::setFloat(int id, float value, int frame) {
  bool ok = false;
  onHostThread([&] {
    INode* n = liveNode();
    const TimeValue t = listerTicks(frame);
    // A key at the frame is edited in every mode; elsewhere the host decides (a value, or a key while
    // animating).
    IParamBlock2* existing = listerPropertyBlock(n, false);
    if (existing && existing->IsKeyAtTime(static_cast<ParamID>(id), t, 0)) {
      ok = existing->SetKeyValue(static_cast<ParamID>(id), t, value, 0) != FALSE;
      return;
    }
    IParamBlock2* pb = listerPropertyBlock(n, true);
    ok = pb && pb->SetValue(static_cast<ParamID>(id), t, value, 0) != FALSE;
  });
  return ok;
}

bool KyxPropertyListerMax::NodeRepresentationMax::setInt(int id, int value, int frame) {
  bool ok = false;
  onHostThread([&] {
    INode* n = liveNode();
    const TimeValue t = listerTicks(frame);
    IParamBlock2* existing = listerPropertyBlock(n, false);
    if (existing && existing->IsKeyAtTime(static_cast<ParamID>(id), t, 0)) {
      // The key is written as a float even for an integer property, whereas the plain write below
      // passes the integer.
      ok = existing->SetKeyValue(static_cast<ParamID>(id), t, static_cast<float>(value), 0) != FALSE;
      return;
    }
    IParamBlock2* pb = listerPropertyBlock(n, true);
    ok = pb && pb->SetValue(static_cast<ParamID>(id), t, value, 0) != FALSE;
  });
  return ok;
}

void KyxPropertyListerMax::NodeRepresentationMax::getName(KyxString& name) {
  onHostThread([&] {
    INode* n = liveNode();
    name = n ? KyxString(n->GetName()) : KyxString("");
  });
}

// Does not create the attribute: a node without properties gets no key.
void KyxPropertyListerMax::NodeRepresentationMax::setKey(int frame, int id, bool create) {
  onHostThread([&] {
    IParamBlock2* pb = listerPropertyBlock(liveNode(), false);
    if (!pb) return;
    const ParamID pid = static_cast<ParamID>(id);
    const TimeValue t = listerTicks(frame);
    // Without a controller a deletion has nothing to delete, and only animatable properties get one.
    if (!pb->IsAnimated(pid, 0) && (!create || !(listerAnimatableFloat(id) || listerAnimatableBool(id))))
      return;
    if (create)
      pb->AddKey(pid, t, 0);
    else
      pb->DeleteKeyAtTime(pid, t, 0);
  });
}

bool KyxPropertyListerMax::NodeRepresentationMax::getKeyState(int id, int frame, bool& animated, bool& keyHere) {
  onHostThread([&] {
    IParamBlock2* pb = listerPropertyBlock(liveNode(), false);
    animated = pb && pb->IsAnimated(static_cast<ParamID>(id), 0);
    // A null block makes animated false, so the second half of the test is not reached and the
    // block is not used.
    keyHere = animated && pb->IsKeyAtTime(static_cast<ParamID>(id), listerTicks(frame), 0);
  });
  return keyHere;
}

void KyxPropertyListerMax::refreshNodes() {
  // The set must be emptied before the next line drops the nodes it points to. shownNodes is not
  // touched here, so rebuildShownList has to follow.
  resetSelection();
  allNodes.setSize(0);
  KYXUtils::KyxArray<INode*> candidates;
  onHostThread([&] {
    INodeTab nodes;
    getSceneNodes(nodes);
    for (INode* n : nodes)
      if (isPossibleSimBody(n)) candidates.append(n);
  });
  for (int i = 0; i < candidates.count; ++i) allNodes.append(NodePtr(new NodeRepresentationMax(candidates[i])));
}

int KyxPropertyListerMax::currentFrame() {
  int f = 0;
  onHostThread([&] { f = listerTicksToFrame(GetCOREInterface()->GetTime(), GetFrameRate()); });
  return f;
}

// Node calls made inside such a batch find themselves on the main thread already and run directly,
// so the whole batch costs one hand-over.
void KyxPropertyListerMax::runOnScene(void (*call)(void*), void* context) {
  runOnListerHostThread(call, context);
}

namespace {

constexpr UINT_PTR kListerHostTimer = 0x145;

// While the window is open the main thread answers the lister at least this often, even where nothing else
// pumps its messages; the timer keeps the headless host's message loop running for as long.
void CALLBACK listerHostTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  pumpListerHostCalls();
  if (!getKyxPropertyLister().running.load()) KillTimer(hwnd, id);
}

}  // namespace

void KyxPropertyListerMax::showWindow(LmUtils::ThreadManager* manager) {
  // Comes before the thread starts, so that its first queued call already finds a window to post
  // to. The first call has to come from the main thread, as no window is made elsewhere.
  ensureListerHostWindow();
  // Claimed here, not by the thread once it runs: a second call meanwhile must not start a second window.
  bool expected = false;
  if (!manager || !running.compare_exchange_strong(expected, true)) return;
  if (manager->run(&threadProc, nullptr) != 0) {
    // Gives the claim back when no thread was started; otherwise the lister could not be opened
    // again and unloading would wait for a window that does not exist.
    running.store(false);
    return;
  }
  // The timer removes itself once running is clear, so each successful opening sets it anew.
  if (HWND w = listerHostQueue().window) SetTimer(w, kListerHostTimer, 15, listerHostTimerProc);
}
