// A fire as a user renders it through the host program: fuel given off by a ball burns as it rises past it
// (32 x 32 x 48 cells of 0.5, simulated once to frame 20), over a grey ground plane, under an omni light,
// rendered at 320 x 240 on 1 and on all render threads with the fire's self-illumination on (its default
// power) and off. Each run is a whole host program; the set-up alone (the same script without the render) is
// measured once, and "render ms" is a run's time less that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/max/plugin/HostScript.h"

namespace {

const char* const kFireScene =
    "ball = Sphere radius:2 segs:24 pos:[0,0,2] name:\"Burner\"\n"
    "sim = FireSmokeSim name:\"Fire\"\n"
    "sim.cellsz = 0.5\n"
    "sim.xc = 32; sim.yc = 32; sim.zc = 48\n"
    "sim.simoutput = \"C:\\\\kyx\\\\fire\\\\Fire_####.ekv\"\n";

const char* const kFireRun =
    "src = KYXSource name:\"FuelSource\"\n"
    "src.sources = #(ball)\n"
    "src.temperature = 1000\n"
    "src.smoke = 0.2\n"
    "src.usefl = true; src.fuel = 2\n"
    "sim.burning = true; sim.fl_ignition = 600\n"
    "sim.start_from_timeline = false; sim.stop_from_timeline = false\n"
    "sim.startframe = 0; sim.stopframe = 20\n"
    "A_StartSim sim\n"
    "A_Wait sim\n";

const char* const kFireStage =
    "g = Plane length:200 width:200\n"
    "g.material = Standardmaterial diffuse:[0.6,0.6,0.6]\n"
    "cam = Freecamera pos:[0,-50,12] dir:[0,-1,0]\n"
    "light = Omnilight pos:[40,-40,40]\n";

struct FireBenchCache {
  FireBenchCache() : root("kyx-fire-bench") {
    status = runScript("fire_sim.ms", std::string(kFireScene) + kFireRun, "");
    if (status != 0) return;
    // The set-up alone, its best of three.
    setupMs = 1e30;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (runScript("fire_setup.ms", std::string(kFireScene) + kFireStage, "") != 0) status = -1;
      setupMs = std::min(
          setupMs,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  int runScript(const char* name, const std::string& text, const std::string& environment) {
    const std::filesystem::path file = root.path / name;
    std::ofstream(file) << text;
    return HostScript::run(file, root.path, environment).status;
  }
  HostScript::TempRoot root;
  int status = -1;
  double setupMs = 0.0;
};

FireBenchCache& fireBenchCache() {
  static FireBenchCache cache;
  return cache;
}

// (render threads, 0 for all; self-illumination on)
void BM_FireRender320x240(benchmark::State& state) {
  FireBenchCache& cache = fireBenchCache();
  if (cache.status != 0) {
    state.SkipWithError("the host program did not simulate or set up the fire");
    return;
  }
  const int threads =
      state.range(0) > 0 ? int(state.range(0)) : int(std::max(1u, std::thread::hardware_concurrency()));
  const bool selfIllumination = state.range(1) != 0;
  const std::string script = std::string(kFireScene) + kFireStage +
                             (selfIllumination ? "" : "sim.lightsmultself = 0\n") +
                             "render camera:cam frame:20 outputwidth:320 outputheight:240 vfb:false "
                             "outputfile:\"C:\\\\pics\\\\fire.png\"\n";
  double totalMs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (cache.runScript("fire_render.ms", script, "KYX_RENDER_THREADS=" + std::to_string(threads)) != 0) {
      state.SkipWithError("the host program did not render the fire");
      break;
    }
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double runs = double(std::max<int64_t>(1, state.iterations()));
  state.counters["render ms"] = totalMs / runs - cache.setupMs;
  state.counters["set-up ms"] = cache.setupMs;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_FireRender320x240)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
