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

  void requestPositions(double) override { load(0, 3, positions); }
  void requestSizes(double) override { load(2, 1, sizes); }
  void requestVelocities(double) override { load(1, 3, velocities); }
  void requestIds(double) override { load(10, 2, idWords); }
  void requestAges(double) override { load(3, 1, ages); }
  bool hasPositions() override { return true; }
  bool hasSizes() override { return true; }
  bool hasVelocities() override { return !velocities.empty(); }
  bool hasIds() override { return true; }
  bool hasAges() override { return true; }
  bool getPosition(int i, float out[3]) override {
    memcpy(out, &positions[size_t(i) * 3], 12);
    return true;
  }
  bool getSize(int i, float& out) override {
    if (sizes.empty()) return false;
    out = sizes[size_t(i)];
    return true;
  }
  bool getVelocity(int i, float out[3]) override {
    if (velocities.empty()) return false;
    for (int c = 0; c < 3; ++c) out[c] = velocities[size_t(i) * 3 + size_t(c)];
    return true;
  }
  bool getId(int i, int32_t& out) override {
    if (idWords.empty()) return false;
    memcpy(&out, &idWords[size_t(i) * 2], 4);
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

namespace ShadingTest {

// A light of colour `light` everywhere, without shadows; counts its calls.
class ConstantIlluminator : public VolumeShader::Illuminator {
 public:
  void illuminate(float out[4], const float*, const float diffuse[4], VolumeShader::LightSampleTable*,
                  int) override {
    ++calls;
    for (int c = 0; c < 3; ++c) out[c] = light[c] * diffuse[c];
    out[3] = out[2];
  }
  float light[3] = {1.0f, 1.0f, 1.0f};
  int calls = 0;
};

// A segment along +z from (x, y, z0) over ray parameters [0, length], in the shader's space.
inline RaySegment zSegment(VolumeShader* shader, float x, float y, float z0, float length, uint32_t flags) {
  RaySegment sg;
  sg.shader = shader;
  sg.flags = flags;
  sg.dirLength = sg.invDirLength = 1.0f;
  sg.worldPerGrid = 1.0f;
  sg.origin[0] = x;
  sg.origin[1] = y;
  sg.origin[2] = z0;
  sg.direction[2] = 1.0f;
  sg.invDirection[0] = sg.invDirection[1] = 1e18f;
  sg.invDirection[2] = 1.0f;
  sg.position = 0.0f;
  sg.end = length;
  return sg;
}

}  // namespace ShadingTest

#include <atomic>

#include "shading/VolumeShade.h"

namespace ShadingTest {

// Renders shaders with parallel rays along +z over the square [x0, x0 + size] x [y0, y0 + size] starting at
// z0, on `threads` jobs that take rows from a shared counter; every job has its own constant-light
// illuminator with its job index as thread index. The footprint of a ray is `footprint`.
class ParticleImage : public KYXUtils::KyxParallel {
 public:
  ParticleImage(std::vector<VolumeShader*> list, int resolution, float x0In, float y0In, float sizeIn, float z0In)
      : shaders(std::move(list)), n(resolution), x0(x0In), y0(y0In), size(sizeIn), z0(z0In) {}

  void render(int threads) {
    image.assign(size_t(n) * size_t(n) * 3, 0.0f);
    nextRow.store(0);
    createJobs(nullptr, threads, nullptr, nullptr);
    run(0, nullptr);
  }
  void doParallelJob(KYXUtils::Job* job) override {
    ConstantIlluminator il;
    il.threadIndex = job->index;
    il.viewDirection = {0.0f, 0.0f, 1.0f};
    il.viewPosition = {0.0f, 0.0f, z0};
    il.pixelSizePerDistance = 0.0f;
    il.sizeOffset = footprint;
    for (int y = nextRow.fetch_add(1); y < n; y = nextRow.fetch_add(1))
      for (int x = 0; x < n; ++x) {
        const float px = x0 + (float(x) + 0.5f) * size / float(n);
        const float py = y0 + (float(y) + 0.5f) * size / float(n);
        const float P0[3] = {px, py, z0};
        const float P1[3] = {px, py, z0 + 1e4f};
        il.seed = uint32_t(y * n + x) * 2654435761u + 7u;
        il.rayFlags = 0;
        float* rgb = &image[(size_t(y) * size_t(n) + size_t(x)) * 3];
        float t[3], o[3];
        Shade(nullptr, P0, P1, rgb, t, o, &il, 0.0f, shaders.data(), int(shaders.size()), false, 1.0f, 0);
      }
  }
  const char* getName() override { return "ParticleImage"; }

  std::vector<VolumeShader*> shaders;
  int n;
  float x0, y0, size, z0;
  float footprint = 0.05f;
  std::vector<float> image;
  std::atomic<int> nextRow{0};
};

}  // namespace ShadingTest
