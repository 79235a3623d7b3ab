// Active Bodies on the road a user takes: the tank of examples/tank.ms (40 x 20 x 30 cells of 1, filled to half
// its height) with 0, 1, 10 and 50 boxes of 3 x 3 x 3 (density 300) that an Active Bodies object moves, with
// each of its two solvers, on one thread and on all threads. The plug-in library is attached as the host
// attaches it and the scene is made and started by a script; frames are timed between their "Cache File
// Written" log lines. The run without boxes is the tank's own cost per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPlugin.h"
#include "platform/host/MAXScript.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace {

constexpr int kBodiesFrames = 6;

double bodiesNow() {
  return FluidCoreBase::getTimeSeconds();
}

// Boxes in rows of 7 along x and 3 along y, layers of 21 up to below the surface at z = 15.
std::string tankScript(int boxes, int solver, int threads, int run) {
  std::string s;
  std::string list;
  char line[1024];
  for (int i = 0; i < boxes; ++i) {
    const int ix = i % 7, iy = (i / 7) % 3, iz = i / 21;
    std::snprintf(line, sizeof line,
                  "b%d = Box length:3 width:3 height:3 pos:[%d,%d,%g]\n(kyxAddNodeProps b%d).kyxfdObjDens = 300\n",
                  i, -15 + 5 * ix, -5 + 5 * iy, 1.0 + 4.5 * iz, i);
    s += line;
    list += (i ? ", b" : "b") + std::to_string(i);
  }
  if (boxes > 0) {
    std::snprintf(line, sizeof line, "ab = ActiveBodies name:\"AB\"\nab.ab_solver = %d\n", solver);
    s += line;
    s += "ab.ielist = #(" + list + ")\n";
  }
  std::snprintf(line, sizeof line,
                "sim = LiquidSim name:\"Tank\"\nsim.cellsz = 1\nsim.xc = 40; sim.yc = 20; sim.zc = 30\n"
                "sim.initfill = true; sim.flevel = 50\nsim.x_bound = 3; sim.y_bound = 3; sim.z_bound = 3\n"
                "sim.maxthreads = %d\nsim.start_from_timeline = false; sim.stop_from_timeline = false\n"
                "sim.startframe = 0; sim.stopframe = %d\n"
                "sim.simoutput = \"C:\\\\bodies\\\\r%d\\\\Tank_####.ekv\"\n",
                threads, kBodiesFrames, run);
  s += line;
  if (boxes > 0) s += "sim.use_activeBodySolverNode = true\nsim.activeBodySolverNode = ab\n";
  s += "A_StartSim sim\n";
  return s;
}

// Arguments: boxes, solver (0 the system's own, 1 the physics engine), threads (0: all).
void BM_ActiveBodiesTank(benchmark::State& state) {
  if (!KyxBench::Plugin::get().loaded()) {
    state.SkipWithError("kestrix.dll could not be loaded");
    return;
  }
  const int boxes = int(state.range(0)), solver = int(state.range(1));
  const int threads =
      state.range(2) > 0 ? int(state.range(2)) : int(std::max(1u, std::thread::hardware_concurrency()));
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "kyx-bench-bodies";
  Win32Test::setDriveRoot(root.string());
  double seconds = 0.0;
  int64_t frames = 0;
  static int run = 0;
  for (auto _ : state) {
    HostTest::resetScene();
    std::vector<double> frameTimes;
    HostTest::setLogSink([&](DWORD, const std::string& text) {
      if (text.find("Cache File Written") != std::string::npos) frameTimes.push_back(bodiesNow());
    });
    const std::string script = tankScript(boxes, solver, threads, run++);
    if (!ExecuteMAXScriptScript(std::u16string(script.begin(), script.end()).c_str(), 0, FALSE)) {
      HostTest::setLogSink(nullptr);
      state.SkipWithError("the script failed");
      break;
    }
    KyxBench::pumpWhileTimersRun(bodiesNow);
    HostTest::setLogSink(nullptr);
    if (frameTimes.size() < 3) {
      state.SkipWithError("the run wrote too few frames");
      break;
    }
    // Frame 0 is written at the start: the measure runs from frame 1's file to the last one.
    seconds += frameTimes.back() - frameTimes[1];
    frames += int64_t(frameTimes.size()) - 2;
  }
  std::filesystem::remove_all(root);
  state.counters["ms/frame"] = frames > 0 ? 1000.0 * seconds / double(frames) : 0.0;
  state.counters["boxes"] = boxes;
  state.counters["threads"] = threads;
}

void bodiesArguments(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 0}) {
    b->Args({0, 0, threads});
    for (int boxes : {1, 10, 50})
      for (int solver : {0, 1}) b->Args({boxes, solver, threads});
  }
}

BENCHMARK(BM_ActiveBodiesTank)->Apply(bodiesArguments)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
