#include "shading/QuietBricks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "shading/VolumeShader.h"

namespace {

// The slots whose values decide a skipped step: the emission source and the transparency source.
const int kEmissionSlot = 0;
const int kTransparencySlot = 2;
const int kReach[2] = {2, 2};  // cells read below and above a brick

struct Range {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  void add(float v) {
    if (!std::isfinite(v)) {
      lo = -std::numeric_limits<float>::infinity();
      hi = std::numeric_limits<float>::infinity();
      return;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  void add(const Range& r) {
    lo = std::min(lo, r.lo);
    hi = std::max(hi, r.hi);
  }
};

// The raw value ranges of one channel over the reach of every brick (separable: x, then y, then z). An
// unbound channel reads as 0.
std::vector<Range> brickRanges(const GridChannelProxy<float>& c, const int64_t n[3], const int64_t nb[3]) {
  const int64_t bricks = nb[0] * nb[1] * nb[2];
  if (!c.allocated || !c.data) {
    Range zero;
    zero.add(0.0f);
    return std::vector<Range>(size_t(bricks), zero);
  }
  const int64_t sx = int64_t(c.box[3]) - c.box[0], sy = int64_t(c.box[4]) - c.box[1];
  const float* v =
      c.data->values.data + c.data->baseOffset + (int64_t(c.box[2]) * sy + c.box[1]) * sx + c.box[0];
  auto reach = [](int64_t b, int64_t size, int64_t& lo, int64_t& hi) {
    lo = std::max<int64_t>((b << QuietBricks::kShift) - kReach[0], 0);
    hi = std::min<int64_t>((b << QuietBricks::kShift) + (1 << QuietBricks::kShift) - 1 + kReach[1], size - 1);
  };
  std::vector<Range> rx(size_t(n[2] * n[1] * nb[0]));
  for (int64_t z = 0; z < n[2]; ++z)
    for (int64_t y = 0; y < n[1]; ++y) {
      const float* row = v + (z * n[1] + y) * n[0];
      for (int64_t b = 0; b < nb[0]; ++b) {
        int64_t lo, hi;
        reach(b, n[0], lo, hi);
        Range& r = rx[size_t((z * n[1] + y) * nb[0] + b)];
        for (int64_t x = lo; x <= hi; ++x) r.add(row[x]);
      }
    }
  std::vector<Range> ry(size_t(n[2] * nb[1] * nb[0]));
  for (int64_t z = 0; z < n[2]; ++z)
    for (int64_t b = 0; b < nb[1]; ++b) {
      int64_t lo, hi;
      reach(b, n[1], lo, hi);
      for (int64_t y = lo; y <= hi; ++y)
        for (int64_t x = 0; x < nb[0]; ++x)
          ry[size_t((z * nb[1] + b) * nb[0] + x)].add(rx[size_t((z * n[1] + y) * nb[0] + x)]);
    }
  std::vector<Range> out(static_cast<size_t>(bricks));
  for (int64_t b = 0; b < nb[2]; ++b) {
    int64_t lo, hi;
    reach(b, n[2], lo, hi);
    for (int64_t z = lo; z <= hi; ++z)
      for (int64_t i = 0; i < nb[1] * nb[0]; ++i)
        out[size_t(b * nb[1] * nb[0] + i)].add(ry[size_t(z * nb[1] * nb[0] + i)]);
  }
  return out;
}

// Table entries that break a condition, counted up to each index, so that a range is judged at once.
class TableCheck {
 public:
  template <class Bad>
  TableCheck(const float* table, const float map[2], Bad bad) : scale(map[1]), offset(map[0]) {
    if (!table) return;
    counts.resize(VolumeShader::kLutSize + 1, 0);
    for (int i = 0; i < VolumeShader::kLutSize; ++i)
      counts[size_t(i) + 1] = counts[size_t(i)] + (bad(table, i) ? 1 : 0);
  }
  // Every index a mapped sample within the raw range can take keeps the condition.
  bool holds(const Range& r) const {
    if (counts.empty() || !std::isfinite(r.lo) || !std::isfinite(r.hi) || !std::isfinite(scale) ||
        !std::isfinite(offset))
      return false;
    // Interpolation weights sum to 1 only up to rounding: the result may leave the corners' range by a few
    // units in the last place of the largest magnitude.
    const float m = std::max(std::fabs(r.lo), std::fabs(r.hi)) * (1.0f / 65536.0f);
    const float a = (r.lo - m) * scale + offset, b = (r.hi + m) * scale + offset;
    // Rounding keeps the map and the index monotonic.
    const int i = VolumeShader::lutIndex(std::min(a, b)), j = VolumeShader::lutIndex(std::max(a, b));
    return counts[size_t(j) + 1] == counts[size_t(i)];
  }

 private:
  float scale;
  float offset;
  std::vector<int> counts;
};

}  // namespace

QuietBricks* QuietBricks::build(const VolumeShader& shader) {
  // The map only lets a render skip work: without the memory for it the render samples every step.
  try {
    return make(shader).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<QuietBricks> QuietBricks::make(const VolumeShader& shader) {
  if (!(shader.flags & VolumeShader::kGridBoxSet)) return nullptr;
  int64_t n[3], nb[3];
  for (int a = 0; a < 3; ++a) {
    n[a] = shader.gridExtent(a);
    if (n[a] <= 0) return nullptr;
    nb[a] = (n[a] + (1 << kShift) - 1) >> kShift;
  }
  // The samplers index every channel by the box of the first bound one: all must have the shader's box.
  for (int s = 0; s < 7; ++s) {
    const GridChannelProxy<float>& c = shader.channels[s];
    if (!c.allocated || !c.data) continue;
    if (c.data->external || !c.hasBox) return nullptr;
    for (int a = 0; a < 3; ++a)
      if (int64_t(c.box[3 + a]) - c.box[a] != n[a]) return nullptr;
  }
  const VolumeShaderSettings& st = shader.settings;
  const float skip = st.skipTransparency;
  const TableCheck clear(shader.transparencyLut, shader.lutInputMap[kTransparencySlot],
                         [](const float* t, int i) { return t[i] != 0.0f; });
  const TableCheck dark(
      shader.emissionColorLut, shader.lutInputMap[kEmissionSlot], [skip](const float* t, int i) {
        const float* e = t + 3 * i;
        return !(std::max(e[0], 0.0f) + std::max(e[1], 0.0f) + std::max(e[2], 0.0f) <= skip);
      });
  const TableCheck noFire(shader.fireOpacityLut, shader.lutInputMap[kEmissionSlot],
                          [](const float* t, int i) { return !(t[i] >= -0.001f); });
  // Without a table a transparency source of exactly 0 gives no opacity, once mapped.
  const float* map2 = shader.lutInputMap[kTransparencySlot];
  const bool zeroStaysZero = std::isfinite(map2[1]) && 0.0f * map2[1] + map2[0] == 0.0f;

  const std::vector<Range> source = brickRanges(shader.channels[kTransparencySlot], n, nb);
  const std::vector<Range> emission = brickRanges(shader.channels[kEmissionSlot], n, nb);
  std::unique_ptr<QuietBricks> q(new QuietBricks());
  q->bits.assign(source.size(), 0);
  bool any = false;
  for (size_t i = 0; i < source.size(); ++i) {
    uint8_t b = 0;
    const Range& r = source[i];
    if (shader.transparencyLut ? clear.holds(r) : (zeroStaysZero && r.lo == 0.0f && r.hi == 0.0f))
      b |= kClear;
    if (dark.holds(emission[i])) b |= kDark;
    if (noFire.holds(emission[i])) b |= kNoFire;
    q->bits[i] = b;
    any = any || (b & kClear);
  }
  if (!any) {
    return nullptr;
  }
  for (int a = 0; a < 3; ++a) {
    q->top[a] = float(n[a] - 1);
    q->bricks[a] = nb[a];
  }
  // Chebyshev distances to the nearest brick without the bits (for a busy brick: with them), in a forward
  // and a backward sweep over the 26 neighbours, capped where a longer reach no longer pays.
  const uint8_t kCap = 64;
  auto sweep = [&nb](std::vector<uint8_t>& r) {
    for (int pass = 0; pass < 2; ++pass) {
      const int64_t s = pass == 0 ? 1 : -1;
      for (int64_t zz = 0; zz < nb[2]; ++zz)
        for (int64_t yy = 0; yy < nb[1]; ++yy)
          for (int64_t xx = 0; xx < nb[0]; ++xx) {
            const int64_t z = pass == 0 ? zz : nb[2] - 1 - zz, y = pass == 0 ? yy : nb[1] - 1 - yy,
                          x = pass == 0 ? xx : nb[0] - 1 - xx;
            uint8_t& v = r[size_t((z * nb[1] + y) * nb[0] + x)];
            if (v == 0) continue;
            // The neighbours already swept: the plane behind and the rows behind in this plane.
            for (int64_t dz = -1; dz <= 0; ++dz)
              for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                  if (dz == 0 && (dy > 0 || (dy == 0 && dx >= 0))) continue;
                  const int64_t nz = z + s * dz, ny = y + s * dy, nx = x + s * dx;
                  if (nz < 0 || nz >= nb[2] || ny < 0 || ny >= nb[1] || nx < 0 || nx >= nb[0]) continue;
                  const uint8_t w = r[size_t((nz * nb[1] + ny) * nb[0] + nx)];
                  if (w + 1 < v) v = uint8_t(w + 1);
                }
          }
    }
  };
  for (int k = 0; k < 4; ++k) {
    const uint8_t need = uint8_t(kClear | (k << 1));
    std::vector<uint8_t>& r = q->reach[k];
    std::vector<uint8_t>& u = q->busyReach[k];
    r.resize(q->bits.size());
    u.resize(q->bits.size());
    for (size_t i = 0; i < r.size(); ++i) {
      const bool has = (q->bits[i] & need) == need;
      r[i] = has ? kCap : 0;
      u[i] = has ? 0 : kCap;
    }
    sweep(r);
    sweep(u);
  }
  q->emissionColorLut = shader.emissionColorLut;
  q->fireOpacityLut = shader.fireOpacityLut;
  q->transparencyLut = shader.transparencyLut;
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 2; ++k) q->lutInputMap[s][k] = shader.lutInputMap[s][k];
  q->skipTransparency = skip;
  for (int s = 0; s < 7; ++s)
    q->channelData[s] = shader.channels[s].allocated ? shader.channels[s].data : nullptr;
  return q;
}

bool QuietBricks::matches(const VolumeShader& shader) const {
  if (shader.emissionColorLut != emissionColorLut || shader.fireOpacityLut != fireOpacityLut ||
      shader.transparencyLut != transparencyLut || shader.settings.skipTransparency != skipTransparency)
    return false;
  for (int s = 0; s < 3; s += 2)
    if (shader.lutInputMap[s][0] != lutInputMap[s][0] || shader.lutInputMap[s][1] != lutInputMap[s][1])
      return false;
  for (int s = 0; s < 7; ++s)
    if ((shader.channels[s].allocated ? shader.channels[s].data : nullptr) != channelData[s]) return false;
  for (int a = 0; a < 3; ++a)
    if (float(shader.gridExtent(a) - 1) != top[a]) return false;
  return true;
}

bool QuietBricks::lookUp(const float p[3], uint8_t need, Last& last, Busy& busy) const {
  int64_t b[3];
  brickOf(p, b);
  const size_t i = size_t((b[2] * bricks[1] + b[1]) * bricks[0] + b[0]);
  const size_t k = size_t(need >> 1 & 3);
  if ((bits[i] & need) != need) {
    boxOf(b, int64_t(busyReach[k][i]) - 1, busy.lo, busy.hi);
    return false;
  }
  // The bricks around that all have the bits stand for it too, and let a ray stay longer.
  boxOf(b, int64_t(reach[k][i]) - 1, last.lo, last.hi);
  ++last.serial;
  return true;
}

void QuietBricks::span(const Last& last, const float origin[3], const float direction[3], float reach,
                       float& lo, float& hi) {
  lo = 1.0f;
  hi = 0.0f;
  if (!(reach >= 0.0f) || !std::isfinite(reach)) return;
  double a = -double(reach), b = double(reach);
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(origin[k]) || !std::isfinite(direction[k])) return;
    const double o = origin[k], d = direction[k];
    if (d == 0.0) {
      // The product is a zero and the point stays at the origin's coordinate.
      if (!(origin[k] >= last.lo[k] && origin[k] < last.hi[k])) return;
      continue;
    }
    // The product and the sum (fused or not) are each off by at most half a float's unit in the last place
    // of |o| + |t d|; 2^-20 of it also covers the rounding of the parameters to floats.
    const double e = (std::fabs(o) + double(reach) * std::fabs(d)) * (1.0 / 1048576.0);
    const double t0 = (double(last.lo[k]) + e - o) / d, t1 = (double(last.hi[k]) - e - o) / d;
    a = std::max(a, d > 0.0 ? t0 : t1);
    b = std::min(b, d > 0.0 ? t1 : t0);
  }
  if (!(a <= b)) return;
  lo = float(a);
  hi = float(b);
}
