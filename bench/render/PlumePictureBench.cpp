// The plume of the examples (simulated once by the host program) rendered by the host's scanline renderer
// through the render component and the plug-in's effect at 320 x 480, on 1 and 8 render threads: the scene of
// the picture test, in ms per frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "max/simulator/SimObjMaxDescriptors.h"
#include "tests/max/viewport/PlumePictureScene.h"

namespace {

struct PlumeBenchCache {
  PlumeBenchCache() : root("kyx-plume-bench"), status(PlumeScene::simulate(root.path)) {}
  HostScript::TempRoot root;
  int status;
};

PlumeBenchCache& plumeBenchCache() {
  static PlumeBenchCache cache;
  return cache;
}

void BM_PlumePicture320x480(benchmark::State& state) {
  PlumeBenchCache& cache = plumeBenchCache();
  if (cache.status != 0) {
    state.SkipWithError("the host program did not simulate plume.ms");
    return;
  }
  ClassDirectory::GetClassDirectory().AddClass(getFireSimObjMaxDesc());
  {
    PlumeScene::Scene scene(cache.root.path);
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
      const RenderedImage image = scene.render(threads, 320, 480);
      if (image.rowsDone != 480) {
        state.SkipWithError(image.error.empty() ? "the render stopped" : image.error.c_str());
        break;
      }
      benchmark::DoNotOptimize(image.pixels.data());
    }
  }
  // The scene's effect is its owner's to delete: resetting the scene forgets it.
  Interface* ip = GetCOREInterface();
  while (ip->NumAtmospheric() > 0) {
    ReferenceTarget* effect = ip->GetAtmospheric(0);
    ip->DeleteAtmosphere(0);
    delete effect;
  }
  HostTest::resetScene();
  ClassDirectory::GetClassDirectory().RemoveClass(getFireSimObjMaxDesc());
}
BENCHMARK(BM_PlumePicture320x480)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
