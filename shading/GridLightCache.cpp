// The grid light cache: the light arriving at every cell corner of a shader's grid box, computed the first
// time a lookup needs it and interpolated trilinearly. Render threads fill it at once without a lock: a
// cell's value depends only on the cell (its light sample index comes from the cell index and the
// illuminator's state is put back), and an entry is published by its red component, written last. Two
// threads that reach a missing cell together both compute it and may both publish it, with the same
// floats. Neither marks the cell while it computes it: the other thread would compute it all the same (a
// wait lasts a whole light query), and the locked exchange that marked it stalled every first lookup of a
// cell on all threads.
#include <atomic>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "shading/VolumeShader.h"

namespace {

const float kNotComputed = -1.0f;

float loadRelaxed(float& v) {
  return std::atomic_ref<float>(v).load(std::memory_order_relaxed);
}

// The light sample index of a cell, from its index alone.
int32_t cellSampleIndex(int64_t index) {
  uint32_t u = uint32_t(index);
  u = u * u;
  const uint32_t h = (((u >> 16) ^ u) >> 7) ^ (((u << 3) ^ u) << 10) ^ u;
  const uint32_t a = h * 1103515245u - 865315532u;
  return int32_t((a >> 16) + ((a * 1103515245u + 12345u) & 0xFFFF0000u));
}

enum class Corner { kReady, kTooBright };

// One lookup's access to the cells it needs.
struct CellFill {
  // The light of cell `index` for a unit diffuse colour, into rgb; false when it is too bright to cache.
  bool compute(int64_t index, float rgb[3]) {
    const float cellPoint[3] = {float(index % sx), float((index / sx) % sy), float(index / (sx * sy))};
    const float diffuse[4] = {g, g, g, g};
    const int32_t keepCounter = illum.sampleCounter;
    const uint32_t keepFlags = illum.rayFlags;
    illum.rayFlags |= VolumeShader::Illuminator::kLightCacheFill;
    illum.sampleCounter = cellSampleIndex(index);
    float light[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    illum.illuminate(light, cellPoint, diffuse, nullptr, 0);
    illum.sampleCounter = keepCounter;
    illum.rayFlags = keepFlags;
    rgb[0] = light[0] / g;
    rgb[1] = light[1] / g;
    rgb[2] = light[2] / g;
    if (rgb[0] + rgb[1] + rgb[2] > 1e20f) return false;
    if (shader.settings.lightCacheSelfShadow && shader.selfIllumMap.allocated) {
      const LmUtils::Color s = shader.selfIllumination(cellPoint);
      rgb[0] += s.r;
      rgb[1] += s.g;
      rgb[2] += s.b;
    }
    return true;
  }

  // The light of cell `index` (entry e) into rgb: read when computed, else computed and published unless
  // another thread has published it meanwhile.
  Corner resolve(LmUtils::Color& e, int64_t index, float rgb[3]) {
    std::atomic_ref<float> red(e.r);
    const float r = red.load(std::memory_order_acquire);
    if (r != kNotComputed) {
      rgb[0] = r;
      rgb[1] = loadRelaxed(e.g);
      rgb[2] = loadRelaxed(e.b);
      return Corner::kReady;
    }
    if (!compute(index, rgb)) return Corner::kTooBright;
    if (red.load(std::memory_order_relaxed) == kNotComputed) {
      std::atomic_ref<float>(e.g).store(rgb[1], std::memory_order_relaxed);
      std::atomic_ref<float>(e.b).store(rgb[2], std::memory_order_relaxed);
      red.store(rgb[0], std::memory_order_release);
    }
    return Corner::kReady;
  }

  VolumeShader& shader;
  VolumeShader::Illuminator& illum;
  float g;
  int64_t sx, sy;
};

// Marks entries begin .. end - 1 not computed. A cache holds 12 bytes per cell of a frame's box (96 MB at
// 200^3) and is made anew or cleared for every frame: on one thread the marking (and, for fresh memory, its
// page faults) took as long as rendering a small picture, so it is shared out over jobs.
class MTMarkNotComputed : public KYXUtils::KyxParallel {
 public:
  explicit MTMarkNotComputed(LmUtils::Color* e) : entries(e) {}
  const char* getName() override { return "MTMarkNotComputed"; }
  void doParallelJob(KYXUtils::Job* job) override { markStreaming(entries + job->begin, job->length); }
  // The three components alike: one run of floats, which the compiler fills a vector at a time.
  static void mark(LmUtils::Color* e, int64_t n) {
    static_assert(sizeof(LmUtils::Color) == 3 * sizeof(float));
    float* f = &e->r;
    for (int64_t i = 0, m = 3 * n; i < m; ++i) f[i] = kNotComputed;
  }
  // The same for a range far larger than the caches: streaming stores skip reading every line before
  // writing it, which was half the traffic, and leave the caches to the render's own data.
  static void markStreaming(LmUtils::Color* e, int64_t n) {
#if defined(__SSE2__)
    float* f = &e->r;
    float* const end = f + 3 * n;
    while (f < end && (reinterpret_cast<uintptr_t>(f) & 15) != 0) *f++ = kNotComputed;
    const __m128 v = _mm_set1_ps(kNotComputed);
    for (; end - f >= 4; f += 4) _mm_stream_ps(f, v);
    while (f < end) *f++ = kNotComputed;
    // Streamed stores are not ordered with the job's completion without a fence.
    _mm_sfence();
#else
    mark(e, n);
#endif
  }

  LmUtils::Color* entries;
};

// Below this many entries the jobs cost more than they save.
const int64_t kParallelMarkEntries = int64_t(1) << 18;

void markNotComputed(LmUtils::Color* e, int64_t n) {
  if (n <= 0) return;
  if (n < kParallelMarkEntries) return MTMarkNotComputed::mark(e, n);
  MTMarkNotComputed jobs(e);
  jobs.distributeRange(n);
  jobs.run(0, nullptr);
}

}  // namespace

void VolumeShader::KyxGridLightCacheBasic::clearGridLightCache() {
  markNotComputed(entries.data, entries.count);
}

bool VolumeShader::KyxGridLightCacheBasic::allocateGridLightCache(const int size[3]) {
  const int64_t n = int64_t(size[0]) * size[1] * size[2];
  if (n == entries.count) return true;
  const int64_t old = entries.count;
  if (n < 0 || !entries.setSize(n, nullptr, true)) {
    KYXUtils::logMessage(2,
                         "KyxGridLightCacheBasic::allocateGridLightCache: Not enough memory for the Volume "
                         "Light Cache! Requested %.0f\n",
                         double(n));
    entries.freeMem();
    return false;
  }
  if (n > old) markNotComputed(entries.data + old, n - old);
  return true;
}

void VolumeShader::KyxGridLightCacheBasic::getGridLight(float out[4], VolumeShader& shader,
                                                        const float point[3], Illuminator& illum) {
  float fraction[3], w0[3];
  int edge = 0;
  const int64_t base = shader.cellIndexAndWeights(point, fraction, w0, nullptr, edge);
  const int64_t sx = shader.gridExtent(0), sy = shader.gridExtent(1), sz = shader.gridExtent(2);
  float g = 1.0f - shader.settings.subtractReduction;
  g = g < 0.001f ? 0.001f : (g > 1.0f ? 1.0f : g);
  const uint32_t keepBit0 = illum.rayFlags & Illuminator::kNoLightCache;
  illum.rayFlags |= Illuminator::kNoLightCache;
  const bool sized = entries.count == sx * sy * sz && entries.count > 0;
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  const auto lightDirectly = [&] {
    const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    illum.rayFlags = (illum.rayFlags & ~Illuminator::kNoLightCache) | keepBit0;
    illum.illuminate(out, point, one, nullptr, 0);
  };
  // Not sized for this box (or sizing failed): light the point directly.
  if (!sized) return lightDirectly();

  CellFill fill{shader, illum, g, sx, sy};
  int64_t index[8];
  float weight[8], light[8][3];
  for (int k = 0; k < 8; ++k) {
    if (k & edge) continue;
    index[k] = base + (k & 1) + ((k & 2) ? sx : 0) + ((k & 4) ? sx * sy : 0);
    weight[k] = 1.0f;
    for (int a = 0; a < 3; ++a) weight[k] *= (k >> a & 1) ? fraction[a] : w0[a];
    if (fill.resolve(entries[index[k]], index[k], light[k]) == Corner::kTooBright) return lightDirectly();
  }
  for (int k = 0; k < 8; ++k) {
    if (k & edge) continue;
    out[0] += weight[k] * light[k][0];
    out[1] += weight[k] * light[k][1];
    out[2] += weight[k] * light[k][2];
    out[3] += weight[k] * light[k][2];
  }
  (void)sz;
  illum.rayFlags = (illum.rayFlags & ~Illuminator::kNoLightCache) | keepBit0;
}
