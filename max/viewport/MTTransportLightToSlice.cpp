/*
 * Advances a light by one slice: the log transmittance in previous is read, this slice's
 * extinction is added into current, and the light that arrives is added to out. The caller sets
 * the table and fields first, then runs the slices in the light's order, handing each run's
 * current on as the next run's previous.
 */
#include "max/viewport/MTTransportLightToSlice.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/FastExp.h"

void MTTransportLightToSlice::setTable(const float* source, int64_t length) {
  for (int k = 0; k < kTableSize; ++k)
    table[k] = length > 0 && source != nullptr ? source[std::min<int64_t>(k, length - 1)] : 0.0f;
  // The last slope is 0, because its successor index is held at the last entry.
  for (int k = 0; k < kTableSize; ++k) slope[k] = table[std::min(k + 1, kTableSize - 1)] - table[k];
}

// Bilinear read of a slice with everything outside it counting as 0 (no light has been dimmed there yet).
static float sampleSliceForTransport(const float* buf, int32_t nu, int32_t nv, float x, float y) {
  // floor rather than truncation, so x = -0.25 gives cell -1 with fraction 0.75 and fades towards
  // the border.
  const float fx = std::floor(x), fy = std::floor(y);
  const float tx = x - fx, ty = y - fy;
  const int32_t x0 = int32_t(fx), y0 = int32_t(fy);
  auto at = [&](int32_t cx, int32_t cy) {
    return cx < 0 || cy < 0 || cx >= nu || cy >= nv ? 0.0f : buf[int64_t(cy) * nu + cx];
  };
  return (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x0 + 1, y0)) +
         ty * ((1 - tx) * at(x0, y0 + 1) + tx * at(x0 + 1, y0 + 1));
}

void MTTransportLightToSlice::doParallelJob(KYXUtils::Job* job) {
  const int32_t jobs = jobSet != nullptr ? std::max(jobSet->count, 1) : 1;
  const int32_t nu = size[axisU], nv = size[axisV];
  const int64_t sliceBase = int64_t(slice) * strides[dominantAxis()];
  for (int32_t r = job->index; r < nv; r += jobs) {
    for (int32_t c = 0; c < nu; ++c) {
      const float e = sampleSliceForTransport(previous, nu, nv, float(c) + dir[axisU], float(r) + dir[axisV]);
      const int64_t cell = sliceBase + c * strides[axisU] + r * strides[axisV];
      // The bound below 8000 keeps k at 7999 or less.
      const float x = std::clamp(values[cell] * float(kTableSize), 0.0f, 7999.999f);
      const int k = int(x);
      const float own = ((x - float(k)) * slope[k] + table[k]) * stepFactor;
      // Only the next slice sees this cell's own extinction; the light below uses e alone.
      current[int64_t(r) * nu + c] = own + e;
      float t[3];
      if (!scatter) {
        t[0] = t[1] = t[2] = fastExp(e);
      } else {
        const float depth = -e;
        for (int ch = 0; ch < 3; ++ch) {
          const float a = albedo[ch];
          if (depth < 1e-12f)
            t[ch] = 1.0f;
          else if (a > 0.99f)
            t[ch] = (a + 1.0f) / (depth + 1.0f);
          else if (depth * (1.0f - a) >= 12.0f)
            t[ch] = 0.0f;
          else
            t[ch] = (1.0f - a * a) / (fastExp(depth * (1.0f - a)) - a);
        }
      }
      float* o = out + 3 * cell;
      for (int ch = 0; ch < 3; ++ch) o[ch] += t[ch] * color[ch];
    }
  }
}
