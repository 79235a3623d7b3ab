// The grid light cache: the light arriving at every cell corner of a shader's grid box, computed the first
// time a lookup needs it and interpolated trilinearly. Render threads fill it at once without a lock: a
// cell's value depends only on the cell (its light sample index comes from the cell index and the
// illuminator's state is put back), and an entry is published by its red component, written last.
#include <atomic>
#include <new>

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

}  // namespace

void VolumeShader::KyxGridLightCacheBasic::clearGridLightCache() {
  for (LmUtils::Color& e : entries) e = {kNotComputed, kNotComputed, kNotComputed};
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
  for (int64_t i = old; i < n; ++i) entries[i] = {kNotComputed, kNotComputed, kNotComputed};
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
  const float diffuse[4] = {g, g, g, g};
  const uint32_t keepBit0 = illum.rayFlags & Illuminator::kNoLightCache;
  illum.rayFlags |= Illuminator::kNoLightCache;
  const bool sized = entries.count == sx * sy * sz && entries.count > 0;
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  if (!sized) {
    // Not sized for this box (or sizing failed): light the point directly.
    const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    illum.rayFlags = (illum.rayFlags & ~Illuminator::kNoLightCache) | keepBit0;
    illum.illuminate(out, point, one, nullptr, 0);
    return;
  }
  for (int k = 0; k < 8; ++k) {
    if (k & edge) continue;
    const int64_t index = base + (k & 1) + ((k & 2) ? sx : 0) + ((k & 4) ? sx * sy : 0);
    float weight = 1.0f;
    for (int a = 0; a < 3; ++a) weight *= (k >> a & 1) ? fraction[a] : w0[a];
    LmUtils::Color& e = entries[index];
    std::atomic_ref<float> red(e.r);
    float r = red.load(std::memory_order_acquire), gr, bl;
    if (r == kNotComputed) {
      const float cellPoint[3] = {float(index % sx), float((index / sx) % sy), float(index / (sx * sy))};
      const int32_t keepCounter = illum.sampleCounter;
      const uint32_t keepFlags = illum.rayFlags;
      illum.rayFlags |= Illuminator::kLightCacheFill;
      illum.sampleCounter = cellSampleIndex(index);
      float light[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      illum.illuminate(light, cellPoint, diffuse, nullptr, 0);
      illum.sampleCounter = keepCounter;
      illum.rayFlags = keepFlags;
      r = light[0] / g;
      gr = light[1] / g;
      bl = light[2] / g;
      if (r + gr + bl > 1e20f) {
        illum.rayFlags = (illum.rayFlags & ~Illuminator::kNoLightCache) | keepBit0;
        const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        illum.illuminate(out, point, one, nullptr, 0);
        return;
      }
      if (shader.settings.lightCacheSelfShadow && shader.selfIllumMap.allocated) {
        const LmUtils::Color s = shader.selfIllumination(cellPoint);
        r += s.r;
        gr += s.g;
        bl += s.b;
      }
      if (red.load(std::memory_order_relaxed) == kNotComputed) {
        std::atomic_ref<float>(e.g).store(gr, std::memory_order_relaxed);
        std::atomic_ref<float>(e.b).store(bl, std::memory_order_relaxed);
        red.store(r, std::memory_order_release);
      }
    } else {
      gr = loadRelaxed(e.g);
      bl = loadRelaxed(e.b);
    }
    out[0] += weight * r;
    out[1] += weight * gr;
    out[2] += weight * bl;
    out[3] += weight * bl;
  }
  (void)sz;
  illum.rayFlags = (illum.rayFlags & ~Illuminator::kNoLightCache) | keepBit0;
}
