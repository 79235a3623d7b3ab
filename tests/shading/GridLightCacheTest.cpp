// Lookups of the grid light cache from many render threads at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/shading/ShadingDoubles.h"

namespace {

using ShadingTest::TestShader;
using VS = VolumeShader;

// A light that depends on the point (so that every cell has its own value) and takes a while to answer, so
// that threads asking for the same cells overlap. Calls are counted across all threads.
class SlowIlluminator : public VS::Illuminator {
 public:
  explicit SlowIlluminator(std::atomic<int>& counter) : calls(counter) {}
  void illuminate(float out[4], const float* p, const float diffuse[4], VS::LightSampleTable*, int) override {
    calls.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const float light[3] = {1.0f + p[0], 2.0f + p[1], bright ? 1e21f : 3.0f + p[2]};
    for (int c = 0; c < 3; ++c) out[c] = light[c] * diffuse[c];
    out[3] = out[2];
  }
  std::atomic<int>& calls;
  bool bright = false;
};

struct CacheBox {
  CacheBox() {
    const int box[6] = {0, 0, 0, 4, 4, 4};
    shader.setGridBox(box);
    const int size[3] = {4, 4, 4};
    EXPECT_TRUE(shader.lightCache->allocateGridLightCache(size));
  }
  TestShader shader;
};

// Runs `threads` threads that each look up every point in the same order; answers[t][i] is thread t's light
// at point i.
std::vector<std::vector<std::array<float, 4>>> lookUpTogether(CacheBox& box,
                                                              const std::vector<std::array<float, 3>>& points,
                                                              int threads, std::atomic<int>& calls,
                                                              bool bright) {
  std::vector<std::vector<std::array<float, 4>>> answers;
  answers.resize(size_t(threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      SlowIlluminator il(calls);
      il.bright = bright;
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      for (const auto& p : points) {
        std::array<float, 4> L;
        box.shader.lightCache->getGridLight(L.data(), box.shader, p.data(), il);
        answers[size_t(t)].push_back(L);
      }
    });
  for (std::thread& t : pool) t.join();
  return answers;
}

// Threads reaching a cell that another is computing compute it as well rather than wait; every cell still
// ends up published, so that later lookups ask for no light.
TEST(GridLightCache, ThreadsSharingCellsAgreeAndPublishEveryCell) {
  // Two points whose cells share the four corners at x = 2: twelve cells in all.
  const std::vector<std::array<float, 3>> points = {{{1.25f, 1.5f, 1.75f}}, {{2.5f, 1.25f, 1.5f}}};
  CacheBox alone, shared;
  std::atomic<int> aloneCalls{0}, sharedCalls{0};
  const auto expected = lookUpTogether(alone, points, 1, aloneCalls, false);
  EXPECT_EQ(aloneCalls.load(), 12);
  const auto answers = lookUpTogether(shared, points, 8, sharedCalls, false);
  EXPECT_GE(sharedCalls.load(), 12);
  std::atomic<int> laterCalls{0};
  const auto later = lookUpTogether(shared, points, 8, laterCalls, false);
  EXPECT_EQ(laterCalls.load(), 0);
  for (const auto& thread : later)
    for (size_t i = 0; i < points.size(); ++i)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(thread[i][c], expected[0][i][c]);
  for (const auto& thread : answers)
    for (size_t i = 0; i < points.size(); ++i)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(thread[i][c], expected[0][i][c]);
  // Light (1 + x, 2 + y, 3 + z) interpolated at the first point.
  EXPECT_NEAR(expected[0][0][0], 2.25f, 1e-5f);
  EXPECT_NEAR(expected[0][0][1], 3.5f, 1e-5f);
  EXPECT_NEAR(expected[0][0][2], 4.75f, 1e-5f);
}

TEST(GridLightCache, ThreadsSharingATooBrightCellLightTheirPointDirectly) {
  const std::vector<std::array<float, 3>> points = {{{1.5f, 1.5f, 1.5f}}};
  CacheBox box;
  std::atomic<int> calls{0};
  const auto answers = lookUpTogether(box, points, 8, calls, true);
  for (const auto& thread : answers) {
    EXPECT_EQ(thread[0][0], 2.5f);
    EXPECT_EQ(thread[0][2], 1e21f);
  }
  auto& entries = static_cast<VS::KyxGridLightCacheBasic*>(box.shader.lightCache)->entries;
  for (int64_t i = 0; i < entries.count; ++i) EXPECT_EQ(entries[i].r, -1.0f) << i;
}

// An illuminator that, while the cache computes a cell, looks the same point up again with the cache
// allowed: the nested lookup must neither wait for the cell its own thread holds nor answer differently.
class ReentrantIlluminator : public VS::Illuminator {
 public:
  void illuminate(float out[4], const float* p, const float diffuse[4], VS::LightSampleTable*, int) override {
    ++calls;
    if ((rayFlags & kLightCacheFill) && !nested) {
      nested = true;
      const uint32_t keep = rayFlags;
      rayFlags = 0;
      cache->getGridLight(inner, *shader, point, *this);
      rayFlags = keep;
      nested = false;
    }
    for (int c = 0; c < 3; ++c) out[c] = (1.0f + p[c]) * diffuse[c];
    out[3] = out[2];
  }
  VS::IKyxGridLightCache* cache = nullptr;
  VS* shader = nullptr;
  float point[3] = {1.5f, 1.5f, 1.5f};
  float inner[4] = {};
  bool nested = false;
  int calls = 0;
};

TEST(GridLightCache, ALookupMadeWhileComputingACellDoesNotWaitForIt) {
  CacheBox box;
  ReentrantIlluminator il;
  il.cache = box.shader.lightCache;
  il.shader = &box.shader;
  float L[4];
  box.shader.lightCache->getGridLight(L, box.shader, il.point, il);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(L[c], 2.5f, 1e-6f);
    EXPECT_EQ(il.inner[c], L[c]);
  }
}

}  // namespace
