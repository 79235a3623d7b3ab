// The displacement build of the volume shader: for each displacement level, either the main channels are
// resampled at displaced positions (levels 4 and 5, "baked"), or per-cell data is left for the point sampling
// to displace every sample at render time (level 6). The surface-normal mode finds the isosurface crossings
// of the surface channel, smooths their positions and normals in the frequency domain and normalises them by
// the smoothed crossing weights; the forward-vector mode splats every cell to where its vector sends it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "kyxutils/Log.h"
#include "shading/Spectrum.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::logMessage;

namespace {

// The per-cell record of the surface analysis.
struct Cell {
  // Bits 0 .. 2: x, y, z = 0; bits 3 .. 5: x, y, z = n - 1.
  uint8_t boundary;
  // Bit k is cleared when a neighbour along axis k is inside.
  uint8_t axisFlags;
  // One when the surface value is strictly above the surface level; a value equal to the level
  // counts as outside.
  uint8_t inside;
  // Closeness of the isosurface: 1 at the cell, 0 one cell away.
  float weight;
  // Lower neighbour minus upper neighbour on each axis, not normalised, so it points to where the
  // values fall, away from the inside. With 0.9 at x - 1 and 0.1 at x + 1 the x part is 0.8.
  float gradient[3];
};

const char* const kPassMessages[4] = {
    "Calculating displacement (level %d), pass 1", "Calculating displacement (level %d), pass 2",
    "Calculating displacement (level %d), pass 3", "Calculating displacement (level %d), pass 4"};

// Reads the raw values of a channel at box-relative cells: dense directly, otherwise through the handle.
class RawChannel {
 public:
  // Keeps a reference, so the channel must outlive the reader. The dense pointer is taken once:
  // values written into that memory later are seen, a new allocation is not.
  explicit RawChannel(const GridChannelProxy<float>& channel)
      : handle(channel), dense(channel.getDenseData()) {
    for (int a = 0; a < 3; ++a) extent[a] = channel.box[3 + a] - channel.box[a];
  }
  // Cells outside the box read as 0 and are not clamped to the edge. The index is built in 64 bits
  // because a large grid can exceed the range of int.
  float at(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0 || x >= extent[0] || y >= extent[1] || z >= extent[2]) return 0.0f;
    if (dense) return dense[(int64_t(z) * extent[1] + y) * extent[0] + x];
    return handle.getValueAt(handle.box[0] + x, handle.box[1] + y, handle.box[2] + z);
  }

 private:
  const GridChannelProxy<float>& handle;
  const float* dense;
  int extent[3];
};

float mean3(const float c[4]) {
  return (c[0] + c[1] + c[2]) / 3.0f;
}

// Smooths one field over the grid with the process-wide spectrum: the Lorentzian response of radius 2 for the
// final level, the tabulated response otherwise. A field that cannot be smoothed (no memory) stays as it is.
void smoothField(float* values, const int extent[3], bool lorentzian) {
  // One spectrum serves the process: shaders set up on different threads take turns.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  Spectrum<3>& spectrum = displacementSpectrum();
  // A failed setData returns before anything is written back, so the caller's values are
  // unchanged. The failure is only logged; the caller carries on with the unsmoothed field.
  if (!spectrum.setData(values, extent, 1)) {
    logMessage(2, "Displacement: the smoothing of a %d x %d x %d field failed\n", extent[0], extent[1],
               extent[2]);
    return;
  }
  if (lorentzian)
    spectrum.lowPassLorentzian(2.0f);
  else
    spectrum.lowPassTable();
  if (!spectrum.getData(values, extent, 1))
    logMessage(2, "Displacement: the smoothing of a %d x %d x %d field failed\n", extent[0], extent[1],
               extent[2]);
}

}  // namespace

// Returns true when the progress report asked to stop. The levels run in the order 4, 5, 6 because
// a baked level replaces the channels: level 5 starts from the result of level 4, and the final
// level analyses the baked surface.
bool VolumeShader::calcDisplacements(bool displacementOption) {
  // Baking resamples the stored channels, so levels 4 and 5 are skipped when the surface comes
  // from a texture.
  if (!(flags & kSurfaceTexture)) {
    for (int texture : {4, 5})
      if (hasTexture(texture) && calcDisplacement(texture, 0, displacementOption)) return true;
  }
  if (!hasTexture(6)) {
    displacementVectorsA.freeMem();
    displacementVectorsB.freeMem();
    return false;
  }
  if (calcDisplacement(6, 1, displacementOption)) return true;
  flags |= kDisplacementComputed;
  return false;
}

// Mode 0 needs no per-cell data, mode 2 splats vectors, mode 3 uses the texture vector at the cell
// itself, and other modes run the four-pass surface analysis. A level that is not final is baked
// into the channels straight away; the final one leaves its data for the sampling.
bool VolumeShader::calcDisplacement(int textureIndex, int isFinal, bool progressOpen) {
  const int mode = settings.displacement2D;
  if (mode == 0) {
    displacementVectorsA.freeMem();
    displacementVectorsB.freeMem();
    if (!isFinal) bakeDisplacementLevel(textureIndex);
    return false;
  }
  if (mode == 2) {
    splatVectorDisplacement(textureIndex);
    if (isFinal) {
      flags |= kDisplacementComputed;
    } else {
      // The bake reads the splatted positions, so the arrays can be freed only after it.
      bakeDisplacementLevel(textureIndex);
      displacementVectorsA.freeMem();
      displacementVectorsB.freeMem();
    }
    return false;
  }
  if (mode == 3) {
    if (isFinal)
      flags |= kDisplacementComputed;
    else
      bakeDisplacementLevel(textureIndex);
    return false;
  }

  const int level = textureIndex - 4;
  const int nx = gridExtent(0), ny = gridExtent(1), nz = gridExtent(2);
  if (nx <= 0 || ny <= 0 || nz <= 0) return false;
  const int64_t n = int64_t(nx) * ny * nz;
  const int extent[3] = {nx, ny, nz};
  const int64_t sy = nx, sz = int64_t(nx) * ny;
  // Progress is counted in int, so both the total and the reported amount are capped for grids of
  // more than INT32_MAX cells. Each pass covers a quarter: with 1000000 cells, pass 2 starts at
  // 250000.
  const int total = int(std::min<int64_t>(n, INT32_MAX));
  auto beginPass = [&](int pass) {
    char text[96];
    snprintf(text, sizeof text, kPassMessages[pass], level);
    progressMessage(text);
    if (!progressOpen) progressBegin();
  };
  auto report = [&](int64_t done) { return progressUpdate(int(std::min<int64_t>(done, INT32_MAX)), total); };

  // Pass 1: the surface grid, the boundary bits and which cells are inside.
  beginPass(0);
  // Cleared before any data changes, so that a run stopped halfway does not leave the sampling
  // displacing by unfinished vectors.
  flags &= ~kDisplacementComputed;
  GridChannelProxy<float> textureSurface;
  const GridChannelProxy<float>* surface = &channels[3];
  if (flags & kSurfaceTexture) {
    const int box[6] = {0, 0, 0, nx, ny, nz};
    float tm[12];
    memcpy(tm, extraTm, sizeof tm);
    // If the texture grid cannot be allocated, the analysis falls back to the surface channel.
    if (textureSurface.allocate(box, tm)) surface = &textureSurface;
  }
  if (!surface->allocated || !surface->data) {
    progressEnd();
    return false;
  }
  KYXUtils::KyxArray<Cell, int64_t> cells;
  // All axis bits start set; an inside cell clears them in its neighbours, so a value other than
  // 0x3f marks a cell next to the inside.
  const Cell fresh = {0, 0x3f, 0, 0.0f, {0.0f, 0.0f, 0.0f}};
  if (!cells.setSize(n, &fresh, true)) {
    logMessage(2, "Displacement: cannot allocate %lld cells\n", static_cast<long long>(n));
    progressEnd();
    return false;
  }
  float* textureValues = surface == &textureSurface ? textureSurface.getDenseData() : nullptr;
  RawChannel raw(*surface);
  const float level0 = settings.surfaceLevel;
  int64_t insideCount = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Cells are stored x first, then y, then z. With nx = 4 and ny = 3, index 17 gives x = 1, y =
    // 4 % 3 = 1 and z = 17 / 12 = 1.
    const int x = int(i % nx), y = int((i / nx) % ny), z = int(i / sz);
    const float p[3] = {float(x), float(y), float(z)};
    if (textureValues) {
      float uvw[3], colour[4];
      toTextureCoordinates(p, settings.sampler, uvw);
      sampleTexture(colour, 3, uvw, p);
      // Written before raw reads the same cell below. This pass reads no neighbour values, which
      // may not be filled yet; pass 2 does, once the grid is complete.
      textureValues[i] = mean3(colour);
    }
    Cell& c = cells[i];
    c.boundary = uint8_t((x == 0 ? 1 : 0) | (y == 0 ? 2 : 0) | (z == 0 ? 4 : 0) | (x == nx - 1 ? 8 : 0) |
                         (y == ny - 1 ? 16 : 0) | (z == nz - 1 ? 32 : 0));
    if (raw.at(x, y, z) > level0) {
      c.inside = 1;
      const int64_t steps[3] = {1, sy, sz};
      for (int k = 0; k < 3; ++k) {
        const uint8_t bit = uint8_t(1 << k);
        // On a face there is no neighbour on that side, so the cell clears its own bit and the
        // index stays within the array.
        cells[(c.boundary & (1 << k)) ? i : i - steps[k]].axisFlags &= uint8_t(~bit);
        cells[(c.boundary & (8 << k)) ? i : i + steps[k]].axisFlags &= uint8_t(~bit);
      }
      ++insideCount;
    }
    if (i % 10000 == 0 && report(i / 4)) {
      progressEnd();
      return true;
    }
  }
  // Without an inside cell there is no isosurface to displace, so the level is neither analysed
  // nor baked.
  if (insideCount == 0) {
    progressEnd();
    return false;
  }

  // Pass 2: crossing weights and gradients of the cells at the surface.
  beginPass(1);
  const LmUtils::Vector zero = {0.0f, 0.0f, 0.0f};
  std::unique_ptr<float[]> work(new (std::nothrow) float[size_t(n)]);
  displacementVectorsA.setSize(0);
  displacementVectorsB.setSize(0);
  // Cells away from the surface are not written in pass 2 and rely on this zero fill, as the
  // smoothing reads the whole grid.
  if (!work || !displacementVectorsA.setSize(n, &zero, true) ||
      !displacementVectorsB.setSize(n, &zero, true)) {
    // Nothing half-built is left for the sampling to read.
    logMessage(2, "Displacement: cannot allocate the data of %lld cells\n", static_cast<long long>(n));
    displacementVectorsA.freeMem();
    displacementVectorsB.freeMem();
    progressEnd();
    return false;
  }
  LmUtils::Vector* A = displacementVectorsA.data;
  LmUtils::Vector* B = displacementVectorsB.data;
  const int64_t offsets[6] = {-1, -sy, -sz, 1, sy, sz};
  for (int64_t i = 0; i < n; ++i) {
    Cell& c = cells[i];
    // Only inside cells and their direct neighbours can touch a crossing; the rest keep weight 0.
    if (c.inside || c.axisFlags != 0x3f) {
      const int x = int(i % nx), y = int((i / nx) % ny), z = int(i / sz);
      const float vc = raw.at(x, y, z);
      for (int d = 0; d < 6; ++d) {
        const bool face = (c.boundary & (1 << d)) != 0;
        // At a face the cell stands in for its missing neighbour. It can then produce no crossing,
        // and the gradient there becomes a one-sided difference.
        const int64_t j = face ? i : i + offsets[d];
        const int jx = face ? x : int(j % nx), jy = face ? y : int((j / nx) % ny),
                  jz = face ? z : int(j / sz);
        const float vj = raw.at(jx, jy, jz);
        // One of the two values is above the level and the other is not, so they differ and the
        // division is defined. With level 0.5, 0.6 here and 0.2 next door, the weight is -0.3 /
        // -0.4 = 0.75: the crossing lies a quarter of a cell away. The nearest crossing wins.
        if (cells[j].inside != c.inside) c.weight = std::max(c.weight, (vj - level0) / (vj - vc));
        c.gradient[d % 3] += d < 3 ? vj : -vj;
      }
      const float g2 =
          c.gradient[0] * c.gradient[0] + c.gradient[1] * c.gradient[1] + c.gradient[2] * c.gradient[2];
      if (g2 > 0.0f) {
        // Position and unit normal are both stored multiplied by the weight. Smoothing them and
        // dividing by the equally smoothed weight in pass 4 gives a weighted average, in which
        // cells without a crossing do not count.
        const float s = c.weight / std::sqrt(g2);
        B[i] = {c.gradient[0] * s, c.gradient[1] * s, c.gradient[2] * s};
        A[i] = {float(x) * c.weight, float(y) * c.weight, float(z) * c.weight};
      }
    }
    if (i % 10000 == 0 && report(i / 4 + n / 4)) {
      progressEnd();
      return true;
    }
  }

  // Pass 3: smoothing of the six components.
  beginPass(2);
  const bool lorentzian = isFinal != 0;
  int k = 0;
  for (LmUtils::Vector* field : {A, B}) {
    for (int component = 0; component < 3; ++component) {
      // Steps through one component at a stride of three floats, which relies on a Vector being
      // exactly three packed floats.
      float* f = &field[0].x + component;
      for (int64_t i = 0; i < n; ++i) work[size_t(i)] = f[3 * i];
      smoothField(work.get(), extent, lorentzian);
      for (int64_t i = 0; i < n; ++i) f[3 * i] = work[size_t(i)];
      ++k;
      if (report(n * k / 24 + n / 2)) {
        progressEnd();
        return true;
      }
    }
  }

  // Pass 4: normalisation by the smoothed weights.
  beginPass(3);
  // The scratch array is free again, since each smoothed component has been copied back. The
  // weights must go through the same filter as the vectors, or the quotient below would not be an
  // average.
  for (int64_t i = 0; i < n; ++i) work[size_t(i)] = cells[i].weight;
  smoothField(work.get(), extent, lorentzian);
  for (int64_t i = 0; i < n; ++i) {
    const float w = work[size_t(i)];
    // Far from any crossing the smoothed weight is close to zero and dividing would blow up noise,
    // so those cells get a zero normal and are not displaced.
    if (w > 1e-6f) {
      LmUtils::Vector b = {B[i].x / w, B[i].y / w, B[i].z / w};
      const float len = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
      // Averaging normals that point different ways shortens them, so the length is restored; a
      // zero vector is left alone.
      if (len > 0.0f) b = {b.x / len, b.y / len, b.z / len};
      B[i] = b;
      A[i] = {A[i].x / w, A[i].y / w, A[i].z / w};
    } else {
      A[i] = B[i] = zero;
    }
    if (i % 10000 == 0 && report(3 * n / 4 + i / 4)) {
      progressEnd();
      return true;
    }
  }
  progressEnd();
  if (isFinal)
    flags |= kDisplacementComputed;
  else
    bakeDisplacementLevel(textureIndex);
  return false;
}

// Fills A with the position each cell takes its content from. D holds the squared distance from
// the cell to the best landing point so far, and later tells reached cells from holes.
bool VolumeShader::splatVectorDisplacement(int textureIndex) {
  displacementVectorsA.freeMem();
  displacementVectorsB.freeMem();
  const int nx = gridExtent(0), ny = gridExtent(1), nz = gridExtent(2);
  if (nx <= 0 || ny <= 0 || nz <= 0) return false;
  const int64_t n = int64_t(nx) * ny * nz;
  const LmUtils::Vector zero = {0.0f, 0.0f, 0.0f};
  std::unique_ptr<float[]> D(new (std::nothrow) float[size_t(n)]);
  if (!D || !displacementVectorsA.setSize(n, &zero, true)) {
    logMessage(2, "Displacement: cannot allocate the vectors of %lld cells\n", static_cast<long long>(n));
    displacementVectorsA.freeMem();
    return false;
  }
  LmUtils::Vector* A = displacementVectorsA.data;
  std::fill(D.get(), D.get() + n, 2000000.0f);
  const float m = settings.displacementMultiplier;
  for (int64_t i = 0; i < n; ++i) {
    const float p[3] = {float(i % nx), float((i / nx) % ny), float(i / (int64_t(nx) * ny))};
    float uvw[3], d[4];
    toTextureCoordinates(p, settings.sampler, uvw);
    sampleTexture(d, textureIndex, uvw, p);
    float t[3], r[3];
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      t[a] = p[a] + d[a] * m;
      r[a] = std::floor(t[a] + 0.5f);
      // A target outside the grid is dropped. The comparisons are also false for NaN, so an
      // invalid vector never reaches the index calculation.
      inside = inside && r[a] >= 0.0f && r[a] < float(a == 0 ? nx : a == 1 ? ny : nz);
    }
    if (!inside) continue;
    const int64_t ri = (int64_t(r[2]) * ny + int64_t(r[1])) * nx + int64_t(r[0]);
    const float e[3] = {t[0] - r[0], t[1] - r[1], t[2] - r[2]};
    const float e2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    // When several cells land on the same target, the one closest to its centre wins; on a tie the
    // earlier one stays.
    if (e2 < D[size_t(ri)]) {
      D[size_t(ri)] = e2;
      // The rounding error is taken off the source so that it lands on the centre. A cell at 10
      // moved by 2.3 reaches 12.3, rounds to 12 with error 0.3, and cell 12 reads from 9.7.
      A[ri] = {p[0] - e[0], p[1] - e[1], p[2] - e[2]};
    }
  }
  // Holes take the nearest directly reached cell within two cells, shifted by the distance to it.
  for (int64_t i = 0; i < n; ++i) {
    // A directly reached cell has at most 3 * 0.25 = 0.75 here, so a value above 1 means nothing
    // landed on it.
    if (!(D[size_t(i)] > 1.0f)) continue;
    const int x = int(i % nx), y = int((i / nx) % ny), z = int(i / (int64_t(nx) * ny));
    for (int bz = std::max(z - 2, 0); bz <= std::min(z + 2, nz - 1); ++bz)
      for (int by = std::max(y - 2, 0); by <= std::min(y + 2, ny - 1); ++by)
        for (int bx = std::max(x - 2, 0); bx <= std::min(x + 2, nx - 1); ++bx) {
          const int64_t b = (int64_t(bz) * ny + by) * nx + bx;
          // Filled holes hold a squared distance of at least 1 and fail this test, so holes do not
          // spread from one another and the scan order does not affect which cells act as sources.
          if (!(D[size_t(b)] < 1.0f)) continue;
          const float f = float((bx - x) * (bx - x) + (by - y) * (by - y) + (bz - z) * (bz - z));
          if (f < D[size_t(i)]) {
            D[size_t(i)] = f;
            A[i] = {A[b].x + float(x - bx), A[b].y + float(y - by), A[b].z + float(z - bz)};
          }
        }
    // Nothing was found within reach: the cell reads from its own position and so stays in place.
    if (D[size_t(i)] > 1000000.0f) A[i] = {float(x), float(y), float(z)};
  }
  return false;
}

// Writes four new grids sampled at displaced positions and swaps them in at the end. If data is
// missing or an allocation fails, it returns with the channels as they were.
void VolumeShader::bakeDisplacementLevel(int textureIndex) {
  const int nx = gridExtent(0), ny = gridExtent(1), nz = gridExtent(2);
  if (nx <= 0 || ny <= 0 || nz <= 0) return;
  const int64_t n = int64_t(nx) * ny * nz;
  const int mode = settings.displacement2D;
  // The modes that read the per-cell data need all of it.
  if ((mode == 1 && (displacementVectorsA.count != n || displacementVectorsB.count != n)) ||
      (mode == 2 && displacementVectorsA.count != n))
    return;
  GridChannelProxy<float> baked[4];
  int box[6];
  float tm[12];
  memcpy(box, gridBox, sizeof box);
  memcpy(tm, extraTm, sizeof tm);
  for (GridChannelProxy<float>& b : baked)
    if (!b.allocate(box, tm)) {
      logMessage(2, "Displacement: cannot allocate the baked channels of level %d\n", textureIndex - 4);
      return;
    }
  float* out[4];
  for (int s = 0; s < 4; ++s) out[s] = baked[s].getDenseData();
  RawChannel surface(channels[3]);
  const float m = settings.displacementMultiplier;
  const float noUvw[3] = {0.0f, 0.0f, 0.0f};
  for (int64_t i = 0; i < n; ++i) {
    const int x = int(i % nx), y = int((i / nx) % ny), z = int(i / (int64_t(nx) * ny));
    float P[3] = {float(x), float(y), float(z)};
    const float* at = P;
    float source[3];
    if (mode == 1 || mode == 2) {
      source[0] = displacementVectorsA[i].x;
      source[1] = displacementVectorsA[i].y;
      source[2] = displacementVectorsA[i].z;
      at = source;
    }
    float c[4];
    // In modes 1 and 2 the texture is read at the smoothed surface point or splatted source rather
    // than at the cell, so the cell is moved by the displacement of the place its content comes
    // from.
    sampleTexture(c, textureIndex, noUvw, at);
    const float a = mean3(c);
    if (mode == 1) {
      const LmUtils::Vector& b = displacementVectorsB[i];
      // The position moves against the outward normal, which moves the content outwards. With
      // normal x = 1, mean 0.5 and multiplier 4, cell 12 reads from 10.
      P[0] -= b.x * a * m;
      P[1] -= b.y * a * m;
      P[2] -= b.z * a * m;
    } else if (mode == 2 || mode == 3) {
      for (int k = 0; k < 3; ++k) P[k] -= c[k] * m;
    } else {
      const float v = surface.at(x, y, z);
      // One-sided differences towards the lower neighbours, pointing outwards like the smoothed
      // normals. On a lower face that axis gives 0.
      float g[3] = {x > 0 ? surface.at(x - 1, y, z) - v : 0.0f, y > 0 ? surface.at(x, y - 1, z) - v : 0.0f,
                    z > 0 ? surface.at(x, y, z - 1) - v : 0.0f};
      const float len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
      if (len > 0.0f)
        for (float& gk : g) gk /= len;
      for (int k = 0; k < 3; ++k) P[k] -= g[k] * a * m;
    }
    VolumeSample s;
    // Reads the old channels, which must therefore stay in place until the loop is done; baking in
    // place would sample cells already displaced.
    sample(P, &s, 0x1ffff, nullptr, 0.0f, settings.sampler);
    for (int k = 0; k < 4; ++k) out[k][i] = s.values[k];
  }
  for (int s = 0; s < 4; ++s) {
    if (channels[s].data) {
      if (channelFrames[s]) releaseFrameDataRef(channelFrames[s]);
      channels[s].release();
    }
    // The new grid comes from no frame, and the null keeps a later bake from releasing a frame
    // reference again.
    channelFrames[s] = nullptr;
    channels[s] = baked[s];
  }
}
