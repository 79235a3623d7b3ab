// The Particle Flow actions over a cache frame of 100 x 100 x 100 voxels: the birth's step over its 1,000,000
// voxels (one table look-up and one draw per voxel, in voxel order, so on the calling thread in both runs),
// and the force's step over 1,000,000 particles (ms), each on one thread and on all threads (the global
// thread manager over every processor; the counter "threads" says how many); and the PRT reader's load of a
// file of 1,000,000 particles (ms, and MB/s of the file).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchThreads.h"
#include "cache/PrtIO.h"
#include "max/render/ParticleFlowActions.h"
#include "max/render/particleflow/FluidFrameLink.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleFlowSystem.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Argument 0: one thread; 1: all threads.
void pfBenchThreads(benchmark::State& state) {
  if (state.range(0)) KyxBench::ensureThreads();
  state.counters["threads"] = state.range(0) ? double(std::max(1u, std::thread::hardware_concurrency())) : 1.0;
}

constexpr int kPfBenchSide = 100;
constexpr int kPfBenchParticles = 1000000;

// Temperature 900 (the default diagram's peak) and a velocity of (x, y, 1) in every voxel.
struct PfBenchFrame {
  PfBenchFrame() {
    const int box[6] = {0, 0, 0, kPfBenchSide, kPfBenchSide, kPfBenchSide};
    for (int i = 0; i < 6; ++i) frame.gridBox[i] = box[i];
    for (int i = 0; i < 12; ++i) frame.gridTransform[i] = GridChannelProxy<float>::kIdentity[i];
    frame.dt = 0.04f;
    for (int c : {1, 4, 5, 6}) {
      GridChannelProxy<float>& h = frame.channels[c];
      if (!h.allocate(box, GridChannelProxy<float>::kIdentity)) continue;
      frame.channelMask |= 1u << c;
      float* d = h.getDenseData();
      for (int z = 0; z < kPfBenchSide; ++z)
        for (int y = 0; y < kPfBenchSide; ++y)
          for (int x = 0; x < kPfBenchSide; ++x)
            d[x + kPfBenchSide * (y + kPfBenchSide * z)] = c == 1   ? 900.0f
                                                           : c == 4 ? float(x)
                                                           : c == 5 ? float(y)
                                                                    : 1.0f;
    }
    link.setFrame(&frame, Matrix3());
  }
  KestrixFrameData frame;
  FluidFrameLink link;
};

PfBenchFrame& pfBenchFrame() {
  static PfBenchFrame f;
  return f;
}

void BM_ParticleBirthStep(benchmark::State& state) {
  pfBenchThreads(state);
  PfBenchFrame& f = pfBenchFrame();
  auto* birth = static_cast<ParticleBirth*>(getParticleBirthDesc()->Create(FALSE));
  PFSystemObject system;
  system.bornAllowance = 1 << 30;
  for (auto _ : state) {
    state.PauseTiming();
    ParticleContainer container;
    birth->Init(&container, &system, nullptr);
    state.ResumeTiming();
    birth->proceedOnFrame(&container, PreciseTimeValue(0), PreciseTimeValue(GetTicksPerFrame()), &system,
                          &f.link);
    state.PauseTiming();
    birth->Release(&container);
    state.ResumeTiming();
  }
  birth->DeleteThis();
}

void BM_ParticleForceStep(benchmark::State& state) {
  pfBenchThreads(state);
  PfBenchFrame& f = pfBenchFrame();
  auto* force = static_cast<ParticleForce*>(getParticleForceDesc()->Create(FALSE));
  ParticleContainer container;
  container.AddParticles(kPfBenchParticles);
  auto* pos = ensurePFChannel<IParticleChannelPoint3W>(&container, kPFChannelPosition, kPFClassPoint3, true);
  ensurePFChannel<IParticleChannelNewW>(&container, kPFChannelNew, kPFClassNew, true);
  ensurePFChannel<IParticleChannelPTVW>(&container, kPFChannelTime, kPFClassPTV, true);
  ensurePFChannel<IParticleChannelPTVW>(&container, kPFChannelBirthTime, kPFClassPTV, true);
  uint32_t h = 12345u;
  for (int i = 0; i < kPfBenchParticles; ++i) {
    float c[3];
    for (float& v : c) {
      h = h * 1664525u + 1013904223u;
      v = float(h >> 8) / float(1u << 24) * float(kPfBenchSide);
    }
    pos->SetValue(i, Point3(c[0], c[1], c[2]));
  }
  TimeValue t = GetTicksPerFrame();
  for (auto _ : state) {
    force->proceedOnFrame(&container, PreciseTimeValue(t - GetTicksPerFrame()), PreciseTimeValue(t), &f.link,
                          false);
    t += GetTicksPerFrame();
  }
  force->DeleteThis();
}

// A PRT file of 1,000,000 particles with float32 positions, velocities and a scale, written once.
const std::string& pfBenchPrtFile() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "kyx-bench-prt-reader.prt").string();
    const int n = kPfBenchParticles;
    std::vector<float> records(size_t(n) * 7);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 7; ++k) records[size_t(i) * 7 + size_t(k)] = float(i % 1000) * 0.01f + float(k);
    uLongf size = compressBound(uLong(records.size() * 4));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, reinterpret_cast<const Bytef*>(records.data()), uLong(records.size() * 4));
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    auto put = [&out](const void* b, size_t len) {
      out.write(static_cast<const char*>(b), std::streamsize(len));
    };
    const int32_t headerLength = 56, version = 1, reserved = 4, channels = 3, definition = 44;
    const int64_t count = n;
    char format[32] = "Extensible Particle Format";
    put(PrtIO::kMagic, 8), put(&headerLength, 4), put(format, 32), put(&version, 4), put(&count, 8);
    put(&reserved, 4), put(&channels, 4), put(&definition, 4);
    const char* names[3] = {"Position", "Velocity", "Scale"};
    const int32_t arity[3] = {3, 3, 1}, offset[3] = {0, 12, 24}, type = 4;
    for (int c = 0; c < 3; ++c) {
      char name[32] = {};
      std::strncpy(name, names[c], 31);
      put(name, 32), put(&type, 4), put(&arity[c], 4), put(&offset[c], 4);
    }
    put(z.data(), size);
    return p;
  }();
  return path;
}

void BM_PrtReaderLoad(benchmark::State& state) {
  const std::string& path = pfBenchPrtFile();
  const std::u16string wide(path.begin(), path.end());
  const auto bytes = std::filesystem::file_size(path);
  PrtIO::PRTData data;
  for (auto _ : state) {
    if (!PrtIO::loadPRTFile(data, wide.c_str()) || data.count != kPfBenchParticles) {
      state.SkipWithError("the PRT file did not load");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
// The one-thread runs are registered first, before any run installs the global thread manager.
BENCHMARK(BM_ParticleBirthStep)->ArgName("all")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleForceStep)->ArgName("all")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleBirthStep)->ArgName("all")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleForceStep)->ArgName("all")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrtReaderLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
