// The property lister's frame rate with a scene of n candidate bodies that all have their properties, on the
// X server the program runs on (tools/with-xvfb.sh build/bench/bench_toolbar). The window draws on its own
// thread and reads the scene through the host's main thread, which here runs a message loop as the host does:
// it sleeps in GetMessageW until the lister posts a call or its timer fires. Counters: frames_per_s, the
// frames the window presented over a few seconds after it settled, and the memory triad on 1 and on 8 threads
// measured in the same run (GB/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/BenchThreads.h"
#include "bench/BenchTriad.h"
#include "kyxutils/KyxParallel.h"
#include "max/helpers/NodeProps.h"
#include "max/toolbar/KyxPropertyListerMax.h"
#include "max/toolbar/KyxPropertyListerWindow.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
#include "platform/win32/WinUser.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main thread's message loop until done() or the deadline; false at the deadline.
template <class Done>
bool listerMainLoop(Done done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }
  return true;
}

void BM_PropertyListerFrames(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int nodes = int(state.range(0));
  HostTest::resetScene();
  for (int i = 0; i < nodes; ++i) {
    const std::u16string name = u"Ball" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                std::u16string(1, char16_t(u'A' + i / 26 % 26));
    getNodePropsCustAttrib(GetCOREInterface()->CreateObjectNode(new SphereObject, name.c_str()), true);
  }
  KyxPropertyListerMax& lister = getKyxPropertyLister();
  // A posted call needs the main thread's window for the lister's calls and a message loop that wakes for it.
  Win32Platform::mainWindow();
  double framesPerSecond = 0.0;
  for (auto _ : state) {
    lister.showWindow(KYXUtils::getGlobalThreadManager());
    // The window has settled once it drew a few frames (the table fits its columns from its second frame on).
    int seen = PropertyListerTest::framesPresented();
    if (!listerMainLoop([&] { return PropertyListerTest::framesPresented() >= seen + 3; }, 120.0)) {
      state.SkipWithError("the lister drew no frames");
      break;
    }
    seen = PropertyListerTest::framesPresented();
    const auto start = Clock::now();
    listerMainLoop([] { return false; }, 3.0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    framesPerSecond = double(PropertyListerTest::framesPresented() - seen) / seconds;
    PropertyListerTest::requestClose();
    listerMainLoop([&] { return !lister.running.load(); }, 60.0);
  }
  HostTest::resetScene();
  state.counters["frames_per_s"] = framesPerSecond;
  state.counters["nodes"] = nodes;
  KyxBench::reportTriads(state);
}

}  // namespace

BENCHMARK(BM_PropertyListerFrames)
    ->Arg(0)
    ->Arg(10)
    ->Arg(100)
    ->Arg(400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
