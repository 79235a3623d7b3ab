// Shared helpers of the sim/core tests: the log on a temporary drive, test fields and byte access.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kyxutils/LogTestSupport.h"

namespace CoreTest {

using KyxTest::logMark;
using KyxTest::logSince;

// A smoke-like field: soft blobs over an empty background, with a little noise inside the blobs.
inline std::vector<float> smokeField(int nx, int ny, int nz, uint32_t seed = 1) {
  std::vector<float> v(size_t(nx) * ny * nz, 0.0f);
  uint32_t state = seed;
  auto random = [&state]() {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1 << 24);
  };
  struct Blob {
    float x, y, z, r, a;
  };
  std::vector<Blob> blobs;
  for (int i = 0; i < 12; ++i) {
    blobs.push_back({random() * nx, random() * ny, random() * nz * 0.8f, (0.05f + 0.12f * random()) * nx,
                     0.5f + random()});
  }
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        float d = 0;
        for (const Blob& b : blobs) {
          const float dx = x - b.x, dy = y - b.y, dz = z - b.z;
          const float q = (dx * dx + dy * dy + dz * dz) / (b.r * b.r);
          if (q < 4.0f) d += b.a * std::exp(-q);
        }
        if (d > 0.02f) d += 0.01f * (random() - 0.5f);
        v[(size_t(z) * ny + y) * nx + x] = d > 0.02f ? d : 0.0f;
      }
    }
  }
  return v;
}

template <class T>
inline T readAt(const uint8_t* bytes, size_t offset) {
  T value;
  memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

template <class T>
inline void append(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  memcpy(out.data() + at, &value, sizeof(T));
}

// The speed the frame record builds from a velocity: the length taken in double, rounded to float.
inline float speedOf(float u, float v, float w) {
  return float(std::sqrt(double(u) * u + double(v) * v + double(w) * w));
}

}  // namespace CoreTest
