// The transparency map: one bit per grid cell marking the cells whose interpolation neighbourhood neither
// absorbs nor emits, so that the stepping can skip samples inside them. Built before rendering large grids.
#include <algorithm>
#include <atomic>
#include <cfloat>

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/ProgressCallback.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/OpenVDBIO.h"

namespace {

constexpr int64_t kMinCellsPlain = 15000000;
constexpr int64_t kMinCellsOther = 5000000;
constexpr int64_t kMaxCells = 1000000000;

// Minimum and maximum of slots 0, 1, 2 and of the colour slots 4, 5, 6 over a cell's neighbourhood.
struct CellRange {
  CellRange() {
    for (int i = 0; i < 3; ++i) {
      minValue[i] = FLT_MAX;
      maxValue[i] = -FLT_MAX;
    }
    for (int i = 0; i < 3; ++i) {
      colourMin[i] = FLT_MAX;
      colourMax[i] = -FLT_MAX;
    }
  }
  // Slot 0 emission source, 1 diffuse source, 2 transparency source; interleaved (min, max) in the record.
  float minValue[3];
  float maxValue[3];
  float colourMin[3];
  float colourMax[3];
};

}  // namespace

class MTBuildTranspMap : public KYXUtils::KyxParallel {
 public:
  explicit MTBuildTranspMap(VolumeShader* s) : shader(s) {}
  const char* getName() override { return "MTBuildTranspMap"; }
  void doParallelJob(KYXUtils::Job* job) override;
  void getCellRange(const int cell[3], uint32_t mask, CellRange& range) const;
  bool isTransparencyLutZero(float lo, float hi) const { return tableZero(shader->transparencyLut, lo, hi); }

  VolumeShader* shader;

 private:
  static bool tableZero(const float* table, float lo, float hi) {
    const int a = VolumeShader::lutIndex(lo), b = VolumeShader::lutIndex(hi);
    for (int i = a; i <= b; ++i)
      if (table[i] != 0.0f) return false;
    return true;
  }
  bool emissionLutBlack(float lo, float hi) const {
    const int a = VolumeShader::lutIndex(lo), b = VolumeShader::lutIndex(hi);
    const float* t = shader->emissionColorLut;
    for (int i = a; i <= b; ++i)
      if (t[3 * i] + t[3 * i + 1] + t[3 * i + 2] != 0.0f) return false;
    return true;
  }
  bool isEmpty(const CellRange& r) const;
  // The bits start cleared (the build zeroes the words), so a job only ever sets them.
  void setBit(int64_t cell);
};

void MTBuildTranspMap::setBit(int64_t cell) {
  VolumeShader::TransparencyMap& map = shader->transparencyMap;
  const int64_t w = cell >> 5;
  LmUtils::InterlockedCounter& lock = map.locks[w];
  while (lock.exchange(1) != 0) {
  }
  map.words[w] |= int(1u << (cell & 31));
  lock.exchange(0);
}

void MTBuildTranspMap::getCellRange(const int cell[3], uint32_t mask, CellRange& range) const {
  const VolumeShader& s = *shader;
  const int n[3] = {s.gridExtent(0), s.gridExtent(1), s.gridExtent(2)};
  const bool smooth = s.settings.sampler == 2;
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    if (smooth) {
      lo[a] = std::max(cell[a] - 1, 0);
      hi[a] = std::min(cell[a] + 1, n[a] - 1);
    } else {
      lo[a] = cell[a];
      hi[a] = std::min(cell[a] + 1, n[a] - 1);
    }
  }
  // Record entries in slot order: 0, 1, 2, then the colours 4, 5, 6.
  static const int kSlots[6] = {0, 1, 2, 4, 5, 6};
  // The channel request bits of the slots, as `channelUseMask` holds them.
  static const uint32_t kBits[6] = {0x1, 0x2, 0x4, 0x10, 0x20, 0x40};
  for (int e = 0; e < 6; ++e) {
    float& mn = e < 3 ? range.minValue[e] : range.colourMin[e - 3];
    float& mx = e < 3 ? range.maxValue[e] : range.colourMax[e - 3];
    const GridChannelProxy<float>& c = s.channels[kSlots[e]];
    if (!(mask & kBits[e]) || !c.allocated || !c.data) {
      mn = std::min(mn, 0.0f);
      mx = std::max(mx, 0.0f);
      continue;
    }
    if (c.data->external) {
      float a = FLT_MAX, b = -FLT_MAX;
      (smooth ? MinMaxVDBcube3x3 : MinMaxVDBcube2x2)(c.data->externalBlock, c.data->externalWord(),
                                                     c.box[0] + cell[0], c.box[1] + cell[1],
                                                     c.box[2] + cell[2], &a, &b);
      mn = std::min(mn, a);
      mx = std::max(mx, b);
      continue;
    }
    const int64_t sx = int64_t(c.box[3]) - c.box[0], sy = int64_t(c.box[4]) - c.box[1],
                  sz = int64_t(c.box[5]) - c.box[2];
    const float* v =
        c.data->values.data + c.data->baseOffset + (int64_t(c.box[2]) * sy + c.box[1]) * sx + c.box[0];
    for (int z = lo[2]; z <= hi[2]; ++z)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int x = lo[0]; x <= hi[0]; ++x) {
          // A channel whose box is smaller than the shader's reads as empty beyond it.
          const float value = x < sx && y < sy && z < sz ? v[(z * sy + y) * sx + x] : 0.0f;
          mn = std::min(mn, value);
          mx = std::max(mx, value);
        }
  }
}

bool MTBuildTranspMap::isEmpty(const CellRange& r) const {
  const VolumeShader& s = *shader;
  bool T;
  if (s.transparencyLut)
    T = isTransparencyLutZero(r.minValue[2], r.maxValue[2]);
  else
    T = (!(r.minValue[2] > 0.0f) && !(r.maxValue[2] > 0.0f)) || s.settings.smokeExtinction == 0.0f;
  const bool emission = (s.flags & VolumeShader::kEmission) != 0;
  const int mode = s.settings.fireOpacityMode;
  const bool coloursBlack = r.colourMin[0] + r.colourMin[1] + r.colourMin[2] == 0.0f &&
                            r.colourMax[0] + r.colourMax[1] + r.colourMax[2] == 0.0f;
  if (emission && mode == 2) {
    if (s.fireOpacityLut) return tableZero(s.fireOpacityLut, r.minValue[0], r.maxValue[0]) && T;
    return coloursBlack;
  }
  if (!T) return false;
  if (emission && mode == 1)
    return s.emissionColorLut ? emissionLutBlack(r.minValue[0], r.maxValue[0]) : coloursBlack;
  return true;
}

void MTBuildTranspMap::doParallelJob(KYXUtils::Job* job) {
  VolumeShader& s = *shader;
  uint32_t m = s.settings.channelUseMask;
  if ((s.flags & VolumeShader::kDiffuse) ||
      ((s.flags & VolumeShader::kEmission) && s.settings.fireOpacityMode == 0))
    m |= 0x4;
  if (!(s.flags & VolumeShader::kGridBoxSet) || m == 0) return;
  const int nx = s.gridExtent(0), ny = s.gridExtent(1);
  const int64_t n = s.transparencyMap.cellCount;
  const int64_t jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  int64_t counter = 0;
  for (int64_t i = job->index; i < n; i += jobs, ++counter) {
    if ((counter & 4095) == 0 && counter > 0 && isAborted()) return;
    const int cell[3] = {int(i % nx), int((i / nx) % ny), int(i / (int64_t(nx) * ny))};
    CellRange range;
    getCellRange(cell, m, range);
    if (isEmpty(range)) setBit(i);
    if (job->index == 0) progress.exchange(int32_t(std::min<int64_t>(i, INT32_MAX)));
  }
}

void VolumeShader::releaseTransparencyMap() {
  transparencyMap.cellCount = 0;
  transparencyMap.words.freeMem();
  transparencyMap.locks.freeMem();
}

int VolumeShader::buildTransparencyMap(int threads) {
  const int64_t n = int64_t(gridExtent(0)) * gridExtent(1) * gridExtent(2);
  if (!settings.optimizeVolumePasses || !(flags & kGridBoxSet)) return 0;
  if (n < ((flags & kPlainVolumetric) ? kMinCellsPlain : kMinCellsOther) || n > kMaxCells) return 0;
  if (settings.sampler != 1 && settings.sampler != 2) return 0;
  if (flags &
      (kEmissionTexture | kFireOpacityTexture | kDiffuseTexture | kTransparencyTexture | kSurfaceTexture))
    return 0;
  if (flags & (kIsosurface | kDisplacementComputed | 0x800000)) return 0;
  if (settings.motionBlurOn) return 0;

  releaseTransparencyMap();
  const int64_t words = n / 32 + 1;
  const int zero = 0;
  if (!transparencyMap.words.setSize(words, &zero, true) ||
      !transparencyMap.locks.setSize(words, nullptr, true)) {
    releaseTransparencyMap();
    return 0;
  }
  for (int64_t w = 0; w < words; ++w) transparencyMap.locks[w].exchange(0);
  transparencyMap.cellCount = n;

  progressMessage("Optimizing volumetric passes");
  LmUtils::ProgressCallback* progress = progressBegin();
  {
    MTBuildTranspMap job(this);
    job.createJobs(nullptr, threads, nullptr, nullptr);
    job.distributeRange(n);
    if (progress) progress->setTotal(int(std::min<int64_t>(n, INT32_MAX)));
    job.run(0, progress);
  }
  progressEnd();
  if (progress && progress->getAbort() != 0) {
    releaseTransparencyMap();
    return 3;
  }
  const int* bits = transparencyMap.words.data;
  for (int64_t w = 0; w < n / 32; ++w)
    if (bits[w]) return 1;
  if (n % 32 && (uint32_t(bits[n / 32]) & ((1u << (n % 32)) - 1))) return 1;
  releaseTransparencyMap();
  return 2;
}
