// The whole road of a simulation, against the solver alone. The plume scene (a hot smoking sphere of radius 4
// at height 4, cells of 0.5, one step per frame) at 48 x 48 x 96 and at 128 cubed, on one thread and on all
// threads:
// - BM_ScriptedRun: the plug-in library loaded as the host loads it, the scene made and started by a script,
//   and the host program's message loop pumping the run's 1 ms timer until the run ends. Frames are timed
//   between their "Cache File Written" log lines; the handler time is the time spent dispatching the timer's
//   messages (the main thread's hand-over handling, cache writing included).
// - BM_SolverAlone: the same grid, cell size, settings and sphere source in the grid solver, with a main thread in
//   pollSimEvents that refreshes the source at every step and writes no files. The wait per hand-over is the
//   time from a simulation thread's post to the end of its handling.
// The scripted run's extra time per frame beyond the solver alone is expected to stay within three hand-overs
// on the 1 ms timer (3 ms with one step per frame) plus the handler time it reports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchPlugin.h"
#include "bench/BenchThreads.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinUser.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/SceneBodyDoubles.h"

namespace {

constexpr int kFrames = 8;
constexpr float kCellSize = 0.5f;

double now() {
  return FluidCoreBase::getTimeSeconds();
}

int threadsOf(int64_t arg) {
  return arg > 0 ? int(arg) : int(std::max(1u, std::thread::hardware_concurrency()));
}

std::u16string widen(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

void BM_ScriptedRun(benchmark::State& state) {
  if (!KyxBench::Plugin::get().loaded()) {
    state.SkipWithError("kestrix.dll could not be loaded");
    return;
  }
  const int nx = int(state.range(0)), nz = int(state.range(1));
  const int threads = threadsOf(state.range(2));
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "kyx-bench-road";
  Win32Test::setDriveRoot(root.string());
  double frameSeconds = 0.0, handlerSeconds = 0.0;
  int64_t frames = 0, dispatches = 0;
  int run = 0;
  for (auto _ : state) {
    HostTest::resetScene();
    std::vector<double> frameTimes;
    HostTest::setLogSink([&](DWORD, const std::string& text) {
      if (text.find("Cache File Written") != std::string::npos) frameTimes.push_back(now());
    });
    char script[1024];
    std::snprintf(script, sizeof script,
                  "ball = Sphere radius:4 segs:24 pos:[0,0,4] name:\"Ball\"\n"
                  "src = KYXSource name:\"BallSource\"\nsrc.sources = #(ball)\n"
                  "src.temperature = 1200\nsrc.smoke = 1\n"
                  "sim = FireSmokeSim name:\"Plume\"\nsim.cellsz = %g\n"
                  "sim.xc = %d; sim.yc = %d; sim.zc = %d; sim.spf = 1; sim.maxthreads = %d\n"
                  "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
                  "sim.startframe = 0; sim.stopframe = %d\n"
                  "sim.simoutput = \"C:\\\\road\\\\r%d\\\\Road_####.ekv\"\n"
                  "A_StartSim sim\n",
                  kCellSize, nx, nx, nz, threads, kFrames, run++);
    if (!ExecuteMAXScriptScript(widen(script).c_str(), 0, FALSE)) {
      state.SkipWithError("the script failed");
      break;
    }
    // The host program's loop, timed around every dispatch: (end, time spent) of each.
    std::vector<std::pair<double, double>> spans;
    KyxBench::pumpWhileTimersRun(now, [&spans](double end, double spent) { spans.emplace_back(end, spent); });
    HostTest::setLogSink(nullptr);
    if (frameTimes.size() < 3) {
      state.SkipWithError("the run wrote too few frames");
      break;
    }
    // Frame 0 is the start frame, written at once: the measure runs from frame 1's file to the last one.
    for (const auto& [end, spent] : spans) {
      if (end - spent < frameTimes[1] || end > frameTimes.back()) continue;
      handlerSeconds += spent;
      ++dispatches;
    }
    frameSeconds += frameTimes.back() - frameTimes[1];
    frames += int64_t(frameTimes.size()) - 2;
  }
  std::filesystem::remove_all(root);
  state.counters["ms/frame"] = frames > 0 ? 1000.0 * frameSeconds / double(frames) : 0.0;
  state.counters["handler ms/frame"] = frames > 0 ? 1000.0 * handlerSeconds / double(frames) : 0.0;
  state.counters["dispatches/frame"] = frames > 0 ? double(dispatches) / double(frames) : 0.0;
  state.counters["threads"] = threads;
}

// Records when a simulation thread posts, so that the main thread can tell how long the poster waited.
class TimedSync : public SimThreadSynchronizer {
 public:
  ~TimedSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  void notifyMainThread() override { postedAt.store(now()); }
  std::atomic<double> postedAt{0.0};
};

// What a new FireSmokeSim of the script hands its core (its parameters' defaults through the simulator's
// setters, in the host's inches), so that both sides solve the same problem: multi-pass advection, cooling,
// velocity-based vorticity, gravity along the grid's down axis and buoyancy from temperature alone.
void applySimulatorSettings(FluidCoreGrid& core) {
  static const struct {
    const char* key;
    double value;
  } kSettings[] = {
      {"spf", 1},          {"advtype", 3},         {"velvort", 1},      {"vorticitySurfT", 0.1},
      {"cooling", 0.05},   {"smoke_bcy", 0},       {"fl_ignition", 600}, {"fl_fueldepletion", 1},
      {"fl_smokeamount", 1}, {"grid_treshold", 1000}, {"limitby", 1},    {"limit", 90},
      {"rndfrq", 1},       {"reflprec", 8},        {"texuvw_interpol_step", 1}, {"texuvw_antitear_iterations", 1},
  };
  FluidCoreParams& params = core.params;
  params.setScale(kCellSize, 0.0254, 1.0, true);
  params.setFrameDuration(1.0, 1.0, 30.0, true);
  for (const auto& setting : kSettings) params.set(setting.key, setting.value);
  core.flags |= FluidCoreBase::kCooling | FluidCoreBase::kExternalWind | FluidCoreBase::kNeverBelowStartGrid;
  core.setGravity(true, LmUtils::Vector{0.0f, 0.0f, 0.0f}, 1.0f);
}

class TimedHost : public GridTest::SceneHost {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    const double start = now();
    const double posted = static_cast<TimedSync&>(sync).postedAt.load();
    GridTest::SceneHost::handleSimEvent(sync, eventType);
    const double end = now();
    if (eventType == SimThreadSynchronizer::etNewFrame) frameTimes.push_back(end);
    if (frameTimes.size() >= 2 && !done) {
      handler += end - start;
      wait += end - posted;
      ++handovers;
    }
  }
  std::vector<double> frameTimes;
  double handler = 0.0, wait = 0.0;
  int64_t handovers = 0;
};

void BM_SolverAlone(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int nx = int(state.range(0)), nz = int(state.range(1));
  const int threads = threadsOf(state.range(2));
  double frameSeconds = 0.0, handlerSeconds = 0.0, waitSeconds = 0.0;
  int64_t frames = 0, handovers = 0;
  for (auto _ : state) {
    // The sphere of the script: radius 4 and height 4 in scene units, in the middle of the grid's base.
    const float c = float(nx) / 2.0f;
    GridTest::SphereSource source({c, c, 4.0f / kCellSize}, 4.0f / kCellSize, GridTest::kSourceFlag, "Ball");
    GridTest::setEmission(source, 1.0f, {{1, 1200.0f}, {2, 1.0f}});
    TimedHost host;
    host.bodies = {&source};
    int frame = 0;
    host.onFrame = [&](FluidCoreGrid&) { return ++frame <= kFrames; };
    TimedSync sync;
    auto* core = new FluidCoreGrid(&sync);
    core->threadCount = threads;
    applySimulatorSettings(*core);
    core->stats.frameEndTime = core->params.frameDuration;
    if (!core->initCore(nx, nx, nz, 0x4)) {
      delete core;
      state.SkipWithError("initCore failed");
      return;
    }
    sync.attachSolver(core, threads);
    if (!sync.startSimulator()) {
      state.SkipWithError("startSimulator failed");
      return;
    }
    pollSimEvents(sync, host, [&] { return host.done; });
    if (host.frameTimes.size() < 3) {
      state.SkipWithError("the run made too few frames");
      return;
    }
    frameSeconds += host.frameTimes.back() - host.frameTimes[1];
    frames += int64_t(host.frameTimes.size()) - 2;
    handlerSeconds += host.handler;
    waitSeconds += host.wait;
    handovers += host.handovers;
  }
  state.counters["ms/frame"] = frames > 0 ? 1000.0 * frameSeconds / double(frames) : 0.0;
  state.counters["handler ms/frame"] = frames > 0 ? 1000.0 * handlerSeconds / double(frames) : 0.0;
  state.counters["wait ms/handover"] = handovers > 0 ? 1000.0 * waitSeconds / double(handovers) : 0.0;
  state.counters["threads"] = threads;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 0}) {
    b->Args({48, 96, threads});
    b->Args({128, 128, threads});
  }
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SolverAlone)->Apply(sizes);
BENCHMARK(BM_ScriptedRun)->Apply(sizes);

}  // namespace
