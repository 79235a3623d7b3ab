// Stand-ins for the render integration's side of the particle shader: a particle reader over arrays filled
// from a cache frame's particle system, and a particle shader whose gather job reads one such reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cache/KestrixFramePartSys.h"
#include "shading/ParticleShader.h"

namespace ShadingTest {

// The channels of one frame particle system (positions, velocities, sizes, ages, 64-bit ids); empty vectors
// leave a channel out.
struct ParticleSet {
  std::vector<float> positions;  // x, y, z per particle
  std::vector<float> velocities;
  std::vector<float> sizes;
  std::vector<float> ages;
  std::vector<int64_t> ids;
  int count() const { return int(positions.size() / 3); }
};

inline std::unique_ptr<KestrixFramePartSys> makeFramePartSys(const ParticleSet& set) {
  auto sys = std::make_unique<KestrixFramePartSys>();
  sys->count = set.count();
  const int64_t n = sys->count;
  if (!set.positions.empty()) sys->setChannelData(0, set.positions.data(), n * 12);
  if (!set.velocities.empty()) sys->setChannelData(1, set.velocities.data(), n * 12);
  if (!set.sizes.empty()) sys->setChannelData(2, set.sizes.data(), n * 4);
  if (!set.ages.empty()) sys->setChannelData(3, set.ages.data(), n * 4);
  if (!set.ids.empty()) sys->setChannelData(10, set.ids.data(), n * 8);
  return sys;
}

// Loads copy a channel of the frame system into an array; per-particle reads index the arrays.
class ArrayParticleReader : public IParticleDataReader {
 public:
  explicit ArrayParticleReader(KestrixFramePartSys* source) : system(source) {}

  void loadPositions(float) override { load(0, 3, positions); }
  void loadSizes(float) override { load(2, 1, sizes); }
  void loadVelocities(float) override { load(1, 3, velocities); }
  void loadIds(float) override { load(10, 2, idWords); }
  void loadAges(float) override { load(3, 1, ages); }
  bool hasVelocities() override { return !velocities.empty(); }
  void getPosition(int i, float out[3]) override { memcpy(out, &positions[size_t(i) * 3], 12); }
  void getSize(int i, float& out) override {
    if (!sizes.empty()) out = sizes[size_t(i)];
  }
  void addVelocity(int i, float out[3]) override {
    if (velocities.empty()) return;
    for (int c = 0; c < 3; ++c) out[c] += velocities[size_t(i) * 3 + size_t(c)];
  }
  bool getId(int i, int& out) override {
    if (idWords.empty()) return false;
    int32_t low;
    memcpy(&low, &idWords[size_t(i) * 2], 4);
    out = low;
    return true;
  }
  bool getAge(int i, float& out) override {
    if (ages.empty()) return false;
    out = ages[size_t(i)];
    return true;
  }

  KestrixFramePartSys* system;
  std::vector<float> positions;
  std::vector<float> sizes;
  std::vector<float> velocities;
  std::vector<uint32_t> idWords;
  std::vector<float> ages;

 private:
  template <class T>
  void load(int channel, int words, std::vector<T>& out) {
    out.clear();
    if (!system->hasChannel(channel)) return;
    out.resize(size_t(system->count) * size_t(words));
    for (int i = 0; i < system->count; ++i) system->getParticleValue(i, channel, &out[size_t(i) * size_t(words)]);
  }
};

// A particle shader whose gather job reads `input`, as the render integration's shader does.
class GatherShader : public ParticleShaderBasic {
 public:
  void doParallelJob(KYXUtils::Job* job) override { gatherParticles(job, input); }

  // One gather pass over n particles on `jobs` jobs; false when the stop flag was set.
  bool gather(int n, int stage, int jobs) {
    createJobs(nullptr, jobs, nullptr, nullptr);
    distributeRange(n);
    run(stage, nullptr);
    return stopFlag.load() == 0;
  }
  // Clears, gathers the reader's particles in stage 0 and builds the tree, as one frame's preparation.
  bool prepareFrame(IParticleDataReader& reader, int n, int jobs) {
    clearParticleData();
    input.shader = this;
    input.reader = &reader;
    if (!gather(n, kGatherDirect, jobs)) return false;
    buildParticleTree(*this);
    return stopFlag.load() == 0;
  }

  GatherInput input;
};

}  // namespace ShadingTest
