// Active bodies: one physics-engine step of 1, 10 and 100 mesh bodies (boxes of 12 triangles, in loose rows
// above the ground plane, each under its weight), on 1 thread and on every hardware thread, each thread
// stepping a world of its own as separate simulations do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "sim/operators/ActiveBodySolverImplBullet.h"
#include "tests/sim/operators/ActiveBodyTestSupport.h"

namespace {

using ActiveBodyTest::BoxBody;

const int kAllThreads = int(std::max(1u, std::thread::hardware_concurrency()));

void BM_ActiveBodiesEngineStep(benchmark::State& state) {
  const int count = int(state.range(0));
  ActiveBodySolver::Params params;
  params.use_ground_plane = 1;
  const LmUtils::Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ActiveBodySolverImplBullet solver;
  solver.init(params, axes, 1.0f);
  std::vector<std::unique_ptr<BoxBody>> boxes;
  for (int i = 0; i < count; ++i) {
    const float x = float(i % 10) * 1.5f, y = float((i / 10) % 10) * 1.5f, z = 1.0f + float(i / 100) * 1.5f;
    boxes.push_back(std::make_unique<BoxBody>(0.5f, 1.0, ActiveBodyTest::translation(x, y, z)));
  }
  const float weight[3] = {0.0f, 0.0f, -9.81f};
  const float torque[3] = {0.0f, 0.0f, 0.0f};
  for (auto _ : state) {
    for (auto& box : boxes) {
      solver.updateBody(&box->core, box->scene.getGeometryInterface());
      solver.applyForce(&box->core, weight, torque);
    }
    solver.step(1.0f / 30.0f, 1.0f);
  }
  solver.release();
  // items: bodies stepped.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ActiveBodiesEngineStep)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Threads(1)
    ->Threads(kAllThreads)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
