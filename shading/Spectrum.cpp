#include "shading/Spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "kyxutils/Log.h"

using KYXUtils::logMessage;

namespace {

// FFTW's planner (and plan destruction) must not run on two threads at once.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

// Lines gathered into one batch of the transform: along y and z, neighbouring lines are neighbours in x, so
// a batch reads whole runs of memory instead of one float per cache line.
constexpr int kBatch = 64;

int decodeAxis(int arg) {
  return arg & 0xffff;
}
int decodeDirection(int arg) {
  return arg >> 16;
}

}  // namespace

Spectrum<3>::Spectrum() : total(0), size{0, 0, 0}, log2Size{0, 0, 0}, stride{1, 0, 0} {}

Spectrum<3>::~Spectrum() = default;

void Spectrum<3>::doParallelJob(KYXUtils::Job* /*job*/) {}

const char* Spectrum<3>::getName() {
  return "Spectrum<N>";
}

bool Spectrum<3>::setData(const float* values, const int extent[3], int step) {
  total = 1;
  stride[0] = 1;
  int64_t product = 1;
  int64_t padded = 1;
  for (int k = 0; k < 3; ++k) {
    if (extent[k] <= 0 || (extent[k] & (1 << 30))) {
      total = 0;
      return false;
    }
    int s = 1, l = 0;
    while (s < extent[k]) {
      s <<= 1;
      ++l;
    }
    size[k] = s;
    log2Size[k] = l;
    padded *= s;
    // The padded array is indexed with 32-bit integers: a larger one cannot be held.
    if (padded > INT32_MAX) {
      total = 0;
      return false;
    }
    if (k > 0) stride[k] = stride[k - 1] * size[k - 1];
    product *= extent[k];
  }
  total = int32_t(padded);
  if (product == 0) return false;
  if (!allocate()) {
    logMessage(2, "Spectrum: cannot allocate %d coefficients\n", total);
    total = 0;
    return false;
  }
  const float* v = values;
  for (int z = 0; z < extent[2]; ++z)
    for (int y = 0; y < extent[1]; ++y)
      for (int x = 0; x < extent[0]; ++x, v += step)
        set(unsigned(x * stride[0] + y * stride[1] + z * stride[2]), *v);
  if (transform(1)) return true;
  total = 0;
  return false;
}

bool Spectrum<3>::transform(int direction) {
  if (total <= 0) return false;
  if (!prepareTransform(direction)) {
    finishTransform();
    return false;
  }
  createJobs(nullptr, -1, nullptr, nullptr);
  for (int k = 0; k < 3; ++k) {
    distributeRange(total / size[k]);
    run(direction * 65536 + k, nullptr);
  }
  finishTransform();
  return true;
}

void Spectrum<3>::filterJob(KYXUtils::Job* job) {
  const int mx = size[0] - 1, my = size[1] - 1, mz = size[2] - 1;
  const int sy = log2Size[0], sz = log2Size[0] + log2Size[1];
  const float fx = 0.5f / float(size[0]), fy = 0.5f / float(size[1]), fz = 0.5f / float(size[2]);
  const float c = filterConstant;
  const float* table = displacementLowPassTable();
  for (int64_t index = job->begin; index < job->end; ++index) {
    const int i = int(index);
    const float x = fx * float(i & mx), y = fy * float((i >> sy) & my), z = fz * float((i >> sz) & mz);
    const float f2 = x * x + y * y + z * z;
    float response;
    if (filterLorentzian) {
      response = c / (f2 + c);
    } else {
      const float r = 512.0f * std::sqrt(f2);
      const int h = int(r);
      const float t = r - float(h);
      response = h >= 256 ? 0.0f : (1.0f - t) * table[h] + t * table[h + 1];
    }
    set(unsigned(i), get(i) * response);
  }
}

void Spectrum<3>::applyFilter() {
  if (total <= 0) return;
  createJobs(nullptr, -1, nullptr, nullptr);
  distributeRange(total);
  runMTJobProc(this, &Spectrum<3>::filterJob, nullptr);
}

void Spectrum<3>::lowPassLorentzian(float radius) {
  const float r = 0.15915495f / radius;
  filterLorentzian = true;
  filterConstant = r * r;
  applyFilter();
}

void Spectrum<3>::lowPassTable() {
  filterLorentzian = false;
  applyFilter();
}

bool Spectrum<3>::getData(float* out, const int extent[3], int step) {
  if (total <= 0) return false;
  for (int k = 0; k < 3; ++k)
    if (extent[k] <= 0 || extent[k] > size[k]) return false;
  transform(-1);
  float* o = out;
  for (int z = 0; z < extent[2]; ++z)
    for (int y = 0; y < extent[1]; ++y)
      for (int x = 0; x < extent[0]; ++x, o += step) *o = get(x * stride[0] + y * stride[1] + z * stride[2]);
  return true;
}

CosSpectrum<3>::~CosSpectrum() {
  finishTransform();
  fftwf_free(data);
  data = nullptr;
}

const char* CosSpectrum<3>::getName() {
  return "CosSpectrum<N>";
}

bool CosSpectrum<3>::allocate() {
  fftwf_free(data);
  data = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(total)));
  if (!data) return false;
  memset(data, 0, sizeof(float) * size_t(total));
  return true;
}

bool CosSpectrum<3>::prepareTransform(int direction) {
  finishTransform();
  if (!data) return false;
  planDirection = direction;
  std::lock_guard<std::mutex> lock(plannerLock());
  for (int k = 0; k < 3; ++k) {
    const int m = size[k];
    const int n = direction > 0 ? m : m + 1;
    // Planned on scratch arrays of the batch's shape; the jobs execute the plans on their own buffers, which
    // fftwf_malloc aligns alike.
    float* a = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n) * kBatch));
    float* b = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n) * kBatch));
    fftwf_plan p = nullptr;
    if (a && b) {
      const fftw_r2r_kind kind = direction > 0 ? FFTW_REDFT10 : FFTW_REDFT00;
      // Along x a batch holds whole lines one after another; along y and z its lines are interleaved (value j
      // of line b at j * kBatch + b), so that the copies to and from the grid run over neighbouring x.
      const int stride = k == 0 ? 1 : kBatch, distance = k == 0 ? n : 1;
      p = fftwf_plan_many_r2r(1, &n, kBatch, a, nullptr, stride, distance, b, nullptr, stride, distance,
                              &kind, FFTW_ESTIMATE);
    }
    fftwf_free(a);
    fftwf_free(b);
    plans[k] = p;
    if (direction > 0) {
      factors[k] = new (std::nothrow) float[size_t(m)];
      if (factors[k])
        for (int j = 0; j < m; ++j) factors[k][j] = float(std::cos(M_PI * j / (2.0 * m)) / (2.0 * m));
    }
    if (!p || (direction > 0 && !factors[k])) {
      logMessage(2, "CosSpectrum: cannot prepare the transform of %d points\n", n);
      return false;
    }
  }
  return true;
}

void CosSpectrum<3>::finishTransform() {
  std::lock_guard<std::mutex> lock(plannerLock());
  for (int k = 0; k < 3; ++k) {
    if (plans[k]) fftwf_destroy_plan(static_cast<fftwf_plan>(plans[k]));
    plans[k] = nullptr;
    delete[] factors[k];
    factors[k] = nullptr;
  }
}

void CosSpectrum<3>::doParallelJob(KYXUtils::Job* job) {
  const int k = decodeAxis(job->arg);
  const int d = decodeDirection(job->arg);
  if (!data || k > 2 || planDirection != d || !plans[k]) return;
  const int m = size[k];
  // Inverse lines carry one more (zero) value.
  const int n = d > 0 ? m : m + 1;
  const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
  const int64_t step = stride[k];
  float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n) * kBatch));
  float* out = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n) * kBatch));
  if (!in || !out) {
    fftwf_free(in);
    fftwf_free(out);
    logMessage(2, "CosSpectrum: cannot allocate a line buffer\n");
    return;
  }
  // Lines missing from a short last batch are transformed as zeros and not written back.
  memset(in, 0, sizeof(float) * size_t(n) * kBatch);
  const float* factor = factors[k];
  int64_t starts[kBatch];
  for (int64_t first = job->begin; first < job->end; first += kBatch) {
    const int lines = int(std::min<int64_t>(kBatch, job->end - first));
    for (int b = 0; b < lines; ++b) {
      // Along x the lines follow y, then z; along y and z they follow x first.
      const int64_t l = first + b;
      if (k == 0)
        starts[b] = stride[k1] * (l % size[k1]) + stride[k2] * ((l / size[k1]) % size[k2]);
      else
        starts[b] = stride[k2] * (l % size[k2]) + stride[k1] * ((l / size[k2]) % size[k1]);
    }
    if (k == 0) {
      for (int b = 0; b < lines; ++b) memcpy(in + b * n, data + starts[b], sizeof(float) * size_t(m));
    } else {
      for (int j = 0; j < m; ++j) {
        const float* src = data + j * step;
        float* to = in + j * kBatch;
        for (int b = 0; b < lines; ++b) to[b] = src[starts[b]];
      }
    }
    fftwf_execute_r2r(static_cast<fftwf_plan>(plans[k]), in, out);
    if (k == 0) {
      for (int b = 0; b < lines; ++b) {
        float* dst = data + starts[b];
        const float* from = out + b * n;
        if (d > 0)
          for (int j = 0; j < m; ++j) dst[j] = from[j] * factor[j];
        else
          memcpy(dst, from, sizeof(float) * size_t(m));
      }
    } else {
      for (int j = 0; j < m; ++j) {
        float* dst = data + j * step;
        const float* from = out + j * kBatch;
        const float f = d > 0 ? factor[j] : 1.0f;
        for (int b = 0; b < lines; ++b) dst[starts[b]] = from[b] * f;
      }
    }
  }
  fftwf_free(in);
  fftwf_free(out);
}

const float* displacementLowPassTable() {
  // A monotone cubic (Fritsch-Carlson) through the measured rows of the response: it passes through every
  // row, falls monotonically to the minimum at 215 and rises monotonically to 0 at 256.
  static const float* table = [] {
    static float t[257];
    const double x[] = {0, 1, 32, 64, 96, 128, 160, 192, 197, 198, 215, 240, 255, 256};
    const double y[] = {1.0,         0.999681,     0.842418,     0.563111,    0.305376,
                        0.127709,    0.0345702,    0.00184315,   0.000110445, -0.000162681,
                        -0.00204823, -0.000573712, -4.55916e-06, 0.0};
    constexpr int n = int(sizeof x / sizeof x[0]);
    double slope[n - 1], tangent[n];
    for (int i = 0; i + 1 < n; ++i) slope[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    tangent[0] = slope[0];
    tangent[n - 1] = slope[n - 2];
    for (int i = 1; i + 1 < n; ++i) {
      if (slope[i - 1] * slope[i] <= 0.0) {
        tangent[i] = 0.0;
      } else {
        // The weighted harmonic mean keeps each interval monotone.
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        const double w0 = 2.0 * h1 + h0, w1 = h1 + 2.0 * h0;
        tangent[i] = (w0 + w1) / (w0 / slope[i - 1] + w1 / slope[i]);
      }
    }
    for (int i = 0, seg = 0; i <= 256; ++i) {
      while (seg + 2 < n && double(i) > x[seg + 1]) ++seg;
      const double h = x[seg + 1] - x[seg];
      const double s = (double(i) - x[seg]) / h;
      const double s2 = s * s, s3 = s2 * s;
      t[i] = float((2 * s3 - 3 * s2 + 1) * y[seg] + (s3 - 2 * s2 + s) * h * tangent[seg] +
                   (-2 * s3 + 3 * s2) * y[seg + 1] + (s3 - s2) * h * tangent[seg + 1]);
    }
    return t;
  }();
  return table;
}

Spectrum<3>& displacementSpectrum() {
  static CosSpectrum<3> spectrum;
  return spectrum;
}
