// Smoothing of a grid field in the frequency domain: the field is padded to a power of two per axis, turned
// into cosine coefficients along x, y and z by parallel jobs, scaled by a low-pass response and turned back.
//
// The forward transform mirrors each line about M - 1/2 and the inverse about M, so that the pair without a
// filter gives, per axis, the mean of every value and its lower neighbour (the first value with itself): the
// displacement smoothing is tuned to exactly this pair. The coefficients are those of a 2M-point FFT of the
// mirrored line (real part, scaled by 1 / 2M on the way forward); FFTW computes them as the equivalent
// real-to-real cosine transforms (REDFT10 forward, REDFT00 of M + 1 points with a zero last value inverse).
//
// One instance serves one caller at a time; its jobs work on disjoint lines of one axis after another.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

template <int N>
class Spectrum;
template <int N>
class CosSpectrum;

template <>
class Spectrum<3> : public KYXUtils::KyxParallel {
 public:
  Spectrum();
  ~Spectrum() override;

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override;

  virtual float get(int index) = 0;
  virtual void set(unsigned index, float value) = 0;
  // (Re)allocates `total` coefficients, all 0; false when memory runs out (nothing is held then).
  virtual bool allocate() = 0;

  // Pads the field (extent x * y * z values, x fastest, one every `step` floats) and transforms it forward.
  // False, with nothing stored, for an extent of 0 or of 2^30 or more, a padded size beyond 2^31 - 1 cells or
  // failed memory.
  bool setData(const float* values, const int extent[3], int step);
  // Multiplies every coefficient by c / (f^2 + c), c = (1 / (2 pi radius))^2, f in cycles per cell.
  void lowPassLorentzian(float radius);
  // Multiplies every coefficient by the displacement's tabulated response of the radial frequency.
  void lowPassTable();
  // Transforms back and writes the field of the extent in the order of setData. False (nothing written)
  // when no coefficients are held or the extent exceeds the padded size.
  bool getData(float* out, const int extent[3], int step);
  // +1 forward, -1 inverse, over all three axes; false (coefficients unchanged) when nothing is held or the
  // transform cannot be prepared.
  bool transform(int direction);

  int32_t total;
  int32_t size[3];
  int32_t log2Size[3];
  int32_t stride[3];

 protected:
  // Called on the calling thread around the jobs of one transform; false skips the transform.
  virtual bool prepareTransform(int /*direction*/) { return true; }
  virtual void finishTransform() {}
  // Multiplies the coefficients of the job's range by the response of the filter in progress.
  void filterJob(KYXUtils::Job* job);

  // The filter in progress: Lorentzian (constant c) or the table.
  bool filterLorentzian = true;
  float filterConstant = 0.0f;

 private:
  void applyFilter();
};

template <>
class CosSpectrum<3> : public Spectrum<3> {
 public:
  CosSpectrum() = default;
  ~CosSpectrum() override;

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override;
  float get(int index) override { return data[index]; }
  void set(unsigned index, float value) override { data[index] = value; }
  bool allocate() override;

  float* data = nullptr;

 protected:
  bool prepareTransform(int direction) override;
  void finishTransform() override;

 private:
  // The FFTW plans (fftwf_plan) and, forward, the per-coefficient factors of the transform in progress, one
  // per axis; made on the calling thread, as FFTW's planner is not thread-safe (its execution is).
  void* plans[3] = {nullptr, nullptr, nullptr};
  float* factors[3] = {nullptr, nullptr, nullptr};
  int planDirection = 0;
};

// The tabulated low-pass response, 257 entries indexed by 512 times the radial frequency: 1 at 0, falling to
// its minimum -0.00204823 at 215 and rising to 0 at 256.
const float* displacementLowPassTable();

// The process-wide smoothing instance of the displacement build, made on first use.
Spectrum<3>& displacementSpectrum();
