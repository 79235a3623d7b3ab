// Speed of the displacement's spectral smoothing: one float channel of 256^3 cells padded, transformed
// forward, filtered with the Lorentzian response and transformed back, on 1 job and on all processors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/BenchThreads.h"
#include "shading/Spectrum.h"

namespace {

const int kSize = 256;

class SizedSpectrum : public CosSpectrum<3> {
 public:
  explicit SizedSpectrum(int jobs) : threads(jobs) {}
  int getDefaultThreadCount() override {
    return threads > 0 ? threads : KYXUtils::KyxParallel::getDefaultThreadCount();
  }
  int threads;
};

void BM_SpectralSmoothing(benchmark::State& state) {
  KyxBench::ensureThreads();
  const int e[3] = {kSize, kSize, kSize};
  std::vector<float> field(size_t(kSize) * kSize * kSize);
  for (size_t i = 0; i < field.size(); ++i) field[i] = std::sin(float(i % 1013) * 0.05f);
  std::vector<float> out(field.size());
  SizedSpectrum spectrum(int(state.range(0)));
  for (auto _ : state) {
    spectrum.setData(field.data(), e, 1);
    spectrum.lowPassLorentzian(2.0f);
    spectrum.getData(out.data(), e, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(field.size()));
}

}  // namespace

// Jobs: 1, and 0 for one per processor.
BENCHMARK(BM_SpectralSmoothing)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
